// A project's pop-up menu: its buttons per title (chapters of the current one),
// its commands encoded for the title it shows over, the faults it is refused
// for, its JSON written back, and the pop-up of a quick disc.

#include "support/discplayer.h"
#include "support/projectfixture.h"
#include "support/testclips.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/project/popup.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/project/quickplan.h>

#include <libbluray/log_control.h>

#include <QCryptographicHash>
#include <QDirIterator>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace projectfixture;

namespace {

// Two titles, the first with three chapters, one menu; "%POPUP%" and "%TITLE2%"
// (extra fields of the second title) are replaced per case.
const char* const kProject = R"({
  "titles": [{ "video": "t1.m2ts", "chapters": [0, 0.3, 0.6] },
             { "video": "t2.m2ts" %TITLE2% }],
  "menus": [{ "video": "menu.m2ts", "buttons": [
    { "selectedImage": "sel.png", "activatedImage": "act.png", "x": 100, "y": 100,
      "commands": [{ "cmd": "playTitle", "title": 0 }] }] }]
  %POPUP%
})";

// Each fragment is a whole JSON member such as "popup": {...}, given without a comma. The comma
// goes in here, and only for a fragment that isn't empty, so leaving one out still yields valid
// JSON. title2 lands inside the second title's object, popup at the top level beside "menus".
QString projectText(const QString& popup, const QString& title2 = QString()) {
    QString s = QLatin1String(kProject);
    s.replace(QStringLiteral("%POPUP%"),
              popup.isEmpty() ? QString() : QStringLiteral(", ") + popup);
    s.replace(QStringLiteral("%TITLE2%"),
              title2.isEmpty() ? QString() : QStringLiteral(", ") + title2);
    return s;
}

// Runs a button's commands together at 12 bytes apiece: four of opcode, four of destination, four
// of source. Two commands give 24 bytes, so comparing with encoded() checks number, order and
// operands at once.
QByteArray bytesOf(CBDButton* button) {
    QByteArray out;
    for (int i = 0; i < button->commandCount(); ++i)
        out.append(reinterpret_cast<const char*>(button->command(i)->bytes), 12);
    return out;
}

// The expected side of that comparison, laid out the same way. The order of the list is the order
// in which the button must run its commands.
QByteArray encoded(std::initializer_list<BD_COMMAND> commands) {
    QByteArray out;
    for (const BD_COMMAND& c : commands)
        out.append(reinterpret_cast<const char*>(c.bytes), 12);
    return out;
}

// None of the four buttons has x and y, since the column places them. "chapter" counts from 0, so
// "Chapter 2" carries 1. The second title of kProject lists no chapters and so has only chapter 0;
// a project using this text must therefore set "popup": false on that title or be refused.
const char* const kPopup = R"("popup": {
    "chaptersOf": "current", "timeout": 20,
    "layout": { "type": "column", "x": 1700, "y": 540 },
    "buttons": [
      { "label": "Audio 2", "commands": [{ "cmd": "setAudio", "stream": 2 }] },
      { "label": "Menu", "commands": [{ "cmd": "showMenu", "menu": 0 }] },
      { "label": "Close", "commands": [{ "cmd": "close" }] },
      { "label": "Chapter 2", "commands": [{ "cmd": "playChapter", "chapter": 1 }] }
    ] })";

} // namespace

// Qt Test runs the private slots in the order declared, after initTestCase, and calls a slot named
// with _data to fill the rows for its namesake. The tests share nothing but the directory; each
// parses a project of its own.
class TestPopup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void buttonsAndCommandsPerTitle();
    void refused_data();
    void refused();
    void readsBack();
    void playlistChangeRefused();
    void languageTheTitlesLack();
    void quickPopupOffersTheChoices();
    void projectPopupPlays_data();
    void projectPopupPlays();
    void withoutPopupTheDiscStaysAsItWas();

private:
    // Base directory against which the projects' file names are resolved, and the parent of every
    // disc built here. It is deleted with the test object, so builds need different subdirectory
    // names only among themselves.
    QTemporaryDir m_dir;
};

// A failed QVERIFY here makes Qt Test skip the test functions, so none of them runs without the
// clips and pictures that the project texts name.
void TestPopup::initTestCase() {
    QVERIFY(m_dir.isValid());
    copyProjectClips(m_dir.path(), QStringLiteral("popup-fixture.m2ts"));
    writeButtonPictures(m_dir.path());
}

// Title 1 (three chapters) gets a button per chapter before the given ones;
// title 2 leaves the pop-up out. The commands act on the title shown over.
void TestPopup::buttonsAndCommandsPerTitle() {
    bdforge::Project project;
    QStringList errors;
    QVERIFY2(bdforge::parseProject(
                 projectText(QLatin1String(kPopup), QStringLiteral("\"popup\": false")).toUtf8(),
                 m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    QVERIFY(project.popup.present && project.popup.chaptersOfCurrent);
    QCOMPARE(project.popup.timeout, 20.0);
    // popupOf takes a title index from 0 and gives the pop-up as that title shows it, chapter
    // buttons included, or null for a title that leaves it out.
    const bdforge::MenuSpec* first = bdforge::popupOf(project, 0);
    QVERIFY(first);
    // Three chapters plus the four given buttons make 7. The chapters hold indexes 0 to 2, so the
    // given ones start at 3 with "Audio 2" and end at 6 with "Chapter 2".
    QCOMPARE(first->buttons.size(), 7);
    QCOMPARE(first->buttons[0].label, QStringLiteral("Chapter 1"));
    QCOMPARE(first->buttons[3].label, QStringLiteral("Audio 2"));
    QVERIFY(!bdforge::popupOf(project, 1));

    CBDMixInfo job;
    QVector<QStringList> subtitles;
    // From here the same facts are checked on the authoring job, one stage after parsing:
    // popupMenu uses the same title index as popupOf and is likewise null for the second title.
    bdforge::applyProject(project, &job, &subtitles);
    QVERIFY(!job.popupMenu(1));
    CBDMenu* popup = job.popupMenu(0);
    QVERIFY(popup);
    QVERIFY(popup->isPopup());
    QCOMPARE(popup->buttonCount(), 7);
    // The job counts time in 90 kHz ticks: 20 s becomes 20 × 90000 = 1,800,000.
    QCOMPARE(popup->userTimeout(), 20u * 90000u);
    BD_COMMAND link0, link1, link2, off, set, call;
    // The chapter links take a mark number from 0 and no playlist, so they act within whatever
    // title is playing beneath the pop-up.
    VM_Branch_Link_Mark(0, 0, 0, link0.bytes);
    VM_Branch_Link_Mark(1, 0, 0, link1.bytes);
    VM_Branch_Link_Mark(2, 0, 0, link2.bytes);
    VM_SetSystem_PopUpMenu_Off(off.bytes);
    VM_Set_Move(0, 0, 0, BD_MENU_REGISTER, set.bytes);
    VM_Branch_CallTitle(BD_TOP_MENU_TITLE_INDEX, 0, 0, call.bytes);
    QCOMPARE(bytesOf(popup->button(0)), encoded({link0}));
    QCOMPARE(bytesOf(popup->button(2)), encoded({link2}));
    // The register is set first because the call hands control to the top menu title; a command
    // placed after it would come too late to tell that title which menu to show.
    QCOMPARE(bytesOf(popup->button(4)), encoded({set, call}));
    QCOMPARE(bytesOf(popup->button(5)), encoded({off}));
    // The hand-written "Chapter 2" button must encode to the same link a generated chapter button
    // would use for mark 1.
    QCOMPARE(bytesOf(popup->button(6)), encoded({link1}));
    // setAudio switches the playing stream at once: its last command sets the
    // primary audio stream (destination bit 31) to 2.
    const QByteArray audio = bytesOf(popup->button(3));
    // Guards the indexing below: right(12) of a shorter array would return fewer bytes than one
    // command.
    QVERIFY(audio.size() >= 12);
    const QByteArray last = audio.right(12);
    QCOMPARE(uchar(last[4]) & 0x80, 0x80);
    // Byte 4 holds the flag in its top bit and the upper four bits of the stream number in its low
    // half; byte 5 holds the lower eight. Bytes 0x80 0x02 thus give (0 << 8) | 2 = 2. The casts to
    // uchar keep a byte above 0x7F from being sign-extended.
    QCOMPARE(((uchar(last[4]) & 0x0F) << 8 | uchar(last[5])), 2);

    // Without a layout's chapter buttons, titles share the given buttons.
    bdforge::Project plain;
    // Here the button brings its own x and y, so no layout is needed, and neither title sets
    // "popup": false, so both get the pop-up.
    QVERIFY(bdforge::parseProject(projectText(QStringLiteral(R"("popup": { "buttons": [
            { "label": "Close", "x": 100, "y": 900, "commands": [{ "cmd": "close" }] }] })"))
                                      .toUtf8(),
                                  m_dir.path(), &plain, &errors));
    QVERIFY(bdforge::popupOf(plain, 0) && bdforge::popupOf(plain, 1));
    QCOMPARE(bdforge::popupOf(plain, 1)->buttons.size(), 1);
    QCOMPARE(bdforge::popupOf(plain, 1)->buttons[0].x, 100);
}

// Each row holds a whole project text and a piece of the message it must produce. Paths in the
// messages count titles, buttons and commands from 0.
void TestPopup::refused_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    // A button that is acceptable in a pop-up with a layout, so that rows using it fail for the
    // field they are about and not for their buttons.
    const QString close =
        QStringLiteral(R"({ "label": "Close", "commands": [{ "cmd": "close" }] })");
    QTest::newRow("no menus") << QStringLiteral(R"({ "titles": [{ "video": "t1.m2ts" }],
        "popup": { "buttons": [{ "label": "x", "x": 0, "y": 0, "commands": [] }] } })")
                              << QStringLiteral("popup: a pop-up needs a disc with menus");
    QTest::newRow("close on a menu's button")
        << withCommand(QStringLiteral(R"({ "cmd": "close" })"))
        << QStringLiteral("close hides a pop-up menu: only a pop-up's buttons take it");
    QTest::newRow("chaptersOf another")
        << projectText(QStringLiteral(R"("popup": { "chaptersOf": "all", "layout": "column" })"))
        << QStringLiteral("popup.chaptersOf: only \"current\"");
    // The generated chapter buttons have no place in the project where x and y could be written,
    // so only a layout can position them.
    QTest::newRow("chaptersOf without a layout")
        << projectText(QStringLiteral(R"("popup": { "chaptersOf": "current" })"))
        << QStringLiteral("popup.layout: missing");
    // Chapter 2 exists in the first title (0 to 2) but not in the second, which has chapter 0
    // alone. The pop-up shows over both, so a command must fit each title it shows over, not just
    // one.
    QTest::newRow("chapter the second title lacks")
        << projectText(QStringLiteral(R"("popup": { "layout": "column", "buttons": [
              { "label": "3", "commands": [{ "cmd": "playChapter", "chapter": 2 }] }] })"))
        << QStringLiteral("popup.buttons[0].commands[0].chapter: title 1, which the pop-up "
                          "shows over, has 1 chapter (0 to 0), not 2");
    // A title can only opt out. Showing the pop-up is already the default, so true is refused
    // rather than ignored.
    QTest::newRow("popup true on a title")
        << projectText(
               QStringLiteral(R"("popup": { "layout": "column", "buttons": [%1] })").arg(close),
               QStringLiteral("\"popup\": true"))
        << QStringLiteral("titles[1].popup: only false is taken");
    // A pop-up is drawn over the playing title and has no clip of its own, so the field a menu
    // requires is unknown here.
    QTest::newRow("a background")
        << projectText(QStringLiteral(R"("popup": { "video": "menu.m2ts", "layout": "column",
                                            "buttons": [%1] })")
                           .arg(close))
        << QStringLiteral("popup.video: unknown field");
    QTest::newRow("time-out too long")
        << projectText(
               QStringLiteral(R"("popup": { "timeout": 500, "layout": "column", "buttons": [%1] })")
                   .arg(close))
        << QStringLiteral("popup.timeout: expected a number of seconds from 0 (never) to 180");
}

void TestPopup::refused() {
    QFETCH(QString, json);
    QFETCH(QString, expected);
    bdforge::Project project;
    QStringList errors;
    // These faults must be caught by parseProject alone, before any media check or build.
    QVERIFY(!bdforge::parseProject(json.toUtf8(), m_dir.path(), &project, &errors));
    QVERIFY2(errors.join('\n').contains(expected), qPrintable(errors.join('\n')));
}

// The pop-up as given (not its per-title chapter buttons) and "popup": false
// read back to the same project.
void TestPopup::readsBack() {
    bdforge::Project project;
    QStringList errors;
    QVERIFY(bdforge::parseProject(
        projectText(QLatin1String(kPopup), QStringLiteral("\"popup\": false")).toUtf8(),
        m_dir.path(), &project, &errors));
    const QJsonDocument written = bdforge::projectJson(project);
    const QJsonObject popup = written.object().value("popup").toObject();
    QCOMPARE(popup.value("chaptersOf").toString(), QStringLiteral("current"));
    // Four, not seven: were the generated buttons written out beside "chaptersOf", reading the
    // file again would add the chapters a second time, giving 3 + 7 = 10.
    QCOMPARE(popup.value("buttons").toArray().size(), 4);
    const QJsonObject chapter = popup.value("buttons")
                                    .toArray()
                                    .at(3)
                                    .toObject()
                                    .value("commands")
                                    .toArray()
                                    .at(0)
                                    .toObject();
    // Comparing the whole object also shows that no extra field is written and that the chapter
    // keeps its count from 0.
    QCOMPARE(chapter, (QJsonObject{{"cmd", "playChapter"}, {"chapter", 1}}));
    bdforge::Project again;
    QVERIFY2(bdforge::parseProject(written.toJson(), m_dir.path(), &again, &errors),
             qPrintable(errors.join('\n')));
    // Writing, reading and writing again must give the same text, so saving a project repeatedly
    // doesn't alter it.
    QCOMPARE(bdforge::projectJson(again).toJson(), written.toJson());
    QVERIFY(!again.titles[1].popup);
    QCOMPARE(bdforge::popupOf(again, 0)->buttons.size(), 7);
}

// Players refuse a playlist change from any interactive composition, a pop-up's too.
void TestPopup::playlistChangeRefused() {
    bdforge::Project project;
    QStringList errors;
    // The parse must succeed: a raw command is accepted by name with its arguments, and what
    // players would make of it is judged later by checkButtonCommands.
    QVERIFY2(bdforge::parseProject(
                 projectText(QStringLiteral(R"("popup": { "layout": "column", "buttons": [
                   { "label": "x", "commands": [{ "cmd": "close" },
                       { "cmd": "VM_Branch_Play_List", "args": [2, 0, 0] }] }] })"))
                     .toUtf8(),
                 m_dir.path(), &project, &errors),
             qPrintable(errors.join('\n')));
    QVERIFY(!bdforge::checkButtonCommands(project, &errors));
    // Exactly one error: the "close" before it at commands[0] is allowed in a pop-up, and the
    // successful parse must have left the list empty.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(QStringLiteral(
                 "popup.buttons[0].commands[1]: VM_Branch_Play_List from a pop-up menu is "
                 "refused by players")),
             qPrintable(errors.first()));
}

// A pop-up's language choice must name a language some title has, as a menu's.
void TestPopup::languageTheTitlesLack() {
    bdforge::Project project;
    QStringList errors;
    // Parsing accepts any language here, because the languages a title has are known only once
    // checkProject has looked at its media.
    QVERIFY(bdforge::parseProject(
        projectText(QStringLiteral(R"("popup": { "layout": "column", "buttons": [
            { "label": "Deutsch", "commands": [{ "cmd": "setAudio", "language": "deu" }] }] })"))
            .toUtf8(),
        m_dir.path(), &project, &errors));
    QVERIFY(!bdforge::checkProject(&project, nullptr, &errors));
    QVERIFY2(errors.join('\n').contains(QStringLiteral(
                 "popup.buttons[0].commands[0].language: no title has audio in \"deu\"")),
             qPrintable(errors.join('\n')));
}

void TestPopup::quickPopupOffersTheChoices() {
    // Collects the labels in button order; the list comparisons below therefore check the order as
    // well as the choice of buttons.
    auto labels = [](const QJsonObject& popup) {
        QStringList out;
        for (const QJsonValue& b : popup.value("buttons").toArray())
            out << b.toObject().value("label").toString();
        return out;
    };
    // Without stream lists there is nothing to choose from, so the menu button stands alone. In
    // the calls below the first argument holds audio and the second subtitles, with one inner list
    // of languages per title.
    const QJsonObject plain = bdforge::quickPopup();
    QCOMPARE(plain.value("chaptersOf").toString(), QStringLiteral("current"));
    QCOMPARE(labels(plain), QStringList{"Main menu"});
    // Languages named apart: by language, over all titles.
    QCOMPARE(labels(bdforge::quickPopup({{"eng", "fra"}, {"eng", "deu"}})),
             (QStringList{"Audio: English", "Audio: French", "Audio: German", "Main menu"}));
    // Unknown or repeated languages: by stream number, as many as the most.
    QCOMPARE(labels(bdforge::quickPopup({{"", ""}, {"eng"}})),
             (QStringList{"Audio 1", "Audio 2", "Main menu"}));
    // No title with a choice of audio: none; one subtitle stream is a choice (on or off).
    QCOMPARE(labels(bdforge::quickPopup({{"eng"}}, {{"eng"}})),
             (QStringList{"Subtitles: English", "Subtitles off", "Main menu"}));
    // A quick project made without language lists must carry the very pop-up that quickPopup()
    // returns for none.
    const QJsonObject project =
        bdforge::quickProject({"a.m2ts"}, {"A"}, QStringLiteral("menu.m2ts")).object();
    QCOMPARE(project.value("popup").toObject(), plain);
}

namespace {

// Reads and checks the project (the media check reads the titles' audio
// languages), then builds it into `out`.
bool buildText(const QString& text, const QString& base, const QString& out, QString* why) {
    bdforge::Project project;
    QStringList errors;
    // The order matters: the check runs only on a project that parsed, and it takes the project by
    // pointer so that what it learns from the media is there for the build, such as which stream
    // "fra" means.
    if (!bdforge::parseProject(text.toUtf8(), base, &project, &errors) ||
        !bdforge::checkProject(&project, nullptr, &errors)) {
        *why = errors.join('\n');
        return false;
    }
    CBDMixInfo job;
    // The result is kept in rc so that the job's message can be copied before returning.
    const int rc = bdforge::buildProject(project, out, &job);
    *why = job.errorMessage();
    return rc == 0;
}

} // namespace

// A project's pop-up as libbluray plays it: over title 1 (English and French
// audio, three chapters) the pop-up key shows the chapters' buttons, the third
// jumps to chapter 3 in the playing playlist, "fra" switches the playing audio
// to stream 2, the menu button shows the menu, whose resume continues the title.
void TestPopup::projectPopupPlays_data() {
    // The text starts with its own comma because it is spliced in right after the "chapters"
    // array; an empty string leaves the title without an "audio" member.
    QTest::addColumn<QString>("audio"); // the film's "audio" list, if any
    QTest::addColumn<int>("french");    // the stream "French" switches to
    // The row names also become part of the output directory's name, so they must differ from one
    // another.
    QTest::newRow("the source's order") << QString() << 2;
    // A list has the title prepared: the languages are those of its plan.
    QTest::newRow("an audio list in the source's order")
        << QStringLiteral(R"(, "audio": [{ "source": 0 }, { "source": 1 }])") << 2;
    // The stream numbers follow the title's list, not the source.
    QTest::newRow("an audio list turning them round")
        << QStringLiteral(R"(, "audio": [{ "source": 1 }, { "source": 0, "default": true }])") << 1;
}

void TestPopup::projectPopupPlays() {
    QFETCH(QString, audio);
    QFETCH(int, french);
    // Limits libbluray's log to critical messages, keeping the test output readable.
    bd_set_debug_mask(DBG_CRIT);
    // Eight seconds leave playing time after the jump to the chapter at 4 s, enough for the audio
    // switch, the visit to the menu and the resume. English is the first source track and French
    // the second.
    const QString film =
        testclips::colourClip(QStringLiteral("popup_film.m2ts"), QStringLiteral("red"), 8.0,
                              {QStringLiteral("eng"), QStringLiteral("fra")});
    // Used twice: as the second title and as the menu's background clip.
    const QString other =
        testclips::colourClip(QStringLiteral("popup_other.m2ts"), QStringLiteral("blue"), 2.0);
    QVERIFY(!film.isEmpty() && !other.isEmpty());
    const QString text = QStringLiteral(R"({
      "titles": [{ "video": "%1", "chapters": [0, 2, 4]%3 }, { "video": "%2", "popup": false }],
      "menus": [{ "video": "%2", "layout": "row", "buttons": [
        { "label": "Film", "commands": [{ "cmd": "playTitle", "title": 0 }] },
        { "label": "Resume", "commands": [{ "cmd": "resume" }] }] }],
      "popup": { "chaptersOf": "current", "layout": "column", "buttons": [
        { "label": "French", "commands": [{ "cmd": "setAudio", "language": "fra" }] },
        { "label": "Menu", "commands": [{ "cmd": "showMenu", "menu": 0 }] },
        { "label": "Close", "commands": [{ "cmd": "close" }] }] }
    })")
                             .arg(film, other, audio);
    // Each row builds into a directory of its own, so no row plays files left by another.
    const QString out = m_dir.filePath(QStringLiteral("played%1").arg(QTest::currentDataTag()));
    QString why;
    QVERIFY2(buildText(text, m_dir.path(), out, &why), qPrintable(why));

    discplayer::Setup setup = discplayer::menuSetup();
    setup.kinds = {BD_EVENT_PLAYLIST, BD_EVENT_TITLE};
    discplayer::Player player(out, setup);
    QVERIFY(player.bd);
    // Asks the player afresh at each call, so later uses see the events that have arrived since.
    auto streams = [&] { return player.eventsOf({BD_EVENT_AUDIO_STREAM}); };
    // A player set to English starts the film in English, so that French is a change.
    QVERIFY(bd_set_player_setting_str(player.bd, BLURAY_PLAYER_SETTING_AUDIO_LANG, "eng"));
    QVERIFY(bd_play(player.bd));
    // Playback starts in the menu, whose playlist is 0; the film's is 2. Both numbers are used
    // below to tell which of them is playing.
    QVERIFY(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 0); }));
    // Marks the end of the events so far. Passing it to saw() keeps an earlier event for the same
    // playlist from satisfying the wait.
    int events = player.events.size();
    // libbluray numbers titles from 1, title 0 being the top menu, so this is the project's title
    // 0.
    QVERIFY(bd_play_title(player.bd, 1));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, events); }),
             qPrintable(discplayer::describe(player.events)));
    // Half a second in 90 kHz ticks, so the pop-up key is pressed while the film is under way.
    QVERIFY(player.readUntil([&] { return bd_tell_time(player.bd) > 45000; }));

    // The pop-up: the chapters' buttons first, the first one selected.
    int flushes = player.overlay.flushes;
    events = player.events.size();
    // A time of -1 stands for no known position. bd_user_input returns a negative value on error
    // and a positive one when the selection or activation changed, hence >= 0 for this key and > 0
    // for the arrow keys.
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_POPUP) >= 0);
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > flushes; }));
    // Three chapters plus three given buttons.
    QVERIFY(player.overlay.drawn.size() >= 6);
    // Two steps down lead from the first chapter's button to the third's. Each waits for its
    // redraw, so the next key meets the new selection.
    for (int step = 0; step < 2; ++step) {
        flushes = player.overlay.flushes;
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
        QVERIFY(player.readUntil([&] { return player.overlay.flushes > flushes; }, 400));
    }
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    // Chapters count from 0 here, so 2 is the third.
    QVERIFY(player.readUntil([&] { return bd_get_current_chapter(player.bd) == 2; }));
    // No new playlist event since the pop-up key: the jump stayed within the playing playlist
    // instead of starting the title again.
    QVERIFY(!player.saw(BD_EVENT_PLAYLIST, 2, events));

    // French: the playing audio becomes its stream at once.
    flushes = player.overlay.flushes;
    // The pop-up is still up after the jump, so one more step down reaches "French", the fourth
    // button.
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > flushes; }, 400));
    // The two streams are numbered 1 and 2, so 3 - french is the English one: 3 - 2 = 1 in source
    // order, 3 - 1 = 2 with the list turned round. English must be playing first, or the switch
    // would prove nothing.
    QVERIFY2(!streams().isEmpty() && streams().last().second == quint32(3 - french),
             qPrintable(discplayer::describe(streams())));
    // Only events after this count may satisfy the wait below.
    const int pressed = int(streams().size());
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] {
        return streams().mid(pressed).contains({BD_EVENT_AUDIO_STREAM, quint32(french)});
    }),
             qPrintable(discplayer::describe(streams())));

    // The menu, then resume: the title again, where it was.
    flushes = player.overlay.flushes;
    // One further step, from "French" to "Menu".
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > flushes; }, 400));
    // Taken before the button is pressed, as the clock belongs to the menu's playlist once that
    // starts.
    const quint64 left = bd_tell_time(player.bd);
    events = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 0, events); }),
             qPrintable(discplayer::describe(player.events.mid(events))));
    // The menu must be drawn before it can take a key. Its buttons stand in a row, so RIGHT goes
    // from "Film" to "Resume".
    flushes = player.overlay.flushes;
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > flushes; }));
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_RIGHT) > 0);
    // The condition never holds, so this simply reads on until the limit of 5 is reached, letting
    // playback move along before the next key.
    player.readUntil([] { return false; }, 5);
    events = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, events); }),
             qPrintable(discplayer::describe(player.events.mid(events))));
    // Reads a little further so that the clock is taken from the resumed title under way.
    player.readUntil([] { return false; }, 5);
    const quint64 back = bd_tell_time(player.bd);
    // Allows one second (90000 ticks) either way: having left at 400000, a return from 310000 to
    // 490000 passes. Both comparisons add rather than subtract, since a difference of unsigned
    // values would wrap below zero.
    QVERIFY2(back + 90000 >= left && back <= left + 90000,
             qPrintable(QStringLiteral("left at %1, back at %2").arg(left).arg(back)));
}

// A project whose titles all leave the pop-up out builds the disc the project
// without a pop-up builds, byte for byte.
void TestPopup::withoutPopupTheDiscStaysAsItWas() {
    const QString without = projectText(QString());
    QString with = projectText(QLatin1String(kPopup), QStringLiteral("\"popup\": false"));
    // The searched text must match the first title in kProject to the letter. If it didn't,
    // replace() would change nothing, that title would keep its pop-up and the two discs would
    // differ.
    with.replace(QStringLiteral("\"chapters\": [0, 0.3, 0.6] }"),
                 QStringLiteral("\"chapters\": [0, 0.3, 0.6], \"popup\": false }"));
    QString why;
    const QString a = m_dir.filePath(QStringLiteral("without")),
                  b = m_dir.filePath(QStringLiteral("all-left-out"));
    QVERIFY2(buildText(without, m_dir.path(), a, &why), qPrintable(why));
    QVERIFY2(buildText(with, m_dir.path(), b, &why), qPrintable(why));
    // Maps each file's path within the disc to a digest of its content.
    const QMap<QString, QByteArray> da = projectfixture::digests(a),
                                    db = projectfixture::digests(b);
    // Shows that a real disc was read, because two empty maps would compare equal as well.
    QVERIFY(da.contains(QStringLiteral("BDMV/PLAYLIST/00003.mpls")));
    // Compared before the contents, so that a missing or extra file is reported apart from a
    // changed one.
    QCOMPARE(db.keys(), da.keys());
    QCOMPARE(db, da);
}

// The class with Q_OBJECT is defined in this source rather than in a header, so moc's output for
// it has to be included after it, at the end.
QTEST_MAIN(TestPopup)
#include "tst_popup.moc"
