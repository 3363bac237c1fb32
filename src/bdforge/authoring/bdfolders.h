#ifndef BDFORGE_BDFOLDERS_H
#define BDFORGE_BDFOLDERS_H

#include <bdforge/util/bdforge_global.h>

#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVector>

/// \file
/// Folder tree of a disc and the files in it. Clip and playlist files are named
/// by five-digit numbers, numbered as <bdforge/bdnav/discnumbering.h> says.

/// n in decimal, zero-padded to at least five digits ("00042").
BDFORGE_EXPORT QString BuildBDFileName(int number);

/// Clears an earlier BDMV and CERTIFICATE in destination and makes the empty
/// tree. 0 on success, 1 when the destination or its BDMV cannot be made.
/// Nothing else in destination is touched.
BDFORGE_EXPORT int createBDStructure(const QString& destination);

/// Removes a file, or a folder with its contents. Symbolic links are removed as
/// links; what they point to is left alone. Hidden entries are not listed, so a
/// folder holding one stays and the result is false.
BDFORGE_EXPORT bool deleteDirectory(QFileInfo info);

/// Copies the files lying directly in source into target; existing files are
/// not replaced, sub-folders are skipped. Both strings get a trailing separator
/// if they lack one. Always true.
BDFORGE_EXPORT bool copyDirectory(QString& source, QString& target);

/// An input file in a folder that a build into a destination replaces: `folder`
/// is "BDMV" or "CERTIFICATE".
struct BDInputInTree {
    QString input;
    QString folder;
};

/// The inputs that lie in the BDMV or CERTIFICATE folder of destination, which a
/// build clears, each with that folder; an input that is a file in the place of
/// that folder counts too. Links there are removed by the build, not followed, so
/// only real folders and files count; paths are compared canonically, and
/// inputs that do not exist lie nowhere.
BDFORGE_EXPORT QVector<BDInputInTree> inputsInClearedTree(const QString& destination,
                                                          const QStringList& inputs);

/// Scratch path of clip number n: the private folder the title muxing stage
/// makes for that clip's scratch files (the build gives its own work folder as
/// destination).
BDFORGE_EXPORT QString bdScratchPath(const QString& destination, int number);
/// Paths of a disc in destination, with native separators: the files of
/// clip, stream and playlist number n, and the disc's folders and fixed files.
///@{
BDFORGE_EXPORT QString bdClipInfoPath(const QString& destination, int number);
BDFORGE_EXPORT QString bdStreamPath(const QString& destination, int number);
BDFORGE_EXPORT QString bdPlaylistPath(const QString& destination, int number);
BDFORGE_EXPORT QString bdIndexPath(const QString& destination);
BDFORGE_EXPORT QString bdMovieObjectPath(const QString& destination);
BDFORGE_EXPORT QString bdBackupIndexPath(const QString& destination);
BDFORGE_EXPORT QString bdBackupMovieObjectPath(const QString& destination);
BDFORGE_EXPORT QString bdClipInfoFolder(const QString& destination);
BDFORGE_EXPORT QString bdBackupClipInfoFolder(const QString& destination);
BDFORGE_EXPORT QString bdPlaylistFolder(const QString& destination);
BDFORGE_EXPORT QString bdBackupPlaylistFolder(const QString& destination);
///@}

#endif
