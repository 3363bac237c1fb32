// bdforge quick: a disc from video files alone, played back with libbluray's HDMV
// player through its overlay interface.

#include "clirun.h"
#include "quick.h"
#include "support/testclips.h"

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/project/project.h>

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Runs the command line tool's `quick` on generated clips, then checks its exit code, its output
// and what it leaves on disk. QtTest calls initTestCase() first, which makes the two clips many
// tests share; the tests write their discs into subfolders of one temporary folder. Played discs
// go through Player: readUntil() pumps libbluray, which calls overlayProc() for menu graphics and
// hands back events, and both are recorded in lists that only grow. A test notes a list's size,
// sends a key and waits for a newer entry, so the note has to be taken before the key is sent.
struct Drawn {
    int x, y, w, h;
};

// `drawnAtFlush` gets one entry per flush, holding the total number of draws so far, so its size
// is the number of flushes. Three draws, a flush, one more draw and a flush leave {3, 4}.
struct Screen {
    QVector<Drawn> drawn;
    QVector<int> drawnAtFlush;
};

// libbluray calls this with the pointer given at registration, here the player's Screen. Null
// overlays and planes other than the menu's (IG) are ignored, so subtitles do not count as menu
// drawing.
void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    auto* s = static_cast<Screen*>(handle);
    if (!ov || ov->plane != BD_OVERLAY_IG)
        return;
    // A draw command without an image is not recorded, while a flush counts even if nothing was
    // drawn since the last one.
    if (ov->cmd == BD_OVERLAY_DRAW && ov->img)
        s->drawn.append(Drawn{ov->x, ov->y, ov->w, ov->h});
    else if (ov->cmd == BD_OVERLAY_FLUSH)
        s->drawnAtFlush.append(s->drawn.size());
}

using Event = QPair<quint32, quint32>;

// libbluray keeps the address of `screen`, so a Player has to stay where it was built and must not
// be copied or moved while the disc is open.
struct Player {
    // Null when the disc could not be opened; tests check it before they use the player.
    BLURAY* bd;
    Screen screen;
    // Holds title, playlist and error events in order of arrival. Entries are never removed, so an
    // index taken earlier stays valid as a "from here on" mark.
    QList<Event> events;

    explicit Player(const QString& root)
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)) {
        // Done before bd_play() is called, so the first menu page is already recorded.
        if (bd)
            bd_register_overlay_proc(bd, &screen, overlayProc);
    }
    ~Player() {
        // The destructor body runs before the members are destroyed, so `screen` still exists for
        // overlay calls made while closing.
        if (bd)
            bd_close(bd);
    }
    // Reads on until `done` holds. The condition is tested before each read, so one that is
    // already true consumes nothing. The read limit bounds the wait instead of a clock: 6000 reads
    // of 6144 bytes are at most about 37 MB. Returns false on a read error or when the limit is
    // reached with the condition still unmet.
    template <typename Done> bool readUntil(Done done, int reads = 6000) {
        unsigned char buf[6144];
        for (int i = 0; i < reads; ++i) {
            if (done())
                return true;
            BD_EVENT ev;
            // A read may return 0 bytes, as when only an event is delivered or a menu waits for a
            // key; that is no failure and the loop goes on.
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            // The read hands over one event and bd_get_event() the others waiting. They are
            // drained before the result of the read is looked at, so events that came with a
            // failed read still show up in the failure message.
            while (ev.event != BD_EVENT_NONE) {
                if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                    ev.event == BD_EVENT_ERROR)
                    events.append({ev.event, ev.param});
                if (!bd_get_event(bd, &ev))
                    break;
            }
            if (n < 0)
                return false;
        }
        // The last read may have brought what was waited for, so the condition gets one more test.
        return done();
    }
    // Looks for an exact pair of event and parameter at index `from` or later; earlier occurrences
    // do not count.
    bool saw(quint32 event, quint32 param, int from = 0) const {
        return events.indexOf(Event{event, param}, from) >= 0;
    }
};

// Makes one line of name=parameter pairs for failure messages, so a failed wait shows which events
// did arrive.
QString describe(const QList<Event>& events) {
    QStringList parts;
    for (const Event& e : events)
        parts << QStringLiteral("%1=%2")
                     .arg(QString::fromLatin1(bd_event_name(bd_event_e(e.first))))
                     .arg(e.second);
    return parts.join(QLatin1Char(' '));
}

// Menu page with the given number of buttons drawn; each ENTER on button j plays
// title j and comes back to the menu.
// The main menu of a quick disc of `titles` titles without chapters or
// language choices: "Play all" plays them all in order, then each thumbnail
// (to the right of the one before) plays its title; the disc comes back to
// the menu after each.
void playEveryButton(const QString& disc, int titles) {
    // Expects a freshly built disc whose first play leads to the menu. The steps depend on each
    // other, since each one starts from the button the previous one left selected.
    Player player(disc);
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    // The first flush shows that the menu page is up; a key sent before that would have no button
    // to act on.
    QVERIFY2(player.readUntil([&] { return !player.screen.drawnAtFlush.isEmpty(); }),
             qPrintable(describe(player.events)));
    // Waits in two steps: the event for the top menu title, then a new flush. The flush count is
    // taken after the event, so drawing done before the return does not pass for the menu being
    // back.
    auto backInMenu = [&](int from) {
        QVERIFY2(player.readUntil(
                     [&] { return player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, from); }),
                 qPrintable(describe(player.events.mid(from))));
        const int flushes = player.screen.drawnAtFlush.size();
        QVERIFY(player.readUntil([&] { return player.screen.drawnAtFlush.size() > flushes; }));
    };
    // With a single title this part is skipped, and the loop below presses ENTER at once on the
    // button selected at the start.
    if (titles > 1) {
        const int from = player.events.size();
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
        for (int j = 0; j < titles; ++j)
            QVERIFY2(player.readUntil([&] {
                // Title numbers start at 1. For two titles, j = 0 waits for title 1 at or after
                // `from`; j = 1 waits for title 2 and also requires its index to be above that of
                // title 1, so playing in the wrong order fails.
                const int at = player.events.indexOf({BD_EVENT_TITLE, quint32(j + 1)}, from);
                return at >= 0 &&
                       (j == 0 || at > player.events.indexOf({BD_EVENT_TITLE, quint32(j)}, from));
            }),
                     qPrintable(describe(player.events.mid(from))));
        // The return to the menu is looked for after the last title's event, so a menu visit
        // between two titles would not satisfy it.
        const int last = player.events.indexOf({BD_EVENT_TITLE, quint32(titles)}, from);
        backInMenu(last);
    }
    for (int j = 0; j < titles; ++j) {
        // One RIGHT leads from "Play all" to the first thumbnail, and later from each thumbnail to
        // the next. This relies on the menu coming back with the button just used still selected.
        // With two titles the keys are RIGHT, ENTER, RIGHT, ENTER.
        if (titles > 1 || j > 0) {
            const int flushes = player.screen.drawnAtFlush.size();
            QVERIFY(bd_user_input(player.bd, -1, BD_VK_RIGHT) > 0);
            // Waits for the redraw, so that ENTER acts on the newly selected button and not on the
            // one before.
            QVERIFY(player.readUntil([&] { return player.screen.drawnAtFlush.size() > flushes; }));
        }
        // Marked before ENTER, because "Play all" has already produced the same title events
        // further up the list.
        const int from = player.events.size();
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_TITLE, quint32(j + 1), from); }),
                 qPrintable(describe(player.events.mid(from))));
        backInMenu(player.events.size());
    }
    // Searches the events of the whole session, so an HDMV error at an earlier step counts too.
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

} // namespace

// QtTest runs the private slots in the order declared; a slot ending in `_data` fills the table of
// rows for the test of the same name.
class TestQuick : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void discFromTwoClips();
    void otherFilesArePrepared();
    void givenBackgroundIsShown();
    void badInput_data();
    void badInput();
    void menuTakesTheTitlesFormat();
    void sourceChaptersAreKept();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void deadRunsScratchIsRemoved();

private:
    QString m_clip1, m_clip2;
    // Removed with all its contents when the test object is destroyed, so tests need not clean up
    // their discs.
    QTemporaryDir m_dir;
};

// If a check fails here, QtTest skips the tests that follow, so they can take both clips for
// granted. The debug mask limits libbluray's log to critical messages.
void TestQuick::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY(m_dir.isValid());
    m_clip1 = testclips::h264Ac3(QStringLiteral("quick_one.m2ts"), 1920, 1080,
                                 QStringLiteral("24000/1001"), 2.0);
    // The file name matters: discFromTwoClips() gives this clip no title and expects the label
    // "quick two clip", the name with underscores turned into spaces and the extension dropped.
    m_clip2 = testclips::h264Ac3(QStringLiteral("quick_two_clip.m2ts"), 1920, 1080,
                                 QStringLiteral("24000/1001"), 2.0);
    QVERIFY(!m_clip1.isEmpty() && !m_clip2.isEmpty());
}

void TestQuick::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("outcome"); // titles joined by | when ok, else the problem
    // One title for two videos is accepted; only more titles than videos is an error. Options
    // stand between the videos, so this row also covers picking the videos out from among them.
    QTest::newRow("titles in order")
        << QStringList{"out", "a.m2ts", "--title", "First", "b.mp4", "--menu-background", "bg.png"}
        << true << "First";
    QTest::newRow("no video") << QStringList{"out"} << false << "at least one video";
    QTest::newRow("more titles than videos")
        << QStringList{"out", "a.m2ts", "--title", "A", "--title", "B"} << false
        << "2 titles for 1 videos";
    QTest::newRow("option without value")
        << QStringList{"out", "a.m2ts", "--write-project"} << false << "--write-project needs";
    QTest::newRow("unknown option")
        << QStringList{"out", "a.m2ts", "--fast"} << false << "unknown option --fast";
    // A title of blanks counts as empty.
    QTest::newRow("empty title") << QStringList{"out", "a.m2ts", "--title", " "} << false
                                 << "--title needs a text";
    QTest::newRow("empty disc title")
        << QStringList{"out", "a.m2ts", "--disc-title", ""} << false << "--disc-title needs a text";
    QTest::newRow("chapters too close")
        << QStringList{"out", "a.m2ts", "--chapter-every", "0.5"} << false
        << "--chapter-every takes seconds from 1 to 86400, got 0.5";
    QTest::newRow("chapters not a number")
        << QStringList{"out", "a.m2ts", "--chapter-every", "often"} << false
        << "--chapter-every takes seconds";
}

// The accepted case compares folder, videos and background with fixed values, so another row with
// `ok` true has to use the same ones or bring its own columns. For refused rows `outcome` need
// only be part of the message.
void TestQuick::arguments() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QString, outcome);
    bdcli::QuickOptions o;
    QString problem;
    QCOMPARE(bdcli::parseQuickArgs(args, &o, &problem), ok);
    if (ok) {
        QCOMPARE(o.outDir, QStringLiteral("out"));
        QCOMPARE(o.titles.join('|'), outcome);
        QCOMPARE(o.videos, (QStringList{"a.m2ts", "b.mp4"}));
        QCOMPARE(o.background, QStringLiteral("bg.png"));
    } else {
        QVERIFY2(problem.contains(outcome), qPrintable(problem));
    }
}

void TestQuick::discFromTwoClips() {
    // The folder "two" is not created here, so quick has to make the parent folder itself.
    const QString disc = m_dir.filePath(QStringLiteral("two/disc"));
    const QString project = m_dir.filePath(QStringLiteral("two/holiday.json"));
    // One title for two clips: the first label comes from the option, the second from the file
    // name.
    const Run quick =
        runCli({QStringLiteral("quick"), disc, m_clip1, m_clip2, QStringLiteral("--title"),
                QStringLiteral("The beach"), QStringLiteral("--write-project"), project});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    QVERIFY2(quick.out.contains(QStringLiteral("Disc written to")), qPrintable(quick.out));

    const Run verify = runCli({QStringLiteral("verify"), disc});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    QVERIFY2(verify.out.contains(QStringLiteral("Menus: 1")), qPrintable(verify.out));

    // The written project names the labels and builds again.
    const Run check = runCli({QStringLiteral("check"), project});
    QVERIFY2(check.exitCode == 0, qPrintable(check.out + check.err));
    QVERIFY2(check.out.contains(QStringLiteral("label: \"The beach\"")) &&
                 check.out.contains(QStringLiteral("label: \"quick two clip\"")),
             qPrintable(check.out));
    // Built into a folder of its own, so the disc examined below is still the one quick wrote.
    const Run again = runCli({QStringLiteral("build"), project, m_dir.filePath("two/again")});
    QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));

    // The preview shows two labelled buttons, the first one selected.
    const QString pictures = m_dir.filePath(QStringLiteral("two/preview"));
    const Run preview =
        runCli({QStringLiteral("preview"), disc, QStringLiteral("--out"), pictures});
    QVERIFY2(preview.exitCode == 0, qPrintable(preview.out + preview.err));
    // Play all, two thumbnails and the heading.
    QVERIFY2(preview.out.contains(QStringLiteral("4 button(s)")), qPrintable(preview.out));
    const QImage page(pictures + QStringLiteral("/menu0-page.png"));
    QVERIFY(!page.isNull());
    // "Play all" shows selected (the style's bright fill) where the project put it.
    bdforge::Project written;
    QStringList errors;
    QVERIFY2(bdforge::loadProject(project, &written, &errors), qPrintable(errors.join('\n')));
    const bdforge::ButtonSpec& playAll = written.menus[0].buttons[0];
    QCOMPARE(playAll.label, QStringLiteral("Play all"));
    // Samples a point 12 pixels in from the button's left edge, at half the height of its selected
    // picture. The limits ask for a strong yellow or orange: (240, 180, 60) passes, while white
    // fails because its blue is not below 120.
    const QRgb c = page.pixel(playAll.x + 12, playAll.y + playAll.selectedImage.height() / 2);
    QVERIFY2(qRed(c) > 200 && qGreen(c) > 150 && qBlue(c) < 120,
             qPrintable(QString::number(c, 16)));
    QCOMPARE(written.menus[0].heading, QStringLiteral("disc")); // the output folder's name

    playEveryButton(disc, 2);
}

// A file that is not a disc stream goes through the preparation stage first.
void TestQuick::otherFilesArePrepared() {
    // Two seconds of test picture and a 330 Hz tone, encoded as H.264 with AAC in MP4.
    QStringList args{
        QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
        QStringLiteral("-f"), QStringLiteral("lavfi"),
        QStringLiteral("-i"), QStringLiteral("sine=frequency=330:sample_rate=48000"),
        QStringLiteral("-t"), QStringLiteral("2")};
    args << testclips::h264Args() << QStringLiteral("-c:a") << QStringLiteral("aac")
         << QStringLiteral("-f") << QStringLiteral("mp4");
    const QString mp4 = testclips::generate(QStringLiteral("quick_phone.mp4"), args);
    QVERIFY(!mp4.isEmpty());
    const QString disc = m_dir.filePath(QStringLiteral("mp4/disc"));
    // Mixes the MP4 with a clip that is already a disc stream, so both kinds of input meet in one
    // run.
    const Run quick = runCli({QStringLiteral("quick"), disc, mp4, m_clip1});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    QVERIFY2(quick.out.contains(QStringLiteral("Preparing ")), qPrintable(quick.out));
    const Run verify = runCli({QStringLiteral("verify"), disc});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    QVERIFY2(verify.out.contains(QStringLiteral("AC-3")), qPrintable(verify.out));
    // Nothing of the work folder is left beside the disc.
    const QStringList left = QDir(m_dir.filePath(QStringLiteral("mp4")))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Hidden entries are listed too, since the work folders have names that begin with a dot.
    QCOMPARE(left, QStringList{QStringLiteral("disc")});
}

// The picture given becomes the menu's background, scaled to the page.
void TestQuick::givenBackgroundIsShown() {
    const QString picture = m_dir.filePath(QStringLiteral("green.jpg"));
    // 640x360 has the page's 16:9 shape, so scaling by 3 in both directions fills 1920x1080
    // without bars.
    QImage green(640, 360, QImage::Format_RGB32);
    green.fill(qRgb(20, 160, 40));
    QVERIFY(green.save(picture, "JPEG"));
    const QString disc = m_dir.filePath(QStringLiteral("bg/disc"));
    const Run quick = runCli(
        {QStringLiteral("quick"), disc, m_clip1, QStringLiteral("--menu-background"), picture});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    const QString pictures = m_dir.filePath(QStringLiteral("bg/preview"));
    const Run preview =
        runCli({QStringLiteral("preview"), disc, QStringLiteral("--out"), pictures});
    QVERIFY2(preview.exitCode == 0, qPrintable(preview.out + preview.err));
    const QImage page(pictures + QStringLiteral("/menu0-page.png"));
    QCOMPARE(page.size(), QSize(1920, 1080));
    // The whole page is the picture: green well above red and blue everywhere.
    for (const QPoint& p : {QPoint(10, 10), QPoint(1900, 1060), QPoint(300, 540)}) {
        // Two points near opposite corners and one at half height towards the left; bars or an
        // unscaled picture would show up at one of them.
        const QRgb c = page.pixel(p);
        QVERIFY2(qGreen(c) > 110 && qRed(c) < 60 && qBlue(c) < 80,
                 qPrintable(QStringLiteral("%1,%2: %3").arg(p.x()).arg(p.y()).arg(c, 8, 16)));
    }
    // The picture's colours themselves: it is turned into YCbCr with the BT.709 matrix
    // the clip is marked with.
    const QRgb c = page.pixel(10, 10);
    // A tolerance below 8 leaves room for JPEG and YCbCr rounding but not for the wrong matrix.
    // Encoded with BT.709 and decoded with BT.601, this green would become about (31, 183, 44),
    // which passes the wider limits above and fails here.
    QVERIFY2(qAbs(qRed(c) - 20) < 8 && qAbs(qGreen(c) - 160) < 8 && qAbs(qBlue(c) - 40) < 8,
             qPrintable(QStringLiteral("%1").arg(c, 8, 16)));
}

// Also creates the files the rows refer to. The rows expect exit code 2 when the command line
// itself is incomplete, and 3 when it can be parsed but what it names cannot be used.
void TestQuick::badInput_data() {
    QTest::addColumn<QStringList>("extra"); // after OUTDIR
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    const QString existing = m_dir.filePath(QStringLiteral("kept.json"));
    QFile k(existing);
    QVERIFY(k.open(QIODevice::WriteOnly));
    // Exactly two bytes; badInput() checks that size after every row to see that the file was not
    // overwritten.
    k.write("{}");
    k.close();
    QTest::newRow("missing video")
        << QStringList{m_dir.filePath("gone.m2ts")} << 3 << "gone.m2ts: no such file";
    QTest::newRow("background not a picture")
        << QStringList{m_clip1, QStringLiteral("--menu-background"), text} << 3 << "not a picture";
    QTest::newRow("project file exists")
        << QStringList{m_clip1, QStringLiteral("--write-project"), existing} << 3
        << "exists already";
    QTest::newRow("title too long for the page")
        << QStringList{m_clip1, QStringLiteral("--title"), QString(90, QLatin1Char('M'))} << 3
        << "is too long for a button";
    QTest::newRow("no video at all") << QStringList{} << 2 << "at least one video";
    // The first entry is a marker for badInput(), which takes it out and uses an existing file as
    // the output path; the tool never sees it.
    QTest::newRow("output is a file")
        << QStringList{QStringLiteral("--output-is-file"), m_clip1} << 3 << "is not a folder";
}

// Work folders are searched for both in "bad" and in the temporary folder itself, because the row
// with a file as output has its output path directly in the latter. A folder that does not exist
// lists as empty.
void TestQuick::badInput() {
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QString disc = m_dir.filePath(QStringLiteral("bad/disc"));
    // value(0) gives an empty string for an empty list, so the row without arguments passes
    // through here unharmed.
    if (extra.value(0) == QLatin1String("--output-is-file")) {
        disc = m_dir.filePath(QStringLiteral("kept.json"));
        extra.removeFirst();
    }
    const Run r = runCli(QStringList{QStringLiteral("quick"), disc} + extra);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!QFileInfo(disc).isDir());
    // QFile reports size 0 for a file that is gone, so this catches removal as well as rewriting.
    QVERIFY(QFile(m_dir.filePath(QStringLiteral("kept.json"))).size() == 2);
    // No work folder is left behind.
    for (const QString& folder : {m_dir.path(), m_dir.filePath(QStringLiteral("bad"))})
        QVERIFY(QDir(folder)
                    .entryList({QStringLiteral(".bdforge-quick-*")}, QDir::Dirs | QDir::Hidden)
                    .isEmpty());
}

// Titles at 25 interlaced get a menu at 25 interlaced, not the 23.976 of a
// film, so that the TV keeps its mode; each input says what is done with it.
void TestQuick::menuTakesTheTitlesFormat() {
    const QString pal1 = testclips::mpeg2Interlaced576(QStringLiteral("quick_pal1.m2ts"), {2});
    const QString pal2 = testclips::mpeg2Interlaced576(QStringLiteral("quick_pal2.m2ts"), {2});
    QVERIFY(!pal1.isEmpty() && !pal2.isEmpty());
    const QString disc = m_dir.filePath(QStringLiteral("pal/disc"));
    // The first title and two of the three are 25 interlaced, so the result would be the same
    // whether the first title or the majority decides.
    const Run quick = runCli({QStringLiteral("quick"), disc, pal1, m_clip1, pal2});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    QVERIFY2(quick.out.contains(QStringLiteral("Title 1: ") + QDir::toNativeSeparators(pal1) +
                                QStringLiteral(" (a Blu-ray stream, taken as it is)\n  copy video "
                                               "MPEG-2")),
             qPrintable(quick.out));
    QVERIFY2(quick.out.contains(QStringLiteral("convert picture to H.264 1920x1080 25i")),
             qPrintable(quick.out));

    // The disc is opened but not played; playlist information can be read without that.
    Player player(disc);
    QVERIFY(player.bd);
    // Playlist 0 is the menu's.
    BLURAY_TITLE_INFO* menu = bd_get_playlist_info(player.bd, 0, 0);
    QVERIFY(menu);
    QCOMPARE(int(menu->clip_count), 1);
    QVERIFY(menu->clips[0].video_stream_count >= 1);
    // Format and rate are copied out because the structure is freed before they are compared; a
    // failed comparison returns from the test at once.
    const int format = menu->clips[0].video_streams[0].format;
    const int rate = menu->clips[0].video_streams[0].rate;
    bd_free_title_info(menu);
    QCOMPARE(format, int(BLURAY_VIDEO_FORMAT_1080I));
    QCOMPARE(rate, int(BLURAY_VIDEO_RATE_25));
}

// A Matroska file's chapters become the title's chapter marks.
void TestQuick::sourceChaptersAreKept() {
    const QString meta = m_dir.filePath(QStringLiteral("chapters.txt"));
    QFile f(meta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The time base is 1/1000, so the numbers are milliseconds: the chapters start at 0, 1 and 2
    // seconds.
    f.write(";FFMETADATA1\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Three\n");
    f.close();
    // ffmpeg numbers its inputs in the order of `-i`: 0 is the picture, 1 the tone, 2 the metadata
    // file. The `-map` options and `-map_chapters 2` rely on this, so another input put before the
    // metadata changes the number.
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=330:sample_rate=48000"),
                     QStringLiteral("-i"),
                     meta,
                     QStringLiteral("-map"),
                     QStringLiteral("0:v"),
                     QStringLiteral("-map"),
                     QStringLiteral("1:a"),
                     QStringLiteral("-map_chapters"),
                     QStringLiteral("2"),
                     QStringLiteral("-t"),
                     QStringLiteral("3")};
    args << testclips::h264Args() << QStringLiteral("-c:a") << QStringLiteral("aac")
         << QStringLiteral("-f") << QStringLiteral("matroska");
    const QString mkv = testclips::generate(QStringLiteral("quick_chapters.mkv"), args);
    QVERIFY(!mkv.isEmpty());
    const QString disc = m_dir.filePath(QStringLiteral("mkv/disc"));
    const Run quick = runCli({QStringLiteral("quick"), disc, mkv});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    QVERIFY2(quick.out.contains(QStringLiteral("  chapters: 3 from the source\n")),
             qPrintable(quick.out));
    QVERIFY2(quick.out.contains(QStringLiteral("convert audio AAC")), qPrintable(quick.out));

    Player player(disc);
    QVERIFY(player.bd);
    // The title's own playlist follows the menu's and the titles' one.
    // Two menus (the main one and the title's scenes) before it.
    BLURAY_TITLE_INFO* title = bd_get_playlist_info(player.bd, bd_title_playlist(2, 0), 0);
    QVERIFY(title);
    QVector<double> starts;
    // Chapter starts come in ticks of a 90 kHz clock, so 180000 becomes 2.0 seconds.
    for (unsigned i = 0; i < title->chapter_count; ++i)
        starts << double(title->chapters[i].start) / 90000.0;
    bd_free_title_info(title);
    QCOMPARE(starts.size(), 3);
    // Chapter i has to start at i seconds. The tolerance of 0.1 s allows a mark to be off by two
    // frames, about 0.083 s at 24000/1001.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(qAbs(starts[i] - i) < 0.1, qPrintable(QString::number(starts[i])));
}

void TestQuick::stoppedBySignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A stop while quick prepares its inputs ends it with 128 + the signal, and
// nothing is left: no work folder, no disc.
void TestQuick::stoppedBySignal() {
    // The number itself is the test data, as it goes into the folder name, the kill call, the exit
    // code and the message.
    QFETCH(int, signal);
    // Small frames at 30 fps: quick to make, slow to convert (720p at 59.94).
    const QString slow = testclips::generate(
        QStringLiteral("quick_slow.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=640x360:rate=30"), QStringLiteral("-t"),
         QStringLiteral("60"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
         QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-f"), QStringLiteral("mp4")});
    QVERIFY(!slow.isEmpty());
    // Each signal has a folder of its own, so what one row leaves cannot affect the other.
    const QString folder = m_dir.filePath(QStringLiteral("stop%1").arg(signal));
    QVERIFY(QDir().mkpath(folder));
    // Started directly and not through runCli(), because the test needs the process id while the
    // tool is still at work.
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bdforge"),
            {QStringLiteral("quick"), folder + QStringLiteral("/disc"), slow});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Waits for a percent sign, which shows that the conversion is under way. The output is
    // collected over all reads, so text split between two of them is still found. The loop also
    // ends after 60 seconds or when the process exits, and the checks below tell these cases
    // apart.
    while (!out.contains("%") && clock.elapsed() < 60000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    QVERIFY2(out.contains("Preparing"), out.constData());
    // Had the tool already finished, the signal would no longer meet a run in progress and the
    // test would prove nothing.
    QCOMPARE(p.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(30000));
    // NormalExit means the tool caught the signal and exited by itself; a process killed by the
    // signal would be reported as CrashExit.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // SIGINT is 2 and SIGTERM 15 on Linux, giving 130 and 143.
    QCOMPARE(p.exitCode(), 128 + signal);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("stopped by signal %1").arg(signal)), qPrintable(err));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

// Work folders of runs that died are removed by the next run; those of a live
// run (its lock held) and folders that are not a run's stay.
void TestQuick::deadRunsScratchIsRemoved() {
    const QString folder = m_dir.filePath(QStringLiteral("stale"));
    // Builds a work folder as a run would leave it, with a media file inside. The lock file is
    // created empty and closed again at the end of its block, so it exists but nobody holds a lock
    // on it.
    auto makeRun = [&](const QString& name, bool lockFile) {
        const QString dir = folder + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(dir));
        QFile media(dir + QStringLiteral("/title1.m2ts"));
        QVERIFY(media.open(QIODevice::WriteOnly));
        media.write("prepared media");
        media.close();
        if (lockFile) {
            QFile lock(dir + QStringLiteral("/.lock"));
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }
    };
    // Three cases: a lock file that nobody holds (to be removed), one that is held below (to
    // stay), and a folder with a matching name but no lock file (to stay).
    makeRun(QStringLiteral(".bdforge-quick-dead01"), true);
    makeRun(QStringLiteral(".bdforge-quick-live01"), true);
    makeRun(QStringLiteral(".bdforge-quick-other1"), false);
    // flock() works on a descriptor opened for reading. O_CLOEXEC keeps the tool started below
    // from inheriting the descriptor, and the lock with it.
    const int held = ::open(
        QFile::encodeName(folder + QStringLiteral("/.bdforge-quick-live01/.lock")).constData(),
        O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    // LOCK_NB makes the call fail at once instead of hanging if the lock cannot be had.
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The lock has to be held for the whole run. It is released before the checks, so a failed one
    // does not leave the descriptor open.
    const Run quick = runCli({QStringLiteral("quick"), folder + QStringLiteral("/disc"), m_clip1});
    ::close(held);
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    const QStringList left =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // entryList() sorts by name, so the expected list has to be in that order too.
    QCOMPARE(left, (QStringList{QStringLiteral(".bdforge-quick-live01"),
                                QStringLiteral(".bdforge-quick-other1"), QStringLiteral("disc")}));
}

// Provides main() with the application object that applicationDirPath() needs. The moc output is
// included below because the class with Q_OBJECT is declared in a .cpp file.
QTEST_MAIN(TestQuick)
#include "tst_quick.moc"
