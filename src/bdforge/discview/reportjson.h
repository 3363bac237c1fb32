#ifndef BDFORGE_DISCVIEW_REPORTJSON_H
#define BDFORGE_DISCVIEW_REPORTJSON_H

/// \file
/// A disc's report (verifyDisc) as one JSON object, for scripts and hosts.

#include <bdforge/discview/discverify.h>
#include <bdforge/util/bdforge_global.h>

#include <QJsonObject>

namespace bdforge {

/// The shape of the JSON reports (`bdforge check --json`, `bdforge verify
/// --json`): fields are only ever added; it changes when one changes its
/// meaning. The manual page describes both.
enum { kReportJsonVersion = 1 };

/// The report as one object: "format" "bdforge-verify", "version", the disc,
/// its objects, titles, playlists, menus and problems.
BDFORGE_EXPORT QJsonObject discReportJson(const DiscReport& report);

} // namespace bdforge

#endif
