// The button commands by name and the titles' endings, played by libbluray's
// HDMV player: which titles play in what order, where they start, which
// audio and subtitle streams they select, and where resume continues.

#include "support/discfixture.h"
#include "support/supfile.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/project/navcommands.h>
#include <bdforge/project/project.h>

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace discfixture;

namespace {

using Event = QPair<quint32, quint32>;

// The handle is the counter given at registration. Only a flush of the interactive graphics plane
// counts, since that is when a drawn menu page becomes visible; subtitles use another plane. The
// overlay pointer is tested first because it may be null.
void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    if (ov && ov->plane == BD_OVERLAY_IG && ov->cmd == BD_OVERLAY_FLUSH)
        ++*static_cast<int*>(handle);
}

// One open disc and the log of all it reported. Tests note events.size() before an action and pass
// it on as `from`, so the log must only grow, or those positions would point at the wrong events.
// A Player must stay where it was made: libbluray holds the address of its flush counter, and the
// destructor closes the disc.
struct Player {
    BLURAY* bd;
    int flushes = 0;
    QList<Event> events;

    // A disc that cannot be opened leaves bd null and throws nothing, so each test verifies bd
    // before using it.
    explicit Player(const QString& root)
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)) {
        if (bd)
            bd_register_overlay_proc(bd, &flushes, overlayProc);
    }
    ~Player() {
        if (bd)
            bd_close(bd);
    }

    // Reads until `done` holds or `reads` units were read; false on a read error.
    template <typename Done> bool readUntil(Done done, int reads = 6000) {
        // 6144 bytes are one aligned unit of a Blu-ray stream, 32 packets of 192 bytes.
        unsigned char buf[6144];
        for (int i = 0; i < reads; ++i) {
            // Tested before each read, so a condition that already holds costs no read and does
            // not move the playback position.
            if (done())
                return true;
            BD_EVENT ev;
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            // One read can queue several events. All are moved to the log before the condition is
            // tested again, in the order the player raised them.
            while (ev.event != BD_EVENT_NONE) {
                events.append({ev.event, ev.param});
                if (!bd_get_event(bd, &ev))
                    break;
            }
            // Only a negative result is an error. Zero is normal while the player just reports
            // events or waits in a menu, and it uses up one of the allowed reads. The events are
            // stored before this line, so a failed read still shows what led to it.
            if (n < 0)
                return false;
        }
        // The last read may have brought the awaited event, so the condition gets one more test.
        return done();
    }

    // The parameter must match as well as the event, and `from` counts positions in the log, not
    // time.
    bool saw(quint32 event, quint32 param, int from = 0) const {
        return events.indexOf(Event{event, param}, from) >= 0;
    }
    // The value the last `event` before `until` reported, or -1.
    int last(quint32 event, int until = -1) const {
        // `until` is itself excluded; a negative value means the whole log. The search runs
        // backwards, so the newest report wins.
        const int end = until < 0 ? events.size() : until;
        for (int i = end - 1; i >= 0; --i)
            if (events[i].first == event)
                return int(events[i].second);
        return -1;
    }

    // Waits for the menu's page, then selects button `b` by its number and
    // activates it.
    bool press(int b) {
        // Both marks are taken on entry: a page drawn or a menu playlist started before this call
        // does not count. It is therefore meant to be called when the menu is about to appear or
        // be redrawn.
        const int shown = flushes;
        const int from = events.size();
        if (!readUntil([&] { return flushes > shown || saw(BD_EVENT_PLAYLIST, 0, from); }))
            return false;
        // The menu's playlist may start before its page is drawn, and keys need the page. The
        // result is not tested, so if no new flush comes within 200 reads the key is sent anyway.
        readUntil([&] { return flushes > shown; }, 200);
        // addNavButton gives button b the select value b + 1, so button 0 answers to key 1. One
        // digit is sent, which limits a menu to buttons 0 to 8.
        if (bd_user_input(bd, -1, BD_VK_0 + b + 1) < 0)
            return false;
        // Returns as soon as the key is accepted. What the button's commands cause reaches the log
        // only through later reads, so callers can take their `from` after this call and miss
        // nothing.
        return bd_user_input(bd, -1, BD_VK_ENTER) >= 0;
    }

    // Reads until title `title` (a title number, 0 the Top Menu) starts after event `from`.
    bool untilTitle(quint32 title, int from) {
        return readUntil([&] { return saw(BD_EVENT_TITLE, title, from); });
    }
};

// Turns the log into one line of name=parameter pairs for failure messages, where the order of
// events usually shows what went wrong.
QString describe(const QList<Event>& events) {
    QStringList parts;
    for (const Event& e : events)
        parts << QStringLiteral("%1=%2")
                     .arg(QString::fromLatin1(bd_event_name(bd_event_e(e.first))))
                     .arg(e.second);
    return parts.join(QLatin1Char(' '));
}

// Button b of a row: select value b + 1, its commands by name.
void addNavButton(CBDMenu* menu, const QVector<bdforge::ButtonCommand>& commands) {
    // Taken before the button is created, so it is the index the new button will get. Identifier,
    // select value, position and picture numbers all derive from it.
    const int b = menu->buttonCount();
    CBDButton* button = menu->createButton();
    // Each button is its own neighbour in all four directions, so arrow keys would not leave it
    // and the tests select by number. Pictures are numbered 2b and 2b + 1, so button 2 uses 4 and
    // 5. Buttons are 200 pixels apart and 150 wide, which leaves a gap of 50.
    testsupport::ButtonRecord(button)
        .id(quint16(b))
        .selectValue(quint16(b + 1))
        .position(quint16(100 + 200 * b), 700)
        .neighbours(quint16(b), quint16(b), quint16(b), quint16(b))
        .normal(BD_BUTTON_NO_OBJECT, BD_BUTTON_NO_OBJECT)
        .selected(quint16(2 * b), quint16(2 * b))
        .activated(quint16(2 * b + 1), quint16(2 * b + 1))
        .sounds(BD_BUTTON_NO_SOUND, BD_BUTTON_NO_SOUND);
    button->setSelectedImage(buttonImage(150, 60, qRgb(200, 30, 30)));
    button->setActivatedImage(buttonImage(150, 60, qRgb(30, 200, 30)));
    for (const bdforge::ButtonCommand& c : commands) {
        // A fresh vector for each command, as one named command may encode to several HDMV
        // commands. They are added in order, because the player runs them in that order.
        QVector<BD_COMMAND> encoded;
        QString error;
        // A failure here is recorded for the running test but returns only from this helper,
        // leaving the button without its remaining commands.
        QVERIFY2(bdforge::encodeButtonCommand(c, &encoded, &error), qPrintable(error));
        for (const BD_COMMAND& e : encoded)
            button->addCommand(e);
    }
}

// Titles, menus and chapters in the arguments count from 0, while the player's title events count
// from 1: playTitle {1} is awaited as title 2.
bdforge::ButtonCommand cmd(const char* name, const QVector<unsigned>& args = {}) {
    return bdforge::ButtonCommand{QLatin1String(name), args};
}

unsigned lang(const char* code) {
    return bd_language_value(code);
}

// A title with two AC-3 tracks in the given languages, two seconds.
QString twoLanguageClip(const QString& name, const char* first, const char* second,
                        double seconds = 2.0) {
    // Input 0 is the picture, inputs 1 and 2 are tones of different pitch. The three -map options
    // fix the order of the output streams, so the first language belongs to audio stream 1 and the
    // second to stream 2.
    QStringList args{
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("sine=frequency=440:sample_rate=48000"),
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("sine=frequency=660:sample_rate=48000"),
        QStringLiteral("-t"),   QString::number(seconds, 'f', 3),
        QStringLiteral("-map"), QStringLiteral("0"),
        QStringLiteral("-map"), QStringLiteral("1"),
        QStringLiteral("-map"), QStringLiteral("2")};
    // The language tags are set per output audio track, counted from 0 here, though the player
    // numbers the same tracks from 1.
    args << testclips::h264Args() << QStringLiteral("-c:a") << QStringLiteral("ac3")
         << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-metadata:s:a:0")
         << QStringLiteral("language=%1").arg(QLatin1String(first))
         << QStringLiteral("-metadata:s:a:1")
         << QStringLiteral("language=%1").arg(QLatin1String(second)) << testclips::m2tsMuxArgs(2);
    return testclips::generate(name, args);
}

} // namespace

// Each test builds a disc, opens it in a Player, presses buttons and compares the logged events.
// On the discs with one menu, playlist 0 is the menu and title n, counted from 1, has playlist n +
// 1. Where a test looks for playlist 2 it therefore waits for the first title.
class TestNavPlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playAllThenMenu();
    void playChapterStartsAtItsMark();
    void audioChoiceByLanguageOrStream_data();
    void audioChoiceByLanguageOrStream();
    void subtitleChoiceOnAndOff();
    void resumeContinuesWhereLeft_data();
    void resumeContinuesWhereLeft();
    void titleEndings_data();
    void titleEndings();
    void firstPlayBeforeMenu_data();
    void firstPlayBeforeMenu();
    void programWithoutNamedCommandsUnchanged();

private:
    // The clips are made once and only read by the tests. Every disc goes to a subfolder of m_dir,
    // which is deleted with the test object.
    QString m_title1, m_title2, m_title3, m_long, m_engFra, m_fraEng, m_menuClip;
    QTemporaryDir m_dir;
};

void TestNavPlay::initTestCase() {
    // Limits libbluray to critical messages, so its log does not bury the test output.
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY(m_dir.isValid());
    m_title1 = titleClip(QStringLiteral("play_title1.m2ts"), 2.0);
    m_title2 = titleClip(QStringLiteral("play_title2.m2ts"), 2.0);
    m_title3 = titleClip(QStringLiteral("play_title3.m2ts"), 2.0);
    m_long = titleClip(QStringLiteral("play_title_long.m2ts"), 4.0);
    m_menuClip = titleClip(QStringLiteral("play_menu.m2ts"), 2.0);
    m_engFra = twoLanguageClip(QStringLiteral("nav_eng_fra.m2ts"), "eng", "fra");
    m_fraEng = twoLanguageClip(QStringLiteral("nav_fra_eng.m2ts"), "fra", "eng");
    // If a clip could not be made, its path is empty. Failing here keeps Qt Test from running any
    // of the tests, which would otherwise fail later for a less obvious reason.
    QVERIFY(!m_title1.isEmpty() && !m_title2.isEmpty() && !m_title3.isEmpty() &&
            !m_long.isEmpty() && !m_menuClip.isEmpty() && !m_engFra.isEmpty() &&
            !m_fraEng.isEmpty());
}

// Play All: titles 1, 2 and 3 from their own playlists in order, then the menu.
void TestNavPlay::playAllThenMenu() {
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addNavButton(menu, {cmd("playAll")});
    addNavButton(menu, {cmd("playTitle", {1})});
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    job.addVideo(m_title3);
    QVector<QStringList> subtitles;
    const QString dest = m_dir.filePath(QStringLiteral("playall"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    // bd_play starts disc navigation from First Play, which the button presses need; opening the
    // disc alone does not run its program.
    QVERIFY(player.bd && bd_play(player.bd));
    QVERIFY(player.press(0));
    const int from = player.events.size();
    // The condition only asks that title 3, the Top Menu and the menu's playlist have all been
    // seen. Their order and the absence of anything between are compared afterwards from the log.
    QVERIFY2(player.readUntil([&] {
        return player.saw(BD_EVENT_TITLE, 3, from) &&
               player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, from) &&
               player.saw(BD_EVENT_PLAYLIST, 0, from);
    }),
             qPrintable(describe(player.events.mid(from))));
    QList<quint32> titles, playlists;
    for (const Event& e : player.events.mid(from)) {
        if (e.first == BD_EVENT_TITLE)
            titles << e.second;
        if (e.first == BD_EVENT_PLAYLIST)
            playlists << e.second;
    }
    QCOMPARE(titles, (QList<quint32>{1, 2, 3, BLURAY_TITLE_TOP_MENU}));
    // Only the first four are compared, as the menu may start its playlist again while it waits.
    // Each title plays from its own playlist, 2, 3 and 4, and then comes the menu's 0.
    QCOMPARE(playlists.mid(0, 4), (QList<quint32>{2, 3, 4, 0}));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));

    // A single title afterwards plays alone: Play All has ended.
    QVERIFY(player.press(1));
    // Taken anew after the press, so the titles of the Play All run above do not satisfy the
    // searches below.
    const int single = player.events.size();
    QVERIFY(player.untilTitle(2, single));
    QVERIFY2(player.untilTitle(BLURAY_TITLE_TOP_MENU, single + 1),
             qPrintable(describe(player.events.mid(single))));
    // Title 3 would follow title 2 here if the Play All state had survived the return to the menu.
    QVERIFY2(!player.saw(BD_EVENT_TITLE, 3, single), qPrintable(describe(player.events)));
}

// playChapter title 1, chapter 2: the title's own playlist from that chapter's mark.
void TestNavPlay::playChapterStartsAtItsMark() {
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addNavButton(menu, {cmd("playChapter", {1, 2})});
    addNavButton(menu, {cmd("playTitle", {1})});
    job.addVideo(m_title1);
    job.addVideo(m_long);
    // Chapter times in milliseconds. At 24000/1001 frames a second, 24 frames last exactly 1001
    // ms, so each mark falls on a frame. The last one, 3003, is why this title uses the
    // four-second clip.
    job.setChapters(1, {0, 1001, 2002, 3003});
    QVector<QStringList> subtitles;
    const QString dest = m_dir.filePath(QStringLiteral("chapter"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    // Playlist 3 is the second title's. The expected position is read from the built disc and not
    // computed, so the test compares the jump with the mark as it was written.
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, 3, 0);
    QVERIFY(info && info->chapter_count == 4);
    // Copied out before the info is freed. Chapter 2 counts from 0, so it is the third mark, in
    // ticks of 90 kHz.
    const qint64 mark = qint64(info->chapters[2].start);
    bd_free_title_info(info);
    QVERIFY(bd_play(player.bd));
    QVERIFY(player.press(0));
    const int from = player.events.size();
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 3, from); }),
             qPrintable(describe(player.events.mid(from))));
    QVERIFY(player.saw(BD_EVENT_TITLE, 2, from));
    // A condition that never holds makes readUntil read exactly this many units. Its false result
    // is expected and ignored; the reads let the player settle at the new position before the time
    // is asked.
    player.readUntil([] { return false; }, 3);
    const qint64 at = qint64(bd_tell_time(player.bd));
    // One frame in 90 kHz ticks: 90000 * 1001 / 24000 is 3753.75, cut to 3753 by the integer
    // division.
    const qint64 frame = 90000 * 1001 / 24000;
    QVERIFY2(qAbs(at - mark) <= frame,
             qPrintable(QStringLiteral("at %1, chapter 2 at %2").arg(at).arg(mark)));

    // The chapter was used up: the same title from a plain button starts at 0.
    QVERIFY(player.untilTitle(BLURAY_TITLE_TOP_MENU, from + 1));
    QVERIFY(player.press(1));
    const int again = player.events.size();
    QVERIFY(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 3, again); }));
    player.readUntil([] { return false; }, 3);
    // A chapter left over from the first press would put the position near two seconds, about
    // 180,000 ticks, far above one frame.
    QVERIFY2(qint64(bd_tell_time(player.bd)) < frame,
             qPrintable(QString::number(bd_tell_time(player.bd))));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestNavPlay::audioChoiceByLanguageOrStream_data() {
    QTest::addColumn<QVector<unsigned>>("choice");
    QTest::addColumn<int>("firstTitleStream");
    QTest::addColumn<int>("secondTitleStream");
    // French is stream 2 of the first title and stream 1 of the second.
    QTest::newRow("language fra") << QVector<unsigned>{bdforge::NavChoiceLanguage, lang("fra")} << 2
                                  << 1;
    // Chosen by number, the stream is 2 in both titles although its language differs. This sets it
    // apart from the row above, where the number changes with the title.
    QTest::newRow("stream 2") << QVector<unsigned>{bdforge::NavChoiceStream, 2} << 2 << 2;
    // A language no title has leaves the player's own choice.
    QTest::newRow("language deu") << QVector<unsigned>{bdforge::NavChoiceLanguage, lang("deu")} << 1
                                  << 1;
}

// setAudio in the menu, then each title plays the chosen stream.
void TestNavPlay::audioChoiceByLanguageOrStream() {
    QFETCH(QVector<unsigned>, choice);
    QFETCH(int, firstTitleStream);
    QFETCH(int, secondTitleStream);
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    // The order of these calls fixes the numbers for press below: button 0 makes the choice,
    // buttons 1 and 2 play the first and second title.
    addNavButton(menu, {cmd("setAudio", choice)});
    addNavButton(menu, {cmd("playTitle", {0})});
    addNavButton(menu, {cmd("playTitle", {1})});
    job.addVideo(m_engFra);
    job.addVideo(m_fraEng);
    QVector<QStringList> subtitles;
    // All rows build into the same folder, so each later row replaces the disc of the one before.
    const QString dest = m_dir.filePath(QStringLiteral("audio"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, 2, 0);
    // Makes sure that the disc really carries two tracks tagged as expected. Otherwise a choice by
    // language would fail for want of a track and not because of the command.
    QVERIFY(info && info->clip_count == 1 && info->clips[0].audio_stream_count == 2);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info->clips[0].audio_streams[1].lang)),
             QByteArray("fra"));
    bd_free_title_info(info);
    QVERIFY(bd_play(player.bd));
    // The choice is made once, before both titles, so the second title also shows that it outlasts
    // a return to the menu.
    QVERIFY(player.press(0));
    const int wants[] = {firstTitleStream, secondTitleStream};
    for (int t = 0; t < 2; ++t) {
        QVERIFY(player.press(1 + t));
        const int from = player.events.size();
        const quint32 playlist = quint32(2 + t);
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, playlist, from); }),
                 qPrintable(describe(player.events.mid(from))));
        // The stream is reported separately from the playlist, so some more units are read before
        // the log is examined.
        player.readUntil([] { return false; }, 20);
        // Searches the whole log and not just the part after `from`: if this title reported no
        // audio stream, the newest earlier report is the one compared.
        QVERIFY2(player.last(BD_EVENT_AUDIO_STREAM) == wants[t],
                 qPrintable(QStringLiteral("title %1: audio stream %2; %3")
                                .arg(t + 1)
                                .arg(player.last(BD_EVENT_AUDIO_STREAM))
                                .arg(describe(player.events.mid(from)))));
        // Waits for the menu before the next press, which needs a page drawn after its own start.
        QVERIFY(player.untilTitle(BLURAY_TITLE_TOP_MENU, from));
    }
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

// setSubtitle "eng" shows the title's English subtitles; off hides them.
void TestNavPlay::subtitleChoiceOnAndOff() {
    const QString sup = m_dir.filePath(QStringLiteral("eng.sup"));
    QVERIFY(supfile::write(sup, 1920, 1080, 0.2, 1.5));
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addNavButton(menu, {cmd("setSubtitle", {bdforge::NavChoiceLanguage, lang("eng")})});
    addNavButton(menu, {cmd("setSubtitle", {bdforge::NavChoiceOff})});
    addNavButton(menu, {cmd("playTitle", {0})});
    job.addVideo(m_engFra);
    // Adds the subtitle file as a stream with its language, given as a tsMuxeR track line. Without
    // lang=eng the choice by language would have nothing to match.
    job.setSubtitleLines(0, {QStringLiteral("S_HDMV/PGS, \"%1\", lang=eng").arg(sup)});
    QVector<QStringList> subtitles;
    const QString dest = m_dir.filePath(QStringLiteral("subtitles"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, 2, 0);
    QVERIFY(info && info->clip_count == 1 && info->clips[0].pg_stream_count == 1);
    bd_free_title_info(info);
    QVERIFY(bd_play(player.bd));
    // On comes before off with the same player. The second pass therefore starts with subtitles
    // showing, and an off command that did nothing would be noticed.
    for (int b : {0, 1}) {
        QVERIFY(player.press(b));
        // Setting the subtitle does not start the title. This second press waits for the menu to
        // be drawn again and then activates the play button.
        QVERIFY(player.press(2));
        const int from = player.events.size();
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, from); }),
                 qPrintable(describe(player.events.mid(from))));
        player.readUntil([] { return false; }, 20);
        const bool on = b == 0;
        // The event's parameter is 1 when subtitles are shown and 0 when they are hidden. The
        // stream number is compared only when they are on, as it has no bearing on hidden ones.
        QVERIFY2(player.last(BD_EVENT_PG_TEXTST) == (on ? 1 : 0),
                 qPrintable(describe(player.events.mid(from))));
        if (on)
            QCOMPARE(player.last(BD_EVENT_PG_TEXTST_STREAM), 1);
        // The audio stream was not touched by the subtitle choice.
        QCOMPARE(player.last(BD_EVENT_AUDIO_STREAM), 1);
        QVERIFY(player.untilTitle(BLURAY_TITLE_TOP_MENU, from));
    }
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestNavPlay::resumeContinuesWhereLeft_data() {
    QTest::addColumn<bool>("french");
    QTest::newRow("player's audio") << false;
    // The menu's own playlist (one audio stream) resets the player's audio
    // stream; resume brings the chosen one back.
    QTest::newRow("French chosen") << true;
}

// The Top Menu key during a title, then resume: the title goes on within a
// second of where it was left, with the audio it had.
void TestNavPlay::resumeContinuesWhereLeft() {
    QFETCH(bool, french);
    // Four seconds long, because the title is left after two and must have enough left to resume
    // and then to end normally.
    const QString longTwoLanguages =
        twoLanguageClip(QStringLiteral("nav_eng_fra_long.m2ts"), "eng", "fra", 4.0);
    QVERIFY(!longTwoLanguages.isEmpty());
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addNavButton(menu, {cmd("playTitle", {0})});
    addNavButton(menu, {cmd("resume")});
    addNavButton(menu, {cmd("setAudio", {bdforge::NavChoiceLanguage, lang("fra")})});
    job.addVideo(longTwoLanguages);
    QVector<QStringList> subtitles;
    const QString dest = m_dir.filePath(QStringLiteral("resume"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd && bd_play(player.bd));
    // The audio choice has to be made before the title starts. In the other row the button stays
    // unused and the player keeps stream 1.
    if (french)
        QVERIFY(player.press(2));
    QVERIFY(player.press(0));
    int from = player.events.size();
    QVERIFY(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, from); }));
    // Times are in 90 kHz ticks, so this waits for two seconds of playback. It must be well over
    // the tolerance of one second used below: a title started again from 0 would be off by about
    // 180,000 ticks against the 90,000 allowed.
    QVERIFY(player.readUntil([&] { return bd_tell_time(player.bd) >= 2 * 90000; }));
    const int audio = player.last(BD_EVENT_AUDIO_STREAM);
    QCOMPARE(audio, french ? 2 : 1);
    const qint64 left = qint64(bd_tell_time(player.bd));
    // Acts like the remote's Top Menu key. The -1 stands for an unknown time stamp, and a result
    // above 0 means the player accepted the call.
    QVERIFY(bd_menu_call(player.bd, -1) > 0);
    // Moved forward here and again after the resume button, since the title's own playlist event
    // from the first start would otherwise pass for the resumed one.
    from = player.events.size();
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 0, from); }),
             qPrintable(describe(player.events.mid(from))));
    QVERIFY(player.press(1));
    from = player.events.size();
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, from); }),
             qPrintable(describe(player.events.mid(from))));
    player.readUntil([] { return false; }, 3);
    const qint64 at = qint64(bd_tell_time(player.bd));
    QVERIFY2(qAbs(at - left) <= 90000,
             qPrintable(QStringLiteral("left at %1, resumed at %2").arg(left).arg(at)));
    // The newest report in the log must again be the stream the title had before the menu was
    // called.
    QVERIFY2(player.last(BD_EVENT_AUDIO_STREAM) == audio,
             qPrintable(describe(player.events.mid(from))));
    // ... and the title then ends into the menu as before.
    QVERIFY(player.untilTitle(BLURAY_TITLE_TOP_MENU, from));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestNavPlay::titleEndings_data() {
    QTest::addColumn<int>("after");
    QTest::newRow("next") << int(BD_TITLE_AFTER_NEXT);
    QTest::newRow("stop") << int(BD_TITLE_AFTER_STOP);
}

// Title 1 ends with the next title (which then returns to the menu) or stops.
void TestNavPlay::titleEndings() {
    QFETCH(int, after);
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addNavButton(menu, {cmd("playTitle", {0})});
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    // Set for title 1 only. Title 2 must keep the default, a return to the menu, which the
    // next-title row relies on to come to an end.
    job.setTitleAfter(0, after);
    QCOMPARE(job.titleAfter(0), after);
    QCOMPARE(job.titleAfter(1), int(BD_TITLE_AFTER_MENU));
    QVector<QStringList> subtitles;
    // The folder name includes the ending, so the two rows build separate discs.
    const QString dest = m_dir.filePath(QStringLiteral("after%1").arg(after));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd && bd_play(player.bd));
    QVERIFY(player.press(0));
    const int from = player.events.size();
    QVERIFY(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, from); }));
    if (after == BD_TITLE_AFTER_NEXT) {
        QVERIFY2(player.untilTitle(BLURAY_TITLE_TOP_MENU, from),
                 qPrintable(describe(player.events.mid(from))));
        QList<quint32> titles;
        for (const Event& e : player.events.mid(from))
            if (e.first == BD_EVENT_TITLE)
                titles << e.second;
        // The exact list shows that title 2 ran once between title 1 and the menu. Waiting for the
        // Top Menu alone would also be satisfied if title 2 had been skipped.
        QCOMPARE(titles, (QList<quint32>{1, 2, BLURAY_TITLE_TOP_MENU}));
    } else {
        // Long past the title's end nothing else starts.
        player.readUntil([] { return false; }, 3000);
        QVERIFY2(!player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, from) &&
                     !player.saw(BD_EVENT_TITLE, 2, from) &&
                     !player.saw(BD_EVENT_PLAYLIST, 0, from),
                 qPrintable(describe(player.events.mid(from))));
        // Silence alone could also mean that the title never played; an end-of-title event or a
        // position above 0 shows that it did.
        QVERIFY(player.saw(BD_EVENT_END_OF_TITLE, 0, from) || bd_tell_time(player.bd) > 0);
    }
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestNavPlay::firstPlayBeforeMenu_data() {
    QTest::addColumn<bool>("menus");
    // A Matroska file, prepared (remuxed) as a title is.
    QTest::newRow("with a menu, prepared") << true;
    QTest::newRow("without menus") << false;
}

// The first-play clip plays from its own playlist before the menu, or before
// the first title on a disc without menus; it is no title of the disc.
void TestNavPlay::firstPlayBeforeMenu() {
    QFETCH(bool, menus);
    CBDMixInfo job;
    QString opening = m_title3;
    if (menus) {
        CBDMenu* menu = job.createMenu();
        menu->setVideoFile(m_menuClip);
        addNavButton(menu, {cmd("playTitle", {0})});
        // Copies all streams unchanged into a Matroska container, so the prepared clip differs
        // from the plain one in its container and not in its content.
        QStringList args{QStringLiteral("-i"),   m_title3,
                         QStringLiteral("-map"), QStringLiteral("0"),
                         QStringLiteral("-c"),   QStringLiteral("copy")};
        opening = testclips::generate(QStringLiteral("nav_opening.mkv"), args);
        QVERIFY(!opening.isEmpty());
        // Switched on only in this row, where the first-play clip is not already an M2TS file.
        job.setPrepareInputs(true);
    }
    job.addVideo(m_title1);
    job.setFirstPlay(opening);
    QCOMPARE(job.firstPlay(), opening);
    QVector<QStringList> subtitles;
    const QString dest = m_dir.filePath(menus ? QStringLiteral("fp-menu") : QStringLiteral("fp"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    // The numbers of the first-play playlist and clip depend on how many menus and titles the disc
    // has, here M menus and one title.
    const unsigned M = menus ? 1 : 0;
    const unsigned fp = bd_first_play_playlist(M, 1);
    Player player(dest);
    QVERIFY(player.bd);
    // The library must count one title: the first-play clip may not appear as a second one.
    QCOMPARE(int(bd_get_disc_info(player.bd)->num_titles), 1);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, fp, 0);
    QVERIFY(info && info->clip_count == 1);
    QCOMPARE(QString::fromLatin1(info->clips[0].clip_id),
             BuildBDFileName(int(bd_first_play_clip(M, 1))));
    bd_free_title_info(info);
    QVERIFY(bd_play(player.bd));
    // What has to follow the opening: playlist 0 of the menu, or the first title's playlist when
    // the disc has no menu.
    const quint32 next = menus ? 0 : bd_title_playlist(0, 0);
    // Looks for the next playlist only behind the position of the first-play one, so the two in
    // the wrong order do not satisfy it. While the first has not appeared, indexOf gives -1 and
    // the reading goes on.
    QVERIFY2(player.readUntil([&] {
        const int at = player.events.indexOf(Event{BD_EVENT_PLAYLIST, fp});
        return at >= 0 && player.saw(BD_EVENT_PLAYLIST, next, at + 1);
    }),
             qPrintable(describe(player.events)));
    // Nothing else played before it.
    const int at = player.events.indexOf(Event{BD_EVENT_PLAYLIST, fp});
    for (int i = 0; i < at; ++i)
        QVERIFY2(player.events[i].first != BD_EVENT_PLAYLIST, qPrintable(describe(player.events)));
    QVERIFY(player.saw(BD_EVENT_TITLE, menus ? BLURAY_TITLE_TOP_MENU : 1, at));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

// A disc whose buttons use none of the commands by name and whose titles end
// in the menu keeps the program movieobject_build_disc writes.
void TestNavPlay::programWithoutNamedCommandsUnchanged() {
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    // Kept selection, playTitle, showMenu and the chapters set below are all features that must
    // not alter the movie object program.
    menu->setKeepSelection(true);
    addNavButton(menu, {cmd("playTitle", {0})});
    addNavButton(menu, {cmd("showMenu", {0})});
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    job.setChapters(0, {0, 1001});
    QVector<QStringList> subtitles;
    const QString dest = m_dir.filePath(QStringLiteral("plain"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    tagMOVIEOBJECT_MENU menus[1] = {{1, 0}};
    // Zeroes the whole structure, so each field not set below is 0 or null. It describes the same
    // disc as the job: two titles and one menu.
    tagMOVIEOBJECT_DISC disc = {};
    disc.title_count = 2;
    disc.menu_count = 1;
    disc.title_marks = nullptr;
    disc.menus = menus;
    const QString reference = m_dir.filePath(QStringLiteral("MovieObject.reference"));
    QCOMPARE(movieobject_build_disc(reference, &disc), 0);
    // Comparing digests of the whole files means any changed, added or moved command in the built
    // disc fails the test, not just one that alters playback.
    QCOMPARE(fileDigest(dest + QStringLiteral("/BDMV/MovieObject.bdmv")), fileDigest(reference));
}

QTEST_MAIN(TestNavPlay)
#include "tst_navplay.moc"
