#include "support/discfixture.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace discfixture;

namespace {

// One picture the player drew on the interactive-graphics plane, decoded.
struct Drawn {
    int x, y;
    QImage image; // ARGB; transparent pixels have alpha 0
};

// What the player's graphics controller drew, in order.
struct OverlayLog {
    QVector<Drawn> drawn;
    int flushes = 0;
    bool closed = false;
    bool bt709 = false;
    QVector<int> drawnAtFlush; // drawn.size() at each flush
    int clears = 0;            // the plane cleared, hidden or closed
};

QRgb paletteColour(const BD_PG_PALETTE_ENTRY& e) {
    // BT.601 studio range back to RGB.
    const double y = 1.164 * (e.Y - 16);
    const double cr = e.Cr - 128;
    const double cb = e.Cb - 128;
    auto clamp = [](double v) { return qBound(0, int(v + 0.5), 255); };
    return qRgba(clamp(y + 1.596 * cr), clamp(y - 0.813 * cr - 0.391 * cb), clamp(y + 2.018 * cb),
                 e.T);
}

// BT.709 studio range, as a player converts the graphics of an HD page.
QRgb paletteColour709(const BD_PG_PALETTE_ENTRY& e) {
    const double y = (e.Y - 16) * 255.0 / 219.0;
    const double pb = (e.Cb - 128) * 255.0 / 224.0, pr = (e.Cr - 128) * 255.0 / 224.0;
    const double r = y + 1.5748 * pr, b = y + 1.8556 * pb;
    const double g = (y - 0.2126 * r - 0.0722 * b) / 0.7152;
    auto clamp = [](double v) { return qBound(0, int(v + 0.5), 255); };
    return qRgba(clamp(r), clamp(g), clamp(b), e.T);
}

QImage decode(const BD_OVERLAY* ov, bool bt709 = false) {
    QImage image(ov->w, ov->h, QImage::Format_ARGB32);
    image.fill(0);
    int x = 0, y = 0;
    for (const BD_PG_RLE_ELEM* e = ov->img; y < ov->h; ++e) {
        if (e->len == 0) {
            x = 0;
            ++y;
            continue;
        }
        const QRgb c =
            bt709 ? paletteColour709(ov->palette[e->color]) : paletteColour(ov->palette[e->color]);
        for (int i = 0; i < e->len && x < ov->w; ++i)
            image.setPixel(x++, y, c);
    }
    return image;
}

void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    auto* log = static_cast<OverlayLog*>(handle);
    if (!ov) {
        log->closed = true;
        return;
    }
    if (ov->plane != BD_OVERLAY_IG)
        return;
    if (ov->cmd == BD_OVERLAY_DRAW && ov->img && ov->palette)
        log->drawn.append(Drawn{ov->x, ov->y, decode(ov, log->bt709)});
    else if (ov->cmd == BD_OVERLAY_FLUSH) {
        ++log->flushes;
        log->drawnAtFlush.append(log->drawn.size());
    } else if (ov->cmd == BD_OVERLAY_CLEAR || ov->cmd == BD_OVERLAY_HIDE ||
               ov->cmd == BD_OVERLAY_CLOSE) {
        ++log->clears;
    }
}

// True when `drawn` shows `image`: white as transparent, other colours within
// the rounding of the colour conversion.
bool showsImage(const QImage& drawn, const QImage& image, QString& why) {
    if (drawn.size() != image.size()) {
        why = QStringLiteral("size %1x%2").arg(drawn.width()).arg(drawn.height());
        return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = image.pixel(x, y);
            const QRgb got = drawn.pixel(x, y);
            const bool white = (want & 0xFFFFFF) == 0xFFFFFF;
            bool same;
            if (white)
                same = qAlpha(got) == 0;
            else
                same = qAlpha(got) > 0 && qAbs(qRed(got) - qRed(want)) <= 4 &&
                       qAbs(qGreen(got) - qGreen(want)) <= 4 && qAbs(qBlue(got) - qBlue(want)) <= 4;
            if (!same) {
                why = QStringLiteral("pixel %1,%2 is %3, not %4")
                          .arg(x)
                          .arg(y)
                          .arg(got, 8, 16, QLatin1Char('0'))
                          .arg(want, 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

using Event = QPair<quint32, quint32>;

struct Player {
    BLURAY* bd;
    OverlayLog overlay;
    QList<Event> events;
    QList<Event> streamEvents; // pop-up, menu, audio stream and chapter events

    explicit Player(const QString& root)
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)) {
        if (bd)
            bd_register_overlay_proc(bd, &overlay, overlayProc);
    }
    ~Player() {
        if (bd)
            bd_close(bd);
    }

    // Reads until `done` holds or `reads` units were read; false on a read error.
    template <typename Done> bool readUntil(Done done, int reads = 4000) {
        unsigned char buf[6144];
        for (int i = 0; i < reads; ++i) {
            if (done())
                return true;
            BD_EVENT ev;
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            while (ev.event != BD_EVENT_NONE) {
                if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                    ev.event == BD_EVENT_PLAYITEM || ev.event == BD_EVENT_ERROR ||
                    ev.event == BD_EVENT_END_OF_TITLE)
                    events.append({ev.event, ev.param});
                if (ev.event == BD_EVENT_POPUP || ev.event == BD_EVENT_MENU ||
                    ev.event == BD_EVENT_AUDIO_STREAM || ev.event == BD_EVENT_CHAPTER)
                    streamEvents.append({ev.event, ev.param});
                if (!bd_get_event(bd, &ev))
                    break;
            }
            if (n < 0)
                return false;
        }
        return done();
    }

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

} // namespace

class TestDiscPlay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void menuChoosesSecondTitle_data();
    void menuChoosesSecondTitle();
    void withoutMenusTitlesPlayInTurn();
    void withoutMenusTitleSearch_data();
    void withoutMenusTitleSearch();
    void chaptersReachable_data();
    void chaptersReachable();
    void normalPicturesShowEveryButton();
    void opacityFromPicturesReachesPlayer();
    void selectionAcrossBackgroundLoops_data();
    void selectionAcrossBackgroundLoops();
    void menuSwitchSelectsEntryButton();
    void numberingAsPlayerFindsIt_data();
    void numberingAsPlayerFindsIt();
    void popupOverPlayingTitle();
    void popupRefused_data();
    void popupRefused();

private:
    QString m_title1, m_title2, m_title3, m_longTitle, m_menuClip, m_loopClip, m_twoAudio;
};

void TestDiscPlay::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    m_title1 = titleClip(QStringLiteral("play_title1.m2ts"), 2.0);
    m_title2 = titleClip(QStringLiteral("play_title2.m2ts"), 2.0);
    m_title3 = titleClip(QStringLiteral("play_title3.m2ts"), 2.0);
    m_longTitle = titleClip(QStringLiteral("play_title_long.m2ts"), 4.0);
    m_menuClip = titleClip(QStringLiteral("play_menu.m2ts"), 2.0);
    m_loopClip = titleClip(QStringLiteral("play_menu_loop.m2ts"), 3.0);
    // Eight seconds with two AC-3 tracks, for the pop-up's chapter and audio choice.
    QStringList twoAudio{
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("sine=frequency=440:sample_rate=48000"),
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("sine=frequency=660:sample_rate=48000"),
        QStringLiteral("-t"),   QStringLiteral("8"),
        QStringLiteral("-map"), QStringLiteral("0"),
        QStringLiteral("-map"), QStringLiteral("1"),
        QStringLiteral("-map"), QStringLiteral("2")};
    twoAudio << testclips::h264Args() << QStringLiteral("-c:a") << QStringLiteral("ac3")
             << testclips::m2tsMuxArgs(2);
    m_twoAudio = testclips::generate(QStringLiteral("play_two_audio.m2ts"), twoAudio);
    QVERIFY(!m_title1.isEmpty() && !m_title2.isEmpty() && !m_title3.isEmpty() &&
            !m_longTitle.isEmpty() && !m_menuClip.isEmpty() && !m_loopClip.isEmpty() &&
            !m_twoAudio.isEmpty());
}

void TestDiscPlay::menuChoosesSecondTitle_data() {
    QTest::addColumn<bool>("activatedImage");
    QTest::newRow("buttons with both images") << true;
    // A state without an image shows nothing; the button still works.
    QTest::newRow("second button without activated image") << false;
}

// The player opens the disc in the menu, draws its selected button, moves to the
// second button with RIGHT, activates it with ENTER and plays title 2 alone from
// its own playlist, then comes back to the menu without touching title 3.
void TestDiscPlay::menuChoosesSecondTitle() {
    QFETCH(bool, activatedImage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage selected1 = buttonImage(240, 90, qRgb(200, 30, 30));
    const QImage activated1 = buttonImage(240, 90, qRgb(30, 200, 30));
    const QImage selected2 = buttonImage(240, 90, qRgb(30, 30, 200));
    const QImage activated2 = activatedImage ? buttonImage(240, 90, qRgb(200, 200, 30)) : QImage();

    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    // Button 0 "play title 1", button 1 "play title 2"; RIGHT and DOWN lead from
    // the first to the second, LEFT and UP back.
    addButton(menu, 300, 700, {0, 1, 0, 1}, selected1, activated1, 0);
    addButton(menu, 1200, 700, {0, 1, 0, 1}, selected2, activated2, 1);
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    job.addVideo(m_title3);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));

    // The menu page: the first button is selected and drawn with its selected image.
    QVERIFY2(player.readUntil([&] { return !player.overlay.drawn.isEmpty(); }),
             qPrintable(describe(player.events)));
    QVERIFY2(player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU),
             qPrintable(describe(player.events)));
    QVERIFY(player.saw(BD_EVENT_PLAYLIST, 0));
    QString why;
    const Drawn first = player.overlay.drawn.last();
    QCOMPARE(first.x, 300);
    QCOMPARE(first.y, 700);
    QVERIFY2(showsImage(first.image, selected1, why), qPrintable(why));

    // RIGHT selects the second button.
    int drawnBefore = player.overlay.drawn.size();
    // A positive result: the selection changed.
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_RIGHT) > 0);
    QVERIFY(player.readUntil([&] { return player.overlay.drawn.size() > drawnBefore; }));
    const Drawn second = player.overlay.drawn.last();
    QCOMPARE(second.x, 1200);
    QCOMPARE(second.y, 700);
    QVERIFY2(showsImage(second.image, selected2, why), qPrintable(why));

    // ENTER activates it: its activated image, then title 2 from playlist 3,
    // its own (after menu 0 and the titles' playlist 1).
    drawnBefore = player.overlay.drawn.size();
    const int eventsBefore = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 3, eventsBefore); }),
             qPrintable(describe(player.events.mid(eventsBefore))));
    if (activatedImage) {
        QVERIFY(player.overlay.drawn.size() > drawnBefore);
        const Drawn activated = player.overlay.drawn[drawnBefore];
        QCOMPARE(activated.x, 1200);
        QCOMPARE(activated.y, 700);
        QVERIFY2(showsImage(activated.image, activated2, why), qPrintable(why));
    } else {
        QCOMPARE(player.overlay.drawn.size(), drawnBefore);
    }
    QVERIFY2(player.saw(BD_EVENT_TITLE, 2, eventsBefore),
             qPrintable(describe(player.events.mid(eventsBefore))));
    // Its one play item is title 2's clip, 00003 (clips 0 and 1 are the menu's).
    BLURAY_TITLE_INFO* own = bd_get_playlist_info(player.bd, 3, 0);
    QVERIFY(own);
    QCOMPARE(own->clip_count, 1u);
    QCOMPARE(QString::fromLatin1(own->clips[0].clip_id), QStringLiteral("00003"));
    bd_free_title_info(own);

    // At the end of title 2 the disc returns to the menu; nothing of title 3
    // (play item 2 of the titles' playlist) or of another playlist plays first.
    const int titleStart = player.events.size();
    QVERIFY2(player.readUntil([&] {
        return player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, titleStart) &&
               player.saw(BD_EVENT_PLAYLIST, 0, titleStart);
    }),
             qPrintable(describe(player.events.mid(titleStart))));
    const QList<Event> played = player.events.mid(eventsBefore);
    const int back = played.indexOf(Event{BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU});
    for (int i = 0; i < back; ++i) {
        const Event& e = played[i];
        const bool otherItem = e.first == BD_EVENT_PLAYITEM && e.second != 0;
        const bool otherList = e.first == BD_EVENT_PLAYLIST && e.second != 3;
        QVERIFY2(!otherItem && !otherList, qPrintable(describe(played)));
    }
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

// Without menus the disc plays its titles one after another.
void TestDiscPlay::withoutMenusTitlesPlayInTurn() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYITEM, 1); }),
             qPrintable(describe(player.events)));
    const QList<Event>& ev = player.events;
    const int title1 = ev.indexOf(Event{BD_EVENT_TITLE, 1});
    const int item0 = ev.indexOf(Event{BD_EVENT_PLAYITEM, 0});
    const int item1 = ev.indexOf(Event{BD_EVENT_PLAYITEM, 1});
    QVERIFY2(title1 >= 0 && item0 > title1 && item1 > item0, qPrintable(describe(ev)));
    QVERIFY(player.saw(BD_EVENT_PLAYLIST, 0));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(ev)));
}

void TestDiscPlay::withoutMenusTitleSearch_data() {
    QTest::addColumn<bool>("chapters");
    QTest::newRow("no chapters") << false;
    // Title 1's chapter marks come before title 2's mark in playlist 0.
    QTest::newRow("first title with chapters") << true;
}

// Title search of title 2 on a disc without menus starts title 2 at its own
// start and plays on to the end of the playlist.
void TestDiscPlay::withoutMenusTitleSearch() {
    QFETCH(bool, chapters);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    job.addVideo(m_longTitle);
    job.addVideo(m_title2);
    job.addVideo(m_title3);
    if (chapters)
        job.setChapters(0, {0, 1000, 3000});
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    BLURAY_TITLE_INFO* all = bd_get_playlist_info(player.bd, 0, 0);
    QVERIFY(all);
    QCOMPARE(int(all->mark_count), chapters ? 5 : 3);
    const quint64 secondStart = all->clips[1].start_time;
    bd_free_title_info(all);

    QVERIFY(bd_play(player.bd));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYITEM, 0); }),
             qPrintable(describe(player.events)));
    const int before = player.events.size();
    QVERIFY(bd_play_title(player.bd, 2));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYITEM, 1, before); }),
             qPrintable(describe(player.events.mid(before))));
    QVERIFY2(player.saw(BD_EVENT_TITLE, 2, before), qPrintable(describe(player.events)));
    const quint64 at = bd_tell_time(player.bd);
    QVERIFY2(at + 4500 >= secondStart && at < secondStart + 90000,
             qPrintable(QStringLiteral("%1, title 2 at %2").arg(at).arg(secondStart)));
    // ... and plays on into title 3.
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYITEM, 2, before); }),
             qPrintable(describe(player.events.mid(before))));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestDiscPlay::chaptersReachable_data() {
    QTest::addColumn<bool>("menus");
    // With menus: title 2's own playlist 3 holds its chapters alone.
    QTest::newRow("with menus") << true;
    // Without menus: playlist 0 holds title 1's start, then title 2's chapters.
    QTest::newRow("without menus") << false;
}

// A title's chapters as a player reports them, reached by chapter seeks.
void TestDiscPlay::chaptersReachable() {
    QFETCH(bool, menus);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    if (menus) {
        CBDMenu* menu = job.createMenu();
        menu->setVideoFile(m_menuClip);
        addButton(menu, 300, 700, {0, 0, 0, 0}, buttonImage(240, 90, qRgb(200, 30, 30)),
                  buttonImage(240, 90, qRgb(30, 200, 30)), 1);
    }
    job.addVideo(m_title1);
    job.addVideo(m_longTitle);
    // Key frames come every 1001 ms in these clips: the marks move onto the
    // nearest ones, 9 and 7 ms before the times asked for; the one at 1100 ms
    // would land on the mark before it and stays where it is.
    const QVector<qint64> chapters{0, 1010, 1100, 3010};
    job.setChapters(1, chapters);
    QCOMPARE(job.chapters(1), chapters);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    const unsigned playlist = menus ? 3 : 0;
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, playlist, 0);
    QVERIFY(info);
    // Chapter starts in 90 kHz ticks from the playlist's start: the key frames
    // at 0, 1.001 and 3.003 s, and 1.1 s (within the 512-tick steps of the
    // entry-point map).
    const quint64 offset = menus ? 0 : info->clips[1].start_time;
    QVector<quint64> want;
    if (!menus)
        want << 0;
    for (qint64 ms : {0, 1001, 1100, 3003})
        want << offset + quint64(ms) * 90;
    QVector<quint64> got;
    for (unsigned i = 0; i < info->chapter_count; ++i)
        got << info->chapters[i].start;
    bd_free_title_info(info);
    QCOMPARE(got.size(), want.size());
    for (int c = 0; c < got.size(); ++c)
        QVERIFY2(qAbs(qint64(got[c]) - qint64(want[c])) <= 512,
                 qPrintable(
                     QStringLiteral("chapter %1 at %2, want %3").arg(c).arg(got[c]).arg(want[c])));

    // A seek to a chapter on a key frame lands on it exactly; the one between
    // key frames starts at the key frame before it, where the chapter before
    // starts too (which is why the others are moved onto key frames).
    QVERIFY(bd_select_playlist(player.bd, playlist));
    const unsigned first = menus ? 0 : 1; // title 2's first chapter in the playlist
    for (unsigned c : {first + 3, first, first + 1, first + 2, first + 3}) {
        const bool shared = c == first + 1 || c == first + 2;
        QVERIFY(bd_seek_chapter(player.bd, c) >= 0);
        if (!shared)
            QCOMPARE(bd_get_current_chapter(player.bd), c);
        const qint64 at = qint64(bd_tell_time(player.bd));
        const qint64 mark = qint64(got[int(shared ? first + 1 : c)]);
        QVERIFY2(
            qAbs(at - mark) <= 512,
            qPrintable(QStringLiteral("chapter %1 at %2, mark at %3").arg(c).arg(at).arg(mark)));
    }
}

namespace {

// A text button as a host would draw it: a rounded box with a label.
QImage labelPicture(const QString& text, QRgb fill, QRgb ink) {
    QImage image(360, 80, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fill));
    p.drawRoundedRect(QRectF(2, 2, 356, 76), 16, 16);
    p.setPen(QColor::fromRgba(ink));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(34);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, text);
    p.end();
    return image;
}

// The last picture drawn at (x, y) among the first `count` draws.
const Drawn* lastDrawnAt(const OverlayLog& log, int count, int x, int y) {
    for (int i = count - 1; i >= 0; --i)
        if (log.drawn[i].x == x && log.drawn[i].y == y)
            return &log.drawn[i];
    return nullptr;
}

// Pictures as the player shows them, alpha included: within `tolerance` per channel
// where visible, transparent where the picture is.
bool sameWithAlpha(const QImage& drawn, const QImage& picture, int tolerance, QString& why) {
    if (drawn.size() != picture.size()) {
        why = QStringLiteral("size %1x%2").arg(drawn.width()).arg(drawn.height());
        return false;
    }
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = picture.pixel(x, y), got = drawn.pixel(x, y);
            bool same = qAbs(qAlpha(got) - qAlpha(want)) <= 2;
            if (same && qAlpha(want) >= 16)
                same = qAbs(qRed(got) - qRed(want)) <= tolerance &&
                       qAbs(qGreen(got) - qGreen(want)) <= tolerance &&
                       qAbs(qBlue(got) - qBlue(want)) <= tolerance;
            if (!same) {
                why = QStringLiteral("pixel %1,%2 is %3, not %4")
                          .arg(x)
                          .arg(y)
                          .arg(got, 8, 16, QLatin1Char('0'))
                          .arg(want, 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    return true;
}

} // namespace

// Three buttons with all three pictures: the first page shows every button, the first
// one selected; DOWN selects the next; ENTER shows its activated picture and plays its
// title.
void TestDiscPlay::normalPicturesShowEveryButton() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList labels{QStringLiteral("Play the film"), QStringLiteral("Extras"),
                             QStringLiteral("Trailer")};
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    menu->setOpacityFromImages(true);
    QVector<QImage> normal, selected, activated;
    for (int b = 0; b < 3; ++b) {
        normal << labelPicture(labels[b], qRgba(20, 20, 60, 200), qRgb(230, 230, 230));
        selected << labelPicture(labels[b], qRgb(240, 200, 40), qRgb(20, 20, 20));
        activated << labelPicture(labels[b], qRgb(60, 200, 60), qRgb(255, 255, 255));
        const quint16 up = quint16((b + 2) % 3), down = quint16((b + 1) % 3);
        CBDButton* button = addButton(menu, 780, 400 + 120 * b, {up, down, quint16(b), quint16(b)},
                                      selected[b], activated[b], b % 2);
        button->setNormalImage(normal[b]);
    }
    menu->fillButtonStates();
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    player.overlay.bt709 = true;
    QVERIFY(bd_play(player.bd));
    QVERIFY2(player.readUntil([&] { return player.overlay.flushes > 0; }),
             qPrintable(describe(player.events)));
    QString why;
    int shown = player.overlay.drawnAtFlush.first();
    for (int b = 0; b < 3; ++b) {
        const Drawn* d = lastDrawnAt(player.overlay, shown, 780, 400 + 120 * b);
        QVERIFY2(d, qPrintable(QStringLiteral("button %1 not drawn").arg(b)));
        const QImage& want = b == 0 ? selected[0] : normal[b];
        QVERIFY2(sameWithAlpha(d->image, want, 6, why),
                 qPrintable(QStringLiteral("button %1: %2").arg(b).arg(why)));
    }

    // DOWN: the second button selected, the first back to normal.
    const int flushes = player.overlay.flushes;
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
    QVERIFY(player.readUntil([&] { return player.overlay.flushes > flushes; }));
    shown = player.overlay.drawnAtFlush.last();
    const Drawn* first = lastDrawnAt(player.overlay, shown, 780, 400);
    const Drawn* second = lastDrawnAt(player.overlay, shown, 780, 520);
    QVERIFY(first && second);
    QVERIFY2(sameWithAlpha(first->image, normal[0], 6, why), qPrintable(why));
    QVERIFY2(sameWithAlpha(second->image, selected[1], 6, why), qPrintable(why));

    // ENTER: the activated picture, then title 2 from its own playlist 3.
    const int drawnBefore = player.overlay.drawn.size();
    const int eventsBefore = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 3, eventsBefore); }),
             qPrintable(describe(player.events.mid(eventsBefore))));
    const Drawn* act = lastDrawnAt(player.overlay, player.overlay.drawn.size(), 780, 520);
    QVERIFY(act && player.overlay.drawn.size() > drawnBefore);
    QVERIFY2(sameWithAlpha(act->image, activated[1], 6, why), qPrintable(why));
    QVERIFY(player.events.mid(eventsBefore).contains(Event{BD_EVENT_TITLE, 2}));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

// Two alpha ramps (510 values, more than a palette holds) and an opaque white button
// decode, through the player's palette, to their own opacity and colour.
void TestDiscPlay::opacityFromPicturesReachesPlayer() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage ramp(256, 40, QImage::Format_ARGB32);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixel(x, y, qRgba(y < 20 ? 255 : 30, y < 20 ? 0 : 140, y < 20 ? 0 : 200, x));
    QImage white(120, 40, QImage::Format_ARGB32);
    white.fill(qRgb(255, 255, 255));
    // Through a PNG file, as a host reads its pictures.
    const QString png = dir.filePath(QStringLiteral("ramp.png"));
    QVERIFY(ramp.save(png));

    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    menu->setOpacityFromImages(true);
    CBDButton* b0 = addButton(menu, 200, 200, {0, 1, 0, 1}, QImage(), QImage(), 0);
    b0->setSelectedImage(png);
    CBDButton* b1 = addButton(menu, 200, 400, {0, 1, 0, 1}, white, white, 0);
    b1->setNormalImage(white);
    menu->fillButtonStates();
    job.addVideo(m_title1);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    player.overlay.bt709 = true;
    QVERIFY(bd_play(player.bd));
    QVERIFY2(player.readUntil([&] { return player.overlay.flushes > 0; }),
             qPrintable(describe(player.events)));
    const int shown = player.overlay.drawnAtFlush.first();
    const Drawn* r = lastDrawnAt(player.overlay, shown, 200, 200);
    const Drawn* w = lastDrawnAt(player.overlay, shown, 200, 400);
    QVERIFY(r && w);
    QString why;
    QVERIFY2(sameWithAlpha(r->image, ramp, 3, why), qPrintable(why));
    QCOMPARE(qAlpha(r->image.pixel(0, 0)), 0); // fully transparent
    QVERIFY2(sameWithAlpha(w->image, white, 1, why), qPrintable(why));
    QCOMPARE(w->image.pixel(60, 20), qRgba(255, 255, 255, 255));
}

namespace {

// Three buttons in a row, LEFT and RIGHT between them, button b playing title b.
const int kRowX[] = {200, 800, 1400};
const int kRowY = 700;

void addButtonRow(CBDMenu* menu, QRgb colour, int firstTitle) {
    for (int b = 0; b < 3; ++b) {
        const quint16 left = quint16(qMax(0, b - 1)), right = quint16(qMin(2, b + 1));
        addButton(menu, kRowX[b], kRowY, {quint16(b), quint16(b), left, right},
                  buttonImage(200, 80, colour), buttonImage(200, 80, qRgb(30, 200, 30)),
                  firstTitle + b);
    }
}

// The button of the row drawn last since draw `from` (only selected and
// activated buttons have pictures here), or -1.
int drawnButton(const OverlayLog& log, int from) {
    for (int i = log.drawn.size() - 1; i >= from; --i) {
        for (int b = 0; b < 3; ++b) {
            if (log.drawn[i].x == kRowX[b] && log.drawn[i].y == kRowY)
                return b;
        }
    }
    return -1;
}

int countOf(const QList<Event>& events, const Event& e, int from = 0) {
    int n = 0;
    for (int i = from; i < events.size(); ++i)
        n += events[i] == e ? 1 : 0;
    return n;
}

} // namespace

void TestDiscPlay::selectionAcrossBackgroundLoops_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("kept") << true;
    // Every replay of the background selects the first button again.
    QTest::newRow("not kept (the default)") << false;
}

// A three-second background with three buttons: the viewer moves to the second
// button and the background loops twice; then the second button plays title 2
// and the menu comes back.
void TestDiscPlay::selectionAcrossBackgroundLoops() {
    QFETCH(bool, keep);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_loopClip);
    menu->setKeepSelection(keep);
    QCOMPARE(menu->keepSelection(), keep);
    addButtonRow(menu, qRgb(200, 30, 30), 0);
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    job.addVideo(m_title3);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    // First entry, from First Play: the first button.
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, 0) >= 0; }));
    QCOMPARE(drawnButton(player.overlay, 0), 0);

    int drawn = player.overlay.drawn.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_RIGHT) > 0);
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, drawn) >= 0; }));
    QCOMPARE(drawnButton(player.overlay, drawn), 1);

    for (int loop = 1; loop <= 2; ++loop) {
        const int events = player.events.size();
        drawn = player.overlay.drawn.size();
        QVERIFY2(player.readUntil([&] {
            return player.saw(BD_EVENT_PLAYLIST, 0, events) &&
                   drawnButton(player.overlay, drawn) >= 0;
        }),
                 qPrintable(describe(player.events.mid(events))));
        QVERIFY2(drawnButton(player.overlay, drawn) == (keep ? 1 : 0),
                 qPrintable(QStringLiteral("loop %1: button %2 drawn selected")
                                .arg(loop)
                                .arg(drawnButton(player.overlay, drawn))));
    }
    if (!keep)
        return;

    // ENTER on the second button: title 2, then back in the menu on its button.
    const int events = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_TITLE, 2, events); }),
             qPrintable(describe(player.events.mid(events))));
    const int inTitle = player.events.size();
    QVERIFY2(player.readUntil(
                 [&] { return player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, inTitle); }),
             qPrintable(describe(player.events.mid(inTitle))));
    drawn = player.overlay.drawn.size();
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, drawn) >= 0; }));
    QCOMPARE(drawnButton(player.overlay, drawn), 1);
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

// Switching menus through register 101 and the Top Menu enters the new menu
// on its default button, whatever was selected in the menu left.
void TestDiscPlay::menuSwitchSelectsEntryButton() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    CBDMenu* first = job.createMenu();
    first->setVideoFile(m_loopClip);
    first->setKeepSelection(true);
    addButtonRow(first, qRgb(200, 30, 30), 0);
    CBDMenu* second = job.createMenu();
    second->setVideoFile(m_loopClip);
    second->setKeepSelection(true);
    second->setDefaultButton(2);
    QCOMPARE(second->defaultButton(), 2);
    addButtonRow(second, qRgb(30, 30, 200), 0);
    // The first menu's second button shows the second menu, whose first button
    // comes back.
    for (CBDButton* button : {first->button(1), second->button(0)}) {
        const quint16 target = button == first->button(1) ? 1 : 0;
        BD_COMMAND set, jump;
        VM_Set_Move(target, 0, 0, 101, set.bytes);
        VM_Branch_JumpTitle(0xFFFF, 0, 0, jump.bytes);
        *button->command(0) = set;
        button->addCommand(jump);
    }
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    job.addVideo(m_title3);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    QVERIFY(bd_play(player.bd));
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, 0) >= 0; }));
    QCOMPARE(drawnButton(player.overlay, 0), 0);
    int drawn = player.overlay.drawn.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_RIGHT) > 0);
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, drawn) >= 0; }));

    // Menu 1 (playlist 1) on its default button 2.
    int events = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 1, events); }),
             qPrintable(describe(player.events.mid(events))));
    drawn = player.overlay.drawn.size();
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, drawn) >= 0; }));
    QCOMPARE(drawnButton(player.overlay, drawn), 2);

    // LEFT twice to button 0, which shows menu 0 again: on its first button.
    for (int step = 0; step < 2; ++step) {
        drawn = player.overlay.drawn.size();
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_LEFT) > 0);
        QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, drawn) >= 0; }));
    }
    QCOMPARE(drawnButton(player.overlay, drawn), 0);
    events = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 0, events); }),
             qPrintable(describe(player.events.mid(events))));
    drawn = player.overlay.drawn.size();
    QVERIFY(player.readUntil([&] { return drawnButton(player.overlay, drawn) >= 0; }));
    QCOMPARE(drawnButton(player.overlay, drawn), 0);
    QCOMPARE(countOf(player.events, Event{BD_EVENT_ERROR, BD_ERROR_HDMV}), 0);
}

void TestDiscPlay::numberingAsPlayerFindsIt_data() {
    QTest::addColumn<int>("menus");
    QTest::addColumn<int>("titles");
    QTest::newRow("no menus, two titles") << 0 << 2;
    QTest::newRow("one menu, three titles") << 1 << 3;
    QTest::newRow("two menus, two titles") << 2 << 2;
}

// The numbering header against what libbluray finds on a built disc: the
// index's movie objects, the playlist each title plays, the clips of every
// playlist and the files in the tree.
void TestDiscPlay::numberingAsPlayerFindsIt() {
    QFETCH(int, menus);
    QFETCH(int, titles);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    for (int m = 0; m < menus; ++m) {
        CBDMenu* menu = job.createMenu();
        menu->setVideoFile(m_menuClip);
        addButton(menu, 300, 700, {0, 0, 0, 0}, buttonImage(240, 90, qRgb(200, 30, 30)),
                  buttonImage(240, 90, qRgb(30, 200, 30)), 0);
    }
    const QString clips[] = {m_title1, m_title2, m_title3};
    for (int j = 0; j < titles; ++j)
        job.addVideo(clips[j]);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);
    const unsigned M = unsigned(menus);

    const QDir bdmv(dest + QStringLiteral("/BDMV"));
    QStringList clipFiles, playlistFiles;
    for (unsigned n = 0; n < bd_clip_count(M, unsigned(titles)); ++n)
        clipFiles << BuildBDFileName(int(n)) + QStringLiteral(".m2ts");
    for (unsigned n = 0; n <= bd_last_playlist(M, unsigned(titles)); ++n)
        playlistFiles << BuildBDFileName(int(n)) + QStringLiteral(".mpls");
    QCOMPARE(QDir(bdmv.filePath(QStringLiteral("STREAM"))).entryList(QDir::Files, QDir::Name),
             clipFiles);
    QCOMPARE(QDir(bdmv.filePath(QStringLiteral("PLAYLIST"))).entryList(QDir::Files, QDir::Name),
             playlistFiles);

    Player player(dest);
    QVERIFY(player.bd);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(player.bd);
    QVERIFY(info && info->first_play && info->top_menu);
    QCOMPARE(info->first_play->id_ref, BD_FIRST_PLAYBACK_OBJECT);
    QCOMPARE(info->top_menu->id_ref, BD_TOP_MENU_OBJECT);
    QCOMPARE(int(info->num_titles), titles);
    for (int j = 0; j < titles; ++j)
        QCOMPARE(info->titles[j + 1]->id_ref, bd_title_object(unsigned(j)));

    auto playlistClips = [&](unsigned playlist) {
        QStringList ids;
        BLURAY_TITLE_INFO* ti = bd_get_playlist_info(player.bd, playlist, 0);
        for (unsigned i = 0; ti && i < ti->clip_count; ++i)
            ids << QString::fromLatin1(ti->clips[i].clip_id);
        if (ti)
            bd_free_title_info(ti);
        return ids;
    };
    for (unsigned m = 0; m < M; ++m)
        QCOMPARE(playlistClips(bd_menu_playlist(m)),
                 QStringList{BuildBDFileName(int(bd_menu_background_clip(m)))});
    QStringList all;
    for (int j = 0; j < titles; ++j)
        all << BuildBDFileName(int(bd_title_clip(M, unsigned(j))));
    QCOMPARE(playlistClips(bd_titles_playlist(M)), all);

    // The menus' graphics clips: the sub-path of each menu playlist.
    for (unsigned m = 0; m < M; ++m) {
        CLPI_CL* ig = bd_read_clpi(
            QFile::encodeName(bdClipInfoPath(dest, int(bd_menu_graphics_clip(m)))).constData());
        QVERIFY(ig);
        QCOMPARE(int(ig->program.progs[0].streams[0].coding_type), 0x91);
        bd_free_clpi(ig);
    }

    // Each title, started by its number, plays the playlist the table names for it.
    QVERIFY(bd_play(player.bd));
    if (M > 0)
        QVERIFY2(
            player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, bd_menu_playlist(0)); }),
            qPrintable(describe(player.events)));
    for (int j = 0; j < titles; ++j) {
        const int before = player.events.size();
        QVERIFY(bd_play_title(player.bd, unsigned(j + 1)));
        const unsigned playlist = bd_title_playlist(M, unsigned(j));
        QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, playlist, before); }),
                 qPrintable(describe(player.events.mid(before))));
        if (M > 0)
            QCOMPARE(playlistClips(playlist),
                     QStringList{BuildBDFileName(int(bd_title_clip(M, unsigned(j))))});
    }
}

namespace {

// A pop-up button at (x, y) running `commands`; neighbours by id.
CBDButton* addPopupButton(CBDMenu* popup, int x, int y, Neighbours n, QRgb colour,
                          const QVector<BD_COMMAND>& commands) {
    CBDButton* button = addButton(popup, x, y, n, buttonImage(200, 60, colour),
                                  buttonImage(200, 60, qRgb(30, 200, 30)), 0);
    *button->command(0) = commands.first();
    for (int i = 1; i < commands.size(); ++i)
        button->addCommand(commands[i]);
    return button;
}

BD_COMMAND command(int (*encode)(unsigned char*)) {
    BD_COMMAND c;
    encode(c.bytes);
    return c;
}

const int kPopupX = 100;
const int kPopupY[] = {100, 200, 300, 400};

// The pop-up button drawn last since draw `from`, or -1.
int drawnPopupButton(const OverlayLog& log, int from) {
    for (int i = log.drawn.size() - 1; i >= from; --i)
        for (int b = 0; b < 4; ++b)
            if (log.drawn[i].x == kPopupX && log.drawn[i].y == kPopupY[b])
                return b;
    return -1;
}

} // namespace

// Title 2 carries a pop-up (title 1 none). While title 2 plays, the pop-up key
// draws the pop-up over it without a new playlist; its buttons jump to chapter
// 3 of title 2, switch to audio stream 2, close the pop-up, and show the top
// menu, whose resume button continues title 2 where it was.
void TestDiscPlay::popupOverPlayingTitle() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addButton(menu, 300, 700, {0, 0, 0, 1}, buttonImage(240, 90, qRgb(200, 30, 30)),
              buttonImage(240, 90, qRgb(30, 200, 30)), 1);
    CBDButton* resume =
        addButton(menu, 900, 700, {1, 1, 0, 1}, buttonImage(240, 90, qRgb(30, 30, 200)),
                  buttonImage(240, 90, qRgb(30, 200, 30)), 0);
    VM_Branch_Resume(resume->command(0)->bytes);
    job.addVideo(m_title1);
    job.addVideo(m_twoAudio);
    job.setChapters(1, {0, 2000, 4000});

    CBDMenu* popup = new CBDMenu;
    BD_COMMAND chapter3, audio2, set, call;
    VM_Branch_Link_Mark(2, 0, 0, chapter3.bytes);
    VM_SetSystem_Set_Audio_Stream(2, 0, 0, audio2.bytes);
    VM_Set_Move(0, 0, 0, BD_MENU_REGISTER, set.bytes);
    VM_Branch_CallTitle(BD_TOP_MENU_TITLE_INDEX, 0, 0, call.bytes);
    addPopupButton(popup, kPopupX, kPopupY[0], {3, 1, 0, 0}, qRgb(200, 30, 30), {chapter3});
    addPopupButton(popup, kPopupX, kPopupY[1], {0, 2, 1, 1}, qRgb(200, 130, 30), {audio2});
    addPopupButton(popup, kPopupX, kPopupY[2], {1, 3, 2, 2}, qRgb(30, 30, 200),
                   {command(VM_SetSystem_PopUpMenu_Off)});
    addPopupButton(popup, kPopupX, kPopupY[3], {2, 0, 3, 3}, qRgb(130, 30, 200), {set, call});
    job.setPopupMenu(1, popup);
    QCOMPARE(job.popupMenu(1), popup);
    QVERIFY(!job.popupMenu(0));

    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Player player(dest);
    QVERIFY(player.bd);
    // Title 1's own playlist (2) has no interactive graphics, title 2's (3) the pop-up's.
    for (unsigned playlist : {2u, 3u}) {
        BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, playlist, 0);
        QVERIFY(info && info->clip_count == 1);
        QCOMPARE(int(info->clips[0].ig_stream_count), playlist == 3 ? 1 : 0);
        QCOMPARE(int(info->clips[0].audio_stream_count), playlist == 3 ? 2 : 1);
        bd_free_title_info(info);
    }
    // The pop-up's clip comes after every other one (and the first-play clip's number).
    QVERIFY(QFile::exists(dest + QStringLiteral("/BDMV/STREAM/00006.m2ts")));
    QVERIFY(!QFile::exists(dest + QStringLiteral("/BDMV/STREAM/00005.m2ts")));

    QVERIFY(bd_play(player.bd));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 0); }),
             qPrintable(describe(player.events)));

    // Title 1: the pop-up key shows nothing.
    int events = player.events.size();
    QVERIFY(bd_play_title(player.bd, 1));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 2, events); }),
             qPrintable(describe(player.events.mid(events))));
    player.readUntil([] { return false; }, 20);
    int drawn = player.overlay.drawn.size();
    bd_user_input(player.bd, -1, BD_VK_POPUP);
    player.readUntil([] { return false; }, 20);
    QCOMPARE(drawnPopupButton(player.overlay, drawn), -1);

    // Title 2: the pop-up key draws the pop-up, first button selected; the
    // title plays on, no new playlist starts.
    events = player.events.size();
    QVERIFY(bd_play_title(player.bd, 2));
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 3, events); }),
             qPrintable(describe(player.events.mid(events))));
    QVERIFY(player.readUntil([&] { return bd_tell_time(player.bd) > 45000; }));
    QVERIFY2(player.streamEvents.contains(Event{BD_EVENT_POPUP, 1}),
             qPrintable(describe(player.streamEvents)));
    drawn = player.overlay.drawn.size();
    events = player.events.size();
    const quint64 before = bd_tell_time(player.bd);
    bd_user_input(player.bd, -1, BD_VK_POPUP);
    QVERIFY(player.readUntil([&] { return drawnPopupButton(player.overlay, drawn) >= 0; }));
    QCOMPARE(drawnPopupButton(player.overlay, drawn), 0);
    QVERIFY(player.readUntil([&] { return bd_tell_time(player.bd) > before + 45000; }));
    QVERIFY2(!player.events.mid(events).contains(Event{BD_EVENT_PLAYLIST, 3}),
             qPrintable(describe(player.events.mid(events))));
    QVERIFY(bd_get_current_chapter(player.bd) < 2);

    // playChapter: chapter 3 (mark 2, at 4 s) of the same playlist.
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] { return bd_get_current_chapter(player.bd) == 2; }),
             qPrintable(describe(player.streamEvents)));
    QVERIFY(bd_tell_time(player.bd) >= 4 * 90000 - 512);
    QVERIFY2(!player.events.mid(events).contains(Event{BD_EVENT_PLAYLIST, 3}),
             qPrintable(describe(player.events.mid(events))));

    // setAudio: the second audio stream plays.
    const int streams = player.streamEvents.size();
    drawn = player.overlay.drawn.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
    QVERIFY(player.readUntil([&] { return drawnPopupButton(player.overlay, drawn) == 1; }));
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] {
        return player.streamEvents.mid(streams).contains(Event{BD_EVENT_AUDIO_STREAM, 2});
    }),
             qPrintable(describe(player.streamEvents.mid(streams))));

    // close: the pop-up goes away, the title still plays.
    drawn = player.overlay.drawn.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_DOWN) > 0);
    QVERIFY(player.readUntil([&] { return drawnPopupButton(player.overlay, drawn) == 2; }));
    const int clears = player.overlay.clears;
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY(player.readUntil([&] { return player.overlay.clears > clears; }));
    drawn = player.overlay.drawn.size();
    player.readUntil([] { return false; }, 20);
    QCOMPARE(player.overlay.drawn.size(), drawn);

    // showMenu: the top menu, then resume continues title 2 where it was.
    bd_user_input(player.bd, -1, BD_VK_POPUP);
    QVERIFY(player.readUntil([&] { return drawnPopupButton(player.overlay, drawn) >= 0; }));
    drawn = player.overlay.drawn.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_UP) > 0);
    QVERIFY(player.readUntil([&] { return drawnPopupButton(player.overlay, drawn) == 3; }));
    const quint64 left = bd_tell_time(player.bd);
    events = player.events.size();
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 0, events); }),
             qPrintable(describe(player.events.mid(events))));
    QVERIFY(player.saw(BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU, events));
    drawn = player.overlay.drawn.size();
    QVERIFY(player.readUntil([&] {
        return lastDrawnAt(player.overlay, player.overlay.drawn.size(), 300, 700) != nullptr &&
               player.overlay.drawn.size() > drawn;
    }));
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_RIGHT) > 0);
    events = player.events.size();
    player.readUntil([] { return false; }, 5);
    QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) >= 0);
    QVERIFY2(player.readUntil([&] { return player.saw(BD_EVENT_PLAYLIST, 3, events); }),
             qPrintable(describe(player.events.mid(events))));
    player.readUntil([] { return false; }, 5);
    const quint64 back = bd_tell_time(player.bd);
    QVERIFY2(back + 90000 >= left && back <= left + 90000,
             qPrintable(QStringLiteral("left at %1, back at %2").arg(left).arg(back)));
    QVERIFY2(!player.saw(BD_EVENT_ERROR, BD_ERROR_HDMV), qPrintable(describe(player.events)));
}

void TestDiscPlay::popupRefused_data() {
    QTest::addColumn<bool>("menu");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<int>("title"); // the title the failure names, -1 the disc
    // Without menus the titles share one playlist, which has no place for it.
    QTest::newRow("no menus") << false << 1 << QStringLiteral("popup-needs-menu") << -1;
    QTest::newRow("no buttons") << true << 0 << QStringLiteral("popup-no-buttons") << 0;
    // Five buttons of two full-page pictures: 20 MiB decoded.
    QTest::newRow("more than the decoder holds")
        << true << 5 << QStringLiteral("popup-too-large") << 0;
}

// A pop-up that cannot work is refused with the build's menu result, nothing
// of the disc written.
void TestDiscPlay::popupRefused() {
    QFETCH(bool, menu);
    QFETCH(int, buttons);
    QFETCH(QString, messageId);
    QFETCH(int, title);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    CBDMixInfo job;
    if (menu) {
        CBDMenu* m = job.createMenu();
        m->setVideoFile(m_menuClip);
        addButton(m, 300, 700, {0, 0, 0, 0}, buttonImage(240, 90, qRgb(200, 30, 30)),
                  buttonImage(240, 90, qRgb(30, 200, 30)), 0);
    }
    job.addVideo(m_title1);
    CBDMenu* popup = new CBDMenu;
    for (int b = 0; b < buttons; ++b)
        addButton(popup, 0, 0, {0, 0, 0, 0}, buttonImage(1920, 1080, qRgb(200, 30, 30)),
                  buttonImage(1920, 1080, qRgb(30, 200, 30)), 0);
    job.setPopupMenu(0, popup);
    QVector<QStringList> subtitles;
    const QString dest = dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), int(BD_BUILD_BAD_MENU));
    QCOMPARE(job.errors().size(), 1);
    QCOMPARE(job.errors().first().messageId, messageId);
    QCOMPARE(job.errors().first().title, title);
    QVERIFY(!QFile::exists(dest + QStringLiteral("/BDMV/index.bdmv")));
}

QTEST_MAIN(TestDiscPlay)
#include "tst_discplay.moc"
