/*
 * Collects HDR10 mastering and light-level values from an HEVC stream by demuxing packets with
 * FFmpeg and parsing the SEI bytes itself. Each video packet is cut into NAL units at its start
 * codes, prefix SEI units are stripped of emulation-prevention bytes, and their messages are
 * written into the caller's record. The parsers return bits, 1 for mastering display and 2 for
 * content light level, which are ORed together until both are met or the packet limit is reached.
 */
#include <bdforge/clpimaker/hevchdr.h>

#include <bdforge/util/videotables.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

const int kPrefixSei = 39;
const int kMasteringDisplay = 137;
const int kContentLight = 144;
// Access units looked at for the messages: they come with the first IRAP picture.
const int kPackets = 48;

// The payload of a NAL unit without its emulation-prevention bytes.
std::vector<uint8_t> rbsp(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    out.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        // A 3 after two zeros was inserted by the encoder: 00 00 03 01 becomes 00 00 01. Left in,
        // it would shift every later field of the payload.
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Big-endian read of up to 4 bytes; the caller must have checked that they exist.
uint32_t be(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

int parseSei(const std::vector<uint8_t>& b, tagBD_HDR_METADATA* m) {
    int met = 0;
    size_t i = 0;
    // Each message takes at least a type and a size byte; the last byte left is
    // the stop bit (a type byte of 0x80 is message 128, not the end).
    while (i + 2 <= b.size()) {
        // Type and size share one coding: each 0xFF adds 255 and the first other byte ends the
        // number, so FF 05 means 260.
        unsigned type = 0, size = 0;
        while (i < b.size() && b[i] == 0xFF)
            type += b[i++];
        if (i >= b.size())
            break;
        type += b[i++];
        while (i < b.size() && b[i] == 0xFF)
            size += b[i++];
        if (i >= b.size())
            break;
        size += b[i++];
        // A payload running past the unit ends the parse; fields from earlier messages stay set.
        if (i + size > b.size())
            break;
        const uint8_t* p = b.data() + i;
        // 24 bytes hold three x/y primaries (12), the white point (4) and two 32-bit luminances
        // (8). A peak of 10000000 is stored as 1000, while the minimum keeps its 0.0001 unit, so
        // 50 stays 50.
        if (type == kMasteringDisplay && size >= 24) {
            for (int c = 0; c < 3; ++c) {
                m->primaries_x[c] = static_cast<unsigned short>(be(p + 4 * c, 2));
                m->primaries_y[c] = static_cast<unsigned short>(be(p + 4 * c + 2, 2));
            }
            m->white_x = static_cast<unsigned short>(be(p + 12, 2));
            m->white_y = static_cast<unsigned short>(be(p + 14, 2));
            // The SEI counts 0.0001 cd/m2; the playlist whole cd/m2 for the peak.
            m->max_luminance =
                static_cast<unsigned short>(std::min<uint32_t>(be(p + 16, 4) / 10000, 0xFFFF));
            m->min_luminance =
                static_cast<unsigned short>(std::min<uint32_t>(be(p + 20, 4), 0xFFFF));
            met |= 1;
        } else if (type == kContentLight && size >= 4) {
            m->max_cll = static_cast<unsigned short>(be(p, 2));
            m->max_fall = static_cast<unsigned short>(be(p + 2, 2));
            met |= 2;
        }
        // Steps by the declared size, which also skips messages of other types and surplus bytes
        // in known ones.
        i += size;
    }
    return met;
}

} // namespace

// Fields are written only for messages found and nothing is cleared first, so successive calls can
// fill one record.
int parseHevcHdrSei(const unsigned char* data, int size, tagBD_HDR_METADATA* metadata) {
    if (!data || size <= 0 || !metadata)
        return 0;
    int met = 0;
    const size_t n = static_cast<size_t>(size);
    size_t i = 0;
    // Start codes 00 00 01 delimit the NAL units.
    std::vector<size_t> starts;
    while (i + 3 <= n) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t begin = starts[k];
        // Ends before the next unit's three-byte start code, or at the end of the data for the
        // last unit.
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        while (end > begin && data[end - 1] == 0) // a four-byte start code's leading zero
            --end;
        // Needs the two-byte NAL header and at least one payload byte; this also keeps the length
        // passed to rbsp() from wrapping below zero.
        if (end < begin + 3)
            continue;
        // The type is the six bits below the top one: a first byte of 0x4E gives 39.
        const int type = (data[begin] >> 1) & 0x3F;
        if (type != kPrefixSei)
            continue;
        met |= parseSei(rbsp(data + begin + 2, end - begin - 2), metadata);
    }
    return met;
}

bool readHevcHdrMetadata(const QString& path, tagBD_HDR_METADATA* metadata, bool* hasMastering) {
    if (hasMastering)
        *hasMastering = false;
    if (!metadata)
        return false;
    // Cleared before the file is opened, so every failure below leaves zeros and not the values of
    // an earlier stream.
    std::memset(metadata, 0, sizeof *metadata);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* ctx = nullptr;
    // The explicit prefix keeps a path containing a colon from being read as another protocol, in
    // line with the whitelist above.
    const QByteArray url = QByteArrayLiteral("file:") + path.toUtf8();
    const int opened = avformat_open_input(&ctx, url.constData(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it is freed whether or not
    // opening succeeded. A failed open frees the context itself, hence no close there.
    av_dict_free(&options);
    if (opened < 0)
        return false;
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
        avformat_close_input(&ctx);
        return false;
    }
    int video = -1;
    for (unsigned i = 0; i < ctx->nb_streams && video < 0; ++i) {
        if (ctx->streams[i]->codecpar->codec_id == AV_CODEC_ID_HEVC)
            video = int(i);
    }
    if (video < 0) {
        avformat_close_input(&ctx);
        return false;
    }
    const AVCodecParameters* par = ctx->streams[video]->codecpar;
    unsigned char space = 0;
    bd_hevc_dynamic_range(par->color_trc, par->color_primaries, &metadata->dynamic_range_type,
                          &space);
    int met = 0;
    AVPacket* pkt = av_packet_alloc();
    // Only packets of the chosen stream count towards the limit, so interleaved audio does not use
    // it up. Finding both messages (1 | 2 = 3) ends the reading early.
    for (int seen = 0; pkt && seen < kPackets && met != 3 && av_read_frame(ctx, pkt) >= 0;) {
        if (pkt->stream_index == video) {
            met |= parseHevcHdrSei(pkt->data, pkt->size, metadata);
            ++seen;
        }
        // Releases the data of packets from other streams too, before the next read reuses the
        // packet.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    if (hasMastering)
        *hasMastering = (met & 1) != 0;
    // Finding no SEI message is still a success: the dynamic range is set and the mastering and
    // light-level fields stay 0.
    return true;
}
