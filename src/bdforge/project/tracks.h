#ifndef BDFORGE_PROJECT_TRACKS_H
#define BDFORGE_PROJECT_TRACKS_H

/// \file
/// A project title's "audio" and "subtitles" lists as the preparation takes
/// them, and the tracks the disc will carry of a title.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/prepare/trackchoice.h>
#include <bdforge/project/project.h>

#include <QJsonArray>
#include <QStringList>
#include <QVector>

namespace bdforge {

/// Title `title`'s track choice: its audio list when given, its subtitle
/// entries (tsMuxeR lines aside) when it has any, each drawn track's style
/// laid over the project's subtitleStyle.
BDFORGE_EXPORT TrackSelection titleTrackSelection(const Project& project, int title);

/// The language a subtitle entry gives ("lang"), or the "lang=" of a tsMuxeR
/// line; empty when it gives none.
BDFORGE_EXPORT QString subtitleTrackLanguage(const SubtitleSpec& sub);

/// The tracks title `title` will carry in stream order, planned from the plan of
/// its video; false with `problems` holding "titles[j].audio[k]...: problem"
/// lines when its lists name what cannot be carried.
BDFORGE_EXPORT bool planTitleTracks(const Project& project, int title, const MediaPlan& video,
                                    QVector<PlannedTrack>* tracks, QStringList* problems);

/// One line per track (describeTrack), file names as the system writes them.
BDFORGE_EXPORT QStringList trackLines(const QVector<PlannedTrack>& tracks, const QString& video);

/// The tracks as JSON objects: "kind" ("audio", "subtitle"), "number", "pid",
/// "language", "name", "default", "forced", "action" ("copy", "convert",
/// "draw"), "source", "result", "file", "sourceTrack" (-1 for another file),
/// "offsetMs".
BDFORGE_EXPORT QJsonArray tracksJson(const QVector<PlannedTrack>& tracks);

} // namespace bdforge

#endif
