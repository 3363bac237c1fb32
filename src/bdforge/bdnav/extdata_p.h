#ifndef BDFORGE_BDNAV_EXTDATA_P_H
#define BDFORGE_BDNAV_EXTDATA_P_H

// The extension data of index.bdmv and playlists (Ultra HD facts), and the
// static HDR metadata record a playlist's extension carries.

#include <bdforge/bdnav/ultrahd.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>

namespace bdforge {
namespace nav {

// Appends an extension-data block with one entry (id1.id2) whose data is
// `data`, starting on a 4-byte boundary, and stores its start in the 32-bit
// header field at `addressField`.
void writeExtensionData(BitWriter& w, size_t addressField, uint16_t id1, uint16_t id2,
                        const BitWriter& data);

// index.bdmv's Ultra HD entry (3.1): disc type, 4K flag and dynamic ranges.
BitWriter uhdIndexEntry(const tagBD_UHD_INDEX& uhd);

// A playlist's static HDR metadata entry (3.5): one record per metadata set.
BitWriter hdrMetadataEntry(const tagBD_HDR_METADATA* list, unsigned int count);

} // namespace nav
} // namespace bdforge

#endif
