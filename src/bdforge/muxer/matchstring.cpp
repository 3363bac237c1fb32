#include <bdforge/muxer/matchstring.h>

void MatchString(const QString& text, QRegExp rx, QStringList& list) {
    int pos = 0;
    while ((pos = rx.indexIn(text, pos)) != -1) {
        const QString piece = rx.cap(1).trimmed();
        if (!piece.isEmpty())
            list.append(piece);
        // An expression that can match nothing would otherwise stand still forever.
        pos += qMax(rx.matchedLength(), 1);
    }
}
