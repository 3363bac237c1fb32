#ifndef BDFORGE_AUTHORING_COPYAHEAD_H
#define BDFORGE_AUTHORING_COPYAHEAD_H

/// \file
/// A folder build's stream copies started before the build, while the host still
/// checks the job: the copy of a large title then runs beside the checks instead
/// of after them.

#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>

class CBDMixInfo;

/// Starts the copies that the next createBDMovie of `job` into `destination` makes
/// of `files` (title streams taken as they are), each on a thread of its own. They
/// go into the build's private work folder: the destination is locked for the job
/// from now on (made first when missing), exactly as the build itself locks it.
/// The build takes the work folder and every copy of a file that has not changed
/// since; it copies the rest itself, and whatever it leaves goes when it ends.
///
/// A refusal needs no build: dropCopiesAhead(), terminate() (the copies stop; what
/// they made goes with the next build's start or the job) or the job's end stop the
/// copies and remove everything they made, the work folder, the lock and a
/// destination made for them. A later call, or a build of the job into an image,
/// drops the earlier copies first. Nothing starts when the destination cannot be
/// made or locked, or the job links its streams: the build then does it all and
/// reports as always. Returns how many copies were started.
BDFORGE_EXPORT int startCopiesAhead(CBDMixInfo* job, const QString& destination,
                                    const QStringList& files);

/// Stops the copies startCopiesAhead() started for `job` and removes what they
/// made; nothing when there are none.
BDFORGE_EXPORT void dropCopiesAhead(CBDMixInfo* job);

/// How many copies of `job` made ahead are waiting for its build (running or done).
BDFORGE_EXPORT int copiesAheadCount(const CBDMixInfo* job);

#endif
