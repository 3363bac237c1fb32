#ifndef BDFORGE_IGMENU_BUTTONPICTURE_H
#define BDFORGE_IGMENU_BUTTONPICTURE_H

/// \file
/// Button pictures held compactly.

#include <bdforge/util/bdforge_global.h>

#include <QImage>
#include <QSize>

#include <memory>
#include <vector>

/// A button picture held compactly until its menu stream is made: a large picture
/// whose lines are mostly runs of one value (full-page button art is transparent
/// around the button) keeps its 32-bit ARGB values as runs; any other picture is
/// kept as the image itself. image() gives the pixels back exactly. Copies share.
class BDFORGE_EXPORT ButtonPicture {
public:
    ButtonPicture() = default;
    ButtonPicture(const QImage& image); // NOLINT: a picture stands wherever an image did
    /// The image as it is, never turned into runs.
    static ButtonPicture kept(const QImage& image);

    bool isNull() const { return m_size.isEmpty(); }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    /// Whether the pixels are held as runs (and image() makes a new image each time).
    bool isPacked() const { return bool(m_runs); }
    /// The picture: the image as given, or from runs as 32-bit ARGB.
    QImage image() const;
    operator QImage() const { return image(); } // NOLINT
    /// Same size and pixel values.
    bool operator==(const ButtonPicture& other) const;
    bool operator!=(const ButtonPicture& other) const { return !(*this == other); }

private:
    QSize m_size;
    QImage m_image; ///< when not packed
    /// Per line from m_lineStart[y]: pairs of (count, ARGB value).
    std::shared_ptr<const std::vector<quint32>> m_runs;
    std::shared_ptr<const std::vector<quint32>> m_lineStart;
};

#endif
