#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdfolders_p.h>
#include <bdforge/bdnav/discnumbering.h>

#include <QDir>
#include <QFile>
#include <QFileInfoList>

namespace {

// Plain entries only: hidden and system entries are not listed.
const QDir::Filters kListing = QDir::Files | QDir::Dirs | QDir::Drives;

// What a folder removal works through: the plain entries, and links even when
// they dangle (Qt counts those as system entries). FIFOs, sockets and devices
// stay unlisted, so a folder holding one is not removed.
QFileInfoList removableEntries(const QString& folder) {
    QFileInfoList entries = QDir(folder).entryInfoList(kListing | QDir::System, QDir::NoSort);
    QFileInfoList kept;
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || entry.isFile() || entry.isDir())
            kept.append(entry);
    }
    return kept;
}

// The listings keep "." and ".." because kListing does not exclude them. Recursing into ".." would
// climb out of the folder being deleted.
bool isDotEntry(const QFileInfo& entry) {
    const QString name = entry.fileName();
    return name == QLatin1String(".") || name == QLatin1String("..");
}

void appendSeparator(QString& path) {
    if (!path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1Char('\\')))
        path += QDir::separator();
}

// One pass over the template, so a destination holding "%2" stays as given.
QString fillTemplate(const char* pattern, const QString& destination, int number) {
    return QDir::toNativeSeparators(
        QString::fromLatin1(pattern).arg(destination, BuildBDFileName(number)));
}

QString fillTemplate(const char* pattern, const QString& destination) {
    return QDir::toNativeSeparators(QString::fromLatin1(pattern).arg(destination));
}

} // namespace

QString BuildBDFileName(int number) {
    return QStringLiteral("%1").arg(number, BD_FILE_NUMBER_DIGITS, 10, QLatin1Char('0'));
}

// Works depth first and returns whether the entry itself was removed. The parameter is a copy, so
// it can be replaced by its cleaned form.
bool deleteDirectory(QFileInfo info) {
    // "folder/" has no name to remove it by through its parent.
    if (info.fileName().isEmpty())
        info = QFileInfo(QDir::cleanPath(info.filePath()));
    QDir parent = info.dir();
    const QString name = info.fileName();

    // A link goes as a link (a dangling one too); never step through it. rmdir
    // is for directory links and junctions where the system has them.
    if (info.isSymLink() || info.isJunction())
        return parent.remove(name) || parent.rmdir(name);

    if (info.isDir()) {
        const QFileInfoList entries = removableEntries(info.filePath());
        // "." and ".." count towards the size, so more than two means there is something to
        // delete.
        if (entries.size() > 2) {
            for (const QFileInfo& entry : entries) {
                if (!isDotEntry(entry))
                    deleteDirectory(entry);
            }
        }
        // Results of the recursive calls are not needed: rmdir removes only an empty folder, so
        // anything left inside, a hidden file for instance, makes this return false.
        return parent.rmdir(name);
    }
    if (info.isFile())
        return parent.remove(name);
    return false;
}

// Returns 0 on success and 1 on failure. Other entries in the destination stay untouched.
int createBDStructure(const QString& destination) {
    // An empty destination would turn "/BDMV" into a folder at the root.
    if (destination.isEmpty())
        return 1;

    QDir dir(destination);
    for (const char* name : {"BDMV", "CERTIFICATE"}) {
        const QString entryName = QString::fromLatin1(name);
        const QFileInfo entry(destination + QLatin1Char('/') + entryName);
        // exists() follows links and is false for a dangling one, hence the separate link test.
        if (entry.exists() || entry.isSymLink()) {
            deleteDirectory(entry);
            dir.rmdir(entryName);
        }
    }

    if (!dir.exists() && !QDir().mkpath(destination))
        return 1;
    // mkdir also fails when the folder already exists, so a BDMV that could not be cleared ends
    // here instead of being mixed with new output.
    if (!dir.mkdir(QStringLiteral("BDMV")))
        return 1;

    // Later writers fail on their own if one of these is missing.
    QDir bdmv(dir.filePath(QStringLiteral("BDMV")));
    // BACKUP must come before its subfolders, since mkdir does not create missing parents.
    for (const char* name : {"AUXDATA", "BACKUP", "BACKUP/CLIPINF", "BACKUP/PLAYLIST", "BDJO",
                             "CLIPINF", "JAR", "META", "PLAYLIST", "STREAM"})
        bdmv.mkdir(QString::fromLatin1(name));
    dir.mkdir(QStringLiteral("CERTIFICATE"));
    dir.mkdir(QStringLiteral("CERTIFICATE/BACKUP"));
    return 0;
}

QVector<BDInputInTree> inputsInClearedTree(const QString& destination, const QStringList& inputs) {
    QVector<BDInputInTree> found;
    for (const char* name : {"BDMV", "CERTIFICATE"}) {
        const QFileInfo tree(destination + QLatin1Char('/') + QLatin1String(name));
        if (tree.isSymLink() || !tree.exists())
            continue;
        // A file in the place of the folder goes with it, as does all in a folder.
        const QString place = tree.canonicalFilePath();
        const QString root = place + QLatin1Char('/');
        for (const QString& input : inputs) {
            const QString path = QFileInfo(input).canonicalFilePath();
            if (!path.isEmpty() && (path == place || (tree.isDir() && path.startsWith(root))))
                found.append(BDInputInTree{input, QLatin1String(name)});
        }
    }
    return found;
}

// Both arguments are changed in place and keep the added separator after the call. Subfolders are
// not copied, because copyFileNoSync cannot open a folder for reading.
bool copyDirectory(QString& source, QString& target) {
    appendSeparator(source);
    appendSeparator(target);

    const QFileInfoList entries = QDir(source).entryInfoList(kListing, QDir::NoSort);
    if (entries.size() > 2) {
        for (const QFileInfo& entry : entries) {
            if (!isDotEntry(entry))
                copyFileNoSync(entry.filePath(), target + entry.fileName());
        }
    }
    return true;
}

// Lies directly in the destination, outside the folders createBDStructure clears: "/out" and 3
// give "/out/__bd00003".
QString bdScratchPath(const QString& destination, int number) {
    return fillTemplate("%1/__bd%2", destination, number);
}

QString bdClipInfoPath(const QString& destination, int number) {
    return fillTemplate("%1/BDMV/CLIPINF/%2.clpi", destination, number);
}

QString bdStreamPath(const QString& destination, int number) {
    return fillTemplate("%1/BDMV/STREAM/%2.m2ts", destination, number);
}

QString bdPlaylistPath(const QString& destination, int number) {
    return fillTemplate("%1/BDMV/PLAYLIST/%2.mpls", destination, number);
}

QString bdIndexPath(const QString& destination) {
    return fillTemplate("%1/BDMV/index.bdmv", destination);
}

QString bdMovieObjectPath(const QString& destination) {
    return fillTemplate("%1/BDMV/MovieObject.bdmv", destination);
}

QString bdBackupIndexPath(const QString& destination) {
    return fillTemplate("%1/BDMV/BACKUP/index.bdmv", destination);
}

QString bdBackupMovieObjectPath(const QString& destination) {
    return fillTemplate("%1/BDMV/BACKUP/MovieObject.bdmv", destination);
}

QString bdClipInfoFolder(const QString& destination) {
    return fillTemplate("%1/BDMV/CLIPINF", destination);
}

QString bdBackupClipInfoFolder(const QString& destination) {
    return fillTemplate("%1/BDMV/BACKUP/CLIPINF", destination);
}

QString bdPlaylistFolder(const QString& destination) {
    return fillTemplate("%1/BDMV/PLAYLIST", destination);
}

QString bdBackupPlaylistFolder(const QString& destination) {
    return fillTemplate("%1/BDMV/BACKUP/PLAYLIST", destination);
}

// Copies in chunks of up to 1 MiB and never overwrites: NewOnly refuses an existing target. The
// source is opened first, so an unreadable one leaves no target behind. An empty source yields an
// empty target and true.
bool copyFileNoSync(const QString& source, const QString& target) {
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool ok = true;
    QByteArray chunk;
    while (ok && !in.atEnd()) {
        chunk = in.read(1 << 20);
        // An empty chunk before the end means the read failed; stopping here avoids looping
        // forever.
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // flush hands buffered data to the system but does not force it onto the disk.
    ok = ok && in.error() == QFileDevice::NoError && out.flush();
    out.close();
    if (!ok || out.error() != QFileDevice::NoError) {
        // NewOnly guarantees that this call created the target, so removing the partial copy
        // cannot destroy an older file.
        out.remove();
        return false;
    }
    return true;
}
