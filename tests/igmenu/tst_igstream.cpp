// The menu stream as a whole: written with m2ts_build, read back with our own strict
// reader, compared with a literal layout computation, and opened with ffprobe.

#include "igfixtures.h"
#include "igreader.h"
#include "reference.h"

#include "support/testclips.h"
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/igmenu/ig_segments.h>
#include <bdforge/igmenu/quantize.h>
#include <bdforge/igmenu/rle.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace igfix;

namespace {

// Menu of `buttons` buttons laid out in a column; each image is made by `image`.
template <typename F> std::unique_ptr<CBDMenu> makeMenu(int buttons, F image, int commands = 1) {
    // Callers hand in `image(b, activated)`, called with false for the selected picture and true
    // for the activated one. Most turn the pair into the seed 2 * b + activated, which is also the
    // object id the picture gets in the stream.
    auto menu = std::make_unique<CBDMenu>();
    menu->setWidth(1920);
    menu->setHeight(1080);
    menu->setFrameRate(BD_VIDEO_RATE_24000_1001);
    for (int b = 0; b < buttons; ++b) {
        CBDButton* button = menu->createButton();
        // Button b sits at x 100, y 100 + 60 * b, so button 2 is at y 220. The tests read these
        // words back from the composition to see that records were neither mixed up nor
        // byte-swapped.
        fillRecord(button, b, 100, 100 + 60 * b, buttons);
        // The command's number tells its button and place: button 1 starts at 16, so its third
        // command is 18. The cast wraps from button 16 on, where numbers repeat.
        for (int c = 0; c < commands; ++c)
            button->addCommand(rawCommand(quint8(b * 16 + c)));
        button->setSelectedImage(image(b, false));
        button->setActivatedImage(image(b, true));
    }
    return menu;
}

// A file that cannot be opened gives an empty array, the same as an empty file. The reader is then
// left to say what is wrong.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// What one run of the writer left behind: the return code and size it reported, the bytes found on
// disk, and what our reader made of them. `readError` is empty when the reader accepted the
// stream; look at it before trusting `stream`.
struct Built {
    QByteArray bytes;
    unsigned int size = 0;
    int result = 0;
    igreader::Stream stream;
    QString readError;
};

// Nothing is asserted here, so each test checks `result` and `readError` itself. The menu may be
// null. With the default name a build replaces the file of the one before, but the bytes are
// already in memory by then.
Built build(const QTemporaryDir& dir, CBDMenu* menu, const QString& name = "menu.m2ts") {
    Built b;
    const QString path = dir.filePath(name);
    b.result = m2ts_build(QFile::encodeName(path).constData(), menu, &b.size);
    b.bytes = fileBytes(path);
    b.readError = igreader::readBytes(b.bytes, &b.stream);
    return b;
}

// Where two streams of the same size part, in source packets.
QString firstDifference(const QByteArray& a, const QByteArray& b) {
    // If one array is the beginning of the other, the loop stops at the shorter length and reports
    // that. Byte 400, for example, is packet 2, offset 16, since two source packets take 384
    // bytes.
    int at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return QStringLiteral("first difference at byte %1 (packet %2, offset %3)")
        .arg(at)
        .arg(at / 192)
        .arg(at % 192);
}

// The colour a pixel must come back as: its palette entry, or the transparent one.
igreader::PaletteEntry expectedEntry(QRgb argb) {
    // The mask drops the alpha, so white of any opacity counts as the transparent colour. The -1
    // in T is no real palette value; comparePixels tests for it.
    if ((argb & 0xFFFFFF) == 0xFFFFFF)
        return igreader::PaletteEntry{-1, -1, -1, -1};
    const double r = qRed(argb), g = qGreen(argb), b = qBlue(argb);
    // BT.601 weights in limited range, in the order Y, Cr, Cb, with T fixed at 127 whatever the
    // pixel's alpha. The casts cut off the fraction: pure red gives 81.535, 239.945 and 90.26, so
    // the entry is 81, 239, 90. Rounding instead would give values that the exact comparison
    // rejects.
    return igreader::PaletteEntry{int(0.257 * r + 0.504 * g + 0.098 * b + 16),
                                  int(0.439 * r - 0.368 * g - 0.071 * b + 128),
                                  int(-0.148 * r - 0.291 * g + 0.439 * b + 128), 127};
}

// The pointer goes into `s.objects`, so it is good only while that stream lives unchanged. Null
// means that no object has the id, which missingImagesKeepObjectIds expects for some slots.
const igreader::Object* objectById(const igreader::Stream& s, int id) {
    for (const igreader::Object& o : s.objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

// Every pixel of the image comes back as its own palette colour (white as entry 255).
QString comparePixels(const igreader::Stream& s, const igreader::Object& o, const QImage& image) {
    // All source formats are brought to plain ARGB, so premultiplied pixels are compared by their
    // real colour. The size check comes before the loop because the index y * width + x only makes
    // sense when both sizes agree.
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    if (o.width != img.width() || o.height != img.height())
        return QStringLiteral("object %1 is %2 x %3, image %4 x %5")
            .arg(o.id)
            .arg(o.width)
            .arg(o.height)
            .arg(img.width())
            .arg(img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb v = img.pixel(x, y);
            const int idx = o.pixels[y * o.width + x];
            const igreader::PaletteEntry want = expectedEntry(v);
            if (want.T < 0) {
                if (idx != 255)
                    return QStringLiteral("object %1 (%2,%3): white as index %4")
                        .arg(o.id)
                        .arg(x)
                        .arg(y)
                        .arg(idx);
                continue;
            }
            // Index 0 is reserved and 255 is kept for transparent pixels, so neither may stand for
            // a visible colour. The entry must also have been sent in the palette segment. Values
            // are compared, not positions, so any entry with the right four components will do.
            if (idx == 0 || idx == 255 || !s.paletteSent[idx] || !(s.palette[idx] == want))
                return QStringLiteral("object %1 (%2,%3): index %4 is not the pixel's colour")
                    .arg(o.id)
                    .arg(x)
                    .arg(y)
                    .arg(idx);
        }
    return QString();
}

// Art of more colours than a palette holds, drawn from a seed: kind 0 anti-aliased
// buttons on white (thousands of colours), 1 noise (nearly every pixel its own value),
// 2 noise in runs of one to three pixels with pure white of every alpha and fully
// transparent pixels of every colour among it, 3 such runs under an alpha ramp.
QImage reducedArt(int kind, int w, int h, quint32 seed) {
    // The two hues lie 150 degrees apart and move by 47 with each seed. Seed 9 gives 423 % 360 =
    // 63 for the first and 573 % 360 = 213 for the second, so pictures with different seeds bring
    // different colours to the shared palette.
    if (kind == 0) {
        const QColor from = QColor::fromHsv(int(seed * 47 % 360), 200, 220);
        const QColor to = QColor::fromHsv(int(seed * 47 + 150) % 360, 120, 90);
        return antiAliasedButton(w, h, from, to);
    }
    QImage img(w, h, QImage::Format_ARGB32);
    Lcg rnd(seed);
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // The loop has no step of its own: the run loop below moves x on. A run has at least one
        // pixel, so the line always advances, and the x < w test there cuts the last run at the
        // edge. Every pixel of the uninitialised image gets written.
        for (int x = 0; x < w;) {
            QRgb c = 0xFF000000u | (rnd.next() & 0xFFFFFF);
            // About one run in five loses its full opacity and takes a random alpha; about half of
            // those become white, the others keep their colour. The extra random numbers are drawn
            // for kind 2 alone, so the other kinds have sequences of their own.
            if (kind == 2 && rnd.next() % 5 == 0)
                c = (rnd.next() % 2 ? 0x00FFFFFFu : c & 0x00FFFFFFu) | ((rnd.next() & 0xFF) << 24);
            // The alpha is that of the run's first pixel and holds for the whole run. It starts at
            // 0 on the left and stays under 255: at width 180 the last column would give 179 * 255
            // / 180 = 253.
            if (kind == 3)
                c = (c & 0xFFFFFF) | (quint32((x * 255) / w) << 24);
            for (int n = kind == 1 ? 1 : 1 + int(rnd.next() % 3); n > 0 && x < w; --n)
                line[x++] = c;
        }
    }
    return img;
}

} // namespace

// Qt Test runs the private slots in order and calls a test once for each row that the slot of the
// same name ending in _data supplies. Menus are made anew in each call; only the directory is
// shared.
class TestIgStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void layoutMatchesReference_data();
    void layoutMatchesReference();
    void reducedLayoutMatchesReference_data();
    void reducedLayoutMatchesReference();
    void streamStructure();
    void roundTripPixels_data();
    void roundTripPixels();
    void segmentTimestamps_data();
    void segmentTimestamps();

    void secondBuildIsIdentical();
    void packedPicturesGiveTheSameBytes_data();
    void packedPicturesGiveTheSameBytes();
    void manyColoursAreQuantized();
    void missingImagesKeepObjectIds_data();
    void missingImagesKeepObjectIds();
    void manyObjectsDecodeBeforeComposition_data();
    void manyObjectsDecodeBeforeComposition();
    void largeObjectIsFragmented();
    void wideImageSplitsRuns();
    void longCompositionIsFragmented();

    void normalPicturesFollowOtherObjects_data();
    void normalPicturesFollowOtherObjects();
    void opacityFromPictures_data();
    void opacityFromPictures();

    void badInput_data();
    void badInput();
    void validationAcceptsWorkingMenu();
    void unwritablePathFails();

    void ffprobeReadsMenuStream_data();
    void ffprobeReadsMenuStream();

private:
    // Holds the streams of all tests and is removed with the test object. Tests that use the
    // default file name overwrite each other's file.
    QTemporaryDir m_dir;
};

void TestIgStream::initTestCase() {
    // When this fails Qt Test skips the remaining tests, which would all fail for want of a place
    // to write.
    QVERIFY(m_dir.isValid());
}

// ---- byte layout for the menus the plain layout handles

void TestIgStream::layoutMatchesReference_data() {
    // `colors` counts white as well, and `maxRun` is the longest run of one colour given to
    // runsImage. Format values are cast to int in the rows because a row's value must have exactly
    // the type its column was declared with.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("colors");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("maxRun");
    QTest::addColumn<int>("commands");
    QTest::addColumn<int>("format");

    QTest::newRow("one button, few colours")
        << 1 << 3 << 40 << 12 << 20 << 2 << int(QImage::Format_ARGB32);
    QTest::newRow("five buttons, ten images")
        << 5 << 30 << 120 << 40 << 300 << 3 << int(QImage::Format_ARGB32);
    // 255 colours are 254 visible ones and white. That fills entries 1 to 254 completely, the last
    // case in which no colours need merging.
    QTest::newRow("254 colours exactly")
        << 4 << 255 << 200 << 30 << 3 << 1 << int(QImage::Format_ARGB32);
    QTest::newRow("single pixels everywhere")
        << 2 << 200 << 64 << 64 << 1 << 0 << int(QImage::Format_ARGB32);
    QTest::newRow("runs past 255 pixels")
        << 1 << 4 << 1900 << 6 << 1900 << 1 << int(QImage::Format_ARGB32);
    QTest::newRow("RGB32 images") << 3 << 50 << 90 << 33 << 40 << 1 << int(QImage::Format_RGB32);
    // 250 x 250 pixels in runs of one come to about 62,500 bytes plus the line ends. That is just
    // under the 65,508 bytes at which largeObjectIsFragmented expects an object to be cut.
    QTest::newRow("object just below one segment")
        << 1 << 250 << 250 << 250 << 1 << 1 << int(QImage::Format_ARGB32);
}

void TestIgStream::layoutMatchesReference() {
    QFETCH(int, buttons);
    QFETCH(int, colors);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, maxRun);
    QFETCH(int, commands);
    QFETCH(int, format);

    // White joins every palette as the transparent colour.
    QVector<QRgb> palette = distinctColors(colors - 1, quint32(colors));
    // With white added the palette has `colors` members again: a row of 3 has two visible colours
    // and the transparent one.
    palette.append(0xFFFFFFFF);
    auto menu = makeMenu(
        buttons,
        [&](int b, bool activated) {
            return runsImage(width, height, palette, maxRun, quint32(2 * b + activated),
                             QImage::Format(format));
        },
        commands);

    // The reference is computed from the menu before the writer has touched it, so a writer that
    // altered the menu could not pull the expected bytes along with it.
    const QByteArray expected = referenceMenuStream(menu.get());
    const Built built = build(m_dir, menu.get());
    QCOMPARE(built.result, 0);
    QCOMPARE(int(built.size), built.bytes.size());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    // Every colour of the images has its own opaque entry, the rest are transparent.
    QVector<QImage> images;
    // Selected before activated, button by button, is the order of the object ids.
    for (int b = 0; b < buttons; ++b)
        images << menu->button(b)->selectedImage() << menu->button(b)->activatedImage();
    int opaque = 0;
    // Counting starts at 1 because the reserved entry 0 has T 127 too. The unused entries behind
    // the colours have T 0 and so do not count.
    for (int i = 1; i <= 254; ++i)
        opaque += built.stream.palette[i].T == 127;
    QCOMPARE(opaque, menuColorCount(images, 1000));
    // Sizes are compared first: a wrong length gets its own message, and firstDifference then has
    // two arrays of equal length to work on.
    QCOMPARE(built.bytes.size(), expected.size());
    QVERIFY2(built.bytes == expected, qPrintable(firstDifference(built.bytes, expected)));
}

// More colours than the palette holds: the library's colour reduction gives the palette,
// and then every pixel must take the palette colour nearest to it and the bytes be those
// of the literal layout. Ten pictures, encoded side by side by the library.
void TestIgStream::reducedLayoutMatchesReference_data() {
    // `kind` selects the art in reducedArt, `withAlpha` decides whether opacity comes from the
    // pictures, and the page height also decides the width: 576 means 720 wide, anything else
    // 1920.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withAlpha");
    QTest::addColumn<int>("pageHeight");
    QTest::addColumn<int>("format");

    const int argb = QImage::Format_ARGB32;
    QTest::newRow("anti-aliased buttons") << 0 << false << 1080 << argb;
    QTest::newRow("anti-aliased buttons, RGB32") << 0 << false << 1080 << int(QImage::Format_RGB32);
    QTest::newRow("noise, colours merged into cells") << 1 << false << 1080 << argb;
    QTest::newRow("noise with white of every alpha") << 2 << false << 1080 << argb;
    QTest::newRow("premultiplied noise")
        << 2 << false << 1080 << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("opacity from pictures, anti-aliased") << 0 << true << 1080 << argb;
    QTest::newRow("opacity from pictures, transparent noise") << 2 << true << 1080 << argb;
    QTest::newRow("opacity from pictures, alpha ramp, SD page") << 3 << true << 576 << argb;
}

void TestIgStream::reducedLayoutMatchesReference() {
    QFETCH(int, kind);
    QFETCH(bool, withAlpha);
    QFETCH(int, pageHeight);
    QFETCH(int, format);

    // The pictures grow from 180 x 50 to 212 x 62, so an object put in the wrong slot changes the
    // bytes. Seeds start at 10 * kind and ten are used, so no two kinds share one.
    auto menu = makeMenu(5, [&](int b, bool activated) {
        return reducedArt(kind, 180 + 8 * b, 50 + 3 * b, quint32(10 * kind + 2 * b + activated))
            .convertToFormat(QImage::Format(format));
    });
    // The page size and the opacity mode must be set before the stream is built and before the
    // reference is computed, as both read them from the menu.
    menu->setHeight(pageHeight);
    menu->setWidth(pageHeight == 576 ? 720 : 1920);
    menu->setOpacityFromImages(withAlpha);
    QVector<QImage> images;
    for (int b = 0; b < 5; ++b)
        images << menu->button(b)->selectedImage() << menu->button(b)->activatedImage();
    // The count has to follow the opacity mode, since the two modes differ in which pixels are
    // transparent and so need no palette entry.
    const int colors =
        withAlpha ? menuVisibleColorCount(images, 70000) : menuColorCount(images, 70000);
    // Guards the purpose of the test: with 254 colours or fewer the pictures' own colours would
    // fit and no reduction would take place.
    QVERIFY2(colors > 254, qPrintable(QString::number(colors)));
    // The ten noise pictures have 110,240 pixels together, nearly all of different colours, which
    // is enough to pass 65,536. The count is asked for with 70000 so that it can get that far.
    if (kind == 1)
        QVERIFY2(colors > 65536, qPrintable(QString::number(colors)));

    // The same quantizer settings and picture order give the palette that the reference is built
    // on. What is compared is therefore the choice of entry for each pixel and the encoding; how
    // good the palette is gets measured in manyColoursAreQuantized.
    MenuColorQuantizer quantizer(withAlpha);
    for (const QImage& image : images)
        quantizer.addImage(image);
    quantizer.build(PG_PALETTE_MAX_COLORS);
    // Without this a quantizer that gave no palette to speak of could make both sides agree on an
    // empty picture.
    QVERIFY(quantizer.palette().size() > 1);
    const QByteArray expected = referenceMenuStream(menu.get(), quantizer.palette());

    const Built built = build(m_dir, menu.get());
    QCOMPARE(built.result, 0);
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    QCOMPARE(built.stream.objects.size(), 10);
    QCOMPARE(built.bytes.size(), expected.size());
    QVERIFY2(built.bytes == expected, qPrintable(firstDifference(built.bytes, expected)));
}

// Pins the outline of the smallest useful menu, two buttons with four pictures, against
// written-out values. The layout tests compare with a computed reference; here the numbers can be
// read directly.
void TestIgStream::streamStructure() {
    const QVector<QRgb> colors{0xFFFF0000, 0xFF00FF00, 0xFFFFFFFF};
    auto menu = makeMenu(2, [&](int b, bool a) { return runsImage(30, 10, colors, 9, b * 2 + a); });
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;

    // The first four source packets, 768 bytes, do not depend on the menu.
    QCOMPARE(built.bytes.left(4 * 192), referenceFixedPackets());
    // 6144 bytes are 32 source packets of 192 bytes, one aligned unit. The file must end on such a
    // boundary.
    QCOMPARE(built.bytes.size() % 6144, 0);
    // One composition, one palette, four objects and the end segment, seven in all and in that
    // order. The objects are therefore segments 2 to 5.
    QCOMPARE(s.segments.size(), 1 + 1 + 4 + 1);
    QCOMPARE(s.segments.first().type, 0x18);
    QCOMPARE(s.segments[1].type, 0x14);
    for (int k = 2; k < 6; ++k)
        QCOMPARE(s.segments[k].type, 0x15);
    QCOMPARE(s.segments.last().type, 0x80);

    // Composition: 1920 x 1080, rate code 1, one group per button, records big-endian.
    QCOMPARE(s.ics.width, 1920);
    QCOMPARE(s.ics.height, 1080);
    QCOMPARE(s.ics.frameRate, 1);
    QCOMPARE(s.ics.state, 0x80);
    // Both sequence bits are set, 0x80 for first and 0x40 for last, because this composition fits
    // one segment. A longer one is split, as in longCompositionIsFragmented.
    QCOMPARE(s.ics.sequenceFlags, 0xC0);
    QCOMPARE(s.ics.defaultActivated, 0xFFFF);
    QCOMPARE(s.ics.groups.size(), 2);
    for (int b = 0; b < 2; ++b) {
        // Each group holds a single button whose id is the number of the group, so the group's
        // default button is b as well.
        const igreader::Group& g = s.ics.groups[b];
        QCOMPARE(g.defaultValidButton, b);
        QCOMPARE(g.buttons.size(), 1);
        QCOMPARE(g.buttons[0].id(), b);
        QCOMPARE(g.buttons[0].word(BD_BUTTON_X), 100);
        QCOMPARE(g.buttons[0].word(BD_BUTTON_Y), 100 + 60 * b);
        QCOMPARE(g.buttons[0].selectedFirst(), 2 * b);
        QCOMPARE(g.buttons[0].activatedFirst(), 2 * b + 1);
        QCOMPARE(g.buttons[0].commandCount(), 1);
        // makeMenu numbers the first command of button b as b * 16, so button 1 must show 16 here.
        // A command list attached to the wrong button would be seen.
        QCOMPARE(g.buttons[0].commands[0],
                 QByteArray(reinterpret_cast<const char*>(rawCommand(quint8(b * 16)).bytes), 12));
    }

    // Palette: 255 entries, 0 reserved (T 127), colours from 1, the rest transparent copies.
    QVERIFY(s.havePalette);
    // Entry 255 is the index of transparent pixels and is never sent.
    QVERIFY(!s.paletteSent[255]);
    for (int i = 0; i < 255; ++i)
        QVERIFY(s.paletteSent[i]);
    QCOMPARE(s.palette[0], (igreader::PaletteEntry{0, 0, 0, 127}));
    // Red and green take entries 1 and 2, and white takes none. From entry 3 on the last colour is
    // repeated with T 0, which is why entry 254 has the Y of entry 2.
    QCOMPARE(s.palette[1].T, 127);
    QCOMPARE(s.palette[2].T, 127);
    QCOMPARE(s.palette[3].T, 0);
    QCOMPARE(s.palette[254].Y, s.palette[2].Y);
    QCOMPARE(s.palette[254].T, 0);

    // Null packets fill up to the aligned unit only.
    QVERIFY(s.nullPackets < 32);
    QCOMPARE(s.sourcePackets, built.bytes.size() / 192);
}

// The formats differ in how a pixel is stored: palette indexes, 16-bit colour, grey or
// premultiplied values. In each of them the writer must arrive at the same colour as QImage does.
void TestIgStream::roundTripPixels_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("colors");
    QTest::addColumn<int>("format");
    QTest::newRow("ARGB32") << 3 << 40 << int(QImage::Format_ARGB32);
    QTest::newRow("RGB888") << 2 << 20 << int(QImage::Format_RGB888);
    QTest::newRow("Indexed8") << 2 << 16 << int(QImage::Format_Indexed8);
    QTest::newRow("RGB16") << 2 << 12 << int(QImage::Format_RGB16);
    QTest::newRow("premultiplied") << 2 << 20 << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("Grayscale8") << 1 << 10 << int(QImage::Format_Grayscale8);
}

void TestIgStream::roundTripPixels() {
    QFETCH(int, buttons);
    QFETCH(int, colors);
    QFETCH(int, format);
    QVector<QRgb> palette = distinctColors(colors, 77);
    palette.append(0xFFFFFFFF);
    // With opacity taken from the menu, not from the pictures, this half-transparent colour must
    // still come back with T 127. Its premultiplied components must be divided out first, or the
    // colour would be too dark.
    if (format == QImage::Format_ARGB32_Premultiplied)
        palette.append(qRgba(200, 40, 10, 128)); // semi-transparent: read unpremultiplied
    auto menu = makeMenu(buttons, [&](int b, bool a) {
        return runsImage(33 + b, 17, palette, 12, quint32(b * 5 + a), QImage::Format(format));
    });
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    QCOMPARE(built.stream.objects.size(), 2 * buttons);
    for (int b = 0; b < buttons; ++b)
        for (bool a : {false, true}) {
            // The bool counts as 0 or 1, so button 1 has objects 2 and 3.
            const igreader::Object* o = objectById(built.stream, 2 * b + a);
            QVERIFY(o);
            CBDButton* button = menu->button(b);
            // The comparison uses the picture held by the menu, not the colour list. Some formats
            // change the colours on conversion, grey and 16-bit ones for instance, and that loss
            // is no fault of the stream.
            const QString err = comparePixels(
                built.stream, *o, a ? button->activatedImage() : button->selectedImage());
            QVERIFY2(err.isEmpty(), qPrintable(err));
        }
}

void TestIgStream::segmentTimestamps_data() {
    QTest::addColumn<int>("buttons");
    QTest::newRow("no buttons") << 0;
    QTest::newRow("two buttons") << 2;
    QTest::newRow("five buttons") << 5;
}

// Objects are decoded in a chain: each takes 1787 ticks of the 90 kHz clock and starts when the
// one before is done. The first starts at 1029795, the decode time of the composition, and the end
// segment carries the time the last one finishes.
void TestIgStream::segmentTimestamps() {
    QFETCH(int, buttons);
    const QVector<QRgb> colors{0xFF102030, 0xFFFFFFFF};
    auto menu = makeMenu(buttons, [&](int b, bool a) { return runsImage(8, 4, colors, 3, b + a); });
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;
    QCOMPARE(s.segments.first().pts, qint64(1048560));
    QCOMPARE(s.segments.first().dts, qint64(1029795));
    QCOMPARE(s.segments[1].pts, qint64(1029795));
    // -1 stands for a segment without a decode time of its own; the palette has only a PTS.
    QCOMPARE(s.segments[1].dts, qint64(-1));
    const int n = 2 * buttons;
    QCOMPARE(s.objects.size(), n);
    for (int k = 0; k < n; ++k) {
        QCOMPARE(s.objects[k].pts, qint64(1029795 + 1787 * (k + 1)));
        QCOMPARE(s.objects[k].dts, qint64(1029795 + 1787 * k));
    }
    // Without buttons n is 0 and the end falls on 1029795 itself, together with the palette.
    QCOMPARE(s.endPts, qint64(1029795 + 1787 * n));
    // The fourth object starts after three steps, 1029795 + 5361 = 1035156, and is done after
    // four, 1029795 + 7148 = 1036943.
    if (buttons == 2) { // the worked example
        QCOMPARE(s.objects[3].pts, qint64(1036943));
        QCOMPARE(s.objects[3].dts, qint64(1035156));
        QCOMPARE(s.endPts, qint64(1036943));
    }
}

// ---- mended faults

void TestIgStream::secondBuildIsIdentical() {
    const QVector<QRgb> colors{0xFF800000, 0xFF008000, 0xFF000080, 0xFFFFFFFF};
    auto menu = makeMenu(
        3, [&](int b, bool a) { return runsImage(50, 20, colors, 7, b * 3 + a); }, 2);
    QByteArray before[3];
    // A copy of each record from before the first build. The stream stores words big-endian, so a
    // writer that swapped them inside the menu would leave changed records, and the next build
    // would swap them back.
    for (int b = 0; b < 3; ++b)
        before[b] = QByteArray(reinterpret_cast<const char*>(menu->button(b)->buttonHeader()), 35);

    const Built first = build(m_dir, menu.get(), "first.m2ts");
    const Built second = build(m_dir, menu.get(), "second.m2ts");
    QVERIFY2(second.readError.isEmpty(), qPrintable(second.readError));
    QCOMPARE(second.bytes, first.bytes);
    for (int b = 0; b < 3; ++b) {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(menu->button(b)->buttonHeader()), 35),
                 before[b]);
        // Checks the second stream by value too: two builds that were wrong in the same way would
        // still have equal bytes. A command count of 2 shows that nothing was added up between the
        // builds.
        QCOMPARE(second.stream.ics.groups[b].buttons[0].word(BD_BUTTON_Y), 100 + 60 * b);
        QCOMPARE(second.stream.ics.groups[b].buttons[0].commandCount(), 2);
    }
}

void TestIgStream::packedPicturesGiveTheSameBytes_data() {
    QTest::addColumn<bool>("opacityFromImages");
    QTest::addColumn<bool>("manyColours");
    QTest::newRow("half-opaque, palette of the pictures' own colours") << false << false;
    QTest::newRow("half-opaque, reduced colours") << false << true;
    QTest::newRow("pictures' alpha, own colours") << true << false;
    QTest::newRow("pictures' alpha, reduced colours") << true << true;
}

// Large pictures of art on a clear page are held as runs until the stream is
// made; the stream is the same byte for byte as from the pictures themselves.
void TestIgStream::packedPicturesGiveTheSameBytes() {
    QFETCH(bool, opacityFromImages);
    QFETCH(bool, manyColours);
    // The page must be of the colour that means transparent in the mode at hand: white when
    // opacity is the menu's, alpha 0 when it comes from the pictures.
    const QColor clear = opacityFromImages ? QColor(Qt::transparent) : QColor(Qt::white);
    // 300 x 80 pixels of art on 1,280,000 pixels of page, less than two percent, so nearly all of
    // the picture is long clear runs. The art moves with the button and the state, so no two slots
    // have it in the same place.
    auto page = [&](int b, bool a) {
        QImage img(1600, 800, QImage::Format_ARGB32);
        img.fill(clear);
        const QImage art = manyColours ? reducedArt(0, 300, 80, quint32(b * 2 + a))
                                       : runsImage(300, 80, {0xFF800000, 0xFF008000, 0xFF000080}, 9,
                                                   quint32(b * 2 + a));
        QPainter p(&img);
        p.drawImage(100 + 350 * b, 200 + 100 * a, art);
        return img;
    };
    auto menu = makeMenu(3, page);
    menu->setOpacityFromImages(opacityFromImages);
    // This picture is drawn just like the activated one of the same button, yet it becomes an
    // object of its own. That makes 6 + 1 = 7 objects at the end.
    menu->button(1)->setNormalImage(page(1, true));
    // Comes after the normal picture is set, so that the records can name it.
    menu->fillButtonStates();
    // Shows that the first build really starts from runs. Without it both builds might take the
    // same path and their equality would prove nothing.
    for (int b = 0; b < 3; ++b)
        QVERIFY(menu->button(b)->picture(CBDButton::SelectedState).isPacked());
    const Built packed = build(m_dir, menu.get(), "packed.m2ts");
    QVERIFY2(packed.readError.isEmpty(), qPrintable(packed.readError));
    // Handed out as images, the pictures are taken as they are.
    for (int b = 0; b < 3; ++b) {
        // The calls are made for their side effect: asking for a picture as an image turns the
        // stored runs back into pixels. Hence the packed build has to come first, and no getter
        // may be called before it.
        menu->button(b)->selectedImage();
        menu->button(b)->activatedImage();
        menu->button(b)->normalImage();
        QVERIFY(!menu->button(b)->picture(CBDButton::SelectedState).isPacked());
    }
    const Built whole = build(m_dir, menu.get(), "whole.m2ts");
    QVERIFY2(packed.bytes == whole.bytes, qPrintable(firstDifference(packed.bytes, whole.bytes)));
    QCOMPARE(packed.stream.objects.size(), 7);
}

void TestIgStream::manyColoursAreQuantized() {
    // Two anti-aliased buttons with thousands of colours between them.
    auto menu = makeMenu(2, [](int b, bool a) {
        const QColor from = b == 0 ? QColor(30, 90, 200) : QColor(200, 40, 40);
        const QColor to = a ? QColor(250, 200, 60) : QColor(10, 20, 40);
        return antiAliasedButton(220, 64, from, to);
    });
    // Taken in object id order, so that originals[k] is the source of object k in the loop below.
    QVector<QImage> originals;
    for (int b = 0; b < 2; ++b)
        originals << menu->button(b)->selectedImage() << menu->button(b)->activatedImage();
    // Pixels whose colour is white in any alpha are left out, as they take no palette entry. More
    // than 1000 others guarantee that the 254 entries cannot hold them all.
    QSet<QRgb> distinct;
    for (const QImage& img : originals)
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                    distinct.insert(img.pixel(x, y));
    QVERIFY2(distinct.size() > 1000, qPrintable(QString::number(distinct.size())));

    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;
    QVERIFY(!s.paletteSent[255]);

    // Error of every pixel in palette units (Y, Cr, Cb) against its exact conversion.
    double sum = 0;
    int maxErr = 0, count = 0;
    QSet<int> used;
    for (int k = 0; k < 4; ++k) {
        const igreader::Object* o = objectById(s, k);
        QVERIFY(o);
        const QImage& img = originals[k];
        QCOMPARE(o->width, img.width());
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb v = img.pixel(x, y);
                const int idx = o->pixels[y * o->width + x];
                if ((v & 0xFFFFFF) == 0xFFFFFF) {
                    QCOMPARE(idx, 255);
                    continue;
                }
                // A visible pixel may use neither the reserved entry 0 nor the transparent 255,
                // even if one of them were the nearest in colour.
                QVERIFY2(idx >= 1 && idx <= 254, qPrintable(QString::number(idx)));
                used.insert(idx);
                const igreader::PaletteEntry want = expectedEntry(v);
                const igreader::PaletteEntry got = s.palette[idx];
                QCOMPARE(got.T, 127);
                // The error of a pixel is the largest of its three component differences: 2, 5 and
                // 1 count as 5.
                const int e = qMax(qAbs(got.Y - want.Y),
                                   qMax(qAbs(got.Cr - want.Cr), qAbs(got.Cb - want.Cb)));
                maxErr = qMax(maxErr, e);
                sum += e;
                ++count;
            }
    }
    // `count` cannot be zero here, because more than a thousand colours other than white were
    // found above.
    const double mean = sum / count;
    qInfo("quantized %d colours to %d entries: mean error %.2f, max error %d (Y/Cr/Cb units)",
          int(distinct.size()), int(used.size()), mean, maxErr);
    // The mean limits the overall loss, the maximum keeps a few pixels from being far off while
    // the mean still looks good. The figures are printed before the checks, so they are on record
    // when one fails.
    QVERIFY(used.size() <= 254);
    QVERIFY2(mean <= 1.5, qPrintable(QString::number(mean)));
    QVERIFY2(maxErr <= 12, qPrintable(QString::number(maxErr)));
}

void TestIgStream::missingImagesKeepObjectIds_data() {
    QTest::addColumn<QString>(
        "missing"); // per button: s = no selected, a = no activated, - = both there
    QTest::newRow("first selected missing") << "s--";
    QTest::newRow("middle activated missing") << "-a-";
    QTest::newRow("all selected missing") << "sss";
    QTest::newRow("mixed") << "as-";
}

void TestIgStream::missingImagesKeepObjectIds() {
    QFETCH(QString, missing);
    const QVector<QRgb> colors{0xFF202020, 0xFFC0C000, 0xFFFFFFFF};
    const int buttons = missing.size();
    // Every image its own size, so a size taken from another slot shows.
    auto menu = makeMenu(buttons, [&](int b, bool a) {
        // A null image stands for a picture never set. The slot keeps its id all the same: with
        // "s--" the stream holds objects 1 to 5 and no object 0.
        const QChar m = missing[b];
        if ((m == 's' && !a) || (m == 'a' && a))
            return QImage();
        // The widths are 20, 23, 27, 30, 34 and 37 for the six slots of three buttons, so the size
        // alone tells which slot a picture came from.
        return runsImage(20 + 7 * b + 3 * a, 5 + b + 2 * a, colors, 4, b * 2 + a);
    });
    // makeMenu fills the records as if all pictures were there. The states without one have to be
    // cleared first, or the validation below would refuse the menu.
    for (int b = 0; b < buttons; ++b) { // records point at nothing where the image is missing
        if (missing[b] == 's') {
            ButtonRecord(menu->button(b)).selected(BD_BUTTON_NO_OBJECT, BD_BUTTON_NO_OBJECT);
        }
        if (missing[b] == 'a') {
            ButtonRecord(menu->button(b)).activated(BD_BUTTON_NO_OBJECT, BD_BUTTON_NO_OBJECT);
        }
    }
    QCOMPARE(validateMenuGraphics(menu.get()), QString());

    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    int expectedObjects = 0;
    for (int b = 0; b < buttons; ++b)
        for (bool a : {false, true}) {
            const igreader::Object* o = objectById(built.stream, 2 * b + a);
            const QImage& img =
                a ? menu->button(b)->activatedImage() : menu->button(b)->selectedImage();
            // The absent object must really be absent. If the ids closed up, the next picture
            // would turn up under this number.
            if (img.isNull()) {
                QVERIFY2(!o, qPrintable(QStringLiteral("object %1 present").arg(2 * b + a)));
                continue;
            }
            ++expectedObjects;
            QVERIFY2(o, qPrintable(QStringLiteral("object %1 missing").arg(2 * b + a)));
            const QString err = comparePixels(built.stream, *o, img);
            QVERIFY2(err.isEmpty(), qPrintable(err));
        }
    QCOMPARE(built.stream.objects.size(), expectedObjects);

    // A record still naming the missing picture is what the build refuses.
    int b = 0;
    // Each row has at least one missing picture, so the search ends. For "-a-" it stops at b = 1,
    // and the record is pointed at object 2 * 1 + 1 = 3.
    while (missing[b] == '-')
        ++b;
    const quint16 missingObject = quint16(2 * b + (missing[b] == 'a'));
    if (missing[b] == 's')
        ButtonRecord(menu->button(b)).selected(missingObject, missingObject);
    else
        ButtonRecord(menu->button(b)).activated(missingObject, missingObject);
    const QString problem = validateMenuGraphics(menu.get());
    // The message has to name the button as well as the cause, so that the user can find the
    // picture to add.
    QVERIFY2(problem.contains(QStringLiteral("Button %1").arg(b)), qPrintable(problem));
    QVERIFY2(problem.contains(QStringLiteral("no image")), qPrintable(problem));
}

// Between 1029795 and the composition's PTS of 1048560 lie 18765 ticks. Ten objects of 1787 need
// 17870 and fit; twelve would need 21444, so the time is divided among them: 1563 ticks each, 469
// for 40 objects and 36 for 510.
void TestIgStream::manyObjectsDecodeBeforeComposition_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("step");
    QTest::newRow("10 images, usual step") << 5 << 1787;
    QTest::newRow("12 images") << 6 << 18765 / 12;
    QTest::newRow("40 images") << 20 << 18765 / 40;
    QTest::newRow("510 images") << 255 << 18765 / 510;
}

void TestIgStream::manyObjectsDecodeBeforeComposition() {
    QFETCH(int, buttons);
    QFETCH(int, step);
    const QVector<QRgb> colors{0xFF336699, 0xFFFFFFFF};
    auto menu = makeMenu(
        buttons, [&](int b, bool a) { return runsImage(6, 3, colors, 2, b + a); }, 0);
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;
    const int n = 2 * buttons;
    QCOMPARE(s.objects.size(), n);
    for (int k = 0; k < n; ++k) {
        QCOMPARE(s.objects[k].id, k);
        QCOMPARE(s.objects[k].dts, qint64(1029795 + step * k));
        QCOMPARE(s.objects[k].pts, qint64(1029795 + step * (k + 1)));
    }
    // The division rounds down, so the last object is never late: 510 steps of 36 make 18360 of
    // the 18765 ticks. The end segment again goes with the last object.
    QVERIFY(s.objects.last().pts <= s.segments.first().pts);
    QCOMPARE(s.endPts, s.objects.last().pts);
}

void TestIgStream::largeObjectIsFragmented() {
    // A detailed 400 x 400 button: one byte per pixel, about 160,000 bytes of runs.
    const QVector<QRgb> colors = distinctColors(200, 9);
    // Runs of one pixel defeat the run-length coding, which is what makes the objects large enough
    // to be cut.
    auto menu = makeMenu(1, [&](int, bool a) { return runsImage(400, 400, colors, 1, 40 + a); });
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;
    QCOMPARE(s.objects.size(), 2);
    for (int k = 0; k < 2; ++k) {
        const igreader::Object& o = s.objects[k];
        // More than two full fragments of 65,508 bytes, so three are needed: two full ones and the
        // rest.
        QVERIFY(o.rle.size() > 2 * 65508);
        QCOMPARE(o.fragments, 3);
        const QString err = comparePixels(
            s, o, k ? menu->button(0)->activatedImage() : menu->button(0)->selectedImage());
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    // Fragment flags: first, middle, last; each fragment fits its PES packet.
    QVector<int> flags;
    for (const igreader::Segment& seg : s.segments)
        if (seg.type == 0x15) {
            // Byte 6 follows the segment's type and length, three bytes, and the object's id and
            // version, three more.
            flags << quint8(seg.bytes[6]);
            // A PES packet gives its length in 16 bits and counts the 13 header bytes that follow
            // the length field when both PTS and DTS are there. Header and fragment together must
            // stay within 65535.
            QVERIFY(seg.bytes.size() + 13 <= 65535);
        }
    QCOMPARE(flags, (QVector<int>{0x80, 0x00, 0x40, 0x80, 0x00, 0x40}));
}

void TestIgStream::wideImageSplitsRuns() {
    // 20,000 pixels of one colour do not fit one 14-bit run; the stream stays readable.
    auto menu = makeMenu(1, [](int, bool a) {
        QImage img(20000, 2, QImage::Format_ARGB32);
        // The selected picture is all white and the activated one all blue, so both transparent
        // and coloured runs are split. 20,000 pixels become one run of 16,383, the most that 14
        // bits hold, and one of 3,617 or a similar division.
        img.fill(a ? 0xFF0000C0 : 0xFFFFFFFF);
        return img;
    });
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    QCOMPARE(built.stream.objects.size(), 2);
    for (int k = 0; k < 2; ++k) {
        const QString err =
            comparePixels(built.stream, built.stream.objects[k],
                          k ? menu->button(0)->activatedImage() : menu->button(0)->selectedImage());
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    // The validation still objects to a picture wider than the 1920 of the page. The writer does
    // not depend on it and makes a readable stream all the same.
    QVERIFY(validateMenuGraphics(menu.get()).contains(QStringLiteral("larger than the menu")));
}

void TestIgStream::longCompositionIsFragmented() {
    // 3 buttons of 2,000 commands: 72,155 bytes of composition, more than one PES packet.
    const QVector<QRgb> colors{0xFF445566, 0xFFFFFFFF};
    auto menu = makeMenu(3, [&](int b, bool a) { return runsImage(10, 4, colors, 3, b + a); });
    // Counting starts at 1 because makeMenu has already given each button one command. 6,000
    // commands of 12 bytes make 72,000 of the 72,155 bytes.
    for (int b = 0; b < 3; ++b)
        for (int i = 1; i < 2000; ++i)
            menu->button(b)->addCommand(rawCommand(quint8(i)));
    QCOMPARE(validateMenuGraphics(menu.get()), QString());
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Composition& ics = built.stream.ics;
    QCOMPARE(ics.fragments, 2);
    QCOMPARE(ics.dataLength, 72155 - 15);
    QCOMPARE(ics.groups.size(), 3);
    for (int b = 0; b < 3; ++b) {
        const igreader::Button& button = ics.groups[b].buttons[0];
        QCOMPARE(button.commandCount(), 2000);
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(
                button.commands[i],
                QByteArray(reinterpret_cast<const char*>(menu->button(b)->command(i)->bytes), 12));
    }
    // Both parts of the composition come before the palette, so every later segment moves up by
    // one compared with streamStructure.
    QCOMPARE(built.stream.segments[0].type, 0x18);
    QCOMPARE(built.stream.segments[1].type, 0x18);
    QCOMPARE(built.stream.segments[2].type, 0x14);
}

// ---- bad input: a well-formed stream and a reason

// ---- normal pictures and opacity from the pictures

void TestIgStream::normalPicturesFollowOtherObjects_data() {
    // A normal picture of button b has the id 2 * buttons + b, whether or not the buttons before
    // it have one. In "-n-" the ids are 0 to 5 and then 7; 6 stays unused.
    QTest::addColumn<QString>("normals"); // per button: n = has a normal picture
    QTest::newRow("every button") << "nnn";
    QTest::newRow("middle button only") << "-n-";
    QTest::newRow("twelve buttons, 36 objects") << "nnnnnnnnnnnn";
}

void TestIgStream::normalPicturesFollowOtherObjects() {
    QFETCH(QString, normals);
    const int buttons = normals.size();
    const QVector<QRgb> colors{0xFF404040, 0xFF0000C0, 0xFFFFFFFF};
    auto menu = makeMenu(buttons, [&](int b, bool a) {
        return runsImage(24 + b, 8 + a, colors, 5, quint32(b * 2 + a));
    });
    for (int b = 0; b < buttons; ++b)
        if (normals[b] == 'n')
            menu->button(b)->setNormalImage(runsImage(30 + b, 6, colors, 3, quint32(100 + b)));
    // Writes the object numbers of the normal pictures into the records, so it must follow the
    // setters and precede the validation and the build.
    menu->fillButtonStates();
    QCOMPARE(validateMenuGraphics(menu.get()), QString());

    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;
    QVector<int> ids;
    for (const igreader::Object& o : s.objects)
        ids << o.id;
    QVector<int> expected;
    // All selected and activated pictures come first, then the normal ones. Adding normal pictures
    // thus leaves the ids of the others as they were.
    for (int b = 0; b < buttons; ++b)
        expected << 2 * b << 2 * b + 1;
    for (int b = 0; b < buttons; ++b)
        if (normals[b] == 'n')
            expected << 2 * buttons + b;
    QCOMPARE(ids, expected);

    for (int b = 0; b < buttons; ++b) {
        const igreader::Button& record = s.ics.groups[b].buttons[0];
        // 0xFFFF in both the first and the last word means that the button has no normal picture.
        const int normal = normals[b] == 'n' ? 2 * buttons + b : 0xFFFF;
        QCOMPARE(record.word(BD_BUTTON_NORMAL_FIRST), normal);
        QCOMPARE(record.word(BD_BUTTON_NORMAL_LAST), normal);
        QCOMPARE(record.selectedFirst(), 2 * b);
        QCOMPARE(record.activatedFirst(), 2 * b + 1);
        if (normals[b] == 'n') {
            const igreader::Object* o = objectById(s, normal);
            QVERIFY(o);
            const QString err = comparePixels(s, *o, menu->button(b)->normalImage());
            QVERIFY2(err.isEmpty(), qPrintable(err));
        }
    }
    // Every object is decoded, one after the other, by the time the page is shown.
    const qint64 shown = s.segments.first().pts;
    // Checked as order and limits instead of exact times, since the step depends on the number of
    // objects: 36 objects get 18765 / 36 = 521 ticks each.
    for (int k = 0; k < s.objects.size(); ++k) {
        QVERIFY(s.objects[k].pts <= shown);
        QVERIFY(s.objects[k].dts < s.objects[k].pts);
        if (k > 0)
            QVERIFY(s.objects[k].dts >= s.objects[k - 1].pts);
    }
    QVERIFY(s.endPts <= shown);

    // A record naming a normal object that is not there is refused.
    const int without = normals.indexOf(QLatin1Char('-'));
    // Rows in which every button has a normal picture find no '-' and skip this part. In "-n-"
    // button 0 is made to name object 6, which does not exist.
    if (without >= 0) {
        const quint16 missingObject = quint16(2 * buttons + without);
        ButtonRecord(menu->button(without)).normal(missingObject, missingObject);
        const QString problem = validateMenuGraphics(menu.get());
        QVERIFY2(problem.contains(QStringLiteral("normal state")), qPrintable(problem));
    }
}

void TestIgStream::opacityFromPictures_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("matrix");
    QTest::newRow("HD page, BT.709") << 1080 << int(PG_MATRIX_BT709);
    QTest::newRow("SD page, BT.601") << 576 << int(PG_MATRIX_BT601);
}

// Each visible pixel comes back as its own entry with T = its alpha; fully transparent
// pixels use entry 255 whatever their colour, and opaque white is drawn.
void TestIgStream::opacityFromPictures() {
    QFETCH(int, height);
    QFETCH(int, matrix);
    QImage img(64, 4, QImage::Format_ARGB32);
    // The picture needs 63 entries for the first row, 1 for the white and 64 for the last row.
    // These 128 fit the palette, so no colours are merged and each pixel can be held to its exact
    // entry.
    for (int x = 0; x < 64; ++x) {
        img.setPixel(x, 0, qRgba(255, 0, 0, x * 4));     // alpha ramp, 0 at the left
        img.setPixel(x, 1, qRgba(255, 255, 255, 255));   // opaque white
        img.setPixel(x, 2, qRgba(x * 4, 90, 200, 0));    // invisible whatever the colour
        img.setPixel(x, 3, qRgba(0, 0, x * 4, 200 - x)); // both change
    }
    // Both states get the same picture; looking at object 0 is enough.
    auto menu = makeMenu(1, [&](int, bool) { return img; });
    menu->setHeight(height);
    menu->setWidth(height == 576 ? 720 : 1920);
    menu->setOpacityFromImages(true);
    const Built built = build(m_dir, menu.get());
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const igreader::Stream& s = built.stream;
    const igreader::Object* o = objectById(s, 0);
    QVERIFY(o);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb v = img.pixel(x, y);
            const int idx = o->pixels[y * o->width + x];
            const QString where = QStringLiteral("(%1,%2) index %3").arg(x).arg(y).arg(idx);
            // The alpha alone decides here, unlike in expectedEntry, where white is transparent
            // and alpha plays no part.
            if (qAlpha(v) == 0) {
                QVERIFY2(idx == 255, qPrintable(where));
                continue;
            }
            QVERIFY2(idx > 0 && idx < 255 && s.paletteSent[idx], qPrintable(where));
            // The matrix comes from the test row, so a page encoded with the other one gives
            // different Y, Cr and Cb and fails. T is checked once more against the pixel's alpha,
            // without going through the library's conversion.
            const PG_PALETTE_ENTRY e = argb_to_palette_entry(v, PG_MATRIX_E(matrix));
            QVERIFY2(s.palette[idx] == (igreader::PaletteEntry{e.Y, e.Cr, e.Cb, e.T}),
                     qPrintable(where));
            QCOMPARE(s.palette[idx].T, qAlpha(v));
        }
}

// `problem` is a piece of the message that validation must give, `objects` the number of objects
// the stream still holds. The two are independent: an oversized picture is reported and yet
// written, while one too wide for a 16-bit width is left out.
void TestIgStream::badInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("objects");
    QTest::newRow("no buttons") << "none"
                                << "no buttons" << 0;
    QTest::newRow("null images") << "null"
                                 << "no image" << 0;
    QTest::newRow("0 x 0 images") << "empty"
                                  << "no image" << 0;
    QTest::newRow("image larger than the menu") << "large"
                                                << "larger than the menu" << 2;
    QTest::newRow("menu size not set") << "nosize"
                                       << "picture size" << 2;
    // The composition stops at 255 buttons, but the pictures of all 256 are written, hence 512
    // objects.
    QTest::newRow("256 buttons") << "many"
                                 << "at most 255" << 512;
    QTest::newRow("image wider than 65535") << "huge"
                                            << "larger than the menu" << 0;
    QTest::newRow("65536 commands on a button") << "commands"
                                                << "at most 65535" << 2;
}

// Whatever the menu, the writer must return 0 and leave a stream that the reader accepts and that
// has its end segment. Explaining the problem is left to validateMenuGraphics.
void TestIgStream::badInput() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QFETCH(int, objects);
    const QVector<QRgb> colors{0xFF445566, 0xFFFFFFFF};
    int buttons = kind == "none" ? 0 : kind == "many" ? 256 : 1;
    auto menu = makeMenu(buttons, [&](int b, bool a) {
        if (kind == "null")
            return QImage();
        // Qt makes a null image of a 0 x 0 size, so this row ends up in the same state as the one
        // before by another way.
        if (kind == "empty")
            return QImage(0, 0, QImage::Format_ARGB32);
        // One pixel wider than the page, the smallest excess there is.
        if (kind == "large")
            return runsImage(1921, 20, colors, 50, a);
        if (kind == "huge")
            return runsImage(70000, 1, colors, 5000, a);
        return runsImage(4, 2, colors, 2, b + a);
    });
    if (kind == "nosize") {
        menu->setWidth(0);
        menu->setHeight(0);
    }
    // Together with the one from makeMenu the button has 65,537 commands. The stream must hold
    // 65,535, the most a 16-bit count can give, instead of a count that wrapped round to 1.
    if (kind == "commands")
        for (int i = 0; i < 65536; ++i)
            menu->button(0)->addCommand(rawCommand(1));

    const QString message = validateMenuGraphics(menu.get());
    QVERIFY2(message.contains(problem), qPrintable(message));

    const Built built = build(m_dir, menu.get());
    QCOMPARE(built.result, 0);
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    QCOMPARE(built.stream.objects.size(), objects);
    QVERIFY(built.stream.haveEnd);
    QCOMPARE(built.stream.ics.groups.size(), qMin(buttons, 255));
    if (kind == "commands")
        QCOMPARE(built.stream.ics.groups[0].buttons[0].commandCount(), 65535);
    QCOMPARE(built.bytes.size() % 6144, 0);
}

void TestIgStream::validationAcceptsWorkingMenu() {
    const QVector<QRgb> colors{0xFF445566, 0xFFFFFFFF};
    auto menu = makeMenu(3, [&](int b, bool a) { return runsImage(300, 80, colors, 9, b + a); });
    QCOMPARE(validateMenuGraphics(menu.get()), QString());
    QVERIFY(!validateMenuGraphics(nullptr).isEmpty());
    // A state range running into a missing object is caught as well.
    ButtonRecord(menu->button(2)).word(BD_BUTTON_ACTIVATED_LAST, 6);
    QVERIFY(validateMenuGraphics(menu.get()).contains(QStringLiteral("object 6")));
}

void TestIgStream::unwritablePathFails() {
    auto menu = makeMenu(1, [](int, bool) { return QImage(); });
    // Any value but 0 will do: it shows that a failed build resets the size and does not leave the
    // caller's old number standing.
    unsigned int size = 123;
    QCOMPARE(m2ts_build(QFile::encodeName(m_dir.filePath("no/such/dir/x.m2ts")).constData(),
                        menu.get(), &size),
             -1);
    QCOMPARE(size, 0u);
    // A null path is answered with the same -1 as one that cannot be opened.
    QCOMPARE(m2ts_build(nullptr, menu.get(), &size), -1);
    // A null menu still gives a readable stream with an empty composition.
    const Built built = build(m_dir, nullptr);
    QCOMPARE(built.result, 0);
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    QCOMPARE(built.stream.ics.groups.size(), 0);
}

// ---- a real reader

void TestIgStream::ffprobeReadsMenuStream_data() {
    // `side` is the edge of the square pictures and also selects the case. At 400 the runs are one
    // pixel long, so the objects are cut; a negative value means tiny 1 x 1 pictures and 2000
    // commands per button, so the composition is cut instead.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("side");
    QTest::newRow("two buttons") << 2 << 60;
    QTest::newRow("fragmented objects") << 1 << 400;
    QTest::newRow("fragmented composition") << 3 << -1;
}

void TestIgStream::ffprobeReadsMenuStream() {
    QFETCH(int, buttons);
    QFETCH(int, side);
    const QVector<QRgb> colors = distinctColors(100, 4);
    auto menu = makeMenu(
        buttons,
        [&](int b, bool a) {
            return runsImage(qAbs(side), qAbs(side), colors, side > 100 ? 1 : 9, b * 2 + a);
        },
        side < 0 ? 2000 : 1);
    const Built built = build(m_dir, menu.get(), "probe.m2ts");
    QVERIFY2(built.readError.isEmpty(), qPrintable(built.readError));
    const QString path = m_dir.filePath("probe.m2ts");

    const QString json = testclips::ffprobe({"-v", "error", "-show_programs", "-show_streams",
                                             "-show_format", "-show_packets", "-of", "json", path});
    const QJsonObject root = QJsonDocument::fromJson(json.toUtf8()).object();
    QVERIFY2(!root.isEmpty(), qPrintable(json));
    QCOMPARE(root.value("format").toObject().value("format_name").toString(), QString("mpegts"));
    const QJsonArray programs = root.value("programs").toArray();
    QCOMPARE(programs.size(), 1);
    const QJsonObject program = programs[0].toObject();
    QCOMPARE(program.value("program_id").toInt(), 1);
    // The program map, the clock and the menu stream each have a fixed PID that must match here:
    // 0x100, 0x1001 and 0x1400.
    QCOMPARE(program.value("pmt_pid").toInt(), 0x100);
    QCOMPARE(program.value("pcr_pid").toInt(), 0x1001);
    const QJsonArray streams = program.value("streams").toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams[0].toObject();
    QCOMPARE(stream.value("id").toString(), QString("0x1400"));
    QCOMPARE(stream.value("codec_tag").toString(), QString("0x0091")); // interactive graphics
    // The composition comes first in the file, so its PTS is the start, although the palette and
    // the objects behind it carry earlier times.
    QCOMPARE(stream.value("start_pts").toInt(), 1048560);
    QCOMPARE(root.value("streams").toArray().size(), 1);

    // FFmpeg's demuxer hands out one packet per PES packet: one per segment or fragment.
    const QJsonArray packets = root.value("packets").toArray();
    // The rows give 7, 9 and 10 packets. With the cut objects, for example, there are one
    // composition, one palette, two objects of three fragments each and the end.
    QCOMPARE(packets.size(), built.stream.segments.size());
    for (int i = 0; i < packets.size(); ++i) {
        const QJsonObject p = packets[i].toObject();
        const igreader::Segment& seg = built.stream.segments[i];
        QCOMPARE(p.value("stream_index").toInt(), 0);
        // ffprobe writes the size as a JSON string but the times as numbers, so the two are read
        // in different ways.
        QCOMPARE(p.value("size").toString().toInt(), seg.bytes.size());
        QCOMPARE(qint64(p.value("pts").toDouble()), seg.pts);
        // Where a packet has no decode time ffprobe reports the PTS in its place, so the reader's
        // -1 is replaced before comparing.
        QCOMPARE(qint64(p.value("dts").toDouble()), seg.dts < 0 ? seg.pts : seg.dts);
    }
}

// The class is defined in this source file and not in a header, so the generated meta-object code
// has to be included below it.
QTEST_MAIN(TestIgStream)
#include "tst_igstream.moc"
