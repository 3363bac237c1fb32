#ifndef BDFORGE_IGMENU_RLE_H
#define BDFORGE_IGMENU_RLE_H

#include <bdforge/util/bdforge_global.h>

#include <QImage>
#include <QVector>

/// \file
/// Button graphics: one palette per menu (Y, Cr, Cb, T) and run-length objects whose
/// pixels are indices into it. In the plain encoding pure white is the transparent
/// colour (entry 255) and every other colour is half opaque; the alpha encoding takes
/// each colour's opacity from its pixels and only fully transparent pixels use entry 255.

#pragma pack(push, 1)
/// One palette entry: a colour in Y, Cr, Cb and its opacity.
typedef struct PG_PALETTE_ENTRY {
    unsigned char Y;
    unsigned char Cr;
    unsigned char Cb;
    unsigned char T; ///< 0 fully transparent, 255 opaque
} PG_PALETTE_ENTRY;

/// A palette of a picture or menu stream: up to 256 entries, by index.
typedef struct PG_PALETTE {
    unsigned char id;
    unsigned char version;
    unsigned char count; ///< entries in use, entry 0 included
    PG_PALETTE_ENTRY entry[256];
} PG_PALETTE;

/// One run of pixels of one colour; length 0 with colour 0 ends a pixel line.
typedef struct PG_RLE_ELEM {
    unsigned short len;
    unsigned char color;
} PG_RLE_ELEM;
#pragma pack(pop)

static_assert(sizeof(PG_PALETTE) == 1027, "the palette record is 1,027 bytes");
static_assert(sizeof(PG_RLE_ELEM) == 3, "a run is 3 bytes");

enum {
    PG_PALETTE_TRANSPARENT = 255, ///< index of pure white pixels, never transmitted
    PG_PALETTE_MAX_COLORS = 254,  ///< image colours fit entries 1 .. 254
    PG_RLE_MAX_RUN = 16383        ///< a run code carries 14 bits of length
};

/// Colour matrices of the alpha encoding (studio range).
typedef enum PG_MATRIX_E { PG_MATRIX_BT601 = 601, PG_MATRIX_BT709 = 709 } PG_MATRIX_E;

BDFORGE_C_BEGIN

/// Encodes one button image into runs (one calloc'd element each), adding its new
/// colours to the palette. Any image format is read as 32-bit ARGB. A null image
/// leaves the runs empty and width and height untouched. Once entries 1 .. 254 are
/// taken, further colours use the nearest entry already there.
BDFORGE_EXPORT void extractPaletteAndRLE(const QImage& image, PG_PALETTE* palette,
                                         QVector<PG_RLE_ELEM*>& runs, int& width, int& height);

/// The same with opacity from the pixels: a fully transparent pixel takes entry 255
/// whatever its colour; every other 32-bit value, white included, takes an entry of
/// its own with T = its alpha and Y, Cr, Cb by `matrix` (argb_to_palette_entry).
/// rgbColors then holds the values with non-zero alpha. One menu uses one encoding.
BDFORGE_EXPORT void extractPaletteAndRLEWithAlpha(const QImage& image, PG_PALETTE* palette,
                                                  QVector<PG_RLE_ELEM*>& runs, int& width,
                                                  int& height, PG_MATRIX_E matrix);

/// Empties the palette and rgbColors before the first image of a menu.
BDFORGE_EXPORT void palette_reset(PG_PALETTE* palette);

/// Fills the unused entries up to 254 with the last used colour, fully transparent.
BDFORGE_EXPORT void palette_complete(PG_PALETTE* palette);

/// Frees every element of a run list and empties it.
BDFORGE_EXPORT void rle_free(QVector<PG_RLE_ELEM*>& runs);

/// Palette conversion of one colour (T is set to 127, the opacity of image colours).
BDFORGE_EXPORT PG_PALETTE_ENTRY rgb_to_palette_entry(unsigned int argb);

/// Palette entry of the alpha encoding: Y, Cr, Cb in studio range by the matrix,
/// rounded to nearest, so that a player converting back with the same matrix gets
/// the colour within one level; T = the alpha byte.
BDFORGE_EXPORT PG_PALETTE_ENTRY argb_to_palette_entry(unsigned int argb, PG_MATRIX_E matrix);

/// The matrix a player uses for a page of the given height.
BDFORGE_EXPORT PG_MATRIX_E palette_matrix_for_height(int height);

BDFORGE_C_END

#endif
