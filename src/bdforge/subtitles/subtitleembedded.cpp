// Text subtitle tracks inside media files (MKV, MP4), read packet by packet
// with FFmpeg through the project's protected open.

#include <bdforge/subtitles/textsubtitles_p.h>

#include <bdforge/prepare/prepare_p.h>

#include <QFile>

#include <algorithm>

namespace bdforge {
namespace {

// Reads text subtitle streams out of one media file in a single pass and fills one TextSubtitles
// for each requested stream. readEmbeddedTextSubtitles opens the file, startTrack checks a stream
// and stores its format, header and fonts, addPacket turns packets into cues, and finishTrack
// marks forced cues and sorts. startTrack has to run before the packets, because addPacket decodes
// by the markup it sets. Sorting has to come last, because TrackReader::open is a position in the
// unsorted cue list. A failure at any stage empties the outputs.
constexpr qint64 kMaxFontBytes = 64 << 20;

// Rescales from the stream's time base to milliseconds: 180000 in a base of 1/90000 gives 2000.
qint64 msOf(int64_t ts, AVRational tb) {
    return av_rescale_q(ts, tb, AVRational{1, 1000});
}

// MP4 timed text: a 16-bit length, the UTF-8 text, then style boxes.
QString movText(const AVPacket* pkt) {
    // Without the two length bytes there is no text to find.
    if (pkt->size < 2)
        return QString();
    const int len = (pkt->data[0] << 8) | pkt->data[1];
    // The stored length may claim more than the packet holds, so it is capped: a length of 40 in a
    // 12-byte packet reads 10 bytes. With a length of 5 in that packet, the 5 bytes after the text
    // are style boxes and are left out.
    const int n = qMin(len, pkt->size - 2);
    return QString::fromUtf8(reinterpret_cast<const char*>(pkt->data + 2), n);
}

// One track being read: where its cues go and the cue still open.
struct TrackReader {
    int stream = -1;
    TextSubtitles::Data* d = nullptr;
    AVRational timeBase{1, 1000};
    int open = -1; // a cue without a duration, ended by the next one
};

// The track's format, header and fonts from its stream; false with `problem`
// when it is no text subtitle track.
bool startTrack(const QString& mediaPath, AVFormatContext* fmt, TrackReader* t, QString* problem) {
    TextSubtitles::Data* d = t->d;
    d->file = mediaPath;
    // The sign is tested first, since -1 cast to unsigned would be a huge index. The caller relies
    // on this check when it uses the index for its reader lists.
    if (t->stream < 0 || unsigned(t->stream) >= fmt->nb_streams) {
        *problem = QStringLiteral("%1: there is no stream %2").arg(mediaPath).arg(t->stream);
        return false;
    }
    AVStream* st = fmt->streams[t->stream];
    t->timeBase = st->time_base;
    const AVCodecID codec = st->codecpar->codec_id;
    switch (codec) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_TEXT:
        d->markup = subs::Markup::Srt;
        d->format = QStringLiteral("subrip");
        break;
    case AV_CODEC_ID_ASS:
    case AV_CODEC_ID_SSA:
        d->markup = subs::Markup::Ass;
        d->format = QStringLiteral("ass");
        break;
    case AV_CODEC_ID_MOV_TEXT:
        d->markup = subs::Markup::Plain;
        d->format = QStringLiteral("mov_text");
        break;
    case AV_CODEC_ID_WEBVTT:
        d->markup = subs::Markup::Vtt;
        d->format = QStringLiteral("webvtt");
        break;
    default:
        *problem = QStringLiteral("%1: stream %2 is not a text subtitle track (%3)")
                       .arg(mediaPath)
                       .arg(t->stream)
                       .arg(QString::fromLatin1(avcodec_get_name(codec)));
        return false;
    }
    d->charset = QStringLiteral("UTF-8");
    // ASS packets carry only the events; the script header with its styles sits in the stream's
    // extradata. A stream without extradata passes an empty header on.
    if (d->markup == subs::Markup::Ass) {
        const AVCodecParameters* par = st->codecpar;
        const QString header =
            par->extradata && par->extradata_size > 0
                ? QString::fromUtf8(reinterpret_cast<const char*>(par->extradata),
                                    par->extradata_size)
                : QString();
        subs::parseAssHeader(header, d);
    }
    // Fonts attached to the file (ASS tracks name them), within reason.
    qint64 fontBytes = 0;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_ATTACHMENT || par->extradata_size <= 0)
            continue;
        const AVDictionaryEntry* mime =
            av_dict_get(fmt->streams[i]->metadata, "mimetype", nullptr, 0);
        // Lower case lets the substring tests below match any spelling of the type; a missing type
        // is left to the codec id alone.
        const QByteArray type = mime ? QByteArray(mime->value).toLower() : QByteArray();
        const bool font = par->codec_id == AV_CODEC_ID_TTF || par->codec_id == AV_CODEC_ID_OTF ||
                          type.contains("font") || type.contains("truetype") ||
                          type.contains("opentype");
        if (!font)
            continue;
        // The limit is on the sum, not on one font. The first font that would pass it ends the
        // loop, so a smaller one after it is left out too.
        if (fontBytes + par->extradata_size > kMaxFontBytes) {
            d->warnings.add(
                QStringLiteral("attached fonts past %1 MB left out").arg(kMaxFontBytes >> 20), 0);
            break;
        }
        fontBytes += par->extradata_size;
        d->fonts.append(
            QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size));
    }
    // Only noted here, as there are no cues yet; finishTrack copies it to them.
    if (st->disposition & AV_DISPOSITION_FORCED)
        d->forcedTrack = true;
    return true;
}

// Needs a packet with a valid pts, which the read loop checks. An end of -1 stands for a packet
// without a duration.
void addPacket(const AVPacket* pkt, TrackReader* t) {
    TextSubtitles::Data* d = t->d;
    const qint64 start = msOf(pkt->pts, t->timeBase);
    const qint64 end = pkt->duration > 0 ? msOf(pkt->pts + pkt->duration, t->timeBase) : -1;
    // Runs before the new text is added, so a packet that yields no cue still ends the open one.
    // The end is kept at least 1 ms after the start, even when both packets share a time.
    if (t->open >= 0) {
        d->cues[size_t(t->open)].endMs = qMax(d->cues[size_t(t->open)].startMs + 1, start);
        t->open = -1;
    }
    const size_t before = d->cues.size();
    const QString text =
        d->markup == subs::Markup::Plain
            ? movText(pkt)
            : QString::fromUtf8(reinterpret_cast<const char*>(pkt->data), pkt->size);
    // A packet at 2000 ms without a duration gets 7000 as its provisional end. If the next packet
    // starts at 4500, the cue is cut to that; if none follows, nothing here replaces the 5-second
    // guess.
    const qint64 provisional = end > start ? end : start + 5000;
    if (d->markup == subs::Markup::Ass)
        subs::addAssPacket(text, start, provisional, d);
    else
        subs::addTextCue(d, start, provisional, text);
    // The size is compared because a packet may add no cue, and then the last cue belongs to an
    // earlier packet and must not be reopened.
    if (d->cues.size() > before && end <= start)
        t->open = int(d->cues.size() - 1);
}

void finishTrack(TrackReader* t) {
    TextSubtitles::Data* d = t->d;
    if (d->forcedTrack)
        for (subs::CueRecord& c : d->cues)
            c.forced = true;
    // Packets need not arrive in order of start time. The stable sort keeps cues with equal starts
    // in the order they were read.
    std::stable_sort(
        d->cues.begin(), d->cues.end(),
        [](const subs::CueRecord& a, const subs::CueRecord& b) { return a.startMs < b.startMs; });
}

} // namespace

bool readEmbeddedTextSubtitles(const QString& mediaPath, const QVector<int>& streamIndexes,
                               const QVector<TextSubtitles*>& out, QString* errorString) {
    // Clears each output, so a caller never finds some tracks filled after a failure. The null
    // test matters because the first check below calls this with null entries present.
    auto fail = [&](const QString& text) {
        if (errorString)
            *errorString = text;
        for (TextSubtitles* o : out)
            if (o)
                o->clear();
        return false;
    };
    if (out.size() != streamIndexes.size() || out.contains(nullptr))
        return fail(QStringLiteral("%1: no place for the cues").arg(mediaPath));
    for (TextSubtitles* o : out)
        o->clear();
    AVFormatContext* fmt = nullptr;
    std::string message;
    if (prep::openInput(QFile::encodeName(mediaPath).toStdString(), &fmt, &message) != 0)
        return fail(QString::fromStdString(message));
    // Closes the input on each return from here on, including the failures inside the loops.
    struct Closer {
        AVFormatContext** f;
        ~Closer() { avformat_close_input(f); }
    } closer{&fmt};
    // By stream index, the tracks reading it (the same track may be asked twice).
    std::vector<TrackReader> tracks(size_t(streamIndexes.size()));
    std::vector<std::vector<size_t>> readers(fmt->nb_streams);
    for (int k = 0; k < streamIndexes.size(); ++k) {
        TrackReader& t = tracks[size_t(k)];
        t.stream = streamIndexes[k];
        t.d = out[k]->data();
        QString problem;
        if (!startTrack(mediaPath, fmt, &t, &problem))
            return fail(problem);
        readers[size_t(t.stream)].push_back(size_t(k));
    }
    // Lets FFmpeg drop packets nobody asked for. Attached fonts are not lost by this, as
    // startTrack has already copied them from the extradata.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (readers[i].empty())
            fmt->streams[i]->discard = AVDISCARD_ALL;

    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return fail(QStringLiteral("Out of memory."));
    int ret = 0;
    while ((ret = av_read_frame(fmt, pkt)) >= 0) {
        if (pkt->stream_index >= 0 && unsigned(pkt->stream_index) < fmt->nb_streams &&
            pkt->pts != AV_NOPTS_VALUE)
            for (size_t k : readers[size_t(pkt->stream_index)])
                addPacket(pkt, &tracks[k]);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // av_read_frame reports the end of the file and real errors alike as negative values. Anything
    // but the end counts as failure, so cues from a partly read file are not passed off as
    // complete.
    if (ret != AVERROR_EOF) {
        QStringList streams;
        for (int i : streamIndexes)
            streams << QString::number(i);
        return fail(QStringLiteral("%1: stream %2 cannot be read to its end (%3)")
                        .arg(mediaPath, streams.join(QStringLiteral(", ")))
                        .arg(QString::fromStdString(prep::avError(ret))));
    }
    for (TrackReader& t : tracks)
        finishTrack(&t);
    return true;
}

// A null `out` becomes a null entry in the list, which the other overload refuses with an error.
bool readEmbeddedTextSubtitles(const QString& mediaPath, int streamIndex, TextSubtitles* out,
                               QString* errorString) {
    return readEmbeddedTextSubtitles(mediaPath, QVector<int>{streamIndex},
                                     QVector<TextSubtitles*>{out}, errorString);
}

} // namespace bdforge
