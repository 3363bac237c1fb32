#include <bdforge/burn/discburner.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long xorriso may take to stop after an interrupt before it is killed:
// a drive finishes the block under way and closes its session first.
const int kStopGraceMs = 60000;
const qint64 kVerifyChunk = 4 << 20;
// Overwriteable media and files are written in blocks of 32 sectors; the
// zeros after the image fill the last one.
const qint64 kWriteUnit = 32 * 2048;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The lines of xorriso's report that say why it failed.
QString xorrisoProblems(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(": FAILURE :")) ||
            line.contains(QLatin1String(": SORRY :")) ||
            line.contains(QLatin1String(": FATAL :")) || line.contains(QLatin1String(": MISHAP :")))
            lines << line.trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

DiscBurner::DiscBurner(QObject* parent) : QObject(parent) {}

DiscBurner::~DiscBurner() = default;

int DiscBurner::fail(int code, const QString& message) {
    m_error = message;
    return code;
}

namespace {

// A process that inherits one descriptor the library holds close-on-exec: only
// xorriso gets the file target, not other programs the host starts meanwhile.
class XorrisoProcess : public QProcess {
public:
    explicit XorrisoProcess(int inherit) : m_inherit(inherit) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        if (m_inherit >= 0)
            setChildProcessModifier([fd = m_inherit] { ::fcntl(fd, F_SETFD, 0); });
#endif
    }

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override {
        if (m_inherit >= 0)
            ::fcntl(m_inherit, F_SETFD, 0);
    }
#endif

private:
    int m_inherit;
};

} // namespace

// Runs xorriso with `args` (no shell; no startup files, which could change what it
// does) and waits, turning the event loop. Its report goes to `output`; while
// writing, its progress lines become progress signals. The exit code, or -1 when
// it cannot be started, -2 when it was stopped.
int DiscBurner::runXorriso(const QStringList& args, QString* output, bool writing) {
    QString program = m_program;
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("xorriso"));
    if (program.isEmpty())
        return -1;
    XorrisoProcess process(writing ? m_targetFd : -1);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    QString pending;
    auto take = [&] {
        const QString text = QString::fromLocal8Bit(process.readAll());
        output->append(text);
        if (!writing)
            return;
        pending += text;
        // Progress lines end with a carriage return on a terminal, a newline otherwise.
        int end;
        while ((end = pending.indexOf(QRegularExpression(QStringLiteral("[\r\n]")))) >= 0) {
            const double percent = xorrisoWriteProgress(pending.left(end));
            pending.remove(0, end + 1);
            if (percent >= 0)
                emit progress(Writing, percent);
        }
    };
    QObject::connect(&process, &QProcess::readyRead, this, take);
    process.start(program, QStringList{QStringLiteral("-no_rc")} + args, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return -1;
    process.closeWriteChannel();
    bool interrupted = false;
    QElapsedTimer sinceInterrupt;
    while (!process.waitForFinished(50)) {
        if (process.state() == QProcess::NotRunning)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (m_cancel && !interrupted) {
            // As Ctrl+C would: xorriso ends the write and releases the drive.
            ::kill(pid_t(process.processId()), SIGINT);
            interrupted = true;
            sinceInterrupt.start();
        } else if (interrupted && sinceInterrupt.elapsed() > kStopGraceMs) {
            process.kill();
        }
    }
    take();
    QCoreApplication::processEvents();
    if (interrupted || m_cancel)
        return -2;
    if (process.exitStatus() != QProcess::NormalExit)
        return 255;
    return process.exitCode();
}

QStringList DiscBurner::findDrives(QString* errorString) {
    QString output;
    const int rc = runXorriso(QStringList{QStringLiteral("-devices")}, &output, false);
    const QStringList drives = xorrisoDrives(output);
    if (errorString && drives.isEmpty())
        *errorString = rc == -1
                           ? QStringLiteral("xorriso cannot be started; install it "
                                            "(Debian: xorriso)")
                           : QStringLiteral("No drive was found (xorriso -devices lists none); "
                                            "name the drive, or a file to write to");
    return drives;
}

// The xorriso address of the target: a drive as given (absolute), or a file as
// "stdio:" and its absolute path, so that no name is ever taken as an option.
int DiscBurner::resolveTarget() {
    m_target.clear();
    m_targetFile.clear();
    if (m_device.isEmpty()) {
        QString why;
        const QStringList drives = findDrives(&why);
        if (drives.isEmpty())
            return fail(why.startsWith(QLatin1String("xorriso cannot")) ? BURN_NO_PROGRAM
                                                                        : BURN_NO_DRIVE,
                        why);
        m_target = drives.first();
        if (!m_target.startsWith(QLatin1Char('/')))
            return fail(BURN_NO_DRIVE,
                        QStringLiteral("xorriso names the drive \"%1\", which is no device path")
                            .arg(m_target));
        return 0;
    }
    QString path = m_device;
    const bool file = path.startsWith(QLatin1String("stdio:"));
    if (file)
        path = path.mid(6);
    if (path.isEmpty())
        return fail(BURN_BAD_TARGET, QStringLiteral("The device name is empty."));
    path = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // /dev/cdrom and its kind are links to the drive; a file is written only
            // by its own name.
            struct stat to;
            const QString resolved = QFileInfo(path).canonicalFilePath();
            if (!file && !resolved.isEmpty() &&
                ::stat(QFile::encodeName(resolved).constData(), &to) == 0 &&
                (S_ISBLK(to.st_mode) || S_ISCHR(to.st_mode))) {
                m_target = resolved;
                return 0;
            }
            return fail(
                BURN_BAD_TARGET,
                QStringLiteral("%1 is a symbolic link; name the file itself").arg(native(path)));
        }
        if (S_ISDIR(st.st_mode))
            return fail(BURN_BAD_TARGET, QStringLiteral("%1 is a folder").arg(native(path)));
        if (!file && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
            m_target = path;
            return 0;
        }
        if (!S_ISREG(st.st_mode))
            return fail(BURN_BAD_TARGET,
                        QStringLiteral("%1 is neither a drive nor a plain file").arg(native(path)));
    } else if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        return fail(BURN_BAD_TARGET,
                    QStringLiteral("The folder of %1 does not exist").arg(native(path)));
    }
    m_targetFile = path;
    m_target = QStringLiteral("stdio:") + path;
    return 0;
}

// Opens a file target for writing without following a link: created anew
// when it does not exist, else the plain file the check found.
int DiscBurner::openTargetFile(bool* created) {
    *created = false;
    if (m_targetFile.isEmpty())
        return 0;
    const QByteArray name = QFile::encodeName(m_targetFile);
    m_targetFd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    *created = m_targetFd >= 0;
    if (m_targetFd < 0 && errno == EEXIST)
        m_targetFd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (m_targetFd < 0)
        return fail(BURN_BAD_TARGET,
                    errno == ELOOP
                        ? QStringLiteral("%1 is a symbolic link; name the file itself")
                              .arg(native(m_targetFile))
                        : QStringLiteral("%1 cannot be opened for writing (%2)")
                              .arg(native(m_targetFile), QString::fromLocal8Bit(strerror(errno))));
    struct stat st;
    if (::fstat(m_targetFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_targetFd);
        m_targetFd = -1;
        return fail(BURN_BAD_TARGET,
                    QStringLiteral("%1 is no longer a plain file").arg(native(m_targetFile)));
    }
    return 0;
}

int DiscBurner::inspect() {
    QString output;
    const int rc =
        runXorriso(QStringList{QStringLiteral("-outdev"), m_target, QStringLiteral("-toc"),
                               QStringLiteral("-tell_media_space")},
                   &output, false);
    if (rc == -1)
        return fail(BURN_NO_PROGRAM,
                    QStringLiteral("xorriso cannot be started; install it (Debian: xorriso)"));
    if (rc == -2)
        return fail(BURN_STOPPED, QStringLiteral("Stopped before anything was written."));
    m_media = xorrisoMediaState(output);
    const QString where = m_targetFile.isEmpty() ? m_target : native(m_targetFile);
    if (m_media.kind.isEmpty()) {
        const QString problems = xorrisoProblems(output);
        return fail(
            BURN_NO_DRIVE,
            QStringLiteral("xorriso cannot open %1%2")
                .arg(where, problems.isEmpty() ? QString() : QStringLiteral(":\n") + problems));
    }
    if (!m_media.present)
        return fail(BURN_NO_MEDIA, QStringLiteral("There is no disc in %1.").arg(where));
    if (!m_media.isBluRay())
        return fail(BURN_NO_MEDIA, QStringLiteral("The disc in %1 is a %2, not a BD-R or BD-RE.")
                                       .arg(where, m_media.kind));
    if (!m_media.blank)
        return fail(BURN_NOT_BLANK,
                    m_media.fileTarget
                        ? QStringLiteral("%1 holds data already (%2); name a new or empty file.")
                              .arg(where, m_media.status)
                        : QStringLiteral("The disc in %1 is not blank (%2); use a blank BD-R, or "
                                         "blank the BD-RE first (xorriso -blank as_needed).")
                              .arg(where, m_media.status));
    if (m_media.freeBytes < 0)
        return fail(
            BURN_NO_MEDIA,
            QStringLiteral("xorriso does not say how much space the disc in %1 has.").arg(where));
    if (m_media.freeBytes < m_imageBytes)
        return fail(BURN_TOO_SMALL,
                    QStringLiteral("The image (%1 bytes) does not fit: %2 has %3 bytes of space.")
                        .arg(m_imageBytes)
                        .arg(where)
                        .arg(m_media.freeBytes));
    return 0;
}

// Reads the disc (or the file) back and compares it with the image; what follows
// the image must be the zeros of the last write block. A file target is then
// cut back to the image, which it stands in for.
int DiscBurner::verify() {
    const QString readBack = m_targetFile.isEmpty() ? m_target : m_targetFile;
    QFile image(m_image);
    QFile disc(readBack);
    if (!image.open(QIODevice::ReadOnly))
        return fail(BURN_VERIFY_FAILED, QStringLiteral("The image %1 cannot be read again (%2).")
                                            .arg(native(m_image), image.errorString()));
    // A file target is read through the descriptor it was written through.
    const bool opened = m_targetFd >= 0 ? ::lseek(m_targetFd, 0, SEEK_SET) == 0 &&
                                              disc.open(m_targetFd, QIODevice::ReadOnly,
                                                        QFileDevice::DontCloseHandle)
                                        : disc.open(QIODevice::ReadOnly);
    if (!opened)
        return fail(BURN_VERIFY_FAILED, QStringLiteral("%1 cannot be read back (%2).")
                                            .arg(native(readBack), disc.errorString()));
    qint64 done = 0;
    while (done < m_imageBytes) {
        const qint64 n = qMin(kVerifyChunk, m_imageBytes - done);
        const QByteArray a = image.read(n);
        const QByteArray b = disc.read(n);
        if (a.size() != n)
            return fail(
                BURN_VERIFY_FAILED,
                QStringLiteral("The image %1 changed while it was burned.").arg(native(m_image)));
        if (a != b) {
            qint64 at = 0;
            while (at < b.size() && a.at(int(at)) == b.at(int(at)))
                ++at;
            return fail(
                BURN_VERIFY_FAILED,
                QStringLiteral("What was read back from %1 differs from the image at byte %2.")
                    .arg(native(readBack))
                    .arg(done + at));
        }
        done += n;
        emit progress(Verifying, 100.0 * double(done) / double(m_imageBytes));
        QCoreApplication::processEvents();
        if (m_cancel)
            return fail(BURN_STOPPED,
                        QStringLiteral("Stopped while reading back; the disc is written in full."));
    }
    if (m_targetFile.isEmpty())
        return 0;
    const QByteArray tail = disc.read(kWriteUnit);
    if (tail.count('\0') != tail.size() || !disc.atEnd())
        return fail(BURN_VERIFY_FAILED,
                    QStringLiteral("%1 holds more than the image.").arg(native(m_targetFile)));
    disc.close();
    if (::ftruncate(m_targetFd, m_imageBytes) != 0)
        return fail(
            BURN_VERIFY_FAILED,
            QStringLiteral("%1 cannot be cut to the image's size.").arg(native(m_targetFile)));
    return 0;
}

int DiscBurner::burn() {
    m_cancel = false;
    m_error.clear();
    m_media = BurnMediaState();
    emit progress(Inspecting, 0);
    const QFileInfo imageInfo(QDir::current().absoluteFilePath(m_image));
    m_imageBytes = imageInfo.isFile() ? imageInfo.size() : 0;
    if (!imageInfo.isFile() || !QFile(imageInfo.absoluteFilePath()).open(QIODevice::ReadOnly))
        return fail(BURN_BAD_IMAGE, QStringLiteral("The image %1 cannot be read.")
                                        .arg(native(imageInfo.absoluteFilePath())));
    if (m_imageBytes == 0)
        return fail(
            BURN_BAD_IMAGE,
            QStringLiteral("The image %1 is empty.").arg(native(imageInfo.absoluteFilePath())));
    // Absolute, so that xorriso never reads it as an option.
    m_image = QDir::cleanPath(imageInfo.absoluteFilePath());
    int rc = resolveTarget();
    if (rc == 0)
        rc = inspect();
    if (rc != 0)
        return rc;
    if (!m_targetFile.isEmpty() && QFileInfo(m_targetFile) == imageInfo)
        return fail(BURN_BAD_TARGET, QStringLiteral("The target is the image itself."));
    emit progress(Inspecting, 100);
    if (m_dryRun)
        return 0;

    bool created = false;
    rc = openTargetFile(&created);
    if (rc != 0)
        return rc;
    // Closed however burn() ends.
    struct CloseTarget {
        int* fd;
        ~CloseTarget() {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    } closeTarget{&m_targetFd};
    // xorriso writes a file target through the descriptor it inherits, not by
    // its name, which could have become a link since.
    const QString dev =
        m_targetFd >= 0 ? QStringLiteral("stdio:/dev/fd/%1").arg(m_targetFd) : m_target;
    QStringList args{QStringLiteral("-as"), QStringLiteral("cdrecord"), QStringLiteral("-v"),
                     QStringLiteral("dev=") + dev};
    if (m_speed > 0)
        args << QStringLiteral("speed=%1").arg(m_speed);
    // No CD-style padding: the disc holds the image and nothing else.
    args << QStringLiteral("padsize=0") << m_image;
    emit progress(Writing, 0);
    QString output;
    rc = runXorriso(args, &output, true);
    // Removed by name only while the name is still the file written.
    auto removeCreated = [&] {
        struct stat st, own;
        if (created && ::lstat(QFile::encodeName(m_targetFile).constData(), &st) == 0 &&
            ::fstat(m_targetFd, &own) == 0 && st.st_dev == own.st_dev && st.st_ino == own.st_ino)
            QFile::remove(m_targetFile);
    };
    if (rc != 0) {
        removeCreated();
        if (rc == -1)
            return fail(BURN_NO_PROGRAM,
                        QStringLiteral("xorriso cannot be started; install it (Debian: xorriso)"));
        if (rc == -2)
            return fail(BURN_STOPPED,
                        m_targetFile.isEmpty()
                            ? QStringLiteral("Stopped while writing; the disc is "
                                             "not usable.")
                            : QStringLiteral("Stopped while writing; nothing was kept."));
        const QString problems = xorrisoProblems(output);
        return fail(BURN_WRITE_FAILED,
                    QStringLiteral("xorriso failed to write the image (exit code %1)%2")
                        .arg(rc)
                        .arg(problems.isEmpty() ? QString() : QStringLiteral(":\n") + problems));
    }
    emit progress(Writing, 100);
    emit progress(Verifying, 0);
    rc = verify();
    if (rc != 0 && rc != BURN_STOPPED)
        removeCreated();
    return rc;
}
