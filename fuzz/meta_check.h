#ifndef BDFORGE_FUZZ_META_CHECK_H
#define BDFORGE_FUZZ_META_CHECK_H

// What must hold for the meta text of any title: one option line and one line
// per track, built the same way twice; a saved file holds exactly those lines,
// and every quoted file name reads back whole. A refusal to save is fine only
// when some line really holds a line break or a refused value.

#include "fuzz_support.h"

#include <bdforge/muxer/metafile.h>
#include <bdforge/muxer/titleobject.h>

#include <QFile>
#include <QStringList>

namespace fuzz {

// The name as it stands between the quotes of its field: quoteStr adds only the
// quotes that are missing.
inline QString nameInQuotes(const QString& name) {
    QString inner = name;
    if (inner.startsWith(QLatin1Char('"')))
        inner.remove(0, 1);
    if (inner.endsWith(QLatin1Char('"')))
        inner.chop(1);
    return inner;
}

// Reads the quoted file names joined by '+' at `pos`, the way a reader of the
// meta file splits the field; stops at the first character that continues no name.
inline QStringList readQuotedNames(const QString& line, int pos) {
    QStringList names;
    while (pos < line.size() && line.at(pos) == QLatin1Char('"')) {
        const int close = line.indexOf(QLatin1Char('"'), pos + 1);
        if (close < 0)
            break;
        names << line.mid(pos + 1, close - pos - 1);
        pos = close + 1;
        if (pos < line.size() && line.at(pos) == QLatin1Char('+'))
            ++pos;
        else
            break;
    }
    return names;
}

inline bool holdsBreakOrRefusal(const QStringList& lines) {
    for (const QString& line : lines) {
        if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')) ||
            line.contains(QChar(0)))
            return true;
    }
    return false;
}

// `path` is a file the target may overwrite.
inline void checkMetaText(TitleObject& title, const QString& path) {
    const QStringList lines = title.getMetaLines();
    const int tracks = title.codecInfoCount();
    if (printing()) {
        for (const QString& line : lines)
            print(visible(line));
    }
    FUZZ_CHECK(lines.size() == 1 + tracks, QStringLiteral("%1 lines").arg(lines.size()));
    FUZZ_CHECK(lines.first().startsWith(QLatin1String("MUXOPT ")), visible(lines.first()));
    // The tracks are sorted now; a second call finds them so and says the same.
    // With several video tracks the PGS frame rate follows the first of them in
    // the order found, which sorting may change, so then only later calls agree.
    int videos = 0;
    for (int i = 0; i < tracks; ++i)
        videos += title.codecInfo(i)->codecType() == CODEC_TYPE_VIDEO;
    const QStringList again = title.getMetaLines();
    if (videos <= 1)
        FUZZ_CHECK(again == lines, visible(lines.join(QStringLiteral(" | "))) +
                                       QStringLiteral("\n  then ") +
                                       visible(again.join(QStringLiteral(" | "))));
    else
        FUZZ_CHECK(title.getMetaLines() == again, QString());

    const bool saved = saveMetaLines(path, lines);
    if (!saved) {
        FUZZ_CHECK(holdsBreakOrRefusal(lines), visible(lines.join(QStringLiteral(" | "))));
        return;
    }
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly), path);
    const QByteArray bytes = file.readAll();
    FUZZ_CHECK(bytes == lines.join(QLatin1Char('\n')).toLocal8Bit(), QString());
    FUZZ_CHECK(bytes.count('\n') == tracks && !bytes.contains('\r') && !bytes.contains('\0'),
               visible(QString::fromLocal8Bit(bytes)));

    for (int i = 0; i < tracks; ++i) {
        const CodecInfo* info = title.codecInfo(i);
        const QString& line = lines.at(1 + i);
        const QString head = (info->exclude() ? QStringLiteral("#") : QString()) +
                             info->programName() + QLatin1String(", ");
        FUZZ_CHECK(line.startsWith(head), visible(line));
        QStringList expected;
        bool emptyName = false;
        for (const QString& name : info->fileList()) {
            expected << nameInQuotes(name);
            emptyName |= name.isEmpty();
        }
        // An empty name writes an empty field (no quotes), which no reader can
        // take for a name; such lines are looked at no further.
        if (emptyName)
            continue;
        const QStringList names = readQuotedNames(line, head.size());
        FUZZ_CHECK(names == expected, visible(line) + QStringLiteral("\n  files: ") +
                                          visible(info->fileList().join(QStringLiteral(" | "))));
        // The font name is the other quoted value of a track line.
        if (info->displayName() == QLatin1String("SRT")) {
            const QString key = QStringLiteral(",font-name=\"");
            const int open = line.indexOf(key, head.size());
            FUZZ_CHECK(open >= 0, visible(line));
            const int close = line.indexOf(QLatin1Char('"'), open + key.size());
            FUZZ_CHECK(close >= 0 &&
                           line.mid(open + key.size(), close - open - key.size()) == title.fontName,
                       visible(line) + QStringLiteral("\n  font: ") + visible(title.fontName));
        }
    }
}

} // namespace fuzz

#endif
