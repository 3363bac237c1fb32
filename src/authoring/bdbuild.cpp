#include "authoring/bdmixinfo.h"

// The disc build driver arrives with the title muxing stage; until then a build
// fails clearly instead of leaving a half-made disc.
int CBDMixInfo::createBDMovie(const QString& destination, QVector<QStringList>& subtitles) {
    Q_UNUSED(destination);
    Q_UNUSED(subtitles);
    m_errorList->append(QStringLiteral("The disc build is not built yet in this version."));
    return 12;
}
