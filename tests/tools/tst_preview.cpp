// Menu previews of discs built by the library: button pictures of solid colours at known
// places over a background of two known colours. The pictures must show what
// a player composes: the colours the menu palette carries, at its opacity, and
// the background's first frame everywhere else.

#include "clirun.h"
#include "preview.h"

#include "support/testclips.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/igmenu/rle.h>
#include <bdforge/project/project.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// Builds one small disc, asks the preview code for pictures of its menus, and compares sampled
// pixels with colours worked out independently. The ButtonDef tables drive both sides: writeDisc
// turns them into menus, and checkPicture turns the same tables into expected pixels. initTestCase
// builds the disc and decodes each menu's background with FFmpeg into g_reference, and it must
// succeed before the other tests can use either. Some tests call the preview functions directly,
// while others run the command line and check its exit codes, messages and files.
constexpr int kPageWidth = 1920;
constexpr int kPageHeight = 1080;

// The background: top half one colour, bottom half another.
constexpr QRgb kTopColour = 0xFF2040C0;
// The two halves differ by at least 96 in each channel (0x40 against 0xA0 in green), far beyond
// the tolerances used below, so a picture with its halves swapped or shifted cannot pass by
// accident.
constexpr QRgb kBottomColour = 0xFFC0A020;

// One description serves both to build a button and to predict its pixels, so a change here moves
// both together. The selected and activated colours of a button must differ, because checkPicture
// tells the two states apart by colour alone. A default QRect as the hole means the picture is
// solid.
struct ButtonDef {
    QRect area;
    QRgb selected;
    QRgb activated;
    QRect hole; // white (transparent) part of the selected picture, relative to the area
    bool autoAction = false;
    QVector<BD_COMMAND> commands;
};

BD_COMMAND jumpTitle(unsigned short index) {
    BD_COMMAND c;
    VM_Branch_JumpTitle(index, 0, 0, c.bytes);
    return c;
}

BD_COMMAND playList(unsigned short playlist) {
    BD_COMMAND c;
    VM_Branch_Play_List(playlist, 0, 0, c.bytes);
    return c;
}

// Menu 0: three buttons, one straddling the background's two halves.
QVector<ButtonDef> menu0Buttons() {
    // Between them the buttons carry a title jump, a playlist command and no command, and each
    // must still get both of its pictures. Button 1 covers rows 470 to 569 while the background
    // changes at row 540, so its samples are blended over both colours.
    return {
        {QRect(100, 120, 300, 100),
         0xFFE01010,
         0xFF10C010,
         QRect(100, 30, 40, 40),
         false,
         {jumpTitle(0)}},
        {QRect(800, 470, 320, 100), 0xFF808080, 0xFFF0F000, QRect(), false, {playList(1)}},
        {QRect(1500, 900, 200, 120), 0xFF1010E0, 0xFFE010E0, QRect(), false, {}},
    };
}

// Menu 1: one button that acts as soon as it is selected, and one beside it.
QVector<ButtonDef> menu1Buttons() {
    // Both buttons lie wholly in the lower half of the page, rows 700 to 849, clear of the edge
    // between the background colours.
    return {
        {QRect(200, 700, 250, 150), 0xFF20E0E0, 0xFF602000, QRect(), false, {jumpTitle(0)}},
        {QRect(900, 700, 250, 150), 0xFFE08020, 0xFF404040, QRect(), true, {jumpTitle(0)}},
    };
}

QImage picture(const QSize& size, QRgb colour, const QRect& hole = QRect()) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(colour);
    // An invalid hole paints nothing. The coordinates are relative to the picture rather than the
    // page, and right() and bottom() are inclusive, so a 40 by 40 hole at (100, 30) covers x 100
    // to 139 and y 30 to 69.
    for (int y = hole.top(); y <= hole.bottom() && hole.isValid(); ++y)
        for (int x = hole.left(); x <= hole.right(); ++x)
            img.setPixel(x, y, 0xFFFFFFFF);
    return img;
}

void fillMenu(CBDMenu* menu, const QVector<ButtonDef>& defs) {
    for (int i = 0; i < defs.size(); ++i) {
        const ButtonDef& d = defs[i];
        bdforge::ButtonSpec button;
        button.x = d.area.x();
        button.y = d.area.y();
        // All four directions lead to the next button and the last wraps to the first, so with
        // three buttons the ring is 0, 1, 2, 0. No direction can name a button that does not
        // exist.
        button.up = button.down = button.left = button.right = (i + 1) % defs.size();
        // Select values count from 1 while the ids passed to fillButtonHeader count from 0;
        // firstMenu relies on the ids matching the position in the table.
        button.selectValue = i + 1;
        button.autoAction = d.autoAction;
        CBDButton* b = menu->createButton();
        bdforge::fillButtonHeader(button, i, b->buttonHeader());
        // Only the selected and activated states get a picture. A button that is in neither state
        // therefore leaves the background visible, which is what the "everywhere else" checks
        // depend on.
        b->setSelectedImage(picture(d.area.size(), d.selected, d.hole));
        b->setActivatedImage(picture(d.area.size(), d.activated));
        for (const BD_COMMAND& c : d.commands)
            b->addCommand(c);
    }
}

// A background clip of the two colours: HD flagged BT.709, or SD flagged BT.601.
QString backgroundClip(bool hd, QString* error) {
    const QSize size = hd ? QSize(1920, 1080) : QSize(720, 576);
    // Each half is its own one-second source at 25 frames per second and half the clip's height,
    // 540 or 288 lines, and vstack joins them to the full 1080 or 576. Masking with 0xFFFFFF drops
    // the alpha byte, so the top colour is written as 2040c0.
    const QString half = QStringLiteral("color=c=0x%1:s=%2x%3:r=25:d=1");
    // This flag has to agree with the matrix given to the scale filter below. The filter does the
    // actual conversion from RGB, while the flag tells a decoder how to undo it; if they
    // disagreed, the decoded colours would drift from the nominal ones. The flag smpte170m and the
    // filter's bt601 name the same coefficients.
    const QString matrix = hd ? QStringLiteral("bt709") : QStringLiteral("smpte170m");
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     half.arg(kTopColour & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                         .arg(size.width())
                         .arg(size.height() / 2),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     half.arg(kBottomColour & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                         .arg(size.width())
                         .arg(size.height() / 2),
                     QStringLiteral("-filter_complex"),
                     QStringLiteral("[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]vstack,"
                                    "scale=out_color_matrix=%1:out_range=tv,format=yuv420p")
                         .arg(hd ? QStringLiteral("bt709") : QStringLiteral("bt601")),
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264"),
                     QStringLiteral("-preset"),
                     QStringLiteral("ultrafast"),
                     QStringLiteral("-qp"),
                     QStringLiteral("4"),
                     QStringLiteral("-colorspace"),
                     matrix,
                     QStringLiteral("-color_primaries"),
                     matrix,
                     QStringLiteral("-color_trc"),
                     matrix,
                     QStringLiteral("-x264-params"),
                     QStringLiteral("keyint=25:min-keyint=1:scenecut=0:force-cfr=1")};
    args << testclips::m2tsMuxArgs(0);
    // The two clips need different file names, since one disc uses both.
    return testclips::generate(hd ? QStringLiteral("preview-background.m2ts")
                                  : QStringLiteral("preview-background-sd.m2ts"),
                               args, error);
}

// A disc of two menus (the second on an SD background) and one title.
bool writeDisc(const QString& dir, QString* error) {
    const QString hd = backgroundClip(true, error);
    // The SD clip is attempted only when the HD clip exists, so a failure of the first leaves its
    // message in error and a single empty check covers both.
    const QString sd = hd.isEmpty() ? QString() : backgroundClip(false, error);
    if (sd.isEmpty())
        return false;
    CBDMixInfo job;
    const QVector<ButtonDef> defs[] = {menu0Buttons(), menu1Buttons()};
    const QString backgrounds[] = {hd, sd};
    for (int m = 0; m < 2; ++m) {
        CBDMenu* menu = job.createMenu();
        menu->setVideoFile(backgrounds[m]);
        fillMenu(menu, defs[m]);
    }
    // The HD background doubles as the video of the title, so no third clip is needed.
    job.addVideo(hd);
    QVector<QStringList> subtitles;
    const int result = job.createBDMovie(dir, subtitles);
    if (result != 0)
        *error = QStringLiteral("the build failed (%1): %2").arg(result).arg(job.errorMessage());
    return result == 0;
}

// What a player shows for a button colour: the palette entry the menu stream
// carries for it, turned back into RGB with the HD matrix, mixed over the
// background at the entry's opacity.
QRgb shownOver(QRgb colour, QRgb background) {
    // The expected colour starts from the palette entry and not from the colour asked for, so the
    // rounding to YCbCr and the entry's opacity are part of the expectation.
    const PG_PALETTE_ENTRY e = rgb_to_palette_entry(colour);
    const double y = 1.164 * (e.Y - 16);
    const double cb = e.Cb - 128.0;
    const double cr = e.Cr - 128.0;
    auto clamp = [](double v) { return v < 0 ? 0.0 : v > 255 ? 255.0 : v; };
    // These are the BT.709 factors for limited range, where 1.164 is 255/219. Clamping comes
    // before the blend because a saturated colour can land slightly outside 0 to 255 after the
    // round trip, and that excess must not leak into the mix.
    const double rgb[3] = {clamp(y + 1.793 * cr), clamp(y - 0.213 * cb - 0.533 * cr),
                           clamp(y + 2.112 * cb)};
    const double a = e.T / 255.0;
    const int under[3] = {qRed(background), qGreen(background), qBlue(background)};
    int out[3];
    // The result is T/255 of the button plus the rest of the background, with 0.5 added so that
    // the cast rounds to nearest. A channel of 128 at T = 127 over 32 gives (128 * 127 + 32 * 128)
    // / 255, about 80.
    for (int i = 0; i < 3; ++i)
        out[i] = int(rgb[i] * a + under[i] * (1 - a) + 0.5);
    return qRgb(out[0], out[1], out[2]);
}

// Row 540 is the first row of the lower colour. This holds for page coordinates, so for a clip
// that fills the page without scaling.
QRgb nominalBackground(const QPoint& p) {
    return p.y() < kPageHeight / 2 ? kTopColour : kBottomColour;
}

// The backgrounds' first frames as FFmpeg decodes, converts and scales them to
// the page: menu 0's and menu 1's.
QImage g_reference[2];

// Returns a null image when FFmpeg cannot start, fails, or leaves no readable picture; the size
// check in initTestCase turns that into a failure. The wait has no time limit.
QImage referenceFrame(const QString& m2ts) {
    QTemporaryDir tmp;
    const QString png = tmp.filePath(QStringLiteral("frame.png"));
    QProcess ff;
    ff.start(testclips::ffmpegPath(),
             {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
              QStringLiteral("-i"), m2ts, QStringLiteral("-frames:v"), QStringLiteral("1"),
              QStringLiteral("-vf"), QStringLiteral("scale=%1:%2").arg(kPageWidth).arg(kPageHeight),
              png});
    if (!ff.waitForFinished(-1) || ff.exitCode() != 0)
        return QImage();
    // The pixels are loaded into memory here, before the temporary folder and its PNG are removed
    // on return. RGB32 drops any alpha, leaving plain opaque colours to compare.
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

QRgb backgroundAt(const QImage& reference, const QPoint& p) {
    return reference.pixel(p);
}

// The tolerance applies to each channel separately and alpha is ignored, so with a tolerance of 4
// a colour may be off by 4 in red, green and blue at once and still match.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString rgbText(QRgb c) {
    return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// Sample points well inside a rectangle (away from chroma edges).
QVector<QPoint> inside(const QRect& r) {
    // The rectangle must be more than 8 pixels wide and high for the inset to leave anything. For
    // the button at (1500, 900) sized 200 by 120 the corners become (1504, 904) and (1695, 1015),
    // with the centre at (1599, 959).
    const QRect in = r.adjusted(4, 4, -4, -4);
    return {in.topLeft(), in.topRight(), in.bottomLeft(), in.bottomRight(), in.center()};
}

// Each visible button shows its colour, every other sampled place the background.
void checkPicture(const QImage& img, const QImage& reference, const QVector<ButtonDef>& defs,
                  const QVector<QPair<int, QRgb>>& visible) {
    // A failed check returns from this function only, not from the test that called it. A caller
    // that wants to stop must ask QTest::currentTestFailed() afterwards.
    QCOMPARE(img.size(), QSize(kPageWidth, kPageHeight));
    const int tolerance = 4;
    QVector<QRect> shown;
    for (const auto& v : visible) {
        const ButtonDef& d = defs[v.first];
        shown << d.area;
        for (const QPoint& p : inside(d.area)) {
            // The hole exists only in the selected picture, so it matters only when the expected
            // colour is the selected one. The 4 pixel margin keeps samples off its border, where
            // colours of both sides may mix.
            if (d.hole.isValid() && v.second == d.selected &&
                d.hole.adjusted(-4, -4, 4, 4).translated(d.area.topLeft()).contains(p))
                continue;
            const QRgb want = shownOver(v.second, backgroundAt(reference, p));
            QVERIFY2(near(img.pixel(p), want, tolerance),
                     qPrintable(QStringLiteral("button %1 at (%2, %3): %4, expected %5")
                                    .arg(v.first)
                                    .arg(p.x())
                                    .arg(p.y())
                                    .arg(rgbText(img.pixel(p)), rgbText(want))));
        }
        if (d.hole.isValid() && v.second == d.selected) {
            // The hole is moved from picture to page coordinates first: in menu 0 it covers x 200
            // to 239 and y 150 to 189, and its centre (219, 169) must show the bare background.
            const QPoint p = d.hole.translated(d.area.topLeft()).center();
            QVERIFY2(near(img.pixel(p), backgroundAt(reference, p), tolerance),
                     qPrintable(QStringLiteral("the transparent part of button %1 shows %2")
                                    .arg(v.first)
                                    .arg(rgbText(img.pixel(p)))));
        }
    }
    // The background everywhere else: around each button, inside hidden ones, and far away.
    QVector<QPoint> elsewhere{{10, 10}, {1900, 20}, {960, 520}, {960, 560}, {20, 1070}};
    for (const ButtonDef& d : defs) {
        // Points 6 pixels off the corners lie outside the 3 pixel margin used below, so they are
        // tested even beside a visible button. A picture drawn too large or shifted by several
        // pixels shows up here.
        elsewhere << d.area.topLeft() - QPoint(6, 6) << d.area.bottomRight() + QPoint(6, 6);
        elsewhere << inside(d.area);
    }
    for (const QPoint& p : elsewhere) {
        bool covered = false;
        for (const QRect& r : shown)
            covered = covered || r.adjusted(-3, -3, 3, 3).contains(p);
        // The list is the same for each picture, so points under a visible button are dropped
        // here. The points inside a button therefore count only in the pictures where it is
        // hidden.
        if (covered)
            continue;
        QVERIFY2(near(img.pixel(p), backgroundAt(reference, p), tolerance),
                 qPrintable(QStringLiteral("background at (%1, %2): %3, expected %4")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(rgbText(img.pixel(p)), rgbText(backgroundAt(reference, p)))));
    }
}

// The pointer refers into the preview's own list, so it is valid only while that preview exists
// and the list is unchanged. An unknown name gives null.
const bdcli::PreviewPicture* findPicture(const bdcli::MenuPreview& p, const QString& name) {
    for (const bdcli::PreviewPicture& pic : p.pictures)
        if (pic.name == name)
            return &pic;
    return nullptr;
}

} // namespace

using bdcli::PreviewPicture;

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void backgroundFrame();
    void firstMenu();
    void otherMenuAndAutoAction();
    void commandLine();
    void commandLineErrors_data();
    void commandLineErrors();
    void imageLikeFolder();

private:
    // Built once and shared by all the tests. A test that writes into it or needs it damaged must
    // clean up or use a disc of its own, because the later tests read the same folder.
    QTemporaryDir m_disc;
};

void TestPreview::initTestCase() {
    QVERIFY(m_disc.isValid());
    QString error;
    QVERIFY2(writeDisc(m_disc.path(), &error), qPrintable(error));
    for (int m = 0; m < 2; ++m) {
        // The background of menu m is stream 2 * m: stream 0 for menu 0 and stream 2 for menu 1.
        // Stream 1, between them, is the button stream of menu 0, which the error rows below rely
        // on.
        g_reference[m] = referenceFrame(bdStreamPath(m_disc.path(), 2 * m));
        QCOMPARE(g_reference[m].size(), QSize(kPageWidth, kPageHeight));
    }
}

void TestPreview::backgroundFrame() {
    QImage frame;
    QString error;
    QVERIFY2(bdcli::firstVideoFrame(bdStreamPath(m_disc.path(), 0), &frame, &error),
             qPrintable(error));
    QCOMPARE(frame.size(), QSize(kPageWidth, kPageHeight));

    // The colours it was made of, away from the edge between them.
    for (const QPoint& p : {QPoint(5, 5), QPoint(960, 300), QPoint(1915, 520), QPoint(0, 560),
                            QPoint(960, 800), QPoint(1919, 1079)})
        QVERIFY2(
            near(frame.pixel(p), nominalBackground(p), 3),
            qPrintable(
                QStringLiteral("(%1, %2): %3").arg(p.x()).arg(p.y()).arg(rgbText(frame.pixel(p)))));
    // FFmpeg's own conversion of the same frame, everywhere; FFmpeg interpolates
    // chroma between lines, so the rows at the edge may differ a little more.
    for (int y = 0; y < kPageHeight; y += 7) {
        // Steps of 7 and 31 visit 155 rows and 62 columns, 9610 pixels in all. As both steps are
        // odd, even and odd positions are covered alike, which matters where two lines or columns
        // share one chroma sample.
        for (int x = 0; x < kPageWidth; x += 31) {
            // The wider tolerance covers rows 537 to 543. With a step of 7 that is row 539 alone;
            // its neighbours 532 and 546 already get the strict limit.
            const int tolerance = std::abs(y - kPageHeight / 2) < 4 ? 12 : 3;
            QVERIFY2(near(frame.pixel(x, y), g_reference[0].pixel(x, y), tolerance),
                     qPrintable(QStringLiteral("(%1, %2): %3, FFmpeg gives %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(rgbText(frame.pixel(x, y)),
                                         rgbText(g_reference[0].pixel(x, y)))));
        }
    }
}

void TestPreview::firstMenu() {
    QString error;
    QCOMPARE(bdcli::previewMenuCount(m_disc.path(), &error), 2);

    bdcli::MenuPreview p;
    QVERIFY2(bdcli::previewMenu(m_disc.path(), 0, &p, &error), qPrintable(error));
    // The background's first entry point is not its first packet; libbluray
    // notes that at the start of the clip. Nothing else may come up.
    QStringList messages;
    for (const QString& m : p.playerMessages)
        if (!m.contains(QLatin1String("no timestamp for SPN 0")))
            messages << m;
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    QCOMPARE(p.page, QSize(kPageWidth, kPageHeight));

    const QVector<ButtonDef> defs = menu0Buttons();
    QCOMPARE(p.buttons.size(), defs.size());
    for (int i = 0; i < defs.size(); ++i) {
        QCOMPARE(p.buttons[i].id, i);
        QCOMPARE(QRect(p.buttons[i].x, p.buttons[i].y, p.buttons[i].width, p.buttons[i].height),
                 defs[i].area);
    }
    QStringList names;
    for (const PreviewPicture& pic : p.pictures)
        names << pic.name;
    // The order is part of the check: the page first, then for each button its selected and then
    // its activated picture.
    QCOMPARE(names, QStringList({"menu0-page.png", "menu0-button0-selected.png",
                                 "menu0-button0-activated.png", "menu0-button1-selected.png",
                                 "menu0-button1-activated.png", "menu0-button2-selected.png",
                                 "menu0-button2-activated.png"}));

    // The page opens with button 0 selected; buttons have no normal-state picture.
    const QVector<QPair<QString, QVector<QPair<int, QRgb>>>> expected{
        {"menu0-page.png", {{0, defs[0].selected}}},
        {"menu0-button0-selected.png", {{0, defs[0].selected}}},
        {"menu0-button0-activated.png", {{0, defs[0].activated}}},
        {"menu0-button1-selected.png", {{1, defs[1].selected}}},
        {"menu0-button1-activated.png", {{1, defs[1].activated}}},
        {"menu0-button2-selected.png", {{2, defs[2].selected}}},
        {"menu0-button2-activated.png", {{2, defs[2].activated}}},
    };
    for (const auto& e : expected) {
        const PreviewPicture* pic = findPicture(p, e.first);
        QVERIFY2(pic, qPrintable(e.first));
        checkPicture(pic->image, g_reference[0], defs, e.second);
        // checkPicture cannot end this test by itself, so the failure is picked up here. The extra
        // message names the picture, which the pixel message alone does not.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("in %1").arg(e.first)));
    }

    // A grey button keeps its colour through the palette whatever the matrix.
    const QImage& grey = findPicture(p, "menu0-button1-selected.png")->image;
    const QPoint g = defs[1].area.center();
    // The blend is worked out in integers without the palette: 127 parts grey and 128 parts
    // background, with 127 added to round. The centre (959, 519) lies in the upper half, so over
    // 0x2040C0 the result is about (80, 96, 160). This checks shownOver's method by another route.
    const QRgb greyOver =
        qRgb((0x80 * 127 + qRed(backgroundAt(g_reference[0], g)) * 128 + 127) / 255,
             (0x80 * 127 + qGreen(backgroundAt(g_reference[0], g)) * 128 + 127) / 255,
             (0x80 * 127 + qBlue(backgroundAt(g_reference[0], g)) * 128 + 127) / 255);
    QVERIFY2(near(grey.pixel(g), greyOver, 4), qPrintable(rgbText(grey.pixel(g))));
}

void TestPreview::otherMenuAndAutoAction() {
    bdcli::MenuPreview p;
    QString error;
    QVERIFY2(bdcli::previewMenu(m_disc.path(), 1, &p, &error), qPrintable(error));
    const QVector<ButtonDef> defs = menu1Buttons();
    QCOMPARE(p.buttons.size(), 2);
    // The SD background is scaled to the page.
    QCOMPARE(p.background.size(), QSize(kPageWidth, kPageHeight));
    QVERIFY(!p.buttons[0].autoAction);
    QVERIFY(p.buttons[1].autoAction);
    // The page opens on button 0, so the auto-action button beside it stays hidden and has not
    // fired.
    checkPicture(findPicture(p, "menu1-page.png")->image, g_reference[1], defs,
                 {{0, defs[0].selected}});
    checkPicture(findPicture(p, "menu1-button0-activated.png")->image, g_reference[1], defs,
                 {{0, defs[0].activated}});
    // Selecting an auto-action button activates it at once.
    checkPicture(findPicture(p, "menu1-button1-selected.png")->image, g_reference[1], defs,
                 {{1, defs[1].activated}});
    checkPicture(findPicture(p, "menu1-button1-activated.png")->image, g_reference[1], defs,
                 {{1, defs[1].activated}});
}

void TestPreview::commandLine() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const Run r = runCli({QStringLiteral("preview"), m_disc.path(), QStringLiteral("--menu"),
                          QStringLiteral("1"), QStringLiteral("--out"), out.path()});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(QStringLiteral("Menu 1: 2 button(s) on a 1920x1080 page")),
             qPrintable(r.out));
    QStringList files = QDir(out.path()).entryList(QDir::Files, QDir::Name);
    // The list is sorted by name, so "activated" comes before "selected" and the page comes last,
    // unlike the order in which the preview lists its pictures.
    QCOMPARE(files, QStringList({"menu1-button0-activated.png", "menu1-button0-selected.png",
                                 "menu1-button1-activated.png", "menu1-button1-selected.png",
                                 "menu1-page.png"}));
    const QImage page(QDir(out.path()).filePath(QStringLiteral("menu1-page.png")));
    checkPicture(page, g_reference[1], menu1Buttons(), {{0, menu1Buttons()[0].selected}});

    // Without --menu every menu goes to the disc's own preview folder.
    const Run all = runCli({QStringLiteral("preview"), m_disc.path()});
    QVERIFY2(all.exitCode == 0, qPrintable(all.out + all.err));
    files = QDir(m_disc.filePath(QStringLiteral("preview"))).entryList(QDir::Files);
    // Each menu gives one page picture and two for each button: 1 + 3 * 2 = 7 for menu 0 and 1 + 2
    // * 2 = 5 for menu 1.
    QCOMPARE(files.size(), 7 + 5);
    // The pictures were written inside the shared disc, so they are removed to leave it as it was
    // built for the tests that follow.
    QVERIFY(QDir(m_disc.filePath(QStringLiteral("preview"))).removeRecursively());
}

// The exit codes fall into three groups: 2 for wrong arguments, 3 for a path that is not a disc or
// a menu it does not have, and 1 for a disc whose files cannot be read. Menu 2 is the first number
// past the end, as the disc has menus 0 and 1. %DISC% stands for a path known only when the row
// runs.
void TestPreview::commandLineErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("breakFile"); // removed from a copy of the disc first
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no disc") << QStringList() << QString() << 2
                             << QStringLiteral("preview takes a disc folder");
    QTest::newRow("bad menu number") << QStringList{"%DISC%", "--menu", "x"} << QString() << 2
                                     << QStringLiteral("--menu takes a menu number");
    QTest::newRow("missing value") << QStringList{"%DISC%", "--out"} << QString() << 2
                                   << QStringLiteral("--out needs a value");
    QTest::newRow("two discs") << QStringList{"%DISC%", "%DISC%"} << QString() << 2
                               << QStringLiteral("unexpected argument");
    QTest::newRow("not a disc") << QStringList{"%DISC%/BDMV"} << QString() << 3
                                << QStringLiteral("is not a disc folder");
    QTest::newRow("no such menu") << QStringList{"%DISC%", "--menu", "2"} << QString() << 3
                                  << QStringLiteral("has no menu 2 (menus 0 to 1)");
    QTest::newRow("menu stream missing")
        << QStringList{"%DISC%", "--menu", "0"} << QStringLiteral("BDMV/STREAM/00001.m2ts") << 1
        << QStringLiteral("menu 0: cannot read");
    QTest::newRow("background missing")
        << QStringList{"%DISC%", "--menu", "1"} << QStringLiteral("BDMV/STREAM/00002.m2ts") << 1
        << QStringLiteral("menu 1: cannot open");
}

void TestPreview::commandLineErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, breakFile);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir copy;
    QString disc = m_disc.path();
    if (!breakFile.isEmpty()) {
        QString error;
        // A row that removes a file gets a newly built disc, so the shared one stays whole for the
        // other rows and tests.
        QVERIFY2(writeDisc(copy.path(), &error), qPrintable(error));
        QVERIFY(QFile::remove(copy.filePath(breakFile)));
        disc = copy.path();
    }
    QTemporaryDir out;
    QStringList all{QStringLiteral("preview")};
    // Each argument is taken by value because replace() changes the string in place.
    for (QString a : args)
        all << a.replace(QStringLiteral("%DISC%"), disc);
    // An output folder is added so that a run that got as far as writing would not touch the
    // shared disc. Two kinds of row are left alone: the one without arguments, which must reach
    // the program with no disc at all, and the one ending in --out, which must still lack its
    // value.
    if (!args.isEmpty() && !args.contains(QStringLiteral("--out")))
        all << QStringLiteral("--out") << out.path();
    const Run r = runCli(all);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString::number(r.exitCode) + r.out + r.err));
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

// verify and preview take the image `bdforge image` writes of a disc as they
// take the disc folder: the same report and the same pictures, and libbluray's
// notes only with --verbose.
void TestPreview::imageLikeFolder() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString image = work.filePath(QStringLiteral("disc.iso"));
    const Run written = runCli({QStringLiteral("image"), m_disc.path(), image});
    QVERIFY2(written.exitCode == 0, qPrintable(written.out + written.err));

    const Run folder = runCli({QStringLiteral("verify"), m_disc.path()});
    const Run fromImage = runCli({QStringLiteral("verify"), image});
    QVERIFY2(folder.exitCode == 0, qPrintable(folder.out + folder.err));
    QVERIFY2(fromImage.exitCode == 0, qPrintable(fromImage.out + fromImage.err));
    QVERIFY(fromImage.out.startsWith(QStringLiteral("Disc: %1\n").arg(image)));
    // The first line names the path that was given, so it has to differ and is checked separately
    // above. From the second line on, the two reports must be identical.
    QCOMPARE(fromImage.out.section(QLatin1Char('\n'), 1), folder.out.section(QLatin1Char('\n'), 1));
    QVERIFY(fromImage.out.contains(QStringLiteral("Menus: 2")));

    QTemporaryDir folderPictures;
    const Run shown = runCli(
        {QStringLiteral("preview"), m_disc.path(), QStringLiteral("--out"), folderPictures.path()});
    QVERIFY2(shown.exitCode == 0, qPrintable(shown.out + shown.err));
    const Run shownFromImage = runCli({QStringLiteral("preview"), image});
    QVERIFY2(shownFromImage.exitCode == 0, qPrintable(shownFromImage.out + shownFromImage.err));
    // libbluray's notes on the clips (its look-up of the time at packet 0) stay out.
    QVERIFY2(!shownFromImage.out.contains(QStringLiteral("libbluray")),
             qPrintable(shownFromImage.out));
    QCOMPARE(shownFromImage.err, QString());
    // Without --out the pictures of an image go beside it, in a folder named after the file:
    // disc.iso gives disc-preview.
    const QDir pictures(work.filePath(QStringLiteral("disc-preview")));
    const QStringList files = QDir(folderPictures.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 12);
    // The lists must match before the contents are compared, since the loop below walks only the
    // names found in the folder's output.
    QCOMPARE(pictures.entryList(QDir::Files, QDir::Name), files);
    for (const QString& f : files)
        QVERIFY2(QImage(pictures.filePath(f)) == QImage(QDir(folderPictures.path()).filePath(f)),
                 qPrintable(f));

    // With --verbose libbluray's lines come on standard error.
    const Run verbose = runCli({QStringLiteral("--verbose"), QStringLiteral("preview"), image,
                                QStringLiteral("--menu"), QStringLiteral("0"),
                                QStringLiteral("--out"), work.filePath(QStringLiteral("verbose"))});
    QVERIFY2(verbose.exitCode == 0, qPrintable(verbose.out + verbose.err));
    QVERIFY2(verbose.err.contains(QStringLiteral("libbluray: ")), qPrintable(verbose.err));

    // A file that holds no UDF file system is neither.
    const QString text = work.filePath(QStringLiteral("notes.txt"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(64 * 1024, 'x')) > 0);
    // Closing flushes the data, so the program started next sees the whole 64 KiB file.
    f.close();
    const Run notImage = runCli({QStringLiteral("verify"), text});
    QCOMPARE(notImage.exitCode, 1);
    QVERIFY2(notImage.out.contains(QStringLiteral("is neither a disc folder nor a disc image")),
             qPrintable(notImage.out));
    QVERIFY2(!notImage.err.contains(QStringLiteral("udfread")), qPrintable(notImage.err));
}

// The tests need no window system: QImage works with a core application alone, so they can run on
// a machine without a display. The moc include after it is required because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestPreview)
#include "tst_preview.moc"
