// The clip-information maker's analysis: FFmpeg's view of the streams and the
// entry-point scan, run side by side and combined into one record.

#include <bdforge/clpimaker/mkclpi.h>

#include "mkclpi_epmap_p.h"
#include "mkclpi_ffmpeg_p.h"
#include "mkclpi_packet_p.h"
#include "mkclpi_timeline_p.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

using namespace bdforge::mkclpi;

namespace {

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

// A 90 kHz time in seconds, as the messages give it.
QString seconds(uint64_t stamp) {
    return QString::number(static_cast<double>(stamp) / 90000.0, 'f', 3);
}

} // namespace

ClpiFile::ClpiFile(ProgressCallback callback, void* context, int weight)
    : m_callback(callback), m_context(context), m_weight(weight) {}

void ClpiFile::progress(double value) {
    if (m_callback)
        m_callback(m_context, value); // the scan cannot be cancelled
}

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
    std::vector<ScanFacts> facts;
    auto scan_video_streams = [this, &file_name, &facts](const std::vector<VideoStream>& videos,
                                                         std::vector<CLPI_EP_MAP_ENTRY>& entries) {
        free_entries(entries);
        entries.resize(videos.size());
        facts.assign(videos.size(), ScanFacts());
        for (CLPI_EP_MAP_ENTRY& e : entries)
            std::memset(&e, 0, sizeof(e));
        const int n = static_cast<int>(videos.size());
        for (int k = 0; k < n; ++k) {
            int share = m_weight / n;
            if (k == n - 1)
                share += m_weight % n;
            if (scan_video_stream(file_name, videos[k].pid, videos[k].codingType, &entries[k],
                                  share, &facts[k]) != 0)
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
        m_error.truncate(errorLength); // the scan's complaint follows from this one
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
    // Counts the clip information would cut: 32 bits of source packets, 8 bits of
    // streams.
    int describable = 0;
    for (unsigned int k = 0; k < program->nb_stream_indexes; ++k) {
        const unsigned int index = program->stream_index[k];
        if (index < ctx->nb_streams && get_code_type(ctx->streams[index]->codecpar) != kCodeNone)
            ++describable;
    }
    if (fileSize / kSourcePacket > 0xFFFFFFFFll || describable > 255) {
        m_error += describable > 255
                       ? QStringLiteral("get_m2ts_info: file_name has %1 streams, clip "
                                        "information holds at most 255:filename='%2'")
                             .arg(describable)
                             .arg(file_name)
                       : QStringLiteral("get_m2ts_info: file_name has more source packets than "
                                        "clip information counts:filename='%1'")
                             .arg(file_name);
        free_entries(entries);
        avformat_close_input(&ctx);
        return -1;
    }
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    const int64_t duration = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration;

    cl->type_indicator = ('H' << 24) | ('D' << 16) | ('M' << 8) | 'V';
    cl->type_indicator2 = BD_FILE_VERSION_STANDARD;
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
    // HEVC is carried by Ultra HD discs only, whose clip information is "0300".
    for (const VideoStream& v : videos)
        if (v.codingType == BD_CODING_HEVC)
            cl->type_indicator2 = BD_FILE_VERSION_ULTRA_HD;
    // The analysis may still have found other video streams than the PMT named.
    if (scanned == 0 && videos != early)
        scanned = scan_video_streams(videos, entries);
    // An incomplete map would make players seek wrongly: a failed scan fails the clip.
    if (scanned != 0) {
        free_entries(entries);
        return -1;
    }
    // A program whose PMT names no stream, or no video stream, gives a clip with
    // nothing for a player to show.
    if (cl->program.progs[0].num_streams == 0 || entries.empty()) {
        m_error += cl->program.progs[0].num_streams == 0
                       ? QStringLiteral("get_m2ts_info: no usable PMT in file_name:filename='%1'")
                             .arg(file_name)
                       : QStringLiteral("get_m2ts_info: no video stream in file_name:filename='%1'")
                             .arg(file_name);
        free_entries(entries);
        return -1;
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        const QString where =
            QStringLiteral("filename='%1', pid=0x%2")
                .arg(file_name, QStringLiteral("%1").arg(entries[k].pid, 4, 16, QLatin1Char('0')));
        const Timeline& time = facts[k].timeline;
        QString refusal;
        if (entries[k].num_ep_fine == 0) {
            // A video stream without a single picture to start from cannot be played.
            refusal = QStringLiteral("get_m2ts_info: no entry point found in file_name:") + where;
        } else if (time.jumped()) {
            // One system-time sequence per clip is all the playlists here refer to.
            refusal = QStringLiteral("get_m2ts_info: time jumps in file_name from %1 s to %2 s at "
                                     "source packet %3 (byte offset %4):")
                          .arg(seconds(time.jumpFrom()), seconds(time.jumpTo()))
                          .arg(time.jumpPacket())
                          .arg(time.jumpPacket() * kSourcePacket) +
                      where;
        } else if (time.wrapped()) {
            // Players look entry points up by time in file order; past the wrap of
            // the 33-bit clock they would find none.
            refusal = QStringLiteral("get_m2ts_info: time stamps wrap around in file_name at "
                                     "source packet %1 (byte offset %2):")
                          .arg(time.wrapPacket())
                          .arg(time.wrapPacket() * kSourcePacket) +
                      where;
        }
        if (!refusal.isEmpty()) {
            m_error += refusal;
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
