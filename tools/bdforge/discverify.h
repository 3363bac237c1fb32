#ifndef BDFORGE_CLI_DISCVERIFY_H
#define BDFORGE_CLI_DISCVERIFY_H

#include <bdforge/bdnav/bd_command.h>

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QVector>

namespace bdcli {

// Opens the disc folder with libbluray and prints what a player finds: the
// first-play and top-menu objects, the titles, every playlist with its clips,
// marks and streams, and the menus. Problems are listed at the end; the
// result is 0 when there are none, 1 otherwise (libbluray cannot open the
// disc, a playlist names a clip whose stream or clip information is missing,
// a movie object plays a playlist that is not there...).
int verifyDisc(const QString& dir, QTextStream& out);

// One navigation command in words ("Play_Item playlist 1, item 0").
QString describeCommand(const BD_COMMAND& command);

// The clips a playlist file names: its play items' and its sub-paths'.
struct PlaylistClips {
    bool ok = false;
    QStringList items;
    QStringList subPathItems;
};
PlaylistClips readPlaylistClips(const QString& mplsPath);

// The command lists of BDMV/MovieObject.bdmv, one per movie object; false
// when the file cannot be read or is not a movie-object file.
bool readMovieObjects(const QString& path, QVector<QVector<BD_COMMAND>>* objects);

} // namespace bdcli

#endif
