#ifndef BDFORGE_PROJECT_CHECKREPORT_H
#define BDFORGE_PROJECT_CHECKREPORT_H

/// \file
/// A project's check as one JSON object, for scripts and hosts.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/udf/discimage.h>

#include <QJsonObject>
#include <QString>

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

} // namespace bdforge

#endif
