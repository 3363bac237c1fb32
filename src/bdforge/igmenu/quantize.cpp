#include <bdforge/igmenu/quantize.h>

#include <QSet>

#include <algorithm>
#include <array>
#include <cstdlib>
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

// Unused channels are 0 on both sides.
int distance2(const int* a, const int* b) {
    const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3];
    return d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3;
}

// Distinct 32-bit values the menu's palette has to hold: non-white ones for the plain
// encoding, those with some opacity for the alpha encoding.
int countColors(const QVector<QImage>& images, int limit, bool withAlpha) {
    QSet<unsigned int> seen;
    for (const QImage& image : images) {
        if (image.isNull())
            continue;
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
                if (seen.size() > limit)
                    return seen.size();
            }
        }
    }
    return seen.size();
}

// Above this many distinct values the palette is found from colours merged into
// small cells at their weighted means: photo-like art holds millions of values,
// and counting them one by one, the median cut and the k-means passes would then
// cost more than everything else of the menu. Each pixel is still mapped to its
// nearest centre.
const int kMaxExactColors = 1 << 16;

// The merged colours, one per non-empty cell in cell order, at their weighted means.
std::vector<Color> binnedColors(const std::vector<double>& bins, int nc) {
    std::vector<Color> merged;
    const size_t stride = size_t(nc) + 1;
    for (size_t at = 0; at + stride <= bins.size(); at += stride) {
        const double w = bins[at];
        if (w <= 0)
            continue;
        Color m{{0, 0, 0, 0}, w};
        for (int k = 0; k < nc; ++k)
            m.c[k] = std::min(255, int(bins[at + 1 + size_t(k)] / w + 0.5));
        merged.push_back(m);
    }
    return merged;
}

} // namespace

// Nearest-centre search over grids of the colour cube: each cell keeps the centres
// that can be nearest to some colour inside it, so a lookup tries a handful of
// centres instead of all. The grids halve their cells level by level, and a cell
// takes its candidates from the cell of the level above that holds it (a centre that
// can win in the small cell can win in the large one), so filling a cell tries a few
// dozen centres, not all of them. Same answer as trying every centre in order, ties
// going to the lower index.
struct MenuColorQuantizer::Nearest {
    // Four channels stop one level earlier, so the tables stay small.
    Nearest(const std::vector<Centre>& c, int channelCount)
        : centres(c), nc(channelCount), levels(channelCount == 4 ? 5 : 6) {
        for (int level = 0; level < levels; ++level)
            start.emplace_back(size_t(1) << (nc * (level + 1)), kNotFilled);
        for (size_t i = 0; i < centres.size(); ++i)
            all.push_back(int(i));
    }

    // Cells of level L are 2^(7 - L) wide in each channel.
    int cellOf(const int* c, int level) const {
        const int bits = level + 1;
        int cell = 0;
        for (int k = 0; k < nc; ++k)
            cell = (cell << bits) | (c[k] >> (8 - bits));
        return cell;
    }

    int find(const int* c) {
        const int level = levels - 1;
        const int cell = cellOf(c, level);
        const uint16_t* list = candidates(level, cell);
        const int n = list[0];
        int best = list[1];
        int bestDist = distance2(centres[best].data(), c);
        for (int i = 2; i <= n; ++i) {
            const int d = distance2(centres[list[i]].data(), c);
            if (d < bestDist) {
                bestDist = d;
                best = list[i];
            }
        }
        return best;
    }

    // The cell's list (count, then indices in increasing order), filled on first use.
    const uint16_t* candidates(int level, int cell) {
        if (start[size_t(level)][size_t(cell)] == kNotFilled)
            fill(level, cell);
        return pool.data() + start[size_t(level)][size_t(cell)];
    }

    void fill(int level, int cell) {
        const int bits = level + 1;
        int lo[kMaxChannels] = {0, 0, 0, 0}, hi[kMaxChannels] = {0, 0, 0, 0};
        int parent = 0;
        for (int k = 0; k < nc; ++k) {
            const int v = (cell >> (bits * (nc - 1 - k))) & ((1 << bits) - 1);
            lo[k] = v << (8 - bits);
            hi[k] = lo[k] + (1 << (8 - bits)) - 1;
            parent = (parent << (bits - 1)) | (v >> 1);
        }
        from.clear();
        if (level == 0) {
            from = all;
        } else {
            const uint16_t* up = candidates(level - 1, parent);
            from.assign(up + 1, up + 1 + up[0]);
        }
        // A centre can win inside the cell only if its nearest point of the cell is
        // no farther than the farthest point of the best-placed centre.
        near.resize(from.size());
        int bound = -1;
        for (size_t j = 0; j < from.size(); ++j) {
            int nearSum = 0, farSum = 0;
            const Centre& centre = centres[size_t(from[j])];
            for (int k = 0; k < nc; ++k) {
                const int v = centre[size_t(k)];
                const int below = v < lo[k] ? lo[k] - v : v > hi[k] ? v - hi[k] : 0;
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
                pool.push_back(uint16_t(from[j]));
        pool[at] = uint16_t(pool.size() - at - 1);
        start[size_t(level)][size_t(cell)] = uint32_t(at);
    }

    static constexpr uint32_t kNotFilled = 0xFFFFFFFFu;
    std::vector<Centre> centres;
    int nc;
    int levels;
    std::vector<std::vector<uint32_t>> start; // per level: offset of each cell's list
    std::vector<uint16_t> pool;
    std::vector<int> all, from, near;
};

int menuColorCount(const QVector<QImage>& images, int limit) {
    return countColors(images, limit, false);
}

int menuVisibleColorCount(const QVector<QImage>& images, int limit) {
    return countColors(images, limit, true);
}

MenuColorQuantizer::MenuColorQuantizer(bool withAlpha) : m_withAlpha(withAlpha) {}

unsigned int MenuColorQuantizer::key(unsigned int argb) const {
    return keyOf(argb, m_withAlpha);
}

bool MenuColorQuantizer::kept(unsigned int argb) const {
    return keptAsIs(argb, m_withAlpha);
}

void MenuColorQuantizer::addToBins(unsigned int value, quint64 pixels) {
    const int nc = m_withAlpha ? 4 : 3;
    const int bits = binBits(nc);
    int c[kMaxChannels];
    channels(value, c);
    size_t cell = 0;
    for (int k = 0; k < nc; ++k)
        cell = (cell << bits) | size_t(c[k] >> (8 - bits));
    double* bin = m_bins.data() + cell * size_t(nc + 1);
    bin[0] += double(pixels);
    for (int k = 0; k < nc; ++k)
        bin[1 + k] += double(pixels) * c[k];
}

void MenuColorQuantizer::addImage(const QImage& image) {
    if (image.isNull())
        return;
    const QImage argb = asArgb32(image);
    const int width = argb.width(), height = argb.height();
    for (int y = 0; y < height; ++y) {
        const unsigned int* line = reinterpret_cast<const unsigned int*>(argb.constScanLine(y));
        int x = 0;
        while (x < width) {
            const unsigned int v = keyOf(line[x], m_withAlpha);
            int n = 1;
            while (x + n < width && keyOf(line[x + n], m_withAlpha) == v)
                ++n;
            if (!keptAsIs(line[x], m_withAlpha)) {
                if (m_binned) {
                    addToBins(v, quint64(n));
                } else {
                    m_counts[v] += quint64(n);
                    if (m_counts.size() > kMaxExactColors) {
                        // From here on the colours are merged, those so far included.
                        const int nc = m_withAlpha ? 4 : 3;
                        m_bins.assign((size_t(1) << (nc * binBits(nc))) * size_t(nc + 1), 0.0);
                        m_binned = true;
                        for (auto it = m_counts.constBegin(); it != m_counts.constEnd(); ++it)
                            addToBins(it.key(), it.value());
                        m_counts = QHash<unsigned int, quint64>();
                    }
                }
            }
            x += n;
        }
    }
}

void MenuColorQuantizer::build(int maxColors) {
    m_palette.clear();
    m_slot.clear();
    m_nearest.reset();
    if ((m_counts.isEmpty() && !m_binned) || maxColors < 1)
        return;
    const int nc = m_withAlpha ? 4 : 3;

    // Sorted first, so that nothing depends on the hash's order.
    std::vector<unsigned int> keys;
    keys.reserve(size_t(m_counts.size()));
    for (auto it = m_counts.constBegin(); it != m_counts.constEnd(); ++it)
        keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    std::vector<Color> colors(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        channels(keys[i], colors[i].c);
        colors[i].weight = double(m_counts.value(keys[i]));
    }
    if (m_binned)
        colors = binnedColors(m_bins, nc);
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
            Nearest nearest(centres, nc);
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
    m_nearest = std::make_shared<Nearest>(centres, nc);
}

QImage MenuColorQuantizer::apply(const QImage& image) const {
    if (image.isNull() || !m_nearest)
        return image;
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    struct CacheEntry {
        unsigned int key = 0;
        unsigned int value = 0;
        bool used = false;
    };
    const int kCacheBits = 14;
    std::vector<CacheEntry> cache(size_t(1) << kCacheBits);
    unsigned int lastIn = 0, lastOut = 0;
    bool haveLast = false;
    const int width = out.width(), height = out.height();
    for (int y = 0; y < height; ++y) {
        unsigned int* line = reinterpret_cast<unsigned int*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned int v = line[x];
            if (keptAsIs(v, m_withAlpha))
                continue;
            if (!haveLast || v != lastIn) {
                // Photo-like art repeats values often, but not next to each other.
                const unsigned int k = keyOf(v, m_withAlpha);
                CacheEntry& e = cache[(k * 2654435761u) >> (32 - kCacheBits)];
                if (!e.used || e.key != k) {
                    int c[kMaxChannels];
                    channels(k, c);
                    e.key = k;
                    e.value = m_palette[m_slot[m_nearest->find(c)]];
                    e.used = true;
                }
                lastIn = v;
                lastOut = e.value;
                haveLast = true;
            }
            line[x] = lastOut;
        }
    }
    return out;
}
