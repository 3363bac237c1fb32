/*
 * Copies the parts of a Blu-ray image that the folder code reads into a temporary folder.
 * ImageTree::open first checks that the path is a regular file with a UDF mark, makes the folder,
 * and then lets a child process open the image with libbluray and walk BDMV and CERTIFICATE.
 * copyTree goes through the folders and calls copyFile for the rest, both drawing on one byte
 * budget. The child hands back only a problem text, empty on success; the files themselves pass
 * through the disk.
 */
#include "imagetree.h"

#include "isolate.h"
#include "safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libbluray/bluray.h>
#include <libbluray/filesystem.h>

#include <unistd.h>

namespace bdcli {
namespace {

// Entries one folder may hold; a disc's folders hold far fewer.
const int kMaxEntries = 100000;
// Bytes read out of one image at most: a disc's navigation files and the starts
// of its streams stay far below; an image that claims more is not read out.
const qint64 kMaxCopied = qint64(4) * 1024 * 1024 * 1024;

// A name a folder of the image gives, if it is one to copy: no path of its own.
bool plainName(const QByteArray& name) {
    // The name is appended to the target path, so ".." or "a/b" would lead out of the folder being
    // filled; such entries are skipped.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

// Copies about limit bytes at most, a negative limit meaning no bound. The limit is tested between
// reads of up to 196608 bytes, so with full reads a 64 MiB prefix ends after 342 of them, at
// 67239936 bytes. The hole that fills up a long file is not charged to the budget.
bool copyFile(BLURAY* bd, const QByteArray& rel, const QString& target, qint64 limit,
              qint64* budget, QString* error) {
    BD_FILE_H* in = bd_open_file_dec(bd, rel.constData());
    if (!in) {
        *error = QStringLiteral("%1 cannot be read from the image").arg(QString::fromUtf8(rel));
        return false;
    }
    QFile out(target);
    // NewOnly makes a second entry of the same name fail instead of overwriting the first.
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    const int64_t size = in->seek(in, 0, SEEK_END);
    in->seek(in, 0, SEEK_SET);
    QByteArray buffer(6144 * 32, Qt::Uninitialized);
    qint64 copied = 0;
    while (ok && (limit < 0 || copied < limit)) {
        const int64_t got =
            in->read(in, reinterpret_cast<uint8_t*>(buffer.data()), int64_t(buffer.size()));
        if (got <= 0)
            break;
        ok = out.write(buffer.constData(), got) == got;
        copied += got;
        *budget -= got;
        if (*budget < 0) {
            *error =
                QStringLiteral("its files hold more than %1 bytes to read out").arg(kMaxCopied);
            in->close(in);
            return false;
        }
    }
    // The rest of a long stream is a hole of its size.
    if (ok && size > copied)
        ok = out.resize(size);
    in->close(in);
    if (!ok)
        *error = QStringLiteral("%1 cannot be copied out of the image (%2)")
                     .arg(QString::fromUtf8(rel), out.errorString());
    return ok;
}

// False has two meanings, told apart by error: left empty, rel could not be opened as a folder;
// filled, the copy failed and must stop. So error has to be empty on entry.
bool copyTree(BLURAY* bd, const QByteArray& rel, const QString& target, int depth, qint64* budget,
              QString* error) {
    BD_DIR_H* dir = bd_open_dir(bd, rel.constData());
    if (!dir)
        return false;
    QList<QByteArray> names;
    BD_DIRENT entry;
    while (names.size() < kMaxEntries && dir->read(dir, &entry) == 0) {
        const QByteArray name(entry.d_name);
        if (plainName(name))
            names.append(name);
    }
    // Closed before going deeper, so the walk holds one folder handle at a time.
    dir->close(dir);
    if (!QDir().mkpath(target)) {
        *error = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(target));
        return false;
    }
    for (const QByteArray& name : names) {
        const QByteArray child = rel + '/' + name;
        const QString path = target + QLatin1Char('/') + QFile::decodeName(name);
        // An entry carries only its name, so it is first tried as a folder and copied as a file if
        // that does not open. BDMV is depth 1 and BDMV/STREAM/SSIF depth 3; entries found at depth
        // 4 are treated as files.
        if (depth < 4 && copyTree(bd, child, path, depth + 1, budget, error))
            continue;
        if (!error->isEmpty())
            return false;
        const bool stream = rel.endsWith("STREAM") || rel.endsWith("SSIF");
        if (!copyFile(bd, child, path, stream ? kImageStreamPrefix : kMaxNavigationFile, budget,
                      error))
            return false;
    }
    return true;
}

// A UDF file system names itself in its volume recognition sequence (from
// sector 16 on): libbluray's UDF reader is asked only about such a file.
bool looksLikeUdf(const QString& image) {
    QFile f(image);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(16 * 2048))
        return false;
    const QByteArray sectors = f.read(16 * 2048);
    // The first sector read starts at byte 32768 of the file. The identifier lies in bytes 1 to 5
    // of a sector, so 6 bytes of a cut-off last sector are enough to test it.
    for (int at = 0; at + 6 <= sectors.size(); at += 2048) {
        const QByteArray id = sectors.mid(at + 1, 5);
        if (id == "NSR02" || id == "NSR03")
            return true;
    }
    return false;
}

} // namespace

bool ImageTree::isImage(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool ImageTree::open(const QString& image, QString* error) {
    const QString name = QDir::toNativeSeparators(image);
    QString why;
    const int fd = openRegularFile(image, -1, &why);
    if (fd < 0) {
        *error = QStringLiteral("%1 is neither a disc folder nor a disc image (%2)").arg(name, why);
        return false;
    }
    ::close(fd);
    if (!looksLikeUdf(image)) {
        *error = QStringLiteral("%1 is neither a disc folder nor a disc image (no UDF file "
                                "system in it)")
                     .arg(name);
        return false;
    }
    // The parent makes the folder and keeps it in m_dir, so it outlives the child that fills it
    // and is removed with this ImageTree.
    m_dir.reset(new QTemporaryDir(QDir::temp().filePath(QStringLiteral("bdforge-image-XXXXXX"))));
    if (!m_dir->isValid()) {
        *error = QStringLiteral("cannot make a folder to read %1 into").arg(name);
        m_dir.reset();
        return false;
    }
    const QString root = m_dir->path();
    const Isolated run = runIsolated([&image, &root] {
        noteReading(QStringLiteral("libbluray"), QDir::toNativeSeparators(image));
        BLURAY* bd = bd_init();
        QString problem;
        qint64 budget = kMaxCopied;
        if (!bd || !bd_open_disc(bd, QFile::encodeName(image).constData(), nullptr)) {
            problem = QStringLiteral("libbluray cannot open it as a disc image");
        } else if (!copyTree(bd, "BDMV", root + QStringLiteral("/BDMV"), 1, &budget, &problem) &&
                   problem.isEmpty()) {
            problem = QStringLiteral("it holds no BDMV folder");
        } else if (problem.isEmpty()) {
            // A disc without CERTIFICATE is accepted: copyTree then returns false with problem
            // still empty, and the result is ignored. A real failure fills problem and fails the
            // open.
            copyTree(bd, "CERTIFICATE", root + QStringLiteral("/CERTIFICATE"), 1, &budget,
                     &problem);
        }
        if (bd)
            bd_close(bd);
        return problem.toUtf8();
    });
    if (!run.finished) {
        *error = crashMessage(run);
    } else if (!run.result.isEmpty()) {
        *error = QStringLiteral("%1 cannot be read as a disc image: %2")
                     .arg(name, QString::fromUtf8(run.result));
    } else {
        return true;
    }
    // Removes the partly filled folder, after which root() is empty.
    m_dir.reset();
    return false;
}

} // namespace bdcli
