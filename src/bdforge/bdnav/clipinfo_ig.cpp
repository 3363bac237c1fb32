/*
 * Builds in memory the clip information of a menu's graphics clip and hands the bytes to
 * writeNavFile, whose result goes back to the caller. The header is written first with zero block
 * addresses; each later block is then marked, which fills in its address, just before it is
 * written. The clip and stream records are made here from constants, apart from the packet count.
 * A separate helper packs bit fields into a map entry the caller owns.
 */
#include <bdforge/bdnav/clipinfo_ig.h>

#include <bdforge/bdnav/clpi_write_p.h>
#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/bdnav/ultrahd.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>
#include <cstring>

namespace {

using bdforge::BitWriter;
namespace clpi = bdforge::clpi;

constexpr uint32_t kRecordingRate = 6000000;
// 40 header, 180 clip-information, 26 sequence, 38 program, 4 CPI and 4 clip-mark bytes make 292;
// a change to a block's layout changes this sum.
constexpr size_t kFileSize = 292;

// The menu's composition is shown from its presentation time to the end of
// the menu; clip times are 45 kHz.
constexpr uint32_t kPresentationStart = BD_MENU_PTS / 2;
constexpr uint32_t kPresentationEnd = (BD_MENU_PTS + BD_MENU_DURATION) / 2;

CLPI_CLIP_INFO menuClip(unsigned int sourcePackets) {
    CLPI_CLIP_INFO clip{};
    clip.clip_stream_type = BD_CLIP_STREAM_TYPE_AV;
    clip.application_type = BD_CLIP_APP_SUB_TS_MENU;
    clip.is_atc_delta = 0;
    clip.ts_recording_rate = kRecordingRate;
    clip.num_source_packets = sourcePackets;
    return clip;
}

CLPI_PROG_STREAM menuStream() {
    CLPI_PROG_STREAM stream{};
    stream.pid = BD_PID_IG;
    stream.coding_type = BD_CODING_IG;
    // Four bytes take the terminator along; three of them reach the file.
    std::memcpy(stream.lang, "eng", 4);
    return stream;
}

} // namespace

BDFORGE_C_BEGIN

int clipinfo_build_ig(const char* path, unsigned int sourcePackets) {
    return clipinfo_build_ig_version(path, sourcePackets, BD_FILE_VERSION_STANDARD);
}

int clipinfo_build_ig_version(const char* path, unsigned int sourcePackets, unsigned int version) {
    BitWriter w(kFileSize);
    clpi::writeHeader(w, version);
    clpi::writeClipInfo(w, menuClip(sourcePackets));
    clpi::markBlock(w, clpi::Block::SequenceInfo);
    clpi::writeSequenceInfo(w, kPresentationStart, kPresentationEnd);
    clpi::markBlock(w, clpi::Block::ProgramInfo);
    const CLPI_PROG_STREAM stream = menuStream();
    clpi::writeProgramInfo(w, &stream, 1, clpi::kIsrcEmpty);
    clpi::markBlock(w, clpi::Block::Cpi);
    clpi::writeCpi(w, nullptr); // no entry-point map
    clpi::markBlock(w, clpi::Block::ClipMark);
    clpi::writeEmptyClipMarks(w);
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
        // Bits are ORed in, so those already set in the entry remain. Reference 1 has become 4 and
        // sets bit 2 of byte 3.
        entry[i] |= static_cast<unsigned char>(ref >> (24 - 8 * i));
        entry[2 + i] |= static_cast<unsigned char>(spn >> (24 - 8 * i));
    }
    return 0;
}

BDFORGE_C_END
