/*
 * Runs the library's check of a disc, prints the filled report as indented JSON or as text
 * whichever way the check went, and turns the verdict into the exit code.
 */
#include "discverify.h"
#include <bdforge/discview/reportjson.h>

#include <QJsonDocument>

namespace bdcli {

int verifyDisc(const QString& dir, QTextStream& out, bool json) {
    bdforge::DiscReport report;
    bdforge::VerifyOptions options;
    options.isolated = true; // a damaged disc must not end the command
    const bool ok = bdforge::verifyDisc(dir, &report, options);
    if (json)
        out << QJsonDocument(bdforge::discReportJson(report)).toJson(QJsonDocument::Indented);
    else
        out << bdforge::formatDiscReport(report);
    out.flush();
    return ok ? 0 : 1;
}

} // namespace bdcli
