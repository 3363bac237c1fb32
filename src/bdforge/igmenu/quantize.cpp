#include <bdforge/igmenu/quantize.h>

#include <QSet>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// r, g, b and, when the menu keeps its pictures' opacity, alpha (0 otherwise).
using Centre = std::array<int, 4>;
const int kMaxChannels = 4;

bool isWhite(unsigned int argb) {
    return (argb & 0x00FFFFFFu) == 0x00FFFFFFu;
}

// Colours are keyed without alpha in the plain encoding.
inline unsigned int keyOf(unsigned int argb, bool withAlpha) {
    return withAlpha ? argb : argb & 0x00FFFFFFu;
}

// Pixels that keep their value: white in the plain encoding, fully transparent ones
// with alpha.
inline bool keptAsIs(unsigned int argb, bool withAlpha) {
    return withAlpha ? (argb >> 24) == 0 : isWhite(argb);
}

// Cells of the merged colours: 5 bits a channel for r, g, b; 4 with alpha.
int binBits(int nc) {
    return nc == 4 ? 4 : 5;
}

QImage asArgb32(const QImage& image) {
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Alpha is the fourth channel; the plain encoding keys colours without it, so it is 0.
void channels(unsigned int argb, int* c) {
    c[0] = int((argb >> 16) & 0xFF);
    c[1] = int((argb >> 8) & 0xFF);
    c[2] = int(argb & 0xFF);
    c[3] = int((argb >> 24) & 0xFF);
}

struct Color {
    int c[kMaxChannels]; // r, g, b, alpha
    double weight;
};

struct Box {
    int begin, end; // range in the colour array
    double sse;     // weighted squared error around the mean
    int axis;       // channel of the largest spread
};

Box makeBox(const std::vector<Color>& colors, int begin, int end, int nc) {
    double w = 0, s1[kMaxChannels] = {0, 0, 0, 0}, s2[kMaxChannels] = {0, 0, 0, 0};
    for (int i = begin; i < end; ++i) {
        const Color& col = colors[i];
        w += col.weight;
        for (int k = 0; k < nc; ++k) {
            s1[k] += col.weight * col.c[k];
            s2[k] += col.weight * col.c[k] * double(col.c[k]);
        }
    }
    Box box{begin, end, 0.0, 0};
    double best = -1;
    for (int k = 0; k < nc; ++k) {
        const double var = w > 0 ? std::max(0.0, s2[k] - s1[k] * s1[k] / w) : 0.0;
        box.sse += var;
        if (var > best) {
            best = var;
            box.axis = k;
        }
    }
    // A box of one colour, or of colours equal on every channel, cannot be split.
    bool spread = false;
    for (int i = begin + 1; i < end && !spread; ++i)
        spread = colors[i].c[box.axis] != colors[begin].c[box.axis];
    if (!spread)
        box.sse = 0;
    return box;
}

// Splits at the weighted median of the box's widest channel; both halves keep a colour.
void splitBox(std::vector<Color>& colors, const Box& box, Box* left, Box* right, int nc) {
    const int axis = box.axis;
    double weight[256] = {0};
    double total = 0;
    for (int i = box.begin; i < box.end; ++i) {
        weight[colors[i].c[axis]] += colors[i].weight;
        total += colors[i].weight;
    }
    int median = 0;
    double sum = 0;
    for (; median < 255; ++median) {
        sum += weight[median];
        if (sum >= total / 2)
            break;
    }
    auto begin = colors.begin() + box.begin, end = colors.begin() + box.end;
    auto cut = std::partition(begin, end, [&](const Color& c) { return c.c[axis] <= median; });
    if (cut == end) // the median is the largest value: keep it on the right instead
        cut = std::partition(begin, end, [&](const Color& c) { return c.c[axis] < median; });
    const int at = int(cut - colors.begin());
    *left = makeBox(colors, box.begin, at, nc);
    *right = makeBox(colors, at, box.end, nc);
}

} // namespace

struct MenuColorCounter::Seen {
    QSet<unsigned int> values;
};

MenuColorCounter::MenuColorCounter(bool withAlpha, int limit)
    : m_withAlpha(withAlpha), m_limit(limit), m_seen(new Seen) {}

MenuColorCounter::~MenuColorCounter() = default;

int MenuColorCounter::count() const {
    return m_seen->values.size();
}

// Distinct 32-bit values the menu's palette has to hold: non-white ones for the plain
// encoding, those with some opacity for the alpha encoding.
void MenuColorCounter::add(const QImage& image) {
    QSet<unsigned int>& seen = m_seen->values;
    if (image.isNull() || seen.size() > m_limit)
        return;
    const bool withAlpha = m_withAlpha;
    const QImage argb = asArgb32(image);
    const int width = argb.width(), height = argb.height();
    for (int y = 0; y < height; ++y) {
        const unsigned int* line = reinterpret_cast<const unsigned int*>(argb.constScanLine(y));
        unsigned int last = 0;
        bool haveLast = false;
        for (int x = 0; x < width; ++x) {
            const unsigned int v = line[x];
            if ((haveLast && v == last) || (withAlpha ? (v >> 24) == 0 : isWhite(v)))
                continue;
            last = v;
            haveLast = true;
            seen.insert(v);
            if (seen.size() > m_limit)
                return;
        }
    }
}

namespace {

int countColors(const QVector<QImage>& images, int limit, bool withAlpha) {
    MenuColorCounter counter(withAlpha, limit);
    for (const QImage& image : images) {
        if (counter.full())
            break;
        counter.add(image);
    }
    return counter.count();
}

// Above this many distinct values the palette is found from colours merged into
// small cells at their weighted means: photo-like art holds millions of values,
// and counting them one by one, the median cut and the k-means passes would then
// cost more than everything else of the menu. Each pixel is still mapped to its
// nearest centre.
const int kMaxExactColors = 1 << 16;

// The merged colours, one per non-empty cell in cell order, at their weighted means.
// The sums are whole numbers, so they come out the same whatever order the pixels
// were added in.
std::vector<Color> binnedColors(const std::vector<quint64>& bins, int nc) {
    std::vector<Color> merged;
    const size_t stride = size_t(nc) + 1;
    for (size_t at = 0; at + stride <= bins.size(); at += stride) {
        const double w = double(bins[at]);
        if (w <= 0)
            continue;
        Color m{{0, 0, 0, 0}, w};
        for (int k = 0; k < nc; ++k)
            m.c[k] = std::min(255, int(double(bins[at + 1 + size_t(k)]) / w + 0.5));
        merged.push_back(m);
    }
    return merged;
}

// Cell of a colour key: 5 bits of r, g, b (plain); 4 bits of r, g, b, a (alpha).
inline size_t binOf(unsigned int key, bool withAlpha) {
    if (withAlpha)
        return ((key >> 8) & 0xF000u) | ((key >> 4) & 0x0F00u) | (key & 0xF0u) | (key >> 28);
    return ((key >> 9) & 0x7C00u) | ((key >> 6) & 0x03E0u) | ((key >> 3) & 0x1Fu);
}

// A key no pixel has: plain keys leave the alpha byte 0, and fully transparent pixels
// are never looked up with alpha.
inline unsigned int emptyKeyOf(bool withAlpha) {
    return withAlpha ? 0u : 0xFF000000u;
}

inline unsigned int hashOf(unsigned int key, int bits) {
    return (key * 2654435761u) >> (32 - bits);
}

} // namespace

// Nearest-centre search over grids of the colour cube: each cell keeps the centres
// that can be nearest to some colour inside it, so a lookup tries a handful of
// centres instead of all. The grids halve their cells level by level, and a cell
// takes its candidates from the cell of the level above that holds it (a centre that
// can win in the small cell can win in the large one), so filling a cell tries a few
// dozen centres, not all of them. Same answer as trying every centre in order, ties
// going to the lower index, whatever level the lookups stop at. Finer cells mean
// shorter lists but more of them to fill: lookups of a few colours a cell (the
// k-means passes) stop at cells 16 wide, those of every colour of the pictures at
// cells 8 wide (16 with alpha, whose cells are many more).
struct MenuColorQuantizer::Nearest {
    Nearest(const std::vector<Centre>& c, int channelCount, int levelCount)
        : centres(c), nc(channelCount), levels(levelCount) {
        for (int level = 0; level < levels; ++level)
            start.emplace_back(size_t(1) << (nc * (level + 1)), kNotFilled);
        for (size_t i = 0; i < centres.size(); ++i)
            all.push_back(uint16_t(i));
    }

    int find(const int* c) { return nc == 4 ? find<4>(c) : find<3>(c); }

    // Cells of level L are 2^(7 - L) wide in each channel.
    template <int NC> static int cellOf(const int* c, int level) {
        const int bits = level + 1;
        int cell = 0;
        for (int k = 0; k < NC; ++k)
            cell = (cell << bits) | (c[k] >> (8 - bits));
        return cell;
    }

    // Channels beyond NC are 0 on both sides.
    template <int NC> static int distance(const Centre& a, const int* b) {
        int d = 0;
        for (int k = 0; k < NC; ++k)
            d += (a[size_t(k)] - b[k]) * (a[size_t(k)] - b[k]);
        return d;
    }

    template <int NC> int find(const int* c) {
        const uint16_t* list = candidates<NC>(levels - 1, cellOf<NC>(c, levels - 1));
        const int n = list[0];
        int best = list[1];
        int bestDist = distance<NC>(centres[size_t(best)], c);
        for (int i = 2; i <= n; ++i) {
            const int d = distance<NC>(centres[list[i]], c);
            if (d < bestDist) {
                bestDist = d;
                best = list[i];
            }
        }
        return best;
    }

    // The cell's list (count, then indices in increasing order), filled on first use.
    template <int NC> const uint16_t* candidates(int level, int cell) {
        if (start[size_t(level)][size_t(cell)] == kNotFilled)
            fill<NC>(level, cell);
        return pool.data() + start[size_t(level)][size_t(cell)];
    }

    template <int NC> void fill(int level, int cell) {
        const int bits = level + 1;
        int lo[NC], hi[NC];
        int parent = 0;
        for (int k = 0; k < NC; ++k) {
            const int v = (cell >> (bits * (NC - 1 - k))) & ((1 << bits) - 1);
            lo[k] = v << (8 - bits);
            hi[k] = lo[k] + (1 << (8 - bits)) - 1;
            parent = (parent << (bits - 1)) | (v >> 1);
        }
        if (level == 0) {
            from = all;
        } else {
            const uint16_t* up = candidates<NC>(level - 1, parent);
            from.assign(up + 1, up + 1 + up[0]);
        }
        // A centre can win inside the cell only if its nearest point of the cell is
        // no farther than the farthest point of the best-placed centre.
        near.resize(from.size());
        int bound = -1;
        for (size_t j = 0; j < from.size(); ++j) {
            const Centre& centre = centres[from[j]];
            int nearSum = 0, farSum = 0;
            for (int k = 0; k < NC; ++k) {
                const int v = centre[size_t(k)];
                const int below = std::max(lo[k] - v, 0) + std::max(v - hi[k], 0);
                const int across = std::max(v - lo[k], hi[k] - v);
                nearSum += below * below;
                farSum += across * across;
            }
            near[j] = nearSum;
            if (bound < 0 || farSum < bound)
                bound = farSum;
        }
        const size_t at = pool.size();
        pool.push_back(0);
        for (size_t j = 0; j < from.size(); ++j)
            if (near[j] <= bound)
                pool.push_back(from[j]);
        pool[at] = uint16_t(pool.size() - at - 1);
        start[size_t(level)][size_t(cell)] = uint32_t(at);
    }

    static constexpr uint32_t kNotFilled = 0xFFFFFFFFu;
    std::vector<Centre> centres;
    int nc;
    int levels;
    std::vector<std::vector<uint32_t>> start; // per level: offset of each cell's list
    std::vector<uint16_t> pool;
    std::vector<uint16_t> all, from;
    std::vector<int> near;
};

// Pixels per distinct colour while the menu has few of them: open addressing in a
// table kept at most half full, so a lookup is a probe or two.
struct MenuColorQuantizer::Counts {
    explicit Counts(unsigned int emptyKey) : empty(emptyKey) { resize(10); }

    int size() const { return used; }

    void add(unsigned int key, quint64 n) {
        const size_t mask = keys.size() - 1;
        for (size_t at = hashOf(key, bits);; at = (at + 1) & mask) {
            if (keys[at] == key) {
                pixels[at] += n;
                return;
            }
            if (keys[at] == empty) {
                keys[at] = key;
                pixels[at] = n;
                // Past the limit the table is dropped, so it need not grow any more.
                if (2 * size_t(++used) > keys.size() && used <= kMaxExactColors)
                    resize(bits + 1);
                return;
            }
        }
    }

    template <typename F> void forEach(F f) const {
        for (size_t at = 0; at < keys.size(); ++at)
            if (keys[at] != empty)
                f(keys[at], pixels[at]);
    }

private:
    void resize(int newBits) {
        std::vector<unsigned int> oldKeys;
        std::vector<quint64> oldPixels;
        oldKeys.swap(keys);
        oldPixels.swap(pixels);
        bits = newBits;
        keys.assign(size_t(1) << bits, empty);
        pixels.assign(size_t(1) << bits, 0);
        const size_t mask = keys.size() - 1;
        for (size_t i = 0; i < oldKeys.size(); ++i) {
            if (oldKeys[i] == empty)
                continue;
            size_t at = hashOf(oldKeys[i], bits);
            while (keys[at] != empty)
                at = (at + 1) & mask;
            keys[at] = oldKeys[i];
            pixels[at] = oldPixels[i];
        }
    }

    unsigned int empty;
    int bits = 0;
    int used = 0;
    std::vector<unsigned int> keys;
    std::vector<quint64> pixels;
};

int menuColorCount(const QVector<QImage>& images, int limit) {
    return countColors(images, limit, false);
}

int menuVisibleColorCount(const QVector<QImage>& images, int limit) {
    return countColors(images, limit, true);
}

MenuColorQuantizer::MenuColorQuantizer(bool withAlpha)
    : m_withAlpha(withAlpha), m_counts(new Counts(emptyKeyOf(withAlpha))) {}

MenuColorQuantizer::~MenuColorQuantizer() = default;

void MenuColorQuantizer::startBins() {
    const int nc = m_withAlpha ? 4 : 3;
    m_bins.assign((size_t(1) << (nc * binBits(nc))) * size_t(nc + 1), 0);
    m_binned = true;
}

namespace {

template <bool WithAlpha> inline void addToBin(quint64* bins, unsigned int key, quint64 pixels) {
    quint64* bin = bins + binOf(key, WithAlpha) * (WithAlpha ? 5 : 4);
    bin[0] += pixels;
    bin[1] += pixels * ((key >> 16) & 0xFF);
    bin[2] += pixels * ((key >> 8) & 0xFF);
    bin[3] += pixels * (key & 0xFF);
    if (WithAlpha)
        bin[4] += pixels * (key >> 24);
}

} // namespace

template <bool WithAlpha> void MenuColorQuantizer::addPixels(const QImage& argb) {
    quint64* bins = m_binned ? m_bins.data() : nullptr;
    const int width = argb.width(), height = argb.height();
    for (int y = 0; y < height; ++y) {
        const unsigned int* p = reinterpret_cast<const unsigned int*>(argb.constScanLine(y));
        const unsigned int* const end = p + width;
        while (p < end) {
            const unsigned int first = *p;
            const unsigned int v = keyOf(first, WithAlpha);
            const unsigned int* q = p + 1;
            while (q < end && keyOf(*q, WithAlpha) == v)
                ++q;
            const quint64 n = quint64(q - p);
            p = q;
            if (keptAsIs(first, WithAlpha))
                continue;
            if (bins) {
                addToBin<WithAlpha>(bins, v, n);
                continue;
            }
            m_counts->add(v, n);
            if (m_counts->size() > kMaxExactColors) {
                // From here on the colours are merged, those so far included.
                startBins();
                bins = m_bins.data();
                m_counts->forEach(
                    [bins](unsigned int k, quint64 c) { addToBin<WithAlpha>(bins, k, c); });
                m_counts.reset(new Counts(emptyKeyOf(WithAlpha)));
            }
        }
    }
}

void MenuColorQuantizer::addImage(const QImage& image) {
    if (image.isNull())
        return;
    const QImage argb = asArgb32(image);
    if (m_withAlpha)
        addPixels<true>(argb);
    else
        addPixels<false>(argb);
}

void MenuColorQuantizer::build(int maxColors) {
    m_palette.clear();
    m_slot.clear();
    m_nearest.reset();
    if ((m_counts->size() == 0 && !m_binned) || maxColors < 1)
        return;
    maxColors = std::min(maxColors, int(KeptPixel));
    const int nc = m_withAlpha ? 4 : 3;

    // Sorted first, so that nothing depends on the hash's order.
    std::vector<Color> colors;
    if (m_binned) {
        colors = binnedColors(m_bins, nc);
    } else {
        std::vector<std::pair<unsigned int, quint64>> counted;
        counted.reserve(size_t(m_counts->size()));
        m_counts->forEach([&](unsigned int k, quint64 p) { counted.emplace_back(k, p); });
        std::sort(counted.begin(), counted.end());
        colors.resize(counted.size());
        for (size_t i = 0; i < counted.size(); ++i) {
            channels(counted[i].first, colors[i].c);
            colors[i].weight = double(counted[i].second);
        }
    }
    std::vector<Centre> centres;
    if (int(colors.size()) <= maxColors) {
        for (const Color& c : colors)
            centres.push_back(Centre{c.c[0], c.c[1], c.c[2], c.c[3]});
    } else {
        // Median cut: keep splitting the box with the largest error.
        std::vector<Box> boxes{makeBox(colors, 0, int(colors.size()), nc)};
        while (int(boxes.size()) < maxColors) {
            int pick = -1;
            for (size_t i = 0; i < boxes.size(); ++i)
                if (boxes[i].sse > 0 && (pick < 0 || boxes[i].sse > boxes[pick].sse))
                    pick = int(i);
            if (pick < 0)
                break;
            Box left, right;
            splitBox(colors, boxes[pick], &left, &right, nc);
            boxes[pick] = left;
            boxes.push_back(right);
        }
        for (const Box& box : boxes) {
            double w = 0, s[kMaxChannels] = {0, 0, 0, 0};
            for (int i = box.begin; i < box.end; ++i) {
                w += colors[i].weight;
                for (int k = 0; k < nc; ++k)
                    s[k] += colors[i].weight * colors[i].c[k];
            }
            centres.push_back(Centre{int(s[0] / w + 0.5), int(s[1] / w + 0.5), int(s[2] / w + 0.5),
                                     int(s[3] / w + 0.5)});
        }

        // A few k-means passes move the centres to the means of their nearest colours.
        std::vector<int> owner(colors.size(), -1);
        for (int pass = 0; pass < 4; ++pass) {
            Nearest nearest(centres, nc, 4);
            bool changed = false;
            for (size_t i = 0; i < colors.size(); ++i) {
                const int k = nearest.find(colors[i].c);
                if (k != owner[i]) {
                    owner[i] = k;
                    changed = true;
                }
            }
            if (!changed)
                break;
            std::vector<double> w(centres.size(), 0.0), s(centres.size() * kMaxChannels, 0.0);
            for (size_t i = 0; i < colors.size(); ++i) {
                const int k = owner[i];
                w[k] += colors[i].weight;
                for (int c = 0; c < nc; ++c)
                    s[k * kMaxChannels + c] += colors[i].weight * colors[i].c[c];
            }
            for (size_t k = 0; k < centres.size(); ++k)
                if (w[k] > 0)
                    for (int c = 0; c < nc; ++c)
                        centres[k][c] = int(s[k * kMaxChannels + c] / w[k] + 0.5);
        }
    }

    // Plain: no palette colour may turn into the transparent white. With alpha: none
    // may become fully transparent. Equal centres share a slot.
    for (Centre& c : centres) {
        unsigned int argb;
        if (m_withAlpha) {
            if (c[3] < 1)
                c[3] = 1;
            argb = (unsigned(c[3]) << 24) | (unsigned(c[0]) << 16) | (unsigned(c[1]) << 8) |
                   unsigned(c[2]);
        } else {
            if (c[0] >= 255 && c[1] >= 255 && c[2] >= 255)
                c[2] = 254;
            argb = 0xFF000000u | (unsigned(c[0]) << 16) | (unsigned(c[1]) << 8) | unsigned(c[2]);
        }
        int at = m_palette.indexOf(argb);
        if (at < 0) {
            at = m_palette.size();
            m_palette.append(argb);
        }
        m_slot.append(at);
    }
    m_nearest = std::make_shared<const Nearest>(centres, nc, nc == 4 ? 4 : 5);
}

QImage MenuColorQuantizer::apply(const QImage& image) const {
    if (image.isNull() || !m_nearest)
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    Mapper mapper(*this);
    const int width = out.width(), height = out.height();
    std::vector<unsigned char> index(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        unsigned int* line = reinterpret_cast<unsigned int*>(out.scanLine(y));
        mapper.mapLine(line, width, index.data());
        for (int x = 0; x < width; ++x)
            if (index[size_t(x)] != KeptPixel)
                line[x] = m_palette[index[size_t(x)]];
    }
    return out;
}

namespace {
const int kCacheBits = 14;
} // namespace

MenuColorQuantizer::Mapper::Mapper(const MenuColorQuantizer& quantizer)
    : m_withAlpha(quantizer.m_withAlpha), m_emptyKey(emptyKeyOf(quantizer.m_withAlpha)) {
    if (quantizer.m_nearest)
        m_nearest.reset(new Nearest(*quantizer.m_nearest));
    for (int slot : quantizer.m_slot)
        m_slot.push_back(static_cast<unsigned char>(slot));
    m_cache.assign(size_t(1) << kCacheBits, Entry{m_emptyKey, 0});
}

MenuColorQuantizer::Mapper::~Mapper() = default;

unsigned char MenuColorQuantizer::Mapper::lookup(unsigned int key) {
    Entry& e = m_cache[hashOf(key, kCacheBits)];
    if (e.key != key) {
        e.key = key;
        e.index = search(key);
    }
    return static_cast<unsigned char>(e.index);
}

unsigned char MenuColorQuantizer::Mapper::search(unsigned int key) {
    int c[kMaxChannels];
    channels(key, c);
    return m_slot[size_t(m_nearest->find(c))];
}

void MenuColorQuantizer::Mapper::mapLine(const unsigned int* line, int width, unsigned char* out) {
    if (width < 1)
        return;
    if (!m_nearest) {
        std::memset(out, KeptPixel, size_t(width));
        return;
    }
    const bool withAlpha = m_withAlpha;
    unsigned int last = line[0];
    unsigned char index = keptAsIs(last, withAlpha) ? KeptPixel : lookup(keyOf(last, withAlpha));
    out[0] = index;
    for (int x = 1; x < width; ++x) {
        const unsigned int v = line[x];
        if (v != last) {
            last = v;
            index = keptAsIs(v, withAlpha) ? KeptPixel : lookup(keyOf(v, withAlpha));
        }
        out[x] = index;
    }
}
