#include <bdforge/prepare/mediaplan.h>

#include "prepare_p.h"

#include "../clpimaker/mkclpi_packet_p.h"
#include "../clpimaker/mkclpi_timeline_p.h"

#include <bdforge/util/bdcodes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace prep {

std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

std::string rateText(double fps) {
    char buf[32];
    if (std::fabs(fps - std::round(fps)) < 0.0005)
        std::snprintf(buf, sizeof buf, "%d", int(std::lround(fps)));
    else
        std::snprintf(buf, sizeof buf, "%.3f", fps);
    return buf;
}

AVRational streamRate(const AVStream* st) {
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        return st->avg_frame_rate;
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        return st->r_frame_rate;
    return AVRational{0, 1};
}

bool isInterlaced(const AVCodecParameters* par) {
    return par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB ||
           par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
}

AVFormatContext* openMedia(const std::string& path, std::string* message, int* code) {
    AVFormatContext* fmt = nullptr;
    int ret = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        *code = ret == AVERROR(ENOENT) || ret == AVERROR(EACCES) ? BD_PREPARE_FAILED
                                                                 : BD_PREPARE_NOT_MEDIA;
        *message = ret == AVERROR_INVALIDDATA
                       ? "\"" + path + "\" is not a media file that can be read."
                       : "\"" + path + "\" cannot be opened as media (" + avError(ret) + ").";
        return nullptr;
    }
    ret = avformat_find_stream_info(fmt, nullptr);
    if (ret < 0 || fmt->nb_streams == 0) {
        avformat_close_input(&fmt);
        *code = BD_PREPARE_NOT_MEDIA;
        *message = "\"" + path + "\" is not a media file that can be read (no streams found).";
        return nullptr;
    }
    return fmt;
}

AudioTarget audioTarget(const AVCodecParameters* par, const PrepareSettings& settings) {
    AudioTarget t;
    const int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 2;
    if (settings.lpcmAudio) {
        t.codec = AV_CODEC_ID_PCM_BLURAY;
        t.sampleRate =
            par->sample_rate == 96000 || par->sample_rate == 192000 ? par->sample_rate : 48000;
        const int bits = par->bits_per_raw_sample > 0
                             ? par->bits_per_raw_sample
                             : av_get_bytes_per_sample(AVSampleFormat(par->format)) * 8;
        t.sampleFormat = bits > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        if (channels == 1)
            t.layout = AV_CHANNEL_LAYOUT_MONO;
        else if (channels == 2)
            t.layout = AV_CHANNEL_LAYOUT_STEREO;
        else if (channels <= 6)
            t.layout = AV_CHANNEL_LAYOUT_5POINT1;
        else
            t.layout = AV_CHANNEL_LAYOUT_7POINT1;
        t.bitRate = 0;
        return t;
    }
    // AC-3 carries at most 5.1; more channels are mixed down to it.
    t.codec = AV_CODEC_ID_AC3;
    t.sampleFormat = AV_SAMPLE_FMT_FLTP;
    if (channels == 1)
        t.layout = AV_CHANNEL_LAYOUT_MONO;
    else if (channels == 2)
        t.layout = AV_CHANNEL_LAYOUT_STEREO;
    else
        t.layout = AV_CHANNEL_LAYOUT_5POINT1;
    t.bitRate = channels > 2 ? 640000 : 448000;
    return t;
}

std::string channelText(const AVChannelLayout& layout) {
    if (layout.nb_channels == 1)
        return "mono";
    if (layout.nb_channels == 2)
        return "stereo";
    char buf[64] = {0};
    if (av_channel_layout_describe(&layout, buf, sizeof buf) < 0)
        std::snprintf(buf, sizeof buf, "%d channels", layout.nb_channels);
    return buf;
}

std::string describeAudioTarget(const AudioTarget& t) {
    char buf[128];
    if (t.codec == AV_CODEC_ID_PCM_BLURAY)
        std::snprintf(buf, sizeof buf, "LPCM %d-bit %s %g kHz",
                      t.sampleFormat == AV_SAMPLE_FMT_S32 ? 24 : 16, channelText(t.layout).c_str(),
                      t.sampleRate / 1000.0);
    else
        std::snprintf(buf, sizeof buf, "AC-3 %d kb/s %s 48 kHz", t.bitRate / 1000,
                      channelText(t.layout).c_str());
    return buf;
}

} // namespace prep

using namespace prep;

namespace {

// Keyframes may lie a second apart; a little more allows for rounded times.
const double kMaxKeyframeSpacing = 1.1;
// How much of the video the keyframe and frame-rate scan reads.
const double kScanSeconds = 10.0;
const int kScanPackets = 1000;
const int kMaxStreamsPerKind = 32;

std::string codecText(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_H264:
        return "H.264";
    case AV_CODEC_ID_HEVC:
        return "HEVC";
    case AV_CODEC_ID_MPEG2VIDEO:
        return "MPEG-2";
    case AV_CODEC_ID_MPEG1VIDEO:
        return "MPEG-1";
    case AV_CODEC_ID_VC1:
        return "VC-1";
    case AV_CODEC_ID_MPEG4:
        return "MPEG-4 part 2";
    case AV_CODEC_ID_AC3:
        return "AC-3";
    case AV_CODEC_ID_EAC3:
        return "E-AC-3";
    case AV_CODEC_ID_TRUEHD:
        return "TrueHD";
    case AV_CODEC_ID_PCM_BLURAY:
        return "LPCM";
    case AV_CODEC_ID_AAC:
        return "AAC";
    case AV_CODEC_ID_MP3:
        return "MP3";
    case AV_CODEC_ID_MP2:
        return "MPEG audio layer 2";
    case AV_CODEC_ID_OPUS:
        return "Opus";
    case AV_CODEC_ID_VORBIS:
        return "Vorbis";
    case AV_CODEC_ID_FLAC:
        return "FLAC";
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        return "PGS";
    case AV_CODEC_ID_SUBRIP:
        return "SRT";
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
        return "ASS";
    case AV_CODEC_ID_MOV_TEXT:
        return "MP4 text";
    case AV_CODEC_ID_WEBVTT:
        return "WebVTT";
    default:
        break;
    }
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (id == AV_CODEC_ID_DTS)
        return "DTS";
    if (d && d->type == AVMEDIA_TYPE_AUDIO && std::strncmp(d->name, "pcm_", 4) == 0)
        return std::string("PCM (") + d->name + ")";
    return d ? d->name : "unknown";
}

std::string dtsText(const AVCodecParameters* par) {
    if (par->profile == FF_PROFILE_DTS_HD_MA)
        return "DTS-HD Master Audio";
    if (par->profile == FF_PROFILE_DTS_HD_HRA)
        return "DTS-HD High Resolution";
    return "DTS";
}

std::string videoText(const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    std::string s = codecText(par->codec_id);
    const char* profile = avcodec_profile_name(par->codec_id, par->profile);
    if (profile) {
        s += std::string(" ") + profile;
        if (par->level > 0 && par->codec_id == AV_CODEC_ID_H264) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "@%d.%d", par->level / 10, par->level % 10);
            s += buf;
        }
    }
    char buf[64];
    const AVRational r = streamRate(st);
    std::snprintf(buf, sizeof buf, " %dx%d %s%s", par->width, par->height,
                  r.num > 0 ? rateText(av_q2d(r)).c_str() : "?", isInterlaced(par) ? "i" : "p");
    return s + buf;
}

std::string audioText(const AVCodecParameters* par) {
    std::string s = par->codec_id == AV_CODEC_ID_DTS ? dtsText(par) : codecText(par->codec_id);
    s += " " + channelText(par->ch_layout);
    char buf[48];
    if (par->sample_rate > 0) {
        std::snprintf(buf, sizeof buf, " %g kHz", par->sample_rate / 1000.0);
        s += buf;
    }
    if (par->bit_rate > 0) {
        std::snprintf(buf, sizeof buf, " %lld kb/s", static_cast<long long>(par->bit_rate / 1000));
        s += buf;
    }
    return s;
}

std::string language(const AVStream* st) {
    const AVDictionaryEntry* e = av_dict_get(st->metadata, "language", nullptr, 0);
    if (!e)
        return std::string();
    std::string l = e->value;
    if (l.size() != 3)
        return std::string();
    for (char& c : l) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c < 'a' || c > 'z')
            return std::string();
    }
    return l == "und" ? std::string() : l;
}

// Whether the file is made of 192-byte source packets (a 4-byte arrival time
// stamp before each transport packet).
bool isSourcePacketFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4 * 192];
    in.read(head, sizeof head);
    if (in.gcount() < 192)
        return false;
    for (std::streamsize pos = 4; pos < in.gcount(); pos += 192) {
        if (head[pos] != 0x47)
            return false;
    }
    return true;
}

// Whether the video of a source-packet file jumps in time, which its clip
// information could not describe. Small files are read whole; larger ones in
// samples spread over the file, where a jump inside a sample, time going back
// between samples or a step far beyond the usual one shows it.
bool videoTimeJumps(const std::string& path, int pid) {
    using bdforge::mkclpi::Timeline;
    namespace pkt = bdforge::mkclpi;
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    const int64_t size = in.good() ? int64_t(in.tellg()) : 0;
    const int64_t sample = 1024 * pkt::kSourcePacket;
    const int64_t samples = 256;
    const int64_t stride =
        std::max(sample, size / samples / pkt::kSourcePacket * pkt::kSourcePacket);
    const bool whole = stride == sample;
    Timeline line;
    std::vector<uint64_t> firsts; // of each sample, in file order
    std::vector<unsigned char> buf(static_cast<size_t>(sample));
    for (int64_t at = 0; at < size; at += stride) {
        in.clear();
        in.seekg(at);
        in.read(reinterpret_cast<char*>(buf.data()), sample);
        const int64_t got = in.gcount();
        Timeline part;
        bool first = true;
        for (int64_t p = 0; p + pkt::kSourcePacket <= got; p += pkt::kSourcePacket) {
            const unsigned char* packet = buf.data() + p;
            if (packet[4] != 0x47 || !(packet[5] & 0x40) || int(pkt::pid_of(packet)) != pid)
                continue;
            const unsigned char* data = nullptr;
            const int len = pkt::payload_of(packet, &data);
            uint64_t stamp = 0;
            // A video PES: stream id 0xE0 to 0xEF, or 0xFD for VC-1.
            if (!data || len < 9 || data[0] != 0 || data[1] != 0 || data[2] != 1 ||
                ((data[3] & 0xF0) != 0xE0 && data[3] != 0xFD))
                continue;
            if (!pkt::pes_decode_time(data, len, &stamp))
                continue;
            (whole ? line : part).add(stamp, uint64_t((at + p) / pkt::kSourcePacket));
            if (first)
                firsts.push_back(stamp);
            first = false;
        }
        if (part.jumped())
            return true;
    }
    if (whole)
        return line.jumped();
    const uint64_t mask = (uint64_t(1) << 33) - 1;
    std::vector<int64_t> steps;
    for (size_t i = 1; i < firsts.size(); ++i) {
        int64_t step = int64_t((firsts[i] - firsts[i - 1]) & mask);
        if (step >= int64_t(uint64_t(1) << 32))
            step -= int64_t(mask) + 1;
        if (step < -Timeline::MaxStepBack)
            return true;
        steps.push_back(step);
    }
    if (steps.empty())
        return false;
    std::vector<int64_t> sorted = steps;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int64_t usual = std::max<int64_t>(0, sorted[sorted.size() / 2]);
    for (int64_t step : steps) {
        if (step > Timeline::MaxStepAhead + 8 * usual)
            return true;
    }
    return false;
}

// Where the data of a file with a full index (MP4, MOV) ends when the file is
// cut short: the index then names samples past the end of the file. Seconds
// from the start, or a negative number when nothing is missing.
double cutShortAt(AVFormatContext* fmt, int videoStream) {
    const int64_t size = fmt->pb ? avio_size(fmt->pb) : -1;
    if (size <= 0)
        return -1;
    const int64_t start = fmt->start_time != AV_NOPTS_VALUE ? fmt->start_time : 0;
    double end = -1;
    bool cut = false;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const int count = avformat_index_get_entries_count(st);
        double streamEnd = -1;
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            if (!e || e->pos + e->size <= size)
                continue;
            const double at =
                av_q2d(st->time_base) * double(e->timestamp) - double(start) / AV_TIME_BASE;
            streamEnd = streamEnd < 0 ? at : std::min(streamEnd, at);
        }
        if (streamEnd < 0)
            continue;
        cut = true;
        if (int(i) == videoStream)
            return std::max(0.0, streamEnd);
        end = std::max(end, streamEnd);
    }
    return cut ? std::max(0.0, end) : -1;
}

// What the first seconds of the video say: the widest keyframe spacing and
// whether frames follow one another at one constant rate.
struct VideoScan {
    double maxKeyframeSpacing = 0;
    bool constantRate = true;
    int packets = 0;
};

VideoScan scanVideo(AVFormatContext* fmt, int index) {
    VideoScan scan;
    AVStream* st = fmt->streams[index];
    const AVRational r = streamRate(st);
    std::vector<int64_t> pts;
    int64_t lastKey = AV_NOPTS_VALUE;
    int64_t first = AV_NOPTS_VALUE;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && scan.packets < kScanPackets && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) {
            ++scan.packets;
            const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (t != AV_NOPTS_VALUE) {
                pts.push_back(t);
                if (first == AV_NOPTS_VALUE)
                    first = t;
                if (pkt->flags & AV_PKT_FLAG_KEY) {
                    if (lastKey != AV_NOPTS_VALUE)
                        scan.maxKeyframeSpacing = std::max(
                            scan.maxKeyframeSpacing, av_q2d(st->time_base) * double(t - lastKey));
                    lastKey = t;
                }
                if (av_q2d(st->time_base) * double(t - first) > kScanSeconds) {
                    av_packet_unref(pkt);
                    break;
                }
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Spacing to the end of the window counts too: one keyframe alone is not enough.
    if (lastKey != AV_NOPTS_VALUE && !pts.empty()) {
        const int64_t last = *std::max_element(pts.begin(), pts.end());
        scan.maxKeyframeSpacing =
            std::max(scan.maxKeyframeSpacing, av_q2d(st->time_base) * double(last - lastKey));
    }

    if (r.num > 0 && pts.size() > 2) {
        std::sort(pts.begin(), pts.end());
        const double frame = 1.0 / av_q2d(r) / av_q2d(st->time_base); // in time-base ticks
        const double tolerance = std::max(1.01, 0.005 * frame);
        for (size_t i = 1; i < pts.size(); ++i) {
            const double d = double(pts[i] - pts[i - 1]);
            // Field pictures of interlaced video are half a frame apart.
            if (std::fabs(d - frame) > tolerance && std::fabs(d - frame / 2) > tolerance) {
                scan.constantRate = false;
                break;
            }
        }
    }
    const AVRational base = st->r_frame_rate;
    if (r.num > 0 && base.num > 0 && std::fabs(av_q2d(base) - av_q2d(r)) > 0.01 * av_q2d(r) &&
        std::fabs(av_q2d(base) - 2 * av_q2d(r)) > 0.01 * av_q2d(r))
        scan.constantRate = false;
    av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    return scan;
}

// Why a video stream cannot be copied onto the disc; empty when it can.
std::string videoProblem(AVFormatContext* fmt, int index, const PrepareSettings& settings,
                         bool transportStream) {
    const AVStream* st = fmt->streams[index];
    const AVCodecParameters* par = st->codecpar;
    const AVCodecID id = par->codec_id;
    if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_MPEG2VIDEO && id != AV_CODEC_ID_VC1)
        return codecText(id) + " is not a Blu-ray video format";
    if (id == AV_CODEC_ID_VC1 && !transportStream)
        return "VC-1 is copied only from transport streams (other containers keep its sequence "
               "header apart)";
    if (id == AV_CODEC_ID_VC1 && par->profile != FF_PROFILE_VC1_ADVANCED)
        return "VC-1 below the Advanced profile is not a Blu-ray format";
    if (id == AV_CODEC_ID_H264) {
        const int p = par->profile;
        if (p != FF_PROFILE_H264_CONSTRAINED_BASELINE && p != FF_PROFILE_H264_MAIN &&
            p != FF_PROFILE_H264_HIGH) {
            const char* name = avcodec_profile_name(id, p);
            return std::string("H.264 ") + (name ? name : "of this profile") +
                   " is not played by Blu-ray players (Main or High up to level 4.1)";
        }
        if (par->level > 41) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "H.264 level %d.%d is above the disc's level 4.1",
                          par->level / 10, par->level % 10);
            return buf;
        }
    }
    if (par->format >= 0 && par->format != AV_PIX_FMT_YUV420P) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(par->format));
        return std::string("pixel format ") + (name ? name : "?") + " (discs carry 8-bit 4:2:0)";
    }
    const AVRational r = streamRate(st);
    const bool interlaced = isInterlaced(par);
    if (r.num <= 0)
        return "the frame rate is unknown";
    // The scan reads packets and seeks back to the start.
    const VideoScan scan = scanVideo(fmt, index);
    if (!scan.constantRate)
        return "the frame rate is variable (discs play a constant rate)";
    // The disc build describes 1080-line video only at full width.
    if (par->width == 1440)
        return "1440x1080 is converted to 1920x1080: the disc build takes 1080-line video only "
               "at full width";
    if (!isLegalVideoFormat(par->width, par->height, av_q2d(r), interlaced)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%dx%d at %s%s is not a Blu-ray video format", par->width,
                      par->height, rateText(av_q2d(r)).c_str(), interlaced ? "i" : "p");
        return buf;
    }
    if (scan.maxKeyframeSpacing > kMaxKeyframeSpacing && !settings.keepLongGop) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "keyframes lie up to %.1f s apart (at most 1 s on a disc; the \"prepare\" "
                      "setting keepLongGop keeps them)",
                      scan.maxKeyframeSpacing);
        return buf;
    }
    return std::string();
}

std::string audioProblem(const AVCodecParameters* par, bool transportStream) {
    const AVCodecID id = par->codec_id;
    const int rate = par->sample_rate;
    auto rateProblem = [&](std::initializer_list<int> allowed) -> std::string {
        for (int a : allowed) {
            if (rate == a)
                return std::string();
        }
        char buf[96];
        std::snprintf(buf, sizeof buf, "sample rate %g kHz is not one the disc allows for %s",
                      rate / 1000.0, codecText(id).c_str());
        return buf;
    };
    switch (id) {
    case AV_CODEC_ID_AC3:
        if (par->ch_layout.nb_channels > 6)
            return "AC-3 with more than 6 channels";
        return rateProblem({48000});
    case AV_CODEC_ID_EAC3:
        return rateProblem({48000});
    case AV_CODEC_ID_DTS:
        return rateProblem({48000, 96000});
    case AV_CODEC_ID_TRUEHD:
        return rateProblem({48000, 96000, 192000});
    case AV_CODEC_ID_PCM_BLURAY:
        if (!transportStream)
            return "LPCM is copied only from transport streams";
        return rateProblem({48000, 96000, 192000});
    default:
        break;
    }
    return codecText(id) + " is not a Blu-ray audio format";
}

bool isTextSubtitle(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

} // namespace

bool isStillPicture(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    const std::string name = fmt->iformat->name;
    avformat_close_input(&fmt);
    return name.find("_pipe") != std::string::npos || name == "image2";
}

int planMedia(const std::string& path, const PrepareSettings& settings, bool requireVideo,
              MediaPlan* plan, std::string* message) {
    *plan = MediaPlan();
    plan->path = path;
    int code = 0;
    AVFormatContext* fmt = openMedia(path, message, &code);
    if (!fmt)
        return code;
    plan->container = fmt->iformat->name;
    plan->duration = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
    const std::string container = fmt->iformat->name;
    if (container.find("_pipe") != std::string::npos || container == "image2") {
        avformat_close_input(&fmt);
        *message = "\"" + path +
                   "\" is a still picture, not a video (a menu takes it as its "
                   "\"background\").";
        return BD_PREPARE_NOT_MEDIA;
    }
    const bool transportStream = container == "mpegts";

    int audioCount = 0;
    int pgsCount = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        StreamPlan s;
        s.index = int(i);
        s.language = language(st);
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            s.kind = StreamKind::Video;
            s.source = videoText(st);
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
                s.reason = "a cover picture, not video";
            } else if (plan->videoStream >= 0) {
                s.reason = "a title has one video stream; the first one is kept";
            } else {
                plan->videoStream = int(i);
                s.pid = BD_PID_VIDEO;
                const std::string problem = videoProblem(fmt, int(i), settings, transportStream);
                if (problem.empty()) {
                    s.action = StreamAction::Copy;
                    s.result = s.source;
                    s.reason = "already a Blu-ray video format";
                    const AVRational r = streamRate(st);
                    plan->videoFormat.width = par->width;
                    plan->videoFormat.height = par->height;
                    plan->videoFormat.rateNum = r.num;
                    plan->videoFormat.rateDen = r.den > 0 ? r.den : 1;
                    plan->videoFormat.interlaced = isInterlaced(par);
                } else {
                    if (!avcodec_find_decoder(par->codec_id)) {
                        *message = "The video codec " + codecText(par->codec_id) + " of \"" + path +
                                   "\" cannot be decoded.";
                        avformat_close_input(&fmt);
                        return BD_PREPARE_NO_VIDEO;
                    }
                    const AVRational r = streamRate(st);
                    plan->videoConverted = true;
                    plan->videoTarget =
                        chooseVideoTarget(par->width, par->height, par->sample_aspect_ratio.num,
                                          par->sample_aspect_ratio.den,
                                          r.num > 0 ? av_q2d(r) : 25.0, isInterlaced(par));
                    const VideoTarget& t = plan->videoTarget;
                    plan->videoFormat = t.format;
                    char buf[200];
                    std::snprintf(buf, sizeof buf, "H.264 High@4.1 %dx%d %s%s", t.format.width,
                                  t.format.height, rateText(t.format.fps()).c_str(),
                                  t.format.interlaced ? "i" : "p");
                    s.result = buf;
                    if (t.pictureWidth != t.format.width || t.pictureHeight != t.format.height) {
                        std::snprintf(buf, sizeof buf, " (picture %dx%d, %s)", t.pictureWidth,
                                      t.pictureHeight,
                                      t.pictureWidth < t.format.width ? "pillarboxed"
                                                                      : "letterboxed");
                        s.result += buf;
                    }
                    if (t.fakeInterlaced)
                        s.result += " (progressive frames coded as interlaced)";
                    if (t.deinterlace)
                        s.result += " (deinterlaced)";
                    s.action = StreamAction::Convert;
                    s.reason = problem;
                }
            }
            break;
        case AVMEDIA_TYPE_AUDIO: {
            s.kind = StreamKind::Audio;
            s.source = audioText(par);
            if (audioCount >= kMaxStreamsPerKind) {
                s.reason = "a clip carries at most 32 audio streams";
                break;
            }
            const std::string problem = audioProblem(par, transportStream);
            s.pid = BD_PID_AUDIO + audioCount++;
            if (problem.empty()) {
                s.action = StreamAction::Copy;
                s.result = s.source;
                s.reason = "already a Blu-ray audio format";
            } else {
                if (!avcodec_find_decoder(par->codec_id)) {
                    *message = "The audio codec " + codecText(par->codec_id) + " of \"" + path +
                               "\" cannot be decoded.";
                    avformat_close_input(&fmt);
                    return BD_PREPARE_BAD_AUDIO;
                }
                s.action = StreamAction::Convert;
                s.result = describeAudioTarget(audioTarget(par, settings));
                s.reason = problem;
            }
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            s.kind = StreamKind::Subtitle;
            s.source = codecText(par->codec_id);
            if (par->codec_id == AV_CODEC_ID_HDMV_PGS_SUBTITLE) {
                if (pgsCount >= kMaxStreamsPerKind) {
                    s.reason = "a clip carries at most 32 subtitle streams";
                    break;
                }
                s.action = StreamAction::Copy;
                s.pid = BD_PID_PG + pgsCount++;
                s.result = s.source;
                s.reason = "already Blu-ray subtitles";
            } else if (isTextSubtitle(par->codec_id)) {
                s.reason = "text subtitles are not rendered into PGS pictures by bdforge; "
                           "convert them to a PGS (.sup) file and add it as a subtitle line";
            } else {
                s.reason = "not a Blu-ray subtitle format";
            }
            break;
        default:
            s.source = codecText(par->codec_id);
            s.reason = par->codec_type == AVMEDIA_TYPE_ATTACHMENT ? "an attachment"
                                                                  : "not a stream a disc carries";
            break;
        }
        plan->streams.push_back(s);
    }

    if (plan->videoStream < 0 && requireVideo) {
        avformat_close_input(&fmt);
        *message = "No video stream in media file \"" + path + "\".";
        return BD_PREPARE_NO_VIDEO;
    }

    // A cut-off download or copy plays to where its data ends, not as long as
    // it says.
    const double cutAt = cutShortAt(fmt, plan->videoStream);
    if (cutAt >= 0 && plan->duration > 0) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "cut short: the file says it lasts %.2f s, but its data ends at %.2f s; "
                      "the title is that much shorter",
                      plan->duration, cutAt);
        plan->notes.push_back(buf);
    }

    // A file the disc takes as it is: source packets, disc PIDs, nothing to change.
    bool ready = transportStream && isSourcePacketFile(path);
    for (const StreamPlan& s : plan->streams) {
        if (s.action != StreamAction::Copy || fmt->streams[s.index]->id != s.pid)
            ready = false;
    }
    // One whose time jumps is put on one time line by the preparation instead.
    if (ready && plan->videoStream >= 0 &&
        videoTimeJumps(path, fmt->streams[plan->videoStream]->id)) {
        ready = false;
        plan->notes.push_back("the time jumps inside the file: it is prepared onto one "
                              "continuous time line");
    }
    plan->discReady = ready;
    avformat_close_input(&fmt);
    return 0;
}

BdVideoFormat stillFormatFor(const BdVideoFormat& title) {
    BdVideoFormat f{1920, 1080, 24000, 1001, false};
    if (title.fps() <= 0)
        return f;
    nearestDiscRate(title.fps(), &f.rateNum, &f.rateDen);
    // 1080 lines carry 25 and 29.97 interlaced only.
    if (f.fps() > 24.5) {
        f.interlaced = true;
        if (f.fps() > 40)
            f.rateNum /= 2;
    }
    return f;
}

std::vector<std::string> describePlan(const MediaPlan& plan) {
    std::vector<std::string> lines;
    for (const StreamPlan& s : plan.streams) {
        const char* kind = s.kind == StreamKind::Video      ? "video"
                           : s.kind == StreamKind::Audio    ? "audio"
                           : s.kind == StreamKind::Subtitle ? "subtitle"
                                                            : "stream";
        std::string line;
        switch (s.action) {
        case StreamAction::Copy:
            line = std::string("copy ") + kind + " " + s.source;
            break;
        case StreamAction::Convert:
            line = std::string("convert ") + kind + " " + s.source + " to " + s.result;
            break;
        case StreamAction::Drop:
            line = std::string("leave out ") + kind + " " + s.source;
            break;
        }
        if (!s.language.empty())
            line += " [" + s.language + "]";
        line += ": " + s.reason;
        lines.push_back(line);
    }
    for (const std::string& note : plan.notes)
        lines.push_back("note: " + note);
    return lines;
}
