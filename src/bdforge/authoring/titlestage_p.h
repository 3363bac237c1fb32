#ifndef BDFORGE_TITLESTAGE_P_H
#define BDFORGE_TITLESTAGE_P_H

#include <bdforge/bdnav/playlist.h>

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// Where the stream files of a build go. A folder build copies each one into
// BDMV/STREAM; a build straight into a disc image only names the input file
// that holds the stream's bytes, and the image takes them from there. (A
// subtitled stream, made by the build, is moved into the tree instead.)
struct StreamSources {
    QVector<QPair<QString, QString>> files; // stream path in the tree, file with its bytes
};

// createTempBDMovieAndGetClpiM2ts with the stream file named in `sources`
// instead of placed at streamPath when `sources` is given; that step then is
// no progress stage of its own.
int bringClipIntoTree(const QString& scratchPath, QVector<QPair<QString, QString>>& files,
                      const QString& clipInfoPath, const QString& streamPath,
                      tagPLAYLIST_VIDEO* video, void* context, bool (*callback)(void*, double),
                      QString& message, QStringList& subtitles, StreamSources* sources);

#endif
