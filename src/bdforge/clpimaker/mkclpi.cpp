// Analysis half of the clip-information maker: container facts through FFmpeg,
// entry points through an own scan of the source packets.

#include <bdforge/clpimaker/mkclpi.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

const double g_videoRate[12] = {0.0,  23.976, 24.0, 25.0, 29.97, 30.0,
                                50.0, 59.94,  60.0, 0.0,  0.0,   0.0};
const int g_audioRate[16] = {0, 48000, 0, 0, 96000, 192000, 0, 0, 0, 0, 0, 0, 96000, 0, 96000, 0};

namespace {

const int kSourcePacket = 192;
// Packets per read: large sequential reads keep the scan bound by the file system,
// and a block this size still sits in the CPU caches while it is scanned.
const size_t kReadPackets = 4096;

const unsigned char kCodeNone = 0;

// Packet and PES fields; the exported ClpiFile functions forward to these, and the
// scan loop calls them directly so that they inline.
inline unsigned int pid_of(const unsigned char* packet) {
    return ((packet[5] & 0x1F) << 8) | packet[6];
}

inline int adaptation_control_of(const unsigned char* packet) {
    return (packet[7] >> 4) & 0x03;
}

inline int payload_of(const unsigned char* packet, const unsigned char** data) {
    switch (adaptation_control_of(packet)) {
    case 1:
        *data = packet + 8;
        return 184;
    case 3: {
        const int l = packet[8];
        if (l >= 183)
            break;
        *data = packet + 9 + l;
        return 183 - l;
    }
    default:
        break;
    }
    *data = nullptr;
    return 0;
}

inline bool starts_pes(const unsigned char* data, int len, unsigned char streamId) {
    return len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == streamId;
}

inline unsigned char pes_stream_id(unsigned char codingType) {
    return (codingType == 0x02 || codingType == 0x1B) ? 0xE0 : 0xFD;
}

inline uint64_t pes_pts(const unsigned char* pes, int len) {
    if (len < 14)
        return 0;
    return (static_cast<uint64_t>((pes[9] >> 1) & 0x07) << 30) |
           (static_cast<uint64_t>(pes[10]) << 22) | (static_cast<uint64_t>(pes[11] >> 1) << 15) |
           (static_cast<uint64_t>(pes[12]) << 7) | (static_cast<uint64_t>(pes[13]) >> 1);
}

inline int pes_payload(const unsigned char* pes, int len, const unsigned char** payload) {
    const int skip = len >= 9 ? 9 + pes[8] : len;
    if (skip >= len) {
        *payload = nullptr;
        return 0;
    }
    *payload = pes + skip;
    return len - skip;
}

// Start-code search over the pieces of one frame, fed in arrival order, so that a
// frame is tested where its payloads lie in the read block instead of being copied.
// Only the first `limit` bytes of a frame take part. A start code 00 00 01 at
// position p counts when p <= size - 5, as in a scan over the gathered frame.
//
// The search ends as soon as the answer is known: when every wanted header has
// been met, or when picture data begins before them (an H.264 slice of a non-IDR
// picture, an MPEG-2 picture or a VC-1 frame start code), since in a conforming
// access unit no intra picture or sequence header can follow. The rest of the
// frame is only counted, which keeps the scan as fast as reading the file.
class FrameScan {
public:
    FrameScan(unsigned char codingType, uint32_t limit) : m_limit(limit) {
        switch (codingType) {
        case 0x1B: // H.264: SPS, PPS and an IDR slice, in any order
            m_want[0] = 7;
            m_want[1] = 8;
            m_want[2] = 5;
            m_wanted = 3;
            m_nalMask = 0x1F;
            m_picFirst = 1; // non-IDR slice and its data partitions
            m_picLast = 4;
            break;
        case 0x02: // MPEG-2: sequence header
            m_want[0] = 0xB3;
            m_wanted = 1;
            m_picFirst = m_picLast = 0x00; // picture start code
            break;
        default: // VC-1: sequence header
            m_want[0] = 0x0F;
            m_wanted = 1;
            m_picFirst = 0x0B; // slice, field and frame start codes
            m_picLast = 0x0D;
            break;
        }
        reset();
    }

    void reset() {
        m_size = 0;
        m_prev1 = m_prev2 = 0xFF;
        m_pending = false;
        m_searching = true;
        m_met = 0;
        for (uint32_t& f : m_first)
            f = UINT32_MAX;
    }

    bool empty() const { return m_size == 0; }
    uint32_t size() const { return m_size; }

    bool qualifies() const {
        if (m_met < m_wanted || m_size < 5)
            return false;
        for (int k = 0; k < m_wanted; ++k)
            if (m_first[k] > m_size - 5)
                return false;
        return true;
    }

    void feed(const unsigned char* p, size_t n) {
        if (m_size >= m_limit || n == 0)
            return;
        n = std::min<size_t>(n, m_limit - m_size);
        if (m_searching) {
            search(p, n, m_size);
            if (n >= 2) {
                m_prev2 = p[n - 2];
                m_prev1 = p[n - 1];
            } else {
                m_prev2 = m_prev1;
                m_prev1 = p[0];
            }
        }
        m_size += static_cast<uint32_t>(n);
    }

private:
    void search(const unsigned char* p, size_t n, uint32_t base) {
        if (m_pending) {
            m_pending = false;
            found(m_pendingPos, p[0]);
        }
        size_t i = 0;
        while (m_searching && i < n) {
            const void* hit = std::memchr(p + i, 0x01, n - i);
            if (!hit)
                break;
            const size_t k = static_cast<const unsigned char*>(hit) - p;
            const unsigned char b1 = k >= 1 ? p[k - 1] : m_prev1;
            const unsigned char b2 = k >= 2 ? p[k - 2] : (k == 1 ? m_prev1 : m_prev2);
            if (b1 == 0 && b2 == 0 && base + k >= 2) {
                const uint32_t pos = static_cast<uint32_t>(base + k - 2);
                if (k + 1 < n) {
                    found(pos, p[k + 1]);
                } else {
                    m_pending = true;
                    m_pendingPos = pos;
                }
            }
            i = k + 1;
        }
    }

    void found(uint32_t pos, unsigned char code) {
        const unsigned char value = code & m_nalMask;
        for (int k = 0; k < m_wanted; ++k) {
            if (m_first[k] == UINT32_MAX && m_want[k] == value) {
                m_first[k] = pos;
                ++m_met;
            }
        }
        if (m_met == m_wanted || (value >= m_picFirst && value <= m_picLast))
            m_searching = false;
    }

    uint32_t m_limit;
    uint32_t m_size = 0;
    unsigned char m_prev1 = 0xFF, m_prev2 = 0xFF; // last two bytes fed
    bool m_pending = false; // a start code ended a piece; its code byte comes next
    bool m_searching = true;
    uint32_t m_pendingPos = 0;
    unsigned char m_want[3] = {0, 0, 0};
    unsigned char m_nalMask = 0xFF;
    unsigned char m_picFirst = 0, m_picLast = 0;
    int m_wanted = 0;
    int m_met = 0;
    uint32_t m_first[3];
};

struct EntryPoint {
    uint32_t packet; // source packet where the frame's PES packet begins
    uint32_t bytes;  // bytes gathered for the frame
    uint64_t pts;    // 90 kHz
};

unsigned char i_end_position_offset(uint32_t bytes) {
    if (bytes == 0)
        return 0;
    if (bytes < 0x20000)
        return 1;
    if (bytes < 0x40000)
        return 2;
    if (bytes < 0x60000)
        return 3;
    if (bytes < 0x90000)
        return 4;
    if (bytes < 0xE0000)
        return 5;
    if (bytes < 0x140000)
        return 6;
    return 7;
}

// Fine entries carry PTS bits 19..9 and the low 17 bits of the packet number; a
// reader takes the rest from the coarse entry in front of them. A coarse entry
// therefore opens wherever the packet number leaves the 0x20000 block of the last
// one, and also wherever PTS bits 32..19 change, or a long title at a low rate
// would read back wrong times until the next block boundary.
bool build_ep_tables(const std::vector<EntryPoint>& eps, CLPI_EP_MAP_ENTRY* entry) {
    std::vector<CLPI_EP_COARSE> coarse;
    uint32_t base = 0;
    int lastCoarsePts = -1;
    for (size_t j = 0; j < eps.size(); ++j) {
        const EntryPoint& ep = eps[j];
        const int ptsHigh = static_cast<int>((ep.pts >> 19) & 0x3FFF);
        bool open = false;
        if (ep.packet < 0x20000) {
            open = true;
        } else if (ep.packet - base > 0x1FFFF) {
            open = true;
            base += 0x20000;
        }
        if (ptsHigh != lastCoarsePts)
            open = true;
        if (open) {
            CLPI_EP_COARSE c;
            c.ref_ep_fine_id = static_cast<int>(j);
            c.pts_ep = ptsHigh;
            c.spn_ep = ep.packet;
            coarse.push_back(c);
            lastCoarsePts = ptsHigh;
        }
    }

    entry->num_ep_fine = static_cast<int>(eps.size());
    entry->num_ep_coarse = static_cast<int>(coarse.size());
    entry->fine = nullptr;
    entry->coarse = nullptr;
    if (!eps.empty()) {
        entry->fine = static_cast<CLPI_EP_FINE*>(std::calloc(eps.size(), sizeof(CLPI_EP_FINE)));
        entry->coarse =
            static_cast<CLPI_EP_COARSE*>(std::calloc(coarse.size(), sizeof(CLPI_EP_COARSE)));
        if (!entry->fine || !entry->coarse) {
            std::free(entry->fine);
            std::free(entry->coarse);
            entry->fine = nullptr;
            entry->coarse = nullptr;
            entry->num_ep_fine = entry->num_ep_coarse = 0;
            return false;
        }
        for (size_t j = 0; j < eps.size(); ++j) {
            CLPI_EP_FINE& f = entry->fine[j];
            f.is_angle_change_point = 0;
            f.i_end_position_offset = i_end_position_offset(eps[j].bytes);
            f.pts_ep = static_cast<int>((eps[j].pts >> 9) & 0x7FF);
            f.spn_ep = static_cast<int>(eps[j].packet & 0x1FFFF);
        }
        std::copy(coarse.begin(), coarse.end(), entry->coarse);
    }
    return true;
}

bool is_video_type(unsigned char t) {
    return t == 0x02 || t == 0x1B || t == 0xEA;
}

bool is_audio_type(unsigned char t) {
    return (t >= 0x80 && t <= 0x86) || t == 0xA1 || t == 0xA2;
}

uint32_t clamp_u32(uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

unsigned char video_format(int height) {
    switch (height) {
    case 480:
        return 3;
    case 576:
        return 7;
    case 720:
        return 5;
    case 1080:
        return 6;
    default:
        return 0;
    }
}

unsigned char video_rate(double f) {
    for (int k = 0; k < 8; ++k)
        if (g_videoRate[k] <= f && f < g_videoRate[k + 1])
            return static_cast<unsigned char>(k);
    return 8;
}

unsigned char video_aspect(AVRational sar, int width, int height) {
    int64_t num = static_cast<int64_t>(sar.num) * width;
    int64_t den = static_cast<int64_t>(sar.den) * height;
    ClpiFile::my_av_reduce(&num, &den);
    if (num == 4 && den == 3)
        return 2;
    if (num == 16 && den == 9)
        return 3;
    return 4;
}

unsigned char audio_rate(int sampleRate) {
    for (int k = 0; k < 7; ++k)
        if (g_audioRate[k] == sampleRate)
            return static_cast<unsigned char>(k);
    return 1;
}

void copy_language(const AVDictionary* metadata, char lang[4]) {
    std::memset(lang, 0, 4);
    const AVDictionaryEntry* e = ClpiFile::my_av_dict_get(metadata, "language");
    if (e && e->value)
        std::strncpy(lang, e->value, 3);
}

// Whether the file begins with 192-byte source packets: the sync byte of the
// transport packet after each 4-byte arrival time stamp, in the first aligned
// unit (32 packets) or as much of it as the file holds. Leaves the file at its start.
bool starts_with_source_packets(FILE* f) {
    unsigned char unit[32 * kSourcePacket];
    const size_t got = std::fread(unit, kSourcePacket, 32, f);
    std::rewind(f);
    for (size_t k = 0; k < got; ++k) {
        if (unit[k * kSourcePacket + 4] != 0x47)
            return false;
    }
    return true;
}

struct VideoStream {
    unsigned int pid;
    unsigned char codingType;
};

bool operator==(const VideoStream& a, const VideoStream& b) {
    return a.pid == b.pid && a.codingType == b.codingType;
}

// The name is a local file: the "file:" prefix and the protocol list keep a name
// that looks like a URL or a protocol from being opened as one.
QByteArray input_url(const QString& file_name) {
    return QByteArrayLiteral("file:") + file_name.toUtf8();
}

AVFormatContext* open_input(const QByteArray& url) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* ctx = nullptr;
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options);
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
        if (index >= ctx->nb_streams)
            continue;
        const AVStream* st = ctx->streams[index];
        const unsigned char type = ClpiFile::get_code_type(st->codecpar);
        if (is_video_type(type))
            videos.push_back({static_cast<unsigned int>(st->id & 0xFFFF), type});
    }
    return videos;
}

void free_entries(std::vector<CLPI_EP_MAP_ENTRY>& entries) {
    for (CLPI_EP_MAP_ENTRY& e : entries) {
        std::free(e.coarse);
        std::free(e.fine);
    }
    entries.clear();
}

} // namespace

ClpiFile::ClpiFile(ProgressCallback callback, void* context, int weight)
    : m_callback(callback), m_context(context), m_weight(weight) {}

void ClpiFile::progress(double value) {
    if (m_callback)
        m_callback(m_context, value); // the scan cannot be cancelled
}

// ---- source packets -------------------------------------------------------

unsigned int ClpiFile::get_pid(const unsigned char* packet) {
    return pid_of(packet);
}

int ClpiFile::get_ts_adaption_field_ctrl(const unsigned char* packet) {
    return adaptation_control_of(packet);
}

int ClpiFile::get_ts_data(const unsigned char* packet, const unsigned char** data) {
    return payload_of(packet, data);
}

bool ClpiFile::is_pes_header(const unsigned char* data, int len, unsigned char coding_type) {
    return starts_pes(data, len, pes_stream_id(coding_type));
}

uint64_t ClpiFile::get_dts(const unsigned char* pes, int len) {
    return pes_pts(pes, len);
}

int ClpiFile::get_pes_payload(const unsigned char* pes, int len, const unsigned char** payload) {
    return pes_payload(pes, len, payload);
}

bool ClpiFile::detect_idr_frame(const unsigned char* frame, int len) {
    if (len <= 4)
        return false;
    FrameScan scan(0x1B, static_cast<uint32_t>(len));
    scan.feed(frame, static_cast<size_t>(len));
    return scan.qualifies();
}

bool ClpiFile::detect_mpeg2_intra_frame(const unsigned char* frame, int len) {
    if (len <= 4)
        return false;
    FrameScan scan(0x02, static_cast<uint32_t>(len));
    scan.feed(frame, static_cast<size_t>(len));
    return scan.qualifies();
}

bool ClpiFile::detect_vc1_frame(const unsigned char* frame, int len) {
    if (len <= 4)
        return false;
    FrameScan scan(0xEA, static_cast<uint32_t>(len));
    scan.feed(frame, static_cast<size_t>(len));
    return scan.qualifies();
}

bool ClpiFile::is_mpeg_vide(const unsigned char* pes) {
    return pes[3] == 0xE0;
}

int ClpiFile::get_pts_dts_flag(const unsigned char* pes) {
    return pes[7] >> 6;
}

int ClpiFile::get_audio_format(const QString& text) {
    return text.contains(QLatin1String("stereo")) ? 3 : 6;
}

// ---- FFmpeg ---------------------------------------------------------------

unsigned char ClpiFile::get_code_type(const AVCodecParameters* codec) {
    switch (codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        switch (codec->codec_id) {
        case AV_CODEC_ID_MPEG2VIDEO:
            return 0x02;
        case AV_CODEC_ID_H264:
            return 0x1B;
        case AV_CODEC_ID_VC1:
            return 0xEA;
        default:
            return kCodeNone;
        }
    case AVMEDIA_TYPE_AUDIO:
        switch (codec->codec_id) {
        case AV_CODEC_ID_PCM_BLURAY:
            return 0x80;
        case AV_CODEC_ID_AC3:
            return 0x81;
        case AV_CODEC_ID_EAC3:
            return 0x84;
        case AV_CODEC_ID_TRUEHD:
            return 0x83;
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
            return 0x90;
        case AV_CODEC_ID_HDMV_TEXT_SUBTITLE:
            return 0x92;
        default:
            return kCodeNone;
        }
    default:
        return kCodeNone;
    }
}

AVDictionaryEntry* ClpiFile::my_av_dict_get(const AVDictionary* dict, const char* key) {
    return av_dict_get(dict, key, nullptr, 0);
}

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
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return nullptr;
    }
    av_dump_format(ctx, -1, url.constData(), 0);
    return ctx;
}

namespace {

void fill_clip_info(CLPI_CLIP_INFO& clip, int64_t fileSize, int64_t duration) {
    clip.clip_stream_type = 1;
    clip.application_type = 1;
    clip.is_atc_delta = 0;
    const double seconds = static_cast<double>(duration) / 1000000.0;
    double rate = seconds > 0 ? static_cast<double>(fileSize) / seconds : 0.0;
    if (!(rate >= 0.0))
        rate = 0.0;
    clip.ts_recording_rate = rate >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
    clip.num_source_packets = clamp_u32(static_cast<uint64_t>(fileSize) / kSourcePacket);
    clip.ts_type_info.validity = 0x80;
    std::memcpy(clip.ts_type_info.format_id, "BDMV", 5);
}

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
    stc.presentation_end_time = static_cast<uint32_t>((start + duration) * 9 / 200);
    return true;
}

void fill_stream(CLPI_PROG_STREAM& ps, AVFormatContext* ctx, AVStream* st, unsigned char type) {
    const AVCodecParameters* par = st->codecpar;
    ps.pid = static_cast<uint16_t>(st->id);
    ps.coding_type = type;
    if (is_video_type(type)) {
        ps.format = video_format(par->height);
        // FFmpeg's guess takes the codec's frame rate where field-coded pictures
        // double the rate of the time stamps.
        const AVRational fr = av_guess_frame_rate(ctx, st, nullptr);
        ps.rate = video_rate(fr.den != 0 ? static_cast<double>(fr.num) / fr.den : 0.0);
        ps.aspect = video_aspect(par->sample_aspect_ratio, par->width, par->height);
        ps.oc_flag = 0;
    } else if (is_audio_type(type)) {
        const int channels = par->ch_layout.nb_channels;
        ps.format = static_cast<unsigned char>(channels == 2 ? 3 : channels);
        ps.rate = audio_rate(par->sample_rate);
        copy_language(st->metadata, ps.lang);
    } else if (type == 0x90) {
        copy_language(st->metadata, ps.lang);
    } else if (type == 0x92) {
        ps.char_code = 0;
        copy_language(st->metadata, ps.lang);
    }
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
    prog.streams = static_cast<CLPI_PROG_STREAM*>(
        std::calloc(std::max(1u, program->nb_stream_indexes), sizeof(CLPI_PROG_STREAM)));
    if (!prog.streams)
        return false;
    int count = 0;
    for (unsigned int k = 0; k < program->nb_stream_indexes && count < 255; ++k) {
        const unsigned int index = program->stream_index[k];
        if (index >= ctx->nb_streams)
            continue;
        AVStream* st = ctx->streams[index];
        const unsigned char type = ClpiFile::get_code_type(st->codecpar);
        if (type == kCodeNone)
            continue;
        CLPI_PROG_STREAM& ps = prog.streams[count++];
        fill_stream(ps, ctx, st, type);
        if (is_video_type(type))
            videos.push_back({ps.pid, type});
    }
    prog.num_streams = static_cast<uint8_t>(count);
    return true;
}

} // namespace

int ClpiFile::get_m2ts_info(const QString& file_name, CLPI_CL* cl) {
    const QByteArray name = file_name.toUtf8();
    FILE* f = std::fopen(name.constData(), "rb");
    // A folder opens for reading but gives no bytes.
    struct stat st;
    if (f && (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(f);
        f = nullptr;
        errno = EISDIR;
    }
    if (!f) {
        const int err = errno;
        m_error += QStringLiteral("get_m2ts_info: open file_name failed:");
        m_error += QStringLiteral("filename='");
        m_error += file_name;
        m_error += QStringLiteral("', errno=%1").arg(err);
        return -1;
    }
    const bool aligned = starts_with_source_packets(f);
    int64_t fileSize = 0;
    if (fseeko(f, 0, SEEK_END) == 0)
        fileSize = std::max<int64_t>(0, ftello(f));
    std::fclose(f);

    const QByteArray url = input_url(file_name);
    AVFormatContext* ctx = open_input(url);
    if (!ctx)
        return -1;

    // Scans each video stream into `entries`, sharing out the progress weight.
    auto scan_video_streams = [this, &file_name](const std::vector<VideoStream>& videos,
                                                 std::vector<CLPI_EP_MAP_ENTRY>& entries) {
        free_entries(entries);
        entries.resize(videos.size());
        for (CLPI_EP_MAP_ENTRY& e : entries)
            std::memset(&e, 0, sizeof(e));
        const int n = static_cast<int>(videos.size());
        for (int k = 0; k < n; ++k) {
            int share = m_weight / n;
            if (k == n - 1)
                share += m_weight % n;
            if (find_m2ts_entry_point(file_name, videos[k].pid, videos[k].codingType, &entries[k],
                                      share) != 0)
                return -1;
        }
        return 0;
    };

    // Opening has read the PMT, which gives every stream its codec. That is all the
    // entry-point scan needs, so it runs while FFmpeg analyses the streams (which
    // decodes pictures and takes about as long as reading a gigabyte).
    const std::vector<VideoStream> early = video_streams(ctx);
    std::vector<CLPI_EP_MAP_ENTRY> entries;
    const int errorLength = m_error.size();
    int analysed = -1;
    int scanned = 0;
    {
        std::thread analysis;
        try {
            analysis = std::thread(
                [ctx, &analysed] { analysed = avformat_find_stream_info(ctx, nullptr); });
        } catch (const std::system_error&) {
            analysed = avformat_find_stream_info(ctx, nullptr);
        }
        scanned = scan_video_streams(early, entries);
        if (analysis.joinable())
            analysis.join();
    }
    if (analysed < 0) {
        m_error.truncate(errorLength); // FFmpeg's failures carry no text
        free_entries(entries);
        avformat_close_input(&ctx);
        return -1;
    }
    av_dump_format(ctx, -1, url.constData(), 0);

    if (ctx->nb_programs == 0 || !ctx->programs[0]) {
        m_error.truncate(errorLength);
        m_error += QStringLiteral("get_m2ts_info: no program found in file_name:");
        m_error += QStringLiteral("filename='");
        m_error += file_name;
        m_error += QStringLiteral("'");
        free_entries(entries);
        avformat_close_input(&ctx);
        return -1;
    }
    // The scan, like a player, reads 192-byte source packets from the first byte
    // on: a stream of other packets, or one cut off inside a packet, would get a
    // clip information that does not describe it.
    if (!aligned || fileSize % kSourcePacket != 0) {
        m_error += aligned ? QStringLiteral("get_m2ts_info: file_name ends inside a source "
                                            "packet:filename='%1', size=%2")
                                 .arg(file_name, QString::number(fileSize))
                           : QStringLiteral("get_m2ts_info: file_name is not made of 192-byte "
                                            "source packets:filename='%1'")
                                 .arg(file_name);
        free_entries(entries);
        avformat_close_input(&ctx);
        return -1;
    }
    const AVProgram* program = ctx->programs[0];
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    const int64_t duration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration;

    cl->type_indicator = ('H' << 24) | ('D' << 16) | ('M' << 8) | 'V';
    cl->type_indicator2 = ('0' << 24) | ('2' << 16) | ('0' << 8) | '0';
    fill_clip_info(cl->clip, fileSize, duration);
    std::vector<VideoStream> videos;
    const bool filled = fill_sequence_info(cl->sequence, program, start, duration) &&
                        fill_program_info(cl->program, ctx, program, videos);
    avformat_close_input(&ctx);
    if (!filled) {
        free_entries(entries);
        m_error += QStringLiteral("get_m2ts_info: malloc failed");
        return -1;
    }
    // The analysis may still have found other video streams than the PMT named.
    if (scanned == 0 && videos != early)
        scanned = scan_video_streams(videos, entries);
    // An incomplete map would make players seek wrongly: a failed scan fails the clip.
    if (scanned != 0) {
        free_entries(entries);
        return -1;
    }
    // A video stream without a single picture to start from cannot be played.
    for (size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].num_ep_fine == 0) {
            m_error += QStringLiteral("get_m2ts_info: no entry point found in file_name:"
                                      "filename='%1', pid=0x%2")
                           .arg(file_name,
                                QStringLiteral("%1").arg(entries[k].pid, 4, 16, QLatin1Char('0')));
            free_entries(entries);
            return -1;
        }
    }

    cl->cpi.type = 1;
    if (entries.empty())
        return 0;
    cl->cpi.entry =
        static_cast<CLPI_EP_MAP_ENTRY*>(std::calloc(entries.size(), sizeof(CLPI_EP_MAP_ENTRY)));
    if (!cl->cpi.entry) {
        free_entries(entries);
        m_error += QStringLiteral("get_m2ts_info: malloc failed");
        return -1;
    }
    std::copy(entries.begin(), entries.end(), cl->cpi.entry);
    cl->cpi.num_stream_pid = static_cast<uint8_t>(entries.size());
    return 0;
}

// ---- entry-point scan -----------------------------------------------------

int ClpiFile::find_m2ts_entry_point(const QString& file_name, unsigned int pid,
                                    unsigned char coding_type, CLPI_EP_MAP_ENTRY* entry,
                                    int share) {
    // Page-aligned like the page cache it is copied from: some CPUs copy several
    // times slower into a buffer that starts a few bytes past a page boundary.
    const size_t blockBytes = kReadPackets * kSourcePacket; // a whole number of pages
    unsigned char* block = static_cast<unsigned char*>(std::aligned_alloc(4096, blockBytes));
    if (!block) {
        m_error += QStringLiteral("find_m2ts_entry_point: malloc failed");
        return -1;
    }
    const QByteArray name = file_name.toUtf8();
    FILE* f = std::fopen(name.constData(), "rb");
    if (!f) {
        std::free(block);
        m_error += QStringLiteral("find_m2ts_entry_point: open file_name failed");
        return -1;
    }
    std::setvbuf(f, nullptr, _IONBF, 0); // whole blocks go straight into `block`
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    int64_t fileSize = 0;
    if (fseeko(f, 0, SEEK_END) == 0)
        fileSize = ftello(f);
    fseeko(f, 0, SEEK_SET);
    const uint64_t total = fileSize > 0 ? static_cast<uint64_t>(fileSize) / kSourcePacket : 0;

    const uint64_t reports = (total + ProgressPackets - 1) / ProgressPackets;
    const double step = reports ? static_cast<double>(share) / static_cast<double>(reports) : 0.0;

    std::vector<EntryPoint> eps;
    FrameScan frame(coding_type, FrameBufferSize);
    uint32_t framePacket = 0;
    uint64_t framePts = 0;
    auto finishFrame = [&]() {
        if (!frame.empty() && frame.qualifies())
            eps.push_back({framePacket, frame.size(), framePts});
    };

    const unsigned char streamId = pes_stream_id(coding_type);
    bool readFailed = false;
    uint64_t i = 0;
    uint64_t nextReport = 0;
    while (i < total) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPackets, total - i));
        const size_t got = std::fread(block, kSourcePacket, want, f);
        if (got != want) {
            readFailed = true;
            break;
        }
        const unsigned char* pkt = block;
        for (const unsigned char* end = block + got * kSourcePacket; pkt < end;
             pkt += kSourcePacket, ++i) {
            if (pid_of(pkt) == pid) {
                const unsigned char* data;
                const int len = payload_of(pkt, &data);
                if (len > 0) {
                    if (starts_pes(data, len, streamId)) {
                        finishFrame();
                        frame.reset();
                        framePacket = static_cast<uint32_t>(i);
                        framePts = pes_pts(data, len);
                        const unsigned char* payload;
                        const int n = pes_payload(data, len, &payload);
                        frame.feed(payload, static_cast<size_t>(n));
                    } else {
                        frame.feed(data, static_cast<size_t>(len));
                    }
                }
            }
            if (i == nextReport) {
                progress(step * static_cast<double>(i / ProgressPackets));
                nextReport += ProgressPackets;
            }
        }
    }
    std::fclose(f);
    std::free(block);
    if (readFailed) {
        m_error += QStringLiteral("find_m2ts_entry_point: read file_name failed");
        return -1;
    }

    progress(m_weight);
    finishFrame();

    entry->pid = static_cast<uint16_t>(pid);
    entry->ep_stream_type = 1;
    if (!build_ep_tables(eps, entry)) {
        m_error += QStringLiteral("find_m2ts_entry_point: malloc failed");
        return -1;
    }
    return 0;
}

// ---- records --------------------------------------------------------------

void ClpiFile::clpi_free(CLPI_CL* cl) {
    if (!cl)
        return;
    std::free(cl->clip.atc_delta);
    std::free(cl->clip.font_info.font);
    if (cl->sequence.atc_seq) {
        for (int k = 0; k < cl->sequence.num_atc_seq; ++k)
            std::free(cl->sequence.atc_seq[k].stc_seq);
        std::free(cl->sequence.atc_seq);
    }
    for (CLPI_PROG_INFO* info : {&cl->program, &cl->program_ss}) {
        if (info->progs) {
            for (int k = 0; k < info->num_prog; ++k)
                std::free(info->progs[k].streams);
            std::free(info->progs);
        }
    }
    for (CLPI_CPI* cpi : {&cl->cpi, &cl->cpi_ss}) {
        if (cpi->entry) {
            for (int k = 0; k < cpi->num_stream_pid; ++k) {
                std::free(cpi->entry[k].coarse);
                std::free(cpi->entry[k].fine);
            }
            std::free(cpi->entry);
        }
    }
    std::free(cl->extent_start.point);
    std::free(cl);
}
