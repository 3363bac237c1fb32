#ifndef BDFORGE_CLIPINFO_IG_H
#define BDFORGE_CLIPINFO_IG_H

/// \file
/// Clip information of menu clips, and entry-point map fields.

#include <bdforge/util/bdforge_global.h>

BDFORGE_C_BEGIN

/// Writes the 292-byte clip information of a menu's interactive-graphics clip:
/// one program with one IG stream on PID 0x1400, fixed presentation times, no
/// entry-point map. Only the number of source packets varies. Returns 0, or -1
/// when the file cannot be opened, written or closed.
BDFORGE_EXPORT int clipinfo_build_ig(const char* path, unsigned int sourcePackets);

/// clipinfo_build_ig with the file version given (BD_FILE_VERSION_E: "0300"
/// on an Ultra HD disc); every other byte is the same.
BDFORGE_EXPORT int clipinfo_build_ig_version(const char* path, unsigned int sourcePackets,
                                             unsigned int version);

/// ORs the coarse fields of an entry-point map entry into the 8 bytes at
/// `entry`: the angle-change value shifted left 2 into byte 1, the reference
/// value shifted left 2 as a big-endian word into bytes 0..3 and the packet
/// number as a big-endian word into bytes 2..5. Returns 0.
BDFORGE_EXPORT int build_map_entry_flags(unsigned char* entry, unsigned char angleChange,
                                         int reference, int packet);

BDFORGE_C_END

#endif
