#ifndef BDFORGE_INSPECT_NAVREAD_P_H
#define BDFORGE_INSPECT_NAVREAD_P_H

#include <bdforge/inspect/discverify.h>

namespace bdforge {
namespace inspect {

class DiscFiles;

// The play items' and sub-paths' clips of a playlist file of the disc.
PlaylistClips readPlaylistClips(const DiscFiles& files, const QString& rel);
PlaylistClips parsePlaylistClips(const QByteArray& data);

// The command lists of a movie-object file; false when it is none.
bool readMovieObjects(const DiscFiles& files, const QString& rel,
                      QVector<QVector<BD_COMMAND>>* objects);
bool parseMovieObjects(const QByteArray& data, QVector<QVector<BD_COMMAND>>* objects);

} // namespace inspect
} // namespace bdforge

#endif
