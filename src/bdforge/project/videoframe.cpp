#include <bdforge/project/videoframe.h>

#include <bdforge/prepare/prepare_p.h>

#include <QFile>
#include <QPainter>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>

namespace bdforge {
namespace {

struct Decoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* held = nullptr; // the latest frame before the time asked for
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    ~Decoder() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&held);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
    }
};

// The decoded frame as RGB32 at its display aspect (square pixels).
QImage toImage(Decoder& d, const AVFrame* f, AVRational sar) {
    int width = f->width;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        width = int(std::lround(double(f->width) * sar.num / sar.den));
    width = qBound(2, width, 8192);
    QImage out(width, f->height, QImage::Format_RGB32);
    d.sws =
        sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format), width, f->height,
                             AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!d.sws)
        return QImage();
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, stride);
    return out;
}

} // namespace

namespace {

// A video file open for its frames: the decoder of its first video stream.
struct OpenVideo {
    Decoder d;
    int index = -1;
    AVStream* st = nullptr;
    AVRational sar{0, 1};
    bool used = false; // frames were read since the file was opened

    bool open(const QString& path, QString* error) {
        std::string message;
        if (prep::openInput(QFile::encodeName(path).toStdString(), &d.fmt, &message) != 0 ||
            avformat_find_stream_info(d.fmt, nullptr) < 0) {
            *error =
                QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromStdString(message));
            return false;
        }
        index = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            *error = QStringLiteral("%1 has no video stream").arg(path);
            return false;
        }
        st = d.fmt->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        d.codec = codec ? avcodec_alloc_context3(codec) : nullptr;
        d.frame = av_frame_alloc();
        d.held = av_frame_alloc();
        d.packet = av_packet_alloc();
        if (!d.codec || !d.frame || !d.held || !d.packet ||
            avcodec_parameters_to_context(d.codec, st->codecpar) < 0 ||
            avcodec_open2(d.codec, codec, nullptr) < 0) {
            *error = QStringLiteral("the video of %1 cannot be decoded").arg(path);
            return false;
        }
        sar = av_guess_sample_aspect_ratio(d.fmt, st, nullptr);
        return true;
    }

    // The first frame shown at or after `atMs`, seeking there first (with
    // `seek`, else reading from where the file is). False when none comes.
    bool frameAt(const QString& path, qint64 atMs, bool seek, QImage* frame, QString* error) {
        const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        const int64_t target =
            start + av_rescale_q(qMax<qint64>(0, atMs), AVRational{1, 1000}, st->time_base);
        if (seek && (atMs > 0 || used)) {
            av_seek_frame(d.fmt, index, atMs > 0 ? target : start, AVSEEK_FLAG_BACKWARD);
            avcodec_flush_buffers(d.codec);
        }
        used = true;
        av_frame_unref(d.held);
        bool draining = false;
        for (;;) {
            if (!draining) {
                const int r = av_read_frame(d.fmt, d.packet);
                if (r < 0) {
                    draining = true;
                    avcodec_send_packet(d.codec, nullptr);
                } else {
                    if (d.packet->stream_index == index)
                        avcodec_send_packet(d.codec, d.packet);
                    av_packet_unref(d.packet);
                }
            }
            for (;;) {
                const int r = avcodec_receive_frame(d.codec, d.frame);
                if (r == AVERROR_EOF) {
                    // The time lies past the last frame: that one.
                    *frame = d.held->width > 0 ? toImage(d, d.held, sar) : QImage();
                    if (frame->isNull())
                        *error = QStringLiteral("no frame of %1 could be decoded").arg(path);
                    return !frame->isNull();
                }
                if (r < 0)
                    break;
                const int64_t pts = d.frame->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE || pts >= target) {
                    *frame = toImage(d, d.frame, sar);
                    return !frame->isNull();
                }
                // Only the frame kept is converted: the others are passed by.
                av_frame_unref(d.held);
                av_frame_move_ref(d.held, d.frame);
            }
        }
    }
};

bool frameAt(const QString& path, qint64 atMs, bool seek, QImage* frame, QString* error) {
    OpenVideo v;
    return v.open(path, error) && v.frameAt(path, atMs, seek, frame, error);
}

} // namespace

// A seek that lands badly (past the last keyframe of a stream) gives no frame:
// the file is then read from its start.
bool videoFrameAt(const QString& path, qint64 atMs, QImage* frame, QString* error) {
    return frameAt(path, atMs, true, frame, error) ||
           (atMs > 0 && frameAt(path, atMs, false, frame, error));
}

bool isDullFrame(const QImage& frame) {
    if (frame.isNull())
        return true;
    const QImage small = frame.scaled(64, 36, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    double sum = 0, sum2 = 0;
    const int n = small.width() * small.height();
    for (int y = 0; y < small.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < small.width(); ++x) {
            const double l =
                0.2126 * qRed(line[x]) + 0.7152 * qGreen(line[x]) + 0.0722 * qBlue(line[x]);
            sum += l;
            sum2 += l * l;
        }
    }
    const double mean = sum / n;
    const double spread = std::sqrt(qMax(0.0, sum2 / n - mean * mean));
    // Black, or nearly so, and without detail.
    return mean < 24 && spread < 12;
}

// The file is opened once for every frame tried; a frame its seek misses is
// read again as videoFrameAt reads it.
bool thumbnailFrame(const QString& path, qint64 fromMs, qint64 toMs, QImage* frame,
                    QString* error) {
    OpenVideo video;
    if (!video.open(path, error))
        return false;
    if (toMs < 0 && video.d.fmt->duration > 0)
        toMs = av_rescale(video.d.fmt->duration, 1000, AV_TIME_BASE);
    const qint64 span = toMs > fromMs ? toMs - fromMs : 0;
    // A tenth into the span first: openings fade in; then further on.
    const double places[] = {0.1, 0.3, 0.5, 0.2, 0.7, 0.0};
    QImage first;
    for (double at : places) {
        QImage candidate;
        const qint64 atMs = fromMs + qint64(span * at);
        if (!video.frameAt(path, atMs, true, &candidate, error) &&
            !videoFrameAt(path, atMs, &candidate, error))
            return false;
        if (first.isNull())
            first = candidate;
        if (!isDullFrame(candidate)) {
            *frame = candidate;
            return true;
        }
        if (span == 0)
            break;
    }
    *frame = first;
    return true;
}

QImage fitFrame(const QImage& frame, const QSize& size) {
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    if (frame.isNull())
        return out;
    const QImage scaled = frame.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&out);
    p.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled);
    return out;
}

} // namespace bdforge
