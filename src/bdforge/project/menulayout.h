#ifndef BDFORGE_PROJECT_MENULAYOUT_H
#define BDFORGE_PROJECT_MENULAYOUT_H

#include <bdforge/util/bdforge_global.h>

// Button placement for menus that give a layout instead of coordinates: buttons in
// a column, a row or a grid of equal cells, the block's anchor point at (x, y), and
// the neighbours that follow from it (moving past an end wraps to the other end).
// Plain values and a pure function, safe on any thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

namespace bdforge {

enum class LayoutKind { None, Column, Row, Grid };

struct MenuLayoutSpec {
    LayoutKind kind = LayoutKind::None;
    int x = 960; // where the anchor point of the block goes
    int y = 540;
    QString anchor = QStringLiteral("center"); // center, top, bottom, left, right, topLeft, ...
    int spacing = 24;
    int columns = 0; // grid only; 0: as square as the count allows
};

struct Neighbours {
    int up, down, left, right;
};

struct PlacedButtons {
    QVector<QPoint> positions;      // top-left corner of each button
    QVector<Neighbours> neighbours; // by button index
    QRect block;                    // the area all cells take
};

// Anchor names the layout accepts, for messages.
BDFORGE_EXPORT QString layoutAnchorNames();
BDFORGE_EXPORT bool validLayoutAnchor(const QString& anchor);

// Places buttons of the given sizes; each is centred in its cell, cells are as large
// as the largest button.
BDFORGE_EXPORT PlacedButtons placeButtons(const MenuLayoutSpec& layout,
                                          const QVector<QSize>& sizes);

} // namespace bdforge

#endif
