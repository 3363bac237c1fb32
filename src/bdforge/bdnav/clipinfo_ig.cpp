#include <bdforge/bdnav/clipinfo_ig.h>

#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>

namespace {

using bdforge::BitWriter;

constexpr uint32_t SequenceInfoStart = 220;
constexpr uint32_t ProgramInfoStart = 246;
constexpr uint32_t CpiStart = 284;
constexpr uint32_t ClipMarkStart = 288;

constexpr uint32_t ClipInfoLength = 176;
constexpr uint8_t ClipStreamType = 1;
constexpr uint8_t AppTypeIgMenuSubTs = 5;
constexpr uint32_t RecordingRate = 6000000;

constexpr uint16_t PcrPid = 0x1001;
constexpr uint16_t PmtPid = 0x0100;
constexpr uint16_t IgPid = 0x1400;
constexpr uint8_t IgCodingType = 0x91;

// The menu stream's composition is presented at 1,048,560 (90 kHz); clip
// times are 45 kHz, and the menu lasts 3,752 ticks of 90 kHz.
constexpr uint32_t PresentationStart = 1048560 / 2;
constexpr uint32_t PresentationEnd = (1048560 + 3752) / 2;

void header(BitWriter& w) {
    w.putString("HDMV");
    w.putString("0200");
    w.put32(SequenceInfoStart);
    w.put32(ProgramInfoStart);
    w.put32(CpiStart);
    w.put32(ClipMarkStart);
    w.put32(0); // no extension data
    w.putZeros(12);
}

void clipInfo(BitWriter& w, unsigned int sourcePackets) {
    w.put32(ClipInfoLength);
    w.put16(0);
    w.put8(ClipStreamType);
    w.put8(AppTypeIgMenuSubTs);
    w.put32(0); // no ATC delta
    w.put32(RecordingRate);
    w.put32(sourcePackets);
    w.putZeros(128);
    // Transport-stream type block.
    w.put16(30);
    w.put8(0x80);
    w.putString("HDMV");
    w.putZeros(25);
}

void sequenceInfo(BitWriter& w) {
    w.put32(22);
    w.put8(0);
    w.put8(1); // one arrival-time sequence
    w.put32(0);
    w.put8(1); // one system-time sequence
    w.put8(0);
    w.put16(PcrPid);
    w.put32(0);
    w.put32(PresentationStart);
    w.put32(PresentationEnd);
}

void programInfo(BitWriter& w) {
    w.put32(34);
    w.put8(0);
    w.put8(1); // one program
    w.put32(0);
    w.put16(PmtPid);
    w.put8(1); // one stream
    w.put8(0); // no groups
    w.put16(IgPid);
    w.put8(21); // coding information length
    w.put8(IgCodingType);
    w.putString("eng");
    w.putZeros(17);
}

} // namespace

BDFORGE_C_BEGIN

int clipinfo_build_ig(const char* path, unsigned int sourcePackets) {
    BitWriter w(292);
    header(w);
    clipInfo(w, sourcePackets);
    sequenceInfo(w);
    programInfo(w);
    w.put32(0); // no entry-point map
    w.put32(0); // no clip marks
    return bdforge::writeNavFile(path, w);
}

int build_map_entry_flags(unsigned char* entry, unsigned char angleChange, int reference,
                          int packet) {
    if (!entry)
        return 0;
    const uint32_t ref = static_cast<uint32_t>(reference) << 2;
    const uint32_t spn = static_cast<uint32_t>(packet);
    entry[1] |= static_cast<unsigned char>(angleChange << 2);
    for (int i = 0; i < 4; ++i) {
        entry[i] |= static_cast<unsigned char>(ref >> (24 - 8 * i));
        entry[2 + i] |= static_cast<unsigned char>(spn >> (24 - 8 * i));
    }
    return 0;
}

BDFORGE_C_END
