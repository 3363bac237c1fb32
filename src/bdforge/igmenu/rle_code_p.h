#ifndef BDFORGE_IGMENU_RLE_CODE_P_H
#define BDFORGE_IGMENU_RLE_CODE_P_H

#include <bdforge/igmenu/rle.h>

#include <QImage>

#include <cstdint>
#include <vector>

BDFORGE_C_BEGIN

// Distinct non-white pixel values of the menu met so far, in order of first
// appearance; element k is palette entry k + 1: the list of the plain entry
// points (extractPaletteAndRLE and the others), one menu at a time per
// thread. The menu stream writer keeps a list per stream instead. Not exported.
extern thread_local QVector<unsigned int> rgbColors;

BDFORGE_C_END

// The run-length coding of object data: colour 0 and longer runs take an escape
// byte and a length code; a run of length 0 in colour 0 ends a pixel line. Writes
// the code at `out` (at most 4 bytes) and returns the end of it.
inline uint8_t* rle_code(uint8_t* out, unsigned int length, unsigned int color) {
    if (color != 0) {
        if (length <= 1) {
            *out++ = uint8_t(color);
        } else if (length <= 63) {
            *out++ = 0x00;
            *out++ = uint8_t(0x80 | length);
            *out++ = uint8_t(color);
        } else {
            *out++ = 0x00;
            *out++ = uint8_t(0xC0 | (length >> 8));
            *out++ = uint8_t(length & 0xFF);
            *out++ = uint8_t(color);
        }
    } else if (length <= 63) {
        *out++ = 0x00;
        *out++ = uint8_t(length);
    } else {
        *out++ = 0x00;
        *out++ = uint8_t(0x40 | (length >> 8));
        *out++ = uint8_t(length & 0xFF);
    }
    return out;
}

inline void rle_put_code(std::vector<uint8_t>& out, unsigned int length, unsigned int color) {
    uint8_t code[4];
    out.insert(out.end(), code, rle_code(code, length, color));
}

// Appends one pixel line given as colours (a byte each) in run codes, runs longer than
// a code carries split, then the end of line. `met` flags every colour seen; colours
// not flagged before are appended to `order` as the line first shows them.
void rle_put_line(std::vector<uint8_t>& out, const uint8_t* colors, int width, bool met[256],
                  std::vector<uint8_t>& order);

// Gives every run code in `data` the colour table[colour]. Colours other than 0 must
// map to colours other than 0, so that every code keeps its size.
void rle_recolor(std::vector<uint8_t>& data, const uint8_t table[256]);

// Starts the palette of a menu before its first object: entry 0, nothing else used.
// A palette already started is left as it is.
void palette_open(PG_PALETTE* palette);

// The entry of a colour new to the menu, added as the encoders add one: the next
// free entry (appending the colour to `colours`, the menu's list as rgbColors
// holds it) or, once entries 1 .. 254 are taken, the nearest one there. Matrix 0
// for the plain encoding, else 601 or 709.
int palette_add_color(PG_PALETTE* palette, QVector<unsigned int>& colours, unsigned int argb,
                      int matrix);

// Encodes one image straight into its object's run-length bytes, adding its colours
// to the palette exactly as extractPaletteAndRLE (matrix 0) or
// extractPaletteAndRLEWithAlpha (matrix 601 or 709) would; the bytes equal those
// that ods_buffer_make writes for that run list. The menu stream builds its objects
// this way, so it never holds a run list. `colours` is the stream's colour list.
void rle_encode_image(const QImage& image, PG_PALETTE* palette, QVector<unsigned int>& colours,
                      int matrix, std::vector<uint8_t>& data, int& width, int& height);

// Object definition segment(s) from run-length bytes made by rle_encode_image.
void ods_buffer_make_from_data(unsigned char** buffer, unsigned int* size, const uint8_t* data,
                               size_t dataSize, int width, int height, int id);

#endif
