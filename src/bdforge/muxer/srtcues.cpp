/*
 * Cuts SRT text down to a given end time, measures a media file's length through FFmpeg and words
 * a report of what was cut. Trimming goes in two passes: the first splits the text into lines and
 * records where each cue begins and where its end time lies, the second copies the cues that
 * remain. Lines are carried as raw bytes, so encoding and line endings survive. The functions
 * share no state; counts travel in SrtTrim.
 */
#include <bdforge/muxer/srtcues.h>

#include <QDir>
#include <QFile>
#include <QList>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

// "hh:mm:ss,mmm" from `pos` (dots and short fractions too); -1 when it is not one.
qint64 readTime(const QByteArray& line, int& pos) {
    qint64 parts[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
        const int start = pos;
        // Nine digits at most per part keep the millisecond sum well inside qint64. Minutes and
        // seconds have no upper limit: 00:90:00 reads as 5400000.
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && pos - start < 9)
            parts[p] = parts[p] * 10 + (line[pos++] - '0');
        if (pos == start)
            return -1;
        if (p < 2) {
            if (pos >= line.size() || line[pos] != ':')
                return -1;
            ++pos;
        }
    }
    qint64 ms = 0;
    if (pos < line.size() && (line[pos] == ',' || line[pos] == '.')) {
        ++pos;
        int digits = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
            // Digits past the third are skipped but still consumed, so the end's text range covers
            // them: ",1239" gives 123.
            if (digits < 3)
                ms = ms * 10 + (line[pos] - '0');
            ++digits;
            ++pos;
        }
        // A short fraction is scaled up: ",5" becomes 500, and no fraction leaves 0.
        for (int d = digits; d < 3; ++d)
            ms *= 10;
    }
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + ms;
}

// A cue's timing line: its start and end, and where the end's text lies.
bool timingLine(const QByteArray& line, qint64* start, qint64* end, int* endFrom, int* endTo) {
    int pos = 0;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
    *start = readTime(line, pos);
    if (*start < 0)
        return false;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    if (!line.mid(pos).startsWith("-->"))
        return false;
    pos += 3;
    while (pos < line.size() && line[pos] == ' ')
        ++pos;
    *endFrom = pos;
    *end = readTime(line, pos);
    *endTo = pos;
    // Whatever follows the end time, such as coordinates, is accepted and stays outside
    // endFrom..endTo.
    return *end >= 0;
}

bool blank(const QByteArray& line) {
    return line.trimmed().isEmpty();
}

// 3723045 gives "01:02:03,045"; hours from 100 on simply take more digits.
QByteArray timeText(qint64 ms) {
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

} // namespace

QByteArray trimSrtCues(const QByteArray& srt, qint64 endMs, SrtTrim* trim) {
    SrtTrim t;
    // Lines with their endings, so that what is kept stays as it was.
    QList<QByteArray> lines;
    for (int from = 0; from < srt.size();) {
        int nl = srt.indexOf('\n', from);
        // A last line without a newline runs to the end of the text.
        nl = nl < 0 ? srt.size() : nl + 1;
        lines.append(srt.mid(from, nl - from));
        from = nl;
    }
    // A cue starts at its number line (the line before its timing line, after a
    // blank one) and runs to the next cue's start.
    struct Cue {
        int first;
        int timing;
        qint64 start, end;
        // Byte offsets into the timing line; they hold for the full line too, since only its
        // ending was chopped before parsing.
        int endFrom, endTo;
    };
    QList<Cue> cues;
    for (int i = 0; i < lines.size(); ++i) {
        Cue c;
        QByteArray bare = lines[i];
        while (bare.endsWith('\n') || bare.endsWith('\r'))
            bare.chop(1);
        if (!timingLine(bare, &c.start, &c.end, &c.endFrom, &c.endTo))
            continue;
        c.timing = i;
        c.first = i;
        if (i > 0 && !blank(lines[i - 1]) && (i == 1 || blank(lines[i - 2])))
            c.first = i - 1;
        if (!cues.isEmpty() && c.first <= cues.last().timing)
            c.first = i;
        cues.append(c);
    }
    t.cues = cues.size();
    QByteArray out;
    out.reserve(srt.size());
    // Text before the first cue is kept; without cues that is the whole input.
    const int head = cues.isEmpty() ? lines.size() : cues.first().first;
    for (int i = 0; i < head; ++i)
        out += lines[i];
    for (int k = 0; k < cues.size(); ++k) {
        const Cue& c = cues[k];
        // The largest start, since cues need not be in time order.
        t.lastStartMs = qMax(t.lastStartMs, c.start);
        if (c.start >= endMs) {
            ++t.dropped;
            continue;
        }
        // The block includes the blank lines after the text, so they go with a dropped cue.
        // Remaining cues keep their old numbers.
        const int stop = k + 1 < cues.size() ? cues[k + 1].first : lines.size();
        for (int i = c.first; i < stop; ++i) {
            // With endMs 60000, a cue from 58000 to 61500 now ends at 00:01:00,000; one ending
            // exactly at 60000 is untouched.
            if (i == c.timing && c.end > endMs) {
                ++t.shortened;
                QByteArray line = lines[i];
                line.replace(c.endFrom, c.endTo - c.endFrom, timeText(endMs));
                out += line;
            } else {
                out += lines[i];
            }
        }
    }
    if (trim)
        *trim = t;
    return out;
}

qint64 mediaLengthMs(const QString& path) {
    AVFormatContext* ctx = nullptr;
    const AVInputFormat* any = nullptr;
    // On failure FFmpeg has already freed the context, so there is nothing to close.
    if (avformat_open_input(&ctx, QFile::encodeName(path).constData(), any, nullptr) < 0)
        return -1;
    qint64 ms = -1;
    // An unknown duration is a negative value and fails this test, leaving -1.
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->duration > 0)
        ms = av_rescale(ctx->duration, 1000, AV_TIME_BASE);
    avformat_close_input(&ctx);
    return ms;
}

QString srtTrimText(const QString& srt, const SrtTrim& trim, const QString& video,
                    qint64 lengthMs) {
    QStringList cut;
    if (trim.dropped > 0)
        cut << QStringLiteral("%1 of its %2 cues start at or after the end and are left out")
                   .arg(trim.dropped)
                   .arg(trim.cues);
    if (trim.shortened > 0)
        cut << QStringLiteral("%1 running past the end now ends with it").arg(trim.shortened);
    return QStringLiteral("%1 goes on past the end of %2 (%3 s): %4.")
        .arg(QDir::toNativeSeparators(srt), QDir::toNativeSeparators(video))
        .arg(double(lengthMs) / 1000.0, 0, 'f', 3)
        .arg(cut.join(QStringLiteral("; ")));
}
