/*
 * Parses, prints, reads and checks chapter times, all held as whole milliseconds. Project values
 * become times through parseChapterTime, while readSourceTimes takes them from a media file and
 * shifts them to its start. chapterListFault then walks a list in order and words the first fault
 * with clockText, and counts marks with chapterMarks, which adds one for a start the list lacks.
 */
#include <bdforge/project/chapters.h>

#include <bdforge/prepare/prepare_p.h>

#include <QFile>
#include <QStringList>

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace bdforge {

namespace {

// Marks a playlist can hold; the title's start is one of them.
constexpr int kMaxMarks = 999;

bool parseSeconds(const QString& text, double* seconds) {
    bool ok = false;
    *seconds = text.toDouble(&ok);
    return ok && std::isfinite(*seconds) && !text.startsWith(QLatin1Char('+'));
}

} // namespace

// A number is taken as seconds, so 270.5 gives 270500, and negative values pass; chapterListFault
// is what refuses those. `ms` is left alone on failure.
bool parseChapterTime(const QJsonValue& value, qint64* ms, QString* problem) {
    if (value.isDouble()) {
        const double s = value.toDouble();
        if (!std::isfinite(s) || std::fabs(s) > 1e9) {
            *problem = QStringLiteral("not a time");
            return false;
        }
        *ms = qint64(std::llround(s * 1000.0));
        return true;
    }
    if (!value.isString()) {
        *problem = QStringLiteral("expected a time such as \"4:30\" or \"1:02:10.5\"");
        return false;
    }
    const QString text = value.toString().trimmed();
    // The sign is cut off before the split and applied to the finished sum, since a leading "-0"
    // part would lose it: "-0:30" gives -30000.
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QStringList parts = (negative ? text.mid(1) : text).split(QLatin1Char(':'));
    bool good = !text.isEmpty() && parts.size() <= 3;
    double total = 0;
    // Each part multiplies the sum so far by 60: "1:02:10.5" runs 1, 62, 3730.5 and gives 3730500
    // ms. The first part has no upper limit of 59, so "90" is 90 seconds. A decimal point is
    // accepted in the last part alone.
    for (int i = 0; good && i < parts.size(); ++i) {
        const QString& part = parts[i];
        const bool last = i == parts.size() - 1;
        double v = 0;
        bool digits = !part.isEmpty();
        for (QChar c : part)
            digits = digits && (c.isDigit() || (last && c == QLatin1Char('.')));
        good = digits && parseSeconds(part, &v);
        // Minutes and seconds after a larger unit stay below 60.
        if (good && i > 0 && v >= 60)
            good = false;
        total = total * 60 + v;
    }
    // As for numbers: beyond this the milliseconds no longer fit.
    if (!(total <= 1e9))
        good = false;
    if (!good) {
        *problem = QStringLiteral("\"%1\" is not a time such as \"4:30\" or \"1:02:10.5\"")
                       .arg(value.toString());
        return false;
    }
    *ms = qint64(std::llround(total * 1000.0)) * (negative ? -1 : 1);
    return true;
}

// Works on the absolute value so that the remainders stay positive: -90500 gives "-0:01:30.500".
// Hours are neither padded nor wrapped at 24.
QString clockText(qint64 ms) {
    const qint64 a = qAbs(ms);
    return QStringLiteral("%1%2:%3:%4.%5")
        .arg(ms < 0 ? QStringLiteral("-") : QString())
        .arg(a / 3600000)
        .arg((a / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((a / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(a % 1000, 3, 10, QLatin1Char('0'));
}

SourceTimes readSourceTimes(const QString& path) {
    SourceTimes times;
    // Opened as the planner opens user files: the file itself only, within a
    // bound of tracks.
    AVFormatContext* ctx = nullptr;
    std::string message;
    if (prep::openInput(QFile::encodeName(path).toStdString(), &ctx, &message) != 0)
        return times;
    // Set before the streams are examined: if that fails, the length stays -1 but the container
    // name and chapters are still read.
    times.opened = true;
    if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->duration > 0)
        times.durationMs = av_rescale(ctx->duration, 1000, AV_TIME_BASE);
    times.container = QString::fromLatin1(ctx->iformat ? ctx->iformat->name : "");
    // Chapter times count from the container's start, as the title's do.
    const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    for (unsigned i = 0; i < ctx->nb_chapters; ++i) {
        const AVChapter* c = ctx->chapters[i];
        // Each chapter has its own time base, whereas start_time counts in AV_TIME_BASE units, so
        // both go to milliseconds first. A chapter at 11400 ms in a file starting at 1400 ms
        // becomes 10000; one before the start becomes 0.
        const int64_t at = av_rescale_q(c->start, c->time_base, AVRational{1, 1000});
        times.chapters << qMax<qint64>(0, at - av_rescale(start, 1000, AV_TIME_BASE));
    }
    avformat_close_input(&ctx);
    return times;
}

// `problem` must be empty on entry, because text in it is what marks a fault. Comparing with the
// previous time is enough, as the walk stops at the first one out of order. A time equal to the
// duration is already a fault.
int chapterListFault(const QVector<qint64>& chapters, qint64 durationMs, QString* problem) {
    for (int c = 0; c < chapters.size(); ++c) {
        const qint64 t = chapters[c];
        if (t < 0)
            *problem = QStringLiteral("%1 is negative").arg(clockText(t));
        else if (c > 0 && t == chapters[c - 1])
            *problem = QStringLiteral("%1 is given twice").arg(clockText(t));
        else if (c > 0 && t < chapters[c - 1])
            *problem = QStringLiteral("%1 comes after %2; chapter times must rise")
                           .arg(clockText(t), clockText(chapters[c - 1]));
        else if (durationMs >= 0 && t >= durationMs)
            *problem = QStringLiteral("%1 lies past the title's end (%2)")
                           .arg(clockText(t), clockText(durationMs));
        if (!problem->isEmpty())
            return c;
    }
    // 999 times beginning at 0 just fit; 999 beginning later make 1000 marks and are refused.
    const int marks = chapterMarks(chapters);
    if (marks > kMaxMarks) {
        *problem = QStringLiteral("%1 chapters (the title's start counts as one); a title holds at "
                                  "most %2")
                       .arg(marks)
                       .arg(kMaxMarks);
        return int(chapters.size());
    }
    return -1;
}

// {0, 60000} gives 2, {60000} also gives 2, and an empty list gives 1.
int chapterMarks(const QVector<qint64>& chapters) {
    return int(chapters.size()) + (chapters.isEmpty() || chapters.first() != 0 ? 1 : 0);
}

} // namespace bdforge
