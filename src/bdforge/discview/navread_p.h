#ifndef BDFORGE_DISCVIEW_NAVREAD_P_H
#define BDFORGE_DISCVIEW_NAVREAD_P_H

#include <bdforge/discview/discverify.h>

namespace bdforge {
namespace discview {

class DiscFiles;

// The play items' and sub-paths' clips of a playlist file of the disc.
PlaylistClips readPlaylistClips(const DiscFiles& files, const QString& rel);
PlaylistClips parsePlaylistClips(const QByteArray& data);

// The command lists of a movie-object file; false when it is none.
bool readMovieObjects(const DiscFiles& files, const QString& rel,
                      QVector<QVector<BD_COMMAND>>* objects);
bool parseMovieObjects(const QByteArray& data, QVector<QVector<BD_COMMAND>>* objects);

} // namespace discview
} // namespace bdforge

#endif
