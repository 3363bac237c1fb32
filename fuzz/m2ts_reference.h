#ifndef BDFORGE_FUZZ_M2TS_REFERENCE_H
#define BDFORGE_FUZZ_M2TS_REFERENCE_H

// A plain entry-point scan to hold the scanner against: gathers each frame in a
// buffer and looks for start codes in it, one packet and one byte at a time, the
// slow and obvious way. The scanner feeds its start-code search piece by piece
// from large read blocks; both must find the same entry points.

#include <bdforge/clpimaker/mkclpi.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

struct RefEntry {
    uint32_t packet;
    uint32_t bytes;
    uint64_t pts;
    bool operator==(const RefEntry& o) const {
        return packet == o.packet && bytes == o.bytes && pts == o.pts;
    }
};

// Start code 00 00 01 X at positions 0 .. len - 5. The search ends at the first
// start code of picture data (H.264 non-IDR slices 1..4, the MPEG-2 picture, the
// VC-1 slice, field and frame codes 0B..0D) met before the wanted headers: in a
// conforming frame no intra picture or sequence header follows them.
inline bool refQualifies(const std::vector<uint8_t>& f, unsigned char codingType) {
    if (f.size() <= 4)
        return false;
    bool sps = false, pps = false, idr = false;
    for (size_t p = 0; p + 5 <= f.size(); ++p) {
        if (f[p] != 0 || f[p + 1] != 0 || f[p + 2] != 1)
            continue;
        const uint8_t code = f[p + 3];
        switch (codingType) {
        case 0x1B: {
            const uint8_t type = code & 0x1F;
            sps |= type == 7;
            pps |= type == 8;
            idr |= type == 5;
            if (sps && pps && idr)
                return true;
            if (type >= 1 && type <= 4)
                return false;
            break;
        }
        case 0x02:
            if (code == 0xB3)
                return true;
            if (code == 0x00)
                return false;
            break;
        default:
            if (code == 0x0F)
                return true;
            if (code >= 0x0B && code <= 0x0D)
                return false;
            break;
        }
    }
    return false;
}

inline std::vector<RefEntry> refScan(const uint8_t* data, size_t size, unsigned int pid,
                                     unsigned char codingType) {
    const size_t limit = ClpiFile::FrameBufferSize;
    const uint8_t streamId = (codingType == 0x02 || codingType == 0x1B) ? 0xE0 : 0xFD;
    std::vector<RefEntry> out;
    std::vector<uint8_t> frame;
    uint32_t first = 0;
    uint64_t pts = 0;
    auto append = [&](const uint8_t* p, size_t n) {
        for (size_t k = 0; k < n && frame.size() < limit; ++k)
            frame.push_back(p[k]);
    };
    auto finish = [&] {
        if (!frame.empty() && refQualifies(frame, codingType))
            out.push_back({first, static_cast<uint32_t>(frame.size()), pts});
    };
    const size_t packets = size / 192;
    for (size_t i = 0; i < packets; ++i) {
        const uint8_t* pkt = data + i * 192;
        if (static_cast<unsigned int>(((pkt[5] & 0x1F) << 8) | pkt[6]) != pid)
            continue;
        const uint8_t* pay = nullptr;
        size_t len = 0;
        const int ctrl = (pkt[7] >> 4) & 3;
        if (ctrl == 1) {
            pay = pkt + 8;
            len = 184;
        } else if (ctrl == 3 && pkt[8] < 183) {
            pay = pkt + 9 + pkt[8];
            len = 183 - pkt[8];
        }
        if (len == 0)
            continue;
        if (len >= 4 && pay[0] == 0 && pay[1] == 0 && pay[2] == 1 && pay[3] == streamId) {
            finish();
            frame.clear();
            first = static_cast<uint32_t>(i);
            // PTS bits of bytes 9..13, marker bits dropped; a header too short for
            // them has none.
            pts = len >= 14 ? (uint64_t((pay[9] >> 1) & 7) << 30) | (uint64_t(pay[10]) << 22) |
                                  (uint64_t(pay[11] >> 1) << 15) | (uint64_t(pay[12]) << 7) |
                                  (uint64_t(pay[13]) >> 1)
                            : 0;
            const size_t skip = len >= 9 ? 9 + pay[8] : len;
            if (skip < len)
                append(pay + skip, len - skip);
        } else {
            append(pay, len);
        }
    }
    finish();
    return out;
}

inline unsigned char refEndOffset(uint32_t b) {
    if (b == 0)
        return 0;
    const uint32_t bounds[] = {0x20000, 0x40000, 0x60000, 0x90000, 0xE0000, 0x140000};
    for (unsigned char k = 0; k < 6; ++k)
        if (b < bounds[k])
            return k + 1;
    return 7;
}

// The map holds exactly the reference's entry points, and a reader that joins
// each fine entry with the coarse entry in front of it gets back their full
// packet numbers and time stamps (bits 32..9).
inline QString epMapMismatch(const CLPI_EP_MAP_ENTRY& e, const std::vector<RefEntry>& ref) {
    if (e.num_ep_fine != static_cast<int>(ref.size()))
        return QStringLiteral("%1 fine entries, %2 expected").arg(e.num_ep_fine).arg(ref.size());
    if (ref.empty())
        return e.num_ep_coarse == 0 ? QString()
                                    : QStringLiteral("coarse entries without fine ones");
    if (e.num_ep_coarse < 1 || e.coarse[0].ref_ep_fine_id != 0)
        return QStringLiteral("no coarse entry in front of the first fine entry");
    for (int c = 0; c < e.num_ep_coarse; ++c) {
        const CLPI_EP_COARSE& co = e.coarse[c];
        if (co.ref_ep_fine_id < 0 || co.ref_ep_fine_id >= e.num_ep_fine ||
            (c > 0 && co.ref_ep_fine_id <= e.coarse[c - 1].ref_ep_fine_id))
            return QStringLiteral("coarse %1 refers to fine %2").arg(c).arg(co.ref_ep_fine_id);
        if (co.spn_ep != ref[co.ref_ep_fine_id].packet)
            return QStringLiteral("coarse %1 packet %2").arg(c).arg(co.spn_ep);
    }
    int c = 0;
    for (int j = 0; j < e.num_ep_fine; ++j) {
        while (c + 1 < e.num_ep_coarse && e.coarse[c + 1].ref_ep_fine_id <= j)
            ++c;
        const CLPI_EP_FINE& f = e.fine[j];
        const CLPI_EP_COARSE& co = e.coarse[c];
        const uint32_t packet = (co.spn_ep & ~0x1FFFFu) + static_cast<uint32_t>(f.spn_ep);
        const uint64_t pts = (uint64_t(co.pts_ep) << 19) | (uint64_t(f.pts_ep) << 9);
        if (packet != ref[j].packet || pts != (ref[j].pts & ~0x1FFull) ||
            f.i_end_position_offset != refEndOffset(ref[j].bytes) || f.is_angle_change_point != 0)
            return QStringLiteral("fine %1: packet %2 pts %3 offset %4; expected %5 %6 %7")
                .arg(j)
                .arg(packet)
                .arg(pts)
                .arg(f.i_end_position_offset)
                .arg(ref[j].packet)
                .arg(ref[j].pts & ~0x1FFull)
                .arg(refEndOffset(ref[j].bytes));
    }
    return QString();
}

} // namespace fuzz

#endif
