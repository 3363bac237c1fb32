/*
 * Opens a media file through FFmpeg under tight limits and decides for each of its streams whether
 * it is copied, converted or left out, with a reason in words. openMedia runs openInput and then
 * reads the stream details; planMediaWithExtras walks the streams, asks videoProblem and
 * audioProblem for an obstacle, and takes an empty answer as leave to copy. A non-empty answer
 * leads to a target from audioTarget, chooseVideoTarget or chooseUltraHdTarget. A refusal to open
 * a second file travels from the I/O callback back to the openers through one thread-local flag.
 * The last functions pick the format for still pictures and put a finished plan into lines of
 * text.
 */
#include <bdforge/prepare/mediaplan.h>

#include "prepare_p.h"
#include "ultrahdvideo_p.h"
#include <bdforge/prepare/clipview_p.h>

#include "../clpimaker/mkclpi_packet_p.h"
#include "../clpimaker/mkclpi_timeline_p.h"

#include <bdforge/util/bdcodes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace prep {

// av_strerror fills the buffer with a generic text even for a code it does not know, so the result
// can go straight into a message.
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

// The measured average comes first, and FFmpeg's base rate is used only when there is none. The
// unknown result is 0/1, not 0/0, so av_q2d on it gives 0; callers test num > 0 to tell an unknown
// rate from a real one.
AVRational streamRate(const AVStream* st) {
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        return st->avg_frame_rate;
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        return st->r_frame_rate;
    return AVRational{0, 1};
}

// All four field orders count, whichever field is coded or shown first. An unknown field order is
// treated as progressive.
bool isInterlaced(const AVCodecParameters* par) {
    return par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB ||
           par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
}

namespace {

// A media file with more tracks than this is damaged or made to exhaust memory:
// FFmpeg keeps every track entry it reads, whatever it makes of them.
const int kMaxTracks = 1000;

using IoOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// Marks the contexts opened here: only they may open a file, and only their own.
const char kOwnInput = 0;
// Set by openOwnFileOnly deep inside FFmpeg calls, whose return value need not show the refusal.
// openInput clears it before opening, and openMedia reads it again after probing the streams.
// Being thread-local, it keeps files opened on different threads from seeing each other's
// refusals.
thread_local bool t_refusedOther = false;

// A fresh context carries FFmpeg's own opener, which is read from it once and kept for the life of
// the program. If that one allocation fails the result stays null, and openOwnFileOnly then
// refuses every open.
IoOpen defaultIoOpen() {
    static const IoOpen open = [] {
        AVFormatContext* c = avformat_alloc_context();
        const IoOpen f = c ? c->io_open : nullptr;
        avformat_free_context(c);
        return f;
    }();
    return open;
}

// Playlists, concatenation lists and references would otherwise pull other
// files (or other protocols) in on the input's behalf.
int openOwnFileOnly(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                    AVDictionary** options) {
    // An open goes through only when the context carries the kOwnInput marker, the address is
    // exactly the one the context was opened with, and nothing is to be written. Comparing the
    // whole string means that even another spelling of the same file is refused.
    const IoOpen open = defaultIoOpen();
    if (s->opaque != &kOwnInput || !s->url || std::strcmp(url, s->url) != 0 ||
        (flags & AVIO_FLAG_WRITE) || !open) {
        t_refusedOther = true;
        return AVERROR(EPERM);
    }
    return open(s, pb, url, flags, options);
}

std::string refersElsewhere(const std::string& path) {
    return "\"" + path +
           "\" refers to other files or addresses (a playlist or a list of files); give the "
           "media file itself.";
}

// EBML variable-length number: `id` keeps its length marker, a size loses it.
bool readVint(std::istream& in, bool keepMarker, uint64_t* value, bool* unknown) {
    // The number of leading zero bits in the first byte gives the length: 0x1A is 0001 1010, so
    // four bytes. A first byte of zero has no marker in it and fails here together with the end of
    // the file (-1). IDs may be four bytes long at most, sizes eight.
    const int first = in.get();
    if (first <= 0)
        return false;
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8 || (keepMarker && length > 4))
        return false;
    uint64_t v = keepMarker ? uint64_t(first) : uint64_t(first & (0xFF >> length));
    // A size whose value bits are all ones means "unknown". 0xFF has length 1 and value 0x7F,
    // which equals 0xFF >> 1; an eight-byte size starts with 0x01, has no value bits in that byte,
    // and needs seven 0xFF bytes after it. By contrast 0x40 0x02 is the plain size 2.
    bool allOnes = v == uint64_t(0xFF >> length);
    for (int i = 1; i < length; ++i) {
        const int b = in.get();
        if (b < 0)
            return false;
        v = (v << 8) | uint64_t(b);
        allOnes = allOnes && b == 0xFF;
    }
    *value = v;
    if (unknown)
        *unknown = !keepMarker && allOnes;
    return true;
}

// Track entries in a Matroska file's first Tracks element, counted no further
// than `limit` + 1; -1 when it is not Matroska or the count cannot be read.
int matroskaTrackCount(std::istream& in, int limit) {
    // Walks the element headers only and seeks over their contents, so the cost does not depend on
    // the size of the file. The order is fixed: the EBML header with a known size, then the
    // Segment, then the Segment's children until Tracks turns up.
    uint64_t id = 0, size = 0;
    bool unknown = false;
    in.seekg(0);
    if (!readVint(in, true, &id, nullptr) || id != 0x1A45DFA3 ||
        !readVint(in, false, &size, &unknown) || unknown)
        return -1;
    in.seekg(std::streamoff(size), std::ios::cur);
    if (!readVint(in, true, &id, nullptr) || id != 0x18538067 ||
        !readVint(in, false, &size, &unknown))
        return -1;
    // The segment's first elements, up to its first cluster.
    for (int element = 0; element < 4096; ++element) {
        if (!readVint(in, true, &id, nullptr) || !readVint(in, false, &size, &unknown))
            return -1;
        // Once media data begins there is no point in looking further for the track list. An
        // element of unknown size cannot be skipped either, because nothing says where the next
        // one starts; only Tracks itself may have one, since its children are walked one by one.
        if (id == 0x1F43B675 || (unknown && id != 0x1654AE6B))
            return -1;
        if (id != 0x1654AE6B) {
            in.seekg(std::streamoff(size), std::ios::cur);
            continue;
        }
        int count = 0;
        const std::streamoff end = unknown ? -1 : std::streamoff(in.tellg()) + std::streamoff(size);
        // Counting stops at `limit` + 1, which is enough for the caller's "more than" test and
        // bounds the work for a file that declares millions of entries. With an unknown size
        // (`end` is -1) the loop runs until an element that does not belong in a track list.
        while (count <= limit && (end < 0 || std::streamoff(in.tellg()) < end)) {
            uint64_t child = 0, childSize = 0;
            bool childUnknown = false;
            // A child that cannot be read ends the count but does not void it: the entries seen so
            // far are returned, not -1.
            if (!readVint(in, true, &child, nullptr) ||
                !readVint(in, false, &childSize, &childUnknown) || childUnknown)
                break;
            if (child == 0xAE)
                ++count;
            else if (end < 0 && child != 0xEC && child != 0xBF) // unknown size ends at a non-track
                break;
            in.seekg(std::streamoff(childSize), std::ios::cur);
        }
        return count;
    }
    return -1;
}

// 'trak' boxes in an MP4 or QuickTime file's movie box, counted no further than
// `limit` + 1; -1 when it is not such a file or has no movie box.
int mp4TrackCount(std::istream& in, int limit) {
    // Reads one box header at the current position. The size is big-endian and counts from the
    // start of the header, so `start` is handed back for finding the next box. A 32-bit size of 1
    // is an escape: the true size follows the type as 64 bits. The type gets a closing zero so
    // that strcmp works on it.
    auto box = [&in](uint64_t* size, char type[5], std::streamoff* start) {
        unsigned char h[8];
        *start = in.tellg();
        if (!in.read(reinterpret_cast<char*>(h), 8))
            return false;
        *size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
        std::memcpy(type, h + 4, 4);
        type[4] = 0;
        if (*size == 1) {
            unsigned char l[8];
            if (!in.read(reinterpret_cast<char*>(l), 8))
                return false;
            *size = 0;
            for (unsigned char b : l)
                *size = (*size << 8) | b;
        }
        return true;
    };
    in.seekg(0);
    uint64_t size = 0;
    char type[5];
    std::streamoff start = 0;
    if (!box(&size, type, &start))
        return -1;
    // The first box must be of a kind such files begin with. Without this test any eight bytes
    // would pass for a header, and the walk below would jump about in unrelated data.
    static const char* const kFirst[] = {"ftyp", "moov", "mdat", "wide", "free", "skip"};
    if (std::none_of(std::begin(kFirst), std::end(kFirst),
                     [&](const char* t) { return std::strcmp(t, type) == 0; }))
        return -1;
    for (int boxes = 0; boxes < 4096; ++boxes) {
        // A box shorter than its own header would also keep the walk from moving forward.
        if (size < 8)
            return -1; // to the end of the file, or damaged
        if (std::strcmp(type, "moov") == 0) {
            const std::streamoff end = start + std::streamoff(size);
            in.seekg(start + 8);
            int count = 0;
            uint64_t childSize = 0;
            std::streamoff childStart = 0;
            // Requiring at least 8 bytes for each child guarantees progress, so a child of size
            // zero cannot hold the loop at one place. `type` is reused for the children here; the
            // outer box's type is no longer needed, since the function returns after this loop.
            while (count <= limit && std::streamoff(in.tellg()) < end &&
                   box(&childSize, type, &childStart) && childSize >= 8) {
                if (std::strcmp(type, "trak") == 0)
                    ++count;
                in.seekg(childStart + std::streamoff(childSize));
            }
            return count;
        }
        in.clear();
        in.seekg(start + std::streamoff(size));
        if (!box(&size, type, &start))
            return -1;
    }
    return -1;
}

// The kind of media file the start of `path` shows, by its content alone (a
// text file named .mp4 is no MP4); null when it looks like none.
const AVInputFormat* kindByContent(const std::string& path) {
    // Reads at most 4096 bytes. A shorter file is probed on what it has, and an empty or
    // unreadable one gives null without asking FFmpeg.
    std::ifstream in(path, std::ios::binary);
    // FFmpeg's probing functions may read past the data they are given, so the buffer ends in
    // AVPROBE_PADDING_SIZE zero bytes that probe_size does not count.
    std::vector<unsigned char> head(4096 + AVPROBE_PADDING_SIZE, 0);
    in.read(reinterpret_cast<char*>(head.data()), 4096);
    AVProbeData probe = {};
    probe.filename = "";
    probe.buf = head.data();
    probe.buf_size = int(in.gcount());
    int score = 0;
    const AVInputFormat* kind =
        probe.buf_size > 0 ? av_probe_input_format3(&probe, 1, &score) : nullptr;
    // Weak guesses do not count: the score has to be above half of the maximum. The caller uses
    // the answer to call a file damaged, so a chance resemblance must not be enough.
    return score > AVPROBE_SCORE_MAX / 2 ? kind : nullptr;
}

} // namespace

// Returns 0 with a context in `out` that the caller closes with avformat_close_input, or a
// BD_PREPARE code with `message` set and `out` null. The declared tracks are counted before FFmpeg
// sees the file, because FFmpeg would already have allocated them all by the time it could be
// asked for their number.
int openInput(const std::string& path, AVFormatContext** out, std::string* message) {
    *out = nullptr;
    {
        std::ifstream in(path, std::ios::binary);
        // An MP4 normally starts with a zero byte, the top of its first box size, so the Matroska
        // reader gives up at once and the MP4 reader gets its turn; both seek to the start
        // themselves. A count of -1 from both is no error here: the file goes on to FFmpeg, which
        // judges it.
        int tracks = in ? matroskaTrackCount(in, kMaxTracks) : -1;
        if (tracks < 0 && in) {
            in.clear();
            tracks = mp4TrackCount(in, kMaxTracks);
        }
        if (tracks > kMaxTracks) {
            *message = "\"" + path + "\" declares more than " + std::to_string(kMaxTracks) +
                       " tracks: it is damaged, or not a real media file.";
            return BD_PREPARE_NOT_MEDIA;
        }
    }
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) {
        *message = "Out of memory.";
        return BD_PREPARE_FAILED;
    }
    // Only the address serves as the mark, and nothing is written through it, so casting away
    // const does no harm. It must be set together with io_open before the open call, or the
    // callback would refuse the input itself.
    fmt->opaque = const_cast<char*>(&kOwnInput);
    fmt->io_open = openOwnFileOnly;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // A name such as "menu%d.png" is the file's name, not a pattern of names.
    av_dict_set(&options, "pattern_type", "none", 0);
    t_refusedOther = false;
    // The explicit prefix makes FFmpeg take the rest as a file name, even when the path has a
    // colon in it that would otherwise read as a protocol. The callback later compares against
    // this prefixed string.
    const std::string url = "file:" + path;
    // On failure avformat_open_input frees the context it was given and sets `fmt` to null, so the
    // error path below has nothing to close. `options` comes back holding the entries nobody used
    // and has to be freed either way.
    const int ret = avformat_open_input(&fmt, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    // The concatenating reader opens its list's files on contexts of its own.
    if (ret >= 0 && std::strcmp(fmt->iformat->name, "concat") == 0) {
        avformat_close_input(&fmt);
        *message = refersElsewhere(path);
        return BD_PREPARE_NOT_MEDIA;
    }
    if (ret < 0) {
        // A file that is absent or may not be read says nothing about its content, so it is
        // reported as BD_PREPARE_FAILED and is neither probed nor called a playlist.
        const bool missing = ret == AVERROR(ENOENT) || ret == AVERROR(EACCES);
        // A file of a known kind that cannot be opened is damaged or cut short
        // (an MP4 without its index), not something else than media.
        if (!missing && !t_refusedOther) {
            if (const AVInputFormat* kind = kindByContent(path)) {
                *message = "\"" + path + "\" looks like " +
                           (kind->long_name ? kind->long_name : kind->name) +
                           " media but cannot be read: it is cut short or damaged (" +
                           avError(ret) + ").";
                return BD_PREPARE_DAMAGED;
            }
        }
        *message = t_refusedOther && !missing ? refersElsewhere(path)
                   : ret == AVERROR_INVALIDDATA
                       ? "\"" + path + "\" is not a media file that can be read."
                       : "\"" + path + "\" cannot be opened as media (" + avError(ret) + ").";
        return missing ? BD_PREPARE_FAILED : BD_PREPARE_NOT_MEDIA;
    }
    *out = fmt;
    return 0;
}

// Returns a context the caller must close, or null with both `code` and `message` set. Use this
// where stream details are needed; openInput alone has read no more than the header.
AVFormatContext* openMedia(const std::string& path, std::string* message, int* code) {
    AVFormatContext* fmt = nullptr;
    *code = openInput(path, &fmt, message);
    if (!fmt)
        return nullptr;
    // Probing reads packets, and a playlist may try to open its entries only now. The flag is
    // therefore tested before `ret`: a reader can swallow a refused open and still report success.
    // It also still holds any refusal from the open just done, as nothing clears it in between.
    const int ret = avformat_find_stream_info(fmt, nullptr);
    if (t_refusedOther) {
        avformat_close_input(&fmt);
        *code = BD_PREPARE_NOT_MEDIA;
        *message = refersElsewhere(path);
        return nullptr;
    }
    if (ret < 0 || fmt->nb_streams == 0) {
        avformat_close_input(&fmt);
        *code = BD_PREPARE_NOT_MEDIA;
        *message = "\"" + path + "\" is not a media file that can be read (no streams found).";
        return nullptr;
    }
    return fmt;
}

// Goes by the name prefix of FFmpeg's descriptor, so it covers every "pcm_" variant, the Blu-ray
// one among them, but not the "adpcm_" codecs. An id without a descriptor is not PCM.
bool isPcm(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && d->type == AVMEDIA_TYPE_AUDIO && std::strncmp(d->name, "pcm_", 4) == 0;
}

namespace {

// The speaker layouts Blu-ray LPCM carries, and a layout for every channel count.
const uint64_t kLpcmLayouts[] = {
    AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,  AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_2_1,
    AV_CH_LAYOUT_4POINT0, AV_CH_LAYOUT_2_2,     AV_CH_LAYOUT_5POINT0,  AV_CH_LAYOUT_5POINT1,
    AV_CH_LAYOUT_7POINT0, AV_CH_LAYOUT_7POINT1,
};
// Indexed by channel count minus one, so it must keep exactly eight entries in this order: index 3
// is four channels, index 5 is 5.1, index 7 is 7.1. lpcmLayout relies on those positions.
const uint64_t kLpcmByCount[] = {
    AV_CH_LAYOUT_MONO,    AV_CH_LAYOUT_STEREO,  AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_2_2,
    AV_CH_LAYOUT_5POINT0, AV_CH_LAYOUT_5POINT1, AV_CH_LAYOUT_7POINT0,  AV_CH_LAYOUT_7POINT1,
};

// A layout made from a mask holds no allocated memory, so it can be returned and copied by value
// without being uninitialised afterwards.
AVChannelLayout layoutOf(uint64_t mask) {
    AVChannelLayout l{};
    av_channel_layout_from_mask(&l, mask);
    return l;
}

// The LPCM layout for a source's channels; `relabel` when they keep their order.
AVChannelLayout lpcmLayout(const AVChannelLayout& in, bool* relabel) {
    *relabel = false;
    // A missing count is taken as stereo. This also keeps n - 1 a valid index below, where only
    // the upper end is tested.
    const int n = in.nb_channels > 0 ? in.nb_channels : 2;
    if (in.order == AV_CHANNEL_ORDER_NATIVE) {
        for (uint64_t l : kLpcmLayouts) {
            if (in.u.mask == l)
                return layoutOf(l);
        }
        // Surround speakers named "back" are the disc's side pair; the order stays.
        uint64_t mask = in.u.mask;
        const uint64_t back = AV_CH_BACK_LEFT | AV_CH_BACK_RIGHT;
        const uint64_t side = AV_CH_SIDE_LEFT | AV_CH_SIDE_RIGHT;
        // FFmpeg orders channels by their mask bits. Renaming the back pair to the side pair keeps
        // the order only if no speaker lies between the two pairs, and those would be the
        // front-of-centre pair and the back centre. For 5.1 with back speakers, FL FR FC LFE BL BR
        // becomes FL FR FC LFE SL SR, the same samples in the same places.
        if ((mask & back) == back && !(mask & side) &&
            !(mask &
              (AV_CH_FRONT_LEFT_OF_CENTER | AV_CH_FRONT_RIGHT_OF_CENTER | AV_CH_BACK_CENTER)))
            mask = (mask & ~back) | side;
        for (uint64_t l : kLpcmLayouts) {
            if (l == mask) {
                *relabel = true;
                return layoutOf(l);
            }
        }
    } else if (in.order == AV_CHANNEL_ORDER_UNSPEC && n <= 8) {
        // Channels without names keep their order under the usual layout.
        *relabel = true;
        return layoutOf(kLpcmByCount[n - 1]);
    }
    // Mixed into the nearest layout of the disc.
    return layoutOf(n == 1   ? kLpcmByCount[0]
                    : n == 2 ? kLpcmByCount[1]
                    : n <= 6 ? kLpcmByCount[5]
                             : kLpcmByCount[7]);
}

} // namespace

// Chooses what a stream that cannot be copied is encoded to. PCM sources, and all sources when
// lpcmAudio is set, become LPCM; the rest become AC-3. The function looks at parameters only and
// does not check whether converting was needed, which is audioProblem's part.
AudioTarget audioTarget(const AVCodecParameters* par, const PrepareSettings& settings) {
    AudioTarget t;
    const int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 2;
    // PCM stays LPCM: the disc plays it as it is, and it loses nothing.
    if (settings.lpcmAudio || isPcm(par->codec_id)) {
        t.codec = AV_CODEC_ID_PCM_BLURAY;
        // 96 and 192 kHz are kept and every other rate goes to 48 kHz, so 44100 becomes 48000, and
        // so does 88200.
        t.sampleRate =
            par->sample_rate == 96000 || par->sample_rate == 192000 ? par->sample_rate : 48000;
        // The declared depth wins over the size of the sample type: 24-bit audio held in 32-bit
        // samples counts as 24. Without a declared depth the type decides, so 16-bit samples give
        // 16 and float gives 32. Anything above 16 goes out as S32, which the functions below
        // describe as 24 bits.
        const int bits = par->bits_per_raw_sample > 0
                             ? par->bits_per_raw_sample
                             : av_get_bytes_per_sample(AVSampleFormat(par->format)) * 8;
        t.sampleFormat = bits > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        // Only PCM sources go through lpcmLayout and can have `relabel` set. Other codecs get a
        // layout by channel count alone: three to six channels become 5.1, seven and more 7.1.
        if (isPcm(par->codec_id)) {
            t.layout = lpcmLayout(par->ch_layout, &t.relabel);
        } else if (channels == 1) {
            t.layout = AV_CHANNEL_LAYOUT_MONO;
        } else if (channels == 2) {
            t.layout = AV_CHANNEL_LAYOUT_STEREO;
        } else if (channels <= 6) {
            t.layout = AV_CHANNEL_LAYOUT_5POINT1;
        } else {
            t.layout = AV_CHANNEL_LAYOUT_7POINT1;
        }
        t.bitRate = 0;
        return t;
    }
    // AC-3 carries at most 5.1; more channels are mixed down to it.
    t.codec = AV_CODEC_ID_AC3;
    // FFmpeg's AC-3 encoder takes planar float. The sample rate is not assigned on this path, so
    // it keeps the value AudioTarget starts with.
    t.sampleFormat = AV_SAMPLE_FMT_FLTP;
    if (channels == 1)
        t.layout = AV_CHANNEL_LAYOUT_MONO;
    else if (channels == 2)
        t.layout = AV_CHANNEL_LAYOUT_STEREO;
    else
        t.layout = AV_CHANNEL_LAYOUT_5POINT1;
    // Mono and stereo both get 448 kb/s, anything wider 640 kb/s.
    t.bitRate = channels > 2 ? 640000 : 448000;
    return t;
}

// One and two channels are named by count alone, whichever speakers they are meant for. Wider
// layouts use FFmpeg's own name, such as "5.1(side)", or the bare count if it cannot describe
// them.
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

// Lists what converting to `t` does to a PCM source, joined with commas; an empty text means the
// samples stay as they are. `t` must come from audioTarget for the same parameters, since
// `relabel` is trusted here.
std::string lpcmChanges(const AVCodecParameters* par, const AudioTarget& t) {
    std::vector<std::string> changes;
    char buf[64];
    if (par->sample_rate != t.sampleRate) {
        std::snprintf(buf, sizeof buf, "resampled to %g kHz", t.sampleRate / 1000.0);
        changes.push_back(buf);
    }
    // Reducing planar formats to their packed twin lets one comparison cover both.
    const AVSampleFormat f = av_get_packed_sample_fmt(AVSampleFormat(par->format));
    if (f == AV_SAMPLE_FMT_FLT || f == AV_SAMPLE_FMT_DBL)
        changes.push_back("floating point made 24-bit");
    else if (par->bits_per_raw_sample > 24 ||
             (par->bits_per_raw_sample <= 0 && av_get_bytes_per_sample(f) > 3))
        changes.push_back("cut to 24 bits");
    const AVChannelLayout& in = par->ch_layout;
    // A relabelled layout differs from the source in name only, so it is not reported as mixing
    // even though the comparison would find a difference.
    if (!t.relabel && av_channel_layout_compare(&in, &t.layout) != 0)
        changes.push_back("mixed to " + channelText(t.layout));
    std::string text;
    for (const std::string& c : changes)
        text += (text.empty() ? "" : ", ") + c;
    return text;
}

// AC-3 has a fixed rate, while LPCM's follows from its format. An odd channel count is rounded up
// to a pair: mono at 48 kHz and 16 bits takes 48000 * 2 * 16 = 1536000 bit/s, and 5.1 at 24 bits
// takes 48000 * 6 * 24 = 6912000.
int64_t audioTargetBitRate(const AudioTarget& t) {
    if (t.codec != AV_CODEC_ID_PCM_BLURAY)
        return t.bitRate;
    // LPCM on a disc: 16 or 24 bits a sample, channels stored in pairs.
    const int channels = (t.layout.nb_channels + 1) / 2 * 2;
    return int64_t(t.sampleRate) * channels * (t.sampleFormat == AV_SAMPLE_FMT_S32 ? 24 : 16);
}

// Gives texts such as "LPCM 24-bit stereo 96 kHz" or "AC-3 640 kb/s 5.1(side) 48 kHz". The rate in
// the AC-3 text is fixed wording and does not come from `t`, so it has to change along with
// audioTarget if that ever picks another.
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
// Ends the scan when no keyframe comes after the window or the times do not advance. It is far
// above normal need: ten seconds at 59.94 fps are about 600 pictures.
const int kScanPackets = 3000;
// More decoded pictures than a decoder may hold back for reordering (16 frames,
// or 32 field pictures).
const size_t kReorderPackets = 64;
// Limits audio and subtitle streams separately, and also sets how many PIDs after each base
// hasDiscLayout accepts, so the plan and that test stay in step.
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
    // Codecs without a name of their own above fall back to FFmpeg's. PCM variants keep theirs in
    // brackets, as in "PCM (pcm_s16le)", because the variants differ in ways a user may need to
    // see.
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    if (id == AV_CODEC_ID_DTS)
        return "DTS";
    if (d && d->type == AVMEDIA_TYPE_AUDIO && std::strncmp(d->name, "pcm_", 4) == 0)
        return std::string("PCM (") + d->name + ")";
    return d ? d->name : "unknown";
}

// All DTS kinds share one codec id, and only the profile tells them apart. An unknown profile is
// called plain DTS.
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
        // H.264 stores its level as ten times the number, so 41 prints as "@4.1". HEVC and others
        // use different scales, for which this division would give a wrong text.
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

// Sample rate and bit rate are left out when the file does not give them, so the text holds no
// zeros. A full one reads "AC-3 stereo 48 kHz 192 kb/s".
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

// Yields exactly three lower-case ASCII letters or nothing: "ENG" becomes "eng", while "en",
// "en-US" and "und" become empty. Later code can rely on that form without checking again.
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
} // namespace

// Looks for the sync byte 0x47 at offsets 4, 196, 388 and 580. A file with fewer than four packets
// is judged on those it has, but one full packet is the least. Plain 188-byte packets have their
// sync byte at offset 0 and so normally fail at the first test.
bool prep::isSourcePacketFile(const std::string& path) {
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

namespace {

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
    // Rounding down to whole packets makes each sample start on a packet boundary, which the
    // offsets into `packet` below depend on. With 192-byte packets a sample is 196608 bytes; a
    // file of 10 GiB gives 10737418240 / 256 = 41943040, rounded down to a stride of 41942976.
    const int64_t stride =
        std::max(sample, size / samples / pkt::kSourcePacket * pkt::kSourcePacket);
    // When the stride is no larger than one sample the reads touch each other and cover the file,
    // which holds up to about 48 MiB. One Timeline can then follow the whole file and no guessing
    // from samples is needed.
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
            // Only packets that start a new PES packet on the wanted PID can carry a time stamp:
            // 0x47 is the sync byte after the 4-byte arrival time, and 0x40 the payload start
            // flag.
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
        // Each sample has a Timeline of its own, because the time passing in the unread stretch
        // between two samples would itself look like a jump.
        if (part.jumped())
            return true;
    }
    if (whole)
        return line.jumped();
    const uint64_t mask = (uint64_t(1) << 33) - 1;
    std::vector<int64_t> steps;
    for (size_t i = 1; i < firsts.size(); ++i) {
        // Stamps are 33-bit counters that wrap to zero, so the difference is taken modulo 2^33 and
        // its upper half read as negative. From 8589934590 to 5 is a step of 7, not a fall; from
        // 900000 to 0 first gives 2^33 - 900000 and then -900000.
        int64_t step = int64_t((firsts[i] - firsts[i - 1]) & mask);
        if (step >= int64_t(uint64_t(1) << 32))
            step -= int64_t(mask) + 1;
        if (step < -Timeline::MaxStepBack)
            return true;
        steps.push_back(step);
    }
    // With fewer than two stamped samples there is nothing to compare, and the file counts as
    // continuous.
    if (steps.empty())
        return false;
    std::vector<int64_t> sorted = steps;
    // The median step stands for the usual time between samples, since a few jumps cannot shift it
    // much. Samples are equally far apart in bytes but not in time, because quiet scenes take
    // fewer bytes; hence the allowance of eight usual steps. With a median of 30 s, a step may be
    // up to 240 s longer than MaxStepAhead.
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
    // Without a known file size the index entries cannot be checked against anything, and the file
    // is taken as complete.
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
            // An entry that ends exactly at the end of the file is still whole. Only samples with
            // at least one byte missing get past this test.
            if (!e || e->pos + e->size <= size)
                continue;
            // Index times are in the stream's own units and may not start at zero, so the file's
            // start time is taken off to get seconds from the start.
            const double at =
                av_q2d(st->time_base) * double(e->timestamp) - double(start) / AV_TIME_BASE;
            streamEnd = streamEnd < 0 ? at : std::min(streamEnd, at);
        }
        if (streamEnd < 0)
            continue;
        cut = true;
        // The video's own cut decides when it has one, as it sets how long the title plays.
        // Otherwise the latest cut among the other streams is used. Results are held at zero or
        // above, because a negative number tells the caller that nothing is missing.
        if (int(i) == videoStream)
            return std::max(0.0, streamEnd);
        end = std::max(end, streamEnd);
    }
    return cut ? std::max(0.0, end) : -1;
}

// What the first seconds of the video say: the widest keyframe spacing and
// whether frames follow one another at one constant rate.
struct VideoScan {
    // In seconds. When only one keyframe was seen it holds the time from there to the last picture
    // read, which is a lower bound.
    double maxKeyframeSpacing = 0;
    // Starts out true and is only ever cleared, so one bad part of the video is enough.
    bool constantRate = true;
    // Counts the pictures taken into the scan; packets of other streams and those without a time
    // are not in it.
    int packets = 0;
};

// Whether the presentation times of one part of a video follow each other at
// the rate `r`. Times are in decoding order; unless the part is `complete`,
// pictures presented after the last few read ones may still be on their way
// (reordered B-frames), so the rate is judged up to there.
bool constantTimes(const std::vector<int64_t>& pts, bool complete, AVRational r, double tb) {
    // An unknown rate or fewer than three pictures cannot show a variable rate, so both pass.
    // videoProblem rejects an unknown rate on its own before it scans.
    if (r.num <= 0 || pts.size() <= 2)
        return true;
    int64_t cutoff = INT64_MAX;
    if (!complete) {
        // The earliest time among the last 64 packets is the cutoff, and only earlier pictures are
        // judged, since a gap after it may yet be filled. An incomplete part of 64 packets or
        // fewer therefore has nothing left to judge and passes.
        const size_t tail = std::min<size_t>(pts.size(), kReorderPackets);
        cutoff = *std::min_element(pts.end() - std::ptrdiff_t(tail), pts.end());
    }
    std::vector<int64_t> shown;
    for (int64_t t : pts) {
        if (t < cutoff)
            shown.push_back(t);
    }
    std::sort(shown.begin(), shown.end());
    const double frame = 1.0 / av_q2d(r) / tb; // in time-base ticks
    // Times are rounded to ticks, so neighbouring gaps may differ by one. At 23.976 fps in
    // milliseconds a frame is 41.708 ticks and the 1.01 lets both 41 and 42 pass; at 90 kHz it is
    // 3753.75 ticks and the 0.5 % gives 18.8.
    const double tolerance = std::max(1.01, 0.005 * frame);
    for (size_t i = 1; i < shown.size(); ++i) {
        const double d = double(shown[i] - shown[i - 1]);
        // Field pictures of interlaced video are half a frame apart.
        if (std::fabs(d - frame) > tolerance && std::fabs(d - frame / 2) > tolerance)
            return false;
    }
    return true;
}

// `clip`, when given, takes every packet of the same pass, which then goes on
// until it has read what it needs.
VideoScan scanVideo(AVFormatContext* fmt, int index, ClipKeyframes* clip) {
    VideoScan scan;
    AVStream* st = fmt->streams[index];
    const double tb = av_q2d(st->time_base);
    const AVRational r = streamRate(st);
    // Files put one after another start their clock again (or elsewhere):
    // preparation joins such parts into one time line, so each part is judged
    // on its own, and keyframe spacing is not measured across the join.
    const int64_t back = tb > 0 ? int64_t(0.5 / tb) : 0;
    // Times come in decoding order and step back a little with B-frames, so only a fall of more
    // than half a second or a leap of more than five starts a new part. At 90 kHz these are 45000
    // and 450000 ticks.
    const int64_t ahead = tb > 0 ? int64_t(5.0 / tb) : 0;
    std::vector<int64_t> pts; // of the current part, in decoding order
    int64_t lastKey = AV_NOPTS_VALUE;
    int64_t first = AV_NOPTS_VALUE;
    int64_t previous = AV_NOPTS_VALUE;
    double earlierParts = 0; // seconds scanned in the parts before this one
    // Stays true when the file runs out, so that the last part is judged to its end. Stopping at
    // the window's end clears it, and constantTimes then leaves out the tail.
    bool atEnd = true;
    // Set when the measurements are finished but `clip` still wants packets. From then on the loop
    // only feeds `clip` and no longer changes `scan`.
    bool scanned = false;
    AVPacket* pkt = av_packet_alloc();
    while (pkt && av_read_frame(fmt, pkt) >= 0) {
        // Some containers leave the presentation time out; the decoding time then stands in. A
        // packet with neither is skipped.
        const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const bool ours = !scanned && pkt->stream_index == index && t != AV_NOPTS_VALUE;
        // Everything needed from the packet is taken before it is unreferenced. `clip` is offered
        // packets of all streams, ahead of any test that might skip them.
        const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        const bool clipWants = clip && clip->add(pkt);
        av_packet_unref(pkt);
        if (scanned && !clipWants)
            break;
        if (!ours)
            continue;
        if (previous != AV_NOPTS_VALUE && tb > 0 && (t < previous - back || t > previous + ahead)) {
            // The finished part is complete, so it is judged without a cutoff. Its length goes
            // into `earlierParts`, so that the ten-second window counts across joins instead of
            // starting again with each part.
            if (!constantTimes(pts, true, r, tb))
                scan.constantRate = false;
            if (!pts.empty())
                earlierParts += tb * double(*std::max_element(pts.begin(), pts.end()) - first);
            pts.clear();
            first = AV_NOPTS_VALUE;
            lastKey = AV_NOPTS_VALUE;
        }
        previous = t;
        if (first == AV_NOPTS_VALUE)
            first = t;
        // Whole groups of pictures: the scan ends at a keyframe once the window is
        // covered (or, without one, at the packet bound).
        const bool covered = earlierParts + tb * double(t - first) > kScanSeconds;
        // The closing keyframe is measured but not stored. With keyframes every 4 s from time 0,
        // the window is passed at 8 s plus 2, the scan runs on to the keyframe at 12 s, and the
        // spacing found is 4 s.
        if ((covered && key) || scan.packets >= kScanPackets) {
            if (key && lastKey != AV_NOPTS_VALUE)
                scan.maxKeyframeSpacing =
                    std::max(scan.maxKeyframeSpacing, tb * double(t - lastKey));
            atEnd = false;
            scanned = true;
            if (!clipWants)
                break;
            continue;
        }
        ++scan.packets;
        pts.push_back(t);
        if (key) {
            if (lastKey != AV_NOPTS_VALUE)
                scan.maxKeyframeSpacing =
                    std::max(scan.maxKeyframeSpacing, tb * double(t - lastKey));
            lastKey = t;
        }
    }
    if (clip && !clip->done() && pkt)
        clip->ended(); // the file ended before the clip's first minute
    av_packet_free(&pkt);
    // A window without a second keyframe: the spacing is at least the window.
    if (lastKey != AV_NOPTS_VALUE && !pts.empty()) {
        // The highest time is searched for because the last picture decoded need not be the last
        // one shown.
        const int64_t last = *std::max_element(pts.begin(), pts.end());
        scan.maxKeyframeSpacing = std::max(scan.maxKeyframeSpacing, tb * double(last - lastKey));
    }
    if (!constantTimes(pts, atEnd, r, tb))
        scan.constantRate = false;
    const AVRational base = st->r_frame_rate;
    // The base rate must match the average or be twice it, as with fields counted singly: 59.94
    // against 29.97 passes. A base of 60 with an average of 24 fits neither and marks the rate as
    // variable, even if the scanned seconds looked even.
    if (r.num > 0 && base.num > 0 && std::fabs(av_q2d(base) - av_q2d(r)) > 0.01 * av_q2d(r) &&
        std::fabs(av_q2d(base) - 2 * av_q2d(r)) > 0.01 * av_q2d(r))
        scan.constantRate = false;
    av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BACKWARD);
    return scan;
}

// The clockwise turn that stands the picture upright, from the display matrix:
// 0, 90, 180 or 270 (other angles to the nearest of them).
int displayRotation(const AVStream* st) {
    const uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!data)
        return 0;
    // FFmpeg reports the angle anticlockwise, hence the sign. A matrix that describes no rotation
    // gives NaN, which must not reach lround and is taken as upright.
    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
    if (std::isnan(angle))
        return 0;
    // C++ keeps the sign in a remainder, so the 4 is added before the second one: -90 gives
    // quarter -1, then 3, then 270.
    const int quarter = int(std::lround(angle / 90.0)) % 4;
    return (quarter + 4) % 4 * 90;
}

// How a picture that needs a clockwise turn of `rotation` degrees is stored.
std::string storedTurn(int rotation) {
    // Every value other than 90 and 270 reads as upside down, so this must be called only when
    // there is a turn to describe, as both callers check.
    return rotation == 90    ? "turned 90 degrees anticlockwise"
           : rotation == 270 ? "turned 90 degrees clockwise"
                             : "upside down";
}

// A stream laid out as the preparation writes it: 192-byte source packets, the
// program map at 0x0100 and the video at 0x1011. Its timing is the encoder's or
// the copied source's already judged, and is not judged again.
bool hasDiscLayout(const AVFormatContext* fmt, int video, bool transportStream,
                   bool sourcePackets) {
    // A true result does one thing in videoProblem: it lifts the objection to a variable rate.
    // Every other check there still applies.
    if (!transportStream || !sourcePackets || fmt->nb_programs != 1 ||
        fmt->programs[0]->pmt_pid != BD_PID_PMT || fmt->streams[video]->id != BD_PID_VIDEO)
        return false;
    // A single stream on a PID outside these ranges is enough to say no, so a disc stream with
    // something added is judged like any other file.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const int pid = st->id;
        const bool disc = pid == BD_PID_VIDEO ||
                          (pid >= BD_PID_AUDIO && pid < BD_PID_AUDIO + kMaxStreamsPerKind) ||
                          (pid >= BD_PID_PG && pid < BD_PID_PG + kMaxStreamsPerKind);
        if (!disc)
            return false;
    }
    return true;
}

// Why a video stream cannot be copied onto the disc; empty when it can.
std::string videoProblem(AVFormatContext* fmt, int index, const PrepareSettings& settings,
                         bool transportStream, bool discLayout, int rotation, ClipKeyframes* clip) {
    // The checks run in order and the first obstacle becomes the stream's reason in the plan.
    // Those that need only the stream's parameters come before the scan, which reads packets.
    // `clip` is fed by that scan alone, so an earlier return leaves it without any packets.
    const AVStream* st = fmt->streams[index];
    const AVCodecParameters* par = st->codecpar;
    const AVCodecID id = par->codec_id;
    // An Ultra HD disc copies HEVC in its own forms; it codes larger pictures,
    // VP9 and AV1 as HEVC instead of shrinking them.
    const bool uhdHevc = settings.ultraHd && id == AV_CODEC_ID_HEVC;
    if (settings.ultraHd && !uhdHevc && codedAsHevc(par, settings))
        return id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1
                   ? codecText(id) + " is not an Ultra HD Blu-ray video format"
                   : codecText(id) + " larger than 1920x1080 is not an Ultra HD Blu-ray format";
    if (uhdHevc) {
        const std::string form = hevcFormProblem(st);
        if (!form.empty())
            return form;
    } else if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_MPEG2VIDEO && id != AV_CODEC_ID_VC1)
        return codecText(id) + " is not a Blu-ray video format";
    if (id == AV_CODEC_ID_VC1 && !transportStream)
        return "VC-1 is copied only from transport streams (other containers keep its sequence "
               "header apart)";
    if (id == AV_CODEC_ID_VC1 && par->profile != FF_PROFILE_VC1_ADVANCED)
        return "VC-1 below the Advanced profile is not a Blu-ray format";
    if (id == AV_CODEC_ID_H264) {
        const int p = par->profile;
        // Plain Baseline, High 10 and the 4:2:2 and 4:4:4 profiles all fall out here, as does a
        // profile FFmpeg could not determine.
        if (p != FF_PROFILE_H264_CONSTRAINED_BASELINE && p != FF_PROFILE_H264_MAIN &&
            p != FF_PROFILE_H264_HIGH) {
            const char* name = avcodec_profile_name(id, p);
            return std::string("H.264 ") + (name ? name : "of this profile") +
                   " is not played by Blu-ray players (Main or High up to level 4.1)";
        }
        // The level is stored times ten, so 41 is 4.1 and passes, while 42 is reported as "level
        // 4.2".
        if (par->level > 41) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "H.264 level %d.%d is above the disc's level 4.1",
                          par->level / 10, par->level % 10);
            return buf;
        }
    }
    // A negative format means FFmpeg could not tell, which is not held against the file. HEVC for
    // Ultra HD is exempt because hevcFormProblem has already judged its form.
    if (!uhdHevc && par->format >= 0 && par->format != AV_PIX_FMT_YUV420P) {
        const char* name = av_get_pix_fmt_name(AVPixelFormat(par->format));
        return std::string("pixel format ") + (name ? name : "?") + " (discs carry 8-bit 4:2:0)";
    }
    const AVRational r = streamRate(st);
    const bool interlaced = isInterlaced(par);
    // This has to come before the format checks below, which turn the rate into a number and put
    // it into their messages.
    if (r.num <= 0)
        return "the frame rate is unknown";
    if (rotation != 0)
        return "the picture is stored " + storedTurn(rotation) +
               " with a rotation flag, which players ignore; it is turned upright";
    // The scan reads packets and seeks back to the start.
    const VideoScan scan = scanVideo(fmt, index, clip);
    // The exemption matters for streams already in the disc's layout, whose timing is accepted as
    // it stands. Keyframe spacing is still checked for them further down.
    if (!scan.constantRate && !discLayout)
        return "the frame rate is variable (discs play a constant rate)";
    // The disc build describes 1080-line video only at full width.
    if (!uhdHevc && par->width == 1440)
        return "1440x1080 is converted to 1920x1080: the disc build takes 1080-line video only "
               "at full width";
    if (uhdHevc && !isLegalUltraHdFormat(par->width, par->height, av_q2d(r), interlaced)) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "%dx%d at %s%s is not an Ultra HD Blu-ray video format (3840x2160 or "
                      "1920x1080 progressive)",
                      par->width, par->height, rateText(av_q2d(r)).c_str(), interlaced ? "i" : "p");
        return buf;
    }
    if (!uhdHevc && !isLegalVideoFormat(par->width, par->height, av_q2d(r), interlaced)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%dx%d at %s%s is not a Blu-ray video format", par->width,
                      par->height, rateText(av_q2d(r)).c_str(), interlaced ? "i" : "p");
        return buf;
    }
    // keepLongGop waives only this last check, so a stream must be legal in all other ways before
    // the setting has any effect. A spacing of 1.0 s passes; 2.0 s is reported.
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

// An empty text means the stream can be copied as it is. Otherwise the text becomes the reason for
// converting it.
std::string audioProblem(const AVCodecParameters* par, bool transportStream) {
    const AVCodecID id = par->codec_id;
    const int rate = par->sample_rate;
    // Returns an empty text when the rate is on the list, so each case below can return its result
    // directly. 44100 Hz AC-3 gives "sample rate 44.1 kHz is not one the disc allows for AC-3".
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
    // Only the disc's own LPCM packing can be copied. Other PCM variants reach the final return
    // and are converted by audioTarget without a lossy codec.
    case AV_CODEC_ID_PCM_BLURAY:
        if (!transportStream)
            return "LPCM is copied only from transport streams";
        return rateProblem({48000, 96000, 192000});
    default:
        break;
    }
    return codecText(id) + " is not a Blu-ray audio format";
}

// Asks for the codec's text property, so SRT, ASS, MP4 text and WebVTT need no list here. Bitmap
// subtitles lack it and are left out of the plan unless they are PGS.
bool isTextSubtitle(AVCodecID id) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

} // namespace

// Tells by the reader FFmpeg chose: single pictures are read by "image2" or by one named like
// "png_pipe". Only the header is opened, without probing the streams. A file that cannot be opened
// gives false and the message is dropped, so false does not mean that it is a video.
bool isStillPicture(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    std::string ignored;
    if (openInput(path, &fmt, &ignored) != 0)
        return false;
    const std::string name = fmt->iformat->name;
    avformat_close_input(&fmt);
    return name.find("_pipe") != std::string::npos || name == "image2";
}

int planMedia(const std::string& path, const PrepareSettings& settings, bool requireVideo,
              MediaPlan* plan, std::string* message) {
    return prep::planMediaWithExtras(path, settings, requireVideo, plan, message, nullptr, false);
}

// Returns 0 with `plan` filled, or a BD_PREPARE code with `message` set. `plan` and `extras` are
// reset first and may be half filled after a failure, so use them only on 0. Every return after
// openMedia succeeds has to close `fmt` itself.
int prep::planMediaWithExtras(const std::string& path, const PrepareSettings& settings,
                              bool requireVideo, MediaPlan* plan, std::string* message,
                              PlanExtras* extras, bool wantClip) {
    *plan = MediaPlan();
    plan->path = path;
    if (extras)
        *extras = PlanExtras();
    int code = 0;
    AVFormatContext* fmt = openMedia(path, message, &code);
    if (!fmt)
        return code;
    // This is FFmpeg's raw value, in microseconds and possibly the "unknown" marker.
    // plan->duration below is in seconds and turns an unknown length into 0.
    if (extras)
        extras->duration = fmt->duration;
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
    const bool sourcePackets = transportStream && isSourcePacketFile(path);
    // What the clip-information maker will see of a stream the disc may take as
    // it is, its keyframes read in the video scan's pass.
    std::unique_ptr<ClipKeyframes> clip;
    // Made only for source-packet files, the ones that could be taken without change. It works on
    // `fmt` and writes into `extras`, so both must outlive the stream loop.
    if (extras && wantClip && sourcePackets)
        clip.reset(new ClipKeyframes(fmt, &extras->clip));

    // These counters hand out PIDs, and only streams that go onto the disc raise them, so the
    // numbers have no gaps. Text subtitles and PGS share one counter because both end up as PGS
    // streams.
    int audioCount = 0;
    int pgsCount = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // Streams the disc cannot carry get a reason below but no action, and so keep the one
        // StreamPlan starts with.
        StreamPlan s;
        s.index = int(i);
        s.language = language(st);
        if (const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0))
            s.name = title->value;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            s.kind = StreamKind::Video;
            s.source = videoText(st);
            s.sourceBitRate = par->bit_rate;
            // Tested before the video stream is chosen, so a cover picture stored ahead of the
            // real video does not take its place.
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
                s.reason = "a cover picture, not video";
            } else if (plan->videoStream >= 0) {
                s.reason = "a title has one video stream; the first one is kept";
            } else {
                plan->videoStream = int(i);
                s.pid = BD_PID_VIDEO;
                plan->rotation = displayRotation(st);
                const std::string problem =
                    videoProblem(fmt, int(i), settings, transportStream,
                                 hasDiscLayout(fmt, int(i), transportStream, sourcePackets),
                                 plan->rotation, clip.get());
                if (problem.empty()) {
                    s.action = StreamAction::Copy;
                    s.result = s.source;
                    s.reason = "already a Blu-ray video format";
                    if (par->codec_id == AV_CODEC_ID_HEVC) {
                        s.reason = "already an Ultra HD Blu-ray video format (" +
                                   dynamicRangeText(par) + ")";
                        const std::string dv = dolbyVisionNote(st);
                        if (!dv.empty())
                            plan->notes.push_back(dv);
                    }
                    // A copied video keeps its own size, rate and scan as the title's format; a
                    // converted one gets the target's further down.
                    const AVRational r = streamRate(st);
                    plan->videoFormat.width = par->width;
                    plan->videoFormat.height = par->height;
                    plan->videoFormat.rateNum = r.num;
                    plan->videoFormat.rateDen = r.den > 0 ? r.den : 1;
                    plan->videoFormat.interlaced = isInterlaced(par);
                } else {
                    // Without a decoder the video cannot be converted, and the plan as a whole
                    // fails instead of going on without it. The message is built before the
                    // context is closed, since `par` belongs to it.
                    if (!avcodec_find_decoder(par->codec_id)) {
                        *message = "The video codec " + codecText(par->codec_id) + " of \"" + path +
                                   "\" cannot be decoded.";
                        avformat_close_input(&fmt);
                        return BD_PREPARE_NO_VIDEO;
                    }
                    const AVRational r = streamRate(st);
                    plan->videoConverted = true;
                    // A quarter turn swaps the picture's sides and its pixels' shape.
                    const bool sideways = plan->rotation % 180 != 0;
                    // For a picture turned by 90 or 270 degrees, 1920x1080 is passed on as
                    // 1080x1920 and a pixel shape of 4:3 as 3:4, so the target is chosen for the
                    // picture as it will be seen.
                    const AVRational sar = par->sample_aspect_ratio;
                    const bool hevc = codedAsHevc(par, settings);
                    // Both choosers take the same arguments, so the disc kind only selects the
                    // function. A video of unknown rate is planned at 25 fps.
                    plan->videoTarget = (hevc ? chooseUltraHdTarget : chooseVideoTarget)(
                        sideways ? par->height : par->width, sideways ? par->width : par->height,
                        sideways ? sar.den : sar.num, sideways ? sar.num : sar.den,
                        r.num > 0 ? av_q2d(r) : 25.0, isInterlaced(par));
                    if (plan->rotation != 0)
                        plan->notes.push_back("turned upright: the picture is stored " +
                                              storedTurn(plan->rotation) +
                                              " and is turned back before it is scaled into "
                                              "the disc's frame");
                    const VideoTarget& t = plan->videoTarget;
                    plan->videoFormat = t.format;
                    char buf[200];
                    std::snprintf(buf, sizeof buf, "%s %dx%d %s%s",
                                  hevc ? "HEVC Main 10" : "H.264 High@4.1", t.format.width,
                                  t.format.height, rateText(t.format.fps()).c_str(),
                                  t.format.interlaced ? "i" : "p");
                    s.result = buf;
                    if (hevc)
                        s.result += " " + dynamicRangeText(par);
                    // The picture fills the frame in one direction at least. 1440x1080 in
                    // 1920x1080 is narrower and so pillarboxed; 1920x800 has the full width and is
                    // letterboxed.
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
            s.sourceBitRate = par->bit_rate;
            if (audioCount >= kMaxStreamsPerKind) {
                s.reason = "a clip carries at most 32 audio streams";
                break;
            }
            const std::string problem = audioProblem(par, transportStream);
            // The PID is given before the choice between copying and converting, as both take a
            // place on the disc. Audio streams are therefore numbered in the order of the source.
            s.pid = BD_PID_AUDIO + audioCount++;
            if (problem.empty()) {
                s.action = StreamAction::Copy;
                s.result = s.source;
                s.reason = "already a Blu-ray audio format";
            } else {
                // As with video, one audio stream without a decoder fails the whole plan; it is
                // not silently left out.
                if (!avcodec_find_decoder(par->codec_id)) {
                    *message = "The audio codec " + codecText(par->codec_id) + " of \"" + path +
                               "\" cannot be decoded.";
                    avformat_close_input(&fmt);
                    return BD_PREPARE_BAD_AUDIO;
                }
                s.action = StreamAction::Convert;
                const AudioTarget target = audioTarget(par, settings);
                s.result = describeAudioTarget(target);
                s.resultBitRate = audioTargetBitRate(target);
                s.reason = problem;
                // For PCM the text from audioProblem is replaced, since calling it a foreign
                // format would hide that the samples may survive unchanged.
                if (isPcm(par->codec_id)) {
                    const std::string changes = lpcmChanges(par, target);
                    s.reason = "PCM is kept as Blu-ray LPCM, in the disc's own packing (" +
                               (changes.empty() ? std::string("the same samples") : changes) + ")";
                }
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
                if (pgsCount >= kMaxStreamsPerKind) {
                    s.reason = "a clip carries at most 32 subtitle streams";
                    break;
                }
                s.action = StreamAction::Convert;
                s.pid = BD_PID_PG + pgsCount++;
                s.result = "PGS pictures";
                s.reason = "text subtitles are drawn into PGS pictures";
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
        // Every stream gets an entry, dropped ones too, so the position in plan->streams equals
        // the stream's index in the file.
        plan->streams.push_back(s);
    }

    // Callers that do not require video may plan a file with audio alone; videoStream then stays
    // negative, and the code below has to allow for that.
    if (plan->videoStream < 0 && requireVideo) {
        avformat_close_input(&fmt);
        *message = "No video stream in media file \"" + path + "\".";
        return BD_PREPARE_NO_VIDEO;
    }

    // A cut-off download or copy plays to where its data ends, not as long as
    // it says.
    const double cutAt = cutShortAt(fmt, plan->videoStream);
    // This only adds a note. plan->duration keeps the length the file declares.
    if (cutAt >= 0 && plan->duration > 0) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "cut short: the file says it lasts %.2f s, but its data ends at %.2f s; "
                      "the title is that much shorter",
                      plan->duration, cutAt);
        plan->notes.push_back(buf);
    }

    // A file the disc takes as it is: source packets, disc PIDs, nothing to change.
    bool ready = sourcePackets;
    // One stream that is converted, dropped or on a PID other than the planned one is enough to
    // need a new file. In a transport stream FFmpeg's stream id is the PID, so comparing it with
    // `pid` also checks that the streams are already numbered in the plan's order.
    for (const StreamPlan& s : plan->streams) {
        if (s.action != StreamAction::Copy || fmt->streams[s.index]->id != s.pid)
            ready = false;
    }
    // One whose time jumps is put on one time line by the preparation instead.
    if (ready && plan->videoStream >= 0 &&
        videoTimeJumps(path, fmt->streams[plan->videoStream]->id)) {
        // The time check reads through the file again, so it runs only when everything else
        // already allows the file to be used as it is.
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
        // Rates from 25 up become interlaced, and the two highest are halved to frames of two
        // fields each: 50/1 becomes 25/1 interlaced, and 59.94 becomes 29.97 interlaced.
        f.interlaced = true;
        if (f.fps() > 40)
            f.rateNum /= 2;
    }
    return f;
}

// Picks the still format that suits the largest number of titles. With titles at 25, 23.976 and 50
// fps the still formats are 25i, 23.976p and 25i, so 25i wins with two votes.
BdVideoFormat stillFormatForTitles(const std::vector<BdVideoFormat>& titles) {
    // Cross-multiplying compares rates exactly without reducing them first, so 24000/1001 equals
    // 48000/2002. The products are 64-bit so that large terms cannot overflow.
    auto same = [](const BdVideoFormat& a, const BdVideoFormat& b) {
        return a.width == b.width && a.height == b.height &&
               int64_t(a.rateNum) * b.rateDen == int64_t(b.rateNum) * a.rateDen &&
               a.interlaced == b.interlaced;
    };
    std::vector<BdVideoFormat> formats;
    for (const BdVideoFormat& t : titles)
        if (t.fps() > 0) // unknown formats have no say
            formats.push_back(stillFormatFor(t));
    // This default is returned when there are no titles or none has a known rate.
    BdVideoFormat best = stillFormatFor(BdVideoFormat());
    size_t bestCount = 0;
    for (const BdVideoFormat& f : formats) {
        const size_t count = size_t(std::count_if(
            formats.begin(), formats.end(), [&](const BdVideoFormat& g) { return same(f, g); }));
        // The strict comparison settles a tie in favour of the format that comes first in the list
        // of titles.
        if (count > bestCount) {
            best = f;
            bestCount = count;
        }
    }
    return best;
}

// Gives one line per stream in file order and then the notes, for example "copy audio AC-3 stereo
// 48 kHz 192 kb/s [eng]: already a Blu-ray audio format". The result of a conversion is shown only
// for converted streams.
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
