#ifndef BDFORGE_DISCVIEW_SAFEFILE_P_H
#define BDFORGE_DISCVIEW_SAFEFILE_P_H

// Opening the files of a disc someone else made: only regular files, and
// navigation files only up to a size a real one has. A FIFO would hang the
// reader and a device would feed it without end.

#include <QByteArray>
#include <QString>

namespace bdforge {
namespace discview {

// Index, movie objects, playlists and clip information stay far below this.
constexpr qint64 kMaxNavigationFile = 64 * 1024 * 1024;

// An open descriptor of `path`, or -1 with `why` set when it is no regular file
// or larger than `maxSize` (-1: any size).
int openRegularFile(const QString& path, qint64 maxSize, QString* why);

// The whole file, on the same terms.
bool readRegularFile(const QString& path, qint64 maxSize, QByteArray* out, QString* why);

} // namespace discview
} // namespace bdforge

#endif
