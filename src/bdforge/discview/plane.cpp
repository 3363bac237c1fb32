// The interactive-graphics plane as libbluray's overlay output draws it.

#include "plane_p.h"

#include <algorithm>

namespace bdforge {
namespace discview {

// libbluray calls this through overlay() for each command on the graphics plane: DRAW and WIPE
// change m_plane, and FLUSH publishes it. The flush count is what MenuPlayer and the pop-up
// preview poll to learn that a page has appeared.
void GraphicsPlane::event(const BD_OVERLAY& ov) {
    switch (ov.cmd) {
    case BD_OVERLAY_INIT:
        m_plane = QImage(ov.w, ov.h, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; 0 is fully transparent black.
        m_plane.fill(0);
        m_matrix = matrixForHeight(ov.h);
        break;
    case BD_OVERLAY_CLOSE:
        m_plane = QImage();
        break;
    case BD_OVERLAY_CLEAR:
        if (!m_plane.isNull())
            m_plane.fill(0);
        break;
    case BD_OVERLAY_WIPE:
        wipe(QRect(ov.x, ov.y, ov.w, ov.h));
        break;
    case BD_OVERLAY_DRAW:
        draw(ov);
        break;
    case BD_OVERLAY_FLUSH:
        if (!m_plane.isNull()) {
            // The picture for shown() changes here alone, so a half-drawn page does not get out,
            // and the last page stays available after CLOSE.
            m_shown = m_plane.copy();
            ++m_flushes;
        }
        break;
    default: // HIDE: the plane is empty already
        break;
    }
}

void GraphicsPlane::wipe(const QRect& area) {
    const QRect r = area & m_plane.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(m_plane.scanLine(y));
        // QRect::right() is the last column inside, hence the + 1: x = 10 and width 4 give right()
        // = 13 and clear columns 10 to 13.
        std::fill(line + r.left(), line + r.right() + 1, QRgb(0));
    }
}

// The object arrives as runs of palette indices; a run of length 0 ends a line.
void GraphicsPlane::draw(const BD_OVERLAY& ov) {
    if (m_plane.isNull() || !ov.img || !ov.palette)
        return;
    QRgb colours[256];
    for (int i = 0; i < 256; ++i) {
        const BD_PG_PALETTE_ENTRY& e = ov.palette[i];
        // The palette's T becomes the alpha byte, 0 clear and 255 opaque, replacing whatever
        // ycbcrToRgb left there.
        colours[i] = (ycbcrToRgb(e.Y, e.Cb, e.Cr, m_matrix) & 0xFFFFFFu) | QRgb(e.T) << 24;
    }
    const qint64 pixels = qint64(ov.w) * ov.h;
    qint64 done = 0;
    int x = 0;
    int y = 0;
    for (const BD_PG_RLE_ELEM* run = ov.img; done < pixels && y < ov.h; ++run) {
        if (run->len == 0) {
            x = 0;
            ++y;
            continue;
        }
        const int py = ov.y + y;
        if (py < m_plane.height()) {
            QRgb* line = reinterpret_cast<QRgb*>(m_plane.scanLine(py));
            const int from = ov.x + x;
            // Clipped to the object and to the plane: ov.x = 100, ov.w = 50, x = 40 and a run of
            // 20 stop at 150, not 160.
            const int to = std::min({ov.x + x + int(run->len), ov.x + int(ov.w), m_plane.width()});
            const QRgb c = colours[run->color & 0xFF];
            for (int px = from; px < to; ++px)
                line[px] = c;
        }
        // Clipped or skipped pixels count too, otherwise the position would drift from the run
        // data.
        x += run->len;
        done += run->len;
    }
}

// Reads both pictures as 32-bit pixels row by row without checking, so the background must have
// the plane's size and a 32-bit format.
QImage compose(const QImage& background, const QImage& plane) {
    QImage out(plane.size(), QImage::Format_RGB888);
    for (int y = 0; y < plane.height(); ++y) {
        const QRgb* bg = reinterpret_cast<const QRgb*>(background.constScanLine(y));
        const QRgb* ig = reinterpret_cast<const QRgb*>(plane.constScanLine(y));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < plane.width(); ++x, o += 3) {
            const int a = qAlpha(ig[x]);
            // Most of a page is clear or opaque: the mix below gives the one
            // picture or the other exactly there.
            const QRgb c = a == 0 ? bg[x] : a == 255 ? ig[x] : 0;
            if (a == 0 || a == 255) {
                o[0] = uchar(qRed(c));
                o[1] = uchar(qGreen(c));
                o[2] = uchar(qBlue(c));
                continue;
            }
            auto mix = [a](int over, int under) {
                // Adding 127 rounds to the nearest value: a = 128 with 200 over 100 gives 38427 /
                // 255 = 150.
                return uchar((over * a + under * (255 - a) + 127) / 255);
            };
            o[0] = mix(qRed(ig[x]), qRed(bg[x]));
            o[1] = mix(qGreen(ig[x]), qGreen(bg[x]));
            o[2] = mix(qBlue(ig[x]), qBlue(bg[x]));
        }
    }
    return out;
}

} // namespace discview
} // namespace bdforge
