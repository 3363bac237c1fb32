// FFmpeg's side of the clip-information maker: programs, streams and duration.

#include <bdforge/clpimaker/mkclpi.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/videotables.h>
#include <bdforge/util/videotables_p.h>

#include "mkclpi_ffmpeg_p.h"
#include "mkclpi_packet_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

// The rate of code k up to that of code k + 1 is code k.
#define RATE_VALUE(code, num, den, value, text, ratio, disc) value,
// Position is the code: slot 0 is the placeholder for code 0, and the table rows follow in code
// order. video_rate reads neighbouring slots as the lower and upper bound of a range, so the rows
// have to ascend.
const double g_videoRate[12] = {0.0, BD_FRAME_RATE_ROWS(RATE_VALUE) 0.0, 0.0, 0.0};
#undef RATE_VALUE
// 96000 stands at 4, 12 and 14. audio_rate searches upwards and stops before index 7, so it
// answers 4 for 96 kHz and cannot return the two higher codes.
const int g_audioRate[16] = {0, 48000, 0, 0, 96000, 192000, 0, 0, 0, 0, 0, 0, 96000, 0, 96000, 0};

namespace bdforge {
namespace mkclpi {

namespace {

// Saturates instead of wrapping, so a count too large for the 32-bit field reads as the maximum
// rather than as a small, plausible number.
uint32_t clamp_u32(uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

unsigned char video_format(int height, bool interlaced) {
    return bd_video_format_of_height(height, interlaced);
}

// Mono, stereo, else multi-channel: the other presentation codes are reserved.
unsigned char audio_format(int channels) {
    if (channels == 1)
        return BD_AUDIO_FORMAT_MONO;
    if (channels == 2)
        return BD_AUDIO_FORMAT_STEREO;
    // Six or eight channels end here, and so does a count of 0 from a stream whose layout is
    // unknown.
    return BD_AUDIO_FORMAT_MULTI;
}

// The INTERLACE flag of a VC-1 advanced-profile sequence header (start code
// 00 00 01 0F), bit 41 after the start code; false when there is none.
bool vc1_interlace_flag(const uint8_t* data, int size) {
    // The bound keeps data[i + 9] readable, which is the h[5] used below. A buffer under ten bytes
    // skips the loop and gives false.
    for (int i = 0; i + 9 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0x0F)
            continue;
        const uint8_t* h = data + i + 4;
        if ((h[0] >> 6) != 3) // only the advanced profile carries the flag
            return false;
        // Bits count from the top of h[0], starting at 0: bit 41 is 5 * 8 + 1, the second highest
        // bit of h[5], hence the shift by 6.
        return ((h[5] >> 6) & 1) != 0;
    }
    return false;
}

unsigned char video_rate(double f) {
    for (int k = 0; k < 8; ++k)
        if (g_videoRate[k] <= f && f < g_videoRate[k + 1])
            return static_cast<unsigned char>(k);
    return 8;
}

// Display aspect is sample aspect times picture size, reduced and compared exactly. 1440x1080 with
// 4:3 samples gives 5760:3240, which reduces to 16:9; 720x576 with 16:15 samples gives 11520:8640,
// which is 4:3. An unknown sample aspect of 0:1 reduces to 0:1 and becomes "other". The products
// are formed in 64 bits so that large terms do not overflow.
unsigned char video_aspect(AVRational sar, int width, int height) {
    int64_t num = static_cast<int64_t>(sar.num) * width;
    int64_t den = static_cast<int64_t>(sar.den) * height;
    ClpiFile::my_av_reduce(&num, &den);
    if (num == 4 && den == 3)
        return BD_ASPECT_4_3;
    if (num == 16 && den == 9)
        return BD_ASPECT_16_9;
    return BD_ASPECT_OTHER;
}

// A rate outside the searched codes, such as 44100, is reported as 48 kHz. A rate of 0 matches
// slot 0 and gives code 0.
unsigned char audio_rate(int sampleRate) {
    for (int k = 0; k < 7; ++k)
        if (g_audioRate[k] == sampleRate)
            return static_cast<unsigned char>(k);
    return BD_AUDIO_RATE_48;
}

// Copies at most three characters into the cleared four-byte field, so the terminator survives
// even when strncpy fills all three. Without a language tag the field is an empty string.
void copy_language(const AVDictionary* metadata, char lang[4]) {
    std::memset(lang, 0, 4);
    const AVDictionaryEntry* e = ClpiFile::my_av_dict_get(metadata, "language");
    if (e && e->value)
        std::strncpy(lang, e->value, 3);
}

// Relies on ps being zeroed by the caller: each branch sets the fields that belong to its kind of
// stream and leaves the others at 0. For a transport stream, FFmpeg's stream id is the PID.
void fill_stream(CLPI_PROG_STREAM& ps, AVFormatContext* ctx, AVStream* st, unsigned char type) {
    const AVCodecParameters* par = st->codecpar;
    ps.pid = static_cast<uint16_t>(st->id);
    ps.coding_type = type;
    if (is_video_type(type)) {
        // HEVC is carried by Ultra HD discs only, progressive, up to 2160 lines.
        ps.format = type == BD_CODING_HEVC
                        ? bd_video_format_of_height_uhd(par->height, false)
                        : video_format(par->height, ClpiFile::is_interlaced(par));
        // FFmpeg's guess takes the codec's frame rate where field-coded pictures
        // double the rate of the time stamps.
        const AVRational fr = av_guess_frame_rate(ctx, st, nullptr);
        // The denominator is tested because a floating-point division by zero would hand
        // video_rate an infinity or NaN, which it answers with code 8 instead of 0.
        ps.rate = video_rate(fr.den != 0 ? static_cast<double>(fr.num) / fr.den : 0.0);
        ps.aspect = video_aspect(par->sample_aspect_ratio, par->width, par->height);
        ps.oc_flag = 0;
        if (type == BD_CODING_HEVC)
            bd_hevc_dynamic_range(par->color_trc, par->color_primaries, &ps.dynamic_range_type,
                                  &ps.color_space);
    } else if (is_audio_type(type)) {
        ps.format = audio_format(par->ch_layout.nb_channels);
        ps.rate = audio_rate(par->sample_rate);
        copy_language(st->metadata, ps.lang);
    } else if (type == BD_CODING_PG) {
        copy_language(st->metadata, ps.lang);
    } else if (type == BD_CODING_TEXT_SUBTITLE) {
        ps.char_code = 0;
        copy_language(st->metadata, ps.lang);
    }
}

} // namespace

} // namespace mkclpi
} // namespace bdforge

bool ClpiFile::is_interlaced(const AVCodecParameters* codec) {
    // A field order known to FFmpeg decides at once; an unknown one falls through to the VC-1
    // check below.
    switch (codec->field_order) {
    case AV_FIELD_TT:
    case AV_FIELD_BB:
    case AV_FIELD_TB:
    case AV_FIELD_BT:
        return true;
    case AV_FIELD_PROGRESSIVE:
        return false;
    default:
        break;
    }
    // FFmpeg's parsers give no field order for VC-1; its sequence header does.
    if (codec->codec_id == AV_CODEC_ID_VC1 && codec->extradata)
        return bdforge::mkclpi::vc1_interlace_flag(codec->extradata, codec->extradata_size);
    return false;
}

namespace bdforge {
namespace mkclpi {

// A file named "concat:a" becomes "file:concat:a" and is looked up under that literal name. The
// name is passed on as UTF-8.
QByteArray input_url(const QString& file_name) {
    return QByteArrayLiteral("file:") + file_name.toUtf8();
}

AVFormatContext* open_input(const QByteArray& url) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* ctx = nullptr;
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
    // success and failure alike. On failure FFmpeg has already released the context, and there is
    // nothing to close.
    av_dict_free(&options);
    return opened < 0 ? nullptr : ctx;
}

// Video streams of the first program, in its order, as far as FFmpeg knows them.
std::vector<VideoStream> video_streams(const AVFormatContext* ctx) {
    std::vector<VideoStream> videos;
    if (ctx->nb_programs == 0 || !ctx->programs[0])
        return videos;
    const AVProgram* program = ctx->programs[0];
    for (unsigned int k = 0; k < program->nb_stream_indexes; ++k) {
        const unsigned int index = program->stream_index[k];
        // The program's index list is checked against the stream array before it is used as a
        // subscript.
        if (index >= ctx->nb_streams)
            continue;
        const AVStream* st = ctx->streams[index];
        const unsigned char type = ClpiFile::get_code_type(st->codecpar);
        // The id is cut to 16 bits, as fill_stream does for the record's PID, so entries from this
        // list and from fill_program_info compare equal for the same stream.
        if (is_video_type(type))
            videos.push_back({static_cast<unsigned int>(st->id & 0xFFFF), type});
    }
    return videos;
}

// `duration` is in microseconds and the rate comes out in bytes per second: 6,000,000,000 bytes
// over 1,000 seconds give 6,000,000. A zero or negative duration gives rate 0.
void fill_clip_info(CLPI_CLIP_INFO& clip, int64_t fileSize, int64_t duration) {
    clip.clip_stream_type = BD_CLIP_STREAM_TYPE_AV;
    clip.application_type = BD_CLIP_APP_MAIN_MOVIE;
    clip.is_atc_delta = 0;
    const double seconds = static_cast<double>(duration) / 1000000.0;
    double rate = seconds > 0 ? static_cast<double>(fileSize) / seconds : 0.0;
    // Written as a negated comparison so that it catches NaN as well as negative values.
    if (!(rate >= 0.0))
        rate = 0.0;
    // Converting a double beyond the 32-bit range is undefined in C++, so the limit is tested
    // before the cast.
    clip.ts_recording_rate = rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
    // Integer division counts whole source packets; an incomplete one at the end of the file is
    // dropped.
    clip.num_source_packets = clamp_u32(static_cast<uint64_t>(fileSize) / kSourcePacket);
    clip.ts_type_info.validity = 0x80;
    // Five bytes: the four letters and the terminator.
    std::memcpy(clip.ts_type_info.format_id, "BDMV", 5);
}

// Describes the whole clip as one arrival-time sequence holding one system-time sequence, both
// starting at packet 0. Each count is set after its allocation succeeds, so on false the record
// claims no table that is absent; what was allocated stays attached to `seq` for the caller to
// release.
bool fill_sequence_info(CLPI_SEQ_INFO& seq, const AVProgram* program, int64_t start,
                        int64_t duration) {
    seq.atc_seq = static_cast<CLPI_ATC_SEQ*>(std::calloc(1, sizeof(CLPI_ATC_SEQ)));
    if (!seq.atc_seq)
        return false;
    seq.num_atc_seq = 1;
    CLPI_ATC_SEQ& atc = seq.atc_seq[0];
    atc.stc_seq = static_cast<CLPI_STC_SEQ*>(std::calloc(1, sizeof(CLPI_STC_SEQ)));
    if (!atc.stc_seq)
        return false;
    atc.spn_atc_start = 0;
    atc.num_stc_seq = 1;
    atc.offset_stc_id = 0;
    CLPI_STC_SEQ& stc = atc.stc_seq[0];
    stc.pcr_pid = static_cast<uint16_t>(program->pcr_pid);
    stc.spn_stc_start = 0;
    // FFmpeg's microseconds to 45 kHz ticks
    stc.presentation_start_time = static_cast<uint32_t>(start * 9 / 200);
    // 45,000 ticks per 1,000,000 microseconds is 9/200. A start of 1,400,000 gives 63,000, and
    // with a duration of 10,000,000 the end is 513,000. Multiplying first keeps the fraction that
    // an early division would lose.
    stc.presentation_end_time = static_cast<uint32_t>((start + duration) * 9 / 200);
    return true;
}

// Streams of the first program, in its order. A stream without a coding type
// cannot be described in clip information and is left out.
bool fill_program_info(CLPI_PROG_INFO& info, AVFormatContext* ctx, const AVProgram* program,
                       std::vector<VideoStream>& videos) {
    info.progs = static_cast<CLPI_PROG*>(std::calloc(1, sizeof(CLPI_PROG)));
    if (!info.progs)
        return false;
    info.num_prog = 1;
    CLPI_PROG& prog = info.progs[0];
    prog.spn_program_sequence_start = 0;
    prog.program_map_pid = static_cast<uint16_t>(program->pmt_pid);
    prog.num_groups = 0;
    // calloc may return null for zero elements, which would look like exhausted memory; asking for
    // at least one keeps a program without streams valid.
    prog.streams = static_cast<CLPI_PROG_STREAM*>(
        std::calloc(std::max(1u, program->nb_stream_indexes), sizeof(CLPI_PROG_STREAM)));
    if (!prog.streams)
        return false;
    int count = 0;
    // The stream count is stored in eight bits, where 256 would wrap to 0, so the list stops at
    // 255.
    for (unsigned int k = 0; k < program->nb_stream_indexes && count < 255; ++k) {
        const unsigned int index = program->stream_index[k];
        if (index >= ctx->nb_streams)
            continue;
        AVStream* st = ctx->streams[index];
        const unsigned char type = ClpiFile::get_code_type(st->codecpar);
        if (type == kCodeNone)
            continue;
        // `count` advances for described streams alone, so the table has no gaps where others were
        // skipped.
        CLPI_PROG_STREAM& ps = prog.streams[count++];
        fill_stream(ps, ctx, st, type);
        // Video streams are collected in the order of their records.
        if (is_video_type(type))
            videos.push_back({ps.pid, type});
    }
    prog.num_streams = static_cast<uint8_t>(count);
    return true;
}

} // namespace mkclpi
} // namespace bdforge

using namespace bdforge::mkclpi;

// ---- FFmpeg ---------------------------------------------------------------

unsigned char ClpiFile::get_code_type(const AVCodecParameters* codec) {
    // kCodeNone is the answer for whatever has no mapping here; video_streams and
    // fill_program_info both use it to pass over a stream.
    switch (codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        switch (codec->codec_id) {
        case AV_CODEC_ID_MPEG2VIDEO:
            return BD_CODING_MPEG2_VIDEO;
        case AV_CODEC_ID_H264:
            return BD_CODING_H264;
        case AV_CODEC_ID_HEVC:
            return BD_CODING_HEVC;
        case AV_CODEC_ID_VC1:
            return BD_CODING_VC1;
        default:
            return kCodeNone;
        }
    case AVMEDIA_TYPE_AUDIO:
        switch (codec->codec_id) {
        case AV_CODEC_ID_PCM_BLURAY:
            return BD_CODING_LPCM;
        case AV_CODEC_ID_AC3:
            return BD_CODING_AC3;
        case AV_CODEC_ID_EAC3:
            return BD_CODING_EAC3;
        case AV_CODEC_ID_TRUEHD:
            return BD_CODING_TRUEHD;
        case AV_CODEC_ID_DTS:
            // The transport stream's stream type tells the DTS flavour; a tag that
            // is no stream type (0, or a four-character code) gives none.
            return codec->codec_tag <= 0xFF ? static_cast<unsigned char>(codec->codec_tag)
                                            : kCodeNone;
        default:
            return kCodeNone;
        }
    case AVMEDIA_TYPE_SUBTITLE:
        switch (codec->codec_id) {
        case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
            return BD_CODING_PG;
        case AV_CODEC_ID_HDMV_TEXT_SUBTITLE:
            return BD_CODING_TEXT_SUBTITLE;
        default:
            return kCodeNone;
        }
    default:
        return kCodeNone;
    }
}

// With flags 0 FFmpeg matches the whole key without regard to case. The entry stays owned by the
// dictionary and must not be freed.
AVDictionaryEntry* ClpiFile::my_av_dict_get(const AVDictionary* dict, const char* key) {
    return av_dict_get(dict, key, nullptr, 0);
}

// Euclid's algorithm on absolute values: 1920 and 1080 leave 840, 240, 120, then 0, so the result
// is 120. If one argument is 0 the other is returned, and two zeros give 0.
int64_t ClpiFile::gcd(int64_t a, int64_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    if (a < b)
        std::swap(a, b);
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void ClpiFile::my_av_reduce(int64_t* num, int64_t* den) {
    const int64_t g = gcd(*num, *den);
    // The test also covers g == 0, when both terms are 0 and a division would fail. Signs are kept
    // because g is not negative.
    if (g > 1) {
        *num /= g;
        *den /= g;
    }
}

AVFormatContext* ClpiFile::get_video_file_info(const QString& file_name) {
    const QByteArray url = input_url(file_name);
    AVFormatContext* ctx = open_input(url);
    if (!ctx)
        return nullptr;
    // Opening alone may leave sizes, rates and channel layouts unset; this step reads packets to
    // find them. On failure the context is still open and has to be closed here.
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return nullptr;
    }
    // Writes a description to FFmpeg's log and leaves the context as it is.
    av_dump_format(ctx, -1, url.constData(), 0);
    return ctx;
}
