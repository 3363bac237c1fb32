#include <bdforge/authoring/buildarea_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/builderror_p.h>

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLockName[] = ".bdforge.lock";
const char kWorkPrefix[] = ".bdforge-work-";
// The characters mkdtemp makes a work folder's name unique with.
const int kUniqueLength = 6;

int noDestination(BuildError& error, const QString& destination) {
    return buildFailure(
        error, BD_BUILD_NO_DESTINATION, "destination-not-made",
        QCoreApplication::translate("bdforge", "Can not create destination folder."), destination);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The process named in a lock file, as its holder wrote it; 0 when there is none.
qint64 lockHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(text, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// Whether `fd` is still the file at `path`: a build that ends removes its lock
// file, and one that was waiting on the removed file must not count as holding
// the new one.
bool isFileAt(int fd, const QByteArray& path) {
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(path.constData(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool isRealFolder(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// A folder of ours that moves needs its own write permission (its ".." entry
// changes), and a folder's entries go only when it is writable: an earlier disc
// copied from a read-only medium has neither. Gives the owner the rights back
// on `path` (and below it with `recursive`), links left alone. The mode it had
// when it was changed, else -1.
int openToOwner(const QByteArray& path, bool recursive) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return -1;
    int changed = -1;
    if ((st.st_mode & S_IRWXU) != S_IRWXU &&
        ::chmod(path.constData(), (st.st_mode & 07777) | S_IRWXU) == 0)
        changed = int(st.st_mode & 07777);
    if (!recursive)
        return changed;
    const QStringList folders =
        QDir(QFile::decodeName(path))
            .entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& folder : folders)
        openToOwner(path + '/' + QFile::encodeName(folder), true);
    return changed;
}

// Removes a tree of the build's; links in it are removed, never followed.
void removeTree(const QString& root) {
    if (QDir(root).removeRecursively())
        return;
    openToOwner(QFile::encodeName(root), true);
    QDir(root).removeRecursively();
}

// Puts `fresh` at `place`; whatever was at `place` ends at `fresh`. One atomic
// exchange where the file system has it; elsewhere the earlier entry steps
// aside first, so for a moment `place` is missing.
bool moveEntry(const QByteArray& fresh, const QByteArray& place) {
    if (!exists(place)) {
        if (::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, place.constData(),
                        RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        return ::rename(fresh.constData(), place.constData()) == 0;
    }
    if (::renameat2(AT_FDCWD, fresh.constData(), AT_FDCWD, place.constData(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    const QByteArray aside = fresh + ".earlier";
    if (::rename(place.constData(), aside.constData()) != 0)
        return false;
    if (::rename(fresh.constData(), place.constData()) != 0) {
        const int error = errno;
        ::rename(aside.constData(), place.constData());
        errno = error;
        return false;
    }
    ::rename(aside.constData(), fresh.constData());
    return true;
}

// moveEntry, with an earlier folder of ours at `place` opened to its owner for
// the move; its mode is put back when the move fails.
bool exchangeEntry(const QByteArray& fresh, const QByteArray& place) {
    const int earlierMode = openToOwner(place, false);
    if (moveEntry(fresh, place))
        return true;
    const int error = errno;
    if (earlierMode >= 0)
        ::chmod(place.constData(), mode_t(earlierMode));
    errno = error;
    return false;
}

} // namespace

BuildArea::~BuildArea() {
    if (!m_work.isEmpty())
        removeTree(m_work);
    unlock();
    if (!m_swapped) {
        for (const QString& folder : std::as_const(m_madeFolders))
            QDir().rmdir(folder);
    }
}

bool BuildArea::makeDestination(BuildError& error) {
    const QFileInfo info(m_destination);
    if (info.isDir())
        return true;
    // Remember what is made here, so that a build that fails leaves no empty folders.
    QString missing = QDir::cleanPath(info.absoluteFilePath());
    while (!QFileInfo(missing).exists() && !QFileInfo(missing).isSymLink()) {
        m_madeFolders << missing;
        const QString parent = QFileInfo(missing).path();
        if (parent == missing)
            break;
        missing = parent;
    }
    if (!QDir().mkpath(m_destination)) {
        for (const QString& folder : std::as_const(m_madeFolders))
            QDir().rmdir(folder);
        m_madeFolders.clear();
        noDestination(error, m_destination);
        return false;
    }
    return true;
}

int BuildArea::lock(BuildError& error) {
    // An image's lock is named after it: ".NAME.bdforge.lock".
    m_lockFile = m_destination + QLatin1Char('/') +
                 (m_image.isEmpty() ? QString() : QLatin1Char('.') + m_image) +
                 QLatin1String(kLockName);
    const QByteArray path = QFile::encodeName(m_lockFile);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never through a link, and not truncated on opening: the lock file is
        // written only once it is known to be a file of its own.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return noDestination(error, m_destination);
        }
        // A hard link planted as the lock would make the build write its id
        // into a file elsewhere.
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
            ::close(fd);
            return noDestination(error, m_destination);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            const qint64 holder = lockHolder(fd);
            ::close(fd);
            if (lockError != EWOULDBLOCK)
                return noDestination(error, m_destination);
            const QString held =
                m_image.isEmpty() ? m_destination : m_destination + QLatin1Char('/') + m_image;
            const QString what = m_image.isEmpty()
                                     ? QCoreApplication::translate("bdforge", "destination %1")
                                           .arg(QDir::toNativeSeparators(held))
                                     : QCoreApplication::translate("bdforge", "image %1")
                                           .arg(QDir::toNativeSeparators(held));
            return buildFailure(
                error, BD_BUILD_DESTINATION_BUSY, "destination-busy",
                holder > 0
                    ? QCoreApplication::translate("bdforge",
                                                  "The %1 is in use by another build (process %2).")
                          .arg(what)
                          .arg(holder)
                    : QCoreApplication::translate("bdforge", "The %1 is in use by another build.")
                          .arg(what),
                held);
        }
        // Removed by a build that ended meanwhile (no link left), or replaced.
        if (!isFileAt(fd, path) || ::fstat(fd, &st) != 0 || st.st_nlink != 1) {
            ::close(fd);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != ssize_t(pid.size())) {
            // The lock holds without the name; only the other build's message is poorer.
            (void)::ftruncate(fd, 0);
        }
        m_lockFd = fd;
        return 0;
    }
    return noDestination(error, m_destination);
}

void BuildArea::unlock() {
    if (m_lockFd < 0)
        return;
    // Removed while still held, so that no other build can take a lock on it
    // that a third one, making the file anew, would not see.
    ::unlink(QFile::encodeName(m_lockFile).constData());
    ::close(m_lockFd);
    m_lockFd = -1;
}

// Work folders of builds that died: with the lock held no live build owns one.
// Only names of this lock's builds count: those of other images' builds, live
// or not, are theirs to clear.
void BuildArea::removeLeftovers() const {
    const QFileInfoList entries =
        QDir(m_destination)
            .entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.size() == m_workPrefix.size() + kUniqueLength && name.startsWith(m_workPrefix) &&
            isRealFolder(QFile::encodeName(entry.filePath())))
            removeTree(entry.filePath());
    }
}

int BuildArea::open(const QString& destination, BuildError& error, const QString& image) {
    m_destination = destination;
    m_image = image;
    // An image's work folders: ".NAME.bdforge-work-XXXXXX".
    m_workPrefix =
        (image.isEmpty() ? QString() : QLatin1Char('.') + image) + QLatin1String(kWorkPrefix);
    // An empty name would put the disc at the root of the file system.
    if (destination.isEmpty())
        return noDestination(error, m_destination);
    if (!makeDestination(error))
        return BD_BUILD_NO_DESTINATION;
    const int locked = lock(error);
    if (locked != 0)
        return locked;
    removeLeftovers();

    // Made exclusively and private to this build (mode 0700).
    QByteArray work = QFile::encodeName(m_destination + QLatin1Char('/') + m_workPrefix +
                                        QLatin1String("XXXXXX"));
    if (!::mkdtemp(work.data()))
        return buildFailure(
            error, BD_BUILD_SCRATCH_FAILED, "scratch-failed",
            QCoreApplication::translate("bdforge", "Can not make the scratch folder %1.")
                .arg(QDir::toNativeSeparators(QFile::decodeName(work))),
            QFile::decodeName(work));
    m_work = QFile::decodeName(work);
    return 0;
}

int BuildArea::swapIn(BuildError& error) {
    // CERTIFICATE first: a player knows the disc by its BDMV, which comes last.
    const QByteArray freshCertificate = QFile::encodeName(m_work + QStringLiteral("/CERTIFICATE"));
    const QByteArray placeCertificate =
        QFile::encodeName(m_destination + QStringLiteral("/CERTIFICATE"));
    const bool hadCertificate = exists(placeCertificate);
    int failure = 0;
    if (!exchangeEntry(freshCertificate, placeCertificate)) {
        failure = errno;
    } else if (!exchangeEntry(QFile::encodeName(m_work + QStringLiteral("/BDMV")),
                              QFile::encodeName(m_destination + QStringLiteral("/BDMV")))) {
        failure = errno;
        // The earlier CERTIFICATE goes back beside the earlier BDMV.
        if (hadCertificate)
            exchangeEntry(freshCertificate, placeCertificate);
        else
            ::rename(placeCertificate.constData(), freshCertificate.constData());
    }
    if (failure != 0)
        return buildFailure(error, BD_BUILD_SWAP_FAILED, "swap-failed",
                            QCoreApplication::translate("bdforge",
                                                        "Can not put the new disc in place in "
                                                        "%1: %2.")
                                .arg(QDir::toNativeSeparators(m_destination), systemError(failure)),
                            m_destination);
    m_swapped = true;
    return 0;
}

QString BuildArea::inDestination(const QString& text) const {
    if (m_work.isEmpty())
        return text;
    QString named = text;
    named.replace(QDir::toNativeSeparators(m_work), QDir::toNativeSeparators(m_destination));
    return named;
}
