#ifndef BDFORGE_IGMENU_RLE_CODE_P_H
#define BDFORGE_IGMENU_RLE_CODE_P_H

#include <bdforge/igmenu/rle.h>

#include <QImage>

#include <cstdint>
#include <vector>

// The run-length coding of object data: colour 0 and longer runs take an escape
// byte and a length code; a run of length 0 in colour 0 ends a pixel line.
inline void rle_put_code(std::vector<uint8_t>& out, unsigned int length, unsigned int color) {
    if (color != 0) {
        if (length <= 1) {
            out.push_back(uint8_t(color));
        } else if (length <= 63) {
            const uint8_t code[3] = {0x00, uint8_t(0x80 | length), uint8_t(color)};
            out.insert(out.end(), code, code + 3);
        } else {
            const uint8_t code[4] = {0x00, uint8_t(0xC0 | (length >> 8)), uint8_t(length & 0xFF),
                                     uint8_t(color)};
            out.insert(out.end(), code, code + 4);
        }
    } else if (length <= 63) {
        const uint8_t code[2] = {0x00, uint8_t(length)};
        out.insert(out.end(), code, code + 2);
    } else {
        const uint8_t code[3] = {0x00, uint8_t(0x40 | (length >> 8)), uint8_t(length & 0xFF)};
        out.insert(out.end(), code, code + 3);
    }
}

// Encodes one image straight into its object's run-length bytes, adding its colours
// to the palette exactly as extractPaletteAndRLE (matrix 0) or
// extractPaletteAndRLEWithAlpha (matrix 601 or 709) would; the bytes equal those
// that ods_buffer_make writes for that run list. The menu stream builds its objects
// this way, so it never holds a run list.
void rle_encode_image(const QImage& image, PG_PALETTE* palette, int matrix,
                      std::vector<uint8_t>& data, int& width, int& height);

// Object definition segment(s) from run-length bytes made by rle_encode_image.
void ods_buffer_make_from_data(unsigned char** buffer, unsigned int* size, const uint8_t* data,
                               size_t dataSize, int width, int height, int id);

#endif
