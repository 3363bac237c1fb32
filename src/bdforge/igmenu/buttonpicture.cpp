/*
 * Holds a picture either as its QImage or as runs of equal pixels, and gives the image back from
 * both. The constructor chooses, and a set m_runs tells the other methods which form is there. The
 * runs are built in local vectors and handed over only when complete; after that they are const,
 * so copies can share them.
 */
#include <bdforge/igmenu/buttonpicture.h>

#include <cstring>

namespace {

// Pictures below this many pixels are kept as they are: packing them saves little.
const qint64 kPackFrom = 256 * 256;

} // namespace

ButtonPicture::ButtonPicture(const QImage& image) : m_size(image.size()), m_image(image) {
    if (image.isNull() || qint64(image.width()) * image.height() < kPackFrom)
        return;
    const QImage argb = image.format() == QImage::Format_ARGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32);
    const int width = argb.width(), height = argb.height();
    // Worth it only when the runs take at most half the pixels' room.
    const size_t budget = size_t(width) * size_t(height) / 2;
    auto runs = std::make_shared<std::vector<quint32>>();
    auto starts = std::make_shared<std::vector<quint32>>();
    starts->reserve(size_t(height) + 1);
    for (int y = 0; y < height; ++y) {
        // Line y owns the values from starts[y] up to starts[y + 1]. A run never crosses into the
        // next line; a line of 1920 equal pixels takes two values, 1920 and the pixel.
        starts->push_back(quint32(runs->size()));
        const quint32* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < width;) {
            int n = 1;
            while (x + n < width && line[x + n] == line[x])
                ++n;
            runs->push_back(quint32(n));
            runs->push_back(line[x]);
            x += n;
        }
        // Giving up here leaves m_image as the initializer set it and m_runs null, so the picture
        // stays unpacked. The budget counts values, two for each run: a 1920 x 1080 picture may
        // have 518400 runs.
        if (runs->size() > budget)
            return;
    }
    // The closing entry gives the last line its end; image() reads starts[height].
    starts->push_back(quint32(runs->size()));
    runs->shrink_to_fit();
    m_runs = runs;
    m_lineStart = starts;
    m_image = QImage();
}

ButtonPicture ButtonPicture::kept(const QImage& image) {
    ButtonPicture p;
    p.m_size = image.size();
    p.m_image = image;
    return p;
}

QImage ButtonPicture::image() const {
    if (!m_runs)
        return m_image;
    // The counts of a line add up to its width, which keeps the writing below inside the scan
    // line.
    QImage out(m_size, QImage::Format_ARGB32);
    if (out.isNull())
        return out;
    const std::vector<quint32>& runs = *m_runs;
    const std::vector<quint32>& starts = *m_lineStart;
    for (int y = 0; y < m_size.height(); ++y) {
        quint32* line = reinterpret_cast<quint32*>(out.scanLine(y));
        for (quint32 at = starts[size_t(y)]; at < starts[size_t(y) + 1]; at += 2) {
            const quint32 n = runs[at], value = runs[at + 1];
            for (quint32 k = 0; k < n; ++k)
                *line++ = value;
        }
    }
    return out;
}

bool ButtonPicture::operator==(const ButtonPicture& other) const {
    if (m_size != other.m_size)
        return false;
    if (isNull())
        return true;
    // One side may be packed and the other still in its own format, so both are brought to ARGB32
    // first.
    const QImage a = image().convertToFormat(QImage::Format_ARGB32);
    const QImage b = other.image().convertToFormat(QImage::Format_ARGB32);
    return a == b;
}
