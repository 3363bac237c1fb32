#ifndef BDFORGE_NAVFILE_H
#define BDFORGE_NAVFILE_H

#include <bdforge/util/bitwriter.h>

#include <QString>

namespace bdforge {

// Writes a finished navigation file in one piece. 0 when the file was opened,
// fully written and closed; -1 otherwise (a partial file may remain).
int writeNavFile(const QString& path, const BitWriter& bytes);
int writeNavFile(const char* path, const BitWriter& bytes);

} // namespace bdforge

#endif
