// Reading a subtitle file: its character set, its kind, and its cues.

#include <bdforge/subtitles/subtitlelines_p.h>
#include <bdforge/subtitles/textsubtitles_p.h>

#include <QFileInfo>

#include <algorithm>

namespace bdforge {
namespace subs {

// Turns a subtitle file into cues. readTextSubtitleFile peeks at the first chunk to settle the
// character set and the kind, then hands a FileLines to the parser for that kind. FileLines
// decodes chunk by chunk into a buffer, from which takeLine cuts lines; StringLines does the same
// over text in memory. The line readers count what they cut or drop, and these totals become
// warnings once parsing is over. WarningList merges repeated messages, and the TextSubtitles
// methods give access to the result.
constexpr qint64 kChunk = 1 << 20;

namespace {

// Takes the line at `pos` of `buffer` when its end is there (or `last`), keeping at
// most kMaxLineChars of it. Returns false when more text is needed.
bool takeLine(const QString& buffer, int* pos, bool last, QString* line, int* cut, int* nul,
              bool* skipping) {
    // Lines end in LF, CR LF, or CR alone (old Mac files).
    const int from = *pos;
    const QChar* text = buffer.constData();
    const int size = buffer.size();
    int end = from;
    while (end < size && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
        ++end;
    // Nothing has been written to the caller's variables yet, so after more text is appended the
    // same call can be repeated from the same position.
    if (end >= size && !last)
        return false;
    int next = end + 1;
    if (end < size && text[end] == QLatin1Char('\r')) {
        // A CR at the end of the buffer may be half of a CR LF split between two chunks. Taking
        // the line now would turn the LF into an extra empty line.
        if (end + 1 >= size && !last)
            return false; // an LF may follow
        if (end + 1 < size && text[end + 1] == QLatin1Char('\n'))
            ++next;
    }
    const int stop = end;
    // Only the kept part is shortened; `next` still points past the whole line.
    QString kept = buffer.mid(from, qMin(stop - from, kMaxLineChars));
    if (stop - from > kMaxLineChars)
        ++*cut;
    if (kept.contains(QChar(0))) {
        const int before = kept.size();
        kept.remove(QChar(0));
        *nul += before - kept.size();
    }
    *line = kept;
    *pos = next;
    *skipping = false;
    return true;
}

} // namespace

bool StringLines::next(QString* line) {
    // The test is > and not >=, because takeLine leaves the position one past the size after a
    // line without an end. So "a" gives one line, while "a\n" gives "a" and then an empty line,
    // and an empty text gives one empty line.
    if (m_pos > m_text.size())
        return false;
    bool skipping = false;
    takeLine(m_text, &m_pos, true, line, &m_cut, &m_nul, &skipping);
    ++m_line;
    return true;
}

// `skip` is the length of the byte order mark, read away here so that it never reaches the codec.
// The file must stand at its start.
FileLines::FileLines(QFile* file, QTextCodec* codec, int skip) : m_file(file), m_codec(codec) {
    if (skip > 0)
        m_file->read(skip);
}

FileLines::~FileLines() = default;

// Returns false at the end of the file and on a read error alike; only m_error tells them apart.
bool FileLines::fill() {
    if (m_eof)
        return false;
    const QByteArray bytes = m_file->read(kChunk);
    if (bytes.isEmpty()) {
        if (m_file->error() != QFileDevice::NoError)
            m_error = true;
        m_eof = true;
        return false;
    }
    // Text already handed out is dropped before more is added, which keeps the buffer from growing
    // to the size of the file.
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    // m_state carries an unfinished character over to the next chunk. If C3 ends one chunk and A9
    // begins the next, they still decode as one "é".
    m_buffer += m_codec->toUnicode(bytes.constData(), bytes.size(), &m_state);
    return true;
}

bool FileLines::next(QString* line) {
    for (;;) {
        // Leftover text without a line end still counts as a line, but nothing is returned after a
        // final line end: "a\n" gives one line here, where StringLines gives two.
        if (m_eof && m_pos >= m_buffer.size())
            return false;
        bool skipping = false;
        if (takeLine(m_buffer, &m_pos, m_eof, line, &m_cut, &m_nul, &skipping)) {
            ++m_line;
            return true;
        }
        // A line longer than kept: the part kept is enough, skip to its end.
        if (m_buffer.size() - m_pos > kMaxLineChars + 2) {
            // The head is copied before the buffer is cleared; the rest is then dropped chunk by
            // chunk, so a huge line is never held whole.
            const QString head = m_buffer.mid(m_pos, kMaxLineChars);
            for (;;) {
                m_buffer.clear();
                m_pos = 0;
                if (!fill())
                    break;
                int end = m_buffer.indexOf(QLatin1Char('\n'));
                const int cr = m_buffer.indexOf(QLatin1Char('\r'));
                if (cr >= 0 && (end < 0 || cr < end))
                    end = cr;
                if (end >= 0) {
                    m_pos = end + 1;
                    break;
                }
            }
            *line = head;
            line->remove(QChar(0));
            ++m_cut;
            ++m_line;
            return true;
        }
        // The result can be ignored: a failed fill sets m_eof, and the next round then either
        // takes the remaining text as the last line or returns false.
        fill();
    }
}

// Only the first line number of a kind is kept; repeats just raise the count. The entry is already
// in the map when its size is read, so the first kind gets order 1, the second 2.
void WarningList::add(const QString& kind, int line) {
    Seen& s = m_kinds[kind];
    if (s.count++ == 0) {
        s.firstLine = line;
        s.order = m_kinds.size();
    }
}

QStringList WarningList::lines(const QString& file) const {
    QVector<QPair<int, QString>> out;
    for (auto it = m_kinds.constBegin(); it != m_kinds.constEnd(); ++it) {
        const Seen& s = it.value();
        QString where = file;
        if (s.firstLine > 0)
            where += QStringLiteral(":%1").arg(s.firstLine);
        QString text = where.isEmpty() ? it.key() : where + QStringLiteral(": ") + it.key();
        if (s.count > 1)
            text += QStringLiteral(" (%1 times)").arg(s.count);
        out.append(qMakePair(s.order, text));
    }
    std::sort(out.begin(), out.end());
    QStringList result;
    for (const auto& p : out)
        result.append(p.second);
    return result;
}

} // namespace subs

TextSubtitles::TextSubtitles() : d(new Data) {}
TextSubtitles::~TextSubtitles() = default;

// Replaces the whole Data, so the offset and forced flags go too, and a Data pointer fetched
// earlier is no longer valid.
void TextSubtitles::clear() {
    d.reset(new Data);
}

int TextSubtitles::count() const {
    return int(d->cues.size());
}

// An index out of range gives a default cue. The plain text is made anew from the stored record on
// each call, and the times are the stored ones, without offsetMs added.
SubtitleCue TextSubtitles::cue(int i) const {
    SubtitleCue c;
    if (i < 0 || i >= count())
        return c;
    const subs::CueRecord& r = d->cues[size_t(i)];
    c.startMs = r.startMs;
    c.endMs = r.endMs;
    c.text = subs::plainText(r, d->markup, nullptr);
    c.line = r.line;
    c.forced = r.forced;
    return c;
}

QString TextSubtitles::charset() const {
    return d->charset;
}

QString TextSubtitles::format() const {
    return d->format;
}

QStringList TextSubtitles::warnings() const {
    return d->warnings.lines(d->file);
}

// An index out of range is ignored. The track's own forced flag stays as it was.
void TextSubtitles::setForced(int i, bool forced) {
    if (i >= 0 && i < count())
        d->cues[size_t(i)].forced = forced;
}

bool TextSubtitles::forcedTrack() const {
    return d->forcedTrack;
}

// Only stores the value; the cue times are not shifted.
void TextSubtitles::setOffsetMs(qint64 ms) {
    d->offsetMs = ms;
}

qint64 TextSubtitles::offsetMs() const {
    return d->offsetMs;
}

namespace {

// Control characters other than tab, line and page ends: text has next to none.
bool looksBinary(const QString& text) {
    int control = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f') || u == 0xFFFF)
            ++control;
    }
    // More than one character in twenty, and at least five: 6 in 100 is binary, 5 in 100 is not.
    // The minimum keeps a very short text from being refused over a few stray characters.
    return control * 20 > text.size() && control > 4;
}

enum class Kind { Unknown, Srt, Ass, Vtt };

// Content goes before the file name, so a .srt file with an [Events] section is read as ASS. The
// extension decides only between kinds that share the "-->" arrow, or when the content shows no
// sign at all.
Kind kindOf(const QString& sample, const QString& path) {
    QString head = sample.left(65536);
    // trimmed() does not remove a byte order mark, and one left in front would hide "WEBVTT" from
    // the test below.
    if (head.startsWith(QChar(0xFEFF)))
        head.remove(0, 1);
    const QString trimmed = head.trimmed();
    if (trimmed.startsWith(QLatin1String("WEBVTT")))
        return Kind::Vtt;
    if (trimmed.startsWith(QLatin1String("[Script Info]"), Qt::CaseInsensitive) ||
        head.contains(QLatin1String("[V4+ Styles]"), Qt::CaseInsensitive) ||
        head.contains(QLatin1String("[V4 Styles]"), Qt::CaseInsensitive) ||
        head.contains(QLatin1String("[Events]"), Qt::CaseInsensitive))
        return Kind::Ass;
    const QString ext = QFileInfo(path).suffix().toLower();
    if (head.contains(QLatin1String("-->")))
        return ext == QLatin1String("vtt") ? Kind::Vtt : Kind::Srt;
    if (ext == QLatin1String("srt"))
        return Kind::Srt;
    if (ext == QLatin1String("ass") || ext == QLatin1String("ssa"))
        return Kind::Ass;
    if (ext == QLatin1String("vtt"))
        return Kind::Vtt;
    return Kind::Unknown;
}

} // namespace

bool readTextSubtitleFile(const QString& path, const QString& charset, TextSubtitles* out,
                          QString* errorString) {
    auto fail = [&](const QString& text) {
        if (errorString)
            *errorString = text;
        return false;
    };
    if (!out)
        return fail(QStringLiteral("%1: no place for the cues").arg(path));
    out->clear();
    TextSubtitles::Data* d = out->data();
    d->file = path;
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return fail(QStringLiteral("%1: not a file").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString()));
    // peek leaves the file position at the start, so the parser later reads these bytes again
    // through FileLines.
    const QByteArray sample = file.peek(subs::kChunk);

    int bom = 0;
    QString name = charset.trimmed();
    const QString detected = subs::detectCharset(sample, &bom);
    QTextCodec* codec = nullptr;
    if (name.isEmpty()) {
        name = detected;
    } else if (!detected.startsWith(QLatin1String("UTF")) || bom == 0) {
        // The caller's name holds here, and no bytes are to be skipped as a mark.
        bom = 0;
    } else {
        // A BOM says more than a name: the name was given for files without one.
        name = detected;
    }
    codec = QTextCodec::codecForName(name.toLatin1());
    if (!codec)
        return fail(QStringLiteral("%1: unknown character set \"%2\"").arg(path, charset));
    d->charset = QString::fromLatin1(codec->name());

    // Whether it is text at all, and of which kind, from the first part.
    const QString head = codec->toUnicode(sample.mid(bom, 65536));
    if (sample.isEmpty())
        return fail(QStringLiteral("%1:1: the file is empty").arg(path));
    // Has to come before kindOf, which can accept a file by its extension alone; binary data named
    // .srt would otherwise reach the parser.
    if (looksBinary(head))
        return fail(QStringLiteral("%1:1: not a subtitle file (binary data, not text)").arg(path));
    const Kind kind = kindOf(head, path);
    if (kind == Kind::Unknown)
        return fail(QStringLiteral("%1:1: not a subtitle file (SRT, ASS/SSA or WebVTT)").arg(path));

    subs::FileLines lines(&file, codec, bom);
    QString problem;
    bool ok = false;
    // The markup is stored beside the cues because cue() needs it later to make plain text from
    // them.
    switch (kind) {
    case Kind::Srt:
        d->format = QStringLiteral("srt");
        d->markup = subs::Markup::Srt;
        ok = subs::parseSrt(lines, d, &problem);
        break;
    case Kind::Ass:
        d->format = QStringLiteral("ass");
        d->markup = subs::Markup::Ass;
        ok = subs::parseAss(lines, d, &problem);
        break;
    case Kind::Vtt:
        d->format = QStringLiteral("vtt");
        d->markup = subs::Markup::Vtt;
        ok = subs::parseVtt(lines, d, &problem);
        break;
    // Already refused above; the case only completes the switch.
    case Kind::Unknown:
        break;
    }
    // Tested before `ok`, because a parser sees a read error as an ordinary end of lines and may
    // report success on half a file.
    if (lines.readError())
        return fail(QStringLiteral("%1:%2: read error (%3)")
                        .arg(path)
                        .arg(lines.lineNumber())
                        .arg(file.errorString()));
    if (!ok) {
        // Drops the cues gathered before the problem. It also frees what `d` points to, so `d`
        // must not be used after this.
        out->clear();
        return fail(path + QLatin1Char(':') + problem);
    }
    if (lines.invalidChars() > 0)
        d->warnings.add(QStringLiteral("%1 bytes are not valid %2 and show as \uFFFD")
                            .arg(lines.invalidChars())
                            .arg(d->charset),
                        0);
    if (lines.nulChars() > 0)
        d->warnings.add(QStringLiteral("%1 NUL characters left out").arg(lines.nulChars()), 0);
    if (lines.cutLines() > 0)
        d->warnings.add(QStringLiteral("%1 lines longer than %2 characters cut")
                            .arg(lines.cutLines())
                            .arg(subs::kMaxLineChars),
                        0);
    return true;
}

} // namespace bdforge
