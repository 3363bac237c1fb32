// Markup of cue text: SRT's HTML-like tags, WebVTT's tags and entities, and ASS
// override blocks, turned into runs of one format each.

#include <bdforge/subtitles/cuemarkup_p.h>

#include <QRegularExpression>

namespace bdforge {
namespace subs {
namespace {

// Turns one cue's raw text into runs of uniformly formatted text plus an alignment and an optional
// position. parseCue sets up a fresh Builder and hands it to the scanner for the markup, or passes
// plain text straight in. The scanners cut the text into tags and the stretches between them: a
// tag edits the Builder's current format, and text() stamps the next stretch with it, so the two
// must reach the Builder in reading order. SRT can pass through both scanners, the HTML one
// handing stretches with ASS blocks to the ASS one. plainText reuses the same path and keeps the
// characters alone.
const QString kKaraoke = QStringLiteral("karaoke timing (\\k) left out, the text is shown whole");
const QString kDrawing = QStringLiteral("drawing commands (\\p) left out");
const QString kEffects =
    QStringLiteral("animation and transform tags (\\move, \\fad, \\t, \\fr, \\fsc, \\clip, "
                   "\\blur, ...) left out");
const QString kUnknown = QStringLiteral("unknown tags left out");

// Holds the state of one cue while it is scanned: the style it started from, the format in force
// now and the runs so far. Because that state outlives a single parseAssText call, an ASS override
// inside an SRT cue still applies after the next HTML tag.
class Builder {
public:
    Builder(const RunFormat& base, int alignment, WarningList* warnings, int line)
        : m_base(base), m_format(base), m_warnings(warnings), m_line(line) {
        m_cue.alignment = alignment;
        m_baseAlignment = alignment;
    }

    void text(const QString& t) {
        // While drawing mode is on, what stands between the blocks is vector commands and not
        // words, so it is dropped here.
        if (t.isEmpty() || m_drawing)
            return;
        // Tags that change nothing do not split a run: {\b1}a{\b1}b gives one bold run "ab".
        if (!m_cue.runs.isEmpty() && sameFormat(m_cue.runs.last().format, m_format)) {
            m_cue.runs.last().text += t;
            return;
        }
        m_cue.runs.append(TextRun{t, m_format});
    }
    // Reports a kind of loss once per cue, however many tags cause it; a null warning list is
    // allowed.
    void warn(const QString& kind) {
        if (m_warnings && !m_told.contains(kind)) {
            m_told.append(kind);
            m_warnings->add(kind, m_line);
        }
    }

    RunFormat& format() { return m_format; }
    const RunFormat& base() const { return m_base; }
    RichCue& cue() { return m_cue; }
    // Set by \p with a value above 0 and cleared by \p0; it lasts across blocks until then.
    bool m_drawing = false;
    // Shared by \an and \a, so that the first valid alignment in the cue wins over later ones.
    bool m_alignmentSet = false;

    // One ASS override block's content (between the braces).
    void assBlock(const QString& block);

private:
    // Must compare every field of RunFormat: a field left out would let text() merge runs that
    // differ in it, and the later text would take the earlier format.
    static bool sameFormat(const RunFormat& a, const RunFormat& b) {
        return a.family == b.family && a.size == b.size && a.bold == b.bold &&
               a.italic == b.italic && a.underline == b.underline && a.color == b.color &&
               a.outlineColor == b.outlineColor && a.backColor == b.backColor &&
               a.outline == b.outline && a.shadow == b.shadow;
    }
    void assTag(const QString& tag);

    RunFormat m_base;
    // The format for the next text; tags edit it in place and \r copies m_base back over it.
    RunFormat m_format;
    RichCue m_cue;
    int m_baseAlignment = 2;
    WarningList* m_warnings;
    int m_line;
    QStringList m_told;
};

// "&HBBGGRR&" into 0xRRGGBB; false when it does not read.
bool assRgb(const QString& arg, quint32* rgb) {
    // ASS stores blue in the high byte, so the outer bytes change places: &HFF8000& reads as
    // 0xFF8000 and becomes 0x0080FF. The masks drop a leading alpha byte, and *rgb is written on
    // success alone.
    QString t = arg.trimmed();
    if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive))
        t = t.mid(2);
    else if (t.startsWith(QLatin1Char('&')))
        t = t.mid(1);
    while (t.endsWith(QLatin1Char('&')))
        t.chop(1);
    bool ok = false;
    const quint32 v = t.toUInt(&ok, 16);
    if (!ok)
        return false;
    *rgb = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
    return true;
}

// ASS counts transparency, with 0 opaque, while the formats here store opacity, hence the
// subtraction: &H80& is 128 and gives 127. An empty or unreadable value returns false and leaves
// *alpha alone.
bool assAlpha(const QString& arg, quint32* alpha) {
    quint32 v = 0;
    QString t = arg.trimmed();
    if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive))
        t = t.mid(2);
    while (t.endsWith(QLatin1Char('&')))
        t.chop(1);
    bool ok = false;
    v = t.toUInt(&ok, 16);
    if (!ok)
        return false;
    *alpha = 255 - (v & 0xFF);
    return true;
}

// Swaps the colour and keeps the opacity: 0x80FFFFFF with 0x0080FF gives 0x800080FF. The top byte
// of rgb must be zero, or it would mix into the alpha.
quint32 withRgb(quint32 argb, quint32 rgb) {
    return (argb & 0xFF000000u) | rgb;
}
quint32 withAlpha(quint32 argb, quint32 alpha) {
    return (alpha << 24) | (argb & 0x00FFFFFFu);
}

// Applies one tag, given without its backslash, by testing name prefixes in turn. The order of the
// tests matters, since a short name such as "b" or "c" also matches the start of longer ones. In
// most style tags a missing or unreadable value goes back to the cue's base format.
void Builder::assTag(const QString& tag) {
    // Longer names first where one is the start of another.
    static const char* const kEffectNames[] = {
        "move", "fade", "fad",   "frx", "fry",   "frz",   "fr",    "fscx",  "fscy",
        "fsp",  "fax",  "fay",   "fe",  "xbord", "ybord", "xshad", "yshad", "blur",
        "be",   "clip", "iclip", "org", "t(",    "q",     "2c",    "2a"};
    auto starts = [&](const char* name) { return tag.startsWith(QLatin1String(name)); };
    auto arg = [&](int n) { return tag.mid(n); };
    auto number = [&](int n, double* v) {
        bool ok = false;
        *v = arg(n).trimmed().toDouble(&ok);
        return ok;
    };
    if (tag.isEmpty())
        return;
    // Has to come before the "p" test, which would take \pos for a drawing tag with no number and
    // switch drawing mode off.
    if (starts("pos(")) {
        // Cuts at the closing parenthesis: "pos(320,400)" leaves "320,400". The first readable
        // position in a cue stays; later ones, and ones without exactly two numbers, are ignored.
        const QString inner = tag.mid(4).section(QLatin1Char(')'), 0, 0);
        const QStringList xy = inner.split(QLatin1Char(','));
        bool okx = false, oky = false;
        if (xy.size() == 2) {
            const double x = xy[0].trimmed().toDouble(&okx), y = xy[1].trimmed().toDouble(&oky);
            if (okx && oky && !m_cue.hasPos) {
                m_cue.hasPos = true;
                m_cue.posX = x;
                m_cue.posY = y;
            }
        }
        return;
    }
    // Caught ahead of "p" for the same reason: it must not end drawing mode.
    if (starts("pbo")) {
        warn(kDrawing);
        return;
    }
    // Runs before the style tags: otherwise \blur3 would reach "b" and reset bold, \clip would
    // reset the colour and \fscx the font size.
    for (const char* e : kEffectNames)
        if (starts(e)) {
            warn(kEffects);
            return;
        }
    double v = 0;
    if (starts("fs")) {
        if (number(2, &v) && v > 0)
            m_format.size = qMin(v, 1000.0);
        else
            m_format.size = m_base.size;
    } else if (starts("fn")) {
        const QString f = arg(2).trimmed();
        m_format.family = f.isEmpty() ? m_base.family : f;
    } else if (starts("an")) {
        // Keypad numbering, stored as it is; a value outside 1 to 9 is ignored and does not use up
        // the cue's one alignment.
        if (number(2, &v) && v >= 1 && v <= 9 && !m_alignmentSet) {
            m_cue.alignment = int(v);
            m_alignmentSet = true;
        }
    } else if (starts("alpha")) {
        quint32 a = 0;
        if (assAlpha(arg(5), &a)) {
            m_format.color = withAlpha(m_format.color, a);
            m_format.outlineColor = withAlpha(m_format.outlineColor, a);
            m_format.backColor = withAlpha(m_format.backColor, a);
        }
    } else if (starts("a")) {
        // The older numbering: the low two bits give the column, 4 adds the top row and 8 the
        // middle one. \a6 has column 2 and bit 4, so 8, top centre; \a10 has column 2 and bit 8,
        // so 5, the middle.
        if (number(1, &v) && v >= 1 && v <= 11 && !m_alignmentSet) {
            const int a = int(v), col = ((a - 1) & 3) + 1;
            m_cue.alignment = (a & 4) ? col + 6 : (a & 8) ? col + 3 : col;
            m_alignmentSet = true;
        }
    } else if (starts("bord")) {
        // Zero is valid and removes the outline; a negative or missing width returns to the base.
        m_format.outline = number(4, &v) && v >= 0 ? qMin(v, 100.0) : m_base.outline;
    } else if (starts("shad")) {
        m_format.shadow = number(4, &v) && v >= 0 ? qMin(v, 100.0) : m_base.shadow;
    } else if (starts("b")) {
        // The value is a switch or a font weight: \b1 and \b700 are bold, \b0 and \b400 are not,
        // and a bare \b returns to the base.
        m_format.bold = number(1, &v) ? (v == 1 || v >= 600) : m_base.bold;
    } else if (starts("i")) {
        m_format.italic = number(1, &v) ? v != 0 : m_base.italic;
    } else if (starts("u")) {
        m_format.underline = number(1, &v) ? v != 0 : m_base.underline;
    } else if (starts("s")) {
        // Strike-out is not drawn; the text stays.
    } else if (starts("1c") || starts("c")) {
        quint32 rgb = 0;
        // A readable colour keeps the current opacity, but a bare \c restores the base colour
        // together with its alpha.
        m_format.color =
            assRgb(arg(starts("1c") ? 2 : 1), &rgb) ? withRgb(m_format.color, rgb) : m_base.color;
    } else if (starts("3c")) {
        quint32 rgb = 0;
        m_format.outlineColor =
            assRgb(arg(2), &rgb) ? withRgb(m_format.outlineColor, rgb) : m_base.outlineColor;
    } else if (starts("4c")) {
        quint32 rgb = 0;
        m_format.backColor =
            assRgb(arg(2), &rgb) ? withRgb(m_format.backColor, rgb) : m_base.backColor;
    } else if (starts("1a") || starts("3a") || starts("4a")) {
        quint32 a = 0;
        // Unlike the colour tags, an unreadable alpha changes nothing.
        if (assAlpha(arg(2), &a)) {
            quint32& c = tag[0] == QLatin1Char('1')   ? m_format.color
                         : tag[0] == QLatin1Char('3') ? m_format.outlineColor
                                                      : m_format.backColor;
            c = withAlpha(c, a);
        }
    } else if (starts("k") || starts("K")) {
        warn(kKaraoke);
    } else if (starts("p")) {
        // A bare \p has no number and so ends drawing mode, as \p0 does.
        m_drawing = number(1, &v) && v > 0;
        if (m_drawing)
            warn(kDrawing);
    } else if (starts("r")) {
        // Restores the format alone, whatever follows the "r"; alignment, position and drawing
        // mode stay.
        m_format = m_base;
    } else {
        warn(kUnknown);
    }
}

void Builder::assBlock(const QString& block) {
    // Tags start at a backslash outside parentheses (\t(\c&H..&) holds one inside).
    int depth = 0, start = -1;
    // Runs one step past the end with a made-up backslash, which closes the last tag. For
    // \b1\pos(10,20) the second backslash yields "b1" and the made-up one "pos(10,20)".
    for (int i = 0; i <= block.size(); ++i) {
        const QChar c = i < block.size() ? block.at(i) : QLatin1Char('\\');
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            depth = qMax(0, depth - 1);
        // The end of the block counts even inside an open parenthesis, so a tag missing its ")" is
        // still handed on.
        if (c == QLatin1Char('\\') && (depth == 0 || i == block.size())) {
            // Nothing is handed on before the first backslash, so loose text at the start of a
            // block is skipped.
            if (start >= 0)
                assTag(block.mid(start, i - start).trimmed());
            start = i + 1;
            depth = 0;
        }
    }
}

// ASS text escapes: \N a line break, \n one only in wrap style 2, \h a hard space.
QString assEscapes(const QString& t, int wrapStyle) {
    QString out;
    out.reserve(t.size());
    for (int i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        // The length check leaves a lone backslash at the end as text. A backslash before any
        // other character is copied too, and that character is then read afresh.
        if (c == QLatin1Char('\\') && i + 1 < t.size()) {
            const QChar n = t.at(i + 1);
            if (n == QLatin1Char('N')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('n')) {
                out += wrapStyle == 2 ? QLatin1Char('\n') : QLatin1Char(' ');
                ++i;
                continue;
            }
            if (n == QLatin1Char('h')) {
                out += QChar(0x00A0);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Alternates between text and {...} blocks, so each block takes effect before the text after it.
void parseAssText(Builder& b, const QString& text, int wrapStyle) {
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const int open = text.indexOf(QLatin1Char('{'), i);
        if (open < 0) {
            b.text(assEscapes(text.mid(i), wrapStyle));
            break;
        }
        const int close = text.indexOf(QLatin1Char('}'), open + 1);
        // An opening brace that is never closed is ordinary text, and the rest is shown with the
        // brace.
        if (close < 0) {
            b.text(assEscapes(text.mid(i), wrapStyle));
            break;
        }
        b.text(assEscapes(text.mid(i, open - i), wrapStyle));
        const QString block = text.mid(open + 1, close - open - 1);
        // A block without a backslash is a comment.
        if (block.contains(QLatin1Char('\\')))
            b.assBlock(block);
        i = close + 1;
    }
}

QString decodeEntities(QString t) {
    if (!t.contains(QLatin1Char('&')))
        return t;
    t.replace(QLatin1String("&lt;"), QLatin1String("<"));
    t.replace(QLatin1String("&gt;"), QLatin1String(">"));
    t.replace(QLatin1String("&nbsp;"), QString(QChar(0x00A0)));
    t.replace(QLatin1String("&lrm;"), QString(QChar(0x200E)));
    t.replace(QLatin1String("&rlm;"), QString(QChar(0x200F)));
    t.replace(QLatin1String("&quot;"), QLatin1String("\""));
    t.replace(QLatin1String("&apos;"), QLatin1String("'"));
    // Must stay last: "&amp;lt;" stands for the literal text "&lt;", and decoding the ampersand
    // first would turn it into "<".
    t.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return t;
}

// "#rrggbb", "rrggbb" or a colour name into 0xRRGGBB.
bool htmlColour(const QString& value, quint32* rgb) {
    static const struct {
        const char* name;
        quint32 rgb;
    } kNames[] = {{"white", 0xFFFFFF},   {"black", 0x000000},   {"red", 0xFF0000},
                  {"green", 0x008000},   {"lime", 0x00FF00},    {"blue", 0x0000FF},
                  {"yellow", 0xFFFF00},  {"cyan", 0x00FFFF},    {"aqua", 0x00FFFF},
                  {"magenta", 0xFF00FF}, {"fuchsia", 0xFF00FF}, {"gray", 0x808080},
                  {"grey", 0x808080},    {"silver", 0xC0C0C0},  {"orange", 0xFFA500},
                  {"purple", 0x800080},  {"navy", 0x000080},    {"maroon", 0x800000}};
    QString v = value.trimmed().toLower();
    for (const auto& k : kNames)
        if (v == QLatin1String(k.name)) {
            *rgb = k.rgb;
            return true;
        }
    if (v.startsWith(QLatin1Char('#')))
        v.remove(0, 1);
    // Short forms such as "#fff" are refused, and the caller then keeps its colour.
    if (v.size() != 6)
        return false;
    // The result may be overwritten even when the digits do not read, so callers may use it only
    // on true.
    bool ok = false;
    *rgb = v.toUInt(&ok, 16);
    return ok;
}

// SRT and WebVTT: HTML-like tags (with a format stack), ASS blocks in SRT.
void parseHtmlText(Builder& b, const QString& text, bool vtt, int wrapStyle) {
    // A letter or digit must follow "<" or "</" directly and a ">" must close the tag, so "a < b"
    // and "I <3 you" stay text.
    static const QRegularExpression tagRe(
        QStringLiteral("<(/?)([A-Za-z][A-Za-z0-9]*|\\d[\\d:.]*)([^<>]*)>"));
    static const QRegularExpression attrRe(
        QStringLiteral("([A-Za-z-]+)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"));
    // Each entry pairs an open tag with the format in force before it, which its closing tag puts
    // back.
    QVector<QPair<QString, RunFormat>> stack;
    int i = 0;
    auto plain = [&](const QString& t) {
        if (vtt) {
            b.text(decodeEntities(t));
            return;
        }
        // SRT files carry ASS blocks such as {\an8} too.
        if (t.contains(QLatin1String("{\\")))
            parseAssText(b, t, wrapStyle);
        else
            b.text(t);
    };
    // Ruby annotations are dropped, being readings set beside the base text. Tags inside them are
    // still processed, so the format stack stays in step.
    bool inRubyText = false;
    QRegularExpressionMatchIterator it = tagRe.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!inRubyText)
            plain(text.mid(i, m.capturedStart() - i));
        i = m.capturedEnd();
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        // WebVTT timestamps such as <00:00:05.000> match as names starting with a digit. The
        // pattern guarantees at least one character here.
        if (name.at(0).isDigit()) {
            b.warn(kKaraoke);
            continue;
        }
        if (name == QLatin1String("rt")) {
            inRubyText = !closing;
            continue;
        }
        if (closing) {
            // Closes the nearest open tag of that name and all opened inside it: in <b><i>x</b>y
            // the "y" is back to the format before <b>, and a later </i> finds nothing and is
            // ignored.
            for (int k = stack.size() - 1; k >= 0; --k)
                if (stack[k].first == name) {
                    b.format() = stack[k].second;
                    stack.resize(k);
                    break;
                }
            continue;
        }
        RunFormat before = b.format();
        bool known = true;
        if (name == QLatin1String("b"))
            b.format().bold = true;
        else if (name == QLatin1String("i"))
            b.format().italic = true;
        else if (name == QLatin1String("u"))
            b.format().underline = true;
        else if (name == QLatin1String("font") && !vtt) {
            QRegularExpressionMatchIterator a = attrRe.globalMatch(m.captured(3));
            while (a.hasNext()) {
                const QRegularExpressionMatch am = a.next();
                const QString key = am.captured(1).toLower();
                // One of the three groups holds the value, depending on the quoting, and the
                // others are empty, so joining them gives it.
                const QString value = am.captured(2) + am.captured(3) + am.captured(4);
                quint32 rgb = 0;
                if (key == QLatin1String("color") && htmlColour(value, &rgb))
                    b.format().color = withRgb(b.format().color, rgb);
                else if (key == QLatin1String("face") && !value.trimmed().isEmpty())
                    b.format().family = value.trimmed();
                else if (key == QLatin1String("size")) {
                    bool ok = false;
                    const double s = value.toDouble(&ok);
                    // A size that does not read or is not positive leaves the current one, where
                    // ASS \fs would go back to the base.
                    if (ok && s > 0)
                        b.format().size = qMin(s, 1000.0);
                }
            }
        } else if (!vtt && name == QLatin1String("s")) {
        } else if (vtt && (name == QLatin1String("c") || name == QLatin1String("v") ||
                           name == QLatin1String("lang") || name == QLatin1String("ruby") ||
                           name == QLatin1String("s"))) {
        } else {
            known = false;
            b.warn(kUnknown);
        }
        // Recognised tags that change nothing, such as <v>, are stacked too. Unknown ones are not,
        // so their closing tags match nothing.
        if (known)
            stack.append(qMakePair(name, before));
    }
    // The text after the last tag; an <rt> left open drops it.
    if (!inRubyText)
        plain(text.mid(i));
}

} // namespace

// The Builder lives for this call, so formats, drawing mode and the warnings already given do not
// leak into the next cue. wrapStyle matters just where ASS escapes are read. The runs may come
// back empty, as for a cue made of drawings.
RichCue parseCue(const CueRecord& cue, Markup markup, const RunFormat& base, int baseAlignment,
                 int wrapStyle, WarningList* warnings) {
    Builder b(base, baseAlignment, warnings, cue.line);
    const QString text = QString::fromUtf8(cue.text);
    switch (markup) {
    case Markup::Ass:
        parseAssText(b, text, wrapStyle);
        break;
    case Markup::Srt:
        parseHtmlText(b, text, false, wrapStyle);
        break;
    case Markup::Vtt:
        parseHtmlText(b, text, true, wrapStyle);
        break;
    case Markup::Plain:
        b.text(text);
        break;
    }
    return b.cue();
}

// Joins the runs and discards their formats, so the style passed in does not matter. Wrap style 0
// makes \n a space, while \N still breaks the line. Losses are reported as in parseCue.
QString plainText(const CueRecord& cue, Markup markup, WarningList* warnings) {
    const RichCue rich = parseCue(cue, markup, RunFormat(), 2, 0, warnings);
    QString out;
    for (const TextRun& r : rich.runs)
        out += r.text;
    return out;
}

} // namespace subs
} // namespace bdforge
