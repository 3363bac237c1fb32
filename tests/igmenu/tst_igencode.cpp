// Pieces of the menu stream on their own: palette and run building, the colour
// quantiser, the segment makers and the packetizers.

#include "igfixtures.h"
#include "igreader.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/igmenu/ig_segments.h>
#include <bdforge/igmenu/quantize.h>
#include <bdforge/igmenu/rle.h>
#include <bdforge/igmenu/rle_code_p.h>

#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace igfix;

using RunList = QVector<QPair<int, int>>;

namespace {

// Takes over a buffer that a segment maker allocated: the bytes are copied and the buffer freed,
// so the caller must not use the pointer again.
QByteArray take(unsigned char* buffer, unsigned int size) {
    QByteArray out(reinterpret_cast<const char*>(buffer), int(size));
    std::free(buffer);
    return out;
}

// fromHex skips characters that are not hexadecimal digits, so expected bytes can be grouped with
// spaces by field.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// Runs as (length, colour) pairs, for comparison.
RunList pairs(const QVector<PG_RLE_ELEM*>& runs) {
    // The copy holds plain values, so it stays valid after rle_free releases the elements.
    RunList out;
    for (const PG_RLE_ELEM* e : runs)
        out.append(qMakePair(int(e->len), int(e->color)));
    return out;
}

// Builds runs as the encoder would hand them over. Each element is allocated by itself with
// calloc, which zeroes what is not set here; the caller releases the list with rle_free.
QVector<PG_RLE_ELEM*> makeRuns(const RunList& list) {
    QVector<PG_RLE_ELEM*> runs;
    for (const auto& p : list) {
        PG_RLE_ELEM* e = static_cast<PG_RLE_ELEM*>(std::calloc(1, sizeof(PG_RLE_ELEM)));
        // The length is 16 bits wide here, so rows such as 16384 and 16400 reach the writer whole,
        // although a single run code holds at most 16383.
        e->len = quint16(p.first);
        e->color = quint8(p.second);
        runs.append(e);
    }
    return runs;
}

// Fills the image row by row, so values must hold at least w * h colours.
QImage pixels(int w, int h, const QVector<QRgb>& values) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int i = 0; i < w * h; ++i)
        img.setPixel(i % w, i / w, values[i]);
    return img;
}

// Result of one encoder call. The sizes start at -1, so a call that does not set them shows up in
// a comparison.
struct Encoded {
    RunList runs;
    int width = -1, height = -1;
};

// Encodes with opacity taken from the pixels. The palette belongs to the caller and gathers
// colours across calls; the runs are copied and freed here.
Encoded encodeWithAlpha(const QImage& image, PG_PALETTE* palette, PG_MATRIX_E matrix) {
    QVector<PG_RLE_ELEM*> runs;
    Encoded e;
    extractPaletteAndRLEWithAlpha(image, palette, runs, e.width, e.height, matrix);
    e.runs = pairs(runs);
    rle_free(runs);
    return e;
}

// Studio-range Y, Cb, Cr back to RGB as a player does with the given matrix.
QRgb playerRgb(const PG_PALETTE_ENTRY& e, double kr, double kb) {
    // Undoes the scaling first: Y covers 219 steps from 16, Cb and Cr 224 steps centred on 128.
    const double y = (e.Y - 16) * 255.0 / 219.0;
    const double pb = (e.Cb - 128) * 255.0 / 224.0, pr = (e.Cr - 128) * 255.0 / 224.0;
    const double r = y + 2 * (1 - kr) * pr, b = y + 2 * (1 - kb) * pb;
    // Green has no difference signal of its own; it follows from Y once red and blue are known.
    const double g = (y - kr * r - kb * b) / (1 - kr - kb);
    auto c = [](double v) { return qBound(0, int(std::lround(v)), 255); };
    return qRgb(c(r), c(g), c(b));
}

// The counterpart for the plain encoder, where white is the transparent colour. Besides the
// palette, the call works with the global rgbColors, which tests read afterwards.
Encoded encode(const QImage& image, PG_PALETTE* palette) {
    QVector<PG_RLE_ELEM*> runs;
    Encoded e;
    extractPaletteAndRLE(image, palette, runs, e.width, e.height);
    e.runs = pairs(runs);
    rle_free(runs);
    return e;
}

// Returns only the run codes. The first 14 bytes are the header of an unsplit object, so this
// suits lists short enough for one segment; the 1 x 1 size goes into that header and is cut off
// with it.
QByteArray odsData(const RunList& list) {
    QVector<PG_RLE_ELEM*> runs = makeRuns(list);
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ods_buffer_make(&buffer, &size, runs, 1, 1, 0);
    rle_free(runs);
    return take(buffer, size).mid(14);
}

// Runs a segment through the plain packet makers and returns its packets one by one. These work on
// the globals packet_no, packet_flags, pts_value and dts_value, so a test that checks those bytes
// must set them beforehand. Consecutive calls continue the same counters.
QVector<QByteArray> packetize(const QByteArray& segment, bool dts) {
    DATA_PACKET* packets = nullptr;
    int count = 0;
    // The makers take a non-const pointer, so they are given a copy that is detached from the
    // caller's segment.
    QByteArray copy = segment;
    if (dts)
        ics_ods_packet_make(&packets, &count, reinterpret_cast<unsigned char*>(copy.data()),
                            copy.size(), 0x1400, 1, 1);
    else
        pds_packet_make(&packets, &count, reinterpret_cast<unsigned char*>(copy.data()),
                        copy.size(), 0x1400, 1);
    QVector<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out.append(QByteArray(reinterpret_cast<const char*>(packets[i].data), 192));
    std::free(packets);
    return out;
}

// A plain char may be signed; going through quint8 makes bytes from 0x80 up compare as 128 to 255.
int u8(const QByteArray& b, int i) {
    return quint8(b[i]);
}

} // namespace

// Each slot is one test, run by QtTest, and a slot ending in _data supplies the rows for its
// namesake. The tests build their own palettes and menus; what they share is the library's global
// state, which init or the test itself has to set.
class TestIgEncode : public QObject {
    Q_OBJECT
private slots:
    void init();

    void redRedWhite();
    void runsFollowPixels_data();
    void runsFollowPixels();
    void secondImageReusesColours();
    void alphaMakesNewColour();
    void nullImageLeavesSizes();
    void alphaEncodingTakesPixelOpacity_data();
    void alphaEncodingTakesPixelOpacity();
    void matrixEntries_data();
    void matrixEntries();
    void matrixEntriesComeBackOnPlayer();
    void anyFormatReadsAsArgb_data();
    void anyFormatReadsAsArgb();
    void fullPaletteKeepsTransparentEntry();
    void paletteCompletion_data();
    void paletteCompletion();

    void quantizerKeepsFewColours();
    void quantizerIsDeterministicAndNeverWhite();
    void quantizerBoundsError_data();
    void quantizerBoundsError();
    void quantizerOnPhotoLikeArt_data();
    void quantizerOnPhotoLikeArt();
    void alphaQuantizerKeepsOpacity();

    void icsWorkedExample();
    void icsDefaultSelectedButton_data();
    void icsDefaultSelectedButton();
    void icsWithoutButtons();
    void icsRecordsFromCopy();
    void icsCapsGroupsAt255();
    void icsFragments();
    void pdsLayout();
    void runCodes_data();
    void runCodes();
    void emptyObject();
    void objectFragments_data();
    void objectFragments();
    void endSegment();

    void packetCounts_data();
    void packetCounts();
    void smallIcsPacket();
    void continuityWrapsAndAtsAdvance();
    void packetWithoutTimestamp();
    void packetizersKeepTheirOwnState();
    void timestampFields();
};

// QtTest calls this before each test function and data row. The encoder's colour list is global,
// so without this the colours of one test would still be there in the next.
void TestIgEncode::init() {
    rgbColors.clear();
}

// ---- palette and runs

void TestIgEncode::redRedWhite() {
    PG_PALETTE palette;
    palette_reset(&palette);
    const Encoded e = encode(pixels(3, 1, {0xFFFF0000, 0xFFFF0000, 0xFFFFFFFF}), &palette);
    QCOMPARE(e.width, 3);
    QCOMPARE(e.height, 1);
    QCOMPARE(e.runs, (RunList{{2, 1}, {1, 255}, {0, 0}}));
    // Entry 0 and red make two; white goes to entry 255 and is not counted.
    QCOMPARE(int(palette.count), 2);
    // The plain conversion cuts off fractions: Y = 0.257 x 255 + 16 = 81.535 gives 81, and Cr =
    // 0.439 x 255 + 128 = 239.945 gives 239.
    QCOMPARE(int(palette.entry[1].Y), 81);
    QCOMPARE(int(palette.entry[1].Cr), 239);
    QCOMPARE(int(palette.entry[1].Cb), 90);
    QCOMPARE(int(palette.entry[1].T), 127);
    QCOMPARE(int(palette.entry[0].T), 127);
    QCOMPARE(int(palette.entry[255].T), 0);
    // White does not appear in the list of colours either, which keeps list position k in step
    // with entry k + 1.
    QCOMPARE(rgbColors, (QVector<unsigned int>{0xFFFF0000}));
}

void TestIgEncode::runsFollowPixels_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QVector<QRgb>>("values");
    QTest::addColumn<RunList>("runs");
    const QRgb a = 0xFF102030, b = 0xFF405060;
    QTest::newRow("2 x 2 one colour")
        << 2 << 2 << QVector<QRgb>{a, a, a, a} << RunList{{2, 1}, {0, 0}, {2, 1}, {0, 0}};
    QTest::newRow("last pixel differs")
        << 4 << 1 << QVector<QRgb>{a, a, a, b} << RunList{{3, 1}, {1, 2}, {0, 0}};
    // The b at the end of the first line and the two on the second stay separate runs, although
    // they are neighbours in memory.
    QTest::newRow("runs stop at line end")
        << 2 << 2 << QVector<QRgb>{a, b, b, b} << RunList{{1, 1}, {1, 2}, {0, 0}, {2, 2}, {0, 0}};
    // White with alpha 0 is transparent just as opaque white is, since this encoder looks only at
    // the colour bits.
    QTest::newRow("single pixel") << 1 << 1 << QVector<QRgb>{0x00FFFFFF}
                                  << RunList{{1, 255}, {0, 0}};
}

void TestIgEncode::runsFollowPixels() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QVector<QRgb>, values);
    QFETCH(RunList, runs);
    PG_PALETTE palette;
    palette_reset(&palette);
    QCOMPARE(encode(pixels(w, h, values), &palette).runs, runs);
}

// The palette is shared by the images of a menu, so a later image must find the entries of an
// earlier one. The second image names entries 3 and 1 and leaves the count at 4.
void TestIgEncode::secondImageReusesColours() {
    PG_PALETTE palette;
    palette_reset(&palette);
    encode(pixels(3, 1, {0xFF010203, 0xFF040506, 0xFF070809}), &palette);
    QCOMPARE(int(palette.count), 4);
    const Encoded e = encode(pixels(3, 1, {0xFF070809, 0xFF010203, 0xFFFFFFFF}), &palette);
    QCOMPARE(int(palette.count), 4);
    QCOMPARE(e.runs, (RunList{{1, 3}, {1, 1}, {1, 255}, {0, 0}}));
}

void TestIgEncode::alphaMakesNewColour() {
    PG_PALETTE palette;
    palette_reset(&palette);
    // Colours are told apart by all 32 bits, so two alpha values of one colour use two entries.
    // The conversion then ignores alpha, which is why both entries hold the same four bytes.
    const Encoded e = encode(pixels(2, 1, {0xFF112233, 0x80112233}), &palette);
    QCOMPARE(int(palette.count), 3);
    QCOMPARE(e.runs, (RunList{{1, 1}, {1, 2}, {0, 0}}));
    QCOMPARE(std::memcmp(&palette.entry[1], &palette.entry[2], 4), 0);
}

// Inputs without pixels, or without a palette, must give no runs. Width and height start at 7 and
// 9, values the call could not produce by chance, to show that a null image leaves them alone.
void TestIgEncode::nullImageLeavesSizes() {
    PG_PALETTE palette;
    palette_reset(&palette);
    QVector<PG_RLE_ELEM*> runs;
    int w = 7, h = 9;
    extractPaletteAndRLE(QImage(), &palette, runs, w, h);
    QVERIFY(runs.isEmpty());
    QCOMPARE(w, 7);
    QCOMPARE(h, 9);
    QCOMPARE(int(palette.count), 1); // the palette is set up all the same
    // A 0 x 0 image is null in Qt, even when a format is given.
    extractPaletteAndRLE(QImage(0, 0, QImage::Format_ARGB32), &palette, runs, w, h);
    QVERIFY(runs.isEmpty());
    extractPaletteAndRLE(QImage(3, 3, QImage::Format_ARGB32), nullptr, runs, w, h);
    QVERIFY(runs.isEmpty());
}

void TestIgEncode::anyFormatReadsAsArgb_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("Indexed8") << int(QImage::Format_Indexed8);
    QTest::newRow("RGB888") << int(QImage::Format_RGB888);
    QTest::newRow("RGB16") << int(QImage::Format_RGB16);
    QTest::newRow("RGBA8888") << int(QImage::Format_RGBA8888);
    QTest::newRow("Mono") << int(QImage::Format_Mono);
    QTest::newRow("RGBA64") << int(QImage::Format_RGBA64);
}

// Encodes one picture directly and once more after converting it to ARGB32. Whatever colour
// precision a format such as RGB16 loses is already gone from the source, so both ways must agree
// exactly.
void TestIgEncode::anyFormatReadsAsArgb() {
    QFETCH(int, format);
    const QVector<QRgb> colors{0xFF000000, 0xFFFFFFFF, 0xFF00FF00, 0xFF0000FF};
    // A Mono image holds only two colours, so it is made from the first two of the list.
    const QImage source =
        runsImage(37, 11, format == QImage::Format_Mono ? colors.mid(0, 2) : colors, 5, 3)
            .convertToFormat(QImage::Format(format));
    QVERIFY(!source.isNull());
    PG_PALETTE p1, p2;
    palette_reset(&p1);
    const Encoded direct = encode(source, &p1);
    // The second encoding starts from a fresh palette, so that the palettes can be compared as
    // whole structures.
    palette_reset(&p2);
    const Encoded viaArgb = encode(source.convertToFormat(QImage::Format_ARGB32), &p2);
    QCOMPARE(direct.runs, viaArgb.runs);
    QCOMPARE(std::memcmp(&p1, &p2, sizeof p1), 0);
    // The 11 lines give 11 end markers by themselves; more than that shows that pixel runs are
    // present too.
    QVERIFY(direct.runs.size() > 11);
}

void TestIgEncode::fullPaletteKeepsTransparentEntry() {
    // 300 colours straight through the encoder: the palette fills up and stops.
    PG_PALETTE palette;
    palette_reset(&palette);
    const QVector<QRgb> colors = distinctColors(300, 5);
    QImage img(300, 1, QImage::Format_ARGB32);
    for (int x = 0; x < 300; ++x)
        img.setPixel(x, 0, colors[x]);
    const Encoded e = encode(img, &palette);
    // Entry 0 plus 254 colours. The remaining 46 colours must not push the count further, as entry
    // 255 is kept for transparent pixels.
    QCOMPARE(int(palette.count), 255);
    QCOMPARE(rgbColors.size(), 254);
    // The fields are unsigned, so a sum of zero means that each of them is zero.
    QCOMPARE(int(palette.entry[255].Y) + palette.entry[255].Cr + palette.entry[255].Cb +
                 palette.entry[255].T,
             0);
    // One run per pixel and one line end: with this seed no two neighbours share an entry, even
    // among the colours that had to take a nearest one.
    QCOMPARE(e.runs.size(), 301);
    for (int x = 0; x < 300; ++x) {
        const int idx = e.runs[x].second;
        QVERIFY(idx >= 1 && idx <= 254);
        // The first 254 colours get entries 1 to 254 in the order they are met.
        if (x < 254)
            QCOMPARE(idx, x + 1);
    }
    // Past the palette a colour takes the nearest entry: an exact copy finds itself.
    const Encoded again = encode(pixels(1, 1, {colors[10]}), &palette);
    QCOMPARE(again.runs.first().second, 11);
}

void TestIgEncode::paletteCompletion_data() {
    QTest::addColumn<int>("colors");
    QTest::newRow("none") << 0;
    QTest::newRow("two") << 2;
    QTest::newRow("all 254") << 254;
}

// Checks that completion fills the entries after the last used one up to 254 and touches nothing
// else. With all 254 colours in use the count is 255, and the filling loop below has nothing to
// check.
void TestIgEncode::paletteCompletion() {
    QFETCH(int, colors);
    PG_PALETTE palette;
    palette_reset(&palette);
    if (colors > 0) {
        const QVector<QRgb> list = distinctColors(colors, 11);
        QImage img(colors, 1, QImage::Format_ARGB32);
        for (int x = 0; x < colors; ++x)
            img.setPixel(x, 0, list[x]);
        encode(img, &palette);
    }
    // A copy by value, to compare the entries in use after completion.
    PG_PALETTE before = palette;
    palette_complete(&palette);
    // With nothing encoded there is no last colour to repeat, so completion must change no byte.
    if (colors == 0) {
        QCOMPARE(std::memcmp(&palette, &before, sizeof palette), 0);
        return;
    }
    const int count = palette.count;
    QCOMPARE(count, colors + 1);
    for (int i = 0; i < count; ++i)
        QCOMPARE(std::memcmp(&palette.entry[i], &before.entry[i], 4), 0);
    for (int i = count; i <= 254; ++i) {
        // Y, Cr and Cb repeat the last used entry; only T differs, being 0.
        QCOMPARE(palette.entry[i].Y, palette.entry[count - 1].Y);
        QCOMPARE(palette.entry[i].Cr, palette.entry[count - 1].Cr);
        QCOMPARE(palette.entry[i].Cb, palette.entry[count - 1].Cb);
        QCOMPARE(int(palette.entry[i].T), 0);
    }
    QCOMPARE(int(palette.entry[255].T), 0);
}

// ---- colour quantiser

void TestIgEncode::alphaEncodingTakesPixelOpacity_data() {
    QTest::addColumn<QVector<QRgb>>("values");
    QTest::addColumn<RunList>("runs");
    QTest::addColumn<QVector<int>>("opacity"); // T of entries 1, 2, ...
    // Unlike in the plain encoder, opaque white gets an entry of its own here, with its full
    // opacity.
    QTest::newRow("white is a colour") << QVector<QRgb>{0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000}
                                       << RunList{{2, 1}, {1, 2}, {0, 0}} << QVector<int>{255, 255};
    // Any colour with alpha 0 is transparent: one run of entry 255.
    QTest::newRow("transparent whatever the colour")
        << QVector<QRgb>{0x00FF0000, 0x0000FF00, 0x00FFFFFF} << RunList{{3, 255}, {0, 0}}
        << QVector<int>{};
    // One colour at three opacities: alpha 0x80 and 0x01 give entries with T = 128 and T = 1,
    // while alpha 0 goes to entry 255.
    QTest::newRow("half and faint")
        << QVector<QRgb>{0x80FF0000, 0x01FF0000, 0x00FF0000}
        << RunList{{1, 1}, {1, 2}, {1, 255}, {0, 0}} << QVector<int>{128, 1};
}

void TestIgEncode::alphaEncodingTakesPixelOpacity() {
    QFETCH(QVector<QRgb>, values);
    QFETCH(RunList, runs);
    QFETCH(QVector<int>, opacity);
    PG_PALETTE palette;
    palette_reset(&palette);
    QCOMPARE(encodeWithAlpha(pixels(values.size(), 1, values), &palette, PG_MATRIX_BT709).runs,
             runs);
    // The extra one is entry 0, which is counted although no pixel uses it.
    QCOMPARE(int(palette.count), opacity.size() + 1);
    for (int i = 0; i < opacity.size(); ++i)
        QCOMPARE(int(palette.entry[i + 1].T), opacity[i]);
    // Entry 255 stays fully transparent, whether or not a pixel used it.
    QCOMPARE(int(palette.entry[255].T), 0);
}

void TestIgEncode::matrixEntries_data() {
    QTest::addColumn<QRgb>("argb");
    QTest::addColumn<int>("matrix");
    QTest::addColumn<QVector<int>>("yCrCbT");
    QTest::newRow("red, BT.709") << QRgb(0xFFFF0000) << int(PG_MATRIX_BT709)
                                 << QVector<int>{63, 240, 102, 255};
    QTest::newRow("red, BT.601") << QRgb(0xFFFF0000) << int(PG_MATRIX_BT601)
                                 << QVector<int>{81, 240, 90, 255};
    QTest::newRow("white") << QRgb(0xFFFFFFFF) << int(PG_MATRIX_BT709)
                           << QVector<int>{235, 128, 128, 255};
    // Black shows that alpha goes to T unchanged and has no influence on Y, Cr and Cb.
    QTest::newRow("black, half") << QRgb(0x80000000) << int(PG_MATRIX_BT601)
                                 << QVector<int>{16, 128, 128, 128};
    // Y = 16 + 219 x 0.0722 = 31.81 gives 32, and Cr = 117.73 gives 118.
    QTest::newRow("blue, BT.709") << QRgb(0xFF0000FF) << int(PG_MATRIX_BT709)
                                  << QVector<int>{32, 118, 240, 255};
}

void TestIgEncode::matrixEntries() {
    QFETCH(QRgb, argb);
    QFETCH(int, matrix);
    QFETCH(QVector<int>, yCrCbT);
    const PG_PALETTE_ENTRY e = argb_to_palette_entry(argb, PG_MATRIX_E(matrix));
    QCOMPARE((QVector<int>{e.Y, e.Cr, e.Cb, e.T}), yCrCbT);
}

// A player converting back with the page's matrix gets every colour within a level or
// two (the 8-bit studio range has fewer levels than RGB).
void TestIgEncode::matrixEntriesComeBackOnPlayer() {
    // The matrix is chosen by picture height, and 576 still belongs to BT.601.
    QCOMPARE(palette_matrix_for_height(1080), PG_MATRIX_BT709);
    QCOMPARE(palette_matrix_for_height(720), PG_MATRIX_BT709);
    QCOMPARE(palette_matrix_for_height(576), PG_MATRIX_BT601);
    QCOMPARE(palette_matrix_for_height(480), PG_MATRIX_BT601);
    const struct {
        PG_MATRIX_E matrix;
        double kr, kb;
    } matrices[] = {{PG_MATRIX_BT709, 0.2126, 0.0722}, {PG_MATRIX_BT601, 0.299, 0.114}};
    // The fixed seed gives the same colours on each run. The generator is not restarted for the
    // second matrix, so that one is tried with other colours.
    Lcg rnd(5);
    for (const auto& m : matrices) {
        int worst = 0;
        for (int i = 0; i < 2000; ++i) {
            const QRgb c = 0xFF000000u | (rnd.next() & 0xFFFFFF);
            const QRgb back = playerRgb(argb_to_palette_entry(c, m.matrix), m.kr, m.kb);
            worst = qMax(worst, qAbs(qRed(back) - qRed(c)));
            worst = qMax(worst, qAbs(qGreen(back) - qGreen(c)));
            worst = qMax(worst, qAbs(qBlue(back) - qBlue(c)));
        }
        // Rounding alone accounts for the difference. For blue under BT.709, half a step of Y
        // moves the result by 0.58 and half a step of Cb by another 1.06, before the last rounding
        // to whole levels.
        QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
        // Primaries stay themselves to within the one level that studio range rounds to.
        for (QRgb primary : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u}) {
            const QRgb back = playerRgb(argb_to_palette_entry(primary, m.matrix), m.kr, m.kb);
            QVERIFY2(
                qAbs(qRed(back) - qRed(primary)) <= 1 &&
                    qAbs(qGreen(back) - qGreen(primary)) <= 1 &&
                    qAbs(qBlue(back) - qBlue(primary)) <= 1,
                qPrintable(
                    QStringLiteral("%1 comes back as %2").arg(primary, 8, 16).arg(back, 8, 16)));
        }
    }
}

void TestIgEncode::quantizerKeepsFewColours() {
    // Over 254 values only through alpha: 40 colours come back exactly, made opaque.
    const QVector<QRgb> base = distinctColors(40, 3);
    // Each of the 40 colours appears at 8 alpha values, from 255 down to 115, which makes 320
    // distinct pixel values.
    QImage img(40, 8, QImage::Format_ARGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            img.setPixel(x, y, (base[x] & 0xFFFFFF) | (quint32(255 - y * 20) << 24));
    // Counting stops at one above the limit, so 255 here means more than 254. The next call has
    // room enough and gives the full 320.
    QCOMPARE(menuColorCount({img}, 254), 255);
    QCOMPARE(menuColorCount({img}, 1000), 320);
    MenuColorQuantizer q;
    q.addImage(img);
    q.build(254);
    // Without alpha the quantiser merges pixels that differ only in opacity, so the 40 colours fit
    // the palette and none has to be approximated.
    QCOMPARE(q.palette().size(), 40);
    const QImage out = q.apply(img);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            QCOMPARE(out.pixel(x, y), base[x]);
}

void TestIgEncode::quantizerIsDeterministicAndNeverWhite() {
    // Near-white colours must never be mapped onto the transparent white.
    QImage img(256, 64, QImage::Format_ARGB32);
    // Red stays at 253 or more and green at 254 or more, while blue runs through 56 values up to
    // 255, so many colours lie right beside white.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            img.setPixel(x, y, qRgb(255 - (x % 3), 255 - (y % 2), 200 + (x * y) % 56));
    // One pixel of true white, which has to come through as white while its neighbours must not
    // turn into it.
    img.setPixel(0, 0, 0xFFFFFFFF);
    MenuColorQuantizer a, b;
    a.addImage(img);
    b.addImage(img);
    // A limit of 16 is far below the number of colours, so the quantiser has to merge and gets the
    // chance to drift into white.
    a.build(16);
    b.build(16);
    QCOMPARE(a.palette(), b.palette());
    QVERIFY(a.palette().size() <= 16);
    for (unsigned int c : a.palette())
        QVERIFY((c & 0xFFFFFF) != 0xFFFFFF);
    const QImage out = a.apply(img);
    QCOMPARE(out.pixel(0, 0), 0xFFFFFFFFu);
    // menuColorCount leaves white out, so the result is compared with the palette size alone.
    QVERIFY(menuColorCount({out}, 254) <= 16);
    QCOMPARE(out, b.apply(img));
}

// Both bounds are in units of Y, Cr and Cb, not RGB, because that is what the palette stores.
void TestIgEncode::quantizerBoundsError_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("meanBound");
    QTest::addColumn<int>("maxBound");
    QTest::newRow("anti-aliased buttons") << 0 << 1.5 << 12;
    QTest::newRow("smooth two-way gradient") << 1 << 4.0 << 12;
}

// Measures how far reduced pixels lie from the originals once both are converted to palette
// entries.
void TestIgEncode::quantizerBoundsError() {
    QFETCH(int, kind);
    QFETCH(double, meanBound);
    QFETCH(int, maxBound);
    QVector<QImage> images;
    if (kind == 0) {
        images << antiAliasedButton(300, 80, QColor(30, 90, 200), QColor(10, 20, 40))
               << antiAliasedButton(300, 80, QColor(200, 40, 40), QColor(250, 200, 60));
    } else {
        QImage img(256, 256, QImage::Format_ARGB32);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                img.setPixel(x, y, qRgb(x, y, 255 - (x + y) / 2));
        images << img;
    }
    // Makes sure that the art really needs reduction; with fewer colours the error bounds would
    // prove nothing.
    QVERIFY(menuColorCount(images, 254) > 254);
    MenuColorQuantizer q;
    // All images go in before build, because they share the one palette.
    for (const QImage& img : images)
        q.addImage(img);
    q.build(254);
    QVERIFY(q.palette().size() <= 254);
    double sum = 0;
    int worst = 0, n = 0;
    for (const QImage& img : images) {
        const QImage out = q.apply(img);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb a = img.pixel(x, y), b = out.pixel(x, y);
                // White is passed through rather than reduced. It is left out of the mean, which
                // its zero error would otherwise lower.
                if ((a & 0xFFFFFF) == 0xFFFFFF) {
                    QCOMPARE(b, a);
                    continue;
                }
                const PG_PALETTE_ENTRY ea = rgb_to_palette_entry(a), eb = rgb_to_palette_entry(b);
                // The error of a pixel is its largest difference in one component, not a sum over
                // the three.
                const int e =
                    qMax(qAbs(ea.Y - eb.Y), qMax(qAbs(ea.Cr - eb.Cr), qAbs(ea.Cb - eb.Cb)));
                worst = qMax(worst, e);
                sum += e;
                ++n;
            }
    }
    QVERIFY(menuColorCount(QVector<QImage>{q.apply(images[0])}, 254) <= 254);
    qInfo("mean error %.2f, max error %d (Y/Cr/Cb units)", sum / n, worst);
    QVERIFY2(sum / n <= meanBound, qPrintable(QString::number(sum / n)));
    QVERIFY2(worst <= maxBound, qPrintable(QString::number(worst)));
}

// Far more distinct values than are counted one by one: the palette comes from
// merged colours, yet every pixel still takes its nearest palette colour, the
// result does not depend on the order the pictures come in, and the error stays
// small on smooth art.
void TestIgEncode::quantizerOnPhotoLikeArt_data() {
    // Bounds a tenth above what counting every value exactly reaches (14.4 and 19.1).
    QTest::addColumn<bool>("withAlpha");
    QTest::addColumn<double>("meanBound");
    QTest::newRow("plain") << false << 16.0;
    // The alpha row has a fourth channel adding to each distance, and its bound is higher to
    // match.
    QTest::newRow("alpha") << true << 21.0;
}

void TestIgEncode::quantizerOnPhotoLikeArt() {
    QFETCH(bool, withAlpha);
    QFETCH(double, meanBound);
    QImage a(512, 256, QImage::Format_ARGB32), b(512, 256, QImage::Format_ARGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x) {
            // Alpha runs from 64 to 255, so no pixel is fully transparent and each one takes part
            // in the measurement.
            const int alpha = withAlpha ? 64 + (x + y) % 192 : 255;
            a.setPixel(x, y, qRgba(x / 2, y, (x + y) / 3, alpha));
            b.setPixel(x, y, qRgba(y, 255 - x / 2, (x * 3 + y) % 256, alpha));
        }
    const QVector<QImage> images{a, b};
    // The limit of 70000 lets counting end early, yet is high enough to show that there are more
    // than 65536 values.
    QVERIFY((withAlpha ? menuVisibleColorCount(images, 70000) : menuColorCount(images, 70000)) >
            65536);

    // Two quantisers get the same pictures in opposite order and must arrive at equal palettes.
    MenuColorQuantizer one(withAlpha), two(withAlpha);
    one.addImage(a);
    one.addImage(b);
    two.addImage(b);
    two.addImage(a);
    one.build(254);
    two.build(254);
    QCOMPARE(one.palette(), two.palette());
    QVERIFY(one.palette().size() <= 254);

    // Splits a value into channels. Without alpha the fourth is 0 on both sides, so opacity adds
    // nothing to the distance.
    auto channelsOf = [&](QRgb v, int* c) {
        c[0] = qRed(v);
        c[1] = qGreen(v);
        c[2] = qBlue(v);
        c[3] = withAlpha ? qAlpha(v) : 0;
    };
    double sum = 0;
    int n = 0;
    for (const QImage& img : images) {
        const QImage out = one.apply(img);
        QCOMPARE(out, two.apply(img));
        // Samples every seventh row and fifth column, 37 x 103 = 3811 pixels per picture, because
        // each is compared with the whole palette.
        for (int y = 0; y < img.height(); y += 7)
            for (int x = 0; x < img.width(); x += 5) {
                int p[4], q[4];
                channelsOf(img.pixel(x, y), p);
                channelsOf(out.pixel(x, y), q);
                auto d2 = [&](const int* u) {
                    int d = 0;
                    for (int k = 0; k < 4; ++k)
                        d += (u[k] - p[k]) * (u[k] - p[k]);
                    return d;
                };
                // No palette colour may lie nearer to the pixel than the one that was chosen. An
                // equal distance is accepted, so ties may go either way.
                const int got = d2(q);
                for (unsigned int c : one.palette()) {
                    int e[4];
                    channelsOf(c, e);
                    QVERIFY2(d2(e) >= got, qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                }
                // The search compares squared distances; the root is taken only for the mean.
                sum += std::sqrt(double(got));
                ++n;
            }
    }
    qInfo("mean distance %.2f", sum / n);
    QVERIFY2(sum / n <= meanBound, qPrintable(QString::number(sum / n)));
}

// ---- segments

// Three colours under an alpha ramp: more values than the palette holds. Opacity comes
// back within two levels, colours stay apart, transparent pixels stay transparent.
void TestIgEncode::alphaQuantizerKeepsOpacity() {
    // White is among the colours on purpose: with alpha it is an ordinary colour and must survive
    // as such.
    const QRgb base[] = {0xFF0000, 0x00FF00, 0xFFFFFF};
    QImage img(256, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x)
            img.setPixel(x, y, (QRgb(x) << 24) | base[y]);
    // The visible count leaves out alpha 0, giving 255 values for each of the three colours. The
    // plain count leaves out white at any alpha instead, giving two colours at 256 values.
    QCOMPARE(menuVisibleColorCount({img}, 1000), 3 * 255);
    QCOMPARE(menuColorCount({img}, 1000), 2 * 256);
    MenuColorQuantizer q(true);
    q.addImage(img);
    q.build(254);
    QVERIFY(q.palette().size() <= 254);
    const QImage out = q.apply(img);
    QVERIFY(menuVisibleColorCount({out}, 1000) <= 254);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x) {
            const QRgb v = out.pixel(x, y);
            // Column 0 has alpha 0. Only the opacity is checked there, as the colour of such a
            // pixel does not show.
            if (x == 0) {
                QCOMPARE(qAlpha(v), 0);
                continue;
            }
            // 765 values share 254 entries, so about three neighbouring alpha values fall
            // together, which keeps the shift within two levels.
            QVERIFY2(qAbs(qAlpha(v) - x) <= 2,
                     qPrintable(QStringLiteral("%1,%2: alpha %3").arg(x).arg(y).arg(qAlpha(v))));
            QVERIFY2((v & 0xFFFFFF) == base[y],
                     qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(v, 8, 16)));
        }
}

// Checks a small segment field by field. One button and two commands give 41 + 38 + 2 x 12 = 103
// bytes.
void TestIgEncode::icsWorkedExample() {
    CBDMenu menu;
    menu.setWidth(1920);
    menu.setHeight(1080);
    menu.setFrameRate(BD_VIDEO_RATE_50);
    CBDButton* button = menu.createButton();
    button->addCommand(rawCommand(1));
    button->addCommand(rawCommand(2));
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ics_buffer_make(&buffer, &size, &menu);
    const QByteArray ics = take(buffer, size);
    QCOMPARE(ics.size(), 103);
    // 0x64 = 100 is the size without the first three bytes, and 0x58 = 88 the part after offset
    // 15. The frame rate sits in the upper half of its byte, hence 60.
    QCOMPARE(ics.left(20), hex("18 0064 0780 0438 60 0000 80 C0 000058 80 000000 01"));
    QCOMPARE(ics.mid(20, 21), hex("00 00 0000000000000000 0000 0000 00 0000 FFFF 00 01"));
    QCOMPARE(ics.mid(41, 3), hex("000001"));
    // The command count is the last field of the button record, at offset 33, behind the 41-byte
    // fixed part and the 3-byte group header.
    QCOMPARE(ics.mid(41 + 3 + 33, 2), hex("0002"));
    // Commands follow the record directly: 41 + 38 = 79, and 12 bytes further 91.
    QCOMPARE(ics.mid(79, 12), QByteArray(reinterpret_cast<const char*>(rawCommand(1).bytes), 12));
    QCOMPARE(ics.mid(91, 12), QByteArray(reinterpret_cast<const char*>(rawCommand(2).bytes), 12));
}

void TestIgEncode::icsDefaultSelectedButton_data() {
    QTest::addColumn<bool>("keep");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("as before: button 0") << false << 0 << hex("0000");
    QTest::newRow("a default button") << false << 2 << hex("0002");
    // The player keeps its selected-button register instead.
    QTest::newRow("keeping the selection") << true << 2 << hex("FFFF");
}

// Only the default-selected-button field follows the menu's choice.
void TestIgEncode::icsDefaultSelectedButton() {
    QFETCH(bool, keep);
    QFETCH(int, defaultButton);
    QFETCH(QByteArray, field);
    // Gives both menus the same size, buttons and commands, so that only the settings made
    // beforehand can cause a difference.
    auto build = [](CBDMenu& menu) {
        menu.setWidth(1920);
        menu.setHeight(1080);
        for (int b = 0; b < 3; ++b)
            menu.createButton()->addCommand(rawCommand(b));
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        ics_buffer_make(&buffer, &size, &menu);
        return take(buffer, size);
    };
    CBDMenu plain;
    CBDMenu chosen;
    chosen.setKeepSelection(keep);
    chosen.setDefaultButton(defaultButton);
    const QByteArray before = build(plain);
    QByteArray ics = build(chosen);
    // Bytes 35 and 36 hold the default selected button. Keeping the selection wins over a chosen
    // default button and gives FFFF.
    QCOMPARE(ics.mid(35, 2).toHex(), field.toHex());
    // Putting the field back to 0 must restore the plain menu's bytes, which shows that nothing
    // else moved.
    QCOMPARE(ics.replace(35, 2, hex("0000")).toHex(), before.toHex());
}

void TestIgEncode::icsWithoutButtons() {
    CBDMenu menu;
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ics_buffer_make(&buffer, &size, &menu);
    const QByteArray ics = take(buffer, size);
    QCOMPARE(ics.size(), 41);
    // 0x26 = 38 is the fixed part of 41 bytes less type and length.
    QCOMPARE(ics.left(3), hex("180026"));
    QCOMPARE(u8(ics, 40), 0);
    // A null menu is accepted and gives the same bytes as an empty one.
    ics_buffer_make(&buffer, &size, nullptr);
    QCOMPARE(take(buffer, size), ics);
}

// Checks that the writer turns the two-byte fields to high byte first and leaves the button's own
// record alone. The position uses 0x1234 and 0x0567, where swapped bytes are plain to see.
void TestIgEncode::icsRecordsFromCopy() {
    CBDMenu menu;
    CBDButton* button = menu.createButton();
    fillRecord(button, 0, 0x1234, 0x0567, 1);
    button->addCommand(rawCommand(1));
    ButtonRecord(button).commandCount(7); // stale count: the record follows the commands instead
    // Taken after the stale count is set, so the last check also covers that this count is not
    // corrected in the button.
    const QByteArray header(reinterpret_cast<const char*>(button->buttonHeader()), 35);
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ics_buffer_make(&buffer, &size, &menu);
    const QByteArray ics = take(buffer, size);
    QCOMPARE(ics.size(), 41 + 38 + 12);
    // The record begins after the 41-byte fixed part and the 3-byte group header.
    const QByteArray record = ics.mid(44, 35);
    QCOMPARE(record.mid(0, 2), hex("0000"));
    QCOMPARE(record.mid(2, 2), hex("0001"));
    // Auto action is the top bit of this byte.
    QCOMPARE(u8(record, 4), 0x80);
    QCOMPARE(record.mid(5, 4), hex("12340567"));
    // No normal-state object: FFFF for both the first and the last one.
    QCOMPARE(record.mid(17, 4), hex("FFFFFFFF"));
    QCOMPARE(record.mid(23, 4), hex("00000000"));
    QCOMPARE(record.mid(29, 4), hex("00010001"));
    QCOMPARE(record.mid(33, 2), hex("0001"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(button->buttonHeader()), 35), header);
}

// The group count is a single byte, so buttons past 255 are left out of the segment. Size and
// length field must agree with the 255 that are written.
void TestIgEncode::icsCapsGroupsAt255() {
    CBDMenu menu;
    for (int b = 0; b < 300; ++b)
        menu.createButton();
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ics_buffer_make(&buffer, &size, &menu);
    const QByteArray ics = take(buffer, size);
    QCOMPARE(ics.size(), 41 + 255 * 38);
    QCOMPARE(u8(ics, 40), 255);
    QCOMPARE((u8(ics, 1) << 8) | u8(ics, 2), ics.size() - 3);
}

// Three buttons with 2000 commands each give 41 + 3 x (38 + 24000) = 72155 bytes, too many for one
// segment.
void TestIgEncode::icsFragments() {
    CBDMenu menu;
    menu.setWidth(1920);
    menu.setHeight(1080);
    menu.setFrameRate(BD_VIDEO_RATE_24000_1001);
    for (int b = 0; b < 3; ++b) {
        CBDButton* button = menu.createButton();
        for (int i = 0; i < 2000; ++i)
            button->addCommand(rawCommand(quint8(i)));
    }
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ics_buffer_make(&buffer, &size, &menu);
    const QByteArray all = take(buffer, size);
    // 72,155 bytes unsplit: 12 bytes of header, then 72,143 bytes of composition data.
    QCOMPARE(all.size(), 72155 + 12);
    // The first fragment is as large as a PES packet with both time stamps allows: the 16-bit
    // length holds 65535, and 13 bytes go to header fields, which leaves 65522.
    const QByteArray first = all.left(65522), second = all.mid(65522);
    // 0xFFEF = 65519 is 65522 less the 3 bytes of type and length. The last byte is 80 for the
    // first fragment and 40 for the last.
    QCOMPARE(first.left(12), hex("18 FFEF 07800438 10 0000 80 80"));
    QCOMPARE(first.mid(12, 3), hex("0119CC")); // composition length 72,140
    // The 12 header bytes are repeated in the second fragment, but the composition length is not,
    // so the data simply carries on after them.
    QCOMPARE(second.left(12), hex("18 19F2 07800438 10 0000 80 40"));
    QCOMPARE(second.size(), 12 + 72143 - 65510);
}

void TestIgEncode::pdsLayout() {
    PG_PALETTE palette;
    palette_reset(&palette);
    palette.id = 3;
    palette.version = 4;
    palette.entry[1] = PG_PALETTE_ENTRY{1, 2, 3, 4};
    palette.entry[254] = PG_PALETTE_ENTRY{9, 8, 7, 6};
    // Entry 255 is given values of its own, so that it would be noticed if it were written.
    palette.entry[255] = PG_PALETTE_ENTRY{5, 5, 5, 5};
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    pds_buffer_make(&buffer, &size, &palette);
    const QByteArray pds = take(buffer, size);
    QCOMPARE(pds.size(), 1280);
    // Length 0x04FD = 1277 is 2 bytes of id and version plus 255 entries of 5 bytes.
    QCOMPARE(pds.left(5), hex("1404FD0304"));
    for (int k = 0; k <= 254; ++k)
        QCOMPARE(u8(pds, 5 + 5 * k), k);
    QCOMPARE(pds.mid(10, 5), hex("0101020304"));
    // The segment ends with entry 254; entry 255 is not transmitted.
    QCOMPARE(pds.right(5), hex("FE09080706"));
}

// The rows sit on both sides of each change of code. Up to 63 pixels the length takes 6 bits, so
// 63 gives 0x80 | 63 = BF; from 64 on it takes 14 bits, high part first.
void TestIgEncode::runCodes_data() {
    QTest::addColumn<RunList>("runs");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("64 of colour 5") << RunList{{64, 5}} << hex("00C04005");
    QTest::newRow("63 of colour 5") << RunList{{63, 5}} << hex("00BF05");
    QTest::newRow("2 of colour 5") << RunList{{2, 5}} << hex("008205");
    QTest::newRow("one pixel of colour 5") << RunList{{1, 5}} << hex("05");
    QTest::newRow("200 of colour 0") << RunList{{200, 0}} << hex("0040C8");
    QTest::newRow("63 of colour 0") << RunList{{63, 0}} << hex("003F");
    QTest::newRow("end of line") << RunList{{0, 0}} << hex("0000");
    QTest::newRow("longest run") << RunList{{16383, 9}} << hex("00FFFF09");
    // 16384 is one more than 14 bits hold, so it is split into 16383 and 1, and the single pixel
    // gets the one-byte code.
    QTest::newRow("longer than a run code") << RunList{{16384, 9}} << hex("00FFFF09 09");
    // The same split for colour 0: 16400 = 16383 + 17, and 17 is 0x11.
    QTest::newRow("colour 0 past a run code") << RunList{{16400, 0}} << hex("007FFF 0011");
}

void TestIgEncode::runCodes() {
    QFETCH(RunList, runs);
    QFETCH(QByteArray, bytes);
    QCOMPARE(odsData(runs), bytes);
    QVector<PG_RLE_ELEM*> list = makeRuns(runs);
    // The size calculation must agree with the bytes written, including for runs that are split.
    QCOMPARE(int(ods_rle_size(list)), bytes.size());
    rle_free(list);
}

void TestIgEncode::emptyObject() {
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ods_buffer_make(&buffer, &size, QVector<PG_RLE_ELEM*>(), 300, 200, 0x0102);
    const QByteArray ods = take(buffer, size);
    // An object without runs still has its full header. Length 0x0B = 11 covers the fields, and
    // data length 4 covers just width and height, 300 and 200.
    QCOMPARE(ods, hex("15 000B 0102 00 C0 000004 012C 00C8"));
}

// A segment may take 65522 bytes. The first fragment has a 14-byte header and room for 65508 data
// bytes; later ones have 7 and room for 65515.
void TestIgEncode::objectFragments_data() {
    QTest::addColumn<int>("dataBytes");
    QTest::addColumn<QVector<int>>("fragmentData");
    QTest::newRow("just fits") << 65508 << QVector<int>{65508};
    QTest::newRow("one byte over") << 65509 << QVector<int>{65508, 1};
    QTest::newRow("three fragments") << 65508 + 65515 + 10 << QVector<int>{65508, 65515, 10};
}

void TestIgEncode::objectFragments() {
    QFETCH(int, dataBytes);
    QFETCH(QVector<int>, fragmentData);
    // Single pixels of colours 1..200 give one byte each.
    RunList list;
    // Neighbouring colours differ and none is 0, so each run becomes one byte that also tells its
    // own position in the data.
    for (int i = 0; i < dataBytes; ++i)
        list.append(qMakePair(1, 1 + i % 200));
    QVector<PG_RLE_ELEM*> runs = makeRuns(list);
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ods_buffer_make(&buffer, &size, runs, dataBytes, 1, 42);
    rle_free(runs);
    const QByteArray all = take(buffer, size);

    QByteArray joined;
    int at = 0;
    for (int f = 0; f < fragmentData.size(); ++f) {
        // Fragments lie back to back in one buffer, so the size read from each leads to the next.
        const unsigned int seg =
            ig_segment_size(reinterpret_cast<const unsigned char*>(all.constData()) + at,
                            unsigned(all.size() - at));
        const bool first = f == 0, last = f == fragmentData.size() - 1;
        // Later fragments lack the data length, width and height, which are 7 bytes.
        const int header = first ? 14 : 7;
        QCOMPARE(int(seg), header + fragmentData[f]);
        QVERIFY(seg <= IG_SEGMENT_MAX_IN_PES);
        const QByteArray s = all.mid(at, int(seg));
        QCOMPARE(u8(s, 0), 0x15);
        QCOMPARE((u8(s, 3) << 8) | u8(s, 4), 42);
        QCOMPARE(u8(s, 6), (first ? 0x80 : 0) | (last ? 0x40 : 0));
        if (first) {
            // The first fragment gives the length of the whole object, not of its own part, with 4
            // bytes for width and height added.
            QCOMPARE((u8(s, 7) << 16) | (u8(s, 8) << 8) | u8(s, 9), dataBytes + 4);
            // The width field has 16 bits, so in the longer rows only the low part of the number
            // is expected.
            QCOMPARE((u8(s, 10) << 8) | u8(s, 11), dataBytes & 0xFFFF);
        }
        joined.append(s.mid(header));
        at += int(seg);
    }
    QCOMPARE(at, all.size());
    QCOMPARE(joined.size(), dataBytes);
    for (int i = 0; i < dataBytes; ++i)
        if (u8(joined, i) != 1 + i % 200)
            QFAIL("fragment data out of order");
}

void TestIgEncode::endSegment() {
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    endofdisplay_buffer_make(&buffer, &size);
    // The end segment is its type byte and a length of zero.
    QCOMPARE(take(buffer, size), hex("800000"));
}

// ---- packetizer

void TestIgEncode::packetCounts_data() {
    // The first packet carries 165 bytes of data with both time stamps or 170 with PTS alone,
    // later packets 184. The rows lie at these limits, where a count is most easily one off.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("dts");
    QTest::addColumn<QVector<int>>("dataPerPacket");
    QTest::newRow("165 with PTS and DTS") << 165 << true << QVector<int>{165};
    QTest::newRow("166 with PTS and DTS") << 166 << true << QVector<int>{165, 1};
    QTest::newRow("170 with PTS") << 170 << false << QVector<int>{170};
    // 170 + 6 x 184 + 6 = 1280, so the last packet is nearly all stuffing.
    QTest::newRow("PDS") << 1280 << false << QVector<int>{170, 184, 184, 184, 184, 184, 184, 6};
    QTest::newRow("349 with PTS and DTS") << 349 << true << QVector<int>{165, 184};
    QTest::newRow("END") << 3 << false << QVector<int>{3};
}

// Takes every packet apart by position and joins the payloads again, which must give the segment
// back.
void TestIgEncode::packetCounts() {
    QFETCH(int, size);
    QFETCH(bool, dts);
    QFETCH(QVector<int>, dataPerPacket);
    // Sets the globals that the plain packet makers read: continuity counter, arrival time and the
    // two encoded time stamps. The first nibble is 3 where a DTS follows, and 2 for a PTS alone.
    packet_no = 0;
    packet_flags = 1000;
    pes_timestamp_make(pts_value, dts ? 3 : 2, 1048560);
    pes_timestamp_make(dts_value, 1, 1029795);
    QByteArray segment(size, '\0');
    // The factor 7 is odd, so the pattern repeats only after 256 bytes, and data moved by a
    // packet's 184 bytes would not match.
    for (int i = 0; i < size; ++i)
        segment[i] = char(i * 7 + 1);
    const QVector<QByteArray> packets = packetize(segment, dts);
    QCOMPARE(packets.size(), dataPerPacket.size());
    QByteArray payload;
    for (int i = 0; i < packets.size(); ++i) {
        const QByteArray& p = packets[i];
        QCOMPARE(p.size(), 192);
        QCOMPARE(u8(p, 4), 0x47);
        QCOMPARE(u8(p, 5), (i == 0 ? 0x40 : 0) | 0x14);
        QCOMPARE(u8(p, 6), 0x00);
        const int cap = i == 0 ? (dts ? 165 : 170) : 184;
        const int stuffing = cap - dataPerPacket[i];
        // With a stuffing field the upper half is 3 instead of 1. The lower half equals i, since
        // the counter began at 0 and no row needs more than 8 packets.
        QCOMPARE(u8(p, 7), (stuffing ? 0x30 : 0x10) | i);
        int at = 8;
        if (stuffing) {
            // The length byte does not count itself. A single byte of stuffing is thus a lone 0,
            // without the flags byte tested next.
            QCOMPARE(u8(p, 8), stuffing - 1);
            if (stuffing >= 2)
                QCOMPARE(u8(p, 9), 0);
            for (int k = 10; k < 8 + stuffing; ++k)
                QCOMPARE(u8(p, k), 0xFF);
            at += stuffing;
        }
        if (i == 0) {
            QCOMPARE(p.mid(at, 4), hex("000001BD"));
            // The PES length covers the 3 bytes after it, 5 or 10 bytes of time stamps and the
            // segment.
            QCOMPARE((u8(p, at + 4) << 8) | u8(p, at + 5), size + (dts ? 13 : 8));
            QCOMPARE(p.mid(at + 6, 3), dts ? hex("84C00A") : hex("848005"));
            QCOMPARE(p.mid(at + 9, 5), dts ? hex("31003FFFE1") : hex("21003FFFE1"));
            if (dts)
                QCOMPARE(p.mid(at + 14, 5), hex("11003F6D47"));
            at += dts ? 19 : 14;
        }
        // What is left up to the packet's end must be exactly the data, as stuffing comes before
        // it.
        QCOMPARE(192 - at, dataPerPacket[i]);
        payload.append(p.mid(at));
    }
    QCOMPARE(payload, segment);
    // The arrival time moves on by 846 for each packet, also after the last one, ready for the
    // next segment.
    QCOMPARE(packet_flags, 1000u + 846u * unsigned(packets.size()));
}

// A single packet with much stuffing: 103 bytes where 165 fit leave 62, written as length 61 plus
// the length byte. The PES header then starts at 8 + 62 = 70 and the segment 19 bytes later.
void TestIgEncode::smallIcsPacket() {
    CBDMenu menu;
    menu.setWidth(1920);
    menu.setHeight(1080);
    menu.setFrameRate(BD_VIDEO_RATE_50);
    CBDButton* button = menu.createButton();
    button->addCommand(rawCommand(1));
    button->addCommand(rawCommand(2));
    unsigned char* buffer = nullptr;
    unsigned int size = 0;
    ics_buffer_make(&buffer, &size, &menu);
    packet_no = 0;
    const QVector<QByteArray> packets = packetize(take(buffer, size), true);
    QCOMPARE(packets.size(), 1);
    QCOMPARE(u8(packets[0], 7), 0x30);
    QCOMPARE(u8(packets[0], 8), 61);
    QCOMPARE(packets[0].mid(70, 4), hex("000001BD"));
    QCOMPARE(u8(packets[0], 70 + 19), 0x18);
}

void TestIgEncode::continuityWrapsAndAtsAdvance() {
    packet_no = 14;
    packet_flags = 0xFFFFFFFFu - 846; // the 32-bit field wraps like the counter
    // 200 bytes need two packets, 165 + 35, so counters 14 and 15 are used up and the next segment
    // begins at 0.
    const QVector<QByteArray> a = packetize(QByteArray(200, 'x'), true);
    const QVector<QByteArray> b = packetize(QByteArray(3, 'y'), false);
    QCOMPARE(u8(a[0], 7) & 0x0F, 14);
    QCOMPARE(u8(a[1], 7) & 0x0F, 15);
    QCOMPARE(u8(b[0], 7) & 0x0F, 0);
    // The global holds the counter for the next packet, already wrapped to four bits.
    QCOMPARE(packet_no, 1);
    QCOMPARE(a[0].left(4), hex("FFFFFCB1"));
    QCOMPARE(a[1].left(4), hex("FFFFFFFF"));
    // 0xFFFFFFFF + 846 wraps to 0x34D.
    QCOMPARE(b[0].left(4), hex("0000034D"));
}

namespace {
// One step of a stream for the packetizer test: the segment's bytes and whether its PES header
// carries a DTS as well as a PTS.
struct Segment {
    QByteArray data;
    bool dts;
};

// Takes its counters from p rather than from the globals. The packets come as one block of 192
// bytes each, so they are copied in one piece before the block is freed.
QByteArray packetizeWith(IG_PACKETIZER* p, const Segment& s) {
    DATA_PACKET* packets = nullptr;
    int count = 0;
    ig_packetizer_make(p, &packets, &count, reinterpret_cast<const unsigned char*>(s.data.data()),
                       s.data.size(), 0x1400, 1, s.dts ? 1 : 0);
    const QByteArray bytes(reinterpret_cast<const char*>(packets), count * 192);
    std::free(packets);
    return bytes;
}
} // namespace

// Two streams packetized turn about give the bytes each gives alone, and the
// plain packetizers' state is left as it was.
void TestIgEncode::packetizersKeepTheirOwnState() {
    const QVector<Segment> a = {{QByteArray(300, 'a'), true},
                                {QByteArray(1280, 'p'), false},
                                {QByteArray(2000, 'o'), true},
                                {QByteArray(3, 'e'), false}};
    const QVector<Segment> b = {
        {QByteArray(103, 'b'), true}, {QByteArray(166, 'q'), true}, {QByteArray(7, 'f'), false}};
    // Values that neither stream would leave behind by itself, so any use of the globals shows at
    // the end.
    packet_no = 5;
    packet_flags = 1234;

    QByteArray aloneA, aloneB;
    IG_PACKETIZER first, second;
    ig_packetizer_init(&first);
    for (const Segment& s : a)
        aloneA += packetizeWith(&first, s);
    ig_packetizer_init(&second);
    for (const Segment& s : b)
        aloneB += packetizeWith(&second, s);

    QByteArray mixedA, mixedB;
    // Both states are set back to the start, as the first round has moved them on.
    ig_packetizer_init(&first);
    ig_packetizer_init(&second);
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        // The second stream goes first in each round and is shorter, so the first stream also has
        // a turn without it.
        if (i < b.size())
            mixedB += packetizeWith(&second, b[i]);
        if (i < a.size())
            mixedA += packetizeWith(&first, a[i]);
    }
    QCOMPARE(mixedA, aloneA);
    QCOMPARE(mixedB, aloneB);
    // Each stream starts at the first arrival time with counter 0.
    QCOMPARE(aloneA.left(8), hex("110874E4 47540010"));
    // Only seven bytes are compared, because the eighth differs: 103 bytes need stuffing in their
    // packet, 300 bytes fill the first one.
    QCOMPARE(aloneB.left(7), aloneA.left(7));
    QCOMPARE(packet_no, 5);
    QCOMPARE(packet_flags, 1234u);
}

void TestIgEncode::packetWithoutTimestamp() {
    packet_no = 0;
    const QVector<QByteArray> p = packetize(QByteArray(), false);
    // An empty segment still gives one packet.
    QCOMPARE(p.size(), 1);
    DATA_PACKET* packets = nullptr;
    int count = 0;
    unsigned char data[4] = {1, 2, 3, 4};
    // The last argument 0 leaves the time stamp out, so the PES header shrinks to 9 bytes and its
    // length is 3 + 4 = 7.
    pds_packet_make(&packets, &count, data, 4, 0x1400, 0);
    QCOMPARE(count, 1);
    const QByteArray q(reinterpret_cast<const char*>(packets[0].data), 192);
    std::free(packets);
    // 9-byte PES header, no timestamp, then the data at the end of the packet.
    QCOMPARE(q.mid(192 - 13, 9), hex("000001BD 0007 84 00 00"));
    QCOMPARE(q.right(4), hex("01020304"));
}

void TestIgEncode::timestampFields() {
    unsigned char f[5];
    // The second argument becomes the high nibble, and the 33-bit time is spread over the five
    // bytes with a marker bit, set to 1, at the end of bytes 0, 2 and 4.
    pes_timestamp_make(f, 3, 1048560);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(f), 5), hex("31003FFFE1"));
    pes_timestamp_make(f, 1, 1029795);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(f), 5), hex("11003F6D47"));
    // The largest 33-bit time sets each time bit and, with the markers, gives all ones after the
    // nibble.
    pes_timestamp_make(f, 2, 0x1FFFFFFFFLL);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(f), 5), hex("2FFFFFFFFF"));

    // Same as stepping the field bytes: add 2 x 1,787 to bytes 1..4, set the marker again.
    unsigned char stepped[5] = {0x11, 0x00, 0x3F, 0x6D, 0x47};
    // Forty steps are enough to carry twice out of the low 15 time bits, at k = 11 and k = 29.
    // There the marker in byte 2 is cleared by the addition and has to be set again.
    for (int k = 1; k <= 40; ++k) {
        quint32 v = (quint32(stepped[1]) << 24) | (quint32(stepped[2]) << 16) |
                    (quint32(stepped[3]) << 8) | stepped[4];
        v += 3574;
        stepped[1] = uchar(v >> 24);
        stepped[2] = uchar((v >> 16) | 1);
        stepped[3] = uchar(v >> 8);
        stepped[4] = uchar(v);
        pes_timestamp_make(f, 1, 1029795 + 1787LL * k);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(f), 5),
                 QByteArray(reinterpret_cast<char*>(stepped), 5));
    }
}

QTEST_MAIN(TestIgEncode)
#include "tst_igencode.moc"
