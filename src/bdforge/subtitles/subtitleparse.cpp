// The SRT, WebVTT and ASS/SSA readers: cue times and text, ASS styles.

#include <bdforge/subtitles/subtitlelines_p.h>
#include <bdforge/subtitles/textsubtitles_p.h>

#include <QRegularExpression>

namespace bdforge {
namespace subs {
namespace {

// Cue times beyond 100 hours are damage, not subtitles.
constexpr qint64 kMaxTimeMs = 100LL * 3600 * 1000;

// "01:02:03,456", "01:02:03.4", "02:03.456" (no hours: WebVTT) into ms; -1 when malformed.
qint64 parseClock(const QString& text, bool hoursOptional) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:(\\d{1,3}):)?(\\d{1,2}):(\\d{1,2})(?:[,.:](\\d{1,3}))?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return -1;
    if (!hoursOptional && m.captured(1).isEmpty())
        return -1;
    const qint64 h = m.captured(1).toLongLong();
    const qint64 min = m.captured(2).toLongLong();
    const qint64 s = m.captured(3).toLongLong();
    if (min >= 60 || s >= 60)
        return -1;
    QString frac = m.captured(4);
    qint64 ms = 0;
    if (!frac.isEmpty()) {
        while (frac.size() < 3)
            frac += QLatin1Char('0');
        ms = frac.toLongLong();
    }
    return ((h * 60 + min) * 60 + s) * 1000 + ms;
}

// "start --> end[ settings]"; false when the line has no arrow. *bad when it has
// one but the times do not read.
bool parseTimeLine(const QString& line, bool hoursOptional, qint64* start, qint64* end,
                   QString* settings, bool* bad) {
    *bad = false;
    const int arrow = line.indexOf(QLatin1String("-->"));
    if (arrow < 0)
        return false;
    const QString left = line.left(arrow);
    QString right = line.mid(arrow + 3).trimmed();
    const int space = right.indexOf(QRegularExpression(QStringLiteral("\\s")));
    if (settings)
        *settings = space >= 0 ? right.mid(space + 1).trimmed() : QString();
    if (space >= 0)
        right = right.left(space);
    *start = parseClock(left, hoursOptional);
    *end = parseClock(right, hoursOptional);
    if (*start < 0 || *end < 0 || *start > kMaxTimeMs || *end > kMaxTimeMs)
        *bad = true;
    return true;
}

bool allDigits(const QString& s) {
    const QString t = s.trimmed();
    if (t.isEmpty())
        return false;
    for (const QChar c : t)
        if (!c.isDigit())
            return false;
    return true;
}

// Stores a finished cue, its text cut to kMaxCueChars.
void addCue(TextSubtitles::Data* d, CueRecord cue, QString text) {
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (cue.endMs <= cue.startMs) {
        d->warnings.add(QStringLiteral("cues that end before they start left out"), cue.line);
        return;
    }
    if (text.trimmed().isEmpty())
        return;
    if (text.size() > kMaxCueChars) {
        text.truncate(kMaxCueChars);
        d->warnings.add(QStringLiteral("cue text longer than %1 characters cut").arg(kMaxCueChars),
                        cue.line);
    }
    cue.text = text.toUtf8();
    // Unknown tags, karaoke and drawings are told while reading, once per kind.
    plainText(cue, d->markup, &d->warnings);
    d->cues.push_back(std::move(cue));
}

QString badTimes(int line, const QString& text) {
    return QStringLiteral("%1: the cue times \"%2\" cannot be read").arg(line).arg(text.left(80));
}

} // namespace

bool parseSrt(LineSource& lines, TextSubtitles::Data* d, QString* error) {
    QString line;
    CueRecord cue;
    QString text;
    bool inCue = false;
    QString pendingIndex; // a number line that may start the next cue
    while (lines.next(&line)) {
        const int n = lines.lineNumber();
        if (n == 1 && line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        qint64 start = 0, end = 0;
        bool bad = false;
        if (parseTimeLine(line, false, &start, &end, nullptr, &bad)) {
            if (bad) {
                *error = badTimes(n, line);
                return false;
            }
            if (inCue) {
                // A cue without the blank line after it: its last line was the number.
                if (!pendingIndex.isEmpty() && text.endsWith(pendingIndex + QLatin1Char('\n')))
                    text.chop(pendingIndex.size() + 1);
                addCue(d, cue, text);
            }
            cue = CueRecord();
            cue.startMs = start;
            cue.endMs = end;
            cue.line = n;
            text.clear();
            inCue = true;
            pendingIndex.clear();
            continue;
        }
        if (line.trimmed().isEmpty()) {
            if (inCue)
                addCue(d, cue, text);
            inCue = false;
            text.clear();
            continue;
        }
        if (!inCue) {
            if (allDigits(line))
                continue;
            if (d->cues.empty()) {
                *error = QStringLiteral("%1: not a SubRip file: expected a cue number or "
                                        "\"00:00:01,000 --> 00:00:02,000\", found \"%2\"")
                             .arg(n)
                             .arg(line.left(80));
                return false;
            }
            d->warnings.add(QStringLiteral("text outside any cue left out"), n);
            continue;
        }
        pendingIndex = allDigits(line) ? line.trimmed() : QString();
        text += line;
        text += QLatin1Char('\n');
    }
    if (inCue)
        addCue(d, cue, text);
    if (d->cues.empty() && lines.lineNumber() > 0) {
        *error = QStringLiteral("%1: no cues in the file").arg(lines.lineNumber());
        return false;
    }
    return true;
}

bool parseVtt(LineSource& lines, TextSubtitles::Data* d, QString* error) {
    QString line;
    CueRecord cue;
    QString text;
    bool inCue = false, skipBlock = false, header = true;
    while (lines.next(&line)) {
        const int n = lines.lineNumber();
        if (n == 1) {
            if (line.startsWith(QChar(0xFEFF)))
                line.remove(0, 1);
            if (!line.startsWith(QLatin1String("WEBVTT"))) {
                *error = QStringLiteral("%1: not a WebVTT file (no \"WEBVTT\" line)").arg(n);
                return false;
            }
            continue;
        }
        if (line.trimmed().isEmpty()) {
            if (inCue)
                addCue(d, cue, text);
            inCue = skipBlock = header = false;
            text.clear();
            continue;
        }
        if (header || skipBlock)
            continue;
        if (inCue) {
            text += line;
            text += QLatin1Char('\n');
            continue;
        }
        if (line.startsWith(QLatin1String("NOTE")) || line.startsWith(QLatin1String("STYLE")) ||
            line.startsWith(QLatin1String("REGION"))) {
            skipBlock = true;
            continue;
        }
        qint64 start = 0, end = 0;
        bool bad = false;
        QString settings;
        if (!parseTimeLine(line, true, &start, &end, &settings, &bad))
            continue; // a cue identifier
        if (bad) {
            *error = badTimes(n, line);
            return false;
        }
        cue = CueRecord();
        cue.startMs = start;
        cue.endMs = end;
        cue.line = n;
        for (const QString& s : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (s.startsWith(QLatin1String("align:"))) {
                const QString v = s.mid(6);
                cue.vttAlign = v == QLatin1String("start") || v == QLatin1String("left")  ? 1
                               : v == QLatin1String("end") || v == QLatin1String("right") ? 2
                                                                                          : 0;
            } else if (s.startsWith(QLatin1String("line:"))) {
                QString v = s.mid(5).section(QLatin1Char(','), 0, 0);
                bool ok = false;
                if (v.endsWith(QLatin1Char('%'))) {
                    v.chop(1);
                    const double pct = v.toDouble(&ok);
                    cue.vttLine = ok && pct < 50 ? 1 : 0;
                } else {
                    const int l = v.toInt(&ok);
                    cue.vttLine = ok && l >= 0 ? 1 : 0;
                }
            }
        }
        text.clear();
        inCue = true;
    }
    if (inCue)
        addCue(d, cue, text);
    return true;
}

namespace {

// "&HAABBGGRR" (alpha 0 opaque), "&HBBGGRR&", or a decimal number, into 0xAARRGGBB.
quint32 assColour(const QString& text, quint32 fallback) {
    QString t = text.trimmed();
    bool ok = false;
    quint32 v = 0;
    if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive)) {
        t = t.mid(2);
        if (t.endsWith(QLatin1Char('&')))
            t.chop(1);
        v = t.toUInt(&ok, 16);
    } else {
        v = quint32(t.toLongLong(&ok));
    }
    if (!ok)
        return fallback;
    const quint32 a = 255 - ((v >> 24) & 0xFF);
    const quint32 b = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, r = v & 0xFF;
    return (a << 24) | (r << 16) | (g << 8) | b;
}

bool assBool(const QString& t) {
    return t.trimmed().toInt() != 0;
}

// Old SSA alignment: 1-3 bottom, +4 top, +8 middle.
int ssaAlignment(int a) {
    const int col = ((a - 1) & 3) + 1;
    if (a & 4)
        return col + 6;
    if (a & 8)
        return col + 3;
    return col;
}

struct AssReader {
    explicit AssReader(TextSubtitles::Data* data) : d(data) {}
    TextSubtitles::Data* d;
    enum class Section { None, Info, Styles, Events, Other } section = Section::None;
    bool legacyStyles = false;
    QStringList styleFormat;
    QStringList eventFormat;

    void styleLine(const QString& value) {
        const QStringList f = value.split(QLatin1Char(','));
        AssStyle s;
        auto field = [&](const char* name) -> QString {
            const int i = styleFormat.indexOf(QLatin1String(name));
            return i >= 0 && i < f.size() ? f[i].trimmed() : QString();
        };
        s.name = field("name");
        if (!field("fontname").isEmpty())
            s.font = field("fontname");
        if (!field("fontsize").isEmpty())
            s.size = qBound(1.0, field("fontsize").toDouble(), 1000.0);
        s.primary = assColour(field("primarycolour"), s.primary);
        s.outline = assColour(field("outlinecolour"), s.outline);
        if (legacyStyles && !field("tertiarycolour").isEmpty())
            s.outline = assColour(field("tertiarycolour"), s.outline);
        s.back = assColour(field("backcolour"), s.back);
        s.bold = assBool(field("bold"));
        s.italic = assBool(field("italic"));
        s.underline = assBool(field("underline"));
        if (!field("borderstyle").isEmpty())
            s.borderStyle = field("borderstyle").toInt();
        if (!field("outline").isEmpty())
            s.outlineWidth = qBound(0.0, field("outline").toDouble(), 100.0);
        if (!field("shadow").isEmpty())
            s.shadow = qBound(0.0, field("shadow").toDouble(), 100.0);
        if (!field("alignment").isEmpty()) {
            const int a = field("alignment").toInt();
            s.alignment = legacyStyles ? ssaAlignment(a) : (a >= 1 && a <= 9 ? a : 2);
        }
        s.marginL = qBound(0, field("marginl").toInt(), 10000);
        s.marginR = qBound(0, field("marginr").toInt(), 10000);
        s.marginV = qBound(0, field("marginv").toInt(), 10000);
        for (int i = 0; i < d->styles.size(); ++i)
            if (d->styles[i].name.compare(s.name, Qt::CaseInsensitive) == 0) {
                d->styles[i] = s;
                return;
            }
        if (d->styles.size() < 10000)
            d->styles.append(s);
    }

    int styleIndex(const QString& name) const {
        QString n = name.trimmed();
        if (n.startsWith(QLatin1Char('*')))
            n.remove(0, 1);
        for (int i = 0; i < d->styles.size(); ++i)
            if (d->styles[i].name.compare(n, Qt::CaseInsensitive) == 0)
                return i;
        for (int i = 0; i < d->styles.size(); ++i)
            if (d->styles[i].name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0)
                return i;
        return 0;
    }

    void header(const QString& line) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('['))) {
            const QString name = t.toLower();
            section = name == QLatin1String("[script info]")  ? Section::Info
                      : name == QLatin1String("[v4+ styles]") ? Section::Styles
                      : name == QLatin1String("[v4 styles]")  ? Section::Styles
                      : name == QLatin1String("[events]")     ? Section::Events
                                                              : Section::Other;
            if (section == Section::Styles)
                legacyStyles = name == QLatin1String("[v4 styles]");
            return;
        }
        const int colon = t.indexOf(QLatin1Char(':'));
        if (colon < 0 || t.startsWith(QLatin1Char(';')))
            return;
        const QString key = t.left(colon).trimmed().toLower();
        const QString value = t.mid(colon + 1).trimmed();
        if (section == Section::Info) {
            if (key == QLatin1String("playresx"))
                d->playResX = qBound(0, value.toInt(), 100000);
            else if (key == QLatin1String("playresy"))
                d->playResY = qBound(0, value.toInt(), 100000);
            else if (key == QLatin1String("wrapstyle"))
                d->wrapStyle = value.toInt();
        } else if (section == Section::Styles) {
            if (key == QLatin1String("format")) {
                styleFormat.clear();
                for (const QString& f : value.split(QLatin1Char(',')))
                    styleFormat.append(f.trimmed().toLower());
            } else if (key == QLatin1String("style")) {
                if (styleFormat.isEmpty())
                    styleFormat =
                        QStringLiteral("name,fontname,fontsize,primarycolour,secondarycolour,"
                                       "outlinecolour,backcolour,bold,italic,underline,strikeout,"
                                       "scalex,scaley,spacing,angle,borderstyle,outline,shadow,"
                                       "alignment,marginl,marginr,marginv,encoding")
                            .split(QLatin1Char(','));
                styleLine(value);
            }
        } else if (section == Section::Events && key == QLatin1String("format")) {
            eventFormat.clear();
            for (const QString& f : value.split(QLatin1Char(',')))
                eventFormat.append(f.trimmed().toLower());
        }
    }

    void ensureStyle() {
        if (d->styles.isEmpty()) {
            AssStyle s;
            s.name = QStringLiteral("Default");
            d->styles.append(s);
        }
    }
};

// Splits "a,b,c,text, with commas" into `fields` parts, the last taking the rest.
QStringList splitFields(const QString& value, int fields) {
    QStringList out;
    int from = 0;
    for (int i = 0; i < fields - 1; ++i) {
        const int comma = value.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            break;
        out.append(value.mid(from, comma - from));
        from = comma + 1;
    }
    out.append(value.mid(from));
    return out;
}

} // namespace

bool parseAss(LineSource& lines, TextSubtitles::Data* d, QString* error) {
    AssReader reader(d);
    QString line;
    bool sawSection = false;
    while (lines.next(&line)) {
        const int n = lines.lineNumber();
        if (n == 1 && line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1Char('[')))
            sawSection = true;
        if (reader.section != AssReader::Section::Events ||
            !t.startsWith(QLatin1String("Dialogue:"), Qt::CaseInsensitive)) {
            if (!sawSection && !t.isEmpty() && !t.startsWith(QLatin1Char(';'))) {
                *error =
                    QStringLiteral("%1: not an ASS/SSA file (no [Script Info] section)").arg(n);
                return false;
            }
            reader.header(line);
            continue;
        }
        reader.ensureStyle();
        QStringList format = reader.eventFormat;
        if (format.isEmpty() || format.last() != QLatin1String("text"))
            format =
                QStringLiteral("layer,start,end,style,name,marginl,marginr,marginv,effect,text")
                    .split(QLatin1Char(','));
        const QStringList f = splitFields(t.mid(t.indexOf(QLatin1Char(':')) + 1), format.size());
        if (f.size() < format.size()) {
            *error = QStringLiteral("%1: the event has %2 fields, its format %3")
                         .arg(n)
                         .arg(f.size())
                         .arg(format.size());
            return false;
        }
        auto field = [&](const char* name) -> QString {
            const int i = format.indexOf(QLatin1String(name));
            return i >= 0 ? f[i].trimmed() : QString();
        };
        CueRecord cue;
        cue.line = n;
        cue.startMs = parseClock(field("start"), false);
        cue.endMs = parseClock(field("end"), false);
        if (cue.startMs < 0 || cue.endMs < 0 || cue.startMs > kMaxTimeMs ||
            cue.endMs > kMaxTimeMs) {
            *error = badTimes(n, field("start") + QLatin1Char(',') + field("end"));
            return false;
        }
        // "Marked=0" of SSA sits where the layer is.
        cue.layer = field("layer").section(QLatin1Char('='), -1).toInt();
        cue.style = reader.styleIndex(field("style"));
        cue.marginL = qBound(0, field("marginl").toInt(), 10000);
        cue.marginR = qBound(0, field("marginr").toInt(), 10000);
        cue.marginV = qBound(0, field("marginv").toInt(), 10000);
        const int textAt = format.indexOf(QLatin1String("text"));
        addCue(d, cue, f[textAt]);
    }
    reader.ensureStyle();
    if (!sawSection) {
        *error = QStringLiteral("1: not an ASS/SSA file (no [Script Info] section)");
        return false;
    }
    return true;
}

void parseAssHeader(const QString& text, TextSubtitles::Data* d) {
    AssReader reader(d);
    StringLines lines(text);
    QString line;
    while (lines.next(&line))
        reader.header(line);
    reader.ensureStyle();
}

void addAssPacket(const QString& packet, qint64 startMs, qint64 endMs, TextSubtitles::Data* d) {
    // ReadOrder, Layer, Style, Name, MarginL, MarginR, MarginV, Effect, Text
    const QStringList f = splitFields(packet, 9);
    if (f.size() < 9)
        return;
    AssReader reader(d);
    CueRecord cue;
    cue.startMs = startMs;
    cue.endMs = endMs;
    cue.layer = f[1].toInt();
    cue.style = reader.styleIndex(f[2]);
    cue.marginL = qBound(0, f[4].toInt(), 10000);
    cue.marginR = qBound(0, f[5].toInt(), 10000);
    cue.marginV = qBound(0, f[6].toInt(), 10000);
    addCue(d, cue, f[8]);
}

void addTextCue(TextSubtitles::Data* d, qint64 startMs, qint64 endMs, const QString& text) {
    CueRecord cue;
    cue.startMs = startMs;
    cue.endMs = endMs;
    addCue(d, cue, text);
}

} // namespace subs
} // namespace bdforge
