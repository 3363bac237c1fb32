#ifndef BDFORGE_VIDEOTABLES_P_H
#define BDFORGE_VIDEOTABLES_P_H

#include <bdforge/util/bdcodes.h>

// The rows of the frame-rate and video-format tables, each written once. The
// tables of videotables.h and the exported plain arrays (the model's picture
// sizes by format code, the clip maker's rate bounds) are made from them.

// code, num, den, value, text, ratio, disc
#define BD_FRAME_RATE_ROWS(ROW)                                                                    \
    ROW(BD_VIDEO_RATE_24000_1001, 24000, 1001, 23.976, "23.976", "24000/1001", true)               \
    ROW(BD_VIDEO_RATE_24, 24, 1, 24.0, "24", "24", true)                                           \
    ROW(BD_VIDEO_RATE_25, 25, 1, 25.0, "25", "25", true)                                           \
    ROW(BD_VIDEO_RATE_30000_1001, 30000, 1001, 29.97, "29.97", "30000/1001", true)                 \
    ROW(5, 30, 1, 30.0, "30", "30", false)                                                         \
    ROW(BD_VIDEO_RATE_50, 50, 1, 50.0, "50", "50", true)                                           \
    ROW(BD_VIDEO_RATE_60000_1001, 60000, 1001, 59.94, "59.94", "60000/1001", true)                 \
    ROW(8, 60, 1, 60.0, "60", "60", false)

// code, width, height, interlaced, name
#define BD_VIDEO_FORMAT_ROWS(ROW)                                                                  \
    ROW(BD_VIDEO_FORMAT_480I, 720, 480, true, "480i")                                              \
    ROW(BD_VIDEO_FORMAT_576I, 720, 576, true, "576i")                                              \
    ROW(BD_VIDEO_FORMAT_480P, 720, 480, false, "480p")                                             \
    ROW(BD_VIDEO_FORMAT_1080I, 1920, 1080, true, "1080i")                                          \
    ROW(BD_VIDEO_FORMAT_720P, 1280, 720, false, "720p")                                            \
    ROW(BD_VIDEO_FORMAT_1080P, 1920, 1080, false, "1080p")                                         \
    ROW(BD_VIDEO_FORMAT_576P, 720, 576, false, "576p")

#endif
