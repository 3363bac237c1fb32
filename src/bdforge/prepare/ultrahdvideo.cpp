/*
 * Applies the Ultra HD video rules to FFmpeg stream descriptions and opens libx265 to match them.
 * One group of functions judges the source: whether it is to be coded as HEVC, what stops an HEVC
 * stream from being copied, and how its dynamic range is worded. The other group encodes:
 * openHevcEncoder fills the codec context, takes the option string from x265UltraHdParams and
 * hands both to FFmpeg. The scaler's matrix and pixel format at the end have to agree with the
 * values set on that context. Nothing is kept between calls; metadata is read in place from the
 * stream or frame.
 */
#include "ultrahdvideo_p.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace prep {

namespace {

// The video buffer of an Ultra HD disc's HEVC stream, kb/s and kbit.
const int kUhdMaxVideoKbps = 100000;

// The pointer returned lies inside the stream's side data, so it is valid only as long as the
// stream keeps that data. Data shorter than the record counts as absent, which keeps later field
// reads within bounds.
const AVDOVIDecoderConfigurationRecord* doviRecord(const AVStream* st) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DOVI_CONF, &size);
    return data && size >= sizeof(AVDOVIDecoderConfigurationRecord)
               ? reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data)
               : nullptr;
}

// Turns a fraction into the whole number of 1/scale units, rounded: 17/25 at scale 50000 gives
// 34000. Multiplying as double avoids integer overflow, and a zero or negative denominator gives 0
// instead of a division.
int q(AVRational r, int scale) {
    return r.den > 0 ? int(std::llround(double(r.num) * scale / r.den)) : 0;
}

} // namespace

bool codedAsHevc(const AVCodecParameters* par, const PrepareSettings& settings) {
    if (!settings.ultraHd)
        return false;
    // Either dimension alone is enough: 1920x1200 H.264 becomes HEVC because of its height, while
    // 1920x1080 H.264 does not.
    const AVCodecID id = par->codec_id;
    return id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1 ||
           par->width > 1920 || par->height > 1080;
}

// The checks run in order and the first problem found is the one reported.
std::string hevcFormProblem(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    // A profile FFmpeg could not determine is refused here too, whereas an unknown pixel format
    // (negative) passes the next check.
    if (par->profile != FF_PROFILE_HEVC_MAIN && par->profile != FF_PROFILE_HEVC_MAIN_10) {
        const char* name = avcodec_profile_name(AV_CODEC_ID_HEVC, par->profile);
        return std::string("HEVC ") + (name ? name : "of this profile") +
               " is not played by Ultra HD players (Main or Main 10)";
    }
    if (par->format >= 0 && par->format != AV_PIX_FMT_YUV420P &&
        par->format != AV_PIX_FMT_YUV420P10LE) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(par->format));
        return std::string("pixel format ") + (name ? name : "?") +
               " (Ultra HD discs carry 4:2:0 at 8 or 10 bits)";
    }
    // Levels count 30 a step: 5.1 is 153, the highest an Ultra HD player decodes.
    if (par->level > 153) {
        // Level 156 prints as 5.2: 156 / 30 is 5, and the remainder 6 / 3 is 2.
        char buf[96];
        std::snprintf(buf, sizeof buf, "HEVC level %d.%d is above the disc's level 5.1",
                      par->level / 30, par->level % 30 / 3);
        return buf;
    }
    if (const AVDOVIDecoderConfigurationRecord* dv = doviRecord(st)) {
        // Compatibility id 0 marks a base layer coded for Dolby Vision alone, which other players
        // would show with wrong colours.
        if (dv->bl_present_flag && dv->dv_bl_signal_compatibility_id == 0)
            return "Dolby Vision profile " + std::to_string(dv->dv_profile) +
                   " has no HDR10 or SDR base layer a player can show";
    }
    return std::string();
}

// The transfer curve decides before the primaries do, so PQ reads as HDR10 even without mastering
// metadata. Unspecified colours end up as SDR BT.709.
std::string dynamicRangeText(const AVCodecParameters* par) {
    if (par->color_trc == AVCOL_TRC_SMPTE2084)
        return "HDR10";
    if (par->color_trc == AVCOL_TRC_ARIB_STD_B67)
        return "HLG";
    return par->color_primaries == AVCOL_PRI_BT2020 ? "SDR BT.2020" : "SDR BT.709";
}

// Uses the same compatibility test as hevcFormProblem, so a stream refused there for its base
// layer gets no note here.
std::string dolbyVisionNote(const AVStream* st) {
    const AVDOVIDecoderConfigurationRecord* dv = doviRecord(st);
    if (!dv || !dv->bl_present_flag || dv->dv_bl_signal_compatibility_id == 0)
        return std::string();
    return "Dolby Vision profile " + std::to_string(dv->dv_profile) +
           ": the disc keeps its base layer (" + dynamicRangeText(st->codecpar) +
           "); players show that";
}

std::string x265UltraHdParams(const AVStream* in, const AVFrame* first, int keyint, int crf,
                              int bitrateKbps) {
    // x265 writes its lines to the terminal itself: it is kept quiet.
    std::string p = "uhd-bd=1:aud=1:repeat-headers=1:hrd=1:open-gop=0:log-level=none";
    p += ":keyint=" + std::to_string(keyint) + ":min-keyint=1";
    // With equal numbers the buffer holds one second of video at the highest rate.
    p += ":vbv-maxrate=" + std::to_string(kUhdMaxVideoKbps) +
         ":vbv-bufsize=" + std::to_string(kUhdMaxVideoKbps);
    // A positive bitrate replaces crf and is capped at the buffer rate: 120000 becomes 100000.
    if (bitrateKbps > 0)
        p += ":bitrate=" + std::to_string(std::min(bitrateKbps, kUhdMaxVideoKbps));
    else
        p += ":crf=" + std::to_string(crf);
    const AVCodecParameters* par = in->codecpar;
    if (par->color_trc != AVCOL_TRC_SMPTE2084)
        return p;
    // HDR10: the mastering display and light levels go into every keyframe's SEI.
    const AVMasteringDisplayMetadata* md = nullptr;
    const AVContentLightMetadata* cll = nullptr;
    size_t size = 0;
    // Stream metadata wins; the first frame fills in only what is missing, separately for
    // mastering display and light level.
    md = reinterpret_cast<const AVMasteringDisplayMetadata*>(
        av_stream_get_side_data(in, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size));
    cll = reinterpret_cast<const AVContentLightMetadata*>(
        av_stream_get_side_data(in, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
    if (first) {
        if (!md)
            if (const AVFrameSideData* sd =
                    av_frame_get_side_data(first, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA))
                md = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
        if (!cll)
            if (const AVFrameSideData* sd =
                    av_frame_get_side_data(first, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
                cll = reinterpret_cast<const AVContentLightMetadata*>(sd->data);
    }
    p += ":hdr10=1:hdr10-opt=0";
    if (md && md->has_primaries && md->has_luminance) {
        // x265 takes them green, blue, red in units of 0.00002, light in 0.0001 cd/m2.
        char buf[200];
        // FFmpeg stores the primaries as red, green, blue, hence the index order 1, 2, 0. A peak
        // of 1000 cd/m2 is written as 10000000, a minimum of 0.005 as 50.
        std::snprintf(buf, sizeof buf, ":master-display=G(%d,%d)B(%d,%d)R(%d,%d)WP(%d,%d)L(%d,%d)",
                      q(md->display_primaries[1][0], 50000), q(md->display_primaries[1][1], 50000),
                      q(md->display_primaries[2][0], 50000), q(md->display_primaries[2][1], 50000),
                      q(md->display_primaries[0][0], 50000), q(md->display_primaries[0][1], 50000),
                      q(md->white_point[0], 50000), q(md->white_point[1], 50000),
                      q(md->max_luminance, 10000), q(md->min_luminance, 10000));
        p += buf;
    }
    if (cll)
        p += ":max-cll=" + std::to_string(cll->MaxCLL) + "," + std::to_string(cll->MaxFALL);
    return p;
}

// `message` must not be null, as failures write to it unchecked. When avcodec_open2 fails,
// `*encoder` already holds the allocated context and nothing here frees it, so that is left to the
// caller.
int openHevcEncoder(AVCodecContext** encoder, const BdVideoFormat& f, const AVStream* in,
                    const AVFrame* frame, const PrepareSettings& settings, bool still, int keyint,
                    int pass, const std::string& stats, std::string* message) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) {
        *message = "The HEVC encoder libx265 is not available.";
        return BD_PREPARE_FAILED;
    }
    AVCodecContext* e = avcodec_alloc_context3(codec);
    if (!e) {
        *message = "Out of memory.";
        return BD_PREPARE_FAILED;
    }
    *encoder = e;
    const AVCodecParameters* par = in->codecpar;
    e->width = f.width;
    e->height = f.height;
    e->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    // The time base is the inverse of the frame rate, so one tick is one frame: 24000/1001 frames
    // a second gives 1001/24000.
    e->time_base = AVRational{f.rateDen, f.rateNum};
    e->framerate = AVRational{f.rateNum, f.rateDen};
    e->sample_aspect_ratio = AVRational{1, 1};
    const bool bt2020 = par->color_primaries == AVCOL_PRI_BT2020;
    e->color_primaries = bt2020 ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    e->colorspace = bt2020 ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
    // PQ and HLG are carried over whatever the primaries are; any other curve is replaced by the
    // standard one for the chosen primaries.
    e->color_trc = par->color_trc == AVCOL_TRC_SMPTE2084 || par->color_trc == AVCOL_TRC_ARIB_STD_B67
                       ? par->color_trc
                   : bt2020 ? AVCOL_TRC_BT2020_10
                            : AVCOL_TRC_BT709;
    e->color_range = AVCOL_RANGE_MPEG;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", still ? "veryfast" : settings.preset.c_str(), 0);
    av_dict_set(&opts, "profile", "main10", 0);
    std::string params =
        x265UltraHdParams(in, frame, keyint, settings.crf, settings.videoBitrateKbps);
    if (still)
        params += ":tune=grain"; // one picture: nothing moves, detail is all
    if (pass != 0) {
        // x265's own options are split at ':' and '=', so a statistics path with
        // either cannot be given; then each pass is coded at the rate alone.
        if (stats.find_first_of(":=") == std::string::npos)
            params += ":pass=" + std::to_string(pass) + ":stats=" + stats;
    }
    av_dict_set(&opts, "x265-params", params.c_str(), 0);
    const int ret = avcodec_open2(e, codec, &opts);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&opts);
    if (ret < 0) {
        *message = "The HEVC encoder cannot be set up (" + avError(ret) +
                   "); check the \"prepare\" settings (preset \"" + settings.preset + "\").";
        return BD_PREPARE_FAILED;
    }
    return 0;
}

// Must make the same choice as the colorspace in openHevcEncoder; otherwise frames are converted
// with one matrix and labelled with another, and colours shift.
const char* hevcScaleMatrix(const AVStream* in) {
    return in->codecpar->color_primaries == AVCOL_PRI_BT2020 ? "bt2020" : "bt709";
}

// Names the same format as the encoder's pix_fmt, AV_PIX_FMT_YUV420P10LE; change the two together.
const char* hevcPixelFormat() {
    return "yuv420p10le";
}

} // namespace prep
