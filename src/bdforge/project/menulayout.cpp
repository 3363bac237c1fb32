/*
 * Computes where menu buttons sit in a column, row or grid and which button each arrow key
 * reaches. Buttons are numbered row by row from the top left, and both the positions and the
 * neighbours rely on that numbering. The grid's shape comes first, then one cell size for all
 * buttons, then the block's corner from its anchor. An empty list or a layout of kind None gives
 * an empty result.
 */
#include <bdforge/project/menulayout.h>

#include <QStringList>

#include <cmath>

namespace bdforge {
namespace {

const char* const kAnchors[] = {"center",  "top",      "bottom",     "left",       "right",
                                "topLeft", "topRight", "bottomLeft", "bottomRight"};

// Fraction of the block's width and height that lies left of and above the anchor.
void anchorFractions(const QString& anchor, double* fx, double* fy) {
    *fx = anchor.contains(QLatin1String("eft"))    ? 0.0
          : anchor.contains(QLatin1String("ight")) ? 1.0
                                                   : 0.5;
    *fy = anchor.startsWith(QLatin1String("top"))      ? 0.0
          : anchor.startsWith(QLatin1String("bottom")) ? 1.0
                                                       : 0.5;
}

} // namespace

QString layoutAnchorNames() {
    QStringList names;
    for (const char* a : kAnchors)
        names << QLatin1String(a);
    return names.join(QStringLiteral(", "));
}

bool validLayoutAnchor(const QString& anchor) {
    for (const char* a : kAnchors)
        if (anchor == QLatin1String(a))
            return true;
    return false;
}

PlacedButtons placeButtons(const MenuLayoutSpec& layout, const QVector<QSize>& sizes) {
    PlacedButtons out;
    const int n = sizes.size();
    if (n == 0 || layout.kind == LayoutKind::None)
        return out;
    // A grid without a column count takes the square root rounded up: 5 buttons give 3 columns and
    // 2 rows. The small subtraction keeps an exact square such as 9 from rounding up to 4 columns.
    // A given count is cut to the number of buttons, so no column stays empty.
    int columns = 1;
    if (layout.kind == LayoutKind::Row)
        columns = n;
    else if (layout.kind == LayoutKind::Grid)
        columns = layout.columns > 0 ? qMin(layout.columns, n)
                                     : int(std::ceil(std::sqrt(double(n)) - 1e-9));
    const int rows = (n + columns - 1) / columns;

    QSize cell;
    for (const QSize& s : sizes)
        cell = cell.expandedTo(s);
    const int spacing = qMax(0, layout.spacing);
    const int width = columns * cell.width() + (columns - 1) * spacing;
    const int height = rows * cell.height() + (rows - 1) * spacing;
    double fx, fy;
    anchorFractions(layout.anchor, &fx, &fy);
    const int left = layout.x - int(std::lround(fx * width));
    const int top = layout.y - int(std::lround(fy * height));
    out.block = QRect(left, top, width, height);

    for (int i = 0; i < n; ++i) {
        const int r = i / columns, c = i % columns;
        const int cx = left + c * (cell.width() + spacing);
        const int cy = top + r * (cell.height() + spacing);
        out.positions.append(QPoint(cx + (cell.width() - sizes[i].width()) / 2,
                                    cy + (cell.height() - sizes[i].height()) / 2));
    }

    // Moving off an edge wraps within the row or the column; a short last row
    // wraps within the buttons it has.
    for (int i = 0; i < n; ++i) {
        const int r = i / columns, c = i % columns;
        const int inRow = r == rows - 1 ? n - r * columns : columns;
        // With 5 buttons in 3 columns, button 2 has nothing below it, so rowsHere is 1 and up and
        // down lead back to itself. Button 3 moves left to button 4, because the last row wraps
        // after two. Neither divisor can become zero.
        auto at = [&](int row, int col) { return row * columns + col; };
        // Rows in this button's column: the last row may not reach it.
        const int rowsHere = c < n - (rows - 1) * columns ? rows : rows - 1;
        Neighbours nb;
        nb.left = at(r, (c + inRow - 1) % inRow);
        nb.right = at(r, (c + 1) % inRow);
        nb.up = at((r + rowsHere - 1) % rowsHere, c);
        nb.down = at((r + 1) % rowsHere, c);
        out.neighbours.append(nb);
    }
    return out;
}

} // namespace bdforge
