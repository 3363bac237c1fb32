// verify and preview through the library on a disc it builds: a menu of twelve
// picture buttons over two titles, read from the folder and from its image.

#include "support/testclips.h"
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/discview/discverify.h>
#include <bdforge/discview/menupreview.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/udf/discimage.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// The colours below limit this number: a channel grows by 15 per button from 40, which stays
// within 255 up to b = 14, so fifteen buttons at most.
constexpr int kButtons = 12;

// Red carries the button's number. Neighbours lie 15 apart, more than twice the tolerance of 6
// used in buttonStates, so one sampled colour cannot match two buttons.
QRgb selectedColour(int b) {
    return qRgb(40 + 15 * b, 230, 40);
}

// Blue carries the number here and red is the strong channel. Green is 40 against 230 in the
// selected colour, so the two states cannot be mixed up for any pair of buttons.
QRgb activatedColour(int b) {
    return qRgb(230, 40, 40 + 15 * b);
}

bool savePicture(const QString& path, QRgb colour) {
    QImage image(120, 60, QImage::Format_ARGB32);
    image.fill(colour);
    return image.save(path);
}

// The centre of button b's picture in a picture of the page.
QPoint centreOf(const bdforge::PreviewButton& b) {
    // The middle is sampled because it is farthest from the edges, where a button's colour meets
    // the background.
    return QPoint(b.x + b.width / 2, b.y + b.height / 2);
}

// Each channel is compared by itself, since colours that have been through the disc's graphics
// come back close to the original but not always equal.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

class TestDiscView : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests and builds the disc they share. If it fails, Qt Test runs none of
    // them.
    void initTestCase();
    void describeCommands_data();
    void describeCommands();
    void reportOfDisc_data();
    void reportOfDisc();
    void reportFindsMissingClip();
    void buttonStates_data();
    void buttonStates();
    void picturesWritten();

private:
    // Owns the pictures, the disc folder and the image, and removes them when the test object is
    // destroyed. The tests share the disc, so they must not change it; reportFindsMissingClip
    // works on a copy for that reason.
    QTemporaryDir m_dir;
    QString m_disc;
    QString m_image;
};

void TestDiscView::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString title = testclips::h264Ac3(QStringLiteral("discview-title"), 1920, 1080,
                                             QStringLiteral("24000/1001"), 2.0);
    QVERIFY(!title.isEmpty());
    QString buttons;
    for (int b = 0; b < kButtons; ++b) {
        const QString sel = m_dir.filePath(QStringLiteral("sel%1.png").arg(b));
        const QString act = m_dir.filePath(QStringLiteral("act%1.png").arg(b));
        QVERIFY(savePicture(sel, selectedColour(b)) && savePicture(act, activatedColour(b)));
        // The first arg call fills %1 to %3 in one go, and the second fills the lowest marker
        // left, %4. A comma goes before every button but the first. Titles count from 0 here, so
        // even buttons play the first title and odd ones the second.
        buttons += QStringLiteral(R"(%1{"selectedImage": "%2", "activatedImage": "%3",
            "commands": [{"cmd": "playTitle", "title": %4}]})")
                       .arg(b ? QStringLiteral(",") : QString(), sel, act)
                       .arg(b % 2);
    }
    // Twelve buttons in four columns make three rows, centred on the middle of a 1920x1080 page.
    // One clip serves both titles and the menu's background.
    const QString json = QStringLiteral(R"({"titles": [{"video": "%1"}, {"video": "%1"}],
        "menus": [{"video": "%1", "layout": {"type": "grid", "columns": 4, "x": 960, "y": 540,
        "anchor": "center", "spacing": 40}, "buttons": [%2]}]})")
                             .arg(title, buttons);
    bdforge::Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    m_disc = m_dir.filePath(QStringLiteral("disc"));
    CBDMixInfo job;
    QCOMPARE(bdforge::buildProject(project, m_disc, &job), 0);
    DiscImage image;
    // The image is made from the folder just built and not by a second build, so the tests can
    // expect the same results from both.
    QVERIFY(image.addDiscFolder(m_disc));
    m_image = m_dir.filePath(QStringLiteral("disc.iso"));
    QCOMPARE(image.write(m_image), 0);
}

void TestDiscView::describeCommands_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("text");
    BD_COMMAND c;
    // The lambda holds c by reference and copies its 12 bytes when called, so each command has to
    // be encoded before its row is added. The text is both the row's name and the expected
    // description.
    auto row = [&](const char* text) {
        QTest::newRow(text) << QByteArray(reinterpret_cast<const char*>(c.bytes), 12)
                            << QString::fromLatin1(text);
    };
    VM_Branch_Nop(c.bytes);
    row("Nop");
    // Title 0xFFFF stands for the top menu and is described in words, not as a number.
    VM_Branch_JumpTitle(0xFFFF, 0, 0, c.bytes);
    row("JumpTitle top menu");
    // The same operand can be a number or a register. Here 7 comes out as GPR7, while the
    // Play_Item row below shows plain numbers and the Compare_GE row a player register, PSR4.
    VM_Branch_CallTitle(1, 1, 7, c.bytes);
    row("CallTitle title GPR7");
    VM_Branch_Play_Item(1, 2, 0, 0, 0, c.bytes);
    row("Play_Item playlist 1, item 2");
    VM_Branch_Play_Mark(0, 0, 1, 100, 101, c.bytes);
    row("Play_Mark playlist GPR100, mark GPR101");
    VM_Compare_GE(3, 0, 0, 0, 0, 1, 1, 4, c.bytes);
    row("Compare_GE 3, PSR4");
    VM_Set_Move(4095, 0, 0, 101, c.bytes);
    row("Set_Move GPR101, 4095");
    VM_Set_Add(0, 1, 3, 2, c.bytes);
    row("Set_Add GPR2, GPR3");
    VM_SetSystem_Still_On(c.bytes);
    row("Still_On");
    VM_SetSystem_EnableButton(5, 0, 0, c.bytes);
    row("SetSystem_EnableButton 0x00000005, 0x00000000");
    // Bytes that make no known command are printed whole, 12 bytes as 24 hex digits, instead of
    // being dropped or misread.
    std::memset(c.bytes, 0xFF, sizeof c.bytes);
    row("unknown command ffffffffffffffffffffffff");
}

void TestDiscView::describeCommands() {
    QFETCH(QByteArray, command);
    QFETCH(QString, text);
    BD_COMMAND c;
    std::memcpy(c.bytes, command.constData(), sizeof c.bytes);
    QCOMPARE(bdforge::describeCommand(c), text);
}

void TestDiscView::reportOfDisc_data() {
    // The two columns are crossed, so that a difference can be traced to the source or to the
    // child process.
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("isolated");
    QTest::newRow("folder") << false << true;
    QTest::newRow("folder, in this process") << false << false;
    QTest::newRow("image") << true << true;
    QTest::newRow("image, in this process") << true << false;
}

// The report holds what libbluray finds, the same from the folder and the image,
// in a child process or not.
void TestDiscView::reportOfDisc() {
    QFETCH(bool, image);
    QFETCH(bool, isolated);
    bdforge::VerifyOptions options;
    options.isolated = isolated;
    bdforge::DiscReport r;
    const bool ok = bdforge::verifyDisc(image ? m_image : m_disc, &r, options);
    // Formatted before the first check, so that a failure prints the whole report.
    const QString text = bdforge::formatDiscReport(r);
    QVERIFY2(ok && r.ok(), qPrintable(text));
    QCOMPARE(r.disc, image ? m_image : m_disc);
    QVERIFY(r.indexRead);
    QCOMPARE(r.hdmvTitles, 2u);
    QCOMPARE(r.titles.size(), 2);
    QCOMPARE(r.firstPlay.kind, bdforge::VerifyObject::Movie);
    QCOMPARE(r.topMenu.kind, bdforge::VerifyObject::Movie);
    QVERIFY(r.movieObjectsRead);
    QVERIFY(r.movieObjects.size() >= 3);
    QCOMPARE(r.playlistCount, r.playlists.size());
    QVERIFY(r.playlistCount >= 2);

    // The menu playlist: a menu stream on a sub-path, and the titles' playlists
    // with H.264 video at the Blu-ray PID and the titles that play them.
    const bdforge::VerifyPlaylist* menu = nullptr;
    QStringList playedBy;
    for (const bdforge::VerifyPlaylist& p : r.playlists) {
        // Points into the report's own list, so it holds as long as that list is not changed.
        if (p.menuStreams > 0)
            menu = &p;
        playedBy += p.playedBy;
        for (const bdforge::VerifyClip& c : p.clips) {
            QVERIFY(!c.streams.isEmpty());
            QCOMPARE(c.streams[0].kind, bdforge::VerifyStream::Video);
            // 0x1b is the stream type of H.264. The loop also covers the menu's playlist, whose
            // background is the same clip.
            QCOMPARE(int(c.streams[0].codingType), 0x1b);
            QCOMPARE(int(c.streams[0].pid), 0x1011);
            QVERIFY(c.outTime > c.inTime);
        }
    }
    // Checked before the pointer is used below; without a menu stream in some playlist it would
    // still be null.
    QVERIFY(menu);
    QCOMPARE(menu->number, 0u);
    QCOMPARE(menu->subPathClips.size(), 1);
    // The names were gathered in the order of the playlists, so they are sorted before the
    // comparison. The list must match exactly: each title appears once, and the report counts
    // titles from 1.
    playedBy.sort();
    QCOMPARE(playedBy, QStringList({"title 1", "title 2"}));
    QVERIFY(r.menusListed);
    QCOMPARE(r.menus.size(), 1);
    QCOMPARE(r.menus[0].clips.size(), 1);
    QVERIFY(r.menus[0].clips[0].read);
    // 0x91 is the coding type of interactive graphics, the stream that carries a menu's buttons.
    // The whole list is compared, so the clip must hold that one stream.
    QCOMPARE(r.menus[0].clips[0].codingTypes, QVector<uint8_t>{0x91});
    QVERIFY(text.endsWith(QStringLiteral("OK: libbluray opens the disc and every clip it names "
                                         "is there\n")));

    // The image reads as the folder does.
    if (image) {
        bdforge::DiscReport folder;
        QVERIFY(bdforge::verifyDisc(m_disc, &folder, options));
        // The first line is left out on both sides, as the two reports are about discs with
        // different paths; from the second line on they must be the same.
        QCOMPARE(text.section(QLatin1Char('\n'), 1),
                 bdforge::formatDiscReport(folder).section(QLatin1Char('\n'), 1));
    }
}

void TestDiscView::reportFindsMissingClip() {
    QTemporaryDir copy;
    QVERIFY(copy.isValid());
    for (const char* rel : {"BDMV", "BDMV/PLAYLIST", "BDMV/CLIPINF", "BDMV/STREAM"})
        QVERIFY(QDir().mkpath(copy.filePath(rel)));
    for (const char* rel : {"BDMV/index.bdmv", "BDMV/MovieObject.bdmv"})
        QVERIFY(QFile::copy(QDir(m_disc).filePath(rel), copy.filePath(rel)));
    // Copies file by file and skips a single stream. Its clip information and the playlist that
    // names it are still copied, so the disc is complete but for that one file.
    for (const QString folder : {"BDMV/PLAYLIST", "BDMV/CLIPINF", "BDMV/STREAM"})
        for (const QString& f : QDir(QDir(m_disc).filePath(folder)).entryList(QDir::Files))
            if (f != QLatin1String("00002.m2ts"))
                QVERIFY(QFile::copy(QDir(m_disc).filePath(folder + '/' + f),
                                    copy.filePath(folder + '/' + f)));
    bdforge::DiscReport r;
    QVERIFY(!bdforge::verifyDisc(copy.path(), &r));
    QVERIFY2(r.problems.contains(QStringLiteral(
                 "PLAYLIST/00001.mpls names clip 00002, but BDMV/STREAM/00002.m2ts is missing")),
             qPrintable(r.problems.join('\n')));
    QVERIFY(bdforge::formatDiscReport(r).contains(QStringLiteral("Problems: ")));

    // Neither a folder nor an image.
    bdforge::DiscReport none;
    // One of the button pictures from initTestCase: a file that exists but holds no disc. It has
    // to give a single problem and not a string of errors that follow from it.
    QVERIFY(!bdforge::verifyDisc(m_dir.filePath(QStringLiteral("sel0.png")), &none));
    QCOMPARE(none.problems.size(), 1);
    QVERIFY2(none.problems[0].contains(QStringLiteral("is neither a disc folder nor a disc image")),
             qPrintable(none.problems[0]));
}

void TestDiscView::buttonStates_data() {
    QTest::addColumn<bool>("image");
    QTest::newRow("folder") << false;
    QTest::newRow("image") << true;
}

// One run of the player through every button: each picture shows the one
// button it names in its state and no other button in a state left over from
// the buttons before it.
void TestDiscView::buttonStates() {
    QFETCH(bool, image);
    bdforge::MenuPreview p;
    QString error;
    QVERIFY2(bdforge::previewMenu(image ? m_image : m_disc, 0, &p, &error), qPrintable(error));
    QCOMPARE(p.buttons.size(), kButtons);
    // One picture of the page and two for each button: 1 + 2 * 12 = 25.
    QCOMPARE(p.pictures.size(), 1 + 2 * kButtons);
    for (int i = 0; i < p.pictures.size(); ++i) {
        // After the page, the pictures come in pairs, selected before activated. For i = 5, (5 -
        // 1) / 2 = 2 with remainder 0 is button 2 selected; i = 6 is button 2 activated. The page
        // itself counts as button 0 selected.
        const int shown = i == 0 ? 0 : (i - 1) / 2;
        const bool activated = i > 0 && (i - 1) % 2 == 1;
        const QImage& picture = p.pictures[i].image;
        QCOMPARE(p.pictures[i].name, i == 0 ? QStringLiteral("menu0-page.png")
                                            : QStringLiteral("menu0-button%1-%2.png")
                                                  .arg(shown)
                                                  .arg(activated ? QStringLiteral("activated")
                                                                 : QStringLiteral("selected")));
        // Every button is looked at in every picture, so one that kept its state from an earlier
        // step is found even when the button named is right.
        for (int b = 0; b < kButtons; ++b) {
            const QRgb at = picture.pixel(centreOf(p.buttons[b]));
            const bool selectedHere = near(at, selectedColour(b), 6);
            const bool activatedHere = near(at, activatedColour(b), 6);
            // Both comparisons work in both directions: the button named must show its one colour
            // and not the other, and the remaining buttons must show neither.
            QVERIFY2(selectedHere == (b == shown && !activated) &&
                         activatedHere == (b == shown && activated),
                     qPrintable(QStringLiteral("%1: button %2 shows %3")
                                    .arg(p.pictures[i].name)
                                    .arg(b)
                                    .arg(at, 8, 16)));
        }
    }
}

// Written pictures decode to the pictures kept in memory, from the folder and
// the image alike; a link in a picture's place is replaced, not written through.
void TestDiscView::picturesWritten() {
    // The folder's pictures are the reference for both rounds below, so the image is also measured
    // against the folder.
    bdforge::MenuPreview kept;
    QString error;
    QVERIFY2(bdforge::previewMenu(m_disc, 0, &kept, &error), qPrintable(error));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly) && v.write("keep") == 4);
    v.close();
    // The link sits where the page's picture is to be written. Opening that path for writing in
    // the ordinary way would follow it and overwrite the victim.
    QVERIFY(QFile::link(victim, out.filePath(QStringLiteral("menu0-page.png"))));

    // Both rounds write to the same directory, so the second also has to replace the pictures of
    // the first.
    for (const QString& disc : {m_disc, m_image}) {
        const bdforge::MenuPreviewReport r = bdforge::writeMenuPreview(disc, 0, out.path());
        QVERIFY2(r.ok && r.error.isEmpty(), qPrintable(r.error + r.notWritten.join(' ')));
        QCOMPARE(r.buttons, kButtons);
        QCOMPARE(r.page, QSize(1920, 1080));
        QCOMPARE(r.written.size(), kept.pictures.size());
        for (int i = 0; i < r.written.size(); ++i) {
            QCOMPARE(r.written[i], out.filePath(kept.pictures[i].name));
            const QImage png(r.written[i]);
            // Both sides are brought to one pixel format first, so that a different format after
            // loading the PNG does not count as a difference.
            QVERIFY2(png.convertToFormat(QImage::Format_RGB32) ==
                         kept.pictures[i].image.convertToFormat(QImage::Format_RGB32),
                     qPrintable(r.written[i]));
        }
    }
    // Two things are needed: a real file in the link's place, and the victim's four bytes as they
    // were.
    QVERIFY(!QFileInfo(out.filePath(QStringLiteral("menu0-page.png"))).isSymLink());
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("keep"));
}

// No window system is needed: pictures are drawn and compared in memory through QImage, which
// works without a GUI application object.
QTEST_GUILESS_MAIN(TestDiscView)
#include "tst_discview.moc"
