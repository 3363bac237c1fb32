#ifndef BDFORGE_IGMENU_QUANTIZE_H
#define BDFORGE_IGMENU_QUANTIZE_H

/// \file
/// Colour counting and palette reduction of menu pictures.

#include <bdforge/util/bdforge_global.h>

#include <QImage>
#include <QVector>

#include <memory>
#include <vector>

/// Number of distinct non-white 32-bit pixel values over the images (pure white, whatever
/// its alpha, is the transparent colour and not counted). Counting stops once it passes
/// `limit`, so the result is at most limit + 1.
BDFORGE_EXPORT int menuColorCount(const QVector<QImage>& images, int limit);

/// The counts above taken picture by picture, so that a menu's pictures need not
/// all be at hand at once. `withAlpha` counts as menuVisibleColorCount does.
class BDFORGE_EXPORT MenuColorCounter {
public:
    MenuColorCounter(bool withAlpha, int limit);
    ~MenuColorCounter();
    MenuColorCounter(const MenuColorCounter&) = delete;
    MenuColorCounter& operator=(const MenuColorCounter&) = delete;
    void add(const QImage& image);
    /// Distinct values so far, at most limit + 1.
    int count() const;
    /// Past the limit: more pictures change nothing.
    bool full() const { return count() > m_limit; }

private:
    struct Seen;
    bool m_withAlpha;
    int m_limit;
    std::unique_ptr<Seen> m_seen;
};

/// The same for a menu that keeps its pictures' opacity: distinct 32-bit values with
/// non-zero alpha (white included; fully transparent pixels are not counted).
BDFORGE_EXPORT int menuVisibleColorCount(const QVector<QImage>& images, int limit);

/// Colour reduction shared by all images of one menu: median cut over the colours of every
/// image, weighted by pixel count, refined by a few k-means passes; each colour then maps
/// to its nearest palette colour (Euclidean distance over the channels). Plain: the
/// channels are R, G, B; pure white stays as it is, no palette colour is pure white, and
/// alpha plays no part (the menu palette gives every image colour the same opacity).
/// With alpha: the channels are R, G, B and A (straight, not premultiplied); fully
/// transparent pixels stay as they are, no palette colour is fully transparent, and white
/// is a colour like the others. When the images hold no more distinct values than
/// maxColors, every value is its own palette colour and nothing changes; beyond, no
/// bound holds in general, but each pixel gets the nearest of the palette's colours.
/// Beyond 65,536 distinct values (photo-like art) the palette is found from the
/// colours merged into small cells of the colour cube at their weighted means, so
/// time and memory stay bounded; the mapping of pixels stays exact.
/// The result depends only on the images, never on hash order or addresses.
class BDFORGE_EXPORT MenuColorQuantizer {
    struct Nearest;

public:
    /// Palette index of a pixel that keeps its value.
    static constexpr unsigned char KeptPixel = 255;

    explicit MenuColorQuantizer(bool withAlpha = false);
    ~MenuColorQuantizer();
    void addImage(const QImage& image);
    /// Builds a palette of at most maxColors colours, and never more than 255 (0xAARRGGBB;
    /// AA is FF when plain).
    void build(int maxColors);
    const QVector<unsigned int>& palette() const { return m_palette; }
    /// The image with every pixel that is not kept replaced by its palette colour, as ARGB32.
    QImage apply(const QImage& image) const;

    /// Palette indices of pixels for one thread: each mapper fills lookup tables of its
    /// own as colours are met, so several can work side by side on one built quantizer,
    /// which must outlive them. Same answers as apply.
    class BDFORGE_EXPORT Mapper {
    public:
        explicit Mapper(const MenuColorQuantizer& quantizer);
        ~Mapper();
        Mapper(const Mapper&) = delete;
        Mapper& operator=(const Mapper&) = delete;
        /// The palette index of each of `width` 0xAARRGGBB pixels, or KeptPixel.
        void mapLine(const unsigned int* line, int width, unsigned char* out);

    private:
        struct Entry {
            unsigned int key;
            unsigned int index;
        };
        inline unsigned char lookup(unsigned int key);
        unsigned char search(unsigned int key);

        bool m_withAlpha;
        unsigned int m_emptyKey; ///< a key no pixel has
        std::unique_ptr<Nearest> m_nearest;
        std::vector<unsigned char> m_slot; ///< palette index of each centre
        /// Photo-like art repeats values often, but not next to each other.
        std::vector<Entry> m_cache;
    };

private:
    struct Counts;
    void startBins();
    template <bool WithAlpha> void addPixels(const QImage& argb);

    bool m_withAlpha;
    /// Pixels per colour (0xRRGGBB, or 0xAARRGGBB) while the menu has few enough
    /// distinct values to be reduced exactly; beyond, the colours are merged into
    /// small cells of the colour cube (pixel count and channel sums per cell), so
    /// memory stays the same whatever the art.
    std::unique_ptr<Counts> m_counts;
    bool m_binned = false;
    std::vector<quint64> m_bins; ///< per cell: pixels, then one sum per channel
    QVector<unsigned int> m_palette;
    QVector<int> m_slot;                      ///< palette index of each centre
    std::shared_ptr<const Nearest> m_nearest; ///< centre lookup as built, nothing filled
};

#endif
