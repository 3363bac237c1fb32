#ifndef BDFORGE_IGMENU_QUANTIZE_H
#define BDFORGE_IGMENU_QUANTIZE_H

#include <bdforge/util/bdforge_global.h>

#include <QHash>
#include <QImage>
#include <QVector>

#include <memory>

// Number of distinct non-white 32-bit pixel values over the images (pure white, whatever
// its alpha, is the transparent colour and not counted). Counting stops once it passes
// `limit`, so the result is at most limit + 1.
BDFORGE_EXPORT int menuColorCount(const QVector<QImage>& images, int limit);

// Colour reduction shared by all images of one menu: median cut over the colours of every
// image, weighted by pixel count, refined by a few k-means passes; each colour then maps
// to its nearest palette colour. Pure white stays as it is, and no palette colour is pure
// white. Alpha plays no part (the menu palette gives every image colour the same opacity).
// The result depends only on the images, never on hash order or addresses.
class BDFORGE_EXPORT MenuColorQuantizer {
public:
    void addImage(const QImage& image);
    // Builds a palette of at most maxColors colours (0xFFRRGGBB) from the images added.
    void build(int maxColors);
    const QVector<unsigned int>& palette() const { return m_palette; }
    // The image with every non-white pixel replaced by its opaque palette colour, as ARGB32.
    QImage apply(const QImage& image) const;

private:
    struct Nearest;

    QHash<unsigned int, quint64> m_counts; // pixels per colour (0xRRGGBB)
    QVector<unsigned int> m_palette;
    QVector<int> m_slot;                // palette index of each centre
    std::shared_ptr<Nearest> m_nearest; // centre lookup, filled as colours are met
};

#endif
