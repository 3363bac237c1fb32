// Menus the project expands: pages with Previous and Next, a heading, thumbnail
// buttons; built, then played with libbluray's HDMV player.

#include "support/discplayer.h"
#include "support/projectfixture.h"
#include "support/testclips.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/discview/menupreview.h>
#include <bdforge/project/menugen.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>

#include <libbluray/log_control.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace bdforge;
using namespace discplayer;

namespace {

// The tests put their projects together as objects but give the parser text, so they go through
// the same reading as a project file.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson();
}

// Parses `text` and writes the disc to `out`. The caller keeps `project`, whose menus by then hold
// the laid-out buttons with their pages, places and pictures, and compares the played disc with
// them. `why` is set just on failure.
bool build(const QByteArray& text, const QString& base, const QString& out, Project* project,
           QString* why) {
    QStringList errors;
    if (!parseProject(text, base, project, &errors)) {
        *why = errors.join(QLatin1Char('\n'));
        return false;
    }
    CBDMixInfo job;
    // Zero means success. The message for any other result is kept in the job, so it is read
    // before the job goes out of scope.
    const int rc = buildProject(*project, out, &job);
    if (rc != 0)
        *why = QStringLiteral("build %1: %2").arg(rc).arg(job.errorMessage());
    return rc == 0;
}

// Finds the first button of a kind on a page. The result -1 is an answer in itself: tests use it
// to show that the first page has no Previous and the last no Next.
int indexOf(const MenuSpec& m, GeneratedButton kind, int page) {
    for (int i = 0; i < m.buttons.size(); ++i)
        if (m.buttons[i].generated == kind && m.buttons[i].page == page)
            return i;
    return -1;
}

// How far two pictures are apart: the mean difference of their channels over
// the pixels opaque in `want`.
double distance(const QImage& got, const QImage& want) {
    // A size mismatch counts as the greatest distance. This also covers the null picture drawnAt()
    // gives when nothing was drawn, so a missing button fails a "less than" check without a test
    // of its own.
    if (got.size() != want.size())
        return 255;
    double sum = 0;
    int n = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb w = want.pixel(x, y), g = got.pixel(x, y);
            // Pixels that are partly clear are left out, since their colour depends on how the
            // edge was blended or reduced to the palette.
            if (qAlpha(w) < 255)
                continue;
            sum +=
                qAbs(qRed(w) - qRed(g)) + qAbs(qGreen(w) - qGreen(g)) + qAbs(qBlue(w) - qBlue(g));
            // Three channels are counted for each pixel, so the result stays on the 0 to 255
            // scale: a picture off by 12 in red alone is at distance 4.
            n += 3;
        }
    // With no opaque pixel there is nothing to compare, and the answer is "far apart" rather than
    // a match.
    return n ? sum / n : 255;
}

} // namespace

// Qt Test runs initTestCase() first, and the tests then share its three clips and the temporary
// folder. Each test that builds discs uses folder names of its own, so none reads another's
// output. A slot ending in _data supplies the rows for the test of the same name.
class TestMenuPages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pagesTurnWithPreviousAndNext();
    void pageButtonsKeepClear_data();
    void pageButtonsKeepClear();
    void thumbnailsShowTheirTitles();
    void timeoutStartsItsButton();
    void previewDrawsEveryPage();
    void buttonSoundsPlay();
    void scenesAndLanguagesFromTheTitles();
    void languagesFollowTheTitlesLists_data();
    void languagesFollowTheTitlesLists();
    void languagesMenuMarksTheChoices_data();
    void languagesMenuMarksTheChoices();
    void expandedMenusReadBack();
    void madeMenusReadBack();
    void plainMenusKeepTheirBytes();
    void pageFaultsNamed_data();
    void pageFaultsNamed();

private:
    QJsonObject pagedProject(int buttons) const;
    QString m_red, m_green, m_blue;
    // Holds the built discs and the small files some tests write. It is deleted together with the
    // test object.
    QTemporaryDir m_dir;
};

void TestMenuPages::initTestCase() {
    // Limits libbluray's log to critical messages, so that a failure's own text isn't buried.
    bd_set_debug_mask(DBG_CRIT);
    // Four seconds leave three of the plain colour after the one-second fade from black, and they
    // are short enough for a test to read through to the replay.
    m_red = testclips::colourClip(QStringLiteral("pages_red.m2ts"), QStringLiteral("red"), 4.0);
    // The colour is "lime" because that name stands for full green, (0, 255, 0); "green" would be
    // half as bright and miss the value the thumbnail test expects.
    m_green =
        testclips::colourClip(QStringLiteral("pages_green.m2ts"), QStringLiteral("lime"), 4.0);
    m_blue = testclips::colourClip(QStringLiteral("pages_blue.m2ts"), QStringLiteral("blue"), 4.0);
    QVERIFY(!m_red.isEmpty() && !m_green.isEmpty() && !m_blue.isEmpty());
    QVERIFY(m_dir.isValid());
}

// A column of tall text buttons, two to a page below the heading; button i plays
// title i % 3.
QJsonObject TestMenuPages::pagedProject(int buttons) const {
    QJsonArray list;
    // Seven buttons play titles 0, 1, 2, 0, 1, 2, 0, so there can be more buttons than titles.
    for (int i = 0; i < buttons; ++i)
        list.append(QJsonObject{
            {"label", QStringLiteral("Film %1").arg(i)},
            {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", i % 3}}}}});
    // The red clip serves twice, as title 0 and as the menu's background. Playback of the title
    // must therefore be recognised by its playlist, not by its picture.
    return QJsonObject{
        {"titles", QJsonArray{QJsonObject{{"video", m_red}}, QJsonObject{{"video", m_green}},
                              QJsonObject{{"video", m_blue}}}},
        {"menus", QJsonArray{QJsonObject{{"video", m_red},
                                         {"heading", "Films"},
                                         {"layout", "column"},
                                         {"style", QJsonObject{{"height", 200}}},
                                         {"buttons", list}}}}};
}

// Seven buttons take four pages, after the hidden opening page that brings the
// menu back to the page it was on when its background starts again. The disc
// opens on the first (its heading drawn); Next leads to the second, whose first
// button plays title 2, and the menu stays there when the background replays;
// Previous leads back to the first, whose first button plays title 0.
void TestMenuPages::pagesTurnWithPreviousAndNext() {
    const QString out = m_dir.filePath(QStringLiteral("paged"));
    Project project;
    QString why;
    QVERIFY2(build(json(pagedProject(7)), m_dir.path(), out, &project, &why), qPrintable(why));
    const MenuSpec& m = project.menus[0];
    // Page 0 is the hidden opening page, so page numbers in the project run one ahead of the
    // menu's own count.
    const int p0 = 1; // the first of the menu's own pages
    QCOMPARE(m.pageCount, 4 + p0);
    // Whole-number division puts two buttons on a page: 0 and 1 on page 1, 2 and 3 on page 2, 4
    // and 5 on page 3, and 6 alone on page 4.
    for (int i = 0; i < 7; ++i)
        QCOMPARE(m.buttons[i].page, i / 2 + p0);
    const int next0 = indexOf(m, GeneratedButton::NextPage, p0);
    const int previous1 = indexOf(m, GeneratedButton::PreviousPage, p0 + 1);
    const int heading0 = indexOf(m, GeneratedButton::Heading, p0);
    QVERIFY(next0 >= 0 && previous1 >= 0 && heading0 >= 0);
    // The ends of the row of pages don't wrap: there is no Previous on the first page and no Next
    // on the last, which is p0 + 3 = 4.
    QCOMPARE(indexOf(m, GeneratedButton::PreviousPage, p0), -1);
    QCOMPARE(indexOf(m, GeneratedButton::NextPage, p0 + 3), -1);
    // The pages lay their buttons out alike: page 1's first where page 0's is.
    QCOMPARE(QPoint(m.buttons[2].x, m.buttons[2].y), QPoint(m.buttons[0].x, m.buttons[0].y));

    Player player(out, menuSetup());
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    // The first flush marks the first finished drawing, so the pictures can be looked up from here
    // on.
    QVERIFY2(player.readUntil([&] { return player.overlay.flushes > 0; }),
             qPrintable(describe(player.events)));
    // Pictures are looked up by their top left corner, so the places the layout chose serve as
    // keys into what the player drew.
    const QPoint first(m.buttons[0].x, m.buttons[0].y);
    const QPoint headingAt(m.buttons[heading0].x, m.buttons[heading0].y);
    // The page opens with its first button selected, hence the selected picture. A distance below
    // 12 is accepted instead of equality, because the disc stores the art as palette colours in
    // YCbCr and the way back to RGB is not exact.
    QVERIFY2(distance(player.drawnAt(first), m.buttons[0].selectedImage.image()) < 12,
             "page 0 does not open on Film 0");
    // A heading can't be selected, so it is compared with its normal picture.
    QVERIFY2(distance(player.drawnAt(headingAt), m.buttons[heading0].normalImage.image()) < 12,
             "the heading is not drawn");

    // Down, down: past the last row to Next; enter turns to page 1.
    QVERIFY(player.press(BD_VK_DOWN));
    // The page has two rows of films. The first press goes from Film 0 to Film 1, the second on to
    // Next.
    QVERIFY(player.press(BD_VK_DOWN));
    const QPoint nextAt(m.buttons[next0].x, m.buttons[next0].y);
    QVERIFY2(distance(player.drawnAt(nextAt), m.buttons[next0].selectedImage.image()) < 12,
             "Next is not selected");
    // Film 0 was already drawn at this very place, as the pages are laid out alike. Only pictures
    // added after this index show that the page has turned.
    int drawnBefore = player.overlay.drawn.size();
    // The key is sent without press(), which is content with the next flush. That flush may show
    // just the activated Next button, whereas the wait below asks for a new picture at the first
    // button's place.
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY(player.readUntil([&] { return !player.drawnAt(first, drawnBefore).isNull(); }, 600));
    // Film 2 and no other: its picture is nearer than those of the buttons of
    // the other pages drawn at that place.
    const QImage shown = player.drawnAt(first);
    // The labels differ in a single digit, so the distance to a wrong film can be small too.
    // Comparing the distances with each other tells the films apart where a fixed limit might not.
    // Buttons 0, 4 and 6 are the first of the other three pages.
    for (int other : {0, 4, 6})
        QVERIFY2(distance(shown, m.buttons[2].selectedImage.image()) <
                     distance(shown, m.buttons[other].selectedImage.image()),
                 qPrintable(QStringLiteral("page 1 looks like Film %1").arg(other)));

    // The background (4 s) starts again: the menu comes back to that page.
    const int replayed = player.events.size();
    drawnBefore = player.overlay.drawn.size();
    // The limit is well above the default because the rest of the background has to be read before
    // it can start again.
    QVERIFY2(
        player.readUntil(
            [&] { return player.saw(BD_EVENT_PLAYLIST, bd_menu_playlist(0), replayed); }, 20000),
        qPrintable(describe(player.events.mid(replayed))));
    QVERIFY2(player.readUntil([&] { return !player.drawnAt(first, drawnBefore).isNull(); }, 600),
             qPrintable(describe(player.events.mid(replayed))));
    // Gives the page up to two more flushes to settle. The result is left unchecked on purpose: if
    // no further drawing comes, the loop ends after 300 reads and the last picture stands.
    const int flushes = player.overlay.flushes;
    player.readUntil([&] { return player.overlay.flushes > flushes + 1; }, 300);
    const QImage again = player.drawnAt(first);
    // Either state may match, since the test does not lay down which button is selected after the
    // replay, only that the page is the one with Film 2.
    for (int other : {0, 4, 6})
        QVERIFY2(
            distance(again, m.buttons[2].normalImage.image()) <
                    distance(again, m.buttons[other].normalImage.image()) ||
                distance(again, m.buttons[2].selectedImage.image()) <
                    distance(again, m.buttons[other].selectedImage.image()),
            qPrintable(QStringLiteral("after the replay the page looks like Film %1").arg(other)));

    // Left from Next wraps to Previous on page 1; enter turns back to page 0.
    QVERIFY(player.press(BD_VK_DOWN));
    QVERIFY(player.press(BD_VK_DOWN));
    // From Next the selection goes sideways to Previous, so both page buttons are reached with the
    // arrow keys alone.
    QVERIFY(player.press(BD_VK_LEFT));
    const QPoint previousAt(m.buttons[previous1].x, m.buttons[previous1].y);
    QVERIFY2(distance(player.drawnAt(previousAt), m.buttons[previous1].selectedImage.image()) < 12,
             "Previous is not selected");
    drawnBefore = player.overlay.drawn.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY(player.readUntil([&] { return !player.drawnAt(first, drawnBefore).isNull(); }, 600));
    // Turning back selects the page's first film, which the Enter below relies on.
    QVERIFY2(distance(player.drawnAt(first), m.buttons[0].selectedImage.image()) < 12,
             "page 0 does not show Film 0 selected");

    // Film 0 plays title 0 from its own playlist.
    const int before = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    // The tests pass the number of menus on the disc first and the title's index second: (1, 0)
    // here, (3, 0) for the disc with three menus further down.
    const unsigned playlist = bd_title_playlist(1, 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, playlist, before); }),
             qPrintable(describe(player.events.mid(before))));
    // Searched from the start of the list, so an HDMV error at any point of the run fails the
    // test.
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestMenuPages::pageButtonsKeepClear_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("the usual size") << 36;
    QTest::newRow("page buttons taller than their band") << 150;
}

// However large the style, no button of a page lies over another: the page
// buttons' band grows with them.
void TestMenuPages::pageButtonsKeepClear() {
    QFETCH(int, size);
    QJsonObject o = pagedProject(9);
    QJsonObject menu = o.value("menus").toArray().at(0).toObject();
    // Replaces the whole style, so the height of 200 set by pagedProject() no longer applies and
    // the text size alone decides how tall the buttons are.
    menu["style"] = QJsonObject{{"size", size}};
    // Qt's JSON values are copies, so the changed menu has to be put back into the project.
    o["menus"] = QJsonArray{menu};
    Project project;
    QStringList errors;
    // Parsing is enough here: it already lays out the pages, so no disc is built.
    QVERIFY2(parseProject(json(o), m_dir.path(), &project, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const MenuSpec& m = project.menus[0];
    // The hidden page and at least two of the menu's own. With fewer there would be no page
    // buttons to collide with, and the loop below would prove little.
    QVERIFY(m.pageCount > 2);
    // Visits each pair once, including the generated buttons, since those are the ones that could
    // run into the films.
    for (int i = 0; i < m.buttons.size(); ++i)
        for (int k = i + 1; k < m.buttons.size(); ++k) {
            const ButtonSpec &a = m.buttons[i], &b = m.buttons[k];
            const QRect ra(a.x, a.y, a.selectedImage.size().width(),
                           a.selectedImage.size().height());
            const QRect rb(b.x, b.y, b.selectedImage.size().width(),
                           b.selectedImage.size().height());
            // Buttons of different pages may share a place because they aren't shown together.
            // Rectangles that merely touch don't count as intersecting.
            QVERIFY2(a.page != b.page || !ra.intersects(rb),
                     qPrintable(
                         QStringLiteral("buttons %1 and %2 of page %3").arg(i).arg(k).arg(a.page)));
        }
}

// Each thumbnail shows a frame of its own title, taken after the fade from
// black: red, green and blue in the middle of the three pictures.
void TestMenuPages::thumbnailsShowTheirTitles() {
    const QString out = m_dir.filePath(QStringLiteral("thumbs"));
    QJsonArray list;
    // No time is given for the thumbnails, so the choice of frame is left to the project. A frame
    // from the very start would be black because of the fade.
    for (int t = 0; t < 3; ++t)
        list.append(
            QJsonObject{{"thumbnail", QJsonObject{{"title", t}}},
                        {"label", QStringLiteral("Title %1").arg(t)},
                        {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", t}}}}});
    const QJsonObject o{
        {"titles", QJsonArray{QJsonObject{{"video", m_red}}, QJsonObject{{"video", m_green}},
                              QJsonObject{{"video", m_blue}}}},
        {"menus", QJsonArray{QJsonObject{{"video", m_red}, {"layout", "row"}, {"buttons", list}}}}};
    Project project;
    QString why;
    QVERIFY2(build(json(o), m_dir.path(), out, &project, &why), qPrintable(why));
    const MenuSpec& m = project.menus[0];

    Player player(out, menuSetup());
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > 0; }));
    // In the order of the titles: red, lime and blue.
    const QRgb want[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int t = 0; t < 3; ++t) {
        const QImage drawn = player.drawnAt(QPoint(m.buttons[t].x, m.buttons[t].y));
        QVERIFY2(!drawn.isNull(), qPrintable(QStringLiteral("thumbnail %1 not drawn").arg(t)));
        // The middle third across and the second quarter down, away from the borders and the lower
        // half. In a picture of 300 x 200 that is x 100 to 199 and y 50 to 99.
        const QRect middle(drawn.width() / 3, drawn.height() / 4, drawn.width() / 3,
                           drawn.height() / 4);
        const QRgb got = meanColour(drawn, middle);
        // The sum of the three channel differences. A black frame would be 255 off and another
        // title's colour 510, so the limit of 60 leaves room for video and palette losses without
        // accepting either.
        const int off = qAbs(qRed(got) - qRed(want[t])) + qAbs(qGreen(got) - qGreen(want[t])) +
                        qAbs(qBlue(got) - qBlue(want[t]));
        QVERIFY2(off < 60, qPrintable(QStringLiteral("thumbnail %1 is %2, not %3")
                                          .arg(t)
                                          .arg(got, 8, 16, QLatin1Char('0'))
                                          .arg(want[t], 8, 16, QLatin1Char('0'))));
    }
    // Activated, the middle thumbnail plays its title.
    QVERIFY(player.press(BD_VK_RIGHT));
    const int before = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil(
                 [&] { return player.saw(BD_EVENT_PLAYLIST, bd_title_playlist(1, 1), before); }),
             qPrintable(describe(player.events.mid(before))));
}

// A second without a key starts the time-out's button (title 1), while the
// background still shows; a key in time runs the button chosen instead.
void TestMenuPages::timeoutStartsItsButton() {
    const QString out = m_dir.filePath(QStringLiteral("timed"));
    QJsonArray list;
    for (int i = 0; i < 2; ++i)
        list.append(
            QJsonObject{{"label", QStringLiteral("Film %1").arg(i)},
                        {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", i}}}}});
    // The time-out names button 1 while the menu opens on button 0. Which title starts therefore
    // tells whether the time-out or a key was at work.
    const QJsonObject o{
        {"titles", QJsonArray{QJsonObject{{"video", m_red}}, QJsonObject{{"video", m_green}}}},
        {"menus", QJsonArray{QJsonObject{{"video", m_blue},
                                         {"layout", "row"},
                                         {"timeout", 1},
                                         {"timeoutButton", 1},
                                         {"buttons", list}}}}};
    Project project;
    QString why;
    QVERIFY2(build(json(o), m_dir.path(), out, &project, &why), qPrintable(why));
    QCOMPARE(project.menus[0].pageCount, 2); // the hidden page and the menu's own
    const unsigned title0 = bd_title_playlist(1, 0), title1 = bd_title_playlist(1, 1);
    const QPoint first(project.menus[0].buttons[0].x, project.menus[0].buttons[0].y);
    {
        // Each half has its own scope, so the first player is closed before the second opens the
        // same disc from the beginning.
        Player player(out, menuSetup());
        QVERIFY(player.bd);
        QVERIFY(bd_play(player.bd));
        // Waits for the first film's own picture, since a flush alone would not show that the
        // menu's visible page has been reached.
        QVERIFY(player.readUntil([&] { return !player.drawnAt(first).isNull(); }));
        QElapsedTimer waited;
        waited.start();
        // The player is not read on: the background stays where it is, and only
        // the time-out can start a title.
        QVERIFY2(player.waitUntil([&] { return player.saw(BD_EVENT_PLAYLIST, title1); }, 10000),
                 qPrintable(describe(player.events)));
        // Less than the full second, because the stopwatch starts after the page was drawn and the
        // player's timer may have begun a little sooner.
        QVERIFY(waited.elapsed() >= 900);
        QVERIFY(!player.saw(BD_EVENT_PLAYLIST, title0));
        QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
    }
    {
        Player player(out, menuSetup());
        QVERIFY(bd_play(player.bd));
        QVERIFY(player.readUntil([&] { return !player.drawnAt(first).isNull(); }));
        // Enter is sent as soon as the button is drawn, well inside the second, and runs the
        // selected Film 0.
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, title0); }),
                 qPrintable(describe(player.events)));
        // Reading stops once title 0 has started; up to that point the time-out must not have
        // started title 1 as well.
        QVERIFY(!player.saw(BD_EVENT_PLAYLIST, title1));
    }
}

// The preview turns every page: the first as "page.png", the others by their
// number, each with its own buttons; a time-out's hidden page is passed by.
void TestMenuPages::previewDrawsEveryPage() {
    QJsonObject o = pagedProject(5);
    QJsonObject menu = o.value("menus").toArray().at(0).toObject();
    // One minute, so there is a time-out to account for but it is of no use to the preview, which
    // isn't meant to wait for it.
    menu["timeout"] = 60;
    o["menus"] = QJsonArray{menu};
    const QString out = m_dir.filePath(QStringLiteral("previewed"));
    Project project;
    QString why;
    QVERIFY2(build(json(o), m_dir.path(), out, &project, &why), qPrintable(why));
    const MenuSpec& m = project.menus[0];
    QCOMPARE(m.pageCount, 4); // hidden, then three pages of two, two and one

    MenuPreview preview;
    QVERIFY2(previewMenu(out, 0, &preview, &why), qPrintable(why));
    QStringList names;
    for (const PreviewPicture& p : preview.pictures)
        names << p.name;
    // The visible pages are 1, 2 and 3 in the project. The first goes without its number, which is
    // why "page1" must not turn up in the check that follows.
    for (const char* want : {"menu0-page.png", "menu0-page2.png", "menu0-page3.png"})
        QVERIFY2(names.contains(QLatin1String(want)), qPrintable(names.join(' ')));
    QVERIFY2(!names.contains(QStringLiteral("menu0-page1.png")), qPrintable(names.join(' ')));
    // Every button of the menu's own was selected on its page.
    for (int i = 0; i < 5; ++i)
        QVERIFY2(names.contains(QStringLiteral("menu0-button%1-selected.png").arg(i)),
                 qPrintable(names.join(' ')));
    // Page 3 shows Film 4 where page 1 shows Film 0: the pictures differ there.
    auto picture = [&](const QString& name) {
        // A name that isn't among the pictures gives a null image.
        for (const PreviewPicture& p : preview.pictures)
            if (p.name == name)
                return p.image;
        return QImage();
    };
    // All pages place their first button alike, so one rectangle cuts out Film 0 on the first page
    // and Film 4 on the third.
    const QRect place(m.buttons[0].x, m.buttons[0].y, m.buttons[0].selectedImage.width(),
                      m.buttons[0].selectedImage.height());
    QVERIFY(picture("menu0-page.png").copy(place) != picture("menu0-page3.png").copy(place));
    QVERIFY(picture("menu0-page.png").copy(place) != QImage(place.size(), QImage::Format_RGB32));
}

// Button sounds of any audio file reach the disc's sound file at 48 kHz; the
// player names the selected button's sound when the selection moves to it, and
// the activated one's on enter.
void TestMenuPages::buttonSoundsPlay() {
    // One channel at 44.1 kHz for a quarter of a second. At the disc's 48 kHz that becomes 0.25 *
    // 48000 = 12000 frames, whatever the source rate was.
    const QString click = testclips::generate(
        QStringLiteral("pages_click.wav"),
        {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "0.25"});
    // Two tones merged into two channels at 96 kHz for half a second, which gives 24000 frames at
    // 48 kHz. With the click this covers conversion from a lower and from a higher rate, and from
    // two file types.
    const QString chord = testclips::generate(
        QStringLiteral("pages_chord.flac"),
        {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=96000", "-f", "lavfi", "-i",
         "sine=frequency=700:sample_rate=96000", "-filter_complex", "amerge", "-t", "0.5"});
    QVERIFY(!click.isEmpty() && !chord.isEmpty());
    QJsonArray list;
    list.append(
        QJsonObject{{"label", "One"},
                    {"sounds", QJsonObject{{"select", click}, {"activate", chord}}},
                    {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", 0}}}}});
    list.append(
        QJsonObject{{"label", "Two"},
                    {"sounds", QJsonObject{{"select", click}}},
                    {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", 0}}}}});
    const QJsonObject o{{"titles", QJsonArray{QJsonObject{{"video", m_red}}}},
                        {"menus", QJsonArray{QJsonObject{
                                      {"video", m_blue}, {"layout", "row"}, {"buttons", list}}}}};
    const QString out = m_dir.filePath(QStringLiteral("sounds"));
    Project project;
    QString why;
    QVERIFY2(build(json(o), m_dir.path(), out, &project, &why), qPrintable(why));
    // The click is named by both buttons but stored once, so three uses make two sounds.
    QCOMPARE(project.sounds.size(), 2); // the click once, the chord
    Player player(out, menuSetup());
    QVERIFY(player.bd);
    BLURAY_SOUND_EFFECT e;
    // A result of 1 means the sound was found. Sounds are numbered as the buttons first name them:
    // the click is 0 and the chord 1, which the channel counts confirm.
    QCOMPARE(bd_get_sound_effect(player.bd, 0, &e), 1);
    QCOMPARE(int(e.num_channels), 1);
    // The resampler may add or drop a little at the ends; 200 frames are about 4 ms at 48 kHz.
    QVERIFY2(qAbs(int(e.num_frames) - 12000) < 200, qPrintable(QString::number(e.num_frames)));
    QCOMPARE(bd_get_sound_effect(player.bd, 1, &e), 1);
    QCOMPARE(int(e.num_channels), 2);
    QVERIFY2(qAbs(int(e.num_frames) - 24000) < 200, qPrintable(QString::number(e.num_frames)));

    QVERIFY(bd_play(player.bd));
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > 0; }));
    // Noted before the key, because the sound's event may already arrive while press() is reading.
    int from = player.events.size();
    QVERIFY(player.press(BD_VK_RIGHT));
    // A short limit of 50 reads: the sound belongs to the move itself and must not come much
    // later.
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_SOUND_EFFECT, 0, from); }, 50),
             qPrintable(describe(player.events.mid(from))));
    QVERIFY(player.press(BD_VK_LEFT));
    // Taken after the move back to "One", so the events of that move are left out. The search is
    // for sound 1, the chord, which only activation plays.
    from = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_SOUND_EFFECT, 1, from); }, 50),
             qPrintable(describe(player.events.mid(from))));
}

// "chaptersOf" makes a thumbnail per chapter that plays it, "languages" a
// button per language of the titles; the languages menu opens on the current
// audio choice.
void TestMenuPages::scenesAndLanguagesFromTheTitles() {
    const QString bilingual =
        testclips::colourClip(QStringLiteral("pages_bilingual.m2ts"), QStringLiteral("yellow"), 4.0,
                              {QStringLiteral("eng"), QStringLiteral("fra")});
    QVERIFY(!bilingual.isEmpty());
    // Three menus: the first leads to the other two, the second is made from title 0's chapters at
    // 0 and 2 seconds, the third from the titles' languages. Neither made menu lists any buttons.
    const QJsonObject o{
        {"titles", QJsonArray{QJsonObject{{"video", bilingual}, {"chapters", QJsonArray{0, 2}}}}},
        {"menus",
         QJsonArray{
             QJsonObject{
                 {"video", m_blue},
                 {"layout", "column"},
                 {"buttons",
                  QJsonArray{QJsonObject{{"label", "Scenes"},
                                         {"commands", QJsonArray{QJsonObject{{"cmd", "showMenu"},
                                                                             {"menu", 1}}}}},
                             QJsonObject{{"label", "Languages"},
                                         {"commands", QJsonArray{QJsonObject{{"cmd", "showMenu"},
                                                                             {"menu", 2}}}}}}}},
             QJsonObject{{"video", m_blue}, {"chaptersOf", 0}},
             QJsonObject{{"video", m_blue}, {"languages", true}}}}};
    const QString out = m_dir.filePath(QStringLiteral("scenes"));
    Project project;
    QString why;
    QVERIFY2(build(json(o), m_dir.path(), out, &project, &why), qPrintable(why));
    const MenuSpec& scenes = project.menus[1];
    QStringList labels;
    for (const ButtonSpec& b : scenes.buttons)
        labels << b.label;
    // Just the first three labels are compared, as generated buttons may follow them.
    QCOMPARE(labels.mid(0, 3), QStringList({"Chapter 1", "Chapter 2", "Back"}));
    // Chapters count from 0 in the project and from 1 in the labels, so "Chapter 2" is chapter 1.
    QCOMPARE(scenes.buttons[1].thumbnail.chapter, 1);
    const MenuSpec& languages = project.menus[2];
    labels.clear();
    // Generated buttons, such as the marks beside the choices, are left out, which leaves the
    // menu's real choices in order.
    for (const ButtonSpec& b : languages.buttons)
        if (b.generated == GeneratedButton::None)
            labels << b.label;
    QCOMPARE(labels, QStringList({"Audio: English", "Audio: French", "Subtitles off", "Back"}));

    Player player(out, menuSetup());
    QVERIFY(bd_play(player.bd));
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > 0; }));
    // Languages, French, Back, Languages again: French is selected.
    auto enter = [&](const MenuSpec& m, int button) {
        // Points 10 pixels inside the button's corner, which selects it wherever the selection
        // was. The test thus needs no knowledge of how the buttons are linked.
        const ButtonSpec& b = m.buttons[button];
        const int flushes = player.overlay.flushes;
        QVERIFY(bd_mouse_select(player.bd, -1, quint16(b.x + 10), quint16(b.y + 10)) >= 0);
        // The outcome isn't checked, because pointing at a button that is already selected need
        // not draw anything.
        player.readUntil([&] { return player.overlay.flushes > flushes; }, 50);
        const int drawn = player.overlay.drawn.size();
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
        // The condition is never true, so this simply reads on 60 times.
        player.readUntil([&] { return false; }, 60); // its commands run, the next page shows
        QVERIFY(player.overlay.drawn.size() > drawn);
    };
    enter(project.menus[0], 1);
    enter(languages, 1); // French
    enter(languages, 3); // Back
    // The French button was drawn on the first visit as well. Only pictures from the second visit
    // may decide whether it is selected.
    const int drawn = player.overlay.drawn.size();
    enter(project.menus[0], 1);
    const ButtonSpec& french = languages.buttons[1];
    const QImage shown = player.drawnAt(QPoint(french.x, french.y), drawn);
    QVERIFY(!shown.isNull());
    // Compares the two states of the same button: the picture has to be nearer to the selected
    // one.
    QVERIFY2(distance(shown, french.selectedImage.image()) <
                 distance(shown, french.normalImage.image()),
             "French is not selected");
    // And the chapter's thumbnail plays from its mark.
    const int from = player.events.size();
    // Leaves the languages menu by its Back button, so that the first menu is on screen for
    // "Scenes".
    enter(languages, 3);
    enter(project.menus[0], 0);
    const ButtonSpec& second = scenes.buttons[1];
    QVERIFY(bd_mouse_select(player.bd, -1, quint16(second.x + 10), quint16(second.y + 10)) >= 0);
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil(
                 [&] { return player.saw(BD_EVENT_PLAYLIST, bd_title_playlist(3, 0), from); }),
             qPrintable(describe(player.events.mid(from))));
    // The time is in ticks of 90 kHz: 90000 * 19 / 10 = 171000 is 1.9 seconds. The chapter is at 2
    // seconds, so a title started from its beginning would fall far short, while a mark slightly
    // early still passes.
    QVERIFY(bd_tell_time(player.bd) >= 90000u * 19 / 10);
}

void TestMenuPages::languagesFollowTheTitlesLists_data() {
    // Each row holds just the lists a title may carry and the labels expected from them. The test
    // itself adds the video.
    QTest::addColumn<QJsonObject>("title");
    QTest::addColumn<QStringList>("labels");
    const QString srt = m_dir.filePath(QStringLiteral("lists.srt"));
    {
        // The block closes the file, so its text is on disk before any row is parsed.
        QFile f(srt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,500 --> 00:00:02,000\nHej\n");
    }
    // These two end the menu in each row, with or without subtitles in the title.
    const QStringList tail{"Subtitles off", "Back"};
    QTest::newRow("every track of the video")
        << QJsonObject{} << QStringList({"Audio: English", "Audio: French"}) + tail;
    // Sources count from 0 within the clip's audio tracks, so 1 is the French one.
    QTest::newRow("an audio list leaving English out")
        << QJsonObject{{"audio", QJsonArray{QJsonObject{{"source", 1}}}}}
        << QStringList({"Audio: French"}) + tail;
    // The language given in the list goes before the one stored in the clip: track 0 is tagged
    // English but offered as German.
    QTest::newRow("an audio track renamed")
        << QJsonObject{{"audio", QJsonArray{QJsonObject{{"source", 0}, {"lang", "deu"}},
                                            QJsonObject{{"source", 1}}}}}
        << QStringList({"Audio: German", "Audio: French"}) + tail;
    QTest::newRow("a subtitle file")
        << QJsonObject{{"subtitles", QJsonArray{QJsonObject{{"file", srt}, {"lang", "swe"}}}}}
        << QStringList({"Audio: English", "Audio: French", "Subtitles: Swedish"}) + tail;
    // The subtitle is given here as a text line instead of an object, and its language is read
    // from "lang=".
    QTest::newRow("a tsMuxeR line")
        << QJsonObject{{"subtitles",
                        QJsonArray{QStringLiteral("S_TEXT/UTF8, \"%1\", lang=ita").arg(srt)}}}
        << QStringList({"Audio: English", "Audio: French", "Subtitles: Italian"}) + tail;
}

// A languages menu offers the languages the titles' disc streams carry: their
// lists where they give them. The check then accepts every choice it makes.
void TestMenuPages::languagesFollowTheTitlesLists() {
    // QFETCH makes a local copy, so the video can be added without changing the row.
    QFETCH(QJsonObject, title);
    QFETCH(QStringList, labels);
    const QString bilingual =
        testclips::colourClip(QStringLiteral("pages_bilingual.m2ts"), QStringLiteral("yellow"), 4.0,
                              {QStringLiteral("eng"), QStringLiteral("fra")});
    QVERIFY(!bilingual.isEmpty());
    title["video"] = bilingual;
    const QJsonObject o{{"titles", QJsonArray{title}},
                        {"menus", QJsonArray{QJsonObject{{"video", m_blue}, {"languages", true}}}}};
    Project project;
    QStringList errors;
    QVERIFY2(parseProject(json(o), m_dir.path(), &project, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    QStringList got;
    // The marks beside the choices are generated buttons and would otherwise appear among the
    // labels.
    for (const ButtonSpec& b : project.menus[0].buttons)
        if (b.generated == GeneratedButton::None)
            got << b.label;
    QCOMPARE(got, labels);
    QStringList problems;
    // The menu's choices are checked against the probed inputs, so a language offered in a label
    // but missing from the streams would be reported here.
    QVERIFY2(checkLanguageChoices(project, probeInputs(&project), &problems),
             qPrintable(problems.join(QLatin1Char('\n'))));
}

void TestMenuPages::languagesMenuMarksTheChoices_data() {
    // The text size decides the number of pages: the larger one spreads the choices out, so the
    // marks must also hold across page turns.
    QTest::addColumn<int>("size");
    QTest::newRow("one page") << 36;
    QTest::newRow("over pages") << 150;
}

// A languages menu marks the audio and the subtitle choice made: a choice shows
// its mark at once and hides the other of its kind; the menu opened again shows
// the marks of the choices held, on every page.
void TestMenuPages::languagesMenuMarksTheChoices() {
    QFETCH(int, size);
    const QString bilingual =
        testclips::colourClip(QStringLiteral("marks_bilingual.m2ts"), QStringLiteral("yellow"), 4.0,
                              {QStringLiteral("eng"), QStringLiteral("fra")});
    QVERIFY(!bilingual.isEmpty());
    const QString srt = m_dir.filePath(QStringLiteral("marks.srt"));
    {
        QFile f(srt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1\n00:00:00,500 --> 00:00:02,000\nHello\n");
    }
    const QString still = m_dir.filePath(QStringLiteral("marks.png"));
    QImage picture(1920, 1080, QImage::Format_RGB32);
    picture.fill(QColor(20, 30, 90));
    QVERIFY(picture.save(still));
    // A still shown for 60 seconds makes a far longer background than the 4-second clips, so it
    // restarts less often while the marks are being checked.
    QJsonObject languagesMenu{{"background", still},
                              {"seconds", 60},
                              {"languages", true},
                              {"style", QJsonObject{{"size", size}}}};
    const QJsonObject o{
        {"titles", QJsonArray{QJsonObject{
                       {"video", bilingual},
                       {"subtitles", QJsonArray{QJsonObject{{"file", srt}, {"lang", "eng"}}}}}}},
        {"menus",
         QJsonArray{
             QJsonObject{{"video", m_blue},
                         {"layout", "column"},
                         {"buttons", QJsonArray{QJsonObject{
                                         {"label", "Languages"},
                                         {"commands", QJsonArray{QJsonObject{{"cmd", "showMenu"},
                                                                             {"menu", 1}}}}}}}},
             languagesMenu}}};
    // Each row builds into its own folder: marks36 and marks150.
    const QString out = m_dir.filePath(QStringLiteral("marks%1").arg(size));
    Project project;
    QString why;
    QVERIFY2(build(json(o), m_dir.path(), out, &project, &why), qPrintable(why));
    const MenuSpec& menu = project.menus[1];
    // The choice buttons by label, and the mark beside each: on its page, level
    // with it.
    QMap<QString, int> button, mark;
    for (int i = 0; i < menu.buttons.size(); ++i)
        if (menu.buttons[i].generated == GeneratedButton::None)
            button[menu.buttons[i].label] = i;
    const QStringList choices{"Audio: English", "Audio: French", "Subtitles: English",
                              "Subtitles off"};
    // Also shows that no two choices share a label, since the map would have merged them.
    QCOMPARE(QStringList(button.keys()).size(), 5); // and Back
    for (const QString& label : choices) {
        const ButtonSpec& b = menu.buttons[button.value(label)];
        for (int i = 0; i < menu.buttons.size(); ++i) {
            const ButtonSpec& m = menu.buttons[i];
            // Button and mark differ in height, so their centres are compared. A button at y 100
            // with height 41 has its centre at 120, as has a mark at y 110 with height 20. One
            // pixel of difference is allowed for the rounding of the halves.
            const int centre = m.y + m.normalImage.size().height() / 2;
            const int own = b.y + b.selectedImage.size().height() / 2;
            if (m.generated == GeneratedButton::ChoiceMark && m.page == b.page &&
                qAbs(centre - own) <= 1)
                mark[label] = i;
        }
        // Needed before any lookup, as operator[] on the map would quietly give 0 for a missing
        // label and point to the wrong button.
        QVERIFY2(mark.contains(label), qPrintable(label));
    }
    // Makes sure that the large size really splits the choices over pages; otherwise this row
    // would test the same as the first.
    if (size > 36)
        QVERIFY(menu.buttons[button["Subtitles off"]].page !=
                menu.buttons[button["Audio: English"]].page);

    Player player(out, menuSetup());
    QVERIFY(bd_play(player.bd));
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > 0; }));
    // The page shown; the menu comes back to the page it was left on.
    int page = 1;
    // Reads a fixed 60 times, so the commands of the last key can run and the next page can be
    // drawn.
    auto settle = [&] { player.readUntil([&] { return false; }, 60); };
    // Pointing selects at once; pressing at once after it, before the
    // background can end and start the menu again (which selects its choice).
    auto enter = [&](const ButtonSpec& b) {
        QVERIFY(bd_mouse_select(player.bd, -1, quint16(b.x + 10), quint16(b.y + 10)) >= 0);
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
        settle();
    };
    auto open = [&] { enter(project.menus[0].buttons[0]); };
    // Turns to the page of `label`'s button with the page buttons.
    auto turnTo = [&](const QString& label) {
        // `page` is this test's own record of where the player is. It holds as long as each page
        // change goes through here.
        const int want = menu.buttons[button[label]].page;
        while (page != want) {
            // Page buttons belong to a page, so the one to press is looked up afresh on each page
            // passed.
            const int turn = indexOf(
                menu, page < want ? GeneratedButton::NextPage : GeneratedButton::PreviousPage,
                page);
            QVERIFY(turn >= 0);
            enter(menu.buttons[turn]);
            page += page < want ? 1 : -1;
        }
    };
    auto shown = [&](const QString& label) {
        // Asks about the rectangle of the mark, not of the choice button beside it, since the mark
        // is a button of its own that is shown or hidden.
        return player.overlay.shows(
            QRect(QPoint(menu.buttons[mark[label]].x, menu.buttons[mark[label]].y),
                  menu.buttons[mark[label]].normalImage.size()));
    };
    // The marks `want` shown, the others not, on every page: as the page
    // settles (a replay of the background draws it again, its marks after it).
    // Whether the page shown has the marks of `want` shown and no others.
    auto pageMarks = [&](const QStringList& want) {
        // `want` is captured by value because the returned condition is used after this call has
        // ended. The other captures refer to variables of the test and so follow the present page.
        return [&, want] {
            // Choices on other pages can't be judged now and are passed over. For those on this
            // page a mark too many fails just as a missing one does.
            for (const QString& label : choices)
                if (menu.buttons[button[label]].page == page &&
                    shown(label) != want.contains(label))
                    return false;
            return true;
        };
    };
    // The same on every page, as each settles (a replay of the background
    // draws the page again, its marks after it).
    auto marked = [&](const QStringList& want) {
        for (const QString& label : choices) {
            turnTo(label);
            // By the time the message is made the state is the wrong one, so it reports what the
            // player shows, not what was wanted.
            QVERIFY2(player.readUntil(pageMarks(want), 200),
                     qPrintable(
                         QStringLiteral("%1 is %2marked").arg(label, shown(label) ? "" : "not ")));
        }
    };
    // A choice moves the marks of its page at once, and `want` are marked.
    auto choose = [&](const QString& label, const QStringList& want) {
        turnTo(label);
        const ButtonSpec& b = menu.buttons[button[label]];
        // Sent directly, not through enter(), whose 60 further reads would hide a mark that comes
        // late.
        QVERIFY(bd_mouse_select(player.bd, -1, quint16(b.x + 10), quint16(b.y + 10)) >= 0);
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
        // Four reads are the measure of "at once" on the page where the choice was made. The full
        // check of all pages follows with a longer limit.
        QVERIFY2(player.readUntil(pageMarks(want), 4), qPrintable(label));
        marked(want);
    };

    open();
    // On a fresh disc no choice has been made, so no mark may show, not even beside "Subtitles
    // off".
    marked({}); // nothing chosen yet
    choose("Audio: French", {"Audio: French"});
    // The audio mark has to stay when a subtitle is chosen, as the two kinds are separate.
    choose("Subtitles: English", {"Audio: French", "Subtitles: English"});
    // With the large size Back may be on another page than the last choice checked.
    turnTo("Back");
    enter(menu.buttons[button["Back"]]);
    open();
    // The marks come from what the player holds, not from what was last drawn, so they must
    // reappear after the menu was left.
    marked({"Audio: French", "Subtitles: English"});
    // Each of the last two choices replaces one of its own kind and leaves the other: first the
    // subtitle, then the audio.
    choose("Subtitles off", {"Audio: French", "Subtitles off"});
    choose("Audio: English", {"Audio: English", "Subtitles off"});
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

// A paged menu with a heading and a time-out written out reads back to the same
// menu: its own buttons only, the generated ones made again alike.
void TestMenuPages::expandedMenusReadBack() {
    QJsonObject o = pagedProject(5);
    QJsonObject menu = o.value("menus").toArray().at(0).toObject();
    menu["timeout"] = 30;
    menu["timeoutButton"] = 2;
    QJsonArray buttons = menu.value("buttons").toArray();
    // A thumbnail with a set time and no commands of its own, so that these settings are written
    // and read as well.
    QJsonObject thumb{{"thumbnail", QJsonObject{{"title", 1}, {"at", 2}}}, {"label", "Green"}};
    // The sixth button fills the third page, which keeps the menu at three pages of two.
    buttons.append(thumb);
    menu["buttons"] = buttons;
    o["menus"] = QJsonArray{menu};
    Project first;
    QStringList errors;
    QVERIFY2(parseProject(json(o), m_dir.path(), &first, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    Project second;
    // What is parsed here is the written form of the first project. The comparison below therefore
    // covers the writer and the parser together.
    QVERIFY2(parseProject(projectJson(first).toJson(), m_dir.path(), &second, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const MenuSpec &a = first.menus[0], &b = second.menus[0];
    QCOMPARE(b.pageCount, a.pageCount);
    QCOMPARE(a.pageCount, 4); // the time-out's page and three of two buttons
    QCOMPARE(b.buttons.size(), a.buttons.size());
    for (int i = 0; i < a.buttons.size(); ++i) {
        const ButtonSpec &x = a.buttons[i], &y = b.buttons[i];
        QCOMPARE(y.page, x.page);
        QCOMPARE(QPoint(y.x, y.y), QPoint(x.x, x.y));
        QCOMPARE(y.generated, x.generated);
        // Neighbours are button numbers, so they agree only if the generated buttons were made
        // again in the same order.
        QCOMPARE(QVector<int>({y.up, y.down, y.left, y.right}),
                 QVector<int>({x.up, x.down, x.left, x.right}));
        QCOMPARE(y.commands.size(), x.commands.size());
        // The counts are equal by now, so index k is valid for both. Each navigation command is 12
        // bytes long and is compared byte for byte.
        for (int k = 0; k < x.commands.size(); ++k)
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(y.commands[k].bytes), 12),
                     QByteArray(reinterpret_cast<const char*>(x.commands[k].bytes), 12));
    }
    // The settings themselves, which the writer must keep because the generated buttons are not
    // written.
    QCOMPARE(b.timeout, 30.0);
    QCOMPARE(b.timeoutButton, 2);
    QCOMPARE(b.heading, QStringLiteral("Films"));
}

// Scene and language menus are written as the project gave them, so that read
// back they mark the choices again and follow the titles.
void TestMenuPages::madeMenusReadBack() {
    const QString bilingual =
        testclips::colourClip(QStringLiteral("pages_bilingual.m2ts"), QStringLiteral("yellow"), 4.0,
                              {QStringLiteral("eng"), QStringLiteral("fra")});
    QVERIFY(!bilingual.isEmpty());
    // The languages menu sets "back" and a time-out besides, to show that the options of a made
    // menu are kept too.
    const QJsonObject o{
        {"titles", QJsonArray{QJsonObject{{"video", bilingual}, {"chapters", QJsonArray{0, 2}}}}},
        {"menus",
         QJsonArray{
             QJsonObject{{"video", m_blue},
                         {"layout", "column"},
                         {"buttons", QJsonArray{QJsonObject{
                                         {"label", "Languages"},
                                         {"commands", QJsonArray{QJsonObject{{"cmd", "showMenu"},
                                                                             {"menu", 2}}}}}}}},
             QJsonObject{{"video", m_blue}, {"chaptersOf", 0}},
             QJsonObject{{"video", m_blue}, {"languages", true}, {"back", 1}, {"timeout", 30}}}}};
    Project first, second;
    QStringList errors;
    QVERIFY2(parseProject(json(o), m_dir.path(), &first, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    const QJsonDocument written = projectJson(first);
    const QJsonObject menu = written.object()["menus"].toArray()[2].toObject();
    QCOMPARE(menu.value("languages"), QJsonValue(true));
    QCOMPARE(menu.value("back"), QJsonValue(1));
    // Written buttons would freeze the menu: it could no longer follow the titles when they
    // change.
    QVERIFY(!menu.contains("buttons"));
    QCOMPARE(written.object()["menus"].toArray()[1].toObject().value("chaptersOf"), QJsonValue(0));
    QVERIFY2(parseProject(written.toJson(), m_dir.path(), &second, &errors),
             qPrintable(errors.join(QLatin1Char('\n'))));
    for (int k = 0; k < 3; ++k) {
        const MenuSpec &a = first.menus[k], &b = second.menus[k];
        QCOMPARE(b.markChoices, a.markChoices);
        QCOMPARE(b.pageCount, a.pageCount);
        QCOMPARE(b.buttons.size(), a.buttons.size());
        for (int i = 0; i < a.buttons.size(); ++i) {
            QCOMPARE(b.buttons[i].label, a.buttons[i].label);
            // Only the number of commands is compared here; their bytes are compared in
            // expandedMenusReadBack().
            QCOMPARE(b.buttons[i].commands.size(), a.buttons[i].commands.size());
        }
    }
    // The loop would also pass if neither project marked its choices, so this asks for the mark
    // setting itself.
    QVERIFY(second.menus[2].markChoices);
    // Writing again must give the same text, so saving a project repeatedly does not alter it.
    QCOMPARE(projectJson(second).toJson(), written.toJson());
}

// A laid-out menu that fits one page and has no heading is written as before
// the pages existed: the same bytes as the same buttons given by position.
void TestMenuPages::plainMenusKeepTheirBytes() {
    QJsonArray list;
    for (int i = 0; i < 3; ++i)
        list.append(
            QJsonObject{{"label", QStringLiteral("Film %1").arg(i)},
                        {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", i}}}}});
    QJsonObject o{
        {"titles", QJsonArray{QJsonObject{{"video", m_red}}, QJsonObject{{"video", m_green}},
                              QJsonObject{{"video", m_blue}}}},
        {"menus",
         QJsonArray{QJsonObject{{"video", m_red}, {"layout", "column"}, {"buttons", list}}}}};
    Project laid;
    QString why;
    const QString a = m_dir.filePath(QStringLiteral("plain_a"));
    QVERIFY2(build(json(o), m_dir.path(), a, &laid, &why), qPrintable(why));
    // One page and three buttons: neither a hidden opening page nor any generated button was
    // added.
    QCOMPARE(laid.menus[0].pageCount, 1);
    QCOMPARE(laid.menus[0].buttons.size(), 3);

    // The same menu with the positions and neighbours the layout gave.
    QJsonArray placed;
    for (int i = 0; i < 3; ++i) {
        const ButtonSpec& b = laid.menus[0].buttons[i];
        // Takes the places and neighbours from the first project, so the two menus differ solely
        // in how they were described.
        placed.append(QJsonObject{
            {"label", QStringLiteral("Film %1").arg(i)},
            {"x", b.x},
            {"y", b.y},
            {"neighbours",
             QJsonObject{{"up", b.up}, {"down", b.down}, {"left", b.left}, {"right", b.right}}},
            {"commands", QJsonArray{QJsonObject{{"cmd", "playTitle"}, {"title", i}}}}});
    }
    QJsonObject menu = o.value("menus").toArray().at(0).toObject();
    // Without this the layout would place the buttons itself and the given positions would not be
    // put to the test.
    menu.remove("layout");
    menu["buttons"] = placed;
    o["menus"] = QJsonArray{menu};
    Project given;
    const QString b = m_dir.filePath(QStringLiteral("plain_b"));
    QVERIFY2(build(json(o), m_dir.path(), b, &given, &why), qPrintable(why));
    const auto da = projectfixture::digests(a), db = projectfixture::digests(b);
    // The two discs must hold the same set of files, so the loop over one list of names is enough.
    QCOMPARE(da.keys(), db.keys());
    // Compared file by file, so that a failure names the file that differs.
    for (const QString& f : da.keys())
        QVERIFY2(da[f] == db[f], qPrintable(f));
}

void TestMenuPages::pageFaultsNamed_data() {
    // Each row is the JSON of one menu, with %1 where the path of the video goes, and the message
    // expected. The messages start with the path to the faulty field, counting from 0.
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("expected");
    QTest::newRow("buttons and pages")
        << R"({"video": "%1", "buttons": [{"label": "A"}], "pages": [{"buttons": [{"label": "B"}]}]})"
        << "menus[0].buttons: give either \"buttons\" or \"pages\", not both";
    QTest::newRow("empty page")
        << R"({"video": "%1", "layout": "row", "pages": [{"buttons": [{"label": "A"}]}, {"buttons": []}]})"
        << "menus[0].pages[1].buttons: a page needs at least one button";
    QTest::newRow("unknown page field")
        << R"({"video": "%1", "layout": "row", "pages": [{"buttons": [{"label": "A"}], "title": 1}]})"
        << "menus[0].pages[0].title: unknown field";
    // Pages count from 0 in commands, so a menu of a single page accepts just page 0.
    QTest::newRow("page past the last")
        << R"({"video": "%1", "layout": "row", "pages": [{"buttons": [{"label": "A", "commands": [{"cmd": "showPage", "page": 1}]}]}]})"
        << "menus[0].pages[0].buttons[0].commands[0].page: the menu has 1 page";
    // The heading is one space, which counts as empty.
    QTest::newRow("empty heading")
        << R"({"video": "%1", "heading": " ", "buttons": [{"label": "A", "x": 0, "y": 0}]})"
        << "menus[0].heading: is empty";
    // The project has one title, so the range given in the message is 0 to 0.
    QTest::newRow("thumbnail of a missing title")
        << R"({"video": "%1", "layout": "row", "buttons": [{"thumbnail": {"title": 3}}]})"
        << "menus[0].buttons[0].thumbnail.title: must be from 0 to 0, got 3";
    QTest::newRow("thumbnail with pictures")
        << R"({"video": "%1", "layout": "row", "buttons": [{"thumbnail": {"title": 0}, "selectedImage": "x.png"}]})"
        << "menus[0].buttons[0].selectedImage: a thumbnail button draws its own pictures";
    // The title lists no chapters and so has just chapter 0.
    QTest::newRow("thumbnail of a missing chapter")
        << R"({"video": "%1", "layout": "row", "buttons": [{"thumbnail": {"title": 0, "chapter": 1}}]})"
        << "menus[0].buttons[0].thumbnail.chapter: must be from 0 to 0, got 1";
}

void TestMenuPages::pageFaultsNamed() {
    QFETCH(QString, menu);
    QFETCH(QString, expected);
    // The path is put into the menu first. Both parts then go in with a single arg() call, which
    // does not look for markers in the text it has just inserted.
    const QString text = QStringLiteral(R"({"titles": [{"video": "%1"}], "menus": [%2]})")
                             .arg(m_red, menu.arg(m_red));
    Project project;
    QStringList errors;
    QVERIFY(!parseProject(text.toUtf8(), m_dir.path(), &project, &errors));
    // The message need only be among the errors, so others may stand beside it.
    QVERIFY2(errors.join(QLatin1Char('\n')).contains(expected),
             qPrintable(errors.join(QLatin1Char('\n'))));
}

// The test class is declared in a .cpp, so the code moc makes for its Q_OBJECT has to be included
// here, after the class.
QTEST_MAIN(TestMenuPages)
#include "tst_menupages.moc"
