/*
 * Builds complete discs with CBDMixInfo from small generated clips and checks them from outside:
 * through libbluray as a player would read them, through ffprobe, and through digests of the
 * files. The source clips are made once before the tests and shared, while a new temporary folder
 * is set up for each test row, so discs and subtitle files from one row cannot reach the next. A
 * typical test fills a job with menus and titles, calls createBDMovie, then compares its result
 * code, message, progress and file tree. Failure tests break the model, the inputs or the work
 * folder on purpose and check what is left behind.
 */
#include "support/discfixture.h"
#include "support/supfile.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/log_control.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <functional>
#include <memory>

using namespace discfixture;

namespace {

// Holds an open libbluray handle for one scope. The Qt Test macros return from the test function
// when a check fails, so closing is left to the destructor. It must stay a local that is not
// copied, because two copies would close the same handle.
struct Disc {
    BLURAY* bd;
    // The encoded path is a temporary that lives until bd_open has returned, which is long enough
    // for the call. A disc that cannot be opened leaves bd null, so callers check it before use.
    explicit Disc(const QString& root)
        : bd(bd_open(QFile::encodeName(root).constData(), nullptr)) {}
    ~Disc() {
        if (bd)
            bd_close(bd);
    }
};

// Owns the title information of one playlist, looked up by its number in the PLAYLIST folder and
// not by an index in a title list. Declared after the Disc in a test, it is released before the
// disc closes.
struct PlaylistInfo {
    BLURAY_TITLE_INFO* info;
    PlaylistInfo(BLURAY* bd, int playlist)
        : info(bd_get_playlist_info(bd, unsigned(playlist), 0)) {}
    ~PlaylistInfo() {
        if (info)
            bd_free_title_info(info);
    }
};

// A null info gives an empty list, so the comparison fails with a readable difference instead of a
// crash.
QStringList clipIds(const BLURAY_TITLE_INFO* info) {
    QStringList ids;
    for (unsigned i = 0; info && i < info->clip_count; ++i)
        ids << QString::fromLatin1(info->clips[i].clip_id);
    return ids;
}

// Sorting by name puts the zero-padded disc files in numeric order, which lets the result be
// compared directly with the list from numbered(). A folder that does not exist gives an empty
// list.
QStringList fileNames(const QString& folder) {
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Builds the expected names for `count` consecutive numbers: numbered(2, 2, ".m2ts") gives
// 00002.m2ts and 00003.m2ts. With an empty ending the result has the form of libbluray's clip ids.
QStringList numbered(int from, int count, const QString& ending) {
    QStringList names;
    for (int i = from; i < from + count; ++i)
        names << BuildBDFileName(i) + ending;
    return names;
}

// Progress figures of one build, gathered on this thread.
struct ProgressLog {
    // Declared before receiver and therefore destroyed after it. The connection ends with the
    // receiver, so no report can be appended to a vector that is already gone.
    QVector<double> values;
    QObject receiver;
    // The receiver as context object gives an automatic connection: a report emitted on this
    // thread is appended at once, one from another thread waits in the event queue. Call flush()
    // after the build and before reading values.
    explicit ProgressLog(CBDMixInfo& job) {
        QObject::connect(&job, &CBDMixInfo::onProgress, &receiver,
                         [this](double p) { values.append(p); });
    }
    // Reports from the clip-information worker arrive queued.
    void flush() { QCoreApplication::processEvents(); }
};

// Runs `action` once, the first time the build reports progress at or past `from`.
struct OnProgress {
    // A report emitted on the receiver's own thread runs the action inside the emit, so the build
    // is held at that point until the action has finished. That is what lets a test change the
    // tree in the middle of a build.
    QObject receiver;
    bool done = false;
    OnProgress(CBDMixInfo& job, double from, std::function<void()> action) {
        QObject::connect(&job, &CBDMixInfo::onProgress, &receiver, [this, from, action](double p) {
            if (!done && p >= from) {
                // Set before the action runs, so a progress report raised from within the action
                // cannot start it a second time. Tests also read it afterwards to learn whether
                // the threshold was reached.
                done = true;
                action();
            }
        });
    }
};

// Every progress figure in the order the build emitted it, from whichever thread.
struct EmittedProgress {
    QVector<double> values;
    // Direct delivery runs the lambda on the emitting thread, and with titles worked on in
    // parallel several threads may append at once. The lock keeps the vector whole and makes its
    // order the order of arrival.
    QMutex lock;
    QObject receiver;
    explicit EmittedProgress(CBDMixInfo& job) {
        // A queued connection would deliver a worker's report later than it was emitted, and the
        // order under test would be lost. Hence the direct connection, named explicitly.
        QObject::connect(
            &job, &CBDMixInfo::onProgress, &receiver,
            [this](double p) {
                QMutexLocker locked(&lock);
                values.append(p);
            },
            Qt::DirectConnection);
    }
};

// Replaces a folder of the tree by a plain file, so that nothing can be written into it.
void blockFolder(const QString& folder) {
    // The folder has to go first, since a file cannot be opened under the name of an existing
    // folder. A plain file in its place makes creation below that path fail whatever the user's
    // permissions are, which a read-only folder would not do for an administrator.
    QDir(folder).removeRecursively();
    QFile f(folder);
    if (f.open(QIODevice::WriteOnly))
        f.write("x");
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. For each test its _data
// function runs first, then init() and the test once per row. A _data function may therefore use
// the shared clips from initTestCase(), but not path(), whose folder belongs to a row.
class TestBuild : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void numbering_data();
    void numbering();
    void menuTakesRateOfBackground();
    void menuMusicPlaysFirst_data();
    void menuMusicPlaysFirst();
    void streamAttributesReadBack_data();
    void streamAttributesReadBack();
    void twoBuildsGiveTheSameDisc();
    void linkedStreamsAreTheSources();
    void progressAccounting();
    void subtitleListsMatchTitles_data();
    void subtitleListsMatchTitles();
    void subtitledTitleListsPgStream();
    void failureOnSecondTitleKeepsEarlierDisc();
    void parallelTitlesMatchSerial_data();
    void parallelTitlesMatchSerial();
    void destinationCannotBeMade();
    void badModel_data();
    void badModel();
    void badChapters_data();
    void badChapters();
    void writeFailures_data();
    void writeFailures();

private:
    // Shared by the tests as read-only sources. A test that needs a source beside the disc, for
    // hard links, copies it into the temporary folder first.
    QString m_title1, m_title2, m_menuClip;
    // Replaced by init(). Dropping the old object deletes its folder with the discs in it, so no
    // test may rely on files of an earlier row.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString sup();
    void fillMenu(CBDMenu* menu);
};

void TestBuild::initTestCase() {
    // Lets libbluray print critical messages alone, so that its chatter does not bury the test
    // output.
    bd_set_debug_mask(DBG_CRIT);
    // The lengths differ on purpose: 2 seconds for the first title, 3 for the second and 1 for the
    // menu background. Tests tell by length or digest which source ended up in which clip.
    m_title1 = titleClip(QStringLiteral("build_title1.m2ts"), 2.0);
    m_title2 = titleClip(QStringLiteral("build_title2.m2ts"), 3.0);
    m_menuClip = titleClip(QStringLiteral("build_menu.m2ts"), 1.0);
    // A failure here makes Qt Test skip the test functions, so they need not check these three
    // paths again.
    QVERIFY(!m_title1.isEmpty() && !m_title2.isEmpty() && !m_menuClip.isEmpty());
}

void TestBuild::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Writes a 1920x1080 subtitle file into the row's folder, so it can be called from a test body but
// not from a _data function. An empty result means that the file could not be written.
QString TestBuild::sup() {
    const QString file = path(QStringLiteral("subs.sup"));
    return supfile::write(file, 1920, 1080, 0.5, 1.5) ? file : QString();
}

// Gives the menu a background and two buttons, with indexes 0 and 1, which other tests rely on
// when they look up or alter a button. A caller wanting another background calls setVideoFile
// again afterwards.
void TestBuild::fillMenu(CBDMenu* menu) {
    menu->setVideoFile(m_menuClip);
    addButton(menu, 100, 100, {0, 1, 0, 1}, buttonImage(200, 80, qRgb(200, 0, 0)),
              buttonImage(200, 80, qRgb(0, 200, 0)), 0);
    addButton(menu, 400, 100, {0, 1, 0, 1}, buttonImage(200, 80, qRgb(0, 0, 200)),
              buttonImage(200, 80, qRgb(200, 200, 0)), 1);
}

void TestBuild::numbering_data() {
    QTest::addColumn<int>("menus");
    QTest::addColumn<int>("titles");
    QTest::newRow("no menus, two titles") << 0 << 2;
    QTest::newRow("one menu, two titles") << 1 << 2;
    QTest::newRow("two menus, one title") << 2 << 1;
}

// Clip and playlist numbers as a player finds them, and the backup copies.
void TestBuild::numbering() {
    QFETCH(int, menus);
    QFETCH(int, titles);

    CBDMixInfo job;
    for (int m = 0; m < menus; ++m)
        fillMenu(job.createMenu());
    // Titles alternate between the 2 second clip at even positions and the 3 second clip at odd
    // ones. Neighbours thus differ, and a swap or a shift by one shows up in the digests and
    // durations checked below.
    for (int j = 0; j < titles; ++j)
        job.addVideo(j % 2 ? m_title2 : m_title1);
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);
    QCOMPARE(job.errorMessage(), QString());

    const QString bdmv = dest + QStringLiteral("/BDMV");
    // Each menu takes two clip numbers, one for its background and one for its menu stream, and
    // the titles follow. One menu with two titles gives 2 * 1 + 2 = 4 clips, 00000 to 00003, with
    // the titles on 2 and 3.
    QCOMPARE(fileNames(bdmv + QStringLiteral("/STREAM")),
             numbered(0, 2 * menus + titles, QStringLiteral(".m2ts")));
    QCOMPARE(fileNames(bdmv + QStringLiteral("/CLIPINF")),
             numbered(0, 2 * menus + titles, QStringLiteral(".clpi")));
    // Menus, the titles' playlist, and with menus one playlist per title after it.
    QCOMPARE(fileNames(bdmv + QStringLiteral("/PLAYLIST")),
             numbered(0, menus + 1 + (menus ? titles : 0), QStringLiteral(".mpls")));
    // Title clips are the titles' files, byte for byte.
    for (int j = 0; j < titles; ++j)
        QCOMPARE(fileDigest(bdStreamPath(dest, 2 * menus + j)),
                 fileDigest(j % 2 ? m_title2 : m_title1));

    // Backups: the navigation files and every clip information and playlist file.
    for (const QString& folder : {QStringLiteral("CLIPINF"), QStringLiteral("PLAYLIST")}) {
        // The backup is compared with what the main folder really holds: first the names, so a
        // missing or surplus file is reported as such, then the contents.
        const QStringList names = fileNames(bdmv + QLatin1Char('/') + folder);
        QCOMPARE(fileNames(bdmv + QStringLiteral("/BACKUP/") + folder), names);
        for (const QString& name : names)
            QCOMPARE(
                fileDigest(bdmv + QStringLiteral("/BACKUP/") + folder + QLatin1Char('/') + name),
                fileDigest(bdmv + QLatin1Char('/') + folder + QLatin1Char('/') + name));
    }
    QCOMPARE(fileDigest(bdmv + QStringLiteral("/BACKUP/index.bdmv")),
             fileDigest(bdmv + QStringLiteral("/index.bdmv")));
    QCOMPARE(fileDigest(bdmv + QStringLiteral("/BACKUP/MovieObject.bdmv")),
             fileDigest(bdmv + QStringLiteral("/MovieObject.bdmv")));

    Disc disc(dest);
    QVERIFY(disc.bd);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(disc.bd);
    QVERIFY(info && info->bluray_detected);
    QCOMPARE(int(info->num_titles), titles);

    // The titles' playlist: one play item per title on clips 2M, 2M + 1, ...
    PlaylistInfo all(disc.bd, menus);
    QVERIFY(all.info);
    QCOMPARE(clipIds(all.info), numbered(2 * menus, titles, QString()));
    // No chapters were set in this job, so the single mark per title is the one at its start.
    QCOMPARE(int(all.info->mark_count), titles);
    for (int j = 0; j < titles; ++j) {
        const BLURAY_CLIP_INFO& clip = all.info->clips[j];
        QCOMPARE(int(clip.video_stream_count), 1);
        QCOMPARE(int(clip.audio_stream_count), 1);
        // PID 0x1011 is the primary video and 0x1100 the first primary audio stream of a Blu-ray
        // clip. Coding types 0x1B and 0x81 stand for H.264 and AC-3.
        QCOMPARE(int(clip.video_streams[0].pid), 0x1011);
        QCOMPARE(int(clip.audio_streams[0].pid), 0x1100);
        QCOMPARE(int(clip.video_streams[0].coding_type), 0x1B);
        QCOMPARE(int(clip.audio_streams[0].coding_type), 0x81);
        // libbluray gives clip times in 90 kHz ticks, so the 3 second title spans about 270000.
        // The tolerance of 0.2 seconds leaves room for whole frames and for audio and video that
        // end apart, yet still separates 2 seconds from 3.
        const double seconds = double(clip.out_time - clip.in_time) / 90000.0;
        QVERIFY2(qAbs(seconds - (j % 2 ? 3.0 : 2.0)) < 0.2, qPrintable(QString::number(seconds)));
    }

    // Title j's own playlist M + 1 + j: its clip alone, one mark at its start.
    for (int j = 0; menus > 0 && j < titles; ++j) {
        PlaylistInfo own(disc.bd, menus + 1 + j);
        QVERIFY(own.info);
        QCOMPARE(clipIds(own.info), QStringList{BuildBDFileName(2 * menus + j)});
        QCOMPARE(int(own.info->mark_count), 1);
        // The single playlist and the shared one must cut the clip at the same ticks, or a title
        // would start or end differently depending on how it was reached.
        QCOMPARE(own.info->clips[0].in_time, all.info->clips[j].in_time);
        QCOMPARE(own.info->clips[0].out_time, all.info->clips[j].out_time);
    }

    // Menu playlists: the background clip 2m with the menu stream 2m + 1 beside it.
    for (int m = 0; m < menus; ++m) {
        PlaylistInfo menuList(disc.bd, m);
        QVERIFY(menuList.info);
        QCOMPARE(clipIds(menuList.info), QStringList{BuildBDFileName(2 * m)});
        QCOMPARE(int(menuList.info->clips[0].ig_stream_count), 1);
        // The menu stream is not a play item of its own, so its clip information is read straight
        // from the file instead of through the playlist.
        CLPI_CL* ig = bd_read_clpi(QFile::encodeName(bdClipInfoPath(dest, 2 * m + 1)).constData());
        QVERIFY(ig);
        // A BDAV source packet has 192 bytes: a 4 byte header and a 188 byte transport packet. The
        // count in the clip information must account for the whole stream file, with no partial
        // packet at the end.
        QCOMPARE(qint64(ig->clip.num_source_packets) * 192,
                 QFileInfo(bdStreamPath(dest, 2 * m + 1)).size());
        bd_free_clpi(ig);
    }
}

void TestBuild::streamAttributesReadBack_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<int>("videoFormat");
    QTest::addColumn<int>("videoRate");
    QTest::addColumn<QList<int>>("audioFormats");
    // The channel counts behind the audio columns are 5 and 8 here and 1 and 4 in the next row.
    // Blu-ray has one format code for the layouts above stereo, so 5, 8 and 4 channels are
    // expected as the same value.
    QTest::newRow("1080i 29.97 H.264 MBAFF, AC-3 5.0, LPCM 7.1")
        << testclips::h264Interlaced1080(QStringLiteral("build_1080i_50_71.m2ts"), {5}, {8})
        << int(BLURAY_VIDEO_FORMAT_1080I) << int(BLURAY_VIDEO_RATE_30000_1001)
        << QList<int>{BLURAY_AUDIO_FORMAT_MULTI_CHAN, BLURAY_AUDIO_FORMAT_MULTI_CHAN};
    QTest::newRow("576i 25 MPEG-2, AC-3 mono and 4.0")
        << testclips::mpeg2Interlaced576(QStringLiteral("build_576i_10_40.m2ts"), {1, 4})
        << int(BLURAY_VIDEO_FORMAT_576I) << int(BLURAY_VIDEO_RATE_25)
        << QList<int>{BLURAY_AUDIO_FORMAT_MONO, BLURAY_AUDIO_FORMAT_MULTI_CHAN};
    QTest::newRow("1080p 23.976 H.264, AC-3 stereo")
        << m_title1 << int(BLURAY_VIDEO_FORMAT_1080P) << int(BLURAY_VIDEO_RATE_24000_1001)
        << QList<int>{BLURAY_AUDIO_FORMAT_STEREO};
}

// What a player reads of each stream agrees with what FFmpeg says of it.
void TestBuild::streamAttributesReadBack() {
    QFETCH(QString, clip);
    QFETCH(int, videoFormat);
    QFETCH(QList<int>, audioFormats);
    QVERIFY2(!clip.isEmpty(), "ffmpeg could not make the clip");

    // With these options ffprobe prints one line per stream and no key names. The second field is
    // the field order for video, as in video|tt, and the channel count for audio, as in audio|2.
    const QString probed = testclips::ffprobe(
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_type,field_order,channels"), QStringLiteral("-of"),
         QStringLiteral("compact=p=0:nk=1"), clip});
    bool interlaced = false;
    QList<int> channels;
    for (const QString& line : probed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('|'));
        // tt and bb mark interlaced pictures with the top or the bottom field first. Audio counts
        // stop at the number of expected tracks, so lines repeated after them do not upset the
        // size check.
        if (f.value(0) == QLatin1String("video"))
            interlaced = f.value(1) == QLatin1String("tt") || f.value(1) == QLatin1String("bb");
        else if (f.value(0) == QLatin1String("audio") && channels.size() < audioFormats.size())
            channels << f.value(1).toInt();
    }
    const bool interlacedFormat = videoFormat == BLURAY_VIDEO_FORMAT_1080I ||
                                  videoFormat == BLURAY_VIDEO_FORMAT_576I ||
                                  videoFormat == BLURAY_VIDEO_FORMAT_480I;
    // Checks the source clip against the row before a disc is built. A clip encoded differently
    // than planned fails here and not as a supposed error of the build.
    QCOMPARE(interlaced, interlacedFormat);
    QCOMPARE(channels.size(), audioFormats.size());

    CBDMixInfo job;
    job.addVideo(clip);
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    Disc disc(dest);
    QVERIFY(disc.bd);
    // Fills libbluray's title list, which bd_get_title_info indexes. Without this call index 0
    // would refer to nothing.
    QCOMPARE(int(bd_get_titles(disc.bd, TITLES_ALL, 0)), 1);
    BLURAY_TITLE_INFO* title = bd_get_title_info(disc.bd, 0, 0);
    QVERIFY(title);
    QCOMPARE(int(title->clip_count), 1);
    const BLURAY_CLIP_INFO& c = title->clips[0];
    QCOMPARE(int(c.video_stream_count), 1);
    QCOMPARE(int(c.video_streams[0].format), videoFormat);
    // QTEST fetches the expected value from the named column itself, which is why videoRate has no
    // QFETCH above.
    QTEST(int(c.video_streams[0].rate), "videoRate");
    QCOMPARE(int(c.audio_stream_count), audioFormats.size());
    for (int k = 0; k < audioFormats.size(); ++k) {
        QCOMPARE(int(c.audio_streams[k].format), audioFormats[k]);
        // The second comparison derives the format from the channel count ffprobe found: 1 is
        // mono, 2 is stereo, anything else multi-channel. The disc therefore has to agree with the
        // stream itself and not just with the row's table.
        QCOMPARE(int(c.audio_streams[k].format), channels[k] == 1 ? int(BLURAY_AUDIO_FORMAT_MONO)
                                                 : channels[k] == 2
                                                     ? int(BLURAY_AUDIO_FORMAT_STEREO)
                                                     : int(BLURAY_AUDIO_FORMAT_MULTI_CHAN));
        QCOMPARE(int(c.audio_streams[k].rate), int(BLURAY_AUDIO_RATE_48));
    }
    bd_free_title_info(title);
}

// The page is full HD whatever the background's size; the rate is the background's.
void TestBuild::menuTakesRateOfBackground() {
    const QString pal = testclips::h264Ac3(QStringLiteral("build_menu_pal.m2ts"), 720, 576,
                                           QStringLiteral("25"), 1.0);
    QVERIFY(!pal.isEmpty());
    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    fillMenu(menu);
    // Replaces the background that fillMenu had set. At 720x576 and 25 frames per second it
    // differs from the menu page in size and from the title in rate, so a value taken from the
    // wrong place shows.
    menu->setVideoFile(pal);
    job.addVideo(m_title1);
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(path(QStringLiteral("disc")), subtitles), 0);
    // 3 is the Blu-ray rate code for 25 frames per second, the same value as BLURAY_VIDEO_RATE_25.
    QCOMPARE(int(menu->frameRate()), 3);
    QCOMPARE(menu->width(), 1920);
    QCOMPARE(menu->height(), 1080);
}

void TestBuild::menuMusicPlaysFirst_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("music replaces the background's sound") << false;
    QTest::newRow("background's sound kept after the music") << true;
}

// Menu music under a video background is the clip's first audio stream, the one
// players play (mono here; the background's own sound is stereo).
void TestBuild::menuMusicPlaysFirst() {
    QFETCH(bool, keep);
    // One mono sine tone. The single channel is the tracer: wherever one channel is found below it
    // must be the music, and two channels must be the background's sound.
    const QString music = testclips::generate(
        QStringLiteral("build_menu_music.flac"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=48000:duration=2"), QStringLiteral("-ac"),
         QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("flac")});
    QVERIFY(!music.isEmpty());
    CBDMixInfo job;
    // FLAC is not among the Blu-ray audio codecs, so the job is run with the preparation of its
    // inputs switched on.
    job.setPrepareInputs(true);
    CBDMenu* menu = job.createMenu();
    fillMenu(menu);
    menu->addAudioFile(music, QString());
    menu->setKeepBackgroundAudio(keep);
    job.addVideo(m_title1);
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    // Channel counts in PID order. With the background's sound kept, 0x1100 carries the mono music
    // and 0x1101 the stereo sound; otherwise the music is the one audio stream.
    const QList<int> expected = keep ? QList<int>{1, 2} : QList<int>{1};
    // FFmpeg: audio streams by PID, with their channels.
    const QString probed = testclips::ffprobe(
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("a"), QStringLiteral("-show_entries"), QStringLiteral("stream=id,channels"),
         QStringLiteral("-of"), QStringLiteral("compact=p=0"), bdStreamPath(dest, 0)});
    // Keyed by PID, so a stream that ffprobe lists more than once still counts as one when the
    // sizes are compared.
    QMap<int, int> channelsByPid;
    for (const QString& line : probed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QMap<QString, QString> f;
        for (const QString& pair : line.split(QLatin1Char('|')))
            f.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        // Here the lines carry key names, as in id=0x1100|channels=1. Base 0 makes toInt honour
        // the 0x prefix; with base 10 the conversion would fail and give 0 for the PID.
        channelsByPid.insert(f.value(QStringLiteral("id")).toInt(nullptr, 0),
                             f.value(QStringLiteral("channels")).toInt());
    }
    QCOMPARE(channelsByPid.size(), expected.size());
    for (int k = 0; k < expected.size(); ++k)
        QCOMPARE(channelsByPid.value(0x1100 + k), expected[k]);

    // libbluray: the clip's program lists the music first.
    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(bdClipInfoPath(dest, 0)).constData());
    QVERIFY(cl);
    QList<int> pids, formats;
    for (int p = 0; p < cl->program.num_prog; ++p)
        for (int i = 0; i < cl->program.progs[p].num_streams; ++i) {
            const CLPI_PROG_STREAM& st = cl->program.progs[p].streams[i];
            // The clip's program lists video and audio together. Other classes are skipped, so the
            // position in the two lists is the order of the audio streams.
            if (CodeType2StreamClass(st.coding_type) != BD_STREAM_CLASS_AUDIO)
                continue;
            pids << st.pid;
            formats << st.format;
        }
    // Released before the comparisons, since a failing one returns from the function. The PIDs and
    // formats have been copied by then.
    bd_free_clpi(cl);
    // The outer parentheses keep the commas of the braced lists from being read as further macro
    // arguments.
    QCOMPARE(pids, (keep ? QList<int>{0x1100, 0x1101} : QList<int>{0x1100}));
    QCOMPARE(formats.value(0), int(BLURAY_AUDIO_FORMAT_MONO));
    if (keep)
        QCOMPARE(formats.value(1), int(BLURAY_AUDIO_FORMAT_STEREO));
}

// Same job twice into the same place: progress from 0 to 100 each time, the
// same bytes, and the inputs as they were, subtitles included.
void TestBuild::twoBuildsGiveTheSameDisc() {
    const QString subs = sup();
    QVERIFY(!subs.isEmpty());
    CBDMixInfo job;
    fillMenu(job.createMenu());
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    // The first entry of a subtitle list is the path of the title it belongs to, and the meta
    // lines follow. Here the second title gets the subtitles and the first has none.
    QVector<QStringList> subtitles{
        {m_title2, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)}};
    // The raw header bytes of both buttons before the first build. They are compared again after
    // each run, because a build that changed the model would make a second build start from
    // different input.
    QByteArray headers[2];
    for (int b = 0; b < 2; ++b)
        headers[b] =
            QByteArray(reinterpret_cast<const char*>(job.menu(0)->button(b)->buttonHeader()),
                       CBDButton::HeaderSize);
    const QByteArray input = fileDigest(m_title2);
    const QString dest = path(QStringLiteral("disc"));

    QMap<QString, QByteArray> first;
    for (int run = 0; run < 2; ++run) {
        // A new log for each run. The previous one has disconnected at the end of its scope, so
        // the figures of the two builds do not mix.
        ProgressLog log(job);
        QCOMPARE(job.createBDMovie(dest, subtitles), 0);
        // Without this the worker's queued reports would be missing from the values, or would turn
        // up during the next run.
        log.flush();
        QVERIFY(!log.values.isEmpty());
        QVERIFY2(log.values.first() < 5.0, qPrintable(QString::number(log.values.first())));
        QCOMPARE(log.values.last(), 100.0);
        for (double v : log.values)
            QVERIFY2(v >= 0.0 && v <= 100.0, qPrintable(QString::number(v)));

        QCOMPARE(fileDigest(m_title2), input);
        // Nothing of the subtitle job is left beside the tree.
        QCOMPARE(topLevelEntries(dest),
                 (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
        for (int b = 0; b < 2; ++b)
            QCOMPARE(
                QByteArray(reinterpret_cast<const char*>(job.menu(0)->button(b)->buttonHeader()),
                           CBDButton::HeaderSize),
                headers[b]);
        const QMap<QString, QByteArray> tree = treeDigest(dest);
        // The first tree becomes the reference and the second run, made over the finished disc,
        // must match it file by file. Anything that varies between builds, such as a time stamp or
        // a leftover, would show here.
        if (run == 0)
            first = tree;
        else
            QCOMPARE(tree, first);
    }
    // The subtitled title is not its input file any more.
    QVERIFY(first.value(QStringLiteral("BDMV/STREAM/00003.m2ts")) != input);
}

// Stages weighed by the clips' file sizes: with menus of 10 MB and titles of
// 1000 MB and 3000 MB (the second with subtitles), half of the second title's
// subtitle job is 31.9 % of the build. Sparse files give the sizes; the build
// stops at the menu, which is no transport stream.
// Streams placed by hard link: the same disc, byte for byte, as with copies, and
// each stream file is its source under a second name.
void TestBuild::linkedStreamsAreTheSources() {
    // Sources beside the discs, so that they share a file system.
    const QString sources[] = {path(QStringLiteral("menu.m2ts")),
                               path(QStringLiteral("title.m2ts"))};
    // A hard link cannot cross file systems, and the shared clips may lie on another one than the
    // temporary folder.
    QVERIFY(QFile::copy(m_menuClip, sources[0]) && QFile::copy(m_title1, sources[1]));
    QMap<QString, QByteArray> discs[2];
    for (int link = 0; link < 2; ++link) {
        CBDMixInfo job;
        fillMenu(job.createMenu());
        job.menu(0)->setVideoFile(sources[0]);
        job.addVideo(sources[1]);
        job.setLinkStreams(link == 1);
        const QString dest = path(link ? QStringLiteral("linked") : QStringLiteral("copied"));
        QVector<QStringList> subtitles;
        QCOMPARE(job.createBDMovie(dest, subtitles), 0);
        discs[link] = discfixture::treeDigest(dest);
        for (int clip = 0; clip < 2; ++clip) {
            struct stat source, stream;
            QCOMPARE(::stat(QFile::encodeName(sources[clip]).constData(), &source), 0);
            // Source 0 is the menu background, clip 0, and source 1 is the title, clip 2. Clip 1
            // is left out because it is the menu stream, which has no source file to be linked to.
            const QString streamPath = bdStreamPath(dest, clip == 0 ? 0 : 2);
            QCOMPARE(::stat(QFile::encodeName(streamPath).constData(), &stream), 0);
            // Two names refer to one file when both inode and device agree, as inode numbers are
            // unique within one file system only. The comparison works both ways: the copied disc
            // must not share its files with the sources.
            QCOMPARE(stream.st_ino == source.st_ino && stream.st_dev == source.st_dev, link == 1);
        }
    }
    QCOMPARE(discs[1], discs[0]);
}

void TestBuild::progressAccounting() {
    const qint64 mb = 1000 * 1000;
    // Resizing sets the length without writing the data. The result is the file's path, or an
    // empty string when the file could not be made.
    auto sparse = [this](const QString& name, qint64 size) {
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly) && f.resize(size) ? f.fileName() : QString();
    };
    CBDMixInfo job;
    job.createMenu()->setVideoFile(sparse(QStringLiteral("menu.m2ts"), 10 * mb));
    job.addVideo(sparse(QStringLiteral("t1.m2ts"), 1000 * mb));
    job.addVideo(sparse(QStringLiteral("t2.m2ts"), 3000 * mb));
    QVector<QStringList> subtitles{{job.video(1), QStringLiteral("S_HDMV/PGS, \"x.sup\"")}};
    // The build is meant to fail. What matters is that the stage sizes are worked out by then and
    // can still be read from the job.
    QVERIFY(job.createBDMovie(path(QStringLiteral("disc")), subtitles) != 0);

    // The menu and the first title count twice with their file size, the subtitled second title
    // three times. In MB that is 2 * 10 + 2 * 1000 + 3 * 3000 = 11020.
    const QVector<qint64> stages{10 * mb,   10 * mb,   1000 * mb, 1000 * mb,
                                 3000 * mb, 3000 * mb, 3000 * mb};
    QCOMPARE(job.progressStages(), stages);
    QCOMPARE(job.totalSize(), 11020 * mb);
    // Index 4 is the fifth stage, the first of the second title. The four stages before it add up
    // to 2020 MB and half of this one is 1500 MB, so 3520 / 11020 gives 31.94 %, which is 319
    // after scaling by 10 and rounding.
    job.setDispositionIndex(4);
    // Attached after the build, so the one report counted is the one from the direct callback
    // below.
    QSignalSpy spy(&job, &CBDMixInfo::onProgress);
    TSMuxerCallback(&job, 50.0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(qRound(spy.at(0).at(0).toDouble() * 10), 319);
}

void TestBuild::subtitleListsMatchTitles_data() {
    QTest::addColumn<bool>("firstIsTitle");
    QTest::addColumn<bool>("withLine");
    QTest::newRow("path of no title") << false << true;
    QTest::newRow("title path only") << true << false;
}

// Lists that belong to no title, or hold no meta line, add no stage and no job.
void TestBuild::subtitleListsMatchTitles() {
    QFETCH(bool, firstIsTitle);
    QFETCH(bool, withLine);
    const QString subs = sup();
    CBDMixInfo job;
    job.addVideo(m_title1);
    QStringList list{firstIsTitle ? m_title1 : m_title1 + QStringLiteral(".other")};
    if (withLine)
        list << QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs);
    // The leading empty list has not even a title path, and the build has to pass over it as well.
    QVector<QStringList> subtitles{QStringList(), list};
    const QString dest = path(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);
    const qint64 size = QFileInfo(m_title1).size();
    // Two stages mean that no subtitle job was planned; a title with subtitles has three. The
    // digest that follows shows that the clip is the source unchanged.
    QCOMPARE(job.progressStages(), (QVector<qint64>{size, size}));
    QCOMPARE(fileDigest(bdStreamPath(dest, 0)), fileDigest(m_title1));
}

// A title with PGS lines: the player finds the subtitle stream in the title's play item.
void TestBuild::subtitledTitleListsPgStream() {
    const QString subs = sup();
    CBDMixInfo job;
    job.addVideo(m_title1);
    QVector<QStringList> subtitles{
        {m_title1, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)}};
    const QString dest = path(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);
    const qint64 size = QFileInfo(m_title1).size();
    QCOMPARE(job.progressStages(), (QVector<qint64>{size, size, size}));

    Disc disc(dest);
    QVERIFY(disc.bd);
    // Without menus the titles' playlist has number 0.
    PlaylistInfo all(disc.bd, 0);
    QVERIFY(all.info);
    QCOMPARE(int(all.info->clip_count), 1);
    const BLURAY_CLIP_INFO& clip = all.info->clips[0];
    QCOMPARE(int(clip.video_stream_count), 1);
    QCOMPARE(int(clip.audio_stream_count), 1);
    QCOMPARE(int(clip.pg_stream_count), 1);
    // 0x90 is the coding type of a presentation graphics stream, the form in which Blu-ray carries
    // subtitles. The language below comes from the lang value of the meta line.
    QCOMPARE(int(clip.pg_streams[0].coding_type), 0x90);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(clip.pg_streams[0].lang)), QByteArray("fre"));
}

// The stage's failure on the second title ends the build with its code and
// message; the earlier disc in the destination stays as it was, and nothing of
// the failed build is left beside it.
void TestBuild::failureOnSecondTitleKeepsEarlierDisc() {
    const QString aac = aacClip(QStringLiteral("build_aac.m2ts"));
    QVERIFY(!aac.isEmpty());
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    {
        CBDMixInfo earlier;
        earlier.addVideo(m_title2);
        QCOMPARE(earlier.createBDMovie(dest, subtitles), 0);
    }
    // Digests and top-level names are taken separately: the first show that the earlier files are
    // untouched, the second that no extra entry has appeared.
    const QMap<QString, QByteArray> earlierDisc = treeDigest(dest);
    const QStringList earlierEntries = topLevelEntries(dest);

    CBDMixInfo job;
    fillMenu(job.createMenu());
    job.addVideo(m_title1);
    job.addVideo(aac);
    // The AAC title comes after a menu and a good title, so the build has already passed usable
    // inputs when it fails. Input preparation is left off here; with it on, such a title is
    // converted, as a row of parallelTitlesMatchSerial shows.
    QCOMPARE(job.createBDMovie(dest, subtitles), 4);
    QVERIFY2(
        job.errorMessage().startsWith(QStringLiteral("Unsupported audio stream in media file")),
        qPrintable(job.errorMessage()));
    QVERIFY(!job.errorMessage().contains(QLatin1Char('\n')));
    QCOMPARE(treeDigest(dest), earlierDisc);
    QCOMPARE(topLevelEntries(dest), earlierEntries);
}

void TestBuild::parallelTitlesMatchSerial_data() {
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<int>("subtitled"); // the title with PGS lines, -1 for none
    QTest::addColumn<bool>("link");
    QTest::addColumn<bool>("prepare"); // inputs planned (and prepared) first
    // The expected result code. A row with -1 accepts whatever failure occurs, as long as the
    // serial and the parallel build agree on it.
    QTest::addColumn<int>("result");
    // Rows name their clips by key, not by path, because the row's temporary folder does not exist
    // yet when this function runs. The test maps the keys to files.
    const QString t1 = QStringLiteral("title1"), t2 = QStringLiteral("title2");
    const QString aac = QStringLiteral("aac"), junk = QStringLiteral("junk");
    QTest::newRow("one title") << false << QStringList{t1} << -1 << false << false << 0;
    QTest::newRow("one title, menu") << true << QStringList{t2} << -1 << false << false << 0;
    QTest::newRow("one title fails its probe")
        << false << QStringList{aac} << -1 << false << false << 4;
    QTest::newRow("five titles") << false << QStringList{t1, t2, t1, t2, t1} << -1 << false << false
                                 << 0;
    QTest::newRow("menu, four titles, the second subtitled")
        << true << QStringList{t2, t1, t2, t1} << 1 << false << false << 0;
    QTest::newRow("linked titles") << false << QStringList{t1, t2, t1} << -1 << true << false << 0;
    QTest::newRow("second title fails its probe")
        << true << QStringList{t1, aac, t2, t1} << -1 << false << false << 4;
    // Two bad titles in one job: whichever thread meets its failure first, the parallel build must
    // report the same one as the serial build.
    QTest::newRow("second and fourth titles no streams")
        << false << QStringList{t1, junk, t2, junk} << -1 << false << false << -1;
    QTest::newRow("planned inputs, second and fourth titles no media")
        << false << QStringList{t1, junk, t2, QStringLiteral("junk2")} << -1 << false << true << -1;
    QTest::newRow("planned inputs, an AAC title converted")
        << false << QStringList{t1, aac, t2} << -1 << false << true << 0;
}

// Titles worked on side by side give the disc, the result and the message of
// one title after the other, and the progress still only rises.
void TestBuild::parallelTitlesMatchSerial() {
    QFETCH(bool, menu);
    QFETCH(QStringList, titles);
    QFETCH(int, subtitled);
    QFETCH(bool, link);
    QFETCH(bool, prepare);
    QFETCH(int, result);

    QMap<QString, QString> clips;
    clips[QStringLiteral("title1")] = path(QStringLiteral("t1.m2ts"));
    clips[QStringLiteral("title2")] = path(QStringLiteral("t2.m2ts"));
    // Copies in the row's folder, so that the row with linked titles finds its sources on the same
    // file system as the disc.
    QVERIFY(QFile::copy(m_title1, clips[QStringLiteral("title1")]));
    QVERIFY(QFile::copy(m_title2, clips[QStringLiteral("title2")]));
    clips[QStringLiteral("aac")] = aacClip(QStringLiteral("build_aac.m2ts"));
    QVERIFY(!clips[QStringLiteral("aac")].isEmpty());
    {
        QFile junk(path(QStringLiteral("junk.m2ts")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The length of 1000 source packets, but filled with one byte value that is not the
        // transport sync byte 0x47, so no packet can be recognised in it.
        junk.write(QByteArray(192 * 1000, '\x5a'));
        clips[QStringLiteral("junk")] = junk.fileName();
    }
    // Another file of the same bytes: a message names which one failed.
    clips[QStringLiteral("junk2")] = path(QStringLiteral("junk2.m2ts"));
    QVERIFY(QFile::copy(clips[QStringLiteral("junk")], clips[QStringLiteral("junk2")]));
    const QString subs = sup();
    QVERIFY(!subs.isEmpty());

    const QString dest = path(QStringLiteral("disc"));
    int results[2] = {0, 0};
    QString messages[2];
    QMap<QString, QByteArray> discs[2];
    for (int run = 0; run < 2; ++run) {
        // Clears the disc of the previous run. If the parallel build failed, an earlier disc left
        // in place would otherwise be taken for its result.
        QDir(dest).removeRecursively();
        CBDMixInfo job;
        // Run 0 works on one title at a time and gives the reference; run 1 may work on up to
        // four.
        job.setParallelTitles(run == 0 ? 1 : 4);
        job.setLinkStreams(link);
        job.setPrepareInputs(prepare);
        if (menu)
            fillMenu(job.createMenu());
        for (const QString& title : titles)
            job.addVideo(clips.value(title));
        QVector<QStringList> subtitles;
        if (subtitled >= 0)
            subtitles.append(
                {job.video(subtitled), QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)});
        // Records in emission order without an event loop. A log fed by queued events would show
        // the order of delivery and could hide a step back between threads.
        EmittedProgress progress(job);
        results[run] = job.createBDMovie(dest, subtitles);
        messages[run] = job.errorMessage();
        discs[run] = treeDigest(dest);
        // A build whose first step fails may have nothing to report.
        QVERIFY(results[run] != 0 || !progress.values.isEmpty());
        // Equal neighbours are allowed; just a fall is an error. The message names the run and
        // both figures, since a failure that depends on timing is hard to repeat.
        for (int i = 1; i < progress.values.size(); ++i)
            QVERIFY2(progress.values[i] >= progress.values[i - 1],
                     qPrintable(QStringLiteral("run %1: %2 after %3")
                                    .arg(run)
                                    .arg(progress.values[i])
                                    .arg(progress.values[i - 1])));
        if (results[run] == 0)
            QCOMPARE(progress.values.last(), 100.0);
    }
    if (result >= 0)
        QCOMPARE(results[0], result);
    else
        QVERIFY(results[0] != 0);
    // The serial run was checked against the row above, so from here equality is enough: same
    // code, same message and same files, also when both builds failed.
    QCOMPARE(results[1], results[0]);
    QCOMPARE(messages[1], messages[0]);
    QCOMPARE(discs[1], discs[0]);
    // A successful disc holds every title's clip; a failed build leaves none.
    const int firstTitleClip = menu ? 2 : 0;
    for (int j = 0; j < titles.size(); ++j) {
        const QString clip = BuildBDFileName(firstTitleClip + j);
        // One comparison covers both outcomes: the clip must be present exactly when the build
        // succeeded. With a menu, title 0 is looked for as 00002, without one as 00000.
        QCOMPARE(discs[0].contains(QStringLiteral("BDMV/STREAM/") + clip + QStringLiteral(".m2ts")),
                 results[0] == 0);
        QCOMPARE(
            discs[0].contains(QStringLiteral("BDMV/CLIPINF/") + clip + QStringLiteral(".clpi")),
            results[0] == 0);
    }
}

void TestBuild::destinationCannotBeMade() {
    // A plain file stands where the destination's parent folder would have to be, so the folder
    // cannot be created below it.
    QFile blocker(path(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CBDMixInfo job;
    job.addVideo(m_title1);
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(path(QStringLiteral("file/disc")), subtitles), 1);
    QCOMPARE(job.errorMessage(), QStringLiteral("Can not create destination folder."));
}

void TestBuild::badModel_data() {
    // Selects the case in badModel() that damages the model; the numbers are mere labels. Messages
    // count menus and buttons from 1, so "Menu 2, button 2" is index 1 in both.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("256 buttons") << 0 << 15
                                 << "Menu 2 has 256 buttons; a menu can hold at most 255.";
    // 1800 + 200 = 2000 exceeds the page width of 1920.
    QTest::newRow("selected image past the right edge")
        << 1 << 15
        << "Menu 2, button 2: the selected image (200x80 at 1800,100) does not fit in the "
           "1920x1080 menu page.";
    // At y = 1000 the 80 pixel high selected image just fits, as 1000 + 80 = 1080, while the
    // activated one with 120 pixels reaches 1120. The message must therefore blame the activated
    // image.
    QTest::newRow("activated image past the bottom")
        << 2 << 15
        << "Menu 2, button 2: the activated image (200x120 at 400,1000) does not fit in the "
           "1920x1080 menu page.";
    QTest::newRow("default button that is no button")
        << 4 << 15 << "Menu 2: the default button 7 is the id of none of its buttons.";
    QTest::newRow("65536 commands on a button")
        << 5 << 15
        << "Menu 2, button 2 has 65536 navigation commands; a button can hold at most 65535.";
    QTest::newRow("65534 titles") << 3 << 16
                                  << "The disc can hold at most 65533 titles; the job has 65534.";
}

// A model no player can show fails before anything is written.
void TestBuild::badModel() {
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, message);
    CBDMixInfo job;
    // The first menu stays valid and the second is the one damaged, so the test also shows that
    // the check goes past the first menu and reports the right number.
    fillMenu(job.createMenu());
    CBDMenu* menu = job.createMenu();
    fillMenu(menu);
    job.addVideo(m_title1);
    CBDButton* second = menu->button(1);
    switch (kind) {
    case 0:
        // Starts at 2 because fillMenu has already made two buttons, which gives 256 in all, one
        // more than allowed.
        for (int b = 2; b < 256; ++b)
            menu->createButton();
        break;
    case 1:
        testsupport::ButtonRecord(second).x(1800);
        break;
    case 2:
        testsupport::ButtonRecord(second).y(1000);
        second->setActivatedImage(buttonImage(200, 120, qRgb(1, 2, 3)));
        break;
    case 3:
        // One title is in the job already, so counting from 1 brings the total to 65534, one above
        // the limit.
        for (int j = 1; j < 65534; ++j)
            job.addVideo(m_title1);
        break;
    case 4:
        // The menu's two buttons have the ids 0 and 1, so 7 belongs to neither.
        menu->setDefaultButton(7);
        break;
    case 5: {
        BD_COMMAND nop;
        std::memset(&nop, 0, sizeof nop);
        // Starts from the commands the button already has, so the total is exactly 65536 however
        // many addButton put there.
        for (int c = second->commandCount(); c < 65536; ++c)
            second->addCommand(nop);
        break;
    }
    }
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(dest, subtitles), code);
    QCOMPARE(job.errorMessage(), message);
    // Not even the destination folder may exist, which shows that the model is checked before the
    // build touches the disk.
    QVERIFY(!QFileInfo::exists(dest));
}

using Chapters = QVector<qint64>;

void TestBuild::badChapters_data() {
    QTest::addColumn<bool>("menus");
    QTest::addColumn<Chapters>("first");
    QTest::addColumn<Chapters>("second");
    QTest::addColumn<QString>("message");
    // The times 0 to 999 in milliseconds, rising and without repeats. Slices of it break the limit
    // on the count and no other rule.
    Chapters thousand;
    for (int c = 0; c < 1000; ++c)
        thousand << c;
    Chapters sixHundred = thousand.mid(0, 600);
    Chapters fiveHundred = thousand.mid(0, 500);
    QTest::newRow("out of order")
        << true << Chapters{} << Chapters{0, 1500, 1000}
        << "Title 2: the chapter time 0:00:01.000 comes after 0:00:01.500; chapter times must "
           "rise.";
    QTest::newRow("duplicated") << true << Chapters{} << Chapters{0, 1000, 1000}
                                << "Title 2: the chapter time 0:00:01.000 is given twice.";
    QTest::newRow("negative") << false << Chapters{-500, 1000} << Chapters{}
                              << "Title 1: the chapter time -0:00:00.500 is negative.";
    QTest::newRow("1000 chapters") << true << Chapters{} << thousand
                                   << "Title 2 has 1000 chapters; a title can hold at most 999.";
    // The title's start is a chapter too.
    QTest::newRow("999 chapters after the start")
        << true << Chapters{} << thousand.mid(1)
        << "Title 2 has 1000 chapters; a title can hold at most 999.";
    // 600 and 500 chapters are each within the limit of one title, but without menus both titles
    // share playlist 0 and the sum of 1100 is too much.
    QTest::newRow("1100 chapters in playlist 0 without menus")
        << false << sixHundred << fiveHundred
        << "The titles have 1100 chapters in all; a disc without menus keeps them in one "
           "playlist, which can hold at most 999.";
    // 60000 ms is one minute, far beyond the 3 second clip. The expected text stops at the whole
    // seconds of the title's end, because the exact fraction depends on the encoded clip.
    QTest::newRow("past the end") << true << Chapters{} << Chapters{0, 60000}
                                  << "Title 2: the chapter time 0:01:00.000 lies past the "
                                     "title's end (0:00:03.";
}

// Chapter times that cannot be marks fail with the title and the value; no
// disc is written.
void TestBuild::badChapters() {
    QFETCH(bool, menus);
    QFETCH(Chapters, first);
    QFETCH(Chapters, second);
    QFETCH(QString, message);
    CBDMixInfo job;
    if (menus)
        fillMenu(job.createMenu());
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    // Titles are indexed from 0 here, whereas the messages count from 1: index 1 is "Title 2".
    job.setChapters(0, first);
    job.setChapters(1, second);
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(dest, subtitles), int(BD_BUILD_BAD_CHAPTERS));
    // A prefix is enough, as one row gives just the beginning of its message. The full text is
    // printed when the check fails.
    QVERIFY2(job.errorMessage().startsWith(message), qPrintable(job.errorMessage()));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/BDMV")));
}

void TestBuild::writeFailures_data() {
    QTest::addColumn<QString>("blocked");
    // The percentage decides which file is the first to hit the block. The same folder blocked
    // later lets earlier files through and makes another one fail, as the two PLAYLIST rows show
    // with 00000 and 00001.
    QTest::addColumn<double>("from");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("file");
    // The menu's two stages come first, then the title's; the folder is blocked
    // at the first progress report at or past `from` (-1: the end of the menu's
    // stages, before the title's scan and copy begin side by side).
    QTest::newRow("menu playlist") << "BDMV/PLAYLIST" << 1.0 << 13 << "BDMV/PLAYLIST/00000.mpls";
    QTest::newRow("title stream file") << "BDMV/STREAM" << -1.0 << 12 << "BDMV/STREAM/00002.m2ts";
    QTest::newRow("titles' playlist")
        << "BDMV/PLAYLIST" << 40.0 << 13 << "BDMV/PLAYLIST/00001.mpls";
    // The menu's own stream and clip information can still be blocked at the 100 % report, since
    // the build writes them after it. With one menu they have number 1, next to the background's
    // 0.
    QTest::newRow("menu stream") << "BDMV/STREAM" << 100.0 << 13 << "BDMV/STREAM/00001.m2ts";
    QTest::newRow("menu clip information")
        << "BDMV/CLIPINF" << 100.0 << 13 << "BDMV/CLIPINF/00001.clpi";
    QTest::newRow("backup of the clip information")
        << "BDMV/BACKUP/CLIPINF" << 40.0 << 14 << "BDMV/BACKUP/CLIPINF/00000.clpi";
    QTest::newRow("backup of the playlists")
        << "BDMV/BACKUP/PLAYLIST" << 40.0 << 14 << "BDMV/BACKUP/PLAYLIST/00000.mpls";
}

// A file that cannot be written fails the build with a message naming it.
void TestBuild::writeFailures() {
    QFETCH(QString, blocked);
    QFETCH(double, from);
    QFETCH(int, code);
    QFETCH(QString, file);
    CBDMixInfo job;
    fillMenu(job.createMenu());
    job.addVideo(m_title1);
    if (from < 0) {
        // The stages are menu, menu, title, title, so the menu's share is 2m / (2m + 2t) = m / (m
        // + t). Sizes of 10 and 20 MB would give 33.3 %. The tiny amount taken off keeps a
        // rounding difference from delaying the block to a later report.
        const double menu = QFileInfo(m_menuClip).size(), title = QFileInfo(m_title1).size();
        from = 100.0 * menu / (menu + title) - 1e-9;
    }
    const QString dest = path(QStringLiteral("disc"));
    // The tree grows in the build's work folder; the message names the file as
    // it would lie in the destination.
    OnProgress block(job, from,
                     [&] { blockFolder(buildWorkFolder(dest) + QLatin1Char('/') + blocked); });
    QVector<QStringList> subtitles;
    const int result = job.createBDMovie(dest, subtitles);
    // Checked before the code and the message: if the threshold was not reached, no folder was
    // blocked and the other results would say nothing.
    QVERIFY(block.done);
    QCOMPARE(result, code);
    // Paths in messages use the platform's separators, so the expected path is converted in the
    // same way.
    QVERIFY2(job.errorMessage().contains(QDir::toNativeSeparators(dest + QLatin1Char('/') + file)),
             qPrintable(job.errorMessage()));
    // The destination was made by the failed build; it goes with it.
    QVERIFY(!QFileInfo::exists(dest));
}

// Supplies main() with the application object whose event loop ProgressLog::flush() needs. The
// class is declared in a .cpp file, so the generated moc code has to be included after it.
QTEST_MAIN(TestBuild)
#include "tst_build.moc"
