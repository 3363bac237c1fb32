#ifndef BDFORGE_ULTRAHDVIDEO_P_H
#define BDFORGE_ULTRAHDVIDEO_P_H

// The video rules of an Ultra HD disc: which streams are copied as HEVC, which
// are coded as HEVC, and what the HEVC encoder is told.

#include "prepare_p.h"

#include <string>

extern "C" {
#include <libavutil/frame.h>
}

namespace prep {

// On an Ultra HD disc: whether the stream becomes HEVC when it is not copied
// (HEVC, VP9 and AV1, and pictures larger than 1920x1080, which a Blu-ray
// format would shrink).
bool codedAsHevc(const AVCodecParameters* par, const PrepareSettings& settings);

// Why an HEVC stream cannot be copied onto an Ultra HD disc for what it is
// (profile, bit depth, sampling, a Dolby Vision layer without a compatible
// base); empty when it can, as far as these go.
std::string hevcFormProblem(const AVStream* st);

// "HDR10", "HLG", "SDR BT.2020", "SDR BT.709": what the stream shows.
std::string dynamicRangeText(const AVCodecParameters* par);

// A note for a Dolby Vision source whose base layer is kept; empty otherwise.
std::string dolbyVisionNote(const AVStream* st);

// x265's settings for an Ultra HD disc: its Ultra HD Blu-ray mode, a
// keyframe every `keyint` frames, the disc's buffer, the colour description
// and, for HDR10, the mastering display and content light level of the
// source (from the stream or the first frame).
std::string x265UltraHdParams(const AVStream* in, const AVFrame* first, int keyint, int crf,
                              int bitrateKbps);

// Opens libx265 for frames of `f` coming from `in` (first one `frame`): Main 10
// with the source's colour description (BT.709 where it has none); `pass` 1 or 2
// of two, with x265's statistics in `stats`, or 0 for one pass. 0 with
// `*encoder` set, else a BD_PREPARE_* code with `message`.
int openHevcEncoder(AVCodecContext** encoder, const BdVideoFormat& f, const AVStream* in,
                    const AVFrame* frame, const PrepareSettings& settings, bool still, int keyint,
                    int pass, const std::string& stats, std::string* message);

// The scaler's output matrix and the pixel format of the frames HEVC is coded from.
const char* hevcScaleMatrix(const AVStream* in);
const char* hevcPixelFormat();

} // namespace prep

#endif
