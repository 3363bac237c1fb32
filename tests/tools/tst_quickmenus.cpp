// The menus of a quick disc of three videos with chapters and two audio
// languages: what the preview draws of every menu and page, and what every
// button does in libbluray's HDMV player.

#include "clirun.h"
#include "support/discplayer.h"
#include "support/testclips.h"

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/project/menugen.h>
#include <bdforge/project/project.h>

#include <libbluray/log_control.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace discplayer;

namespace {

const QRgb kColours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};

int colourOff(QRgb got, QRgb want) {
    return qAbs(qRed(got) - qRed(want)) + qAbs(qGreen(got) - qGreen(want)) +
           qAbs(qBlue(got) - qBlue(want));
}

// The middle of a thumbnail's frame on a page picture.
QRect frameMiddle(const bdforge::ButtonSpec& b) {
    const QSize s = b.normalImage.size();
    return QRect(b.x + s.width() / 3, b.y + s.height() / 5, s.width() / 3, s.height() / 4);
}

int indexOfLabel(const bdforge::MenuSpec& m, const QString& label) {
    for (int i = 0; i < m.buttons.size(); ++i)
        if (m.buttons[i].label == label)
            return i;
    return -1;
}

} // namespace

class TestQuickMenus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void previewShowsEveryMenu();
    void everyButtonActs();

private:
    // Points at button `b` of the menu shown and activates it.
    bool activate(Player& player, const bdforge::ButtonSpec& b);
    QTemporaryDir m_dir;
    QString m_disc;
    bdforge::Project m_project;
};

void TestQuickMenus::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY(m_dir.isValid());
    QStringList clips;
    const char* names[] = {"red", "lime", "blue"};
    for (const char* name : names) {
        clips << testclips::colourClip(
            QStringLiteral("quickmenus_%1.m2ts").arg(QLatin1String(name)), QLatin1String(name), 4.0,
            {QStringLiteral("eng"), QStringLiteral("fra")});
        QVERIFY(!clips.last().isEmpty());
    }
    m_disc = m_dir.filePath(QStringLiteral("disc"));
    const QString project = m_dir.filePath(QStringLiteral("colours.json"));
    const Run quick =
        runCli(QStringList{QStringLiteral("quick"), m_disc}
               << clips
               << QStringList{QStringLiteral("--disc-title"), QStringLiteral("Colours"),
                              QStringLiteral("--chapter-every"), QStringLiteral("1"),
                              QStringLiteral("--write-project"), project});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    QStringList errors;
    QVERIFY2(bdforge::loadProject(project, &m_project, &errors), qPrintable(errors.join('\n')));
    // The main menu, the scenes' index, a scene menu per title, the languages.
    QCOMPARE(m_project.menus.size(), 6);
    QCOMPARE(m_project.menus[0].heading, QStringLiteral("Colours"));
    for (int j = 0; j < 3; ++j)
        QCOMPARE(m_project.titles[j].chapters.size(), 4); // 0, 1, 2 and 3 s of 4
}

// Every page of every menu is drawn; the thumbnails of the main menu, of the
// scenes' index and of each scene menu show frames of their own titles.
void TestQuickMenus::previewShowsEveryMenu() {
    const QString pictures = m_dir.filePath(QStringLiteral("preview"));
    const Run preview =
        runCli({QStringLiteral("preview"), m_disc, QStringLiteral("--out"), pictures});
    QVERIFY2(preview.exitCode == 0, qPrintable(preview.out + preview.err));
    for (int menu = 0; menu < 6; ++menu) {
        const bdforge::MenuSpec& m = m_project.menus[menu];
        // A page in front that acts at once (a time-out's, marks') is passed by.
        int hidden = 0;
        for (const bdforge::ButtonSpec& b : m.buttons)
            hidden = b.generated == bdforge::GeneratedButton::Timer ? 1 : hidden;
        for (int p = hidden; p < m.pageCount; ++p) {
            const QString name = p == hidden ? QStringLiteral("menu%1-page.png").arg(menu)
                                             : QStringLiteral("menu%1-page%2.png").arg(menu).arg(p);
            const QImage page(QDir(pictures).filePath(name));
            QVERIFY2(!page.isNull(), qPrintable(name + QLatin1Char('\n') + preview.out));
            for (const bdforge::ButtonSpec& b : m.buttons) {
                if (b.page != p || b.thumbnail.title < 0)
                    continue;
                const QRgb got = meanColour(page, frameMiddle(b));
                QVERIFY2(colourOff(got, kColours[b.thumbnail.title]) < 90,
                         qPrintable(QStringLiteral("%1: the thumbnail of title %2 is %3")
                                        .arg(name)
                                        .arg(b.thumbnail.title)
                                        .arg(got, 8, 16, QLatin1Char('0'))));
            }
        }
    }
}

// Once the page shows the button and has settled (a menu that marks its
// choices selects one as it opens), the pointer selects it and a press follows
// at once.
bool TestQuickMenus::activate(Player& player, const bdforge::ButtonSpec& b) {
    const QSize s = b.selectedImage.size();
    const auto point = [&] {
        return bd_mouse_select(player.bd, -1, quint16(b.x + s.width() / 2),
                               quint16(b.y + s.height() / 2)) > 0;
    };
    if (!player.readUntil(point, 400))
        return false;
    player.readUntil([] { return false; }, 10);
    return point() && bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0;
}

// Play all, each thumbnail, Scenes and every scene, the languages and Back.
void TestQuickMenus::everyButtonActs() {
    Player player(m_disc, menuSetup());
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    const unsigned menus = unsigned(m_project.menus.size());
    auto shows = [&](int menu, int from) {
        return player.readUntil([&] {
            const int at =
                player.events.indexOf({BD_EVENT_PLAYLIST, bd_menu_playlist(unsigned(menu))}, from);
            return at >= 0 && player.overlay.flushes > 0 && player.overlay.drawn.size() > 0;
        });
    };
    auto title = [&](int j) { return bd_title_playlist(menus, unsigned(j)); };
    QVERIFY2(shows(0, 0), qPrintable(describe(player.events)));
    const bdforge::MenuSpec& main = m_project.menus[0];

    // Play all: the three titles in turn, then the menu.
    int from = player.events.size();
    QVERIFY(activate(player, main.buttons[indexOfLabel(main, QStringLiteral("Play all"))]));
    for (int j = 0; j < 3; ++j)
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, title(j), from); }),
                 qPrintable(describe(player.events.mid(from))));
    const int t2 = player.events.indexOf({BD_EVENT_PLAYLIST, title(2)}, from);
    QVERIFY(player.events.indexOf({BD_EVENT_PLAYLIST, title(1)}, from) < t2);
    QVERIFY(shows(0, t2));

    // Each thumbnail plays its title, and the disc comes back.
    for (int i = 0; i < main.buttons.size(); ++i) {
        const bdforge::ButtonSpec& b = main.buttons[i];
        if (b.thumbnail.title < 0)
            continue;
        from = player.events.size();
        QVERIFY(activate(player, b));
        QVERIFY2(player.readUntil(
                     [&] { return player.saw(BD_EVENT_PLAYLIST, title(b.thumbnail.title), from); }),
                 qPrintable(describe(player.events.mid(from))));
        QVERIFY(shows(0, player.events.size() - 1));
    }

    // Scenes: the index, then each title's scene menu and each of its chapters.
    const bdforge::MenuSpec& index = m_project.menus[1];
    for (int k = 0; k < 3; ++k) {
        from = player.events.size();
        QVERIFY(activate(player, main.buttons[indexOfLabel(main, QStringLiteral("Scenes"))]));
        QVERIFY2(shows(1, from), qPrintable(describe(player.events.mid(from))));
        int thumb = -1;
        for (int i = 0; i < index.buttons.size(); ++i)
            if (index.buttons[i].thumbnail.title == k)
                thumb = i;
        QVERIFY(thumb >= 0);
        from = player.events.size();
        QVERIFY(activate(player, index.buttons[thumb]));
        QVERIFY2(shows(2 + k, from), qPrintable(describe(player.events.mid(from))));
        const bdforge::MenuSpec& scenes = m_project.menus[2 + k];
        // The chapters' thumbnails are all on its first page.
        for (const bdforge::ButtonSpec& b : scenes.buttons)
            if (b.thumbnail.title >= 0)
                QCOMPARE(b.page, 0);
        const int chapter = 2;
        int button = -1;
        for (int i = 0; i < scenes.buttons.size(); ++i)
            if (scenes.buttons[i].thumbnail.chapter == chapter)
                button = i;
        QVERIFY(button >= 0);
        from = player.events.size();
        QVERIFY(activate(player, scenes.buttons[button]));
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, title(k), from); }),
                 qPrintable(describe(player.events.mid(from))));
        // From the chapter's mark: the title starts 2 s in.
        const uint64_t at = bd_tell_time(player.bd);
        QVERIFY2(at >= 90000u * 19 / 10, qPrintable(QString::number(at)));
        // The title ends in the menu that played it; Back leads to the index,
        // and from there to the main menu.
        const int played = player.events.indexOf({BD_EVENT_PLAYLIST, title(k)}, from);
        QVERIFY2(shows(2 + k, played), qPrintable(describe(player.events.mid(played))));
        from = player.events.size();
        QVERIFY(activate(player, scenes.buttons[indexOfLabel(scenes, QStringLiteral("Back"))]));
        QVERIFY2(shows(1, from), qPrintable(describe(player.events.mid(from))));
        from = player.events.size();
        QVERIFY(activate(player, index.buttons[indexOfLabel(index, QStringLiteral("Back"))]));
        QVERIFY2(shows(0, from), qPrintable(describe(player.events.mid(from))));
    }

    // Audio & subtitles: a choice of the two languages, then back.
    from = player.events.size();
    QVERIFY(
        activate(player, main.buttons[indexOfLabel(main, QStringLiteral("Audio & subtitles"))]));
    QVERIFY2(shows(5, from), qPrintable(describe(player.events.mid(from))));
    const bdforge::MenuSpec& languages = m_project.menus[5];
    QVERIFY(indexOfLabel(languages, QStringLiteral("Audio: English")) >= 0);
    const int french = indexOfLabel(languages, QStringLiteral("Audio: French"));
    QVERIFY(french >= 0);
    QVERIFY(activate(player, languages.buttons[french]));
    // Its commands run: French is marked.
    QRect mark;
    for (const bdforge::ButtonSpec& b : languages.buttons)
        if (b.generated == bdforge::GeneratedButton::ChoiceMark &&
            qAbs(b.y + b.normalImage.size().height() / 2 - languages.buttons[french].y -
                 languages.buttons[french].selectedImage.size().height() / 2) <= 1)
            mark = QRect(QPoint(b.x, b.y), b.normalImage.size());
    QVERIFY(!mark.isEmpty());
    QVERIFY(player.readUntil([&] { return player.overlay.shows(mark); }, 20));
    from = player.events.size();
    QVERIFY(activate(player, languages.buttons[indexOfLabel(languages, QStringLiteral("Back"))]));
    QVERIFY2(shows(0, from), qPrintable(describe(player.events.mid(from))));
    // The next title plays in French, its second audio stream.
    from = player.events.size();
    int first = -1;
    for (int i = 0; i < main.buttons.size() && first < 0; ++i)
        if (main.buttons[i].thumbnail.title == 0)
            first = i;
    QVERIFY(activate(player, main.buttons[first]));
    QVERIFY2(player.readUntil([&] {
        const int at = player.events.indexOf({BD_EVENT_PLAYLIST, title(0)}, from);
        return at >= 0 && player.saw(BD_EVENT_AUDIO_STREAM, 2, at);
    }),
             qPrintable(describe(player.events.mid(from))));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

QTEST_MAIN(TestQuickMenus)
#include "tst_quickmenus.moc"
