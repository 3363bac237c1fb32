#ifndef BDFORGE_VIDEOTABLES_H
#define BDFORGE_VIDEOTABLES_H

#include <bdforge/util/bdforge_global.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/// \file
/// What each Blu-ray frame-rate code and video-format code stands for: one table
/// each, read by the title stage, the clip-information maker, the input
/// preparation, the build's checks and the tools that describe a disc.

/// One frame-rate code.
typedef struct BD_FRAME_RATE {
    unsigned char code; ///< BD_VIDEO_RATE_E, or one of the reserved codes 5 and 8
    int num;            ///< the exact rate, num / den frames a second
    int den;
    double value;      ///< the rate as a decimal text writes it (23.976)
    const char* text;  ///< "23.976", "24", "29.97"
    const char* ratio; ///< "24000/1001", "24": as MediaInfo prints it
    bool disc;         ///< a rate a disc carries; false for the reserved 30 and 60
} BD_FRAME_RATE;

/// One video-format code.
typedef struct BD_VIDEO_FORMAT {
    unsigned char code; ///< BD_VIDEO_FORMAT_E
    int width;
    int height;
    bool interlaced;
    const char* name; ///< "1080i"
    bool ultraHd;     ///< only an Ultra HD disc carries it; the size lookups skip it
} BD_VIDEO_FORMAT;

BDFORGE_C_BEGIN

/// Codes 1 to 8 in code order, `*count` of them.
BDFORGE_EXPORT const BD_FRAME_RATE* bd_frame_rates(int* count);
/// The entry of `code`, or NULL for 0 and codes beyond the table.
BDFORGE_EXPORT const BD_FRAME_RATE* bd_frame_rate(unsigned int code);

/// Codes 1 to 8 in code order, `*count` of them.
BDFORGE_EXPORT const BD_VIDEO_FORMAT* bd_video_formats(int* count);
/// The entry of `code`, or NULL for 0 and codes beyond the table.
BDFORGE_EXPORT const BD_VIDEO_FORMAT* bd_video_format(unsigned int code);
/// The code of a picture size and scan, 0 when it has none; 720 lines exist
/// only progressive, so an interlaced 1280x720 gets the progressive code.
BDFORGE_EXPORT unsigned char bd_video_format_code(int width, int height, bool interlaced);
/// The same by the number of lines alone.
BDFORGE_EXPORT unsigned char bd_video_format_of_height(int height, bool interlaced);

/// bd_video_format_code on an Ultra HD disc, where 3840x2160 progressive has a
/// code too.
BDFORGE_EXPORT unsigned char bd_video_format_code_uhd(int width, int height, bool interlaced);
/// bd_video_format_of_height on an Ultra HD disc: 2160 lines are 2160p.
BDFORGE_EXPORT unsigned char bd_video_format_of_height_uhd(int height, bool interlaced);

/// The dynamic range type (BD_DYNAMIC_RANGE_E) and colour space
/// (BD_COLOR_SPACE_E) an HEVC stream's coding information gives it, from its
/// transfer characteristics and colour primaries (the codes of its VUI, which
/// FFmpeg's colour enumerations share). PQ is HDR10; HLG, which SDR displays
/// show as they are, is SDR in BT.2020; BT.2020 primaries give BT.2020.
BDFORGE_EXPORT void bd_hevc_dynamic_range(int transfer, int primaries, unsigned char* range,
                                          unsigned char* space);

BDFORGE_C_END

#endif
