// The disc's files served from a folder or from an image.

#include "discfiles_p.h"

#include "isolate_p.h"
#include "safefile_p.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libbluray/bluray.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace bdforge {
namespace discview {

namespace {

// Entries one folder of an image may hold; a disc's folders hold far fewer.
const int kMaxEntries = 100000;

// A file of the image through libbluray's UDF reader.
class ImageFile : public QIODevice {
public:
    // Takes ownership of the open libbluray handle. The size is measured once by seeking to the
    // end; the second seek puts the handle back at the start, where QIODevice expects a newly
    // opened device to stand.
    explicit ImageFile(BD_FILE_H* file) : m_file(file) {
        m_size = m_file->seek(m_file, 0, SEEK_END);
        m_file->seek(m_file, 0, SEEK_SET);
    }
    ~ImageFile() override {
        if (m_file)
            m_file->close(m_file);
    }
    bool isSequential() const override { return false; }
    // A failed measurement leaves m_size negative and is shown as 0, so callers never get a
    // negative length.
    qint64 size() const override { return m_size < 0 ? 0 : m_size; }
    // Moves the libbluray handle first and lets QIODevice update its own position and buffer only
    // after that worked, so the two cannot drift apart on a failed seek.
    bool seek(qint64 pos) override {
        if (pos < 0 || pos > size() || m_file->seek(m_file, pos, SEEK_SET) != pos)
            return false;
        return QIODevice::seek(pos);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int64_t got = m_file->read(m_file, reinterpret_cast<uint8_t*>(data), maxSize);
        return got < 0 ? -1 : got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    BD_FILE_H* m_file;
    qint64 m_size = 0;
};

// A UDF file system names itself in its volume recognition sequence (from
// sector 16 on): libbluray's UDF reader is asked only about such a file.
bool looksLikeUdf(const QString& image) {
    // Reads sectors 16 to 31 in one go and compares the five bytes after the first byte of each
    // 2048-byte sector. A file that ends before byte 32768 gives no sectors and so counts as no
    // UDF.
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(16 * 2048))
        return false;
    const QByteArray sectors = f.read(16 * 2048);
    for (int at = 0; at + 6 <= sectors.size(); at += 2048) {
        const QByteArray id = sectors.mid(at + 1, 5);
        if (id == "NSR02" || id == "NSR03")
            return true;
    }
    return false;
}

// The internal pointer of a handle made by openFileCallback() is a QIODevice; the callbacks below
// work for a QFile, an ImageFile or a QBuffer alike.
QIODevice* device(BD_FILE_H* file) {
    return static_cast<QIODevice*>(file->internal);
}

// Frees both allocations of openFileCallback(): the device, which closes its file, and the handle
// itself.
void fileClose(BD_FILE_H* file) {
    delete device(file);
    delete file;
}

// Turns the three origins into an absolute position and returns it, or -1 outside the file. With a
// size of 1000, offset -100 from SEEK_END gives 900, while offset 1 from there is refused.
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

// Names of one folder, taken when it was opened, and the index of the next one to hand out. Owned
// by the BD_DIR_H and freed in dirClose().
struct DirEntries {
    QStringList names;
    int next = 0;
};

void dirClose(BD_DIR_H* dir) {
    delete static_cast<DirEntries*>(dir->internal);
    delete dir;
}

// Returns 0 with an entry filled in and 1 once the names are used up. qstrncpy cuts a name too
// long for d_name and still ends it with a null byte.
int dirRead(BD_DIR_H* dir, BD_DIRENT* entry) {
    auto* e = static_cast<DirEntries*>(dir->internal);
    if (e->next >= e->names.size())
        return 1;
    const QByteArray name = QFile::encodeName(e->names.at(e->next++));
    qstrncpy(entry->d_name, name.constData(), sizeof entry->d_name);
    return 0;
}

// A name a folder of the image gives, if it is a plain one: no path of its own.
bool plainName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

} // namespace

// Returns -1 for no limit. The name is lowered first, so 00001.M2TS counts as a stream file too.
qint64 discFileLimit(const QString& rel) {
    const QString lower = rel.toLower();
    return lower.endsWith(QLatin1String(".m2ts")) || lower.endsWith(QLatin1String(".ssif"))
               ? -1
               : kMaxNavigationFile;
}

// A path that does not exist is no image, so open() treats it as a folder; a FIFO or device does
// count as an image here and is turned away by open().
bool DiscFiles::isImagePath(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

DiscFiles::~DiscFiles() {
    if (m_image)
        bd_close(m_image);
}

// Leaves m_image null for a folder, and the other methods choose their branch by that pointer.
// `error` is written on failure and must not be null.
bool DiscFiles::open(const QString& path, QString* error) {
    m_path = path;
    if (!isImagePath(path))
        return true;
    const QString name = QDir::toNativeSeparators(path);
    QString why;
    // Opened just to learn that it is a regular file, before looksLikeUdf() opens the path by name
    // and could hang on a FIFO.
    const int fd = openRegularFile(path, -1, &why);
    if (fd < 0) {
        *error = QStringLiteral("%1 is neither a disc folder nor a disc image (%2)").arg(name, why);
        return false;
    }
    ::close(fd);
    if (!looksLikeUdf(path)) {
        *error = QStringLiteral("%1 is neither a disc folder nor a disc image (no UDF file "
                                "system in it)")
                     .arg(name);
        return false;
    }
    noteReading(QStringLiteral("libbluray"), name);
    m_image = bd_init();
    if (!m_image || !bd_open_disc(m_image, QFile::encodeName(path).constData(), nullptr)) {
        *error = QStringLiteral("%1 cannot be read as a disc image: libbluray cannot open it as a "
                                "disc image")
                     .arg(name);
        return false;
    }
    // isDir() asks the image here, as m_image is already set. On failure the handle stays in
    // m_image and the destructor closes it.
    if (!isDir(QStringLiteral("BDMV"))) {
        *error =
            QStringLiteral("%1 cannot be read as a disc image: it holds no BDMV folder").arg(name);
        return false;
    }
    return true;
}

QString DiscFiles::localPath(const QString& rel) const {
    return m_image ? QString() : QDir(m_path).filePath(rel);
}

// Inside an image a file exists if libbluray can open it, so the test opens and closes it.
bool DiscFiles::isFile(const QString& rel) const {
    if (!m_image)
        return QFileInfo(localPath(rel)).isFile();
    BD_FILE_H* f = bd_open_file_dec(m_image, QFile::encodeName(rel).constData());
    if (f)
        f->close(f);
    return f != nullptr;
}

bool DiscFiles::isDir(const QString& rel) const {
    if (!m_image)
        return QFileInfo(localPath(rel)).isDir();
    BD_DIR_H* d = bd_open_dir(m_image, QFile::encodeName(rel).constData());
    if (d)
        d->close(d);
    return d != nullptr;
}

QStringList DiscFiles::entries(const QString& rel) const {
    QStringList names;
    if (!m_image) {
        // Without QDir::System the list leaves out FIFOs and devices; irregularEntries() is the
        // method that asks for them.
        const QDir dir(localPath(rel));
        if (dir.exists())
            names = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        return names;
    }
    BD_DIR_H* dir = bd_open_dir(m_image, QFile::encodeName(rel).constData());
    if (!dir)
        return names;
    BD_DIRENT entry;
    // libbluray's read gives 0 while there is another entry. Names with a slash and the dot
    // entries are dropped, because callers append the names to a path.
    while (names.size() < kMaxEntries && dir->read(dir, &entry) == 0) {
        const QByteArray name(entry.d_name);
        if (plainName(name))
            names.append(QFile::decodeName(name));
    }
    dir->close(dir);
    names.sort();
    return names;
}

QStringList DiscFiles::files(const QString& rel, const QString& pattern) const {
    if (!m_image)
        return QDir(localPath(rel)).entryList({pattern}, QDir::Files, QDir::Name);
    QStringList found;
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    for (const QString& name : entries(rel)) {
        // The name is matched first because isFile() has to open the file in the image.
        if (match.match(name).hasMatch() && isFile(rel + QLatin1Char('/') + name))
            found << name;
    }
    return found;
}

QStringList DiscFiles::irregularEntries(const QString& rel) const {
    QStringList found;
    if (m_image)
        return found;
    const QDir dir(localPath(rel));
    for (const QFileInfo& entry : dir.entryInfoList(
             QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        // QFileInfo follows links, so a link is judged by its target; one whose target is gone is
        // neither file nor folder and is listed too.
        if (!entry.isFile() && !entry.isDir())
            found << QDir(m_path).relativeFilePath(entry.filePath());
    }
    return found;
}

// Returns null on failure, whatever the reason; the caller owns the device.
std::unique_ptr<QIODevice> DiscFiles::openFile(const QString& rel, qint64 maxSize,
                                               bool note) const {
    std::unique_ptr<QIODevice> dev;
    if (m_image) {
        if (note)
            noteReading(QStringLiteral("libbluray"), rel);
        BD_FILE_H* f = bd_open_file_dec(m_image, QFile::encodeName(rel).constData());
        if (!f)
            return dev;
        // From here the device owns the handle, so dropping it below also closes the libbluray
        // file.
        dev.reset(new ImageFile(f));
        if ((maxSize >= 0 && dev->size() > maxSize) || !dev->open(QIODevice::ReadOnly))
            dev.reset();
        return dev;
    }
    QString why;
    // The check is made on the open descriptor, and QFile then reads from that same descriptor: a
    // file swapped in under the name afterwards is not picked up.
    const int fd = openRegularFile(localPath(rel), maxSize, &why);
    if (fd < 0)
        return dev;
    auto* file = new QFile;
    dev.reset(file);
    // On success QFile closes the descriptor; on failure it is still ours to close.
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        dev.reset();
        return dev;
    }
    if (note)
        noteReading(QStringLiteral("libbluray"), rel);
    return dev;
}

bool DiscFiles::readFile(const QString& rel, qint64 maxSize, QByteArray* out) const {
    out->clear();
    std::unique_ptr<QIODevice> dev = openFile(rel, maxSize, false);
    if (!dev)
        return false;
    // Read no more than the limit even if the file grows meanwhile.
    *out = maxSize >= 0 ? dev->read(maxSize + 1) : dev->readAll();
    // One byte past the limit is enough to tell: with maxSize 1000 and a file grown to 1500, 1001
    // bytes arrive and the read fails with `out` empty.
    if (maxSize >= 0 && out->size() > maxSize) {
        out->clear();
        return false;
    }
    return true;
}

// Brings libbluray's path to the form the rest of the class uses: /BDMV//index.bdmv becomes
// BDMV/index.bdmv. Names given to replace() must have this form to be found.
QString DiscFiles::clean(const char* relPath) {
    QString rel = QDir::cleanPath(QFile::decodeName(relPath));
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    return rel;
}

// `handle` is the DiscFiles passed to bd_open_files. Replaced bytes win over the file on the disc,
// which then need not exist.
BD_FILE_H* DiscFiles::openFileCallback(void* handle, const char* relPath) {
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
        dev = self->openFile(rel, discFileLimit(rel), true);
        if (!dev)
            return nullptr;
    }
    auto* file = new BD_FILE_H;
    // Members not set below stay null instead of holding stray values.
    std::memset(file, 0, sizeof *file);
    // Ownership passes to the handle; fileClose() deletes the device.
    file->internal = dev.release();
    file->close = fileClose;
    file->seek = fileSeek;
    file->tell = fileTell;
    file->eof = fileEof;
    file->read = fileRead;
    file->write = fileWrite;
    return file;
}

BD_DIR_H* DiscFiles::openDirCallback(void* handle, const char* relPath) {
    auto* self = static_cast<DiscFiles*>(handle);
    const QString rel = clean(relPath);
    // entries() gives an empty list for a missing folder too, so without this test libbluray would
    // see an empty folder where there is none.
    if (!self->isDir(rel))
        return nullptr;
    auto* entries = new DirEntries;
    entries->names = self->entries(rel);
    auto* d = new BD_DIR_H;
    d->internal = entries;
    d->close = dirClose;
    d->read = dirRead;
    return d;
}

} // namespace discview
} // namespace bdforge
