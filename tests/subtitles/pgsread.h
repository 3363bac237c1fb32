#ifndef BDFORGE_TEST_PGSREAD_H
#define BDFORGE_TEST_PGSREAD_H

// A .sup file read back with FFmpeg: the sup demuxer and the PGS decoder, one
// entry per display set the decoder puts out.

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QMap>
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

// Pictures are kept for the first `keepImages` sets only (the others keep their areas).
inline Stream read(const QString& path, int keepImages = 64) {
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
                if (out.sets.size() < keepImages) {
                    rect.image = QImage(r->w, r->h, QImage::Format_ARGB32);
                    const uint32_t* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
                    for (int y = 0; y < r->h; ++y)
                        for (int x = 0; x < r->w; ++x)
                            rect.image.setPixel(x, y, pal[r->data[0][y * r->linesize[0] + x]]);
                }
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

// The segments of a .sup file as they are stored.
struct Segment {
    int type = 0;
    qint64 pts = 0;
    qint64 dts = 0;
    QByteArray body;
};

inline int be16(const QByteArray& b, int at) {
    return (uchar(b[at]) << 8) | uchar(b[at + 1]);
}

// Calls `f` with each segment of a .sup file in turn, the file read a segment at a
// time; stops when `f` returns false. Returns an empty string, or what is wrong
// with the framing.
template <typename F> QString forEachSegment(const QString& path, F f) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot open";
    for (qint64 at = 0;;) {
        const QByteArray head = file.read(13);
        if (head.isEmpty())
            return QString();
        if (head.size() < 13 || head[0] != 'P' || head[1] != 'G')
            return QString("no segment header at byte %1").arg(at);
        Segment s;
        auto be32 = [&](int p) {
            return (qint64(uchar(head[p])) << 24) | (uchar(head[p + 1]) << 16) |
                   (uchar(head[p + 2]) << 8) | uchar(head[p + 3]);
        };
        s.pts = be32(2);
        s.dts = be32(6);
        s.type = uchar(head[10]);
        const int len = be16(head, 11);
        s.body = file.read(len);
        if (s.body.size() != len)
            return QString("segment at byte %1 runs past the end").arg(at);
        if (!f(s))
            return QString();
        at += 13 + len;
    }
}

// What the players' decoder allows, checked display set by display set: a
// composition, its windows, palette and objects, then the end; at most two
// windows and two objects, windows apart and inside the picture, each object
// inside its window, at most 4 MiB of object pixels an epoch, a set decoded
// after the one before it is shown, every segment decoded before it is presented.
// Returns an empty string, or what is wrong. *sets counts the display sets,
// *maxObjects the most objects one composition had.
inline QString checkLimits(const QString& path, int width, int height, int* sets, int* maxObjects) {
    *sets = 0;
    *maxObjects = 0;
    qint64 lastShown = -1;
    qint64 epochPixels = 0;
    QVector<QRect> windows;
    struct Placed {
        int id, window, x, y;
    };
    QVector<Placed> placed;
    QMap<int, QSize> objectSize;
    bool inSet = false;
    qint64 setPts = 0;
    int i = -1;
    QString problem;
    auto check = [&](const Segment& s) -> QString {
        ++i;
        auto where = [&] { return QString("segment %1 (type 0x%2): ").arg(i).arg(s.type, 0, 16); };
        if (s.dts > s.pts)
            return where() + "decoded after it is presented";
        if (s.type == 0x16) {
            if (inSet)
                return where() + "a composition before the end of the set before";
            inSet = true;
            ++*sets;
            const QByteArray& b = s.body;
            if (b.size() < 11)
                return where() + "composition too short";
            if (be16(b, 0) != width || be16(b, 2) != height)
                return where() + "picture size";
            const bool epochStart = (uchar(b[7]) & 0x80) != 0;
            const int n = uchar(b[10]);
            if (n > 2)
                return where() + QString("%1 objects").arg(n);
            *maxObjects = qMax(*maxObjects, n);
            if (b.size() < 11 + 8 * n)
                return where() + "composition objects cut";
            placed.clear();
            for (int k = 0; k < n; ++k) {
                const int at = 11 + 8 * k;
                if (uchar(b[at + 3]) & 0x80)
                    return where() + "cropped objects are not expected";
                placed.append(
                    Placed{be16(b, at), uchar(b[at + 2]), be16(b, at + 4), be16(b, at + 6)});
            }
            if (epochStart) {
                epochPixels = 0;
                objectSize.clear();
            } else if (i == 0) {
                return where() + "the stream does not start with an epoch";
            }
            if (s.dts < lastShown)
                return where() +
                       QString("decoding starts at %1, before the set before is shown at %2")
                           .arg(s.dts)
                           .arg(lastShown);
            lastShown = s.pts;
            setPts = s.pts;
        } else if (!inSet) {
            return where() + "outside a display set";
        } else if (s.pts > setPts) {
            return where() + "presented after its composition";
        } else if (s.type == 0x17) {
            const QByteArray& b = s.body;
            const int n = uchar(b[0]);
            if (n > 2)
                return where() + QString("%1 windows").arg(n);
            windows.clear();
            for (int k = 0; k < n; ++k) {
                const int at = 1 + 9 * k;
                const QRect w(be16(b, at + 1), be16(b, at + 3), be16(b, at + 5), be16(b, at + 7));
                if (!QRect(0, 0, width, height).contains(w))
                    return where() + "a window outside the picture";
                if (w.width() < 8 || w.height() < 8)
                    return where() + "a window smaller than 8 x 8";
                for (const QRect& o : windows)
                    if (o.intersects(w))
                        return where() + "windows overlap";
                windows.append(w);
            }
        } else if (s.type == 0x15) {
            const QByteArray& b = s.body;
            const int id = be16(b, 0);
            if (uchar(b[3]) & 0x80) { // first fragment
                const QSize size(be16(b, 7), be16(b, 9));
                if (!objectSize.contains(id))
                    epochPixels += qint64(size.width()) * size.height();
                objectSize[id] = size;
                if (epochPixels > 4 * 1024 * 1024)
                    return where() + "more than 4 MiB of objects in the epoch";
            }
        } else if (s.type == 0x80) {
            for (const Placed& p : placed) {
                if (p.window >= windows.size())
                    return where() + "an object in a window not defined";
                if (!objectSize.contains(p.id))
                    return where() + "an object not defined";
                const QRect obj(QPoint(p.x, p.y), objectSize[p.id]);
                if (!windows[p.window].contains(obj))
                    return where() + "an object outside its window";
            }
            inSet = false;
        }
        return QString();
    };
    const QString framing = forEachSegment(path, [&](const Segment& s) {
        problem = check(s);
        return problem.isEmpty();
    });
    if (!framing.isEmpty())
        return framing;
    if (!problem.isEmpty())
        return problem;
    return inSet ? QString("the last display set has no end") : QString();
}

} // namespace pgsread

#endif
