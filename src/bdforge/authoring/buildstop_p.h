#ifndef BDFORGE_BUILDSTOP_P_H
#define BDFORGE_BUILDSTOP_P_H

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/builderror_p.h>

#include <QCoreApplication>
#include <QString>

// The progress context of a build's steps is its CBDMixInfo (or null, for a
// host that runs a step on its own).
inline bool buildStopped(void* context) {
    const CBDMixInfo* job = static_cast<const CBDMixInfo*>(context);
    return job && job->stopRequested();
}

inline QString buildStoppedMessage() {
    return QCoreApplication::translate("bdforge", "The build was stopped.");
}

inline int buildStoppedFailure(BuildError& error) {
    return buildFailure(error, BD_BUILD_STOPPED, "stopped", buildStoppedMessage());
}

#endif
