/*
 * Checks that a Blu-ray image written by DiscImage, or directly by a CBDMixInfo build, holds the
 * same files as a disc folder and plays the same in libbluray. initTestCase() makes the reference
 * folder and image that later tests read, so those tests must leave them and the source clips
 * unchanged. Playback is compared through play(), which runs a scripted menu session and records
 * it in a Session while overlayProc() adds the pictures. File content is compared separately,
 * through maps from path to digest. The other tests work in temporary folders of their own and
 * check results, messages and which files remain.
 */
#include "imagereader.h"
#include "support/discfixture.h"
#include "support/supfile.h"
#include "support/testclips.h"
#include "tools/clirun.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/udf/discimage.h>

#include <libbluray/bluray.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace discfixture;

namespace {

// What a player did with a disc: titles and their playlists, the events of a
// scripted session (menu, RIGHT, ENTER, title 2), the pictures drawn on the
// graphics plane and a digest of every byte it read.
struct Session {
    bool opened = false;
    QStringList titles;
    QStringList events;
    QStringList drawn;
    // Raw SHA-1 of the stream data in reading order, not the data itself. It stays empty if the
    // disc does not open.
    QByteArray bytesRead;
    // Grows in step with drawn. play() waits on it to see that the menu has appeared or been
    // redrawn.
    int drawCount = 0;
    bool sawTitle2 = false;
};

// libbluray calls this during reads with the handle given at registration, which is the Session
// that play() is filling. Other planes and commands, and draws without a picture, are left out, so
// drawCount counts menu pictures alone.
void overlayProc(void* handle, const BD_OVERLAY* const ov) {
    auto* s = static_cast<Session*>(handle);
    if (!ov || ov->plane != BD_OVERLAY_IG || ov->cmd != BD_OVERLAY_DRAW || !ov->img)
        return;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    int rows = 0;
    // The run-length data carries no element count. A row ends with an element of length 0, so the
    // loop stops after ov->h such elements: a picture 90 rows high ends at the 90th. Stopping by
    // any other measure could read past the data.
    for (const BD_PG_RLE_ELEM* e = ov->img; rows < ov->h; ++e) {
        // The row ends are hashed along with the runs, so the digest depends on how the runs are
        // split into rows.
        hash.addData(QByteArray::fromRawData(reinterpret_cast<const char*>(e), sizeof *e));
        if (e->len == 0)
            ++rows;
    }
    // Position and size stand beside the digest, so the right picture in the wrong place still
    // counts as a difference.
    s->drawn << QStringLiteral("%1,%2 %3x%4 %5")
                    .arg(ov->x)
                    .arg(ov->y)
                    .arg(ov->w)
                    .arg(ov->h)
                    .arg(QString::fromLatin1(hash.result().toHex()));
    ++s->drawCount;
}

// Plays the disc folder or image at the given path by a fixed script and returns what was seen. If
// the disc cannot be opened, the Session comes back with opened false and the rest empty, so
// callers must check opened before comparing two sessions.
Session play(const QString& disc) {
    Session s;
    BLURAY* bd = bd_open(QFile::encodeName(disc).constData(), nullptr);
    if (!bd)
        return s;
    s.opened = true;
    // TITLES_ALL with a minimum length of 0 filters nothing out, so short or repeated playlists
    // are listed too.
    const uint32_t count = bd_get_titles(bd, TITLES_ALL, 0);
    for (uint32_t t = 0; t < count; ++t) {
        BLURAY_TITLE_INFO* info = bd_get_title_info(bd, t, 0);
        if (!info)
            continue;
        s.titles << QStringLiteral("playlist %1: %2 ticks, %3 clips, %4 marks")
                        .arg(info->playlist)
                        .arg(info->duration)
                        .arg(info->clip_count)
                        .arg(info->mark_count);
        // The title info belongs to the caller and has to be freed after its numbers are copied
        // into the text.
        bd_free_title_info(info);
    }
    // libbluray keeps the address of the local s, so s has to outlive the player. bd_close() below
    // runs before s is returned.
    bd_register_overlay_proc(bd, &s, overlayProc);
    QCryptographicHash bytes(QCryptographicHash::Sha1);
    // Reads until done() holds. The condition is tested before each read, so one that is already
    // true reads nothing. The limit of 4000 reads of 6144 bytes, about 24.6 MB, ends a session
    // that never reaches its goal; that shows up later in the recorded fields, as no error is
    // returned here.
    auto readUntil = [&](auto done) {
        unsigned char buf[6144];
        for (int i = 0; i < 4000 && !done(); ++i) {
            BD_EVENT ev;
            // One call can deliver data, an event or both. A result of 0 is not an end: the loop
            // goes on, since menus and title changes may bring events without data.
            const int n = bd_read_ext(bd, buf, sizeof buf, &ev);
            if (n > 0)
                bytes.addData(QByteArray::fromRawData(reinterpret_cast<const char*>(buf), n));
            // Empties the event queue before done() is tested again, so a condition sees what
            // happened up to this read.
            while (ev.event != BD_EVENT_NONE) {
                // Only these kinds of event are recorded and compared; others are taken off the
                // queue and dropped.
                if (ev.event == BD_EVENT_TITLE || ev.event == BD_EVENT_PLAYLIST ||
                    ev.event == BD_EVENT_PLAYITEM || ev.event == BD_EVENT_ERROR ||
                    ev.event == BD_EVENT_END_OF_TITLE) {
                    s.events << QStringLiteral("%1=%2")
                                    .arg(QString::fromLatin1(bd_event_name(bd_event_e(ev.event))))
                                    .arg(ev.param);
                    // libbluray numbers titles from 1 and uses 0 for the top menu, so 2 is the
                    // second title on the disc.
                    if (ev.event == BD_EVENT_TITLE && ev.param == 2)
                        s.sawTitle2 = true;
                }
                // Zero means that the queue is empty.
                if (!bd_get_event(bd, &ev))
                    break;
            }
            // Tested after the events are drained, so an error event that comes with a failed read
            // is still recorded.
            if (n < 0)
                break;
        }
    };
    if (bd_play(bd)) {
        // The first picture shows that the menu is up. A key sent earlier would have no button to
        // act on.
        readUntil([&] { return s.drawCount > 0; });
        // Taken before the key press, so that only a picture drawn after it ends the next wait.
        int before = s.drawCount;
        // A time of -1 tells libbluray that the key press has no timestamp.
        bd_user_input(bd, -1, BD_VK_RIGHT);
        readUntil([&] { return s.drawCount > before; });
        bd_user_input(bd, -1, BD_VK_ENTER);
        readUntil([&] { return s.events.contains(QStringLiteral("PLAYITEM=1")); });
        // A little of title 2 itself.
        before = s.events.size();
        // Ends once four more events have been recorded: with 10 before, it stops at 14. A clip
        // that brings fewer stops at the end of the data or at the read limit.
        readUntil([&] { return s.events.size() > before + 3; });
    }
    s.bytesRead = bytes.result();
    bd_close(bd);
    return s;
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase() before the others. A slot ending in
// _data supplies the rows for the test of the same name, which then runs once for each row.
class TestDiscImage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void imagePlaysAsTheFolder();
    void imageCommand_data();
    void imageCommand();
    void buildStraightIntoImage();
    void subtitledTitleIntoImage();
    void stopWhileTheImageIsWritten();
    void imageBuildFailures_data();
    void imageBuildFailures();
    void buildCommandWithImage_data();
    void buildCommandWithImage();
    void imagePathIsAnInput_data();
    void imagePathIsAnInput();
    void imagesInOneFolder();

private:
    void fillJob(CBDMixInfo& job) const;

    // Holds the reference folder and image, and is deleted together with the test object.
    QTemporaryDir m_dir;
    // Reference disc made by createBDMovie() from fillJob(). Its BDMV and CERTIFICATE folders are
    // what images are compared with.
    QString m_disc;
    QString m_image;
    // Source clips shared by the tests. A test that might overwrite an input works on copies
    // instead.
    QString m_title1, m_title2, m_menuClip;
};

// A menu with two buttons, each playing a title.
void TestDiscImage::fillJob(CBDMixInfo& job) const {
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    addButton(menu, 300, 700, {0, 1, 0, 1}, buttonImage(240, 90, qRgb(200, 30, 30)),
              buttonImage(240, 90, qRgb(30, 200, 30)), 0);
    // This button lies to the right of the first, so RIGHT and then ENTER in play() choose it. Its
    // last argument counts titles from 0, so 1 leads to what libbluray reports as title 2.
    addButton(menu, 1200, 700, {0, 1, 0, 1}, buttonImage(240, 90, qRgb(30, 30, 200)),
              buttonImage(240, 90, qRgb(200, 200, 30)), 1);
    job.addVideo(m_title1);
    job.addVideo(m_title2);
}

// Builds the shared clips, the folder and the image. If a check fails here, Qt Test does not run
// the tests that depend on them.
void TestDiscImage::initTestCase() {
    // Limits libbluray's log to critical messages, which keeps the test output readable.
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY(m_dir.isValid());
    m_title1 = titleClip(QStringLiteral("play_title1.m2ts"), 2.0);
    m_title2 = titleClip(QStringLiteral("play_title2.m2ts"), 2.0);
    m_menuClip = titleClip(QStringLiteral("play_menu.m2ts"), 2.0);
    QVERIFY(!m_title1.isEmpty() && !m_title2.isEmpty() && !m_menuClip.isEmpty());

    CBDMixInfo job;
    fillJob(job);
    QVector<QStringList> subtitles;
    m_disc = m_dir.filePath(QStringLiteral("disc"));
    QCOMPARE(job.createBDMovie(m_disc, subtitles), 0);

    // This image is packed from the finished folder rather than built from the job, so any
    // difference in playback comes from the packing.
    DiscImage image;
    QVERIFY(image.addDiscFolder(m_disc));
    m_image = m_dir.filePath(QStringLiteral("disc.iso"));
    QCOMPARE(image.write(m_image), 0);
}

// libbluray opens the image file itself (through libudfread) and a player
// sees the same titles, menu, pictures and stream bytes as from the folder.
void TestDiscImage::imagePlaysAsTheFolder() {
    const Session folder = play(m_disc);
    const Session image = play(m_image);
    // Two sessions that both failed to open would compare equal, so the opening is checked before
    // anything else.
    QVERIFY(folder.opened);
    QVERIFY(image.opened);
    // The session did what it should from the folder...
    QVERIFY2(folder.titles.size() >= 2, qPrintable(folder.titles.join(QLatin1Char('|'))));
    // One picture for the menu appearing and at least one more after RIGHT. Fewer would mean that
    // the script never got through the menu, and the comparison below would prove little.
    QVERIFY(folder.drawCount >= 2);
    QVERIFY2(folder.sawTitle2, qPrintable(folder.events.join(' ')));
    // ...and the same from the image.
    // libbluray lists playlists in the order the folder reads them.
    QStringList imageTitles = image.titles, folderTitles = folder.titles;
    imageTitles.sort();
    folderTitles.sort();
    QCOMPARE(imageTitles, folderTitles);
    QCOMPARE(image.events, folder.events);
    QCOMPARE(image.drawn, folder.drawn);
    QCOMPARE(image.bytesRead, folder.bytesRead);
}

// Each row gives extra options for the image command, the expected exit code and a text that its
// output must contain.
void TestDiscImage::imageCommand_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // With no --label the label comes from the source folder, here "disc", and not from the target
    // cli.iso.
    QTest::newRow("default label") << QStringList() << 0 << "label \"disc\"";
    QTest::newRow("label given") << QStringList{"--label", "MY MOVIE"} << 0 << "label \"MY MOVIE\"";
    QTest::newRow("checked against a BD-25")
        << QStringList{"--media", "bd25"} << 0 << "Image written";
    // Exit code 2 goes with options that are wrong in themselves; the label that is too long ends
    // with 3.
    QTest::newRow("unknown media") << QStringList{"--media", "dvd"} << 2 << "--media takes";
    QTest::newRow("padding without media") << QStringList{"--pad"} << 2 << "--pad needs --media";
    // A 128-byte UDF string field spends one byte on the character coding and one on the length,
    // leaving room for 126 plain letters, so 127 is one too many.
    QTest::newRow("label too long") << QStringList{"--label", QString(127, QLatin1Char('L'))} << 3
                                    << "longer than a UDF volume label";
}

// Runs the command-line tool on the reference folder. Rows that fail must leave no target file;
// rows that succeed are read back and compared with the folder.
void TestDiscImage::imageCommand() {
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString target = out.filePath(QStringLiteral("cli.iso"));
    const Run r = runCli(QStringList{QStringLiteral("image"), m_disc, target} + options);
    QCOMPARE(r.exitCode, exitCode);
    // The text may appear on either output stream, so both are searched.
    QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
    QCOMPARE(QFileInfo::exists(target), exitCode == 0);
    if (exitCode != 0)
        return;
    imagereader::Udf udf;
    QVERIFY(udf.open(target));
    QMap<QString, QByteArray> tree;
    imagereader::udfTree(udf.udf, QString(), &tree);
    // Comparing whole maps makes a missing, an extra and a changed file fail alike.
    QCOMPARE(tree, imagereader::folderTree(
                       m_disc, {QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
}

// The build writes the image itself: the same files as the folder build,
// nothing else left beside the image, and it plays like the folder.
void TestDiscImage::buildStraightIntoImage() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    CBDMixInfo job;
    fillJob(job);
    QVector<double> progress;
    // Collects the values in the order they are sent, for the check at the end.
    connect(&job, &CBDMixInfo::onProgress, this, [&progress](double p) { progress << p; });
    DiscImage image;
    image.setVolumeLabel(QStringLiteral("DIRECT"));
    image.setMedia(DISC_MEDIA_BD25);
    QVector<QStringList> subtitles;
    const QString target = out.filePath(QStringLiteral("direct.iso"));
    QCOMPARE(job.createBDImage(target, image, subtitles), 0);
    // Hidden entries are listed as well, because the lock and work folder of an image build have
    // names that begin with a dot.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("direct.iso")});

    imagereader::Udf udf;
    QVERIFY(udf.open(target));
    QCOMPARE(QString::fromUtf8(udfread_get_volume_id(udf.udf)), QStringLiteral("DIRECT"));
    QMap<QString, QByteArray> tree;
    imagereader::udfTree(udf.udf, QString(), &tree);
    // m_disc came from the same fillJob() settings, so both ways of building have to give
    // identical files.
    QCOMPARE(tree, imagereader::folderTree(
                       m_disc, {QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));

    const Session fromImage = play(target);
    const Session fromFolder = play(m_disc);
    // Makes sure that the session got as far as title 2 before the two recordings are compared.
    QVERIFY(fromImage.sawTitle2);
    QCOMPARE(fromImage.events, fromFolder.events);
    QCOMPARE(fromImage.bytesRead, fromFolder.bytesRead);

    // Progress rises to 100 and never goes back.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 100.0);
    // The margin of 1e-9 lets rounding in the floating-point sums pass, while a real step back
    // still fails.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY2(progress[i] >= progress[i - 1] - 1e-9,
                 qPrintable(QStringLiteral("%1 after %2").arg(progress[i]).arg(progress[i - 1])));
}

// A subtitled title is remuxed in the build's work folder and goes into the
// image from there: the same bytes as the folder build, nothing left behind.
void TestDiscImage::subtitledTitleIntoImage() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString subs = out.filePath(QStringLiteral("subs.sup"));
    QVERIFY(supfile::write(subs, 1920, 1080, 0.5, 1.5));
    // Ties the subtitle track to the title by the clip's path. Title 1 has no entry, so only the
    // second title needs remuxing.
    QVector<QStringList> subtitles{
        {m_title2, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)}};
    // Both jobs are filled by the same code, so the destination is the only thing that differs
    // between them.
    auto fill = [this](CBDMixInfo& job) {
        job.addVideo(m_title1);
        job.addVideo(m_title2);
    };
    CBDMixInfo folderJob;
    fill(folderJob);
    const QString folder = out.filePath(QStringLiteral("folder"));
    QCOMPARE(folderJob.createBDMovie(folder, subtitles), 0);

    CBDMixInfo imageJob;
    fill(imageJob);
    DiscImage image;
    const QString target = out.filePath(QStringLiteral("subs.iso"));
    QVERIFY2(imageJob.createBDImage(target, image, subtitles) == 0,
             qPrintable(imageJob.errorMessage()));
    // The list is sorted by name. It names the subtitle source and the folder build, which share
    // this directory, so any other entry is something the image build left behind.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("folder"), QStringLiteral("subs.iso"),
                          QStringLiteral("subs.sup")}));
    // No label was set, so the build took it from the target's file name: subs.iso gives "subs".
    QCOMPARE(image.volumeLabel(), QStringLiteral("subs"));

    imagereader::Udf udf;
    QVERIFY(udf.open(target));
    QMap<QString, QByteArray> tree;
    imagereader::udfTree(udf.udf, QString(), &tree);
    const QMap<QString, QByteArray> want =
        imagereader::folderTree(folder, {QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")});
    QCOMPARE(tree, want);
    // Shows that title 2 was really remuxed. If both builds had dropped the subtitles and copied
    // the clip, the comparison above would still pass.
    QVERIFY(tree.value(QStringLiteral("BDMV/STREAM/00001.m2ts")) != fileDigest(m_title2));
}

// terminate() while the image is being written: the build stops, the partial
// image goes, the earlier one stays.
void TestDiscImage::stopWhileTheImageIsWritten() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString target = out.filePath(QStringLiteral("disc.iso"));
    {
        // The inner scope closes the file, so its content is on disk before the build starts.
        QFile earlier(target);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier image");
    }
    CBDMixInfo job;
    fillJob(job);
    // The clip-information stages take the first half of the progress, the image the rest.
    bool stopped = false;
    connect(&job, &CBDMixInfo::onProgress, this, [&](double p) {
        // A value over 55 is clear of the halfway mark, so the image is already being written, and
        // one below 100 means that the build is not finished. The flag makes terminate() run once,
        // although later progress values may still arrive.
        if (p > 55.0 && p < 100.0 && !stopped) {
            stopped = true;
            job.terminate();
        }
    });
    DiscImage image;
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDImage(target, image, subtitles), int(BD_BUILD_STOPPED));
    // Rules out a pass in which the progress never entered the range and the build was never asked
    // to stop.
    QVERIFY(stopped);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("disc.iso")});
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    // The old content can only survive if the new image is written under another name and takes
    // this path at the end.
    QCOMPARE(earlier.readAll(), QByteArray("earlier image"));
}

// The failure column is a keyword that the test turns into a setup. A negative result means that
// any nonzero code will do.
void TestDiscImage::imageBuildFailures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("says");
    QTest::newRow("streams alone exceed the media")
        << "huge" << int(BD_BUILD_IMAGE_TOO_BIG) << "does not fit on the media";
    QTest::newRow("a title cannot be read") << "missing" << -1 << "";
    QTest::newRow("the image's folder does not exist")
        << "nofolder" << int(BD_BUILD_IMAGE_FAILED) << "does not exist";
}

// A failed image build leaves an earlier image as it was and nothing else.
void TestDiscImage::imageBuildFailures() {
    QFETCH(QString, failure);
    QFETCH(int, result);
    QFETCH(QString, says);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    CBDMixInfo job;
    job.addVideo(m_title1);
    DiscImage image;
    image.setMedia(DISC_MEDIA_BD25);
    if (failure == QLatin1String("huge")) {
        const QString huge = out.filePath(QStringLiteral("huge.m2ts"));
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Growing an empty file makes it one byte larger than the media without writing 25 GB,
        // where the file system supports sparse files. If it cannot be grown, the row is skipped.
        if (!f.resize(DiscImage::mediaBytes(DISC_MEDIA_BD25) + 1))
            QSKIP("no sparse files here");
        f.close();
        job.addVideo(huge);
    }
    if (failure == QLatin1String("missing"))
        job.addVideo(out.filePath(QStringLiteral("no-such-title.m2ts")));
    QString target = out.filePath(QStringLiteral("disc.iso"));
    // The parent folder "missing" is never created, so there can be no earlier image in this row.
    // The checks on it below are left out for the same reason.
    if (failure == QLatin1String("nofolder"))
        target = out.filePath(QStringLiteral("missing/disc.iso"));
    QFile earlier(target);
    if (failure != QLatin1String("nofolder")) {
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier image");
        earlier.close();
    }
    // Taken after the inputs and the earlier image are in place, because the rows start with
    // different files. The listing after the build must match it exactly.
    const QStringList before =
        QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QVector<QStringList> subtitles;
    const int got = job.createBDImage(target, image, subtitles);
    // Codes from 0 up are compared exactly; for a negative one it is enough that the build failed.
    if (result >= 0)
        QCOMPARE(got, result);
    else
        QVERIFY(got != 0);
    QVERIFY2(job.errorMessage().contains(says), qPrintable(job.errorMessage()));
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             before);
    if (failure != QLatin1String("nofolder")) {
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("earlier image"));
    }
}

// The rows are made before the test has its temporary folder, so IMAGE and OUT are filled in
// later.
void TestDiscImage::buildCommandWithImage_data() {
    QTest::addColumn<QStringList>("args"); // after the project; IMAGE stands for the image path
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("image with media check and label")
        << QStringList{"--image", "IMAGE", "--media", "bd25", "--label", "CLI DISC"} << 0
        << "label \"CLI DISC\"";
    // Without --label the project's volumeLabel is used. The row above has both, and there the
    // option wins.
    QTest::newRow("label from the project")
        << QStringList{"--image", "IMAGE"} << 0 << "label \"Project Label\"";
    QTest::newRow("media without an image")
        << QStringList{"OUT", "--media", "bd25"} << 2 << "go with --image";
    QTest::newRow("folder and image")
        << QStringList{"OUT", "--image", "IMAGE"} << 2 << "no output folder";
}

// Writes a project with two titles, runs the build command on it and checks the exit code, the
// message and whether the image exists.
void TestDiscImage::buildCommandWithImage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString project = out.filePath(QStringLiteral("project.json"));
    {
        QFile f(project);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({ "volumeLabel": "Project Label",
                                    "titles": [ { "video": "%1" }, { "video": "%2" } ] })")
                    .arg(m_title1, m_title2)
                    .toUtf8());
    }
    const QString image = out.filePath(QStringLiteral("cli.iso"));
    // The replacement is case-sensitive, so the option --image is left alone while the word IMAGE
    // becomes the path.
    args.replaceInStrings(QStringLiteral("IMAGE"), image);
    args.replaceInStrings(QStringLiteral("OUT"), out.filePath(QStringLiteral("folder")));
    const Run r = runCli(QStringList{QStringLiteral("build"), project} + args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
    QCOMPARE(QFileInfo::exists(image), exitCode == 0);
    if (exitCode != 0)
        return;
    imagereader::Udf udf;
    QVERIFY(udf.open(image));
    QMap<QString, QByteArray> tree;
    imagereader::udfTree(udf.udf, QString(), &tree);
    QVERIFY(tree.contains(QStringLiteral("BDMV/STREAM/00000.m2ts")));
    // Titles without subtitles go in byte for byte, and the streams are numbered in project order:
    // the first title is 00000, the second 00001.
    QCOMPARE(tree.value(QStringLiteral("BDMV/STREAM/00000.m2ts")), fileDigest(m_title1));
    QCOMPARE(tree.value(QStringLiteral("BDMV/STREAM/00001.m2ts")), fileDigest(m_title2));
}

void TestDiscImage::imagePathIsAnInput_data() {
    QTest::addColumn<QString>("image"); // in the job's folder
    QTest::addColumn<QString>("input"); // the file it would replace
    QTest::newRow("disc-ready title") << "title.m2ts"
                                      << "title.m2ts";
    QTest::newRow("title that needs preparation") << "prepared.mp4"
                                                  << "prepared.mp4";
    QTest::newRow("menu background") << "menu.m2ts"
                                     << "menu.m2ts";
    QTest::newRow("menu music") << "music.ac3"
                                << "music.ac3";
    QTest::newRow("subtitle file") << "subs.sup"
                                   << "subs.sup";
    QTest::newRow("button picture") << "button.png"
                                    << "button.png";
    QTest::newRow("a file the host protects") << "project.json"
                                              << "project.json";
    // In this row and the next two the path differs from the input's own path, so comparing path
    // texts would not find the clash.
    QTest::newRow("symbolic link to a title") << "symlink.iso"
                                              << "prepared.mp4";
    // A hard link is a second name for the same file and has no target to follow, so the match has
    // to come from the identity of the file.
    QTest::newRow("hard link to the subtitle file") << "hardlink.iso"
                                                    << "subs.sup";
    QTest::newRow("through a linked folder") << "linked/button.png"
                                             << "button.png";
}

// The image takes the place of whatever is at its path, so a path that is an
// input of the job (or a link to one) is refused before anything is made, and
// the input stays as it was.
void TestDiscImage::imagePathIsAnInput() {
    QFETCH(QString, image);
    QFETCH(QString, input);
    QString error;
    const QString clip =
        testclips::generate(QStringLiteral("image-input.mp4"),
                            QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t",
                                        "1", "-c:v", "libx264", "-preset", "ultrafast"},
                            &error);
    QVERIFY2(!clip.isEmpty(), qPrintable(error));
    const QString music =
        testclips::generate(QStringLiteral("image-input.ac3"),
                            QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                                        "-t", "1", "-c:a", "ac3"},
                            &error);
    QVERIFY2(!music.isEmpty(), qPrintable(error));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto at = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
    // The inputs are copies, so a build that did overwrite one could not spoil the shared clips
    // for other tests.
    QVERIFY(QFile::copy(m_title1, at("title.m2ts")));
    QVERIFY(QFile::copy(m_menuClip, at("menu.m2ts")));
    QVERIFY(QFile::copy(clip, at("prepared.mp4")));
    QVERIFY(QFile::copy(music, at("music.ac3")));
    QVERIFY(supfile::write(at("subs.sup"), 1920, 1080, 0.2, 0.6));
    QVERIFY(buttonImage(120, 40, qRgb(200, 30, 30)).save(at("button.png")));
    {
        QFile project(at("project.json"));
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.write("{}");
    }
    QVERIFY(QFile::link(at("prepared.mp4"), at("symlink.iso")));
    // QFile::link() makes symbolic links on Unix, so the hard link needs the system call.
    QCOMPARE(::link(QFile::encodeName(at("subs.sup")).constData(),
                    QFile::encodeName(at("hardlink.iso")).constData()),
             0);
    // The link points back at its own folder, so linked/button.png is the same file as button.png.
    QVERIFY(QFile::link(dir.path(), at("linked")));

    CBDMixInfo job;
    // Lets the job accept prepared.mp4, which is not a transport stream and must be converted
    // first.
    job.setPrepareInputs(true);
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(at("menu.m2ts"));
    menu->addAudioFile(at("music.ac3"), QString());
    CBDButton* button =
        addButton(menu, 300, 700, {0, 0, 0, 0}, buttonImage(120, 40, qRgb(0, 200, 0)),
                  buttonImage(120, 40, qRgb(0, 0, 200)), 0);
    button->setSelectedImage(at("button.png"));
    // Confirms that the picture was loaded from the file, so button.png really is an input of the
    // job.
    QVERIFY(!button->selectedImage().isNull());
    job.addVideo(at("title.m2ts"));
    job.addVideo(at("prepared.mp4"));
    // Names a file that no title or menu uses but that must not be replaced either, here the
    // project.
    job.setProtectedFiles(QStringList{at("project.json")});
    QVector<QStringList> subtitles{
        {at("title.m2ts"), QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(at("subs.sup"))}};

    const QString inputPath = dir.filePath(input);
    QFile in(inputPath);
    QVERIFY(in.open(QIODevice::ReadOnly));
    // Kept to show afterwards that the refused build did not change the content of the input.
    const QByteArray before = QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256);
    in.close();
    // QDir::System adds entries such as dangling links, which a plain listing would leave out.
    const auto entries = [&dir] {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList listed = entries();

    DiscImage disc;
    const QString target = dir.filePath(image);
    QCOMPARE(job.createBDImage(target, disc, subtitles), int(BD_BUILD_IMAGE_FAILED));
    // The message names the input by the path the job knows, not by the link: for symlink.iso it
    // names prepared.mp4, for linked/button.png it names button.png. In the other rows the target
    // and the input are the same path.
    QCOMPARE(job.errorMessage(),
             QStringLiteral("Can not write the image %1: it is the input file %2.")
                 .arg(target, image == QLatin1String("linked/button.png") ? at("button.png")
                              : image.endsWith(QLatin1String(".iso"))     ? inputPath
                                                                          : target));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256), before);
    // Nothing was made: no lock, no work folder, no part.
    QCOMPARE(entries(), listed);
}

// A build into an image locks that image only: with a build of a.iso under
// way (its lock held, its work folder there), b.iso and a disc folder are built
// beside it and leave its files alone, while a.iso itself is refused. Two
// image builds started at once both finish.
void TestDiscImage::imagesInOneFolder() {
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString lock = out.filePath(QStringLiteral(".a.iso.bdforge.lock"));
    // A flock() lock belongs to the open file, not to the process. A build in this same process
    // that opens the lock file again is therefore refused, which lets the test stand in for
    // another build. O_CLOEXEC keeps the descriptor out of child processes.
    const int held =
        ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The lock file holds the owner's process number as text, and the busy message further down
    // quotes this 4242.
    QCOMPARE(::write(held, "4242\n", 5), ssize_t(5));
    // Stands in for the work folder of the running build. The builds beside it must not clear it
    // away as a leftover.
    const QString work = out.filePath(QStringLiteral(".a.iso.bdforge-work-Ab12Cd"));
    QVERIFY(QDir().mkpath(work + QStringLiteral("/BDMV")));

    {
        CBDMixInfo job;
        job.addVideo(m_title1);
        DiscImage image;
        QVector<QStringList> subtitles;
        QVERIFY2(job.createBDImage(out.filePath(QStringLiteral("b.iso")), image, subtitles) == 0,
                 qPrintable(job.errorMessage()));
    }
    {
        CBDMixInfo job;
        job.addVideo(m_title1);
        QVector<QStringList> subtitles;
        // The destination is the shared folder itself, so BDMV and CERTIFICATE are placed right
        // beside the files of a.iso.
        QVERIFY2(job.createBDMovie(out.path(), subtitles) == 0, qPrintable(job.errorMessage()));
    }
    {
        CBDMixInfo job;
        job.addVideo(m_title1);
        DiscImage image;
        QVector<QStringList> subtitles;
        QCOMPARE(job.createBDImage(out.filePath(QStringLiteral("a.iso")), image, subtitles),
                 int(BD_BUILD_DESTINATION_BUSY));
        QCOMPARE(job.errorMessage(),
                 QStringLiteral("The image %1 is in use by another build (process 4242).")
                     .arg(out.filePath(QStringLiteral("a.iso"))));
    }
    ::close(held);
    // Both a.iso files are still there, while the finished builds left no lock or work folder of
    // their own. a.iso is absent because its build was refused.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral(".a.iso.bdforge-work-Ab12Cd"),
                          QStringLiteral(".a.iso.bdforge.lock"), QStringLiteral("b.iso"),
                          QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
    imagereader::Udf udf;
    QVERIFY(udf.open(out.filePath(QStringLiteral("b.iso"))));

    // Two command-line builds at once, one image each.
    const QString project = out.filePath(QStringLiteral("project.json"));
    {
        QFile f(project);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"titles": [{"video": "%1"}, {"video": "%2"}]})")
                    .arg(m_title1, m_title2)
                    .toUtf8());
    }
    // Separate processes make the two builds overlap, which the one-after-another builds above
    // cannot do.
    QProcess first, second;
    const QString cli = QCoreApplication::applicationDirPath() + QStringLiteral("/bdforge");
    first.start(cli, {QStringLiteral("build"), project, QStringLiteral("--image"),
                      out.filePath(QStringLiteral("one.iso"))});
    second.start(cli, {QStringLiteral("build"), project, QStringLiteral("--image"),
                       out.filePath(QStringLiteral("two.iso"))});
    // A limit of -1 waits as long as the build takes, so a slow machine does not fail the test.
    QVERIFY(first.waitForFinished(-1) && second.waitForFinished(-1));
    QVERIFY2(first.exitCode() == 0, first.readAllStandardError().constData());
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().constData());
    for (const char* name : {"one.iso", "two.iso"}) {
        imagereader::Udf read;
        QVERIFY(read.open(out.filePath(QLatin1String(name))));
        QMap<QString, QByteArray> tree;
        imagereader::udfTree(read.udf, QString(), &tree);
        // Checks the second title's stream in each image, so neither build has lost it or mixed it
        // up with the first.
        QCOMPARE(tree.value(QStringLiteral("BDMV/STREAM/00001.m2ts")), fileDigest(m_title2));
    }
}

QTEST_MAIN(TestDiscImage)
#include "tst_discimage.moc"
