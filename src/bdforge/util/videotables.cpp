/*
 * Expands the shared row lists into two constant arrays and serves lookups from them. A code
 * becomes an index by subtracting 1, which a compile-time check of the row order makes valid; a
 * picture size or height is found by scanning the formats. The Ultra HD variants settle 2160 lines
 * themselves and hand other sizes to the plain lookups. The HEVC function uses no table and
 * derives its two results from the stream's codes alone.
 */
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/videotables.h>
#include <bdforge/util/videotables_p.h>

namespace {

#define RATE_ENTRY(code, num, den, value, text, ratio, disc)                                       \
    {static_cast<unsigned char>(code), num, den, value, text, ratio, disc},
constexpr BD_FRAME_RATE kRates[] = {BD_FRAME_RATE_ROWS(RATE_ENTRY)};
#undef RATE_ENTRY

#define FORMAT_ENTRY(code, width, height, interlaced, name)                                        \
    {static_cast<unsigned char>(code), width, height, interlaced, name, false},
// The shared rows end at code 7, and the macro marks them as not Ultra HD; 2160p is added by hand
// as code 8. Each expanded row brings its own trailing comma, so none stands before it.
constexpr BD_VIDEO_FORMAT kFormats[] = {
    BD_VIDEO_FORMAT_ROWS(FORMAT_ENTRY){BD_VIDEO_FORMAT_2160P, 3840, 2160, false, "2160p", true}};
#undef FORMAT_ENTRY

constexpr int kRateCount = int(sizeof kRates / sizeof kRates[0]);
constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);

// A lookup by code relies on the rows being in code order from 1.
constexpr bool inCodeOrder() {
    for (int i = 0; i < kRateCount; ++i) {
        if (kRates[i].code != i + 1)
            return false;
    }
    for (int i = 0; i < kFormatCount; ++i) {
        if (kFormats[i].code != i + 1)
            return false;
    }
    return true;
}
static_assert(inCodeOrder(), "the video tables are listed in code order from 1");

} // namespace

BDFORGE_C_BEGIN

const BD_FRAME_RATE* bd_frame_rates(int* count) {
    if (count)
        *count = kRateCount;
    return kRates;
}

const BD_FRAME_RATE* bd_frame_rate(unsigned int code) {
    // Code 0 must fail here, as it would index before the table; code 4 gives kRates[3],
    // 30000/1001.
    return code >= 1 && code <= unsigned(kRateCount) ? &kRates[code - 1] : nullptr;
}

const BD_VIDEO_FORMAT* bd_video_formats(int* count) {
    if (count)
        *count = kFormatCount;
    return kFormats;
}

const BD_VIDEO_FORMAT* bd_video_format(unsigned int code) {
    return code >= 1 && code <= unsigned(kFormatCount) ? &kFormats[code - 1] : nullptr;
}

unsigned char bd_video_format_code(int width, int height, bool interlaced) {
    unsigned char any = 0;
    for (const BD_VIDEO_FORMAT& f : kFormats) {
        if (f.ultraHd || f.width != width || f.height != height)
            continue;
        if (f.interlaced == interlaced)
            return f.code;
        // Right size, wrong scan: kept as a fallback while the search for an exact row goes on.
        // 1920x1080 progressive passes 1080i, then returns at 1080p; 1280x720 interlaced finds
        // only 720p and ends with that.
        any = f.code;
    }
    return any;
}

unsigned char bd_video_format_code_uhd(int width, int height, bool interlaced) {
    // Interlaced 3840x2160 falls through to the plain lookup, which skips the Ultra HD row and
    // gives 0.
    if (width == 3840 && height == 2160 && !interlaced)
        return BD_VIDEO_FORMAT_2160P;
    return bd_video_format_code(width, height, interlaced);
}

unsigned char bd_video_format_of_height_uhd(int height, bool interlaced) {
    if (height == 2160)
        return BD_VIDEO_FORMAT_2160P;
    return bd_video_format_of_height(height, interlaced);
}

void bd_hevc_dynamic_range(int transfer, int primaries, unsigned char* range,
                           unsigned char* space) {
    // Codes of the video usability information: transfer 16 is PQ (SMPTE ST 2084),
    // primaries 9 are BT.2020.
    const int kTransferPq = 16;
    const int kPrimariesBt2020 = 9;
    if (range)
        *range = transfer == kTransferPq ? BD_DYNAMIC_RANGE_HDR10 : BD_DYNAMIC_RANGE_SDR;
    // PQ alone is enough for BT.2020, whatever the primaries say: transfer 16 with primaries 1
    // gives HDR10 in BT.2020.
    if (space)
        *space = primaries == kPrimariesBt2020 || transfer == kTransferPq ? BD_COLOR_SPACE_BT2020
                                                                          : BD_COLOR_SPACE_BT709;
}

unsigned char bd_video_format_of_height(int height, bool interlaced) {
    unsigned char any = 0;
    for (const BD_VIDEO_FORMAT& f : kFormats) {
        if (f.ultraHd || f.height != height)
            continue;
        if (f.interlaced == interlaced)
            return f.code;
        any = f.code;
    }
    return any;
}

BDFORGE_C_END
