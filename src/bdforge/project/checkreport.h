#ifndef BDFORGE_PROJECT_CHECKREPORT_H
#define BDFORGE_PROJECT_CHECKREPORT_H

/// \file
/// A project's check as one JSON object, for scripts and hosts, or as the text
/// `bdforge check` prints.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/udf/discimage.h>

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace bdforge {

/// Loads and checks the project file at `path` as `bdforge check` does and
/// gives what it found as one object: "format" "bdforge-check", "version"
/// (kReportJsonVersion), whether it loaded and is valid, the problems, notes and
/// warnings, the titles, the menus' button records, the inputs' reports and the
/// disc's layout. `valid` (may be null) is set when the project can be built.
/// With a valid project also "size", the disc's size estimate (discSizeJson)
/// checked against `media` (DISC_MEDIA_NONE: the smallest that holds it).
BDFORGE_EXPORT QJsonObject checkReportJson(const QString& path, bool* valid = nullptr,
                                           DISC_MEDIA_E media = DISC_MEDIA_NONE);

/// The check of a project file as a person reads it.
struct CheckReportText {
    bool loaded = false; ///< the file is a project; else `problems` says why
    bool valid = false;  ///< the project can be built
    /// The report, a line each: the titles (streams, tracks, subtitle lines,
    /// chapters), the menus with their buttons' records and commands, the
    /// disc's layout, and with a valid project its size.
    QStringList report;
    QStringList notes;    ///< what the reader noted of the project
    QStringList warnings; ///< subtitles cut short by their videos, and the like
    QStringList problems; ///< the load's errors, or the refusals of the build
};

/// Loads and checks the project file at `path` as checkReportJson does, the
/// size checked against `media`.
BDFORGE_EXPORT CheckReportText checkReportText(const QString& path,
                                               DISC_MEDIA_E media = DISC_MEDIA_NONE);

} // namespace bdforge

#endif
