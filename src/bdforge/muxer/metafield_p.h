#ifndef BDFORGE_METAFIELD_P_H
#define BDFORGE_METAFIELD_P_H

#include <QChar>
#include <QString>

// Inside the library only: how the generator writes values that come from file
// names. A value that cannot be written safely is kept, for the reader of the
// lines, but followed by a NUL, which no file name or meta line can hold; the
// saver refuses every line that carries one.
namespace metafield {

inline QChar refusedMark() {
    return QChar(0);
}

// A file name quoted for a track line.
QString fileName(const QString& name);

// An unquoted option value (the playlist name); commas, quotes and line breaks
// would split or end it.
QString optionValue(const QString& value);

// Text written between quotes (the subtitle font name); a quote would end it.
QString quotedText(const QString& text);

} // namespace metafield

#endif
