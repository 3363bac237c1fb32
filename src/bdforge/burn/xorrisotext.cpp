/*
 * Turns three kinds of xorriso output into values with regular expressions and prefix tests, line
 * by line, keeping nothing between calls. Lines that match no known form are skipped, so a report
 * without the expected lines yields an empty list, a default state or -1 rather than an error.
 */
#include <bdforge/burn/xorrisotext.h>

#include <QRegularExpression>

QStringList xorrisoDrives(const QString& report) {
    // "0  -dev '/dev/sr0' rwrw-- :  'VENDOR  ' 'MODEL'"
    static const QRegularExpression dev(QStringLiteral("-dev '([^']+)'"));
    QStringList drives;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = dev.match(line);
        if (m.hasMatch())
            drives << m.captured(1);
    }
    return drives;
}

namespace {

// The value of a "Name : value" line, null when the line is another one.
QString field(const QString& line, const char* name) {
    // Only blanks may stand between name and colon, so "Media status : is blank" matches "Media
    // status", while a longer label that merely begins with the name does not.
    const QString key = QLatin1String(name);
    if (!line.startsWith(key))
        return QString();
    const int colon = line.indexOf(QLatin1Char(':'), key.size());
    if (colon < 0 || !line.mid(key.size(), colon - key.size()).trimmed().isEmpty())
        return QString();
    return line.mid(colon + 1).trimmed();
}

} // namespace

BurnMediaState xorrisoMediaState(const QString& report) {
    BurnMediaState state;
    static const QRegularExpression space(QStringLiteral("^(\\d+)s$"));
    // Fields may come in any order; when one is repeated, the later line wins.
    for (QString line : report.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        QString value = field(line, "Media current");
        if (!value.isNull()) {
            state.kind = value;
            state.present = !value.startsWith(QLatin1String("is not present")) &&
                            !value.startsWith(QLatin1String("is not recognizable"));
            state.fileTarget = value.startsWith(QLatin1String("stdio file"));
            continue;
        }
        value = field(line, "Media status");
        if (!value.isNull()) {
            state.status = value;
            state.blank = value.startsWith(QLatin1String("is blank"));
            continue;
        }
        value = field(line, "Media space");
        if (!value.isNull()) {
            const QRegularExpressionMatch m = space.match(value);
            // Counts 2048-byte blocks: "12219392s" becomes 25025314816 bytes. A value of any other
            // form leaves freeBytes as it was.
            if (m.hasMatch())
                state.freeBytes = m.captured(1).toLongLong() * 2048;
        }
    }
    return state;
}

double xorrisoWriteProgress(const QString& line) {
    static const QRegularExpression written(
        QStringLiteral("UPDATE :\\s+(\\d+) of\\s+(\\d+) MB written"));
    const QRegularExpressionMatch m = written.match(line);
    if (!m.hasMatch())
        return -1;
    const double total = m.captured(2).toDouble();
    // "16 of 28 MB" gives about 57.1. A total of 0 counts as no progress, and a count above the
    // total is capped at 100.
    return total > 0 ? qMin(100.0, 100.0 * m.captured(1).toDouble() / total) : 0.0;
}
