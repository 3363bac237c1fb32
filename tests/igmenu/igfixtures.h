#ifndef BDFORGE_TESTS_IGFIXTURES_H
#define BDFORGE_TESTS_IGFIXTURES_H

// Small menus and button images for the menu-graphics tests.

#include "support/buttonrecord.h"
#include <bdforge/authoring/bdmixinfo.h>

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstring>

namespace igfix {

using testsupport::ButtonRecord;

// Button record in host order as a host fills it: button b at (x, y), its neighbours,
// no normal-state object, the selected image as object 2b, the activated one as 2b + 1.
inline void fillRecord(CBDButton* button, int b, int x, int y, int buttons) {
    ButtonRecord(button)
        .id(quint16(b))
        .selectValue(quint16(b + 1))
        .autoAction(true)
        .position(quint16(x), quint16(y))
        .neighbours(quint16(b > 0 ? b - 1 : b), quint16(b + 1 < buttons ? b + 1 : b), quint16(b),
                    quint16(b))
        .normal(BD_BUTTON_NO_OBJECT, BD_BUTTON_NO_OBJECT)
        .selected(quint16(2 * b), quint16(2 * b))
        .activated(quint16(2 * b + 1), quint16(2 * b + 1));
}

inline BD_COMMAND rawCommand(quint8 tag) {
    BD_COMMAND c;
    const uchar bytes[12] = {0x21, 0x81, 0, 0, 0, 0, 0, tag, 0, 0, 0, 0};
    std::memcpy(c.bytes, bytes, 12);
    return c;
}

// Deterministic pseudo-random numbers.
struct Lcg {
    quint32 state;
    explicit Lcg(quint32 seed) : state(seed * 2654435761u + 1) {}
    quint32 next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Horizontal bands of runs of random length (1 .. maxRun) drawn from `colors`.
inline QImage runsImage(int w, int h, const QVector<QRgb>& colors, int maxRun, quint32 seed,
                        QImage::Format format = QImage::Format_ARGB32) {
    QImage img(w, h, QImage::Format_ARGB32);
    Lcg rnd(seed);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        int x = 0;
        while (x < w) {
            const int len = 1 + int(rnd.next() % quint32(maxRun));
            const QRgb c = colors[int(rnd.next() % quint32(colors.size()))];
            for (int k = 0; k < len && x < w; ++k)
                line[x++] = c;
        }
    }
    return format == QImage::Format_ARGB32 ? img : img.convertToFormat(format);
}

// n distinct opaque colours, none of them white.
inline QVector<QRgb> distinctColors(int n, quint32 seed) {
    QVector<QRgb> out;
    Lcg rnd(seed);
    while (out.size() < n) {
        const QRgb c = 0xFF000000u | (rnd.next() & 0xFFFFFF);
        if ((c & 0xFFFFFF) != 0xFFFFFF && !out.contains(c))
            out.append(c);
    }
    return out;
}

// Button art as a designer makes it: anti-aliased rounded shape with a gradient fill, a
// soft glow and a border on white, thousands of colours.
inline QImage antiAliasedButton(int w, int h, QColor from, QColor to) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    QRadialGradient glow(QPointF(w / 2.0, h / 2.0), w / 1.6);
    glow.setColorAt(0, QColor(255, 240, 200));
    glow.setColorAt(1, Qt::white);
    p.fillRect(img.rect(), glow);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(w * 0.08, h * 0.15, w * 0.84, h * 0.7), h * 0.3, h * 0.3);
    p.setPen(QPen(QColor(20, 20, 60), 2.5));
    p.setBrush(fill);
    p.drawPath(shape);
    p.setPen(QPen(QColor(250, 250, 120), 1.7));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(w * 0.25, h * 0.5), h * 0.2, h * 0.2);
    p.drawLine(QPointF(w * 0.4, h * 0.35), QPointF(w * 0.85, h * 0.62));
    p.end();
    return img;
}

} // namespace igfix

#endif
