/*
 * Turns an audio file into interleaved 16-bit samples at 48 kHz. Packets go from libavformat to
 * the decoder, frames from there through the resampler, and the result is appended to the caller's
 * vector until the length limit is passed. Once the input ends, the decoder is drained first and
 * the resampler after it, as each may still hold sound. A failure sets the error text and returns
 * false, and the local holder frees the FFmpeg objects.
 */
#include <bdforge/project/buttonsound.h>

#include <bdforge/prepare/prepare_p.h>

#include <QFile>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace bdforge {
namespace {

// Owns the FFmpeg objects of one decode, so each early return can simply leave. The free functions
// accept null, which covers a decode that stopped half way through its setup.
struct Audio {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Audio() {
        swr_free(&swr);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&fmt);
    }
};

} // namespace

bool decodeButtonSound(const QString& path, int* channels, QVector<qint16>* samples,
                       QString* error) {
    Audio a;
    std::string message;
    if (prep::openInput(QFile::encodeName(path).toStdString(), &a.fmt, &message) != 0 ||
        avformat_find_stream_info(a.fmt, nullptr) < 0) {
        *error = QStringLiteral("cannot be read as audio: %1").arg(path);
        return false;
    }
    // Takes the stream libavformat ranks best, which need not be the first one.
    const int index = av_find_best_stream(a.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        *error = QStringLiteral("has no audio stream: %1").arg(path);
        return false;
    }
    const AVStream* st = a.fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    a.codec = codec ? avcodec_alloc_context3(codec) : nullptr;
    a.frame = av_frame_alloc();
    a.packet = av_packet_alloc();
    if (!a.codec || !a.frame || !a.packet ||
        avcodec_parameters_to_context(a.codec, st->codecpar) < 0 ||
        avcodec_open2(a.codec, codec, nullptr) < 0) {
        *error = QStringLiteral("its audio cannot be decoded: %1").arg(path);
        return false;
    }
    *channels = a.codec->ch_layout.nb_channels >= 2 ? 2 : 1;
    AVChannelLayout out;
    av_channel_layout_default(&out, *channels);
    if (swr_alloc_set_opts2(&a.swr, &out, AV_SAMPLE_FMT_S16, 48000, &a.codec->ch_layout,
                            a.codec->sample_fmt, a.codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(a.swr) < 0) {
        *error = QStringLiteral("its audio cannot be converted: %1").arg(path);
        return false;
    }
    samples->clear();
    // Counts single values, not sample pairs: 10 s give 480000 for mono and 960000 for stereo.
    const qint64 most = qint64(kMaxButtonSoundSeconds * 48000) * *channels;
    // Converts one frame, or with null flushes what the resampler holds; false once the total
    // passes the limit.
    auto take = [&](const AVFrame* f) {
        // An upper bound that includes samples still buffered, so the vector is grown to it and
        // then cut back to what was written.
        const int room = swr_get_out_samples(a.swr, f ? f->nb_samples : 0);
        if (room <= 0)
            return true;
        const int at = samples->size();
        samples->resize(at + room * *channels);
        uint8_t* dst = reinterpret_cast<uint8_t*>(samples->data() + at);
        const uint8_t** src = f ? const_cast<const uint8_t**>(f->extended_data) : nullptr;
        const int got = swr_convert(a.swr, &dst, room, src, f ? f->nb_samples : 0);
        samples->resize(at + qMax(0, got) * *channels);
        return samples->size() <= most;
    };
    bool draining = false, ok = true;
    while (ok) {
        if (!draining) {
            if (av_read_frame(a.fmt, a.packet) < 0) {
                draining = true;
                avcodec_send_packet(a.codec, nullptr);
            } else {
                if (a.packet->stream_index == index)
                    avcodec_send_packet(a.codec, a.packet);
                av_packet_unref(a.packet);
            }
        }
        // Frames are taken until the decoder wants more input; AVERROR_EOF comes after the null
        // packet has drained it.
        int r = 0;
        while (ok && (r = avcodec_receive_frame(a.codec, a.frame)) == 0) {
            ok = take(a.frame);
            av_frame_unref(a.frame);
        }
        if (r == AVERROR_EOF)
            break;
    }
    if (ok)
        ok = take(nullptr);
    // Only take() clears ok, so this is always the length limit; the samples decoded so far stay
    // in the vector.
    if (!ok) {
        *error = QStringLiteral("is longer than %1 seconds, too long for a button sound: %2")
                     .arg(kMaxButtonSoundSeconds)
                     .arg(path);
        return false;
    }
    if (samples->isEmpty()) {
        *error = QStringLiteral("holds no sound: %1").arg(path);
        return false;
    }
    return true;
}

} // namespace bdforge
