#ifndef BDFORGE_TEST_PGSREAD_H
#define BDFORGE_TEST_PGSREAD_H

// A .sup file read back with FFmpeg: the sup demuxer and the PGS decoder, one
// entry per display set the decoder puts out.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace pgsread {

struct Rect {
    QRect area;
    QImage image; // ARGB32 from the decoder's palette
    bool forced = false;
};

struct Shown {
    qint64 pts90k = 0; // when the decoder shows it
    QVector<Rect> rects;
};

struct Stream {
    bool ok = false;
    QString error;
    QVector<Shown> sets;
    int packets = 0;
};

inline Stream read(const QString& path) {
    Stream out;
    AVFormatContext* fmt = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&fmt, name.constData(), av_find_input_format("sup"), nullptr) < 0) {
        out.error = "cannot open";
        return out;
    }
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams != 1) {
        out.error = "no stream";
        avformat_close_input(&fmt);
        return out;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HDMV_PGS_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    ctx->pkt_timebase = fmt->streams[0]->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        out.error = "no decoder";
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        return out;
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        ++out.packets;
        AVSubtitle sub;
        int got = 0;
        const qint64 pts = pkt->pts;
        if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) < 0) {
            out.error = "decoding failed";
            av_packet_unref(pkt);
            break;
        }
        if (got) {
            Shown s;
            s.pts90k = sub.pts != AV_NOPTS_VALUE ? av_rescale(sub.pts, 90000, AV_TIME_BASE) : pts;
            for (unsigned i = 0; i < sub.num_rects; ++i) {
                const AVSubtitleRect* r = sub.rects[i];
                Rect rect;
                rect.area = QRect(r->x, r->y, r->w, r->h);
                rect.forced = r->flags & AV_SUBTITLE_FLAG_FORCED;
                rect.image = QImage(r->w, r->h, QImage::Format_ARGB32);
                const uint32_t* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
                for (int y = 0; y < r->h; ++y)
                    for (int x = 0; x < r->w; ++x)
                        rect.image.setPixel(x, y, pal[r->data[0][y * r->linesize[0] + x]]);
                s.rects.append(rect);
            }
            out.sets.append(s);
            avsubtitle_free(&sub);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    out.ok = out.error.isEmpty();
    return out;
}

// Pixels of an image with alpha above `minAlpha`, and their bounding box.
inline QRect opaqueBounds(const QImage& image, int minAlpha = 128, int* count = nullptr) {
    QRect box;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > minAlpha) {
                box |= QRect(x, y, 1, 1);
                ++n;
            }
    if (count)
        *count = n;
    return box;
}

} // namespace pgsread

#endif
