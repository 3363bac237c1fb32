#ifndef BDFORGE_LEGALVIDEO_H
#define BDFORGE_LEGALVIDEO_H

/// \file
/// The video formats Blu-ray players play, and the nearest one for a source.

#include <bdforge/util/bdforge_global.h>

/// A picture size, frame rate and scan that Blu-ray players play. Interlaced
/// formats give the frame rate (two fields per frame).
struct BdVideoFormat {
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 1;
    bool interlaced = false;

    double fps() const { return rateDen > 0 ? double(rateNum) / rateDen : 0.0; }
};

/// The formats a disc may carry: 1920x1080 and 1440x1080 at 23.976 and 24
/// progressive and 25 and 29.97 interlaced, 1280x720 at 23.976, 24, 50 and
/// 59.94 progressive, 720x576 at 25 and 720x480 at 29.97 interlaced.
BDFORGE_EXPORT const BdVideoFormat* legalVideoFormats(int* count);

/// Whether the size, rate (within 0.1 %) and scan are one of the formats above.
BDFORGE_EXPORT bool isLegalVideoFormat(int width, int height, double fps, bool interlaced);

/// The Blu-ray frame rate a source rate is brought to: 23.976, 24, 25, 29.97, 50
/// or 59.94, whichever is nearest (30 and 60 go to 29.97 and 59.94); a source
/// below 23 fps goes to a rate that is a whole multiple of it where there is one.
BDFORGE_EXPORT void nearestDiscRate(double fps, int* rateNum, int* rateDen);

/// How a picture that is not in a legal format becomes one.
struct VideoTarget {
    BdVideoFormat format;
    /// The source picture scaled into the frame, keeping its display aspect;
    /// the rest of the frame is black (letterbox or pillarbox).
    int pictureWidth = 0;
    int pictureHeight = 0;
    bool fakeInterlaced = false; ///< progressive frames coded as top-field-first interlaced
    bool deinterlace = false;    ///< interlaced source that is scaled or goes progressive
    /// Coded as HEVC Main 10 with x265's Ultra HD Blu-ray settings (an Ultra HD
    /// disc), keeping the source's colour description and HDR metadata.
    bool hevc = false;
};

/// The legal format closest to a source: its rate brought to the nearest disc
/// rate; 23.976/24 to 1080p (sources larger than 1280x720) or 720p; 25/29.97 to
/// 1080i as progressive frames (larger sources; interlaced 1080 and SD sources
/// stay interlaced) or to 720p at 50/59.94 with every frame shown twice; 50/59.94
/// to 720p. `sarNum`/`sarDen` is the source's pixel aspect (0 for square).
BDFORGE_EXPORT VideoTarget chooseVideoTarget(int width, int height, int sarNum, int sarDen,
                                             double fps, bool interlaced);

/// Whether the size, rate (within 0.1 %) and scan are an HEVC format of an Ultra
/// HD disc: 3840x2160 or 1920x1080, progressive, at 23.976, 24, 25, 29.97, 50 or
/// 59.94.
BDFORGE_EXPORT bool isLegalUltraHdFormat(int width, int height, double fps, bool interlaced);

/// The HEVC format of an Ultra HD disc closest to a source: 3840x2160 for
/// sources larger than 1920x1080, else 1920x1080, progressive (interlaced
/// sources deinterlaced) at the nearest disc rate, the picture scaled into the
/// frame keeping its display aspect.
BDFORGE_EXPORT VideoTarget chooseUltraHdTarget(int width, int height, int sarNum, int sarDen,
                                               double fps, bool interlaced);

#endif
