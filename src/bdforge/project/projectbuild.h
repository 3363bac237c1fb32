#ifndef BDFORGE_PROJECT_PROJECTBUILD_H
#define BDFORGE_PROJECT_PROJECTBUILD_H

/// \file
/// Building a project's disc, for a host that has read and checked it: the job
/// is the caller's, so that it can connect the job's progress signals
/// (onProgress, onPrepareProgress) first and stop the build with
/// CBDMixInfo::terminate() from another thread. The calls block until the build
/// ends and return its result code (0: written; else job->errorMessage() says why);
/// they turn the calling thread's event loop meanwhile, and the job's signals
/// come on the job's thread. BuildJob (<bdforge/authoring/buildjob.h>) runs them
/// on a thread of its own.

#include <bdforge/util/bdforge_global.h>

#include <bdforge/project/project.h>
#include <bdforge/udf/discimage.h>

#include <QString>
#include <QStringList>
#include <QVector>

class CBDMixInfo;

namespace bdforge {

/// Puts the project into `job` for a build: its titles, menus and subtitles (the
/// lists createBDMovie takes), and inputs that are not Blu-ray streams prepared
/// with the project's "prepare" settings.
BDFORGE_EXPORT void setUpBuild(const Project& project, CBDMixInfo* job,
                               QVector<QStringList>* subtitles);

/// Starts the copies that buildProject(project, outDir, job) makes of the titles
/// that are Blu-ray streams already (without subtitles to mux in), before the
/// project is checked, so that they run beside checkProject; see
/// startCopiesAhead() (<bdforge/authoring/copyahead.h>). A host that does not
/// build after all calls dropCopiesAhead(job), or lets the job go. Returns how
/// many copies were started.
BDFORGE_EXPORT int startBuildAhead(const Project& project, const QString& outDir, CBDMixInfo* job);

/// The disc into the folder outDir (its BDMV and CERTIFICATE folders made anew);
/// the project file is never written over.
BDFORGE_EXPORT int buildProject(const Project& project, const QString& outDir, CBDMixInfo* job);

/// The disc straight into a UDF image at imagePath, with the image's media,
/// padding and label as set on `image`; no file the project reads is written over.
BDFORGE_EXPORT int buildProjectImage(const Project& project, const QString& imagePath,
                                     DiscImage& image, CBDMixInfo* job);

/// The label an image of the project gets by default: its volumeLabel, else one
/// made from the project file's name.
BDFORGE_EXPORT QString defaultVolumeLabel(const Project& project);

} // namespace bdforge

#endif
