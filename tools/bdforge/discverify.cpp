#include "discverify.h"

namespace bdcli {

int verifyDisc(const QString& dir, QTextStream& out) {
    bdforge::DiscReport report;
    bdforge::VerifyOptions options;
    options.isolated = true; // a damaged disc must not end the command
    const bool ok = bdforge::verifyDisc(dir, &report, options);
    out << bdforge::formatDiscReport(report);
    out.flush();
    return ok ? 0 : 1;
}

} // namespace bdcli
