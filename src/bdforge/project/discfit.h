#ifndef BDFORGE_PROJECT_DISCFIT_H
#define BDFORGE_PROJECT_DISCFIT_H

/// \file
/// A project's disc size before it is built, and its converted titles' video
/// rates for a fit to a disc ("fit": "bd25", "23G"). The inputs are planned as
/// the build plans them (taken from `analyses` where a check left the plans).

#include <bdforge/util/bdforge_global.h>

#include <bdforge/discsize/discsize.h>
#include <bdforge/project/project.h>

#include <QString>
#include <QStringList>
#include <QVector>

class CBDMixInfo;
class InputAnalyses;

namespace bdforge {

/// What the size estimate takes of a project: its titles, then its menus, each
/// with its input's plan and size. False with `error` set when an input cannot
/// be planned (the check reports that in full).
BDFORGE_EXPORT bool projectSizeInput(const Project& project, InputAnalyses* analyses,
                                     DiscSizeInput* input, QString* error);

/// The project's disc estimated (with the fit's rates when it has a fit), and
/// checked against `media` (DISC_MEDIA_NONE: the smallest that holds it, or with a fit
/// to a medium that medium).
BDFORGE_EXPORT bool estimateProjectSize(const Project& project, InputAnalyses* analyses,
                                        DISC_MEDIA_E media, DiscSizeEstimate* estimate,
                                        QString* error);

/// The video rate of every title (kb/s; 0 for titles whose video is copied) that
/// fills the project's fit target. False with `error` set when the project has no
/// fit, or its copied streams leave too little room.
BDFORGE_EXPORT bool fitProjectRates(const Project& project, InputAnalyses* analyses,
                                    QVector<int>* titleKbps, QString* error);

/// Puts the fit into a build job: the titles' rates, or the refusal of its builds
/// when the fit cannot be met. Nothing without a fit.
BDFORGE_EXPORT void applyProjectFit(const Project& project, CBDMixInfo* job);

/// The check of a project's fit: a "fit: ..." line in `problems` and false
/// when it cannot be met; true without a fit.
BDFORGE_EXPORT bool checkProjectFit(const Project& project, InputAnalyses* analyses,
                                    QStringList* problems);

class QuickDisc;

/// What the size estimate takes of a planned quick disc: its titles (at the
/// rates set on it) and its menu. False with `error` set when a title could not
/// be planned.
BDFORGE_EXPORT bool quickSizeInput(const QuickDisc& quick, DiscSizeInput* input, QString* error);

/// The video rate of each title of a planned quick disc (kb/s; 0 where its video
/// is copied) that fills `fit` ("bd25", "23G") with its menu. False with `error`
/// set when the fit cannot be met or a title could not be planned.
BDFORGE_EXPORT bool fitQuickRates(const QuickDisc& quick, const QString& fit,
                                  QVector<int>* titleKbps, QString* error);

/// A planned quick disc estimated at the rates set on it, and checked against
/// `fit` ("bd25", "23G"; empty: the smallest medium that holds it). False with
/// `error` set when a title could not be planned.
BDFORGE_EXPORT bool estimateQuickSize(const QuickDisc& quick, const QString& fit,
                                      DiscSizeEstimate* estimate, QString* error);

} // namespace bdforge

#endif
