/*
 * Opens a media file with libavformat and answers questions about its streams. openSource returns
 * a context whose streams are already analysed, or null with the reason in error, and the context
 * goes back through closeSource. The helpers between them read only the demuxer name, stream ids
 * and codec ids, so they leave the read position alone. readStreamStarts consumes packets from the
 * current position and does not seek back.
 */
#include "source.h"

#include <sys/stat.h>

namespace standin {

namespace {

// Containers and elementary-stream formats worth reading for a disc.
const char kFormats[] = "mpegts,mov,matroska,h264,hevc,mpegvideo,vc1,ac3,eac3,dts,dtshd,truehd,"
                        "mlp,aac,mp3,wav,w64,sup,srt,mpeg,avi";

} // namespace

std::string avErrorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

AVFormatContext* openSource(const std::string& path, std::string& error) {
    struct stat sb;
    if (path.empty() || ::stat(path.c_str(), &sb) != 0) {
        error = "file \"" + path + "\" not found";
        return nullptr;
    }
    // stat follows symbolic links, so a link to a regular file passes, while directories, pipes
    // and devices stop here before the demuxer opens them.
    if (!S_ISREG(sb.st_mode)) {
        error = "\"" + path + "\" is not a regular file";
        return nullptr;
    }
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", kFormats, 0);
    // The file protocol strips this prefix, so a name such as "pipe:0" stays a file name.
    const std::string url = "file:" + path;
    // On failure this call frees the context itself, so only the later failure needs
    // avformat_close_input.
    int ret = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        error = "cannot read \"" + path + "\" as a media file (" + avErrorText(ret) + ")";
        return nullptr;
    }
    ret = avformat_find_stream_info(fmt, nullptr);
    if (ret < 0) {
        error = "cannot find the streams of \"" + path + "\" (" + avErrorText(ret) + ")";
        avformat_close_input(&fmt);
        return nullptr;
    }
    return fmt;
}

// Nulls the caller's own pointer, so a repeated call does nothing.
void closeSource(AVFormatContext*& fmt) {
    if (fmt)
        avformat_close_input(&fmt);
    fmt = nullptr;
}

bool isTransportStream(const AVFormatContext* fmt) {
    return std::string(fmt->iformat->name) == "mpegts";
}

bool isSupFile(const AVFormatContext* fmt) {
    return std::string(fmt->iformat->name) == "sup";
}

int trackNumber(const AVFormatContext* fmt, int streamIndex) {
    if (isTransportStream(fmt))
        return fmt->streams[streamIndex]->id;
    return streamIndex + 1;
}

// Only earlier streams are searched: with TrueHD at index 1 and AC-3 at index 2 under the same id,
// index 2 is the core.
bool isTrueHdCore(const AVFormatContext* fmt, int streamIndex) {
    if (!isTransportStream(fmt) || fmt->streams[streamIndex]->codecpar->codec_id != AV_CODEC_ID_AC3)
        return false;
    for (int i = 0; i < streamIndex; ++i)
        if (fmt->streams[i]->id == fmt->streams[streamIndex]->id &&
            fmt->streams[i]->codecpar->codec_id == AV_CODEC_ID_TRUEHD)
            return true;
    return false;
}

} // namespace standin

namespace standin {

std::vector<StreamStart> readStreamStarts(AVFormatContext* fmt, const std::vector<bool>& wanted,
                                          int64_t maxBytes) {
    std::vector<StreamStart> starts(fmt->nb_streams);
    std::vector<int> seen(fmt->nb_streams, 0);
    std::vector<AVDiscard> discard(fmt->nb_streams);
    size_t missing = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const bool want = i < wanted.size() && wanted[i];
        missing += want ? 1 : 0;
        discard[i] = fmt->streams[i]->discard;
        if (!want)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    AVPacket* pkt = av_packet_alloc();
    while (missing > 0 && pkt) {
        // The position is tested before each read, so the last packet may end past maxBytes.
        // Without an I/O context there is no byte limit.
        if (fmt->pb && avio_tell(fmt->pb) > maxBytes)
            break;
        if (av_read_frame(fmt, pkt) < 0)
            break;
        const int i = pkt->stream_index;
        if (i >= 0 && static_cast<size_t>(i) < wanted.size() && wanted[i] &&
            starts[i].firstDts == AV_NOPTS_VALUE) {
            // The first timestamp found is kept while the scan goes on for a DTS. If two packets
            // lack a DTS and the third has 3600, firstDts is 3600 and dtsIndex is 2.
            if (starts[i].firstPts == AV_NOPTS_VALUE)
                starts[i].firstPts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (pkt->dts != AV_NOPTS_VALUE) {
                starts[i].firstDts = pkt->dts;
                starts[i].dtsIndex = seen[i];
                --missing;
            }
            ++seen[i];
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        fmt->streams[i]->discard = discard[i];
    return starts;
}

} // namespace standin
