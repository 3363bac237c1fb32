#ifndef BDFORGE_DISCVIEW_PLANE_P_H
#define BDFORGE_DISCVIEW_PLANE_P_H

#include "colour_p.h"

#include <QImage>
#include <QRect>

#include <libbluray/overlay.h>

namespace bdforge {
namespace discview {

// Keeps the plane as libbluray composes it, and a copy of it at every flush:
// what the screen shows.
class GraphicsPlane {
public:
    static void overlay(void* handle, const BD_OVERLAY* const ov) {
        if (ov && ov->plane == BD_OVERLAY_IG)
            static_cast<GraphicsPlane*>(handle)->event(*ov);
    }
    const QImage& shown() const { return m_shown; }
    int flushes() const { return m_flushes; }

private:
    void event(const BD_OVERLAY& ov);
    void draw(const BD_OVERLAY& ov);
    void wipe(const QRect& area);

    QImage m_plane; // ARGB32, not premultiplied
    QImage m_shown;
    YcbcrMatrix m_matrix = Bt709;
    int m_flushes = 0;
};

// The background with the plane laid over it, as a player mixes them.
QImage compose(const QImage& background, const QImage& plane);

} // namespace discview
} // namespace bdforge

#endif
