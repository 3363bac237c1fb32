/*
 * Checks video formats against what a disc allows and picks the format a source is converted to.
 * Both choosers first snap the source rate with nearestDiscRate, then settle frame size and scan
 * type, and last the picture's size inside that frame, mostly through fitInto. The ordinary check
 * looks in a fixed table of whole formats, while the Ultra HD one combines two frame sizes with
 * the disc rates. The only shared state is constant data.
 */
#include <bdforge/prepare/legalvideo.h>
#include <bdforge/util/videotables.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Rates count frames, not fields, so an interlaced entry at 25 carries 50 fields a second. The
// 1440x1080 entries pass the check, but chooseVideoTarget never picks them.
const BdVideoFormat kLegal[] = {
    {1920, 1080, 24000, 1001, false}, {1920, 1080, 24, 1, false},
    {1920, 1080, 25, 1, true},        {1920, 1080, 30000, 1001, true},
    {1440, 1080, 24000, 1001, false}, {1440, 1080, 24, 1, false},
    {1440, 1080, 25, 1, true},        {1440, 1080, 30000, 1001, true},
    {1280, 720, 24000, 1001, false},  {1280, 720, 24, 1, false},
    {1280, 720, 50, 1, false},        {1280, 720, 60000, 1001, false},
    {720, 576, 25, 1, true},          {720, 480, 30000, 1001, true},
};

struct Rate {
    int num;
    int den;
};

// The rates a disc carries, in code order.
const std::vector<Rate>& discRates() {
    // Built once, on the first call. nearestDiscRate takes element 0 unchecked, so at least one
    // table entry must be marked for disc.
    static const std::vector<Rate> rates = [] {
        std::vector<Rate> list;
        int count = 0;
        const BD_FRAME_RATE* table = bd_frame_rates(&count);
        for (int i = 0; i < count; ++i) {
            if (table[i].disc)
                list.push_back(Rate{table[i].num, table[i].den});
        }
        return list;
    }();
    return rates;
}

// The tolerance is a thousandth of `b`: against 25, a rate of 25.02 matches and 25.03 does not.
bool sameRate(double a, double b) {
    return std::fabs(a - b) <= 0.001 * b;
}

// Scales w x h (display aspect `aspect`) into a box, both sides even.
void fitInto(double aspect, int boxW, int boxH, int* w, int* h) {
    if (aspect <= 0)
        aspect = double(boxW) / boxH;
    // The tighter side fills the box. In 1920x1080, aspect 2.4 gives 1920x800 and aspect 4:3 gives
    // 1440x1080.
    if (aspect >= double(boxW) / boxH) {
        *w = boxW;
        *h = int(std::lround(boxW / aspect / 2.0)) * 2;
    } else {
        *h = boxH;
        *w = int(std::lround(boxH * aspect / 2.0)) * 2;
    }
    if (*w < 2)
        *w = 2;
    if (*h < 2)
        *h = 2;
}

} // namespace

const BdVideoFormat* legalVideoFormats(int* count) {
    if (count)
        *count = int(sizeof kLegal / sizeof kLegal[0]);
    return kLegal;
}

bool isLegalVideoFormat(int width, int height, double fps, bool interlaced) {
    for (const BdVideoFormat& f : kLegal) {
        if (f.width == width && f.height == height && f.interlaced == interlaced &&
            sameRate(fps, f.fps()))
            return true;
    }
    return false;
}

void nearestDiscRate(double fps, int* rateNum, int* rateDen) {
    // Slow sources go to a rate that shows each frame a whole number of times.
    for (int k = 2; fps > 0 && fps < 23 && k <= 6; ++k) {
        // The smallest multiple that fits wins. At 15 fps, k = 2 gives 30, which is 0.03 from
        // 30000/1001 and within the 0.06 allowed.
        for (const Rate& r : discRates()) {
            if (std::fabs(k * fps - double(r.num) / r.den) <= 0.002 * k * fps) {
                *rateNum = r.num;
                *rateDen = r.den;
                return;
            }
        }
    }
    const Rate* best = &discRates()[0];
    double bestDistance = 1e9;
    for (const Rate& r : discRates()) {
        // Compared by ratio, so 12 fps goes to 23.976 rather than to nothing.
        const double value = double(r.num) / r.den;
        // Ratios can decide differently from plain differences: 39 fps is nearer to 50 (0.248)
        // than to 29.97 (0.263). An unknown rate makes every distance 0, so the first disc rate
        // stays.
        const double distance = fps > 0 ? std::fabs(std::log(fps / value)) : 0;
        if (distance < bestDistance - 1e-9) {
            bestDistance = distance;
            best = &r;
        }
    }
    *rateNum = best->num;
    *rateDen = best->den;
}

bool isLegalUltraHdFormat(int width, int height, double fps, bool interlaced) {
    if (interlaced || !((width == 3840 && height == 2160) || (width == 1920 && height == 1080)))
        return false;
    for (const Rate& r : discRates()) {
        if (sameRate(fps, double(r.num) / r.den))
            return true;
    }
    return false;
}

VideoTarget chooseUltraHdTarget(int width, int height, int sarNum, int sarDen, double fps,
                                bool interlaced) {
    VideoTarget t;
    t.hevc = true;
    BdVideoFormat& f = t.format;
    nearestDiscRate(fps, &f.rateNum, &f.rateDen);
    // One side over the limit is enough: 1920x1200 gets a 3840x2160 frame, in which its picture
    // becomes 3456x2160.
    const bool large = width > 1920 || height > 1080;
    f.width = large ? 3840 : 1920;
    f.height = large ? 2160 : 1080;
    f.interlaced = false;
    t.deinterlace = interlaced;
    const double sar = sarNum > 0 && sarDen > 0 ? double(sarNum) / sarDen : 1.0;
    const double aspect = height > 0 ? width * sar / height : 16.0 / 9.0;
    fitInto(aspect, f.width, f.height, &t.pictureWidth, &t.pictureHeight);
    return t;
}

VideoTarget chooseVideoTarget(int width, int height, int sarNum, int sarDen, double fps,
                              bool interlaced) {
    VideoTarget t;
    int num = 0, den = 1;
    nearestDiscRate(fps, &num, &den);
    const double rate = double(num) / den;
    const double sar = sarNum > 0 && sarDen > 0 ? double(sarNum) / sarDen : 1.0;
    // Display aspect, not stored shape: 1440x1080 with 4:3 pixels gives 16:9.
    const double aspect = height > 0 ? width * sar / height : 16.0 / 9.0;
    const bool large = width > 1280 || height > 720;

    BdVideoFormat& f = t.format;
    f.rateNum = num;
    f.rateDen = den;
    // `rate` is already a disc rate, so the limits 24.5, 27 and 40 only have to fall between
    // neighbouring rates.
    if (rate < 24.5) {
        f.width = large ? 1920 : 1280;
        f.height = large ? 1080 : 720;
    } else if (rate < 40) {
        const bool pal = rate < 27;
        const int sdHeight = pal ? 576 : 480;
        if (interlaced && width == 720 && height == sdHeight) {
            // An SD interlaced source keeps its fields and its pixel aspect.
            f.width = 720;
            f.height = sdHeight;
            f.interlaced = true;
        } else if (interlaced && (width == 1920 || width == 1440) && height == 1080) {
            f.width = 1920;
            f.height = 1080;
            f.interlaced = true;
        } else if (large) {
            // At these rates the table has 1080 lines only as interlaced, so whole frames are
            // carried in an interlaced format. An interlaced source of another size loses its
            // fields first, since scaling its height would mix them.
            f.width = 1920;
            f.height = 1080;
            f.interlaced = true;
            t.fakeInterlaced = true;
            t.deinterlace = interlaced;
        } else {
            // 720p exists only at twice these rates: every frame is shown twice.
            f.width = 1280;
            f.height = 720;
            // Doubling the numerator alone keeps the rate exact: 30000/1001 becomes 60000/1001.
            f.rateNum = num * 2;
            t.deinterlace = interlaced;
        }
    } else {
        // 1080p50 and 1080p59.94 have no disc format: 720p keeps every frame.
        f.width = 1280;
        f.height = 720;
        t.deinterlace = interlaced;
    }
    // Needed for the branch below 24.5, which picks a progressive format without setting this.
    if (!f.interlaced && interlaced)
        t.deinterlace = true;

    if (f.interlaced && !t.fakeInterlaced && f.width == 720) {
        t.pictureWidth = width;
        t.pictureHeight = height;
    } else if (f.interlaced && !t.fakeInterlaced) {
        // Fields survive only a horizontal scale: 1440x1080 becomes 1920x1080.
        t.pictureWidth = f.width;
        t.pictureHeight = f.height;
    } else {
        // A 640x480 source with square pixels in a 1280x720 frame gets a 960x720 picture.
        fitInto(aspect, f.width, f.height, &t.pictureWidth, &t.pictureHeight);
    }
    return t;
}
