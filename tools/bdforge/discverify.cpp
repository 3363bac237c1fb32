#include "discverify.h"

namespace bdcli {

int verifyDisc(const QString& dir, QTextStream& out) {
    bdforge::DiscReport report;
    const bool ok = bdforge::verifyDisc(dir, &report);
    out << bdforge::formatDiscReport(report);
    out.flush();
    return ok ? 0 : 1;
}

} // namespace bdcli
