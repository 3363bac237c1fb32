// The disc folder served to libbluray through its file-system callbacks.

#include "preview_discfiles.h"

#include "isolate.h"
#include "safefile.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace bdcli {
namespace menuplay {

namespace {

// The internal pointer holds a QBuffer or a QFile, stored as QIODevice, so the callbacks below
// need not know which.
QIODevice* device(BD_FILE_H* file) {
    return static_cast<QIODevice*>(file->internal);
}

// The device goes first, since it is reached through the handle; deleting a QFile also closes its
// descriptor.
void fileClose(BD_FILE_H* file) {
    delete device(file);
    delete file;
}

// An origin other than SEEK_CUR or SEEK_END counts from the start. In a file of 1000 bytes,
// SEEK_END with -100 gives 900; position 1000 is allowed, 1001 returns -1.
int64_t fileSeek(BD_FILE_H* file, int64_t offset, int32_t origin) {
    QIODevice* d = device(file);
    const qint64 base = origin == SEEK_CUR ? d->pos() : origin == SEEK_END ? d->size() : 0;
    const qint64 to = base + offset;
    if (to < 0 || to > d->size() || !d->seek(to))
        return -1;
    return to;
}

int64_t fileTell(BD_FILE_H* file) {
    return device(file)->pos();
}

int fileEof(BD_FILE_H* file) {
    return device(file)->atEnd() ? 1 : 0;
}

int64_t fileRead(BD_FILE_H* file, uint8_t* buf, int64_t size) {
    if (size < 0)
        return -1;
    return device(file)->read(reinterpret_cast<char*>(buf), size);
}

int64_t fileWrite(BD_FILE_H*, const uint8_t*, int64_t) {
    return -1; // the disc is read only
}

// The names are taken once when the folder is opened, and next walks through them.
struct DirEntries {
    QStringList names;
    int next = 0;
};

void dirClose(BD_DIR_H* dir) {
    delete static_cast<DirEntries*>(dir->internal);
    delete dir;
}

// Returns 0 with an entry filled in, 1 once the names are used up.
int dirRead(BD_DIR_H* dir, BD_DIRENT* entry) {
    auto* e = static_cast<DirEntries*>(dir->internal);
    if (e->next >= e->names.size())
        return 1;
    const QByteArray name = QFile::encodeName(e->names.at(e->next++));
    // d_name is a fixed array: qstrncpy cuts a longer name and still ends it with a zero byte.
    qstrncpy(entry->d_name, name.constData(), sizeof entry->d_name);
    return 0;
}

} // namespace

// The handle is the DiscFiles given to bd_open_files. The cleaned path is the key into m_replaced,
// so replace() must be given paths in that form, without a leading slash. The caller owns the
// result and frees it through its close callback.
BD_FILE_H* DiscFiles::openFile(void* handle, const char* relPath) {
    auto* self = static_cast<DiscFiles*>(handle);
    const QString rel = clean(relPath);
    std::unique_ptr<QIODevice> dev;
    const auto replaced = self->m_replaced.constFind(rel);
    if (replaced != self->m_replaced.constEnd()) {
        auto* buffer = new QBuffer;
        buffer->setData(*replaced);
        dev.reset(buffer);
        if (!dev->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return nullptr;
    } else {
        // Only regular files of a sane size: a FIFO would hang the player, a
        // device feed it without end.
        const QString path = QDir(self->m_root).filePath(rel);
        QString why;
        const int fd = openRegularFile(path, discFileLimit(rel), &why);
        if (fd < 0)
            return nullptr;
        auto* file = new QFile;
        dev.reset(file);
        // QFile owns the descriptor only once open succeeds; on failure it must be closed here.
        if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                        QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return nullptr;
        }
        noteReading(QStringLiteral("libbluray"), rel);
    }
    auto* file = new BD_FILE_H;
    std::memset(file, 0, sizeof *file);
    // From here on the handle owns the device, and fileClose deletes both.
    file->internal = dev.release();
    file->close = fileClose;
    file->seek = fileSeek;
    file->tell = fileTell;
    file->eof = fileEof;
    file->read = fileRead;
    file->write = fileWrite;
    return file;
}

// Lists the folder on disk only; m_replaced adds no names. A folder that does not exist gives
// null.
BD_DIR_H* DiscFiles::openDir(void* handle, const char* relPath) {
    auto* self = static_cast<DiscFiles*>(handle);
    const QDir dir(QDir(self->m_root).filePath(clean(relPath)));
    if (!dir.exists())
        return nullptr;
    auto* entries = new DirEntries;
    entries->names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    auto* d = new BD_DIR_H;
    d->internal = entries;
    d->close = dirClose;
    d->read = dirRead;
    return d;
}

} // namespace menuplay
} // namespace bdcli
