// The background picture of a menu: the first frame of its clip, decoded by FFmpeg.

#include "background_p.h"
#include "colour_p.h"
#include "discfiles_p.h"
#include "isolate_p.h"
#include "safefile_p.h"

#include <bdforge/discview/menupreview.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace bdforge {
namespace discview {

namespace {

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// Converts pixel by pixel, taking the nearest chroma sample without interpolation. `out` is
// assigned only at the end, so a refused format leaves the caller's image as it was.
bool frameToImage(const AVFrame* f, QImage* out, QString* error) {
    const auto format = AVPixelFormat(f->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    // `sample` below reads whole little-endian bytes straight from the frame's planes, so formats
    // that are bit-packed, big-endian, palette-indexed or held in hardware surfaces can't go
    // through it, and RGB would get the wrong conversion.
    const uint64_t unsupported = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                 AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE |
                                 AV_PIX_FMT_FLAG_HWACCEL;
    // The descriptor is null for a format FFmpeg doesn't know. Fewer than three components means
    // there is no chroma pair to read, as with grey pictures.
    if (!d || (d->flags & unsupported) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        d->nb_components < 3 || d->comp[0].depth < 8 || d->comp[0].depth > 16) {
        *error = QStringLiteral("its picture format %1 is not a planar YCbCr format")
                     .arg(QLatin1String(d ? d->name : "unknown"));
        return false;
    }
    // The height only decides when the stream doesn't. A tag listed in the switch overrides it,
    // while an unspecified or other colour space keeps this choice.
    YcbcrMatrix m = matrixForHeight(f->height);
    switch (f->colorspace) {
    case AVCOL_SPC_BT709:
        m = Bt709;
        break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
        m = Bt601;
        break;
    default:
        break;
    }
    // The YUVJ formats are full range by definition, so they count as such even when the frame's
    // `color_range` is unset.
    m.fullRange = f->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                  format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
                  format == AV_PIX_FMT_YUVJ440P;

    // Returns component `c` scaled down to 8 bits, whatever its depth: a 10-bit luma of 940
    // becomes 940 >> 2 = 235. `comp.step` and `comp.offset` also cover chroma interleaved in one
    // plane, as in NV12.
    auto sample = [&](int c, int x, int y) {
        const AVComponentDescriptor& comp = d->comp[c];
        const uint8_t* p = f->data[comp.plane] + qint64(y) * f->linesize[comp.plane] +
                           qint64(x) * comp.step + comp.offset;
        if (comp.depth <= 8)
            return int(p[0] >> comp.shift);
        const int v = (p[0] | p[1] << 8) >> comp.shift;
        return v >> (comp.depth - 8);
    };
    QImage img(f->width, f->height, QImage::Format_RGB32);
    for (int y = 0; y < f->height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Chroma planes may be smaller than luma. In 4:2:0 both shifts are 1, so the pixel at x =
        // 5, y = 3 takes the chroma sample at 2, 1.
        const int cy = y >> d->log2_chroma_h;
        for (int x = 0; x < f->width; ++x) {
            const int cx = x >> d->log2_chroma_w;
            line[x] = ycbcrToRgb(sample(0, x, y), sample(1, cx, cy), sample(2, cx, cy), m);
        }
    }
    *out = img;
    return true;
}

} // namespace

namespace {

// FFmpeg expects AVERROR_EOF at the end, not 0. A failed read gives a negative count and is
// reported as the end too.
int readPacket(void* opaque, uint8_t* buf, int size) {
    const qint64 got = static_cast<QIODevice*>(opaque)->read(reinterpret_cast<char*>(buf), size);
    return got > 0 ? int(got) : AVERROR_EOF;
}

// AVSEEK_SIZE asks for the length and must not move the device. Otherwise the offset is made
// absolute: SEEK_END with -200 on a 1000-byte device seeks to 800 and returns 800.
int64_t seekPacket(void* opaque, int64_t offset, int whence) {
    auto* dev = static_cast<QIODevice*>(opaque);
    if (whence == AVSEEK_SIZE)
        return dev->size();
    const qint64 base = whence == SEEK_CUR ? dev->pos() : whence == SEEK_END ? dev->size() : 0;
    return dev->seek(base + offset) ? base + offset : -1;
}

// The first frame of the clip at `path` or, without a path, read from `device`;
// `shown` names it in messages.
bool decodeFirstFrame(const QString& shown, const QString& path, QIODevice* device, QImage* frame,
                      QString* error) {
    noteReading(QStringLiteral("FFmpeg"), shown);
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    if (device) {
        const int bufferSize = 192 * 1024;
        // Must come from `av_malloc`, since FFmpeg may free this buffer and put another in its
        // place. That is why the clean-up frees `io->buffer` and not this pointer.
        auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
        io = buffer ? avio_alloc_context(buffer, bufferSize, 0, device, readPacket, nullptr,
                                         seekPacket)
                    : nullptr;
        fmt = io ? avformat_alloc_context() : nullptr;
        if (!fmt) {
            if (io)
                av_freep(&io->buffer);
            avio_context_free(&io);
            *error = QStringLiteral("cannot open %1: out of memory").arg(shown);
            return false;
        }
        fmt->pb = io;
    }
    // With a device the data comes through `fmt->pb`, so no name is passed.
    int rc = avformat_open_input(&fmt, device ? nullptr : QFile::encodeName(path).constData(),
                                 nullptr, nullptr);
    if (rc < 0) {
        // On failure `avformat_open_input` frees `fmt` itself but not an I/O context supplied by
        // the caller, so `io` is still released here.
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
        *error = QStringLiteral("cannot open %1: %2").arg(shown, avError(rc));
        return false;
    }
    AVCodecContext* ctx = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // Holds the addresses of the pointers, so a decoder context allocated later is released as
    // well, on every return from here on. The demuxer is closed before `io` because it reads
    // through it; closing it leaves a caller's I/O context alone. Pointers still null are accepted
    // by these calls.
    struct Release {
        AVFormatContext** fmt;
        AVIOContext** io;
        AVCodecContext** ctx;
        AVPacket** pkt;
        AVFrame** f;
        ~Release() {
            av_frame_free(f);
            av_packet_free(pkt);
            avcodec_free_context(ctx);
            avformat_close_input(fmt);
            if (*io)
                av_freep(&(*io)->buffer);
            avio_context_free(io);
        }
    } release{&fmt, &io, &ctx, &pkt, &f};

    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(shown, why);
        return false;
    };
    if (!pkt || !f)
        return fail(QStringLiteral("out of memory"));
    if ((rc = avformat_find_stream_info(fmt, nullptr)) < 0)
        return fail(avError(rc));
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec)
        return fail(QStringLiteral("no video stream FFmpeg can decode"));
    ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) < 0 ||
        (rc = avcodec_open2(ctx, codec, nullptr)) < 0)
        return fail(QStringLiteral("the video decoder cannot be opened"));
    // Feeds one video packet at a time and asks for a picture after each. Decoders often need
    // several packets before the first one comes out, which shows as EAGAIN and continues the
    // loop.
    for (;;) {
        const int read = av_read_frame(fmt, pkt);
        if (read >= 0 && pkt->stream_index != index) {
            av_packet_unref(pkt);
            continue;
        }
        // When nothing more can be read, the null packet tells the decoder to hand out the
        // pictures it is still holding back, so a clip of a single frame works too.
        avcodec_send_packet(ctx, read >= 0 ? pkt : nullptr);
        av_packet_unref(pkt);
        const int got = avcodec_receive_frame(ctx, f);
        if (got == 0) {
            QString why;
            if (!frameToImage(f, frame, &why))
                return fail(why);
            return true;
        }
        // After the flush no more input will come, so a missing picture is final. This also
        // guarantees that the loop ends.
        if (got != AVERROR(EAGAIN) || read < 0)
            return fail(QStringLiteral("no picture could be decoded"));
    }
}

} // namespace

// A folder's clip is decoded by its path, an image's through a device opened on the file inside
// it. `dev` stays alive until decoding has finished and closed its contexts.
bool firstVideoFrame(const DiscFiles& files, const QString& rel, QImage* frame, QString* error) {
    if (!files.isImage())
        return bdforge::firstVideoFrame(files.localPath(rel), frame, error);
    const QString shown = files.shown(rel);
    std::unique_ptr<QIODevice> dev = files.openFile(rel, -1, false);
    if (!dev) {
        *error = QStringLiteral("cannot open %1: %2")
                     .arg(shown, QStringLiteral("no such file in the image"));
        return false;
    }
    return decodeFirstFrame(shown, QString(), dev.get(), frame, error);
}

} // namespace discview

bool firstVideoFrame(const QString& m2tsPath, QImage* frame, QString* error) {
    QString why;
    const int fd = discview::openRegularFile(m2tsPath, -1, &why);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(discview::native(m2tsPath), why);
        return false;
    }
    ::close(fd);
    // The null device makes FFmpeg open and read the path itself.
    return discview::decodeFirstFrame(discview::native(m2tsPath), m2tsPath, nullptr, frame, error);
}

} // namespace bdforge
