#ifndef BDFORGE_DISCVIEW_BACKGROUND_P_H
#define BDFORGE_DISCVIEW_BACKGROUND_P_H

#include <QImage>
#include <QString>

namespace bdforge {
namespace discview {

class DiscFiles;

// The first video frame of the disc's clip `rel`, from a folder or an image.
bool firstVideoFrame(const DiscFiles& files, const QString& rel, QImage* frame, QString* error);

} // namespace discview
} // namespace bdforge

#endif
