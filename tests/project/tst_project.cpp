// The project format through the library: reading a project onto the build's
// model, text buttons, layouts, commands by name, subtitle lines, chapters,
// writing a project back, and the plan of a quick disc.

#include "support/projectfixture.h"
#include "support/supfile.h"
#include "support/testclips.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/project/chapters.h>
#include <bdforge/project/menulayout.h>
#include <bdforge/project/navcommands.h>
#include <bdforge/project/project.h>
#include <bdforge/project/quickplan.h>
#include <bdforge/project/tracks.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

using namespace projectfixture;

// Joins the 12 raw bytes of each command into one array, so a single comparison covers both the
// number of commands and their content: two commands give 24 bytes, an empty list an empty array.
QByteArray bytesOf(const QVector<BD_COMMAND>& commands) {
    QByteArray out;
    // The length is passed explicitly because encoded commands are full of zero bytes, which would
    // end the data early if it were taken as a C string.
    for (const BD_COMMAND& c : commands)
        out.append(reinterpret_cast<const char*>(c.bytes), 12);
    return out;
}

} // namespace

using bdforge::Project;

// Qt Test runs the private slots in the order declared here, and a slot whose name ends in _data
// supplies the rows for the slot named before the suffix. The tests share nothing but the folder
// that initTestCase fills, and each builds its own Project, so they can be run one at a time by
// name.
class TestProject : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void goodProjectMapsOntoModel();
    void textButtonsInALayout();
    void layoutPlacesButtons_data();
    void layoutPlacesButtons();
    void commandEncodings_data();
    void commandEncodings();
    void commandsByName_data();
    void commandsByName();
    void subtitleLinesForTheBuild();
    void subtitleLinesReachTsMuxer();
    void writtenProjectReadsBack_data();
    void writtenProjectReadsBack();
    void sourceChapters_data();
    void sourceChapters();
    void sourceTimesOpenOneFileOnly();
    void projectOfTheVideos();

private:
    // Holds the input files and whatever the tests write beside them, and is deleted with the test
    // object. It is also the base folder handed to parseProject, which is why the JSON texts can
    // use bare names such as "sel.png".
    QTemporaryDir m_dir;
};

// Runs once before the other tests. If a check in it fails, Qt Test skips the rest, so the tests
// rely on these files without checking for them again.
void TestProject::initTestCase() {
    QVERIFY(m_dir.isValid());
    copyProjectClips(m_dir.path(), QStringLiteral("project-fixture.m2ts"));
    writeFile(m_dir.filePath(QStringLiteral("subs.srt")), "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    QVERIFY(supfile::write(m_dir.filePath(QStringLiteral("subs.sup")), 1920, 1080, 0.2, 0.8));
    QVERIFY(solid(40, 20, qRgb(200, 20, 20)).save(m_dir.filePath(QStringLiteral("sel.png"))));
    // The activated image marks its corner transparent by alpha.
    QImage act = solid(40, 20, qRgb(20, 20, 200));
    // The hidden colour is a dark grey and not white on purpose: goodProjectMapsOntoModel expects
    // this pixel to come back as opaque white, which then can only be the result of the
    // conversion.
    act.setPixel(0, 0, qRgba(10, 10, 10, 0));
    QVERIFY(act.save(m_dir.filePath(QStringLiteral("act.png"))));
    // Half-transparent all over apart from one clear corner, so the round-trip test has a normal
    // picture whose alpha is neither 0 nor 255 throughout.
    QImage glass = solid(40, 20, qRgba(255, 255, 255, 128));
    glass.setPixel(0, 0, qRgba(0, 0, 0, 0));
    QVERIFY(glass.save(m_dir.filePath(QStringLiteral("glass.png"))));
}

// Follows one project from JSON through parseProject and applyProject into the job, then compares
// the button headers, command bytes and pictures field by field. The two buttons differ on
// purpose: the first leaves nearly everything to defaults, the second sets what it can.
void TestProject::goodProjectMapsOntoModel() {
    const QString json = QStringLiteral(R"({
      "_note": "fields starting with _ are notes",
      "titles": [
        { "video": "t1.m2ts",
          "subtitles": ["S_TEXT/UTF8, \"subs.srt\",font-name=\"Arial\",bottom-offset=24,video-width=,video-height=,fps=23.976, lang=eng"] },
        { "video": "t2.m2ts" }
      ],
      "menus": [{
        "video": "menu.m2ts",
        "audio": [],
        "opacity": "half",
        "buttons": [
          { "selectedImage": "sel.png", "activatedImage": "act.png", "x": 1880, "y": 1060,
            "commands": [{ "cmd": "VM_Branch_JumpTitle", "args": ["0xFFFF", 0, 0] }] },
          { "selectedImage": "sel.png", "activatedImage": "act.png", "x": 300, "y": 517,
            "selectValue": 65535, "autoAction": true,
            "neighbours": { "up": 0, "down": 0, "left": null },
            "commands": [
              { "cmd": "VM_Set_Move", "args": { "dstReg": 101 } },
              { "cmd": "VM_Branch_JumpTitle", "args": [9, 1, 3] },
              { "cmd": "VM_Branch_Play_Item", "args": { "playlist": 1, "item": 1 } }
            ] }
        ]
      }]
    })");
    Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    QVERIFY(errors.isEmpty());

    const QString t1 = m_dir.filePath(QStringLiteral("t1.m2ts"));
    const QString copy = m_dir.filePath(QStringLiteral("copy-of-t1.m2ts"));
    CBDMixInfo job;
    QVector<QStringList> subtitles;
    // The second argument lists the files to use in place of the titles' own videos, by title
    // index. Title 0 gets a different path here, so the checks below can tell a replaced video
    // from the one named in the JSON.
    bdforge::applyProject(project, {copy, m_dir.filePath(QStringLiteral("t2.m2ts"))}, &job,
                          &subtitles);

    QCOMPARE(job.videoCount(), 2);
    QCOMPARE(job.video(0), copy);
    QCOMPARE(job.video(1), m_dir.filePath(QStringLiteral("t2.m2ts")));
    // The lines go into the job by title, with their file names made absolute and
    // the rest of the line kept: the offset counts from the bottom, as tsMuxeR reads it.
    QCOMPARE(subtitles.size(), 0);
    QCOMPARE(job.subtitleLines(0),
             QStringList{QStringLiteral("S_TEXT/UTF8, "
                                        "\"%1\",font-name=\"Arial\",bottom-offset=24,video-"
                                        "width=,video-height=,fps=23.976, lang=eng")
                             .arg(m_dir.filePath(QStringLiteral("subs.srt")))});
    QCOMPARE(job.subtitleLines(1), QStringList());
    QVERIFY(bdforge::inputFiles(project).contains(m_dir.filePath(QStringLiteral("subs.srt"))));
    // The inputs are the files the project names, so t1.m2ts is listed even though the job above
    // was given the copy in its place.
    QVERIFY(bdforge::inputFiles(project).contains(t1));

    QCOMPARE(job.menuCount(), 1);
    CBDMenu* menu = job.menu(0);
    QCOMPARE(menu->videoFile(), m_dir.filePath(QStringLiteral("menu.m2ts")));
    QVERIFY(menu->audioFiles().isEmpty());
    QCOMPARE(menu->buttonCount(), 2);
    // The CLI keeps the selection across the background's loops unless told not to.
    QVERIFY(menu->keepSelection());
    QCOMPARE(menu->defaultButton(), 0);
    {
        // The local variable named project hides the fixture function of the same name, hence the
        // leading "::". The two settings are slipped in just before the "buttons" key, which keeps
        // the JSON valid without a second full text.
        const QString other = ::project(QStringLiteral("[%1, %2]").arg(button(), button()))
                                  .replace(QStringLiteral("\"buttons\""),
                                           QStringLiteral("\"keepSelection\": false, "
                                                          "\"defaultButton\": 1, \"buttons\""));
        Project p;
        QStringList e;
        QVERIFY2(bdforge::parseProject(other.toUtf8(), m_dir.path(), &p, &e),
                 qPrintable(e.join('\n')));
        CBDMixInfo j;
        QVector<QStringList> s;
        bdforge::applyProject(p, {}, &j, &s);
        QVERIFY(!j.menu(0)->keepSelection());
        QCOMPARE(j.menu(0)->defaultButton(), 1);
    }

    // Header fields in host byte order, as the menu builder expects them.
    auto u16 = [](const unsigned char* h, int offset) {
        quint16 v;
        std::memcpy(&v, h + offset, 2);
        return int(v);
    };
    // The first row shows the defaults: select value 1, no auto action, and neighbours pointing at
    // button 0 itself. In the second, "left" is null and "right" is absent, and both end up as 1,
    // the button's own index; autoAction appears as 0x80 in the flags byte.
    struct Expected {
        int id, select, autoAction, x, y, up, down, left, right, commands;
    } expected[] = {{0, 1, 0x00, 1880, 1060, 0, 0, 0, 0, 1},
                    {1, 65535, 0x80, 300, 517, 0, 0, 1, 1, 3}};
    for (int b = 0; b < 2; ++b) {
        const unsigned char* h = menu->button(b)->buttonHeader();
        const Expected& e = expected[b];
        QCOMPARE(u16(h, BD_BUTTON_ID), e.id);
        QCOMPARE(u16(h, BD_BUTTON_SELECT_VALUE), e.select);
        QCOMPARE(int(h[BD_BUTTON_FLAGS]), e.autoAction);
        QCOMPARE(u16(h, BD_BUTTON_X), e.x);
        QCOMPARE(u16(h, BD_BUTTON_Y), e.y);
        QCOMPARE(u16(h, BD_BUTTON_UP), e.up);
        QCOMPARE(u16(h, BD_BUTTON_DOWN), e.down);
        QCOMPARE(u16(h, BD_BUTTON_LEFT), e.left);
        QCOMPARE(u16(h, BD_BUTTON_RIGHT), e.right);
        // Neither button has a normal picture, and 0xFFFF in both first and last marks that state
        // as empty. The sound fields below use 0xFF in the same way.
        QCOMPARE(u16(h, BD_BUTTON_NORMAL_FIRST), 0xFFFF);
        QCOMPARE(u16(h, BD_BUTTON_NORMAL_LAST), 0xFFFF);
        QCOMPARE(int(h[BD_BUTTON_NORMAL_FLAGS]), 0);
        QCOMPARE(int(h[BD_BUTTON_SELECTED_SOUND]), 0xFF);
        // Pictures are numbered through the whole menu, two per button here: button 0 has 0 for
        // selected and 1 for activated, button 1 has 2 and 3. First and last are equal because
        // each state is a single picture and not an animation.
        QCOMPARE(u16(h, BD_BUTTON_SELECTED_FIRST), 2 * b);
        QCOMPARE(u16(h, BD_BUTTON_SELECTED_LAST), 2 * b);
        QCOMPARE(int(h[BD_BUTTON_SELECTED_FLAGS]), 0);
        QCOMPARE(int(h[BD_BUTTON_ACTIVATED_SOUND]), 0xFF);
        QCOMPARE(u16(h, BD_BUTTON_ACTIVATED_FIRST), 2 * b + 1);
        QCOMPARE(u16(h, BD_BUTTON_ACTIVATED_LAST), 2 * b + 1);
        QCOMPARE(u16(h, BD_BUTTON_COMMAND_COUNT), e.commands);
        QCOMPARE(menu->button(b)->commandCount(), e.commands);
    }

    // Title argument 0xFFFF encodes as operand 0. An ordinary index is raised by one instead, as
    // the "JumpTitle index 0" row of commandEncodings_data shows, so 0 stays free for this case.
    const QByteArray topMenu = QByteArray::fromHex("218100000000000000000000");
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(menu->button(0)->command(0)->bytes), 12),
             topMenu);
    // The expected bytes in the order the commands were listed. Set_Move names only dstReg, so 101
    // appears as 0x65 and the source value falls back to 0. JumpTitle with 9, 1, 3 takes the
    // register form: the second argument selects it, 3 becomes the operand, and the 9 leaves no
    // trace in the bytes.
    const QByteArray second[] = {QByteArray::fromHex("504000010000006500000000"),
                                 QByteArray::fromHex("210100000000000300000000"),
                                 QByteArray::fromHex("42c100000000000100000001")};
    for (int c = 0; c < 3; ++c)
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(menu->button(1)->command(c)->bytes), 12),
                 second[c]);

    // With the half-opaque look, images reach the model as 32-bit ARGB with
    // alpha-transparent pixels made white.
    const QImage& act = menu->button(0)->activatedImage();
    QCOMPARE(act.format(), QImage::Format_ARGB32);
    QCOMPARE(act.size(), QSize(40, 20));
    // This is the pixel saved as clear dark grey; its neighbour at (1, 0) must keep its blue, so
    // the whitening is tied to alpha and does not spread.
    QCOMPARE(act.pixel(0, 0), 0xFFFFFFFFu);
    QCOMPARE(act.pixel(1, 0), qRgb(20, 20, 200));
    QCOMPARE(menu->button(1)->selectedImage().pixel(5, 5), qRgb(200, 20, 20));
    // "half" sets one look for the whole menu, so the model must not take opacity from the
    // pictures' own alpha.
    QVERIFY(!menu->opacityFromImages());
}

// Labels become three pictures of one common size, placed by the layout, with the
// neighbours it implies unless the button gives them.
void TestProject::textButtonsInALayout() {
    const QString json = QStringLiteral(R"({ "titles": [{ "video": "t1.m2ts" }],
      "menus": [{ "video": "menu.m2ts",
        "layout": { "type": "column", "x": 960, "y": 700, "anchor": "top", "spacing": 10 },
        "style": { "size": 30, "selected": { "fill": "#ff0000", "text": "#00ff00" } },
        "buttons": [
          { "label": "Play the film" },
          { "label": "Extras", "style": { "normal": { "fill": "#0000ff80" } } },
          { "label": "Go", "neighbours": { "down": 1 } } ] }] })");
    Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    QVERIFY(project.notes.isEmpty());
    const bdforge::MenuSpec& m = project.menus[0];
    // The size depends on the fonts of the machine, so it is measured from the first button and
    // the remaining expectations are computed from it. Only a rough lower bound is checked
    // outright.
    const QSize size = m.buttons[0].selectedImage.size();
    QVERIFY(size.width() > 100 && size.height() > 30);
    for (const bdforge::ButtonSpec& b : m.buttons) {
        QCOMPARE(b.normalImage.size(), size);
        QCOMPARE(b.selectedImage.size(), size);
        QCOMPARE(b.activatedImage.size(), size);
        // With anchor "top" the layout point is the middle of the column's top edge, so x lies
        // half a width to the left of 960 while the first y is exactly 700.
        QCOMPARE(b.x, 960 - size.width() / 2);
        QVERIFY(b.normalImage != b.selectedImage && b.selectedImage != b.activatedImage);
    }
    QCOMPARE(m.buttons[0].y, 700);
    // Each step is one button height plus the spacing of 10. With a height of 50, for example, the
    // buttons would start at 700, 760 and 820.
    QCOMPARE(m.buttons[1].y, 700 + size.height() + 10);
    QCOMPARE(m.buttons[2].y, 700 + 2 * (size.height() + 10));
    // Column neighbours wrap; a given side is kept.
    QCOMPARE(m.buttons[0].up, 2);
    QCOMPARE(m.buttons[0].down, 1);
    QCOMPARE(m.buttons[1].down, 2);
    // The column alone would wrap from the last button down to 0; the button's own "down": 1 wins.
    // Its "up" was not given, so it still comes from the layout.
    QCOMPARE(m.buttons[2].down, 1);
    QCOMPARE(m.buttons[2].up, 1);
    // A single column has nothing beside it, so left leads back to the button itself.
    QCOMPARE(m.buttons[1].left, 1);
    // Menu style under the button's own: corners stay clear, the fill shows.
    const QImage& sel = m.buttons[1].selectedImage;
    QCOMPARE(qAlpha(sel.pixel(0, 0)), 0);
    // Sampled in the middle of the width but only 6 pixels from the top, where the fill is
    // expected and the label, checked at half height below, does not reach.
    QCOMPARE(sel.pixel(size.width() / 2, 6), qRgb(255, 0, 0));
    const QImage& normal = m.buttons[1].normalImage;
    // The last two digits of a style colour are its alpha: "#0000ff80" is blue with alpha 0x80,
    // which is 128. Subtitle colours put alpha first instead, as in "0x80FF0000".
    QCOMPARE(normal.pixel(size.width() / 2, 6), qRgba(0, 0, 255, 128));
    bool text = false; // some pixels of the label in its colour
    // Scans the middle row for one pixel of pure green. The edges of letters are blended with the
    // fill, so an exact match needs a pixel that a stroke covers completely, and where it falls
    // depends on the font.
    for (int x = 0; x < size.width() && !text; ++x)
        text = sel.pixel(x, size.height() / 2) == qRgb(0, 255, 0);
    QVERIFY(text);
}

void TestProject::layoutPlacesButtons_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("count");
    // The value 0 stands for no column count given and leaves the choice to the layout.
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QVector<QPoint>>("positions");
    // A flat list of four indices per button, so its length has to be four times the count. In
    // "row centred" the first four, 0, 0, 2, 1, say that button 0 goes nowhere up or down, wraps
    // left to 2 and moves right to 1.
    QTest::addColumn<QVector<int>>("neighbours"); // up, down, left, right per button
    const QVector<int> none;
    // Three cells of 100 with two gaps of 10 are 320 wide, so centring on (960, 540) starts the
    // row at 960 - 160 = 800 and 540 - 20 = 520; further cells follow 110 apart.
    QTest::newRow("row centred") << int(bdforge::LayoutKind::Row) << 3 << 0
                                 << QStringLiteral("center")
                                 << QVector<QPoint>{{800, 520}, {910, 520}, {1020, 520}}
                                 << QVector<int>{0, 0, 2, 1, 1, 1, 0, 2, 2, 2, 1, 0};
    // Five buttons leave the last row half full. Up from button 0 wraps to 4 at the foot of its
    // column, while button 1, in a column of only two, reaches 3 both ways. Button 4 is alone in
    // its row, so its left and right are itself.
    QTest::newRow("grid of five, two columns")
        << int(bdforge::LayoutKind::Grid) << 5 << 2 << QStringLiteral("topLeft")
        << QVector<QPoint>{{960, 540}, {1070, 540}, {960, 590}, {1070, 590}, {960, 640}}
        << QVector<int>{4, 2, 1, 1, 3, 3, 0, 0, 0, 4, 3, 3, 1, 1, 2, 2, 2, 0, 4, 4};
    // With no column count, four buttons become two by two. That block is 210 by 90, and anchoring
    // its bottom right corner at (960, 540) puts the first cell at (750, 450).
    QTest::newRow("square grid by default")
        << int(bdforge::LayoutKind::Grid) << 4 << 0 << QStringLiteral("bottomRight")
        << QVector<QPoint>{{750, 450}, {860, 450}, {750, 500}, {860, 500}}
        << QVector<int>{2, 2, 1, 1, 3, 3, 0, 0, 0, 0, 3, 3, 1, 1, 2, 2};
}

void TestProject::layoutPlacesButtons() {
    QFETCH(int, kind);
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(QString, anchor);
    QFETCH(QVector<QPoint>, positions);
    QFETCH(QVector<int>, neighbours);
    bdforge::MenuLayoutSpec layout;
    // The kind travels through the data table as an int, which Qt Test can store without the enum
    // being registered as a meta type.
    layout.kind = bdforge::LayoutKind(kind);
    layout.x = 960;
    layout.y = 540;
    layout.anchor = anchor;
    layout.spacing = 10;
    layout.columns = columns;
    // Cells of 100 x 40; the second button is smaller and sits centred in its cell.
    QVector<QSize> sizes(count, QSize(100, 40));
    sizes[1] = QSize(80, 40);
    const bdforge::PlacedButtons placed = bdforge::placeButtons(layout, sizes);
    QVector<QPoint> expected = positions;
    // The rows list the corners of the cells. The second button is 80 wide in a cell of 100, so it
    // sits (100 - 80) / 2 = 10 further right; its height fills the cell and y does not change.
    // Because index 1 is used here and above, a row needs at least two buttons.
    expected[1] += QPoint(10, 0);
    QCOMPARE(placed.positions, expected);
    // Flattened in the order up, down, left, right, the same order the data rows use.
    QVector<int> got;
    for (const bdforge::Neighbours& n : placed.neighbours)
        got << n.up << n.down << n.left << n.right;
    QCOMPARE(got, neighbours);
}

// Each row pairs one command as written in JSON with its 12 bytes: four of opcode and options,
// then two operands of four bytes. Arguments left out of the named form count as 0.
void TestProject::commandEncodings_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("bytes");
    // Positional and named forms reach the same encoder arguments.
    QTest::newRow("JumpTitle index 0")
        << QStringLiteral(R"({"cmd": "VM_Branch_JumpTitle", "args": {"titleIndex": 0}})")
        << QByteArray::fromHex("218100000000000100000000");
    // Byte 1 is 01 here and 81 in the next row: the 0x80 bit says the operand is a plain number,
    // and without it the 5 is a register.
    QTest::newRow("GoTo register form")
        << QStringLiteral(R"({"cmd": "VM_Branch_GoTo", "args": {"useRegister": true, "reg": 5}})")
        << QByteArray::fromHex("200100000000000500000000");
    QTest::newRow("GoTo line") << QStringLiteral(R"({"cmd": "VM_Branch_GoTo", "args": [1, 0, 0]})")
                               << QByteArray::fromHex("208100000000000100000000");
    // The third argument, 101, is the source and the fourth, 100, the destination, yet the
    // destination is written first: 0x64, then 0x65. Byte 1 is 00 and not 40 as with a plain
    // value, since both operands are registers.
    QTest::newRow("Set_Move registers")
        << QStringLiteral(R"({"cmd": "VM_Set_Move", "args": [0, 1, 101, 100]})")
        << QByteArray::fromHex("500000010000006400000065");
    QTest::newRow("Compare_EQ values")
        << QStringLiteral(R"({"cmd": "VM_Compare_EQ", "args": {"value1": 7, "value2": 9}})")
        << QByteArray::fromHex("48c002000000000700000009");
    // The register operand is 0x8000000a: register 10 with the top bit set to mean a PSR. Byte 1
    // drops from c0 to 40 because only the second operand, 9, is still a plain value.
    QTest::newRow("Compare_EQ PSR")
        << QStringLiteral(R"({"cmd": "VM_Compare_EQ", "args": [0, 9, 1, 1, 10, 0, 0, 0]})")
        << QByteArray::fromHex("484002008000000a00000009");
    QTest::newRow("TextST display on")
        << QStringLiteral(R"({"cmd": "VM_SetSystem_Set_TextST_Display", "args": [true]})")
        << QByteArray::fromHex("518000010000400000000000");
    // Has no "args" key at all, which the reader accepts for a command without arguments.
    QTest::newRow("Still_Off") << QStringLiteral(R"({"cmd": "VM_SetSystem_Still_Off"})")
                               << QByteArray::fromHex("110000090000000000000000");
    // The second argument picks the register form, so 7 goes into the operand unchanged and byte 1
    // stays without the 0x80 bit.
    QTest::newRow("JumpObject GPR")
        << QStringLiteral(R"({"cmd": "VM_Branch_JumpObject", "args": [0, 2, 7]})")
        << QByteArray::fromHex("210000000000000700000000");
    QTest::newRow("Play_Mark")
        << QStringLiteral(R"({"cmd": "VM_Branch_Play_Mark", "args": {"playlist": 1, "mark": 1}})")
        << QByteArray::fromHex("42c200000000000100000001");
}

// Wraps the row's command in an otherwise complete project, where it lands on the second button,
// and compares what the parser encoded.
void TestProject::commandEncodings() {
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(withCommand(command).toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    QCOMPARE(project.menus[0].buttons[1].commands.size(), 1);
    // Both sides are turned into hex so that a mismatch is readable in the test log.
    QCOMPARE(
        QByteArray(reinterpret_cast<const char*>(project.menus[0].buttons[1].commands[0].bytes), 12)
            .toHex(),
        bytes.toHex());
}

// Given lines reach tsMuxeR as the user means them: the bottom offset counts
// from the bottom of the picture once the build has placed the subtitles.
// Entries are the library's own tracks (their tsMuxeR line stays at hand for
// hosts), in the title's track choice with their style fields.
void TestProject::subtitleLinesForTheBuild() {
    // Mixes the two ways of giving subtitles: two entries as objects and one ready-made tsMuxeR
    // line. The checks below depend on the two kinds taking separate paths.
    const QString json = QStringLiteral(R"({"titles": [{"video": "t1.m2ts", "subtitles": [
        {"file": "subs.srt", "lang": "eng", "font": "DejaVu Sans", "size": 56, "bottomOffset": 24,
         "color": "0xFFFF00", "italic": true},
        {"file": "subs.sup", "lang": "fra"},
        "S_TEXT/UTF8, \"subs.srt\",font-name=\"Arial\",bottom-offset=40,video-width=,video-height=,fps=25"]}]})");
    Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    bdforge::TitleSpec& title = project.titles[0];
    QCOMPARE(title.subtitles.size(), 3);
    // The size and rate of the title's picture are set by hand, because subtitleTrackLine takes
    // its fps from them and parsing alone is not relied on to supply them.
    title.picture.width = 1280;
    title.picture.height = 720;
    title.picture.fps = QStringLiteral("59.940");
    const QString srt = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("subs.srt")));
    const QString sup = QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("subs.sup")));
    // Of the three subtitles only the ready-made line comes back. Its empty width and height are
    // filled in, while its own fps=25 stays although the title runs at 59.940.
    QCOMPARE(fillSubtitleSize(bdforge::subtitleStageLines(title), 1280, 720),
             QStringList{QStringLiteral("S_TEXT/UTF8, \"%1\",font-name=\"Arial\",bottom-offset=40,"
                                        "video-width=1280,video-height=720,fps=25")
                             .arg(srt)});
    const QStringList entryLines{bdforge::subtitleTrackLine(title.subtitles[0], title.picture),
                                 bdforge::subtitleTrackLine(title.subtitles[1], title.picture)};
    // The fps "59.940" is written without its trailing zero. The colour 0xFFFF00 has no alpha of
    // its own and gains ff in front, and font-border=4 is a default the entry never mentions. The
    // PGS line has no font or size fields.
    QCOMPARE(fillSubtitleSize(entryLines, 1280, 720),
             (QStringList{
                 QStringLiteral("S_TEXT/UTF8, \"%1\",font-name=\"DejaVu Sans\",font-size=56,"
                                "font-color=0xffffff00,font-italic,bottom-offset=24,font-border=4,"
                                "video-width=1280,video-height=720,fps=59.94,lang=eng")
                     .arg(srt),
                 QStringLiteral("S_HDMV/PGS, \"%1\",fps=59.94,lang=fra").arg(sup)}));
    const TrackSelection tracks = bdforge::titleTrackSelection(project, 0);
    QVERIFY(tracks.subtitlesListed);
    // The title says nothing about audio, which must stay distinct from a title that lists none,
    // so the flag is off.
    QVERIFY(!tracks.audioListed);
    // Two and not three: the ready-made line is left to subtitleStageLines and does not appear
    // among the selected tracks.
    QCOMPARE(int(tracks.subtitles.size()), 2);
    QCOMPARE(QString::fromStdString(tracks.subtitles[0].language), QStringLiteral("eng"));
    QCOMPARE(QString::fromStdString(tracks.subtitles[1].file), m_dir.filePath("subs.sup"));
    const QJsonObject style =
        QJsonDocument::fromJson(QByteArray::fromStdString(tracks.subtitles[0].style)).object();
    QCOMPARE(style.value("size").toInt(), 56);
    QCOMPARE(style.value("bottomMargin").toInt(), 24);
    // The colour is 4294967040, too large for a signed 32-bit int, for which toInt() would return
    // its default of 0. Reading it as a double keeps it exact.
    QCOMPARE(qint64(style.value("color").toDouble()), qint64(0xFFFFFF00));
    QVERIFY(style.value("italic").toBool());
    // The picture-based track was given no style fields, so its style string is empty and not an
    // empty JSON object.
    QVERIFY(tracks.subtitles[1].style.empty());
    QVERIFY(bdforge::inputFiles(project).contains(m_dir.filePath(QStringLiteral("subs.sup"))));
}

void TestProject::sourceChapters_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withChapters");
    QTest::newRow("Matroska") << QStringLiteral("chapters.mkv") << true;
    QTest::newRow("MP4") << QStringLiteral("chapters.mp4") << true;
    QTest::newRow("M2TS") << QStringLiteral("nochapters.m2ts") << false;
}

// Chapters and length of a source as libavformat reads them, in milliseconds
// from the file's start.
void TestProject::sourceChapters() {
    QFETCH(QString, name);
    QFETCH(bool, withChapters);
    const QString meta = m_dir.filePath(QStringLiteral("chapters.ffmeta"));
    // The time base of 1/1000 makes the START values milliseconds, so they can be compared with
    // the result directly. The last chapter ends at 4000 to match the four seconds encoded below.
    writeFile(meta, ";FFMETADATA1\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=One\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3250\ntitle=Two\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=3250\nEND=4000\ntitle=Three\n");
    // Input 0 is the generated picture and input 1 the metadata file. "-map_chapters 1" takes the
    // chapters from that second input, and "-1" drops them.
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=320x240:rate=25"),
                     QStringLiteral("-i"),
                     meta,
                     QStringLiteral("-map"),
                     QStringLiteral("0:v"),
                     QStringLiteral("-map_chapters"),
                     withChapters ? QStringLiteral("1") : QStringLiteral("-1"),
                     QStringLiteral("-t"),
                     QStringLiteral("4"),
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264"),
                     QStringLiteral("-preset"),
                     QStringLiteral("ultrafast")};
    if (!withChapters)
        args << testclips::m2tsMuxArgs(0);
    QString error;
    const QString file = testclips::generate(name, args, &error);
    QVERIFY2(!file.isEmpty(), qPrintable(error));

    const bdforge::SourceTimes times = bdforge::readSourceTimes(file);
    QVERIFY(times.opened);
    // A tolerance is needed because containers round the length differently; 100 ms is two and a
    // half frames at 25 fps.
    QVERIFY2(qAbs(times.durationMs - 4000) <= 100, qPrintable(QString::number(times.durationMs)));
    // Only the starts are reported, so three chapters give three numbers and the end at 4000 is
    // not among them.
    QCOMPARE(times.chapters, withChapters ? QVector<qint64>({0, 1500, 3250}) : QVector<qint64>());
    // A file that cannot be opened is reported through the flag, which callers have to look at
    // before they use the length or the chapters.
    QVERIFY(!bdforge::readSourceTimes(m_dir.filePath(QStringLiteral("nothere.mkv"))).opened);
}

void TestProject::subtitleLinesReachTsMuxer() {
    Project project;
    QStringList errors;
    const QString json = QStringLiteral(R"({"titles": [{"video": "t1.m2ts", "subtitles": [
        {"file": "subs.sup", "lang": "fra"}, {"file": "subs.srt", "lang": "eng"}]}]})");
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    const QStringList lines =
        fillSubtitlePlaceholders(bdforge::subtitleStageLines(project.titles[0]), 1920, 1080);
    // The tool is looked up in the folder of the test program, not on the search path.
    const QString tsMuxer = QCoreApplication::applicationDirPath() + QStringLiteral("/tsMuxeR");
    const QString video = QStringLiteral("V_MPEG4/ISO/AVC, \"%1\", track=4113")
                              .arg(m_dir.filePath(QStringLiteral("t1.m2ts")));
    for (int k = 0; k < lines.size(); ++k) {
        const QString meta = m_dir.filePath(QStringLiteral("sub%1.meta").arg(k));
        writeFile(meta, (QStringLiteral("MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  "
                                        "--vbv-len=500\n") +
                         video + QLatin1Char('\n') + lines[k])
                            .toUtf8());
        QProcess p;
        p.start(tsMuxer, {meta, m_dir.filePath(QStringLiteral("sub%1.m2ts").arg(k))});
        QVERIFY(p.waitForFinished(-1));
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        if (k == 0) {
            QVERIFY2(p.exitCode() == 0, qPrintable(err));
        } else {
            QVERIFY(p.exitCode() != 0);
            QVERIFY2(err.contains(QStringLiteral("line 3 (S_TEXT/UTF8): text subtitles would "
                                                 "have to be rendered")),
                     qPrintable(err));
        }
    }
}

void TestProject::projectOfTheVideos() {
    // The folder and only the last extension are removed and underscores become spaces; the dot
    // inside the name stays.
    QCOMPARE(bdforge::titleFromFileName(QStringLiteral("/v/my_summer.holiday.mp4")),
             QStringLiteral("my summer.holiday"));
    const QJsonObject p =
        bdforge::quickProject({"a.m2ts", "b.m2ts"}, {"A", "B"}, QStringLiteral("menu.m2ts"))
            .object();
    QCOMPARE(p.value("titles").toArray().size(), 2);
    const QJsonObject menu = p.value("menus").toArray().at(0).toObject();
    QCOMPARE(menu.value("video").toString(), QStringLiteral("menu.m2ts"));
    QCOMPARE(menu.value("layout").toObject().value("type").toString(), QStringLiteral("column"));
    const QJsonArray buttons = menu.value("buttons").toArray();
    QCOMPARE(buttons.size(), 2);
    for (int j = 0; j < 2; ++j) {
        const QJsonObject cmd =
            buttons.at(j).toObject().value("commands").toArray().at(0).toObject();
        QCOMPARE(cmd.value("cmd").toString(), QStringLiteral("playTitle"));
        // Button j plays title j, counted from 0, so the order of the videos is the order of the
        // buttons.
        QCOMPARE(cmd.value("title").toInt(), j);
    }
    // Many videos make a grid rather than a column running off the page.
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << QStringLiteral("v%1").arg(i);
    // The same list serves as files and as labels, since only the layout matters here. Two videos
    // gave a column above; twelve give a grid of two columns.
    const QJsonObject grid = bdforge::quickProject(many, many, QStringLiteral("m"))
                                 .object()
                                 .value("menus")
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value("layout")
                                 .toObject();
    QCOMPARE(grid.value("type").toString(), QStringLiteral("grid"));
    QCOMPARE(grid.value("columns").toInt(), 2);
    QVERIFY(!bdforge::quickBackground(64, 36).isNull());
}

void TestProject::commandsByName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVector<unsigned>>("args");
    QTest::addColumn<QString>("problem"); // empty: encodes
    QTest::newRow("playTitle") << QStringLiteral("playTitle") << QVector<unsigned>{3} << QString();
    QTest::newRow("showMenu") << QStringLiteral("showMenu") << QVector<unsigned>{1} << QString();
    QTest::newRow("encoder") << QStringLiteral("VM_Branch_JumpTitle") << QVector<unsigned>{3, 0, 0}
                             << QString();
    QTest::newRow("unknown") << QStringLiteral("VM_Foo") << QVector<unsigned>{}
                             << QStringLiteral("unknown command \"VM_Foo\"");
    QTest::newRow("too few") << QStringLiteral("VM_Branch_JumpTitle") << QVector<unsigned>{3}
                             << QStringLiteral("takes 3 arguments, got 1");
    // 0x1000 is 4096, one past the largest register number accepted, so the row tests the limit
    // itself. The message names the argument, the fourth one.
    QTest::newRow("too wide") << QStringLiteral("VM_Set_Move") << QVector<unsigned>{0, 0, 0, 0x1000}
                              << QStringLiteral("dstReg must be from 0 to 4095, got 4096");
    QTest::newRow("plain without index") << QStringLiteral("playTitle") << QVector<unsigned>{}
                                         << QStringLiteral("playTitle takes one index");
}

// The named commands encode as the JSON reader encodes them, and keep their source.
void TestProject::commandsByName() {
    QFETCH(QString, name);
    QFETCH(QVector<unsigned>, args);
    QFETCH(QString, problem);
    bdforge::ButtonSpec button;
    QString error;
    // Adds by name and plain numbers, the route without JSON. The outcome must agree with the row:
    // success exactly when no problem text is given.
    const bool ok = bdforge::addButtonCommand(&button, {name, args}, &error);
    QCOMPARE(ok, problem.isEmpty());
    if (!ok) {
        QVERIFY2(error.contains(problem), qPrintable(error));
        // A refused command must leave the button as it was, with neither a record nor encoded
        // bytes added.
        QVERIFY(button.commands.isEmpty() && button.commandList.isEmpty());
        return;
    }
    // A second command is added so that the sources have something to tell apart: with one command
    // alone, each source would be 0.
    QVERIFY(bdforge::addButtonCommand(&button, {QStringLiteral("VM_Branch_Nop"), {}}, &error));
    QCOMPARE(button.commandList.size(), 2);
    // commandList holds the commands as given and commands their encoded form, which may be
    // longer. commandSources has one entry per encoded command with the index of the record it
    // came from, so the bytes of the Nop point to record 1.
    QCOMPARE(button.commandSources.size(), button.commands.size());
    QCOMPARE(button.commandSources.last(), 1);

    // The same command through the JSON reader.
    QString json;
    if (name == QLatin1String("playTitle"))
        json = QStringLiteral(R"({"cmd": "playTitle", "title": %1})").arg(args[0]);
    else if (name == QLatin1String("showMenu"))
        json = QStringLiteral(R"({"cmd": "showMenu", "menu": %1})").arg(args[0]);
    else
        json = QStringLiteral(R"({"cmd": "%1", "args": [%2, %3, %4]})")
                   .arg(name)
                   .arg(args[0])
                   .arg(args[1])
                   .arg(args[2]);
    // Four titles and two menus are the least that make playTitle 3 and showMenu 1 valid, since
    // both count from 0.
    const QString text = QStringLiteral(R"({"titles": [{"video": "t1.m2ts"}, {"video": "t2.m2ts"},
        {"video": "t1.m2ts"}, {"video": "t2.m2ts"}], "menus": [
        {"video": "menu.m2ts", "buttons": [{"label": "A", "x": 10, "y": 10, "commands": [%1]}]},
        {"video": "menu.m2ts", "buttons": [{"label": "B", "x": 10, "y": 10}]}]})")
                             .arg(json);
    Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(text.toUtf8(), m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    const bdforge::ButtonSpec& read = project.menus[0].buttons[0];
    // The Nop was added only on the other route, so its single command at the end is cut off
    // before the comparison.
    QCOMPARE(bytesOf(read.commands), bytesOf(button.commands.mid(0, button.commands.size() - 1)));
    QCOMPARE(read.commandList.size(), 1);
    // The record keeps the name and numbers as the user gave them: playTitle stays playTitle with
    // 3 and is not replaced by the encoder command behind it.
    QCOMPARE(read.commandList[0].name, name);
    QCOMPARE(read.commandList[0].args, args);
}

void TestProject::writtenProjectReadsBack_data() {
    QTest::addColumn<QString>("json");
    // Covers settings that have to survive writing: chapters given both as text and as a number, a
    // menu style under a button's own, one neighbour given while the others come from the grid,
    // and arguments by name.
    QTest::newRow("text buttons in a grid") << QStringLiteral(R"({
      "volumeLabel": "HOLIDAY",
      "prepare": {"crf": 18, "preset": "slow", "audio": "lpcm", "bitrate": 9000},
      "titles": [{"video": "t1.m2ts", "chapters": ["0:00", 0.5]}, {"video": "t2.m2ts"}],
      "menus": [{"video": "menu.m2ts", "keepSelection": false, "defaultButton": 2,
        "layout": {"type": "grid", "columns": 2, "x": 100, "y": 80, "anchor": "topLeft",
                   "spacing": 10},
        "style": {"size": 30, "selected": {"fill": "#102030C0", "text": "white"}},
        "buttons": [
          {"label": "One", "commands": [{"cmd": "playTitle", "title": 0}]},
          {"label": "Two", "style": {"bold": false, "radius": 2, "width": 300},
           "neighbours": {"up": 2}, "commands": [{"cmd": "playTitle", "title": 1}]},
          {"label": "Menu", "autoAction": true, "selectValue": 9,
           "commands": [{"cmd": "showMenu", "menu": 0},
                        {"cmd": "VM_Set_Move", "args": {"value": 5, "dstReg": 7}}]}]}]})");
    // Here the chapters come from an interval instead of a list, opacity is set for the whole
    // project, and the last subtitle has no language, so values left unset have to survive as
    // well.
    QTest::newRow("pictures, half opacity, subtitles") << QStringLiteral(R"({
      "opacity": "half",
      "titles": [{"video": "t1.m2ts", "chapterEvery": 1, "subtitles": [
          "S_TEXT/UTF8, \"subs.srt\",font-name=\"Arial\",video-width=,video-height=,fps=23.976",
          {"file": "subs.srt", "lang": "eng", "size": 50, "color": "0x80FF0000", "italic": true,
           "bottomOffset": 40},
          {"file": "subs.sup", "lang": "fra", "bottomOffset": 10},
          {"file": "subs.sup"}]}],
      "menus": [{"video": "menu.m2ts", "buttons": [
          {"normalImage": "glass.png", "selectedImage": "sel.png", "activatedImage": "act.png",
           "x": 100, "y": 200, "neighbours": {"down": 1},
           "commands": [{"cmd": "VM_Branch_JumpTitle", "args": [0, 0, 0]}]},
          {"selectedImage": "sel.png", "activatedImage": "act.png", "x": 100, "y": 300}]}]})");
}

// A project written as JSON reads back to the same project: the same records,
// commands, pictures, chapters and subtitle lines, whatever folder it is read from.
void TestProject::writtenProjectReadsBack() {
    QFETCH(QString, json);
    Project first;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(json.toUtf8(), m_dir.path(), &first, &errors),
             qPrintable(errors.join('\n')));
    // Written into a subfolder while the media stays one level up, so a file name stored relative
    // to the wrong folder would no longer be found on loading.
    const QString path = m_dir.filePath(QStringLiteral("elsewhere/written.json"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QString error;
    QVERIFY2(bdforge::saveProject(first, path, &error), qPrintable(error));
    Project second;
    QVERIFY2(bdforge::loadProject(path, &second, &errors), qPrintable(errors.join('\n')));

    // Compares the two projects as JSON text first, which also covers fields not looked at below,
    // such as the subtitle entries. A value that the writer leaves out would be missing from both
    // texts, and the checks that follow on the records are there for that.
    QCOMPARE(bdforge::projectJson(second).toJson(), bdforge::projectJson(first).toJson());
    QCOMPARE(second.volumeLabel, first.volumeLabel);
    QCOMPARE(second.titles.size(), first.titles.size());
    for (int j = 0; j < first.titles.size(); ++j) {
        QCOMPARE(second.titles[j].video, first.titles[j].video);
        QCOMPARE(second.titles[j].chapters, first.titles[j].chapters);
        QCOMPARE(bdforge::subtitleStageLines(second.titles[j]),
                 bdforge::subtitleStageLines(first.titles[j]));
    }
    // Without this the chapter comparison above could pass on two empty lists.
    QVERIFY(!first.titles[0].chapters.isEmpty());
    QCOMPARE(second.menus.size(), first.menus.size());
    for (int m = 0; m < first.menus.size(); ++m) {
        const bdforge::MenuSpec& a = first.menus[m];
        const bdforge::MenuSpec& b = second.menus[m];
        QCOMPARE(b.video, a.video);
        QCOMPARE(b.opacityFromImages, a.opacityFromImages);
        QCOMPARE(b.keepSelection, a.keepSelection);
        QCOMPARE(b.defaultButton, a.defaultButton);
        QCOMPARE(b.buttons.size(), a.buttons.size());
        for (int i = 0; i < a.buttons.size(); ++i) {
            unsigned char ha[CBDButton::HeaderSize], hb[CBDButton::HeaderSize];
            // One header gathers the id, select value, flags, position, neighbours and picture
            // numbers, so comparing its bytes checks them together. Both sides get the same index
            // i because the id and the picture numbers depend on it.
            bdforge::fillButtonHeader(a.buttons[i], i, ha);
            bdforge::fillButtonHeader(b.buttons[i], i, hb);
            QCOMPARE(QByteArray(reinterpret_cast<char*>(hb), sizeof hb),
                     QByteArray(reinterpret_cast<char*>(ha), sizeof ha));
            QCOMPARE(bytesOf(b.buttons[i].commands), bytesOf(a.buttons[i].commands));
            QCOMPARE(b.buttons[i].commandSources, a.buttons[i].commandSources);
            // Compares the pixels. Pictures of text buttons are not read from a file in the first
            // row but drawn again from label and style, so this also shows that the style came
            // through whole.
            QVERIFY(b.buttons[i].normalImage == a.buttons[i].normalImage);
            QVERIFY(b.buttons[i].selectedImage == a.buttons[i].selectedImage);
            QVERIFY(b.buttons[i].activatedImage == a.buttons[i].activatedImage);
        }
    }
    // The project's own prepare settings and the written neighbours stay.
    QCOMPARE(second.prepare.crf, first.prepare.crf);
    QCOMPARE(second.prepare.lpcm, first.prepare.lpcm);
    QCOMPARE(second.prepare.bitrateKbps, first.prepare.bitrateKbps);
}

// Opened the way the planner opens media: a list naming other files is no media
// file of its own.
void TestProject::sourceTimesOpenOneFileOnly() {
    const QString clip = m_dir.filePath(QStringLiteral("t1.m2ts"));
    // Shows first that the clip opens by itself, so the refusal of the list below cannot be put
    // down to a missing or broken clip.
    QVERIFY(bdforge::readSourceTimes(clip).opened);
    const QString list = m_dir.filePath(QStringLiteral("list.ffconcat"));
    // libavformat knows a concat list by this first line and would by default follow the names to
    // the clips beside it. The result must still be "not opened", because the list is not itself
    // media.
    writeFile(list, "ffconcat version 1.0\nfile 't1.m2ts'\nfile 't2.m2ts'\n");
    QVERIFY(!bdforge::readSourceTimes(list).opened);
}

// Supplies main() with the application object that tests in need of fonts and pictures rely on.
// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it;
// without that the program would not link.
QTEST_MAIN(TestProject)
#include "tst_project.moc"
