#ifndef BDFORGE_PROJECT_PROJECTCHECK_H
#define BDFORGE_PROJECT_PROJECTCHECK_H

/// \file
/// The checks of a read project that need its input files: every refusal the
/// build would make, before anything is written. The caller owns the project,
/// which the checks complete (each title's picture); inputs are probed on worker
/// threads, a few at once, and the call returns when all are done.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/project/project.h>

#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/prepare/trackchoice.h>

#include <QString>
#include <QStringList>
#include <QVector>

namespace bdforge {

/// What the checks found about one input file of a project.
struct InputReport {
    QString where;        ///< the project field, e.g. "titles[0].video"
    QString file;         ///< absolute path
    QStringList streams;  ///< one line per stream as the disc will describe it
    QStringList refusals; ///< "<problem> (<what to do>)", one per refusal the build would make
    /// A title's audio and subtitle tracks in stream order, as the disc will carry them.
    QVector<PlannedTrack> tracks;
    /// Faults of a title's track lists, "titles[j].subtitles[k].source: problem".
    QStringList trackProblems;

    /// Languages ("eng") of the audio streams the disc will carry of it, in
    /// stream order, and of the subtitle streams it carries itself.
    QStringList audioLanguages;
    QStringList subtitleLanguages;
};

/// Every refusal the build would make, gathered before anything is written:
/// button commands that players refuse, and per input file the media probe and
/// the stream checks of the disc build. Fills each title's picture (which the
/// subtitle lines are placed on). `problems` gets one "field: problem" line per
/// refusal; false when there is any. With `analyses` what the checks read of the
/// inputs is kept there for the build (CBDMixInfo::setInputAnalyses).
BDFORGE_EXPORT bool checkProject(Project* project, QVector<InputReport>* inputs,
                                 QStringList* problems, InputAnalyses* analyses = nullptr);

/// Commands that players refuse in a button of an interactive composition (playlist,
/// play-item and play-mark branches), each with what to use instead.
BDFORGE_EXPORT bool checkButtonCommands(const Project& project, QStringList* problems);

/// setAudio and setSubtitle buttons whose language no title has: "field:
/// problem" lines. `reports` are probeInputs' (the titles' first), which know
/// the titles' audio languages; subtitle languages also come from the titles'
/// subtitle tracks.
BDFORGE_EXPORT bool checkLanguageChoices(const Project& project,
                                         const QVector<InputReport>& reports,
                                         QStringList* problems);

/// Probes the titles' and menus' video files the way the build does and reports
/// what the disc would carry of them, and every refusal.
BDFORGE_EXPORT QVector<InputReport> probeInputs(Project* project,
                                                InputAnalyses* analyses = nullptr);

/// "titles[j].subtitles[k]: ..." for each text subtitle file with cues past its
/// title's end, which the build leaves out.
BDFORGE_EXPORT QStringList subtitleWarnings(const Project& project);
/// The same, with the titles' lengths taken from the plans kept in `analyses`
/// (as checkProject left them) where there are some.
BDFORGE_EXPORT QStringList subtitleWarnings(const Project& project, InputAnalyses* analyses);

/// The library's own message with what the user can do about it.
BDFORGE_EXPORT QString withAdvice(int code, const QString& message);

} // namespace bdforge

#endif
