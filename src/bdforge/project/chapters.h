#ifndef BDFORGE_PROJECT_CHAPTERS_H
#define BDFORGE_PROJECT_CHAPTERS_H

/// \file
/// Chapter times of a title: read from the project (a list, or every N seconds),
/// from the source file's own chapters, and checked against the title's length.
/// Plain values and free functions, safe on any thread.

#include <bdforge/util/bdforge_global.h>

#include <QJsonValue>
#include <QString>
#include <QVector>

namespace bdforge {

/// A chapter time in milliseconds: a string "[[h:]m:]s[.fraction]" ("4:30",
/// "1:02:10.5") or a number of seconds. False with `problem` set otherwise.
BDFORGE_EXPORT bool parseChapterTime(const QJsonValue& value, qint64* ms, QString* problem);

/// h:mm:ss.mmm
BDFORGE_EXPORT QString clockText(qint64 ms);

/// What libavformat reads of a media file: its length and its chapters' starts
/// (milliseconds from the file's start, as the container gives them).
struct SourceTimes {
    bool opened = false;
    QString container; ///< libavformat's name of the format
    qint64 durationMs = -1;
    QVector<qint64> chapters;
};
/// Reads the length and chapters of the media file at `path`; `opened` false when
/// libavformat cannot open it.
BDFORGE_EXPORT SourceTimes readSourceTimes(const QString& path);

/// The first fault of a chapter list for a title of `durationMs` (unknown when
/// negative): the index of the time at fault (the list's size when the list as
/// a whole is) and a description; -1 when the list is fine.
BDFORGE_EXPORT int chapterListFault(const QVector<qint64>& chapters, qint64 durationMs,
                                    QString* problem);

/// The marks a title with these chapter starts gets: one per start, and its own
/// start first when the list does not begin at 0.
BDFORGE_EXPORT int chapterMarks(const QVector<qint64>& chapters);

} // namespace bdforge

#endif
