// The entry-point map: coarse and fine tables of the entry points found by the scan.

#include "mkclpi_epmap_p.h"

#include <algorithm>
#include <cstdlib>

namespace bdforge {
namespace mkclpi {

namespace {

unsigned char i_end_position_offset(uint32_t bytes) {
    if (bytes == 0)
        return 0;
    if (bytes < 0x20000)
        return 1;
    if (bytes < 0x40000)
        return 2;
    if (bytes < 0x60000)
        return 3;
    if (bytes < 0x90000)
        return 4;
    if (bytes < 0xE0000)
        return 5;
    if (bytes < 0x140000)
        return 6;
    return 7;
}

} // namespace

// Fine entries carry PTS bits 19..9 and the low 17 bits of the packet number; a
// reader takes the rest from the coarse entry in front of them. A coarse entry
// therefore opens wherever the packet number leaves the 0x20000 block of the last
// one, and also wherever PTS bits 32..19 change, or a long title at a low rate
// would read back wrong times until the next block boundary.
bool build_ep_tables(const std::vector<EntryPoint>& eps, CLPI_EP_MAP_ENTRY* entry) {
    std::vector<CLPI_EP_COARSE> coarse;
    uint32_t base = 0;
    int lastCoarsePts = -1;
    for (size_t j = 0; j < eps.size(); ++j) {
        const EntryPoint& ep = eps[j];
        const int ptsHigh = static_cast<int>((ep.pts >> 19) & 0x3FFF);
        bool open = false;
        if (ep.packet < 0x20000) {
            open = true;
        } else if (ep.packet - base > 0x1FFFF) {
            open = true;
            base += 0x20000;
        }
        if (ptsHigh != lastCoarsePts)
            open = true;
        if (open) {
            CLPI_EP_COARSE c;
            c.ref_ep_fine_id = static_cast<int>(j);
            c.pts_ep = ptsHigh;
            c.spn_ep = ep.packet;
            coarse.push_back(c);
            lastCoarsePts = ptsHigh;
        }
    }

    entry->num_ep_fine = static_cast<int>(eps.size());
    entry->num_ep_coarse = static_cast<int>(coarse.size());
    entry->fine = nullptr;
    entry->coarse = nullptr;
    if (!eps.empty()) {
        entry->fine = static_cast<CLPI_EP_FINE*>(std::calloc(eps.size(), sizeof(CLPI_EP_FINE)));
        entry->coarse =
            static_cast<CLPI_EP_COARSE*>(std::calloc(coarse.size(), sizeof(CLPI_EP_COARSE)));
        if (!entry->fine || !entry->coarse) {
            std::free(entry->fine);
            std::free(entry->coarse);
            entry->fine = nullptr;
            entry->coarse = nullptr;
            entry->num_ep_fine = entry->num_ep_coarse = 0;
            return false;
        }
        for (size_t j = 0; j < eps.size(); ++j) {
            CLPI_EP_FINE& f = entry->fine[j];
            f.is_angle_change_point = 0;
            f.i_end_position_offset = i_end_position_offset(eps[j].bytes);
            f.pts_ep = static_cast<int>((eps[j].pts >> 9) & 0x7FF);
            f.spn_ep = static_cast<int>(eps[j].packet & 0x1FFFF);
        }
        std::copy(coarse.begin(), coarse.end(), entry->coarse);
    }
    return true;
}

void free_entries(std::vector<CLPI_EP_MAP_ENTRY>& entries) {
    for (CLPI_EP_MAP_ENTRY& e : entries) {
        std::free(e.coarse);
        std::free(e.fine);
    }
    entries.clear();
}

} // namespace mkclpi
} // namespace bdforge
