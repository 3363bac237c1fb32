#ifndef BDFORGE_CLI_JSONREPORT_H
#define BDFORGE_CLI_JSONREPORT_H

#include <bdforge/discview/discverify.h>

#include <QJsonObject>
#include <QString>
#include <QTextStream>

namespace bdcli {

// The shapes of `check --json` and `verify --json`, for scripts. Fields are only
// ever added; "version" changes when one changes its meaning. The man page
// describes both.
enum { kJsonReportVersion = 1 };

// `check --json`: loads and checks the project as `check` does and prints one
// object; true when the project is valid.
bool checkJson(const QString& path, QTextStream& out);

// `verify --json`: the disc's report as one object.
QJsonObject discReportJson(const bdforge::DiscReport& report);

} // namespace bdcli

#endif
