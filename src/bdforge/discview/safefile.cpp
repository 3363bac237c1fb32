/*
 * Opens a file by its path and turns away what is not a regular file or is over a size limit.
 * openRegularFile judges the descriptor it has opened, and readRegularFile builds on it to fetch
 * the contents.
 */
#include "safefile_p.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bdforge {
namespace discview {

int openRegularFile(const QString& path, qint64 maxSize, QString* why) {
    // Without O_NONBLOCK opening a FIFO waits for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    // Asking the descriptor describes the file that was really opened; asking the path could
    // describe another one put in its place.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = QStringLiteral("not a regular file");
        return -1;
    }
    if (maxSize >= 0 && st.st_size > maxSize) {
        ::close(fd);
        *why = QStringLiteral("%1 bytes, more than a file of its kind holds").arg(st.st_size);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor blocks again from here on and belongs to the caller, who has to close it.
    return fd;
}

bool readRegularFile(const QString& path, qint64 maxSize, QByteArray* out, QString* why) {
    out->clear();
    const int fd = openRegularFile(path, maxSize, why);
    if (fd < 0)
        return false;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *why = f.errorString();
        return false;
    }
    // Read no more than the limit even if the file grows meanwhile.
    *out = maxSize >= 0 ? f.read(maxSize + 1) : f.readAll();
    // The one byte asked for beyond the limit shows that the file outgrew it after the size check;
    // exactly maxSize bytes still pass.
    if (maxSize >= 0 && out->size() > maxSize) {
        out->clear();
        *why = QStringLiteral("more than a file of its kind holds");
        return false;
    }
    return true;
}

} // namespace discview
} // namespace bdforge
