/*
 * Serialises clip-information blocks by appending to one BitWriter, whose size serves as the
 * current file offset. writeHeader has to come first, because markBlock later goes back to patch
 * the address fields it laid out. Blocks of varying length start with a zero length that is
 * patched once their content is there, and the program information calls the stream-attribute
 * writer for each stream. Callers pick the blocks and their order; a block that is not marked
 * keeps address 0.
 */
#include <bdforge/bdnav/clpi_write_p.h>

#include <bdforge/util/bdcodes.h>

#include <vector>

namespace bdforge {
namespace clpi {

namespace {

// Header offsets of the block addresses.
constexpr size_t kFirstBlockField = 8;

// A 32-bit length at `pos` counts the bytes after its own field.
void patchLength32(BitWriter& w, size_t pos) {
    // With `pos` at 220 and the writer at 246, 22 is stored: 26 bytes less the field's own four.
    w.put32At(pos, static_cast<uint32_t>(w.size() - pos - 4));
}

void writeIsrc(BitWriter& w, const char* isrc) {
    w.putBytes(isrc, 12);
}

} // namespace

// country (2), owner (3), year (2), serial (5)
const char kIsrcUnset[12] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
const char kIsrcEmpty[12] = {};

bool hasVideoAttributes(unsigned char t) {
    return t == BD_CODING_MPEG2_VIDEO || t == BD_CODING_H264 || t == BD_CODING_VC1 ||
           t == BD_CODING_HEVC;
}

bool hasAudioAttributes(unsigned char t) {
    // The first test is a numeric range, so it relies on the codes from LPCM to DTS-HD Master all
    // being audio.
    return (t >= BD_CODING_LPCM && t <= BD_CODING_DTSHD_MASTER) || t == BD_CODING_EAC3_SECONDARY ||
           t == BD_CODING_DTSHD_SECONDARY;
}

// Gives 40 bytes, with the five addresses at offsets 8, 12, 16, 20 and 24.
void writeHeader(BitWriter& w, uint32_t version) {
    w.putString("HDMV");
    w.put32(version);
    w.put32(0); // sequence information
    w.put32(0); // program information
    w.put32(0); // CPI
    w.put32(0); // clip marks
    w.put32(0); // extension data
    w.putZeros(12);
}

void align(BitWriter& w, size_t unit) {
    const size_t rest = w.size() % unit;
    if (rest)
        w.putZeros(unit - rest);
}

void markBlock(BitWriter& w, Block block) {
    align(w, 2);
    // The enum's order picks the field: Cpi is 2, so its address lands at 8 + 4 * 2 = 16. The
    // padding comes before this so that the stored offset is where the block's first byte goes.
    w.put32At(kFirstBlockField + 4 * static_cast<size_t>(block), static_cast<uint32_t>(w.size()));
}

void writeTsTypeInfo(BitWriter& w) {
    w.put16(30);
    w.put8(0x80); // validity
    w.putString("HDMV");
    w.putZeros(25);
}

void writeClipInfo(BitWriter& w, const CLPI_CLIP_INFO& clip) {
    const size_t lengthPos = w.size();
    w.put32(0);
    w.put16(0);
    w.put8(clip.clip_stream_type);
    w.put8(clip.application_type);
    // 31 zero bits and the flag fill one 32-bit word, so the next field starts on a byte boundary.
    w.putBits(0, 31);
    w.putBits(clip.is_atc_delta, 1);
    w.put32(clip.ts_recording_rate);
    w.put32(clip.num_source_packets);
    w.putZeros(128);
    writeTsTypeInfo(w);
    patchLength32(w, lengthPos);
}

void writeSequenceInfo(BitWriter& w, uint32_t start, uint32_t end) {
    const size_t lengthPos = w.size();
    w.put32(0);
    w.put8(0);
    w.put8(1);  // arrival-time sequences
    w.put32(0); // first source packet
    w.put8(1);  // system-time sequences
    w.put8(0);  // offset of the system-time ids
    w.put16(BD_PID_PCR);
    w.put32(0);
    w.put32(start);
    w.put32(end);
    patchLength32(w, lengthPos);
}

// Each of the four branches yields a length of 21; a type outside them gets just its code, length
// 1.
void writeStreamAttributes(BitWriter& w, const CLPI_PROG_STREAM& ps, const char* isrc) {
    const size_t lengthPos = w.size();
    w.put8(0);
    const unsigned char type = ps.coding_type;
    w.put8(type);
    if (hasVideoAttributes(type)) {
        w.putBits(ps.format, 4);
        w.putBits(ps.rate, 4);
        w.putBits(ps.aspect, 4);
        w.putBits(0, 2);
        w.putBits(0, 1); // overscan
        if (type == BD_CODING_HEVC) {
            // No colour remapping and no HDR10+: the stream's own dynamic range.
            w.putBits(ps.cr_flag, 1);
            w.putBits(ps.dynamic_range_type, 4);
            w.putBits(ps.color_space, 4);
            w.putBits(ps.hdr_plus_flag, 1);
            w.putBits(0, 7);
        } else {
            // As many bits as the HEVC fields take, which keeps the video attributes at four bytes
            // either way.
            w.putBits(0, 17);
        }
        writeIsrc(w, isrc);
        w.put32(0);
    } else if (hasAudioAttributes(type)) {
        w.putBits(ps.format, 4);
        w.putBits(ps.rate, 4);
        w.putBytes(ps.lang, 3);
        writeIsrc(w, isrc);
        w.put32(0);
    } else if (type == BD_CODING_PG || type == BD_CODING_IG) {
        w.putBytes(ps.lang, 3);
        w.put8(0);
        writeIsrc(w, isrc);
        w.put32(0);
    } else if (type == BD_CODING_TEXT_SUBTITLE) {
        w.put8(ps.char_code);
        w.putBytes(ps.lang, 3);
        writeIsrc(w, isrc);
        w.put32(0);
    }
    w.data()[lengthPos] = static_cast<uint8_t>(w.size() - lengthPos - 1);
}

void writeProgramInfo(BitWriter& w, const CLPI_PROG_STREAM* streams, int count, const char* isrc) {
    const size_t lengthPos = w.size();
    w.put32(0);
    w.put8(0);
    w.put8(1);  // programs
    w.put32(0); // first source packet of the program sequence
    w.put16(BD_PID_PMT);
    // The count is stored in one byte, so at most 255 streams can be described.
    w.put8(count);
    w.put8(0); // groups
    for (int k = 0; k < count; ++k) {
        w.put16(streams[k].pid);
        writeStreamAttributes(w, streams[k], isrc);
    }
    patchLength32(w, lengthPos);
}

void writeCpi(BitWriter& w, const CLPI_CPI* cpi) {
    if (!cpi) {
        w.put32(0);
        return;
    }
    // A record without an entry array still gets a map, with zero streams, unlike a null `cpi`.
    const int entries = cpi->entry ? cpi->num_stream_pid : 0;
    const size_t lengthPos = w.size();
    w.put32(0);
    w.putBits(0, 12);
    w.putBits(1, 4); // entry-point map
    // The streams' table addresses count from here, not from the length field or the file's start.
    const size_t mapPos = w.size();
    w.put8(0);
    w.put8(entries);
    std::vector<size_t> addressPos(entries);
    for (int k = 0; k < entries; ++k) {
        const CLPI_EP_MAP_ENTRY& e = cpi->entry[k];
        w.put16(e.pid);
        w.putBits(0, 10);
        w.putBits(e.ep_stream_type, 4);
        w.putBits(static_cast<uint32_t>(e.num_ep_coarse), 16);
        w.putBits(static_cast<uint32_t>(e.num_ep_fine), 18);
        // Where this stream's tables will start is not known yet, so the field's position is kept
        // for the second loop.
        addressPos[k] = w.size();
        w.put32(0);
    }
    // Each stream's tables take a multiple of four bytes, so padding once keeps all of them
    // aligned.
    align(w, 4);
    for (int k = 0; k < entries; ++k) {
        const CLPI_EP_MAP_ENTRY& e = cpi->entry[k];
        w.put32At(addressPos[k], static_cast<uint32_t>(w.size() - mapPos));
        // Start of the fine table, counted from this field: three coarse entries give 4 + 8 * 3 =
        // 28.
        w.put32(4 + 8 * static_cast<uint32_t>(e.num_ep_coarse));
        for (int c = 0; c < e.num_ep_coarse; ++c) {
            w.putBits(static_cast<uint32_t>(e.coarse[c].ref_ep_fine_id), 18);
            w.putBits(static_cast<uint32_t>(e.coarse[c].pts_ep), 14);
            w.put32(e.coarse[c].spn_ep);
        }
        for (int f = 0; f < e.num_ep_fine; ++f) {
            w.putBits(e.fine[f].is_angle_change_point, 1);
            w.putBits(e.fine[f].i_end_position_offset, 3);
            w.putBits(static_cast<uint32_t>(e.fine[f].pts_ep), 11);
            w.putBits(static_cast<uint32_t>(e.fine[f].spn_ep), 17);
        }
    }
    patchLength32(w, lengthPos);
}

void writeEmptyClipMarks(BitWriter& w) {
    w.put32(0);
}

} // namespace clpi
} // namespace bdforge
