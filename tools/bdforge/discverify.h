#ifndef BDFORGE_CLI_DISCVERIFY_H
#define BDFORGE_CLI_DISCVERIFY_H

#include <bdforge/discview/discverify.h>

#include <QString>
#include <QTextStream>

namespace bdcli {

// `bdforge verify`: prints the library's report of the disc folder or image, as
// text or as JSON; 0 when it found no problems, 1 otherwise.
int verifyDisc(const QString& dir, QTextStream& out, bool json = false);

using bdforge::describeCommand;
using bdforge::PlaylistClips;
using bdforge::readMovieObjects;
using bdforge::readPlaylistClips;

} // namespace bdcli

#endif
