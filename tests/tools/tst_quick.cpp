// bdforge quick: a disc from video files alone, played back with libbluray's HDMV
// player through its overlay interface.

#include "clirun.h"
#include "quick.h"
#include "support/testclips.h"

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Checks the quick command on three levels: parsing and project building called in process, whole
// runs through runCli with the results read back by verify, check and preview, and a finished disc
// played by libbluray. In playback readUntil pumps reads until a condition holds, overlayProc
// meanwhile records the menu drawing in Screen, and playEveryButton steers with keys by watching
// flush counts and title events. initTestCase makes the two clips that the disc-building slots
// share. Discs and project files land under m_dir, and badInput depends on the files badInput_data
// has put there.
struct Drawn {
    int x, y, w, h;
};

// Both lists grow for the whole playback and are not cleared. drawnAtFlush stores the length of
// drawn at each flush, so a first entry of 2 means that drawn[0] and drawn[1] made up the first
// page.
struct Screen {
    QVector<Drawn> drawn;
    QVector<int> drawnAtFlush;
};

void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    auto* s = static_cast<Screen*>(handle);
    // The callback can come without an overlay, and the other plane carries subtitles; neither
    // says anything about the menu.
    if (!ov || ov->plane != BD_OVERLAY_IG)
        return;
    if (ov->cmd == BD_OVERLAY_DRAW && ov->img)
        s->drawn.append(Drawn{ov->x, ov->y, ov->w, ov->h});
    else if (ov->cmd == BD_OVERLAY_FLUSH)
        s->drawnAtFlush.append(s->drawn.size());
}

using Event = QPair<quint32, quint32>;

struct Player {
    BLURAY* bd;
    Screen screen;
    QList<Event> events;

    // Registers the address of screen with libbluray, so a Player has to stay where it was built:
    // a copy would leave the callback pointing at the old one and close the same handle twice.
    // When the disc cannot be opened bd is null, and the caller tests it before use.
    explicit Player(const QString& root)
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)) {
        if (bd)
            bd_register_overlay_proc(bd, &screen, overlayProc);
    }
    ~Player() {
        if (bd)
            bd_close(bd);
    }
    // Tests done before each read and once more after the last, so a condition already met costs
    // no read. The bound ends the wait for a menu that does not react: 6000 reads of up to 6144
    // bytes are about 37 MB.
    template <typename Done> bool readUntil(Done done, int reads = 6000) {
        unsigned char buf[6144];
        for (int i = 0; i < reads; ++i) {
            if (done())
                return true;
            BD_EVENT ev;
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            // One read can leave several events queued. They are taken out until bd_get_event
            // reports an empty queue, so that a title change is not noticed a read late.
            while (ev.event != BD_EVENT_NONE) {
                if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                    ev.event == BD_EVENT_ERROR)
                    events.append({ev.event, ev.param});
                if (!bd_get_event(bd, &ev))
                    break;
            }
            // Comes after the events are stored, so an error event from the failing read still
            // shows in describe. Zero bytes is no failure, as a menu waiting for a key may deliver
            // no data.
            if (n < 0)
                return false;
        }
        return done();
    }
    // Matches event and parameter together. Passing an earlier events.size() as from leaves out
    // what happened before that moment.
    bool saw(quint32 event, quint32 param, int from = 0) const {
        return events.indexOf(Event{event, param}, from) >= 0;
    }
};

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
void playEveryButton(const QString& disc, int buttons) {
    Player player(disc);
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    QVERIFY2(player.readUntil([&] { return !player.screen.drawnAtFlush.isEmpty(); }),
             qPrintable(describe(player.events)));
    // Every button is on the first page: one picture per button, in a column.
    const int shown = player.screen.drawnAtFlush.first();
    // A set, so that several pictures drawn at one height count as a single button.
    QSet<int> rows;
    for (int i = 0; i < shown; ++i)
        rows.insert(player.screen.drawn[i].y);
    QCOMPARE(rows.size(), buttons);
    for (int j = 0; j < buttons; ++j) {
        // Button 0 is selected when the menu opens. For j = 1 a single DOWN leads on from it, and
        // the flush count is taken before the key so that the redraw is recognised as new.
        if (j > 0) {
            const int flushes = player.screen.drawnAtFlush.size();
            QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
            QVERIFY(player.readUntil([&] { return player.screen.drawnAtFlush.size() > flushes; }));
        }
        const int from = player.events.size();
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
        // The player numbers titles from 1, so button 0 has to lead to title 1.
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_TITLE, quint32(j + 1), from); }),
                 qPrintable(describe(player.events.mid(from))));
        // Taken after the title has started, so that only a return to the top menu later than this
        // satisfies the next wait.
        const int title = player.events.size();
        QVERIFY2(player.readUntil(
                     [&] { return player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, title); }),
                 qPrintable(describe(player.events.mid(title))));
        // Back in the menu once its page is drawn again.
        const int flushes = player.screen.drawnAtFlush.size();
        QVERIFY(player.readUntil([&] { return player.screen.drawnAtFlush.size() > flushes; }));
    }
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

} // namespace

class TestQuick : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void projectOfTheVideos();
    void discFromTwoClips();
    void otherFilesArePrepared();
    void givenBackgroundIsShown();
    void badInput_data();
    void badInput();

private:
    QString m_clip1, m_clip2;
    QTemporaryDir m_dir;
};

void TestQuick::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY(m_dir.isValid());
    m_clip1 = testclips::h264Ac3(QStringLiteral("quick_one.m2ts"), 1920, 1080,
                                 QStringLiteral("24000/1001"), 2.0);
    // The name matters: this clip gets no --title in discFromTwoClips, which expects the label
    // "quick two clip" made from it.
    m_clip2 = testclips::h264Ac3(QStringLiteral("quick_two_clip.m2ts"), 1920, 1080,
                                 QStringLiteral("24000/1001"), 2.0);
    QVERIFY(!m_clip1.isEmpty() && !m_clip2.isEmpty());
}

void TestQuick::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("outcome"); // titles joined by | when ok, else the problem
    // Options may stand between the videos, and fewer titles than videos are accepted: the outcome
    // is "First" alone, with nothing filled in for b.mp4.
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
    QTest::newRow("empty title") << QStringList{"out", "a.m2ts", "--title", " "} << false
                                 << "--title needs a text";
}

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

void TestQuick::projectOfTheVideos() {
    // Folder and last extension go and underscores become spaces, while the dot inside the name
    // stays.
    QCOMPARE(bdcli::titleFromFileName(QStringLiteral("/v/my_summer.holiday.mp4")),
             QStringLiteral("my summer.holiday"));
    const QJsonObject p =
        bdcli::quickProject({"a.m2ts", "b.m2ts"}, {"A", "B"}, QStringLiteral("menu.m2ts")).object();
    QCOMPARE(p.value("titles").toArray().size(), 2);
    const QJsonObject menu = p.value("menus").toArray().at(0).toObject();
    QCOMPARE(menu.value("video").toString(), QStringLiteral("menu.m2ts"));
    QCOMPARE(menu.value("layout").toObject().value("type").toString(), QStringLiteral("column"));
    const QJsonArray buttons = menu.value("buttons").toArray();
    QCOMPARE(buttons.size(), 2);
    // Button j plays title j, counted from 0 in the project.
    for (int j = 0; j < 2; ++j) {
        const QJsonObject cmd =
            buttons.at(j).toObject().value("commands").toArray().at(0).toObject();
        QCOMPARE(cmd.value("cmd").toString(), QStringLiteral("playTitle"));
        QCOMPARE(cmd.value("title").toInt(), j);
    }
    // Many videos make a grid rather than a column running off the page.
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << QStringLiteral("v%1").arg(i);
    const QJsonObject grid = bdcli::quickProject(many, many, QStringLiteral("m"))
                                 .object()
                                 .value("menus")
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value("layout")
                                 .toObject();
    QCOMPARE(grid.value("type").toString(), QStringLiteral("grid"));
    // Twelve buttons in two columns make six rows.
    QCOMPARE(grid.value("columns").toInt(), 2);
    QVERIFY(!bdcli::quickBackground(64, 36).isNull());
}

void TestQuick::discFromTwoClips() {
    const QString disc = m_dir.filePath(QStringLiteral("two/disc"));
    const QString project = m_dir.filePath(QStringLiteral("two/holiday.json"));
    // One title for two clips: the first label comes from the option, the second from the file
    // name. The check of the written project below looks for both.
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
    const Run again = runCli({QStringLiteral("build"), project, m_dir.filePath("two/again")});
    QVERIFY2(again.exitCode == 0, qPrintable(again.out + again.err));

    // The preview shows two labelled buttons, the first one selected.
    const QString pictures = m_dir.filePath(QStringLiteral("two/preview"));
    const Run preview =
        runCli({QStringLiteral("preview"), disc, QStringLiteral("--out"), pictures});
    QVERIFY2(preview.exitCode == 0, qPrintable(preview.out + preview.err));
    QVERIFY2(preview.out.contains(QStringLiteral("2 button(s)")), qPrintable(preview.out));
    const QImage page(pictures + QStringLiteral("/menu0-page.png"));
    QVERIFY(!page.isNull());
    // Across the page's middle column, the two buttons show as two runs of pixels
    // unlike the background's dark gradient: one bright (selected), one framed.
    int bright = 0, framed = 0;
    // On a page 1920 wide this walks down x = 860. Strong red and green with little blue count as
    // the selected button; other pixels lighter than the gradient count as a frame. The else keeps
    // a pixel out of both counts.
    for (int y = 0; y < page.height(); ++y) {
        const QRgb c = page.pixel(page.width() / 2 - 100, y);
        if (qRed(c) > 200 && qGreen(c) > 150 && qBlue(c) < 120)
            ++bright;
        else if (qGray(c) > 90)
            ++framed;
    }
    QVERIFY2(bright > 40, qPrintable(QString::number(bright)));
    QVERIFY2(framed > 0, qPrintable(QString::number(framed)));

    // Stays last: a failure inside only returns from the helper, and nothing after it would rely
    // on the playback.
    playEveryButton(disc, 2);
}

// A file that is not a disc stream goes through the preparation stage first.
void TestQuick::otherFilesArePrepared() {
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
    const Run quick = runCli({QStringLiteral("quick"), disc, mp4, m_clip1});
    QVERIFY2(quick.exitCode == 0, qPrintable(quick.out + quick.err));
    QVERIFY2(quick.out.contains(QStringLiteral("Preparing ")), qPrintable(quick.out));
    const Run verify = runCli({QStringLiteral("verify"), disc});
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    QVERIFY2(verify.out.contains(QStringLiteral("AC-3")), qPrintable(verify.out));
    // Nothing of the work folder is left beside the disc.
    const QStringList left = QDir(m_dir.filePath(QStringLiteral("mp4")))
                                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Hidden entries are listed too, because the work folder's name begins with a dot, as the
    // pattern in badInput shows.
    QCOMPARE(left, QStringList{QStringLiteral("disc")});
}

// The picture given becomes the menu's background, scaled to the page.
void TestQuick::givenBackgroundIsShown() {
    const QString picture = m_dir.filePath(QStringLiteral("green.jpg"));
    // The picture has the page's 16:9 shape at a third of its size, so scaling to 1920x1080 needs
    // no bars or cropping.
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
        const QRgb c = page.pixel(p);
        QVERIFY2(qGreen(c) > 110 && qRed(c) < 60 && qBlue(c) < 80,
                 qPrintable(QStringLiteral("%1,%2: %3").arg(p.x()).arg(p.y()).arg(c, 8, 16)));
    }
    // The picture's colours themselves: it is turned into YCbCr with the BT.709 matrix
    // the clip is marked with.
    const QRgb c = page.pixel(10, 10);
    // Accepts red 13 to 27, green 153 to 167 and blue 33 to 47, which leaves room for the loss in
    // JPEG and video coding.
    QVERIFY2(qAbs(qRed(c) - 20) < 8 && qAbs(qGreen(c) - 160) < 8 && qAbs(qBlue(c) - 40) < 8,
             qPrintable(QStringLiteral("%1").arg(c, 8, 16)));
}

// Also writes the files its rows refer to, in m_dir. Exit code 2 stands for a command line without
// a video, 3 for input that was understood but cannot be used.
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
    // --output-is-file is a marker for badInput, which takes it out of the arguments; the program
    // does not get to see it.
    QTest::newRow("output is a file")
        << QStringList{QStringLiteral("--output-is-file"), m_clip1} << 3 << "is not a folder";
}

void TestQuick::badInput() {
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QString disc = m_dir.filePath(QStringLiteral("bad/disc"));
    // value(0) gives an empty string for an empty list, which the row without a video has; first()
    // must not be called there.
    if (extra.value(0) == QLatin1String("--output-is-file")) {
        disc = m_dir.filePath(QStringLiteral("kept.json"));
        extra.removeFirst();
    }
    const Run r = runCli(QStringList{QStringLiteral("quick"), disc} + extra);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(!QFileInfo(disc).isDir());
    // kept.json was written as the two bytes "{}". Its size is checked after each row, whether it
    // was named as project file, as output folder or not at all, so overwriting it with a longer
    // project would show.
    QVERIFY(QFile(m_dir.filePath(QStringLiteral("kept.json"))).size() == 2);
    // No work folder is left behind.
    for (const QString& folder : {m_dir.path(), m_dir.filePath(QStringLiteral("bad"))})
        QVERIFY(QDir(folder)
                    .entryList({QStringLiteral(".bdforge-quick-*")}, QDir::Dirs | QDir::Hidden)
                    .isEmpty());
}

QTEST_MAIN(TestQuick)
#include "tst_quick.moc"
