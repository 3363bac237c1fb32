/*
 * Collects files and folders for a disc image, lays them out and writes the result to disk. The
 * add methods extend two lists and clear m_prepared; prepare() turns the lists into entries for
 * m_plan, and write() calls it first when m_prepared is false. The image grows in a temporary file
 * beside the target and takes the target's name only when complete, so a failed run leaves an
 * earlier image as it was. Failures come back as false or a result code, with readable text in
 * m_error. The event loop turns during a write, so other code can run before write() returns.
 */
#include <bdforge/udf/discimage.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <cstdio>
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

// The process's file creation mask, read without changing it (which would
// race with other threads creating files).
mode_t processUmask() {
    // The kernel gives the mask as octal text: a line "Umask: 0022" is cut after the colon,
    // trimmed and read in base 8 as 18, which is 022.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    // Used when the status file cannot be opened or has no readable Umask line; the image then
    // gets mode 0644.
    return 022;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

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

// The match is exact, case included, so "BD25" is refused. On false *media keeps its value.
bool DiscImage::mediaFromName(const QString& name, DISC_MEDIA_E* media) {
    const struct {
        const char* name;
        DISC_MEDIA_E media;
    } names[] = {{"none", DISC_MEDIA_NONE},
                 {"bd25", DISC_MEDIA_BD25},
                 {"bd50", DISC_MEDIA_BD50},
                 {"bd66", DISC_MEDIA_BD66},
                 {"bd100", DISC_MEDIA_BD100}};
    for (const auto& n : names) {
        if (name == QLatin1String(n.name)) {
            *media = n.media;
            return true;
        }
    }
    return false;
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

// Adds a folder and, depth first, what lies in it. `seen` holds the canonical paths of the folders
// now being walked, from the top down to this one, not those already finished.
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
    // Hidden and system entries are asked for so that nothing is dropped silently: a broken link
    // or a device node is listed too and ends in the error below.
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
    // Off the current path again, so two links to the same folder in different places are both
    // followed; only a folder inside itself is an error.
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

// Builds the entries afresh from both lists and plans the layout. m_prepared turns true only at
// the very end, so after a failure write() tries again instead of using a half-made plan.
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
        // The layout rests on the size the file has now; a source that changes later no longer
        // matches the plan.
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
    // Without padding a layout that fits is planned twice: a 10 GB tree for a BD-25 is first held
    // against 12219392 blocks, then laid out with 0 so that it keeps its own size. With no media
    // chosen the first plan already has 0.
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
                          .arg(m_media == DISC_MEDIA_BD25   ? QStringLiteral("a BD-25")
                               : m_media == DISC_MEDIA_BD50 ? QStringLiteral("a BD-50")
                               : m_media == DISC_MEDIA_BD66 ? QStringLiteral("a BD-66")
                                                            : QStringLiteral("a BD-100"))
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
    const QString targetCanonical = target.canonicalFilePath();
    // The canonical path is empty when the target does not exist yet, and then no source can be
    // the same file. Comparing canonical paths also finds a source reached through a link.
    if (!targetCanonical.isEmpty()) {
        for (const auto& file : m_files) {
            if (QFileInfo(file.second).canonicalFilePath() == targetCanonical) {
                m_error = QStringLiteral("Can not write the image %1: it is one of the files "
                                         "that go into it.")
                              .arg(native(target.filePath()));
                return UDF_IMAGE_BAD_TREE;
            }
        }
    }

    const QStorageInfo storage(folder.path());
    const qint64 needed = qint64(m_plan.writtenSize());
    // A negative count means the free space is unknown; the write is then tried anyway.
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
    // or over a file someone else uses.
    QTemporaryFile temp(folder.filePath(target.fileName() + QStringLiteral(".XXXXXX.part")));
    // Until the rename succeeds, each return below deletes the partial file through the
    // destructor.
    temp.setAutoRemove(true);
    if (!temp.open()) {
        m_error = QStringLiteral("Can not write the image %1: %2.")
                      .arg(native(target.filePath()), temp.errorString());
        return UDF_IMAGE_WRITE_FAILED;
    }

    m_lastEvents = 0;
    m_stop = false;
    std::string message;
    const int result =
        m_plan.write(temp.handle(), QFile::encodeName(native(target.filePath())).toStdString(),
                     reportProgress, this, &message);
    if (result != UDF_IMAGE_OK) {
        m_error = QString::fromLocal8Bit(message.c_str());
        return result;
    }

    // The temporary file is private to its owner; the image gets the usual mode.
    ::fchmod(temp.handle(), 0666 & ~processUmask());
    // Closed before the rename so that an error in closing still stops the file from replacing the
    // target. Both names lie in one folder, so the rename swaps the finished image in at one
    // stroke, over an earlier one if need be.
    temp.close();
    if (temp.error() != QFile::NoError ||
        std::rename(QFile::encodeName(temp.fileName()).constData(),
                    QFile::encodeName(target.filePath()).constData()) != 0) {
        m_error = QStringLiteral("Can not write the image %1: it cannot take its place.")
                      .arg(native(target.filePath()));
        return UDF_IMAGE_WRITE_FAILED;
    }
    // The temporary name is gone after the rename, so there is nothing left for the destructor to
    // remove.
    temp.setAutoRemove(false);
    return UDF_IMAGE_OK;
}
