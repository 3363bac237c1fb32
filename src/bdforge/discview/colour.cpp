// Y'CbCr to RGB as players convert graphics and video.

#include "colour_p.h"

namespace bdforge {
namespace discview {

// Standard-definition heights up to 576 get Bt601; 720 and above get Bt709.
YcbcrMatrix matrixForHeight(int height) {
    return height > 576 ? Bt709 : Bt601;
}

namespace {

int clamp8(double v) {
    return v <= 0.0 ? 0 : v >= 255.0 ? 255 : int(v + 0.5);
}

} // namespace

QRgb ycbcrToRgb(int y, int cb, int cr, const YcbcrMatrix& m) {
    // Limited-range luma runs from 16 to 235: 16 gives 0 and 235 gives 255.
    const double luma = m.fullRange ? y : (y - 16) * 255.0 / 219.0;
    const double scale = m.fullRange ? 1.0 : 255.0 / 224.0;
    const double pb = (cb - 128) * scale;
    const double pr = (cr - 128) * scale;
    const double r = luma + 2.0 * (1.0 - m.kr) * pr;
    const double b = luma + 2.0 * (1.0 - m.kb) * pb;
    // Solves luma = kr·r + kg·g + kb·b for green, so `r` and `b` must still be unclamped here.
    const double g = (luma - m.kr * r - m.kb * b) / (1.0 - m.kr - m.kb);
    return qRgb(clamp8(r), clamp8(g), clamp8(b));
}

} // namespace discview
} // namespace bdforge
