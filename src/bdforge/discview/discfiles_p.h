#ifndef BDFORGE_DISCVIEW_DISCFILES_P_H
#define BDFORGE_DISCVIEW_DISCFILES_P_H

// The files of a disc someone else made, from a disc folder or straight out of
// a disc image (libbluray's UDF reader), for verify, preview and libbluray's
// player alike. Folders serve regular files only: a FIFO would hang a reader
// and a device feed it without end.

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <libbluray/filesystem.h>

#include <memory>

struct bluray;

namespace bdforge {
namespace discview {

class DiscFiles {
public:
    // A disc folder (not checked here) or a disc image, by what `path` is. For
    // an image false with `error` set when it holds no UDF file system
    // libbluray can open.
    bool open(const QString& path, QString* error);
    ~DiscFiles();
    DiscFiles() = default;
    DiscFiles(const DiscFiles&) = delete;
    DiscFiles& operator=(const DiscFiles&) = delete;

    // Whether `path` is a file (an image) rather than a folder.
    static bool isImagePath(const QString& path);

    bool isImage() const { return m_image != nullptr; }
    // The folder, or the image file.
    QString path() const { return m_path; }
    // Where `rel` (relative to the disc's root) is on the local file system;
    // empty inside an image.
    QString localPath(const QString& rel) const;
    // `rel` as messages name it: the local path, or the path inside the image
    // after the image's.
    QString shown(const QString& rel) const {
        return QDir::toNativeSeparators(QDir(m_path).filePath(rel));
    }

    bool isFile(const QString& rel) const;
    bool isDir(const QString& rel) const;
    // Files and folders in a folder of the disc, by name.
    QStringList entries(const QString& rel) const;
    // Regular files in a folder of the disc whose names match `pattern` (a
    // wildcard, any case), by name.
    QStringList files(const QString& rel, const QString& pattern) const;
    // Entries of a disc folder that are neither regular files nor folders
    // (FIFOs, devices, links to them); none inside an image.
    QStringList irregularEntries(const QString& rel) const;

    // A file opened for reading, if it is a regular file of at most `maxSize`
    // bytes (-1: any size). `note` tells a crash report what is being read.
    std::unique_ptr<QIODevice> openFile(const QString& rel, qint64 maxSize, bool note) const;
    bool readFile(const QString& rel, qint64 maxSize, QByteArray* out) const;

    // Serve `bytes` in place of the file `rel` to libbluray.
    void replace(const QString& rel, const QByteArray& bytes) { m_replaced.insert(rel, bytes); }

    // libbluray's file-system callbacks, for bd_open_files with this object.
    static BD_FILE_H* openFileCallback(void* handle, const char* relPath);
    static BD_DIR_H* openDirCallback(void* handle, const char* relPath);

private:
    static QString clean(const char* relPath);

    QString m_path;
    bluray* m_image = nullptr; // opened on the image, used for its files only
    QHash<QString, QByteArray> m_replaced;
};

inline QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The stream files of a disc are of any size; its other files stay far below
// kMaxNavigationFile.
qint64 discFileLimit(const QString& rel);

} // namespace discview
} // namespace bdforge

#endif
