#ifndef BDFORGE_MKCLPI_EPMAP_P_H
#define BDFORGE_MKCLPI_EPMAP_P_H

#include <cstdint>
#include <libbluray/clpi_data.h>
#include <vector>

namespace bdforge {
namespace mkclpi {

struct EntryPoint {
    uint32_t packet; // source packet where the frame's PES packet begins
    uint32_t bytes;  // bytes gathered for the frame
    uint64_t pts;    // 90 kHz
};

// Lays the entry points of one stream out as coarse and fine tables (malloc'd,
// released with the record). False when memory runs out; `entry` is then empty.
bool build_ep_tables(const std::vector<EntryPoint>& eps, CLPI_EP_MAP_ENTRY* entry);

// Releases the tables of every entry and empties the list.
void free_entries(std::vector<CLPI_EP_MAP_ENTRY>& entries);

} // namespace mkclpi
} // namespace bdforge

#endif
