#include <bdforge/udf/discimage.h>

#include <bdforge/util/filemode_p.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sectors of 2,048 bytes per media: one, two, two and three recording layers
// (the two-layer 66 GB disc has the layer size of the three-layer one).
const qint64 kBd25Sectors = 12219392;
const qint64 kBd50Sectors = 24438784;
const qint64 kBd66Sectors = 32585728;
const qint64 kBd100Sectors = 48878592;

// The event loop turns after every so many bytes written.
const qint64 kEventBytes = qint64(8) << 20;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

bool isUtf8(const QByteArray& bytes) {
    // Qt drops a byte order mark that starts a text (one inside is kept): a name
    // that starts with one is valid UTF-8 all the same.
    const QByteArray text = '/' + bytes;
    return QString::fromUtf8(text).toUtf8() == text;
}

// A file's name as the user sees it, bytes that are not UTF-8 shown as \xNN.
QString shownName(const QByteArray& name) {
    QString shown;
    int i = 0;
    while (i < name.size()) {
        const uchar lead = uchar(name[i]);
        const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const QByteArray character = name.mid(i, length);
        if (lead >= 0x20 && lead != 0x7F && isUtf8(character)) {
            shown += QString::fromUtf8(character);
            i += length;
        } else {
            shown += QStringLiteral("\\x") +
                     QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
            ++i;
        }
    }
    return shown;
}

// The first entry of `folder` whose name is not UTF-8, empty when there is none.
// Qt's listing leaves such entries out, so they are looked for in the folder itself.
QByteArray nonUtf8Entry(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return QByteArray();
    QByteArray found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!isUtf8(name)) {
            found = name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Where a path lies once its folder's links are resolved (the path itself when
// it names a link); empty when its folder does not exist.
QByteArray placeOf(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : slash == 0 ? "/" : ".";
    char* resolved = ::realpath(folder.constData(), nullptr);
    if (!resolved)
        return QByteArray();
    QByteArray place(resolved);
    std::free(resolved);
    return place + '/' + path.mid(slash + 1);
}

// Whether `fd` is still the file at `path`.
bool isFileAt(int fd, const QByteArray& path) {
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(path.constData(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The six characters a temporary name is made unique with.
bool isUniquePart(const QByteArray& text) {
    if (text.size() != 6)
        return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Partial images "NAME.XXXXXX.part" of writers that died: a live writer holds a
// lock on its part, so only those nobody holds go.
void removeStaleParts(const QString& folder, const QString& imageName) {
    const QByteArray base = QFile::encodeName(folder) + '/';
    const QByteArray prefix = QFile::encodeName(imageName) + '.';
    const QByteArray suffix = ".part";
    DIR* dir = ::opendir(base.constData());
    if (!dir)
        return;
    QList<QByteArray> parts;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() == prefix.size() + 6 + suffix.size() && name.startsWith(prefix) &&
            name.endsWith(suffix) && isUniquePart(name.mid(prefix.size(), 6)))
            parts << base + name;
    }
    ::closedir(dir);
    for (const QByteArray& part : std::as_const(parts)) {
        const int fd = ::open(part.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            isFileAt(fd, part))
            ::unlink(part.constData());
        ::close(fd);
    }
}

// The image under its temporary name, locked while it is written so that no
// other run takes it for a dead writer's; removed unless it took its place.
struct PartFile {
    int fd = -1;
    QByteArray path;
    bool placed = false;
    ~PartFile() {
        if (fd < 0)
            return;
        if (!placed)
            ::unlink(path.constData());
        ::close(fd);
    }
    bool open(const QByteArray& pattern) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray name = pattern;
            const int made = ::mkostemps(name.data(), 5, O_CLOEXEC);
            if (made < 0)
                return false;
            // Another run may have found it unlocked in between and removed it.
            if (::flock(made, LOCK_EX | LOCK_NB) == 0 && isFileAt(made, name)) {
                fd = made;
                path = name;
                return true;
            }
            ::close(made);
        }
        errno = EEXIST;
        return false;
    }
};

} // namespace

DiscImage::DiscImage(QObject* parent) : QObject(parent) {}

DiscImage::~DiscImage() = default;

// Capacity in bytes, sectors times sector size: a BD-25 gives 12219392 * 2048 = 25025314816. The
// result is 0 for DISC_MEDIA_NONE, which prepare() takes as no limit to check.
qint64 DiscImage::mediaBytes(DISC_MEDIA_E media) {
    switch (media) {
    case DISC_MEDIA_BD25:
        return kBd25Sectors * kUdfSectorSize;
    case DISC_MEDIA_BD50:
        return kBd50Sectors * kUdfSectorSize;
    case DISC_MEDIA_BD66:
        return kBd66Sectors * kUdfSectorSize;
    case DISC_MEDIA_BD100:
        return kBd100Sectors * kUdfSectorSize;
    case DISC_MEDIA_NONE:
        break;
    }
    return 0;
}

// The limits follow the 128-byte label field of UDF, where one byte names the character width and
// one the length. The 126 left hold 126 characters of one byte or 63 of two. One character above
// 0xFF makes the whole label wide: 100 Latin letters stay whole, but with one Cyrillic letter
// among them 63 remain.
QString DiscImage::labelFromName(const QString& name) {
    QString label;
    bool wide = false;
    for (const QChar c : name) {
        // Halves of a surrogate pair go, since the label stores single 16-bit characters.
        if (c.isSurrogate())
            continue;
        label += c;
        wide = wide || c.unicode() > 0xFF;
    }
    return label.left(wide ? 63 : 126);
}

namespace {
// Indexed by DISC_MEDIA_E.
const char* const kMediaNames[] = {"none", "bd25", "bd50", "bd66", "bd100"};
const char* const kMediaTexts[] = {"", "a BD-25", "a BD-50", "a BD-66", "a BD-100"};
} // namespace

bool DiscImage::mediaFromName(const QString& name, DISC_MEDIA_E* media) {
    for (int m = DISC_MEDIA_NONE; m <= DISC_MEDIA_BD100; ++m) {
        if (name == QLatin1String(kMediaNames[m])) {
            *media = DISC_MEDIA_E(m);
            return true;
        }
    }
    return false;
}

QString DiscImage::mediaName(DISC_MEDIA_E media) {
    return QLatin1String(kMediaNames[int(media)]);
}

QString DiscImage::mediaText(DISC_MEDIA_E media) {
    return QLatin1String(kMediaTexts[int(media)]);
}

// Only the pair is noted here; prepare() looks at the source, so a missing file shows up there.
// Clearing m_prepared makes the next write() lay out again.
void DiscImage::addFile(const QString& discPath, const QString& source) {
    m_files.append(qMakePair(discPath, source));
    m_prepared = false;
}

void DiscImage::addFolder(const QString& discPath) {
    m_folders.append(discPath);
    m_prepared = false;
}

bool DiscImage::addTree(const QString& local, const QString& discPath, QSet<QString>& seen) {
    // A link back up the tree would make the walk endless.
    const QString canonical = QFileInfo(local).canonicalFilePath();
    if (seen.contains(canonical)) {
        m_error =
            QStringLiteral("The folder %1 contains itself through a link.").arg(native(local));
        return false;
    }
    seen.insert(canonical);
    addFolder(discPath);
    QDir dir(local);
    if (!dir.isReadable()) {
        m_error = QStringLiteral("Can not read the folder %1.").arg(native(local));
        return false;
    }
    // The file system holds names as Unicode text: a name that is not UTF-8
    // would be left out.
    const QByteArray odd = nonUtf8Entry(local);
    if (!odd.isEmpty()) {
        m_error = QStringLiteral("The name of %1 is not UTF-8, which a disc image cannot hold.")
                      .arg(native(local + QLatin1Char('/') + shownName(odd)));
        return false;
    }
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = discPath + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!addTree(entry.filePath(), path, seen))
                return false;
        } else if (entry.isFile()) {
            addFile(path, entry.filePath());
        } else {
            m_error =
                QStringLiteral("%1 is neither a file nor a folder.").arg(native(entry.filePath()));
            return false;
        }
    }
    seen.remove(canonical);
    return true;
}

bool DiscImage::addDiscFolder(const QString& folder) {
    const QDir root(folder);
    if (!QFileInfo(root.filePath(QStringLiteral("BDMV/index.bdmv"))).isFile()) {
        m_error = QStringLiteral("%1 is not a disc folder (it has no BDMV/index.bdmv).")
                      .arg(native(folder));
        return false;
    }
    // CERTIFICATE may be missing; BDMV is there, because its index file was just found.
    QSet<QString> seen;
    for (const char* name : {"BDMV", "CERTIFICATE"}) {
        const QString local = root.filePath(QLatin1String(name));
        if (!QFileInfo(local).isDir())
            continue;
        if (!addTree(local, QLatin1String(name), seen))
            return false;
    }
    // A label set earlier wins. The path is cleaned first so that its last part is a real name:
    // "/discs/Trip/extra/.." gives "Trip".
    if (m_label.isEmpty())
        m_label = labelFromName(QFileInfo(QDir::cleanPath(root.absolutePath())).fileName());
    return true;
}

int DiscImage::prepare() {
    m_prepared = false;
    m_error.clear();
    std::vector<UdfImageEntry> entries;
    entries.reserve(size_t(m_files.size() + m_folders.size()));
    for (const QString& folder : m_folders) {
        UdfImageEntry e;
        e.path = folder.toStdString();
        e.directory = true;
        entries.push_back(e);
    }
    for (const auto& file : m_files) {
        const QFileInfo info(file.second);
        if (!info.isFile()) {
            m_error = QStringLiteral("Can not read %1: it is not a file.").arg(native(file.second));
            return UDF_IMAGE_READ_FAILED;
        }
        UdfImageEntry e;
        e.path = file.first.toStdString();
        e.source = QFile::encodeName(file.second).toStdString();
        e.size = uint64_t(info.size());
        entries.push_back(e);
    }

    UdfImageOptions options;
    options.label = m_label.toStdString();
    const QDateTime time = m_time.isValid() ? m_time : QDateTime::currentDateTimeUtc();
    options.recordingTime = time.toMSecsSinceEpoch() / 1000;
    const qint64 media = mediaBytes(m_media);
    // Checked against the media either way; only padding makes the image that big.
    options.mediaBlocks = uint64_t(media) / kUdfSectorSize;

    std::string message;
    int result = m_plan.plan(entries, options, &message);
    if (result == UDF_IMAGE_OK && !m_pad && media > 0) {
        // Lay out again without padding: the check is done.
        options.mediaBlocks = 0;
        result = m_plan.plan(entries, options, &message);
    }
    if (result != UDF_IMAGE_OK) {
        m_error = QString::fromStdString(message);
        if (result == UDF_IMAGE_TOO_BIG)
            m_error = QStringLiteral("The image does not fit on %1: it needs %2 bytes, the media "
                                     "holds %3.")
                          .arg(mediaText(m_media))
                          .arg(m_plan.imageSize())
                          .arg(media);
        return result;
    }
    m_prepared = true;
    return UDF_IMAGE_OK;
}

qint64 DiscImage::imageSize() const {
    return qint64(m_plan.imageSize());
}

// Static, as the plan takes a plain function; `context` is the DiscImage that write() passed.
// Events are handled after at least 8 MiB since the last turn and at the end. m_stop is read after
// them, so a stop requested by a handler counts in this very call.
bool DiscImage::reportProgress(void* context, uint64_t done, uint64_t total) {
    auto* self = static_cast<DiscImage*>(context);
    emit self->progress(qint64(done), qint64(total));
    if (qint64(done) - self->m_lastEvents >= kEventBytes || done == total) {
        self->m_lastEvents = qint64(done);
        QCoreApplication::processEvents();
    }
    return !self->m_stop;
}

int DiscImage::write(const QString& imagePath) {
    if (!m_prepared) {
        const int result = prepare();
        if (result != UDF_IMAGE_OK)
            return result;
    }
    m_error.clear();
    const QFileInfo target(QDir::cleanPath(QDir::current().absoluteFilePath(imagePath)));
    if (target.isDir()) {
        m_error = QStringLiteral("Can not write the image %1: it is a folder.")
                      .arg(native(target.filePath()));
        return UDF_IMAGE_WRITE_FAILED;
    }
    const QDir folder = target.absoluteDir();
    if (!folder.exists()) {
        m_error = QStringLiteral("Can not write the image %1: the folder %2 does not exist.")
                      .arg(native(target.filePath()), native(folder.path()));
        return UDF_IMAGE_WRITE_FAILED;
    }
    // An earlier image among the files would be read while it is replaced.
    for (const auto& file : std::as_const(m_files)) {
        if (replacesFile(target.filePath(), file.second)) {
            m_error = QStringLiteral("Can not write the image %1: it is one of the files "
                                     "that go into it.")
                          .arg(native(target.filePath()));
            return UDF_IMAGE_BAD_TREE;
        }
    }

    const QStorageInfo storage(folder.path());
    const qint64 needed = qint64(m_plan.writtenSize());
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed) {
        m_error = QStringLiteral("Not enough space for the image %1: it needs %2 bytes, %3 are "
                                 "free in %4.")
                      .arg(native(target.filePath()))
                      .arg(needed)
                      .arg(storage.bytesAvailable())
                      .arg(native(folder.path()));
        return UDF_IMAGE_WRITE_FAILED;
    }

    // A name of its own beside the target: nothing is written through a link
    // or over a file someone else uses. Parts that writers killed outright left
    // behind go first.
    removeStaleParts(folder.path(), target.fileName());
    PartFile part;
    if (!part.open(QFile::encodeName(
            folder.filePath(target.fileName() + QStringLiteral(".XXXXXX.part"))))) {
        m_error = QStringLiteral("Can not write the image %1: %2.")
                      .arg(native(target.filePath()), QString::fromLocal8Bit(std::strerror(errno)));
        return UDF_IMAGE_WRITE_FAILED;
    }

    m_lastEvents = 0;
    m_stop = false;
    std::string message;
    const int result =
        m_plan.write(part.fd, QFile::encodeName(native(target.filePath())).toStdString(),
                     reportProgress, this, &message);
    if (result != UDF_IMAGE_OK) {
        m_error = QString::fromLocal8Bit(message.c_str());
        return result;
    }

    // The temporary file is private to its owner; the image gets the usual mode.
    // It takes its place while still locked, so no other run can take it away.
    ::fchmod(part.fd, newFileMode());
    if (std::rename(part.path.constData(), QFile::encodeName(target.filePath()).constData()) != 0) {
        m_error = QStringLiteral("Can not write the image %1: it cannot take its place.")
                      .arg(native(target.filePath()));
        return UDF_IMAGE_WRITE_FAILED;
    }
    part.placed = true;
    return UDF_IMAGE_OK;
}

bool DiscImage::replacesFile(const QString& imagePath, const QString& file) {
    if (imagePath.isEmpty() || file.isEmpty())
        return false;
    const QByteArray image = QFile::encodeName(QDir::current().absoluteFilePath(imagePath));
    const QByteArray other = QFile::encodeName(QDir::current().absoluteFilePath(file));
    struct stat a, b;
    if (::stat(image.constData(), &a) == 0 && ::stat(other.constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    // One of them is not there (yet): the same place is the same file.
    const QByteArray place = placeOf(image);
    return !place.isEmpty() && place == placeOf(other);
}
