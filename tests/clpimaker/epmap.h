#ifndef BDFORGE_TEST_EPMAP_H
#define BDFORGE_TEST_EPMAP_H

#include <QVector>
#include <cstdint>
#include <libbluray/clpi_data.h>

namespace epmap {

struct Point {
    uint32_t packet;
    uint64_t pts; // 90 kHz, low 9 bits dropped as in the map
    int iEnd;
};

// Entry points as a player reads them back: every fine entry takes its high
// bits from the coarse entry in front of it. Empty when the first fine entry has
// no coarse entry at all.
inline QVector<Point> reconstruct(const CLPI_EP_MAP_ENTRY& e) {
    QVector<Point> out;
    if (e.num_ep_fine > 0 && (e.num_ep_coarse == 0 || e.coarse[0].ref_ep_fine_id != 0))
        return out;
    int c = 0;
    for (int j = 0; j < e.num_ep_fine; ++j) {
        while (c + 1 < e.num_ep_coarse && e.coarse[c + 1].ref_ep_fine_id <= j)
            ++c;
        Point p;
        p.packet = (e.coarse[c].spn_ep & ~0x1FFFFu) + static_cast<uint32_t>(e.fine[j].spn_ep);
        p.pts = (static_cast<uint64_t>(e.coarse[c].pts_ep & ~1) << 19) +
                (static_cast<uint64_t>(e.fine[j].pts_ep) << 9);
        p.iEnd = e.fine[j].i_end_position_offset;
        out.append(p);
    }
    return out;
}

inline uint64_t mapPts(uint64_t pts90) {
    return pts90 & 0x1FFFFFE00ull;
}

// Size code of the distance from an entry point to the end of its picture.
inline int iEndCode(uint64_t bytes) {
    if (bytes == 0)
        return 0;
    const uint64_t limits[] = {0x20000, 0x40000, 0x60000, 0x90000, 0xE0000, 0x140000};
    for (int k = 0; k < 6; ++k)
        if (bytes < limits[k])
            return k + 1;
    return 7;
}

} // namespace epmap

#endif
