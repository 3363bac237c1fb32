#ifndef BDFORGE_BDFOLDERS_P_H
#define BDFORGE_BDFOLDERS_P_H

#include <QString>

// Copies a file with plain reads and writes into a new target; false when the
// target exists already or the copy is not complete (a partial target is removed).
// QFile::copy syncs the target to disk, which stalls a build that has just written
// gigabytes of streams.
bool copyFileNoSync(const QString& source, const QString& target);

#endif
