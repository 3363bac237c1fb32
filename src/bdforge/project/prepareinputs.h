#ifndef BDFORGE_PROJECT_PREPAREINPUTS_H
#define BDFORGE_PROJECT_PREPAREINPUTS_H

/// \file
/// What the build will do to each title and menu background that is not a
/// Blu-ray stream yet (the plan the checks show). Plain values; the functions
/// read the media files and may run on any thread.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/project/project.h>

#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/prepare/mediaplan.h>
#include <bdforge/prepare/trackchoice.h>

#include <QString>
#include <QStringList>
#include <QVector>

namespace bdforge {

/// What the disc needs done to one title or menu background.
struct InputPlan {
    QString where; ///< "titles[0].video", "menus[1].background"
    QString file;
    QStringList audio;   ///< a menu's audio files, muxed into its clip
    bool still = false;  ///< a picture made into a clip
    bool needed = false; ///< the input is prepared before the build
    MediaPlan plan;      ///< of the video (not for stills)
    QStringList lines;   ///< what happens to each stream, and why
    int code = 0;        ///< BD_PREPARE_* when the input cannot be prepared
    QString error;
    /// A title's tracks in stream order, as its lists choose them (planTitleTracks),
    /// and the lists' faults, "titles[j].audio[k].source: problem".
    QVector<PlannedTrack> tracks;
    QStringList trackProblems;
};

/// The preparation settings of a project's "prepare" section.
BDFORGE_EXPORT PrepareSettings prepareSettings(const PrepareSpec& section);
/// The preparation settings of a project: its "prepare" section, on the disc
/// it makes (Ultra HD rules for "disc": "uhd").
BDFORGE_EXPORT PrepareSettings prepareSettings(const Project& project);

/// Plans one input the way the build prepares it. With `audio`, the video's own
/// sound is left out unless `keepVideoAudio`. With `analyses` plans already made
/// are taken from there and new ones kept.
/// With `title` (its index; -1 for a menu), the title's tracks are planned too,
/// and a title whose lists need a new clip is prepared.
BDFORGE_EXPORT InputPlan planInput(const QString& where, const QString& file,
                                   const QStringList& audio, bool still, double seconds,
                                   const Project& project, bool keepVideoAudio = false,
                                   InputAnalyses* analyses = nullptr, int title = -1);

/// "1920x1080 23.976p"
BDFORGE_EXPORT QString videoFormatText(const BdVideoFormat& format);

/// The format a still background is made in: 1920x1080 at the rate most titles
/// share as the disc will carry them (interlaced at 25 and 29.97).
BDFORGE_EXPORT BdVideoFormat stillFormat(const Project& project, InputAnalyses* analyses = nullptr);

} // namespace bdforge

#endif
