/*
 * Builds the expected bytes of a whole menu stream directly from a menu, for comparison with a
 * writer's output. The work runs in stream order: fixed packets, composition segment, palette
 * segment, one segment per image, an end segment, then null packets as padding. Images are turned
 * into runs before the palette segment is written, because encoding them is what fills the palette
 * they share. One packet builder serves the whole stream, since its arrival time, continuity
 * counter and timestamps carry on from one segment to the next, and the timestamps must be stepped
 * between segments in the order used here.
 */
#include "reference.h"

#include <bdforge/authoring/bdmixinfo.h>

#include <QHash>
#include <QVector>
#include <vector>

#include <cmath>
#include <cstring>

namespace {

// Hexadecimal rows of the fixed packets (spaces are skipped by fromHex).
const char* const kFixedRows[4] = {
    "110867AC 47400010 0000B011 0001C100 000000E0 1F0001E1 0024AC48 84FFFFFF FFFFFFFF FFFFFFFF "
    "FFFFFFFF FFFFFFFF",
    "11086AFA 47410010 0002B012 0001C100 00F001F0 0091F400 F0002DB2 1596FFFF FFFFFFFF FFFFFFFF "
    "FFFFFFFF FFFFFFFF",
    "11086E48 47401F10 007FF019 FFFFC100 00F00A63 08C1D4C0 FFFFFFFF FF000180 00030038 6DFFFFFF "
    "FFFFFFFF FFFFFFFF",
    "11087196 47100120 B7100007 4474FE8A FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF "
    "FFFFFFFF FFFFFFFF"};

// Accumulates the 192-byte source packets. The caller changes pts and dts between calls; packetize
// only reads them, but advances ats and cc itself.
struct Ref {
    QByteArray out;
    // Follows on from the last fixed packet: 0x11087196 + 846 = 0x110874E4.
    quint32 ats = 0x110874E4;
    int cc = 0;
    // Encoded time stamp 1048560; the high nibble 3 says that a DTS follows.
    uchar pts[5] = {0x31, 0x00, 0x3F, 0xFF, 0xE1};
    // Encoded time stamp 1029795, under the DTS nibble 1.
    uchar dts[5] = {0x11, 0x00, 0x3F, 0x6D, 0x47};

    void put32(QByteArray& b, quint32 v) {
        b.append(char(v >> 24));
        b.append(char(v >> 16));
        b.append(char(v >> 8));
        b.append(char(v));
    }

    // Wraps one segment in one PES packet. The first source packet has 192 - 8 = 184 payload bytes
    // less the PES header, 19 bytes with DTS or 14 without, which leaves 165 or 170.
    void packetize(const QByteArray& seg, bool withDts) {
        const int L = seg.size();
        const int H = withDts ? 165 : 170;
        // With 1280 bytes and H = 170 this is 1109 / 184 + 2 = 8 packets, the last holding 6
        // bytes.
        const int count = L <= H ? 1 : (L - H - 1) / 184 + 2;
        int done = 0;
        for (int i = 0; i < count; ++i) {
            QByteArray p;
            put32(p, ats);
            ats += 846;
            p.append(char(0x47));
            p.append(char((i == 0 ? 0x40 : 0x00) | 0x14));
            p.append(char(0x00));
            uchar b7 = uchar(0x10 | cc);
            cc = (cc + 1) % 16;
            const int cap = i == 0 ? H : 184;
            const int take = qMin(cap, L - done);
            QByteArray af;
            if (take < cap) {
                // Stuffing goes in front of the payload, so the data ends exactly at the packet's
                // end. The length byte does not count itself, hence D - 1; for D = 1 it is 0 and
                // no flags byte follows.
                const int D = cap - take;
                b7 += 0x20;
                af.append(char(D - 1));
                if (D >= 2) {
                    af.append(char(0));
                    af.append(QByteArray(D - 2, char(0xFF)));
                }
            }
            p.append(char(b7));
            p.append(af);
            if (i == 0) {
                p.append(QByteArray::fromHex("000001BD"));
                // Counts what follows the length field: 3 bytes of flags and header length, the
                // time stamps, then the segment.
                const int len = L + (withDts ? 13 : 8);
                p.append(char(len >> 8));
                p.append(char(len));
                p.append(char(0x84));
                p.append(char(withDts ? 0xC0 : 0x80));
                p.append(char(withDts ? 10 : 5));
                p.append(reinterpret_cast<const char*>(pts), 5);
                if (withDts)
                    p.append(reinterpret_cast<const char*>(dts), 5);
            }
            p.append(seg.mid(done, take));
            done += take;
            Q_ASSERT(p.size() == 192);
            out.append(p);
        }
    }

    // Adds 1787 ticks to an encoded time stamp in place. Bit 0 is a marker, so the step is doubled
    // to 3574. A carry out of the low 15 time bits passes through the marker in f[2], which is 1,
    // and leaves it 0, so it is set again: 00 3F FF E1 becomes 00 41 0D D7, or 1050347. Byte 0
    // takes no carry.
    static void add1787(uchar* f) {
        quint32 v = (quint32(f[1]) << 24) | (quint32(f[2]) << 16) | (quint32(f[3]) << 8) | f[4];
        v += 3574;
        f[1] = uchar(v >> 24);
        f[2] = uchar(v >> 16);
        f[3] = uchar(v >> 8);
        f[4] = uchar(v);
        f[2] |= 1;
    }
};

// Composition segment with one page and one group per button. Sizes are 41 bytes of fixed part,
// then 3 of group header, 35 of record and 12 per command: one button with two commands gives 41 +
// 38 + 24 = 103.
QByteArray ics(CBDMenu* menu) {
    const int B = menu->buttonCount();
    int size = 41;
    for (int b = 0; b < B; ++b)
        size += 38 + 12 * menu->button(b)->commandCount();
    std::vector<uchar> s(size_t(size),
                         0); // a QByteArray here trips a false overflow warning in GCC 12 with Qt 5
    uchar* p = s.data();
    p[0] = 0x18;
    // The segment length leaves out the type byte and the length field itself.
    p[1] = uchar((size - 3) >> 8);
    p[2] = uchar(size - 3);
    p[3] = uchar(menu->width() >> 8);
    p[4] = uchar(menu->width());
    p[5] = uchar(menu->height() >> 8);
    p[6] = uchar(menu->height());
    p[7] = uchar(menu->frameRate() << 4);
    p[10] = 0x80;
    p[11] = 0xC0;
    // The composition length starts counting after its own three bytes, at offset 15.
    p[12] = uchar((size - 15) >> 16);
    p[13] = uchar((size - 15) >> 8);
    p[14] = uchar(size - 15);
    p[15] = 0x80;
    p[19] = 1;
    p[37] = 0xFF;
    p[38] = 0xFF;
    p[40] = uchar(B);
    int at = 41;
    // The two-byte fields of the record, which the menu holds in host order and the stream needs
    // high byte first. Bytes not listed are copied as they are.
    const int words[] = {BD_BUTTON_ID,
                         BD_BUTTON_SELECT_VALUE,
                         BD_BUTTON_X,
                         BD_BUTTON_Y,
                         BD_BUTTON_UP,
                         BD_BUTTON_DOWN,
                         BD_BUTTON_LEFT,
                         BD_BUTTON_RIGHT,
                         BD_BUTTON_NORMAL_FIRST,
                         BD_BUTTON_NORMAL_LAST,
                         BD_BUTTON_SELECTED_FIRST,
                         BD_BUTTON_SELECTED_LAST,
                         BD_BUTTON_ACTIVATED_FIRST,
                         BD_BUTTON_ACTIVATED_LAST,
                         BD_BUTTON_COMMAND_COUNT};
    for (int b = 0; b < B; ++b) {
        CBDButton* button = menu->button(b);
        p[at] = uchar(b >> 8);
        p[at + 1] = uchar(b);
        p[at + 2] = 1;
        at += 3;
        // Swapping happens in a copy, so the menu's own record stays in host order.
        uchar rec[CBDButton::HeaderSize];
        std::memcpy(rec, button->buttonHeader(), sizeof rec);
        for (int w : words) {
            quint16 v;
            std::memcpy(&v, rec + w, 2);
            rec[w] = uchar(v >> 8);
            rec[w + 1] = uchar(v);
        }
        std::memcpy(p + at, rec, sizeof rec);
        at += int(sizeof rec);
        for (int i = 0; i < button->commandCount(); ++i) {
            std::memcpy(p + at, button->command(i)->bytes, 12);
            at += 12;
        }
    }
    return QByteArray(reinterpret_cast<const char*>(s.data()), size);
}

// Palette shared by the images of a menu. Entry 0 is reserved, so colors[k] belongs to entry k +
// 1, and count is the next free entry.
struct Palette {
    uchar count = 0;
    uchar e[256][4];
    QVector<uint> colors;
    Palette() { std::memset(e, 0, sizeof e); }
};

struct Run {
    int len, color;
};

// How the pixels of a menu become palette entries.
struct Mode {
    bool alpha = false;
    bool bt601 = false;
    QVector<uint> reduced;
    QHash<uint, uint> nearest; // reduced colour of each value met so far

    // Without alpha, white is transparent whatever its alpha byte; with alpha, opaque white is an
    // ordinary colour.
    bool transparent(uint v) const { return alpha ? (v >> 24) == 0 : (v & 0xFFFFFF) == 0xFFFFFF; }

    // An empty reduced list means that the colours already fit and pass through unchanged.
    uint reduce(uint v) {
        if (reduced.isEmpty())
            return v;
        const auto known = nearest.constFind(v);
        if (known != nearest.constEnd())
            return *known;
        int best = -1;
        long long bestDist = 0;
        for (int i = 0; i < reduced.size(); ++i) {
            const uint c = reduced[i];
            // The fourth channel is alpha, which counts only when opacity comes from the images.
            const int shifts = alpha ? 4 : 3;
            long long d = 0;
            for (int k = 0; k < shifts; ++k) {
                const int a = int((v >> (8 * k)) & 0xFF), b = int((c >> (8 * k)) & 0xFF);
                d += (a - b) * (a - b);
            }
            if (best < 0 || d < bestDist) {
                best = i;
                bestDist = d;
            }
        }
        nearest.insert(v, reduced[best]);
        return reduced[best];
    }

    void entry(uint v, uchar* e) const {
        const double r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        if (!alpha) {
            // These values are cut off, not rounded: red gives Y = 81.535, stored as 81, and Cr =
            // 239.945, stored as 239.
            e[0] = uchar(int(0.257 * r + 0.504 * g + 0.098 * b + 16));
            e[1] = uchar(int(0.439 * r - 0.368 * g - 0.071 * b + 128));
            e[2] = uchar(int(-0.148 * r - 0.291 * g + 0.439 * b + 128));
            e[3] = 127;
            return;
        }
        const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722;
        const double y = (kr * r + (1 - kr - kb) * g + kb * b) / 255;
        const double pb = (b / 255 - y) / (2 * (1 - kb)), pr = (r / 255 - y) / (2 * (1 - kr));
        // This branch rounds to nearest instead: red under BT.709 gives Y = 16 + 219 x 0.2126 =
        // 62.56, stored as 63.
        auto level = [](double x) {
            const long n = std::lround(x);
            return uchar(n < 0 ? 0 : n > 255 ? 255 : n);
        };
        e[0] = level(16 + 219 * y);
        e[1] = level(128 + 224 * pr);
        e[2] = level(128 + 224 * pb);
        e[3] = uchar(v >> 24);
    }
};

// Appends new colours to pal in the order their first pixel is met, so the images must be encoded
// in stream order. Each line ends with a (0, 0) run, and runs do not cross lines. There must be
// room in the palette: the caller keeps to 254 colours, which takes count from 1 to 255.
QVector<Run> encode(const QImage& source, Palette& pal, int& w, int& h, Mode& mode) {
    if (pal.count == 0) {
        std::memset(pal.e, 0, sizeof pal.e);
        pal.e[0][3] = 0x7F;
        pal.count = 1;
    }
    QVector<Run> runs;
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    w = img.width();
    h = img.height();
    for (int y = 0; y < h; ++y) {
        const uint* line = reinterpret_cast<const uint*>(img.constScanLine(y));
        Run open{0, 0};
        for (int x = 0; x < w; ++x) {
            const uint v = mode.transparent(line[x]) ? line[x] : mode.reduce(line[x]);
            int idx = -1;
            for (int k = 0; k < pal.colors.size(); ++k)
                if (pal.colors[k] == v) {
                    idx = k == 255 ? 255 : k + 1;
                    break;
                }
            // Transparent pixels take entry 255 and are not added to colors, so they use up no
            // entry.
            if (idx < 0 && mode.transparent(v))
                idx = 255;
            if (idx < 0) {
                mode.entry(v, pal.e[pal.count]);
                idx = pal.count;
                pal.count = uchar(pal.count + 1);
                pal.colors.append(v);
            }
            if (x == 0) {
                open = Run{1, idx};
            } else if (idx == open.color) {
                ++open.len;
            } else {
                runs.append(open);
                open = Run{1, idx};
            }
        }
        runs.append(open);
        runs.append(Run{0, 0});
    }
    return runs;
}

// Writes one unsplit object segment. Colour 0 has no one-byte code because a zero byte introduces
// the longer codes, and the line end (0, 0) comes out as 00 00.
QByteArray ods(const QVector<Run>& runs, int w, int h, int id) {
    QByteArray data;
    for (const Run& r : runs) {
        const int L = r.len, P = r.color;
        if (P != 0 && L <= 1) {
            data.append(char(P));
        } else if (P != 0 && L <= 63) {
            data.append(char(0));
            data.append(char(0x80 | L));
            data.append(char(P));
        } else if (P != 0) {
            // Lengths above 63 need 14 bits: 64 pixels of colour 5 become 00 C0 40 05.
            data.append(char(0));
            data.append(char(0xC0 | (L >> 8)));
            data.append(char(L & 0xFF));
            data.append(char(P));
        } else if (L <= 63) {
            data.append(char(0));
            data.append(char(L));
        } else {
            data.append(char(0));
            data.append(char(0x40 | (L >> 8)));
            data.append(char(L & 0xFF));
        }
    }
    const int R = data.size();
    QByteArray s;
    s.append(char(0x15));
    // The 11 bytes are id, version, flags, data length, width and height; the data length below
    // counts only width, height and the run codes.
    s.append(char((11 + R) >> 8));
    s.append(char(11 + R));
    s.append(char(id >> 8));
    s.append(char(id));
    s.append(char(0));
    s.append(char(0xC0));
    s.append(char((R + 4) >> 16));
    s.append(char((R + 4) >> 8));
    s.append(char(R + 4));
    s.append(char(w >> 8));
    s.append(char(w));
    s.append(char(h >> 8));
    s.append(char(h));
    s.append(data);
    return s;
}

} // namespace

QByteArray referenceFixedPackets() {
    QByteArray out;
    for (const char* row : kFixedRows) {
        QByteArray p = QByteArray::fromHex(row);
        Q_ASSERT(p.size() == 48);
        // The table gives the first 48 bytes of each packet; the remaining 144 are 0xFF.
        p.append(QByteArray(144, char(0xFF)));
        out.append(p);
    }
    return out;
}

QByteArray referenceMenuStream(CBDMenu* menu, const QVector<unsigned int>& reduced) {
    Mode mode;
    mode.alpha = menu->opacityFromImages();
    mode.bt601 = menu->height() <= 576;
    mode.reduced = reduced;
    Ref ref;
    ref.out = referenceFixedPackets();
    ref.packetize(ics(menu), true);
    // The palette carries a PTS alone, nibble 2, equal to the DTS of the composition segment.
    ref.pts[0] = 0x21;
    std::memcpy(ref.pts + 1, ref.dts + 1, 4);

    Palette pal;
    const int B = menu->buttonCount();
    QVector<QVector<Run>> objects;
    // Sizes are indexed by button and state, objects by order of encoding. The two agree because
    // both images are present for each button.
    QVector<int> widths(2 * B, 0), heights(2 * B, 0);
    for (int b = 0; b < B; ++b) {
        CBDButton* button = menu->button(b);
        if (!button->selectedImage().isNull())
            objects.append(
                encode(button->selectedImage(), pal, widths[2 * b], heights[2 * b], mode));
        if (!button->activatedImage().isNull())
            objects.append(
                encode(button->activatedImage(), pal, widths[2 * b + 1], heights[2 * b + 1], mode));
    }
    // Unused entries repeat the last used colour with T = 0. Nothing is left to fill at 255, and
    // at 0 no image was encoded.
    if (pal.count != 255 && pal.count != 0)
        for (int i = pal.count; i <= 254; ++i) {
            std::memcpy(pal.e[i], pal.e[pal.count - 1], 3);
            pal.e[i][3] = 0;
        }

    QByteArray pds;
    pds.append(char(0x14));
    // 1277 is 2 bytes of id and version plus 255 entries of 5 bytes; entry 255 is not sent.
    pds.append(char(1277 >> 8));
    pds.append(char(1277 & 0xFF));
    pds.append(char(0));
    pds.append(char(0));
    for (int k = 0; k <= 254; ++k) {
        pds.append(char(k));
        pds.append(reinterpret_cast<const char*>(pal.e[k]), 4);
    }
    ref.packetize(pds, false);

    ref.pts[0] = 0x31;
    // Stepping PTS first and DTS only from the second object on makes each object's DTS equal to
    // the PTS of the segment before it.
    for (int k = 0; k < objects.size(); ++k) {
        Ref::add1787(ref.pts);
        if (k > 0)
            Ref::add1787(ref.dts);
        ref.packetize(ods(objects[k], widths[k], heights[k], k), true);
    }
    // The end segment keeps the PTS of the last object and has no DTS.
    ref.pts[0] = 0x21;
    ref.packetize(QByteArray::fromHex("800000"), false);

    const int S = ref.out.size();
    // Rounds up to whole units of 32 source packets. A size of 6144 stays as it is; 6336 grows to
    // 12288 with 31 null packets.
    const int target = ((S - 1) / 6144 + 1) * 6144;
    for (int i = 0; i < (target - S) / 192; ++i) {
        QByteArray p;
        ref.put32(p, ref.ats);
        ref.ats += 846;
        p.append(QByteArray::fromHex("471FFF10"));
        p.append(QByteArray(184, char(0xFF)));
        ref.out.append(p);
    }
    return ref.out;
}
