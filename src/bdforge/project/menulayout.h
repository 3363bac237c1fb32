#ifndef BDFORGE_PROJECT_MENULAYOUT_H
#define BDFORGE_PROJECT_MENULAYOUT_H

#include <bdforge/util/bdforge_global.h>

/// \file
/// Button placement for menus that give a layout instead of coordinates: buttons in
/// a column, a row or a grid of equal cells, the block's anchor point at (x, y), and
/// the neighbours that follow from it (moving past an end wraps to the other end).
/// Plain values and a pure function, safe on any thread.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

namespace bdforge {

/// How a menu's buttons are placed: by their own positions (None), or in a block.
enum class LayoutKind { None, Column, Row, Grid };

/// A menu's "layout": how its buttons are placed, and where the block goes.
struct MenuLayoutSpec {
    LayoutKind kind = LayoutKind::None;
    int x = 960; ///< where the anchor point of the block goes
    int y = 540;
    QString anchor = QStringLiteral("center"); ///< center, top, bottom, left, right, topLeft, ...
    int spacing = 24;
    int columns = 0; ///< grid only; 0: as square as the count allows
};

/// The buttons the arrow keys move to from a button, by button index.
struct Neighbours {
    int up, down, left, right;
};

/// Where placeButtons put each button, and the neighbours it gave them.
struct PlacedButtons {
    QVector<QPoint> positions;      ///< top-left corner of each button
    QVector<Neighbours> neighbours; ///< by button index
    QRect block;                    ///< the area all cells take
};

/// Anchor names the layout accepts, for messages.
BDFORGE_EXPORT QString layoutAnchorNames();
/// Whether `anchor` is one of layoutAnchorNames().
BDFORGE_EXPORT bool validLayoutAnchor(const QString& anchor);

/// Places buttons of the given sizes; each is centred in its cell, cells are as large
/// as the largest button.
BDFORGE_EXPORT PlacedButtons placeButtons(const MenuLayoutSpec& layout,
                                          const QVector<QSize>& sizes);

} // namespace bdforge

#endif
