#ifndef BDFORGE_DISCVIEW_COLOUR_P_H
#define BDFORGE_DISCVIEW_COLOUR_P_H

#include <QRgb>

namespace bdforge {
namespace discview {

struct YcbcrMatrix {
    double kr;
    double kb;
    bool fullRange;
};

constexpr YcbcrMatrix Bt601{0.299, 0.114, false};
constexpr YcbcrMatrix Bt709{0.2126, 0.0722, false};

// Players take HD graphics and HD video as BT.709, SD as BT.601.
YcbcrMatrix matrixForHeight(int height);
QRgb ycbcrToRgb(int y, int cb, int cr, const YcbcrMatrix& m);

} // namespace discview
} // namespace bdforge

#endif
