#ifndef BDFORGE_CLI_IMAGECMD_H
#define BDFORGE_CLI_IMAGECMD_H

#include <bdforge/udf/discimage.h>

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace bdcli {

// The options of a disc image, shared by `image` and `build --image`.
struct ImageOptions {
    QString image; // --image (build only)
    DISC_MEDIA_E media = DISC_MEDIA_NONE;
    bool pad = false;
    QString label; // empty: the default of the command
};

// Takes --media, --pad, --label and, when allowImage, --image out of args.
// False with `problem` set for a missing or wrong value.
bool takeImageOptions(QStringList* args, bool allowImage, ImageOptions* options, QString* problem);

// Prepares (media check) and writes an image with a progress bar. Result: 0
// written, 1 the image could not be written or a file not read, 3 the tree
// cannot go into an image or does not fit on the media (nothing written).
int writeImage(DiscImage& image, const QString& path, QTextStream& out, QTextStream& err);

// `bdforge image DISCFOLDER IMAGE [--media M] [--pad] [--label TEXT]`; args are
// those after "image". Result as writeImage, 2 for a wrong command line, 3 when
// the folder is no disc folder.
int imageCommand(const QStringList& args, QTextStream& out, QTextStream& err);

} // namespace bdcli

#endif
