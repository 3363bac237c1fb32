#ifndef BDFORGE_ULTRAHD_H
#define BDFORGE_ULTRAHD_H

/// \file
/// What the navigation and clip-information writers need to know of an Ultra
/// HD disc: the file version, the disc-wide flags of index.bdmv's extension,
/// the dynamic range of each play item's HEVC video and the static HDR
/// metadata a playlist carries.

#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bdforge_global.h>

#pragma pack(push, 1)
/// The disc-wide facts of an Ultra HD index.bdmv.
typedef struct tagBD_UHD_INDEX {
    unsigned char exist_4k;        ///< nonzero when a title is 2160p
    unsigned char hdr_flags;       ///< BD_DISC_HDR_E bits of every title's video
    unsigned char initial_dynamic; ///< BD_DYNAMIC_RANGE_E the player starts in
} tagBD_UHD_INDEX;

/// Static HDR metadata of a stream: its mastering display and content light
/// level, as the stream's SEI messages give them (primaries in the SEI's order,
/// green, blue, red, in units of 0.00002).
typedef struct tagBD_HDR_METADATA {
    unsigned char dynamic_range_type; ///< BD_DYNAMIC_RANGE_E
    unsigned short primaries_x[3];
    unsigned short primaries_y[3];
    unsigned short white_x;
    unsigned short white_y;
    unsigned short max_luminance; ///< cd/m2
    unsigned short min_luminance; ///< 0.0001 cd/m2
    unsigned short max_cll;       ///< cd/m2, 0 when unknown
    unsigned short max_fall;      ///< cd/m2, 0 when unknown
} tagBD_HDR_METADATA;

/// The HEVC video of one play item: what its stream entry says of it.
typedef struct tagPLAYLIST_HEVC {
    unsigned char dynamic_range_type; ///< BD_DYNAMIC_RANGE_E
    unsigned char color_space;        ///< BD_COLOR_SPACE_E
} tagPLAYLIST_HEVC;

/// What an Ultra HD playlist adds to the records: per play item its HEVC
/// video, and the static HDR metadata players send to the display.
typedef struct tagPLAYLIST_UHD {
    const tagPLAYLIST_HEVC* items; ///< one per play item, or NULL (SDR BT.709)
    const tagBD_HDR_METADATA* hdr; ///< hdr_count entries, or NULL for none
    unsigned int hdr_count;
} tagPLAYLIST_UHD;
#pragma pack(pop)

#endif
