/*
 * Turns pictures into runs of palette indices while filling one palette that successive pictures
 * of a menu share. encodeImage opens the palette, asks a ColorIndexer for the index of each pixel
 * and hands finished runs to a sink, which either allocates list elements or appends coded bytes.
 * The palette and its colour list grow in step, colours[k] belonging to entry k + 1, so both must
 * start empty together and stay paired across calls. rle_put_line and rle_recolor work on pixels
 * already reduced to indices, the first writing coded lines and the second renumbering them in
 * place. palette_complete belongs after the last picture, and rle_free releases the run lists.
 */
#include <bdforge/igmenu/rle.h>

#include <bdforge/igmenu/rle_code_p.h>

#include <QHash>

#include <cmath>
#include <cstdlib>
#include <cstring>

// The plain entry points' colour list, one per thread: builds on two threads
// never share it. The menu stream writer passes a list of its own.
thread_local QVector<unsigned int> rgbColors;

namespace {

const unsigned char kImageOpacity = 127;

// The alpha byte is masked off, so 0x00FFFFFF and 0x80FFFFFF both count as white.
bool isWhite(unsigned int argb) {
    return (argb & 0x00FFFFFFu) == 0x00FFFFFFu;
}

// Count starts at 1 because entry 0 is reserved: the first colour gets index 1, and index 0 is
// never handed out for a pixel. A count of 0 therefore means the palette has not been opened yet.
void initPalette(PG_PALETTE* palette) {
    std::memset(palette, 0, sizeof *palette);
    palette->entry[0].T = kImageOpacity;
    palette->count = 1;
}

// Nearest used entry (1 .. count - 1) in Y, Cr, Cb (and T, which is constant in the
// plain encoding); used only once the palette is full.
int nearestEntry(const PG_PALETTE* palette, const PG_PALETTE_ENTRY& e) {
    int best = 1;
    int bestDist = -1;
    // The search skips reserved entry 0 and stops before the transparent entry, so a visible
    // colour is never turned transparent.
    for (int i = 1; i < palette->count && i < PG_PALETTE_TRANSPARENT; ++i) {
        const PG_PALETTE_ENTRY& p = palette->entry[i];
        const int dy = int(p.Y) - e.Y, dr = int(p.Cr) - e.Cr, db = int(p.Cb) - e.Cb;
        const int dt = int(p.T) - e.T;
        const int d = dy * dy + dr * dr + db * db + dt * dt;
        // The strict comparison keeps the lowest index on a tie, which makes the result
        // repeatable.
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

// Each element is allocated with calloc and belongs to the list until rle_free releases it. A
// length of 0 appends nothing, so no run can be mistaken for an end of line.
void appendRun(QVector<PG_RLE_ELEM*>& runs, int length, int color) {
    // Lines wider than a run code can carry are split into several runs.
    while (length > 0) {
        const int part = length > PG_RLE_MAX_RUN ? PG_RLE_MAX_RUN : length;
        PG_RLE_ELEM* e = static_cast<PG_RLE_ELEM*>(std::calloc(1, sizeof(PG_RLE_ELEM)));
        e->len = static_cast<unsigned short>(part);
        e->color = static_cast<unsigned char>(color);
        runs.append(e);
        length -= part;
    }
}

void appendEndOfLine(QVector<PG_RLE_ELEM*>& runs) {
    // An element left all zero, with length 0 and colour 0, marks the end of a line.
    runs.append(static_cast<PG_RLE_ELEM*>(std::calloc(1, sizeof(PG_RLE_ELEM))));
}

// Colour lookup for one image: the menu's colours so far, then the image's new ones.
// Without a matrix the plain encoding (white transparent, T 127), with one the alpha
// encoding.
class ColorIndexer {
public:
    ColorIndexer(PG_PALETTE* palette, QVector<unsigned int>& colours, int matrix)
        : m_palette(palette), m_colours(colours), m_matrix(matrix) {
        // Entries already given out keep their numbers for this picture: colours[0] is entry 1,
        // colours[1] is entry 2, and so on.
        const int known = qMin(colours.size(), int(PG_PALETTE_MAX_COLORS));
        m_index.reserve(known + 64);
        for (int k = 0; k < known; ++k)
            m_index.insert(colours[k], k + 1); // first match wins
    }

    int index(unsigned int argb) {
        if (m_haveLast && argb == m_lastValue)
            return m_lastIndex;
        int idx;
        // The known colours are asked first; the transparency test and addColor only see values
        // not met before.
        auto it = m_index.constFind(argb);
        if (it != m_index.constEnd())
            idx = it.value();
        else if (m_matrix ? (argb >> 24) == 0 : isWhite(argb))
            idx = PG_PALETTE_TRANSPARENT;
        else
            idx = addColor(argb);
        m_haveLast = true;
        m_lastValue = argb;
        m_lastIndex = idx;
        return idx;
    }

private:
    // The index is remembered here even when the palette is full and the colour only borrows its
    // nearest entry. Such a colour is not in the shared list, so the next picture's indexer
    // searches for it again, while within this picture the search runs once per value.
    int addColor(unsigned int argb) {
        const int idx = palette_add_color(m_palette, m_colours, argb, m_matrix);
        m_index.insert(argb, idx);
        return idx;
    }

    PG_PALETTE* m_palette;
    QVector<unsigned int>& m_colours;
    int m_matrix;
    QHash<unsigned int, int> m_index;
    // Needed because 0 is itself a possible pixel value, so m_lastValue alone cannot tell that
    // nothing has been looked up yet.
    bool m_haveLast = false;
    unsigned int m_lastValue = 0;
    int m_lastIndex = 0;
};

} // namespace

void palette_open(PG_PALETTE* palette) {
    if (palette && palette->count == 0)
        initPalette(palette);
}

// Expects an opened palette. A new colour takes the slot at count and is appended to the list in
// the same step, which keeps list position and entry number one apart. Duplicates are not looked
// for here; ColorIndexer filters them beforehand.
int palette_add_color(PG_PALETTE* palette, QVector<unsigned int>& colours, unsigned int argb,
                      int matrix) {
    const PG_PALETTE_ENTRY e =
        matrix ? argb_to_palette_entry(argb, PG_MATRIX_E(matrix)) : rgb_to_palette_entry(argb);
    if (palette->count >= 1 && palette->count <= PG_PALETTE_MAX_COLORS) {
        const int idx = palette->count;
        palette->entry[idx] = e;
        palette->count = static_cast<unsigned char>(idx + 1);
        colours.append(argb);
        return idx;
    }
    // Full: entry 255 stays the transparent one, the colour takes its nearest.
    return nearestEntry(palette, e);
}

void rle_put_line(std::vector<uint8_t>& out, const uint8_t* colors, int width, bool met[256],
                  std::vector<uint8_t>& order) {
    // A run takes at most 4 bytes and at least one pixel, however it is split.
    const size_t at = out.size();
    // Room for the worst case is reserved first so that the codes can be written through a plain
    // pointer, and the final resize trims what was not used. No other append to out may happen in
    // between, since it could move the buffer.
    out.resize(at + 4 * size_t(width > 0 ? width : 0) + 2);
    uint8_t* p = out.data() + at;
    for (int x = 0; x < width;) {
        const uint8_t c = colors[x];
        int n = 1;
        while (x + n < width && colors[x + n] == c)
            ++n;
        x += n;
        // met and order belong to the caller and carry over from line to line, so order lists each
        // index once, by first appearance.
        if (!met[c]) {
            met[c] = true;
            order.push_back(c);
        }
        // The loop stops while 1 to PG_RLE_MAX_RUN pixels remain, so the code after it never has
        // length 0, which with colour 0 would read as an end of line.
        for (; n > PG_RLE_MAX_RUN; n -= PG_RLE_MAX_RUN)
            p = rle_code(p, PG_RLE_MAX_RUN, c);
        p = rle_code(p, unsigned(n), c);
    }
    p = rle_code(p, 0, 0);
    out.resize(size_t(p - out.data()));
}

// Walks the codes by their length, so the table is applied to colour bytes and never to length
// bytes. For example 00 85 07 is a run of 5 pixels of colour 7, and with table[7] = 3 it becomes
// 00 85 03. The data keeps its size, so the table must map non-zero indices to non-zero ones: a
// single pixel turned into 0 would read as the start of a longer code. Runs of colour 0 hold no
// colour byte and stay as they are.
void rle_recolor(std::vector<uint8_t>& data, const uint8_t table[256]) {
    uint8_t* p = data.data();
    uint8_t* const end = p + data.size();
    while (p < end) {
        if (*p != 0) { // one pixel
            *p = table[*p];
            ++p;
            continue;
        }
        // A code cut off at the end of the data is left alone; the checks on the colour bytes
        // below serve the same purpose.
        if (p + 1 >= end)
            break;
        const uint8_t code = p[1];
        switch (code >> 6) {
        case 0: // short run of colour 0, or the end of a line
            p += 2;
            break;
        case 1: // long run of colour 0
            p += 3;
            break;
        case 2: // short run
            if (p + 2 < end)
                p[2] = table[p[2]];
            p += 3;
            break;
        default: // long run
            if (p + 3 < end)
                p[3] = table[p[3]];
            p += 4;
            break;
        }
    }
}

// Results are cut down to whole numbers, not rounded: pure red gives Y 81.535, stored as 81, and
// Cr 239.945, stored as 239. The weights keep every value between 16 and 240, so no clamping is
// needed.
PG_PALETTE_ENTRY rgb_to_palette_entry(unsigned int argb) {
    const double r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    PG_PALETTE_ENTRY e;
    e.Y = static_cast<unsigned char>(static_cast<int>(0.257 * r + 0.504 * g + 0.098 * b + 16));
    e.Cr = static_cast<unsigned char>(static_cast<int>(0.439 * r - 0.368 * g - 0.071 * b + 128));
    e.Cb = static_cast<unsigned char>(static_cast<int>(-0.148 * r - 0.291 * g + 0.439 * b + 128));
    e.T = kImageOpacity;
    return e;
}

namespace {

// Run lists for hosts: one element per run, split where a run code ends.
struct RunListSink {
    QVector<PG_RLE_ELEM*>& runs;
    void run(int length, int color) { appendRun(runs, length, color); }
    void endOfLine() { appendEndOfLine(runs); }
};

// Run-length bytes, as ods_buffer_make would code the run list.
struct ByteSink {
    std::vector<uint8_t>& data;
    void run(int length, int color) {
        while (length > 0) {
            const int part = length > PG_RLE_MAX_RUN ? PG_RLE_MAX_RUN : length;
            rle_put_code(data, unsigned(part), unsigned(color));
            length -= part;
        }
    }
    void endOfLine() { rle_put_code(data, 0, 0); }
};

// Returns false when there is nothing to encode (no palette, null or empty image).
template <typename Sink>
bool encodeImage(const QImage& image, PG_PALETTE* palette, QVector<unsigned int>& colours,
                 Sink sink, int& width, int& height, int matrix) {
    if (!palette)
        return false;
    // Done before the image is checked, so even a null image leaves the palette opened.
    palette_open(palette);
    if (image.isNull())
        return false;
    width = image.width();
    height = image.height();
    if (height < 1 || width < 1)
        return false;

    // Scan lines are read as 0xAARRGGBB words; RGB32 already is one.
    QImage argb = image;
    // Conversion also gives straight alpha, which the alpha encoding takes from the top byte of
    // each word.
    if (argb.format() != QImage::Format_ARGB32 && argb.format() != QImage::Format_RGB32)
        argb = image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull())
        return false;

    ColorIndexer indexer(palette, colours, matrix);
    const int w = width;
    for (int y = 0; y < height; ++y) {
        const unsigned int* line = reinterpret_cast<const unsigned int*>(argb.constScanLine(y));
        int runColor = indexer.index(line[0]);
        int runLength = 1;
        for (int x = 1; x < w; ++x) {
            // Equal neighbours are the common case and need no lookup.
            if (line[x] == line[x - 1]) {
                ++runLength;
                continue;
            }
            const int c = indexer.index(line[x]);
            // Different pixel values can share an index, such as white with differing alpha in the
            // plain encoding, or colours that borrowed one entry of a full palette. Comparing
            // indices joins them into one run.
            if (c == runColor) {
                ++runLength;
            } else {
                sink.run(runLength, runColor);
                runColor = c;
                runLength = 1;
            }
        }
        // The last run of a line is still open when the loop ends. Runs never continue into the
        // next line.
        sink.run(runLength, runColor);
        sink.endOfLine();
    }
    return true;
}

void encodeRunList(const QImage& image, PG_PALETTE* palette, QVector<PG_RLE_ELEM*>& runs,
                   int& width, int& height, int matrix) {
    if (!palette)
        return;
    // The old list is dropped without freeing its elements, so the caller must have released them
    // with rle_free. With a null palette the list is left untouched.
    runs = QVector<PG_RLE_ELEM*>();
    encodeImage(image, palette, rgbColors, RunListSink{runs}, width, height, matrix);
}

} // namespace

void rle_encode_image(const QImage& image, PG_PALETTE* palette, QVector<unsigned int>& colours,
                      int matrix, std::vector<uint8_t>& data, int& width, int& height) {
    data.clear();
    // 0 selects the plain encoding; any other value selects the alpha encoding, with everything
    // but BT.601 treated as BT.709.
    if (matrix != 0)
        matrix = matrix == PG_MATRIX_BT601 ? PG_MATRIX_BT601 : PG_MATRIX_BT709;
    encodeImage(image, palette, colours, ByteSink{data}, width, height, matrix);
}

void extractPaletteAndRLE(const QImage& image, PG_PALETTE* palette, QVector<PG_RLE_ELEM*>& runs,
                          int& width, int& height) {
    encodeRunList(image, palette, runs, width, height, 0);
}

void extractPaletteAndRLEWithAlpha(const QImage& image, PG_PALETTE* palette,
                                   QVector<PG_RLE_ELEM*>& runs, int& width, int& height,
                                   PG_MATRIX_E matrix) {
    encodeRunList(image, palette, runs, width, height,
                  matrix == PG_MATRIX_BT601 ? PG_MATRIX_BT601 : PG_MATRIX_BT709);
}

// Unlike the plain conversion this one rounds: pure red under BT.601 gets Cr 240 here and 239
// there. T is the pixel's own alpha, unscaled.
PG_PALETTE_ENTRY argb_to_palette_entry(unsigned int argb, PG_MATRIX_E matrix) {
    const double kr = matrix == PG_MATRIX_BT601 ? 0.299 : 0.2126;
    const double kb = matrix == PG_MATRIX_BT601 ? 0.114 : 0.0722;
    const double r = ((argb >> 16) & 0xFF) / 255.0, g = ((argb >> 8) & 0xFF) / 255.0,
                 b = (argb & 0xFF) / 255.0;
    const double y = kr * r + (1.0 - kr - kb) * g + kb * b;
    // The divisors bring both colour differences into -0.5 to 0.5, so that the factor 224 spans 16
    // to 240 around 128.
    const double pb = (b - y) / (2.0 * (1.0 - kb));
    const double pr = (r - y) / (2.0 * (1.0 - kr));
    auto level = [](double v) {
        const long n = std::lround(v);
        return static_cast<unsigned char>(n < 0 ? 0 : n > 255 ? 255 : n);
    };
    PG_PALETTE_ENTRY e;
    e.Y = level(16.0 + 219.0 * y);
    e.Cr = level(128.0 + 224.0 * pr);
    e.Cb = level(128.0 + 224.0 * pb);
    e.T = static_cast<unsigned char>(argb >> 24);
    return e;
}

PG_MATRIX_E palette_matrix_for_height(int height) {
    return height > 576 ? PG_MATRIX_BT709 : PG_MATRIX_BT601;
}

// Clears the calling thread's colour list along with the palette, since old list positions would
// otherwise point at entries that are no longer filled. A list passed to rle_encode_image has to
// be cleared by its owner.
void palette_reset(PG_PALETTE* palette) {
    if (palette)
        std::memset(palette, 0, sizeof *palette);
    rgbColors.clear();
}

// Fills the unused entries up to 254 with the last colour at T 0 and leaves entry 255 alone. With
// a count of 4, entry 3 is copied into 4 to 254. The count does not change, so a colour added
// later still takes the next slot and overwrites the filling.
void palette_complete(PG_PALETTE* palette) {
    if (!palette || palette->count == 0 || palette->count == 255)
        return;
    const PG_PALETTE_ENTRY last = palette->entry[palette->count - 1];
    for (int i = palette->count; i <= 254; ++i) {
        palette->entry[i].Y = last.Y;
        palette->entry[i].Cr = last.Cr;
        palette->entry[i].Cb = last.Cb;
        palette->entry[i].T = 0;
    }
}

// Releases with free because the elements come from calloc. Clearing the list afterwards makes a
// second call harmless.
void rle_free(QVector<PG_RLE_ELEM*>& runs) {
    for (PG_RLE_ELEM* e : runs)
        std::free(e);
    runs.clear();
}
