#include <bdforge/util/textutil.h>

#include <QCoreApplication>
#include <QDir>

#include <cmath>

QLocale locale;

namespace {

const QChar kQuote = QLatin1Char('"');

QString decimalPointOf(const QLocale& loc) {
    // QChar in Qt 5, QString in Qt 6.
    return QString(loc.decimalPoint());
}

// Every comma and point of `text` replaced by `point`, in one pass so that a
// point text holding either character is not replaced again.
QString withDecimalPoint(const QString& text, const QString& point) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('.'))
            out += point;
        else
            out += c;
    }
    return out;
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Locale first, then the locale-neutral form; group separators are not
// accepted, so "12.345" never reads as twelve thousand under a comma locale.
double parseDouble(const QString& text) {
    QLocale loc = locale;
    loc.setNumberOptions(loc.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    double value = loc.toDouble(text, &ok);
    if (ok)
        return value;
    value = QLocale::c().toDouble(text, &ok);
    return ok ? value : 0.0;
}

QString zeroPadded(qint64 value, int width) {
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

int getCharsetCode(const QString& charsetName) {
    Q_UNUSED(charsetName);
    return 0;
}

QString getTempPath() {
    return QDir::tempPath();
}

QString getLibPath() {
    return QCoreApplication::applicationDirPath();
}

namespace {
QString& tsMuxerOverride() {
    static QString path;
    return path;
}
} // namespace

void setTsMuxerProgram(const QString& path) {
    tsMuxerOverride() = path;
}

QString tsMuxerProgram() {
    const QString& set = tsMuxerOverride();
    return QDir::toNativeSeparators(set.isEmpty() ? getLibPath() + QStringLiteral("/tsMuxeR")
                                                  : set);
}

QString timeMeasureToStr(TimeMeasure measure) {
    switch (measure) {
    case TM_MSEC:
        return QStringLiteral("msec");
    case TM_SEC:
        return QStringLiteral("sec");
    case TM_MIN:
        return QStringLiteral("min");
    }
    return QString();
}

float myStrToFloat(QString text) {
    // QString::toFloat reads only the C format, so the text rewritten to the
    // locale's decimal point is read with the locale itself; the point form
    // is the fallback for locales whose other number symbols differ.
    bool ok = false;
    float value = locale.toFloat(withDecimalPoint(text, decimalPointOf(locale)), &ok);
    if (ok)
        return value;
    value = QLocale::c().toFloat(withDecimalPoint(text, QStringLiteral(".")), &ok);
    return ok ? value : 0.0f;
}

QString toNativeDecPoint(QString text) {
    return withDecimalPoint(text, decimalPointOf(locale));
}

QString myFloatToStr(float value) {
    QString text = QString::number(static_cast<double>(value), 'g', 6);
    const QString point = decimalPointOf(locale);
    if (point != QLatin1String("."))
        text.replace(point, QStringLiteral("."));
    return text;
}

QString toFixedDecPoint(double value, int decimals) {
    return QString::number(value, 'f', decimals).replace(QLatin1Char(','), QLatin1Char('.'));
}

QString fpsTextToFpsStr(const QString& fpsText) {
    const qsizetype slash = fpsText.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return myFloatToStr(myStrToFloat(fpsText));
    const float numerator = myStrToFloat(fpsText.left(slash));
    const float denominator = myStrToFloat(fpsText.mid(slash + 1));
    // A zero denominator gives inf or nan, written as Qt writes them.
    const float rate = numerator / denominator;
    return toFixedDecPoint(static_cast<double>(rate), 3);
}

QString extractStringFromDescr(const QString& descr, const QString& key, int length) {
    if (descr.isEmpty())
        return QString();
    const qsizetype pos = descr.indexOf(key);
    if (pos < 0)
        return QString();
    const qsizetype start = pos + key.size();
    return length < 0 ? descr.mid(start) : descr.mid(start, length);
}

float extractFloatFromDescr(const QString& descr, const QString& key) {
    qsizetype start = 0;
    if (!key.isEmpty()) {
        const qsizetype pos = descr.indexOf(key);
        if (pos < 0)
            return 0.0f;
        start = pos + key.size();
    }
    qsizetype end = start;
    while (end < descr.size()) {
        const QChar c = descr.at(end);
        if (!isAsciiDigit(c) && c != QLatin1Char('.') && c != QLatin1Char('-'))
            break;
        ++end;
    }
    return myStrToFloat(descr.mid(start, end - start));
}

QString quoteStr(const QString& text) {
    if (text.isEmpty())
        return text;
    QString out;
    out.reserve(text.size() + 2);
    if (!text.startsWith(kQuote))
        out += kQuote;
    out += text;
    if (!text.endsWith(kQuote))
        out += kQuote;
    return out;
}

QString unquoteStr(QString text) {
    text = text.trimmed();
    if (text.isEmpty())
        return text;
    qsizetype begin = 0;
    qsizetype end = text.size();
    if (text.at(0) == kQuote)
        begin = 1;
    if (end > begin && text.at(end - 1) == kQuote)
        --end;
    return text.mid(begin, end - begin);
}

QString myUnquoteStr(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    while (i < trimmed.size()) {
        const QChar c = trimmed.at(i);
        if (c != QLatin1Char(' ') && c != QLatin1Char('+') && c != kQuote)
            break;
        ++i;
    }
    if (i == trimmed.size())
        return QString();
    QString out = trimmed.mid(i);
    if (out.endsWith(kQuote))
        out.chop(1);
    return out;
}

QString changeFileExt(const QString& fileName, const QString& newExt) {
    const QString name = unquoteStr(fileName);
    // The suffix is looked for in the file-name part only: "dir.x/movie" has none.
    qsizetype sep = name.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    sep = qMax(sep, name.lastIndexOf(QLatin1Char('\\')));
#endif
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > sep) // also a trailing point, whose suffix is empty
        return name.left(dot + 1) + newExt;
    return name + QLatin1Char('.') + newExt;
}

QString floatToTime(double seconds, char separator) {
    if (std::isnan(seconds))
        seconds = 0.0;
    const bool negative = seconds < 0.0;
    // Keeps the conversion to an integer defined for any input.
    const double magnitude = std::fmin(std::fabs(seconds), 9.0e18);
    const qint64 whole = static_cast<qint64>(magnitude);
    // The fraction of a decimal input such as 2.3 comes out a hair below its
    // value (0.29999...); a nanosecond of slack keeps it from losing a
    // millisecond, and the cap keeps truncation from reaching the next second.
    qint64 millis = static_cast<qint64>((magnitude - static_cast<double>(whole)) * 1000.0 + 1e-6);
    if (millis > 999)
        millis = 999;

    QString out;
    if (negative && (whole > 0 || millis > 0))
        out += QLatin1Char('-');
    out += zeroPadded(whole / 3600, 2);
    out += QLatin1Char(':');
    out += zeroPadded(whole % 3600 / 60, 2);
    out += QLatin1Char(':');
    out += zeroPadded(whole % 60, 2);
    out += QLatin1Char(separator);
    out += zeroPadded(millis, 3);
    return out;
}

bool isProgress(const QString& line, double& percent) {
    if (line.isEmpty())
        return false;
    const qsizetype marker = line.indexOf(QLatin1String("% complete"));
    if (marker < 0)
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (isAsciiDigit(line.at(i))) {
            start = i;
            break;
        }
    }
    percent = start <= marker ? parseDouble(line.mid(start, marker - start)) : 0.0;
    return true;
}
