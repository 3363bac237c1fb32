#ifndef BDFORGE_CLI_IMAGETREE_H
#define BDFORGE_CLI_IMAGETREE_H

// verify and preview take a disc image as they take a disc folder: the image's
// BDMV and CERTIFICATE trees are read out through libbluray (its UDF reader)
// into a private folder, which the folder code then reads.

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bdcli {

// Stream files are read from their start only (menu streams, a background's
// first picture, what the player reads of a menu playlist); beyond this much
// a copied stream file is a hole of the right size.
constexpr qint64 kImageStreamPrefix = 64 * 1024 * 1024;

class ImageTree {
public:
    // Whether `path` is a file (an image) rather than a folder.
    static bool isImage(const QString& path);

    // Reads the image's tree out, in a child process, so that a damaged image
    // that crashes libbluray fails the command only. False with `error` set.
    bool open(const QString& image, QString* error);
    // The folder that holds the image's BDMV and CERTIFICATE.
    QString root() const { return m_dir ? m_dir->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace bdcli

#endif
