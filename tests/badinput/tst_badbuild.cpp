// Bad inputs given to a whole disc build (CBDMixInfo::createBDMovie): broken clips
// as a title or a menu background, destinations that cannot be written, fill up
// or hold links, a missing or crashing tsMuxeR, and file names with blanks,
// quotes, line breaks and letters outside ASCII. Each case checks the result and
// the message, that the inputs are as they were byte for byte, that nothing
// outside the destination changed, and that no failure passes for a finished disc.

#include "badinputs.h"
#include "support/discfixture.h"
#include "support/supfile.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/util/log.h>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace badinput;

Q_DECLARE_METATYPE(badinput::InputKind)

namespace {

const QString kNoDestination = QStringLiteral("Can not create destination folder.");

// The titles and playlists a player finds on the disc; -1 when it finds no disc.
int playableTitles(const QString& root) {
    BLURAY* bd = bd_open(QFile::encodeName(root).constData(), nullptr);
    if (!bd)
        return -1;
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
    const int titles = info && info->bluray_detected ? int(info->num_titles) : -1;
    bd_close(bd);
    return titles;
}

// A menu with two buttons on the given background, as a host fills it.
void fillMenu(CBDMenu* menu, const QString& background) {
    using namespace discfixture;
    menu->setVideoFile(background);
    addButton(menu, 100, 100, {0, 1, 0, 1}, buttonImage(200, 80, qRgb(200, 0, 0)),
              buttonImage(200, 80, qRgb(0, 200, 0)), 0);
    addButton(menu, 400, 100, {0, 1, 0, 1}, buttonImage(200, 80, qRgb(0, 0, 200)),
              buttonImage(200, 80, qRgb(200, 200, 0)), 0);
}

// Files of a one-title disc without menus, in the order the build writes them.
const char* const kWriteOrder[] = {
    "BDMV/CLIPINF/00000.clpi",        "BDMV/STREAM/00000.m2ts",
    "BDMV/PLAYLIST/00000.mpls",       "BDMV/index.bdmv",
    "BDMV/MovieObject.bdmv",          "BDMV/BACKUP/index.bdmv",
    "BDMV/BACKUP/MovieObject.bdmv",   "BDMV/BACKUP/CLIPINF/00000.clpi",
    "BDMV/BACKUP/PLAYLIST/00000.mpls"};

qint64 pagesOf(qint64 bytes) {
    return (bytes + 4095) / 4096;
}

} // namespace

class TestBadBuild : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void brokenClip_data();
    void brokenClip();
    void destination_data();
    void destination();
    void fullDisk_data();
    void fullDisk();
    void tsMuxerFailure_data();
    void tsMuxerFailure();
    void oddNames_data();
    void oddNames();
    void clipWithoutVideo_data();
    void clipWithoutVideo();
    void destinationLockAndSwap_data();
    void destinationLockAndSwap();
    void muxedStreamHasTheModeOfTheOthers();
    void preparedInputFailures_data();
    void preparedInputFailures();
    void libraryIsSilent();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The title clip copied into the work folder under `name`.
    QString copyOfClip(const QString& name);

    QString m_clip, m_standIn;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBadBuild::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY2(runsFromOwnFolder(QStringLiteral("tst_badbuild")),
             "this test must run from a folder of its own");
#ifdef BDFORGE_STANDIN
    m_standIn = QStringLiteral(BDFORGE_STANDIN);
#endif
    QVERIFY2(QFileInfo(m_standIn).isExecutable(), "the tsMuxeR stand-in is not built");
    QVERIFY(installFakeTsMuxer());
    m_clip = testclips::h264Ac3(QStringLiteral("badinput_title.m2ts"), 720, 576,
                                QStringLiteral("25"), 1.0);
    QVERIFY(!m_clip.isEmpty());
}

void TestBadBuild::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(openFolderToAll(m_dir->path()));
    QVERIFY(setMuxScript(standInScript(m_standIn)));
}

void TestBadBuild::cleanup() {
    if (m_dir)
        reopenTree(m_dir->path());
    m_dir.reset();
    if (!QFile::exists(fakeTsMuxerPath()))
        QVERIFY(installFakeTsMuxer());
}

QString TestBadBuild::copyOfClip(const QString& name) {
    const QString file = path(name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    return QFile::copy(m_clip, file) ? file : QString();
}

void TestBadBuild::brokenClip_data() {
    QTest::addColumn<InputKind>("kind");
    QTest::addColumn<bool>("asMenu"); // the menu's background, else the second title
    QTest::addColumn<QString>("error");
    for (const BrokenInput& row : brokenInputs()) {
        QTest::addRow("title: %s", row.name) << row.kind << false << row.error;
        QTest::addRow("menu background: %s", row.name) << row.kind << true << row.error;
    }
}

// A broken clip stops the build with the clip's message, and the earlier disc
// in the destination stays exactly as it was: nothing of the failed build is
// left in it.
void TestBadBuild::brokenClip() {
    QFETCH(InputKind, kind);
    QFETCH(bool, asMenu);
    QFETCH(QString, error);

    const QString good = copyOfClip(QStringLiteral("inputs/good.m2ts"));
    QVERIFY(!good.isEmpty());
    const QString inputs = QFileInfo(good).absolutePath();
    QVERIFY(openFolderToAll(inputs));
    const QString broken = inputs + QStringLiteral("/broken.m2ts");
    QVERIFY(makeInput(kind, m_clip, broken));
    error = error.arg(broken, QString::number(QFileInfo(broken).size()));
    const QString dest = path(QStringLiteral("disc"));
    QVERIFY(writeEarlierDisc(dest));
    // The unreadable input is read as another user, who must be able to replace the disc.
    for (const char* folder :
         {"", "/BDMV", "/BDMV/STREAM", "/BDMV/BACKUP", "/CERTIFICATE", "/CERTIFICATE/BACKUP"})
        QVERIFY(openFolderToAll(dest + QLatin1String(folder)));

    CBDMixInfo job;
    if (asMenu) {
        fillMenu(job.createMenu(), broken);
        job.addVideo(good);
    } else {
        job.addVideo(good);
        job.addVideo(broken);
    }
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    int result = 0;
    {
        std::unique_ptr<Unprivileged> user(kind == UnreadableFile ? new Unprivileged : nullptr);
        if (user && !user->active())
            QSKIP("running as root, and the effective user cannot be changed: file modes "
                  "would not stop the reads");
        QVector<QStringList> subtitles;
        result = job.createBDMovie(dest, subtitles);
    }

    QCOMPARE(result, 10);
    QCOMPARE(job.errorMessage(), error.isEmpty() ? noClipInfoMessage(broken) : error);
    QCOMPARE(snapshot(m_dir->path()), before);
}

namespace {
enum DestinationCase {
    UnderPlainFile,
    ReadOnlyFileSystem,
    NoWritePermission,
    BdmvLinksOutside,
    BdmvLinksToTheInputs,
    StreamLinksOutside,
    CertificateLinksOutside,
    DestinationIsLink,
    TitleInsideBdmv,
    TitleIsBdmv,
    TitleIsCertificate,
};
}

void TestBadBuild::destination_data() {
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("code");
    QTest::newRow("below a plain file") << int(UnderPlainFile) << 1;
    QTest::newRow("read-only file system with an earlier disc") << int(ReadOnlyFileSystem) << 1;
    QTest::newRow("folder without write permission") << int(NoWritePermission) << 1;
    QTest::newRow("BDMV links to a folder outside") << int(BdmvLinksOutside) << 0;
    QTest::newRow("BDMV links to the folder of the title") << int(BdmvLinksToTheInputs) << 0;
    QTest::newRow("BDMV/STREAM links to a folder outside") << int(StreamLinksOutside) << 0;
    QTest::newRow("CERTIFICATE links to a folder outside") << int(CertificateLinksOutside) << 0;
    QTest::newRow("the destination is a link") << int(DestinationIsLink) << 0;
    QTest::newRow("the title lies in the BDMV the build replaces") << int(TitleInsideBdmv) << -1;
    QTest::newRow("the title is a file named BDMV in the destination") << int(TitleIsBdmv) << -1;
    QTest::newRow("the title is a file named CERTIFICATE in the destination")
        << int(TitleIsCertificate) << -1;
}

// Destinations that cannot be written fail before anything is lost; links are
// replaced, never followed; and what the build is to read is never cleared away
// under it.
void TestBadBuild::destination() {
    QFETCH(int, setup);
    QFETCH(int, code);

    const QString work = m_dir->path();
    QString dest = path(QStringLiteral("disc"));
    QString title = copyOfClip(QStringLiteral("inputs/title.m2ts"));
    QVERIFY(!title.isEmpty());
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(writeFile(outside + QStringLiteral("/precious.m2ts"), "keep"));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/sub")));
    QVERIFY(writeFile(outside + QStringLiteral("/sub/index.bdmv"), "keep"));
    // An earlier disc in the destination.
    auto earlierDisc = [&] {
        return createBDStructure(dest) == 0 && writeFile(bdIndexPath(dest), "earlier index") &&
               writeFile(bdStreamPath(dest, 0), "earlier clip") &&
               writeFile(dest + QStringLiteral("/notes.txt"), "the user's notes");
    };
    std::unique_ptr<SmallFileSystem> fs;
    std::unique_ptr<Unprivileged> user;
    QString kept = work; // what must stay as it was

    switch (DestinationCase(setup)) {
    case UnderPlainFile:
        QVERIFY(writeFile(path(QStringLiteral("plain")), "a file"));
        dest = path(QStringLiteral("plain/disc"));
        break;
    case ReadOnlyFileSystem:
        fs.reset(new SmallFileSystem(dest, 1024 * 1024));
        if (!fs->mounted())
            QSKIP(qPrintable(
                QStringLiteral("no file system can be mounted here: %1").arg(fs->error())));
        QVERIFY(earlierDisc());
        if (!fs->makeReadOnly())
            QSKIP("the file system cannot be made read-only here");
        break;
    case NoWritePermission:
        QVERIFY(earlierDisc());
        for (const QString& folder :
             {QString(), QStringLiteral("/BDMV"), QStringLiteral("/BDMV/STREAM"),
              QStringLiteral("/CERTIFICATE")})
            QVERIFY(QFile::setPermissions(dest + folder,
                                          QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther));
        break;
    case BdmvLinksOutside:
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QFile::link(outside, dest + QStringLiteral("/BDMV")));
        break;
    case BdmvLinksToTheInputs:
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QFile::link(QFileInfo(title).absolutePath(), dest + QStringLiteral("/BDMV")));
        break;
    case StreamLinksOutside:
        QVERIFY(earlierDisc());
        QVERIFY(QDir(dest + QStringLiteral("/BDMV/STREAM")).removeRecursively());
        QVERIFY(QFile::link(outside, dest + QStringLiteral("/BDMV/STREAM")));
        break;
    case CertificateLinksOutside:
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QFile::link(outside, dest + QStringLiteral("/CERTIFICATE")));
        break;
    case DestinationIsLink:
        QVERIFY(QDir().mkpath(path(QStringLiteral("real"))));
        QVERIFY(QFile::link(path(QStringLiteral("real")), dest));
        kept.clear();
        break;
    case TitleInsideBdmv:
        // A disc made before, whose clip the host now takes as the title of a new one.
        QVERIFY(earlierDisc());
        QVERIFY(QFile::remove(bdStreamPath(dest, 0)));
        QVERIFY(QFile::rename(title, bdStreamPath(dest, 0)));
        title = bdStreamPath(dest, 0);
        break;
    case TitleIsBdmv:
    case TitleIsCertificate: {
        // A clip saved under the name the disc's folder would take.
        const QString place = dest + (setup == TitleIsBdmv ? QStringLiteral("/BDMV")
                                                           : QStringLiteral("/CERTIFICATE"));
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QFile::rename(title, place));
        title = place;
        break;
    }
    }
    const bool failing = code != 0;
    const QMap<QString, QByteArray> before =
        snapshot(work, failing ? QString() : QDir(work).relativeFilePath(dest));
    const QByteArray titleHash = fileHash(title);

    CBDMixInfo job;
    job.addVideo(title);
    QVector<QStringList> subtitles;
    int result = 0;
    {
        if (setup == NoWritePermission) {
            user.reset(new Unprivileged);
            if (!user->active())
                QSKIP("running as root, and the effective user cannot be changed: file modes "
                      "would not stop the writes");
        }
        result = job.createBDMovie(dest, subtitles);
        user.reset();
    }

    if (setup == TitleInsideBdmv || setup == TitleIsBdmv || setup == TitleIsCertificate) {
        QVERIFY(QFileInfo(title).isFile());
        QCOMPARE(fileHash(title), titleHash);
        QCOMPARE(result, int(BD_BUILD_INPUT_IN_TREE));
        QVERIFY2(job.errorMessage().startsWith(QStringLiteral("The input file ")) &&
                     job.errorMessage().endsWith(QStringLiteral(", which the build clears.")),
                 qPrintable(job.errorMessage()));
        QCOMPARE(snapshot(work), before);
        return;
    }
    QCOMPARE(result, code);
    QCOMPARE(fileHash(title), titleHash);
    if (failing) {
        QCOMPARE(job.errorMessage(), kNoDestination);
        QCOMPARE(snapshot(work), before);
        return;
    }
    QCOMPARE(job.errorMessage(), QString());
    if (!kept.isEmpty())
        QCOMPARE(snapshot(work, QDir(work).relativeFilePath(dest)), before);
    QVERIFY(!QFileInfo(dest + QStringLiteral("/BDMV")).isSymLink());
    QCOMPARE(playableTitles(dest), 1);
    QCOMPARE(fileHash(bdStreamPath(dest, 0)), titleHash);
}

void TestBadBuild::fullDisk_data() {
    QTest::addColumn<QString>("fileThatDoesNotFit"); // of kWriteOrder, or what else runs out
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // %1 the destination, %2 the title

    // The clip information and the stream are written side by side (the scan and
    // the copy read the title together): when the room for the two runs out,
    // either may be the file that does not fit, and either is then named.
    QTest::newRow("clip information") << "BDMV/CLIPINF/00000.clpi" << -1 << "";
    QTest::newRow("stream file") << "BDMV/STREAM/00000.m2ts" << -1 << "";
    QTest::newRow("playlist") << "BDMV/PLAYLIST/00000.mpls" << 13
                              << "Can not write %1/BDMV/PLAYLIST/00000.mpls.";
    QTest::newRow("index") << "BDMV/index.bdmv" << 13 << "Can not write %1/BDMV/index.bdmv.";
    QTest::newRow("movie objects")
        << "BDMV/MovieObject.bdmv" << 13 << "Can not write %1/BDMV/MovieObject.bdmv.";
    QTest::newRow("backup of the index")
        << "BDMV/BACKUP/index.bdmv" << 14
        << "Can not make the backup copy %1/BDMV/BACKUP/index.bdmv.";
    QTest::newRow("backup of the movie objects")
        << "BDMV/BACKUP/MovieObject.bdmv" << 14
        << "Can not make the backup copy %1/BDMV/BACKUP/MovieObject.bdmv.";
    QTest::newRow("backup of the clip information")
        << "BDMV/BACKUP/CLIPINF/00000.clpi" << 14
        << "Can not make the backup copy %1/BDMV/BACKUP/CLIPINF/00000.clpi.";
    QTest::newRow("backup of the playlist")
        << "BDMV/BACKUP/PLAYLIST/00000.mpls" << 14
        << "Can not make the backup copy %1/BDMV/BACKUP/PLAYLIST/00000.mpls.";
    // With subtitles tsMuxeR writes the subtitled title beside the tree first.
    QTest::newRow("tsMuxeR's output") << "subtitled" << 10 << "";
    // Folders take no space on this file system, but each takes an inode.
    QTest::newRow("no inode for the folders")
        << "inodes" << 20 << "Can not make the scratch folder %1/__bd00000.";
}

// A disk that fills up at any point of the build: the build says which file did
// not fit and never reports success; the title stays as it was.
void TestBadBuild::fullDisk() {
    QFETCH(QString, fileThatDoesNotFit);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString title = copyOfClip(QStringLiteral("inputs/title.m2ts"));
    QVERIFY(!title.isEmpty());
    const bool subtitled = fileThatDoesNotFit == QLatin1String("subtitled");
    const QString subs = path(QStringLiteral("inputs/subs.sup"));
    QVERIFY(supfile::write(subs, 720, 576, 0.2, 0.8));
    QVector<QStringList> subtitles;
    if (subtitled)
        subtitles.append({title, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)});

    // What the disc takes, page by page, from a build on an ordinary disk.
    const QString reference = path(QStringLiteral("reference"));
    {
        CBDMixInfo job;
        job.addVideo(title);
        QCOMPARE(job.createBDMovie(reference, subtitles), 0);
    }
    // The lock file, which names the build's process, takes a page of its own.
    qint64 pages = 1;
    qint64 inodes = 0;
    if (subtitled) {
        // Room for the meta file, not for tsMuxeR's output.
        pages += 1;
    } else if (fileThatDoesNotFit == QLatin1String("inodes")) {
        // The root, the filler, the lock file, the build's work folder, BDMV in
        // it and its first two folders; the first clip's scratch folder, made
        // after the tree, finds no inode left.
        inodes = 7;
        pages = 1024;
    } else {
        bool found = false;
        for (const char* file : kWriteOrder) {
            const qint64 need = pagesOf(QFileInfo(reference + QLatin1Char('/') + file).size());
            QVERIFY2(need > 0, file);
            if (fileThatDoesNotFit == QLatin1String(file)) {
                pages += need - 1;
                found = true;
                break;
            }
            pages += need;
        }
        QVERIFY(found);
    }

    // The destination is the file system; a page of filler makes an empty one possible.
    const QString dest = path(QStringLiteral("disc"));
    SmallFileSystem fs(dest, (pages + 1) * 4096, inodes);
    if (!fs.mounted())
        QSKIP(qPrintable(QStringLiteral("no file system can be mounted here: %1").arg(fs.error())));
    QVERIFY(writeFile(dest + QStringLiteral("/.filler"), QByteArray(4096, 'f')));
    const QMap<QString, QByteArray> before = snapshot(m_dir->path(), QStringLiteral("disc"));
    const QByteArray titleHash = fileHash(title);

    CBDMixInfo job;
    job.addVideo(title);
    const int result = job.createBDMovie(dest, subtitles);
    if (code < 0) {
        const QString clipInfo = QStringLiteral("create_clpi_file: write clpi_name failed");
        const QString stream = QStringLiteral("Can not copy the stream file %2 to "
                                              "%1/BDMV/STREAM/00000.m2ts.")
                                   .arg(dest, title);
        QVERIFY2((result == 10 && job.errorMessage() == clipInfo) ||
                     (result == 12 && job.errorMessage() == stream),
                 qPrintable(QStringLiteral("%1: %2").arg(result).arg(job.errorMessage())));
    } else {
        QCOMPARE(result, code);
        if (message.isEmpty())
            // tsMuxeR's own words, whatever they are.
            QVERIFY2(!job.errorMessage().trimmed().isEmpty(), "no message");
        else
            QCOMPARE(job.errorMessage(), message.arg(dest, title));
    }
    QCOMPARE(fileHash(title), titleHash);
    QCOMPARE(snapshot(m_dir->path(), QStringLiteral("disc")), before);
    QCOMPARE(discfixture::topLevelEntries(dest), QStringList{QStringLiteral(".filler")});
}

void TestBadBuild::tsMuxerFailure_data() {
    QTest::addColumn<bool>("crashes"); // else missing
    QTest::addColumn<QString>("message");
    QTest::newRow("tsMuxeR missing") << false << "SubtitleThread tsMuxeR is not exist.";
    QTest::newRow("tsMuxeR crashes") << true << "SubtitleThread: tsMuxeR crashed";
}

// A title with subtitles needs tsMuxeR: without it, or when it crashes, the build
// fails on that title; the title's file and the earlier disc are as they were.
void TestBadBuild::tsMuxerFailure() {
    QFETCH(bool, crashes);
    QFETCH(QString, message);
    if (crashes)
        QVERIFY(setMuxScript(crashingScript()));
    else
        QVERIFY(QFile::remove(fakeTsMuxerPath()));

    const QString first = copyOfClip(QStringLiteral("inputs/first.m2ts"));
    const QString second = copyOfClip(QStringLiteral("inputs/second.m2ts"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const QString subs = path(QStringLiteral("inputs/subs.sup"));
    QVERIFY(supfile::write(subs, 720, 576, 0.2, 0.8));
    const QString dest = path(QStringLiteral("disc"));
    QVERIFY(writeEarlierDisc(dest));
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    job.addVideo(first);
    job.addVideo(second);
    QVector<QStringList> subtitles{
        {second, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)}};
    QCOMPARE(job.createBDMovie(dest, subtitles), 10);
    QCOMPARE(job.errorMessage(), message);
    // The earlier disc as it was; the meta file a missing tsMuxeR was to read
    // went with the build's scratch files.
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestBadBuild::oddNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("subtitled");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QString refused = QStringLiteral("SubtitleThread can't save meta info to file.");
    const struct {
        const char* row;
        QString name;
        bool safeInMeta; // can be written into a tsMuxeR meta file
    } names[] = {
        {"blanks", QStringLiteral("  Summer holiday  2024 "), true},
        {"apostrophe and comma", QStringLiteral("Director's cut, part 1"), true},
        {"letters outside ASCII", QStringLiteral("Été à Zürich – 東京"), true},
        {"shell characters", QStringLiteral("$(touch pwned) `touch pwned`; & | <x> *"), true},
        {"percent signs", QStringLiteral("100% %1 %2"), true},
        {"backslash", QStringLiteral("back\\slash"), true},
        {"leading dash", QStringLiteral("-rf"), true},
        {"double quotes", QStringLiteral("The \"best\" take"), false},
        {"line break", QStringLiteral("two\nlines"), false},
    };
    for (const auto& n : names) {
        QTest::addRow("%s", n.row) << n.name << false << 0 << QString();
        QTest::addRow("%s, with subtitles", n.row)
            << n.name << true << (n.safeInMeta ? 0 : 10) << (n.safeInMeta ? QString() : refused);
    }
}

// Titles, menu background, button images, subtitles and destination all carry the
// odd name. The disc is built, or the build fails with its message; a name never
// changes what the tsMuxeR meta file says, and nothing is run through a shell.
void TestBadBuild::oddNames() {
    QFETCH(QString, name);
    QFETCH(bool, subtitled);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString folder = path(name);
    const QString title = copyOfClip(name + QLatin1Char('/') + name + QStringLiteral(".m2ts"));
    const QString background =
        copyOfClip(name + QLatin1Char('/') + name + QStringLiteral(" menu.m2ts"));
    QVERIFY(!title.isEmpty() && !background.isEmpty());
    const QString selected = folder + QLatin1Char('/') + name + QStringLiteral(" selected.png");
    const QString activated = folder + QLatin1Char('/') + name + QStringLiteral(" activated.png");
    QVERIFY(discfixture::buttonImage(200, 80, qRgb(200, 0, 0)).save(selected, "PNG"));
    QVERIFY(discfixture::buttonImage(200, 80, qRgb(0, 200, 0)).save(activated, "PNG"));
    const QString subs = folder + QLatin1Char('/') + name + QStringLiteral(".sup");
    QVERIFY(supfile::write(subs, 720, 576, 0.2, 0.8));
    const QString dest = folder + QLatin1Char('/') + name + QStringLiteral(" disc");
    // Beside, not in, the folder whose every change counts.
    QTemporaryDir seen;
    QVERIFY(seen.isValid());
    const QString metaCopy = seen.filePath(QStringLiteral("seen.meta"));
    QVERIFY(setMuxScript(standInScript(m_standIn, metaCopy)));

    CBDMixInfo job;
    CBDMenu* menu = job.createMenu();
    fillMenu(menu, background);
    menu->button(0)->setSelectedImage(selected);
    menu->button(0)->setActivatedImage(activated);
    QVERIFY2(!menu->button(0)->selectedImage().isNull(), "the button image was not read");
    QVERIFY(!menu->button(0)->activatedImage().isNull());
    job.addVideo(title);
    QVector<QStringList> subtitles;
    if (subtitled)
        subtitles.append({title, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre").arg(subs)});
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    const int result = job.createBDMovie(dest, subtitles);
    QCOMPARE(result, code);
    QCOMPARE(job.errorMessage(), message);
    QCOMPARE(snapshot(m_dir->path(), QDir(m_dir->path()).relativeFilePath(dest)), before);
    for (const QString& where :
         {QDir::currentPath(), QCoreApplication::applicationDirPath(), folder, m_dir->path()})
        QVERIFY2(!QFileInfo::exists(where + QStringLiteral("/pwned")), qPrintable(where));

    if (result == 0) {
        QCOMPARE(playableTitles(dest), 1);
        if (!subtitled)
            QCOMPARE(fileHash(bdStreamPath(dest, 2)), fileHash(title));
    }
    if (!subtitled)
        return;
    if (result != 0) {
        // Refused before tsMuxeR was started.
        QVERIFY(!QFileInfo::exists(metaCopy));
        QVERIFY(!QFileInfo::exists(bdStreamPath(dest, 2)));
        return;
    }
    // The meta file tsMuxeR read: the options, the title's two tracks and the
    // host's subtitle line, each file name whole between its quotes.
    const QStringList lines =
        QString::fromUtf8(readFile(metaCopy)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines[0].startsWith(QStringLiteral("MUXOPT ")), qPrintable(lines[0]));
    const QString quotedTitle = QLatin1Char('"') + title + QLatin1Char('"');
    QVERIFY2(lines[1].startsWith(QStringLiteral("V_MPEG4/ISO/AVC, ") + quotedTitle),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("A_AC3, ") + quotedTitle), qPrintable(lines[2]));
    QCOMPARE(lines[3], subtitles[0][1]);
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("pwned"))));
}

void TestBadBuild::clipWithoutVideo_data() {
    QTest::addColumn<bool>("asMenu");
    QTest::newRow("title") << false;
    QTest::newRow("menu background") << true;
}

// A transport stream of audio alone is no title and no menu background: a
// player has no picture to show, and a menu no page size or frame rate.
void TestBadBuild::clipWithoutVideo() {
    QFETCH(bool, asMenu);
    const QString audio = discfixture::ac3Audio(QStringLiteral("badinput_audio.m2ts"), 48000);
    QVERIFY(!audio.isEmpty());
    const QString input = path(QStringLiteral("inputs/sound.m2ts"));
    QVERIFY(QDir().mkpath(QFileInfo(input).absolutePath()));
    QVERIFY(QFile::copy(audio, input));
    const QString title = copyOfClip(QStringLiteral("inputs/title.m2ts"));
    QVERIFY(!title.isEmpty());
    const QString dest = path(QStringLiteral("disc"));
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    if (asMenu) {
        fillMenu(job.createMenu(), input);
        job.addVideo(title);
    } else {
        job.addVideo(input);
    }
    QVector<QStringList> subtitles;
    const int result = job.createBDMovie(dest, subtitles);
    QCOMPARE(snapshot(m_dir->path(), QStringLiteral("disc")), before);
    QCOMPARE(result, int(BD_BUILD_BAD_VIDEO_CODEC));
    QCOMPARE(job.errorMessage(), QStringLiteral("No video stream in media file \"%1\".")
                                     .arg(QDir::toNativeSeparators(input)));
    QVERIFY(!QFileInfo::exists(bdIndexPath(dest)));
}

namespace {
enum LockCase {
    HeldByAnotherBuild,
    HeldWithoutName,
    LockIsLink,
    LockIsHardLink,
    LeftByDeadBuild,
    BdmvStuck,
    ReadOnlyEarlierDisc
};
}

void TestBadBuild::destinationLockAndSwap_data() {
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("code");
    QTest::newRow("another build holds the lock") << int(HeldByAnotherBuild) << 18;
    QTest::newRow("another build holds the lock, no name in it") << int(HeldWithoutName) << 18;
    QTest::newRow("the lock file is a link to a file outside") << int(LockIsLink) << 1;
    QTest::newRow("the lock file is a hard link to a file outside") << int(LockIsHardLink) << 1;
    QTest::newRow("the work folder of a build that died") << int(LeftByDeadBuild) << 0;
    QTest::newRow("the earlier BDMV cannot be moved") << int(BdmvStuck) << 21;
    QTest::newRow("the earlier disc was copied from a read-only medium")
        << int(ReadOnlyEarlierDisc) << 0;
}

// The destination is locked for the whole build: a second build fails at once
// and names the first, without touching the earlier disc; a lock file is never
// written through a link; what a dead build left is cleared by the next; and a
// new tree that cannot take the earlier one's place leaves the earlier disc.
void TestBadBuild::destinationLockAndSwap() {
    QFETCH(int, setup);
    QFETCH(int, code);
    const QString title = copyOfClip(QStringLiteral("inputs/title.m2ts"));
    QVERIFY(!title.isEmpty());
    const QString dest = path(QStringLiteral("disc"));
    std::unique_ptr<Unprivileged> user;
    if (setup == BdmvStuck || setup == ReadOnlyEarlierDisc) {
        user.reset(new Unprivileged);
        if (!user->active())
            QSKIP("running as root, and the effective user cannot be changed");
    }
    QVERIFY(writeEarlierDisc(dest));
    const QString lockFile = dest + QStringLiteral("/.bdforge.lock");
    const QString outside = path(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, "not a lock"));

    int held = -1;
    switch (LockCase(setup)) {
    case HeldByAnotherBuild:
    case HeldWithoutName:
        held = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        if (setup == HeldByAnotherBuild)
            QVERIFY(writeFile(lockFile, "4242\n"));
        break;
    case LockIsLink:
        QVERIFY(QFile::link(outside, lockFile));
        break;
    case LockIsHardLink:
        QCOMPARE(
            ::link(QFile::encodeName(outside).constData(), QFile::encodeName(lockFile).constData()),
            0);
        break;
    case LeftByDeadBuild:
        QVERIFY(writeFile(dest + QStringLiteral("/.bdforge-work-Ab12Cd/BDMV/STREAM/00000.m2ts"),
                          "half a clip"));
        break;
    case BdmvStuck: {
        // Another user may write into the destination but not move the earlier
        // BDMV of root's (a folder that moves needs its own write permission).
        user.reset();
        QDirIterator it(dest, QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            QVERIFY(::chown(QFile::encodeName(it.next()).constData(), 0, 0) == 0);
        QVERIFY(::chown(QFile::encodeName(dest).constData(), 0, 0) == 0);
        QVERIFY(openFolderToAll(dest));
        QVERIFY(openFolderToAll(dest + QStringLiteral("/CERTIFICATE")));
        break;
    }
    case ReadOnlyEarlierDisc: {
        // As a copy of a pressed disc keeps its modes: nothing in the tree writable.
        QDirIterator it(dest, QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList entries;
        while (it.hasNext())
            entries.prepend(it.next());
        for (const QString& entry : entries) {
            if (!entry.endsWith(QLatin1String("notes.txt")))
                QVERIFY(QFile::setPermissions(
                    entry, QFileInfo(entry).isDir()
                               ? QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::ExeOther
                               : QFileDevice::ReadOwner | QFileDevice::ReadOther));
        }
        break;
    }
    }
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    job.addVideo(title);
    QVector<QStringList> subtitles;
    if (setup == BdmvStuck)
        user.reset(new Unprivileged);
    const int result = job.createBDMovie(dest, subtitles);
    user.reset();
    if (held >= 0)
        ::close(held);
    QCOMPARE(result, code);
    switch (LockCase(setup)) {
    case HeldByAnotherBuild:
        QCOMPARE(job.errorMessage(),
                 QStringLiteral("The destination %1 is in use by another build (process 4242).")
                     .arg(dest));
        break;
    case HeldWithoutName:
        QCOMPARE(job.errorMessage(),
                 QStringLiteral("The destination %1 is in use by another build.").arg(dest));
        break;
    case LockIsLink:
    case LockIsHardLink:
        QCOMPARE(job.errorMessage(), kNoDestination);
        QCOMPARE(readFile(outside), QByteArray("not a lock"));
        break;
    case BdmvStuck:
        QCOMPARE(job.errorMessage(), QStringLiteral("Can not put the new disc in place in %1: %2.")
                                         .arg(dest, QString::fromLocal8Bit(std::strerror(EACCES))));
        break;
    case LeftByDeadBuild:
    case ReadOnlyEarlierDisc:
        QCOMPARE(job.errorMessage(), QString());
        QCOMPARE(playableTitles(dest), 1);
        QCOMPARE(discfixture::topLevelEntries(dest),
                 (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE"),
                              QStringLiteral("notes.txt")}));
        QCOMPARE(readFile(dest + QStringLiteral("/notes.txt")), QByteArray("the user's notes"));
        return;
    }
    QCOMPARE(snapshot(m_dir->path()), before);
}

// tsMuxeR makes its output with a mode of its own; on the disc the subtitled
// stream has the mode every other file there has.
void TestBadBuild::muxedStreamHasTheModeOfTheOthers() {
    QVERIFY(setMuxScript("'" + QFile::encodeName(m_standIn) +
                         "' \"$@\"\nrc=$?\n"
                         "[ $# -eq 2 ] && chmod 0600 \"$(dirname \"$2\")\"/*.m2ts\nexit $rc\n"));
    const QString title = copyOfClip(QStringLiteral("inputs/title.m2ts"));
    const QString subs = path(QStringLiteral("inputs/subs.sup"));
    QVERIFY(supfile::write(subs, 720, 576, 0.2, 0.6));
    const QString dest = path(QStringLiteral("disc"));
    CBDMixInfo job;
    job.addVideo(title);
    job.addVideo(copyOfClip(QStringLiteral("inputs/plain.m2ts")));
    QVector<QStringList> subtitles{{title, QStringLiteral("S_HDMV/PGS, \"%1\"").arg(subs)}};
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);
    QVERIFY(fileHash(bdStreamPath(dest, 0)) != fileHash(title));
    QCOMPARE(fileHash(bdStreamPath(dest, 1)), fileHash(title));

    const mode_t mask = ::umask(0);
    ::umask(mask);
    const QString files[] = {bdStreamPath(dest, 0), bdStreamPath(dest, 1), bdIndexPath(dest),
                             bdClipInfoPath(dest, 0)};
    for (const QString& file : files) {
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), int(0666 & ~mask));
    }
}

namespace {
enum PreparedCase {
    PreparedMissing,
    PreparedFolder,
    PreparedText,
    PreparedPicture,
    PreparedCutMp4,
    StoppedBeforeStart,
    DestinationHeld,
    BuildInsideBuild,
};

// An MP4 (index at the end, as ffmpeg writes it) cut in the middle: its index is gone.
bool writeCutMp4(const QString& path) {
    const QString mp4 =
        otherContainerClip(QStringLiteral("badinput_clip.mp4"), QStringLiteral("mp4"));
    const QByteArray whole = readFile(mp4);
    return !whole.isEmpty() && writeFile(path, whole.left(whole.size() / 2));
}
} // namespace

void TestBadBuild::preparedInputFailures_data() {
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // %1 the input, %2 the destination
    QTest::newRow("missing input") << int(PreparedMissing) << int(BD_BUILD_INPUT_MISSING)
                                   << "The input file %1 does not exist.";
    QTest::newRow("a folder as input") << int(PreparedFolder) << int(BD_BUILD_INPUT_MISSING)
                                       << "The input file %1 cannot be read (it is a folder).";
    QTest::newRow("text file") << int(PreparedText) << int(BD_BUILD_NOT_MEDIA)
                               << "\"%1\" is not a media file that can be read.";
    QTest::newRow("PNG as a title")
        << int(PreparedPicture) << int(BD_BUILD_NOT_MEDIA)
        << "\"%1\" is a still picture, not a video (a menu takes it as its \"background\").";
    QTest::newRow("MP4 cut short") << int(PreparedCutMp4) << int(BD_BUILD_INPUT_DAMAGED)
                                   << "\"%1\" looks like QuickTime / MOV media but cannot be "
                                      "read: it is cut short or damaged (Invalid data found "
                                      "when processing input).";
    QTest::newRow("stopped before the start")
        << int(StoppedBeforeStart) << int(BD_BUILD_STOPPED) << "The build was stopped.";
    QTest::newRow("destination held by another build")
        << int(DestinationHeld) << int(BD_BUILD_DESTINATION_BUSY)
        << "The destination %2 is in use by another build (process 4242).";
    QTest::newRow("a build started inside the build")
        << int(BuildInsideBuild) << int(BD_BUILD_ALREADY_RUNNING)
        << "The job is building a disc already; a job builds one disc at a time.";
}

// With input preparation every failure has a code and a message of its own
// (never a code of the preparation passed on), the destination stays as it
// was, and the next build of the same job reports only its own outcome.
void TestBadBuild::preparedInputFailures() {
    QFETCH(int, setup);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString good = copyOfClip(QStringLiteral("inputs/good.m2ts"));
    QVERIFY(!good.isEmpty());
    QString input = path(QStringLiteral("inputs/title.mp4"));
    switch (PreparedCase(setup)) {
    case PreparedMissing:
        break;
    case PreparedFolder:
        QVERIFY(makeInput(FolderNotFile, m_clip, input));
        break;
    case PreparedText:
        QVERIFY(makeInput(TextFile, m_clip, input));
        break;
    case PreparedPicture:
        input = path(QStringLiteral("inputs/title.png"));
        QVERIFY(makeInput(ImageFile, m_clip, input));
        break;
    case PreparedCutMp4:
        QVERIFY(writeCutMp4(input));
        break;
    case StoppedBeforeStart:
    case DestinationHeld:
    case BuildInsideBuild:
        input = good;
        break;
    }
    const QString dest = path(QStringLiteral("disc"));
    QVERIFY(writeEarlierDisc(dest));
    int held = -1;
    if (setup == DestinationHeld) {
        const QString lockFile = dest + QStringLiteral("/.bdforge.lock");
        held = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        QVERIFY(writeFile(lockFile, "4242\n"));
    }
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    job.setPrepareInputs(true);
    job.addVideo(input);
    QVector<QStringList> subtitles;
    // A host's slot that starts another build of the job while it runs.
    int inner = -1;
    QString innerMessage;
    QObject receiver;
    if (setup == BuildInsideBuild)
        QObject::connect(&job, &CBDMixInfo::onProgress, &receiver, [&] {
            if (inner >= 0)
                return;
            QVector<QStringList> none;
            inner = job.createBDMovie(path(QStringLiteral("other")), none);
            innerMessage = job.errorMessage();
        });
    // An earlier failure of the job is not reported again.
    job.setChapters(0, {0, 0});
    QCOMPARE(job.createBDMovie(dest, subtitles), int(BD_BUILD_BAD_CHAPTERS));
    job.setChapters(0, {});
    // A stop the host asks for before the build starts is kept for it.
    if (setup == StoppedBeforeStart)
        job.terminate();

    const int result = job.createBDMovie(dest, subtitles);
    if (held >= 0)
        ::close(held);
    const QString expected = QString(message)
                                 .replace(QStringLiteral("%1"), QDir::toNativeSeparators(input))
                                 .replace(QStringLiteral("%2"), QDir::toNativeSeparators(dest));
    if (setup == BuildInsideBuild) {
        // The running build goes on to its end; the refused one left nothing.
        QCOMPARE(result, 0);
        QCOMPARE(job.errorMessage(), QString());
        QCOMPARE(inner, code);
        QCOMPARE(innerMessage, expected);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("other"))));
        QCOMPARE(playableTitles(dest), 1);
        return;
    }
    QCOMPARE(result, code);
    QCOMPARE(job.errorMessage(), expected);
    QCOMPARE(QString::fromUtf8(bd_build_result_text(result)).isEmpty(), false);
    QCOMPARE(snapshot(m_dir->path()), before);

    // A stop is used up by the build it stops: the next one runs.
    if (setup == StoppedBeforeStart) {
        QCOMPARE(job.createBDMovie(dest, subtitles), 0);
        QCOMPARE(job.errorMessage(), QString());
        QCOMPARE(playableTitles(dest), 1);
    }
}

namespace {

// What the library's log callback received.
struct LogLines {
    QStringList lines;
    static void take(int level, const char* text, void* user) {
        static_cast<LogLines*>(user)->lines
            << QStringLiteral("%1 %2").arg(level).arg(QString::fromUtf8(text));
    }
};

// Standard error goes to a file while it lives.
class CapturedStderr {
public:
    CapturedStderr() : m_file(QDir::temp().filePath(QStringLiteral("bdforge-stderr-XXXXXX"))) {
        std::fflush(stderr);
        if (m_file.open()) {
            m_saved = ::dup(2);
            ::dup2(m_file.handle(), 2);
        }
    }
    // What was written meanwhile; standard error is back in place.
    QByteArray end() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        m_file.seek(0);
        return m_file.readAll();
    }
    ~CapturedStderr() { end(); }
    bool active() const { return m_saved >= 0; }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

// Builds of damaged files write nothing to the terminal: FFmpeg's complaints,
// its stream dumps and libx264's statistics reach the log callback, and
// nowhere without one.
void TestBadBuild::libraryIsSilent() {
    // A progressive 576-line MP4 is converted (libx264 reports on it); cut
    // short, its decoder complains. The other one has lost its index.
    const QString whole = testclips::generate(
        QStringLiteral("badinput_faststart.mp4"),
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=720x576:rate=25"), QStringLiteral("-t"),
                    QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                    QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                    QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-f"),
                    QStringLiteral("mp4")});
    QVERIFY(!whole.isEmpty());
    const QByteArray bytes = readFile(whole);
    const QString cut = path(QStringLiteral("inputs/cut.mp4"));
    QVERIFY(writeFile(cut, bytes.left(bytes.size() * 2 / 3)));
    const QString noIndex = path(QStringLiteral("inputs/noindex.mp4"));
    QVERIFY(writeCutMp4(noIndex));

    auto build = [&](const QString& input, const QString& dest) {
        CBDMixInfo job;
        job.setPrepareInputs(true);
        job.addVideo(input);
        QVector<QStringList> subtitles;
        return job.createBDMovie(dest, subtitles);
    };

    for (bool withCallback : {false, true}) {
        LogLines log;
        if (withCallback)
            bdforge_set_log_callback(LogLines::take, &log);
        CapturedStderr captured;
        QVERIFY(captured.active());
        const int converted = build(cut, path(QStringLiteral("disc%1").arg(withCallback)));
        const int refused = build(noIndex, path(QStringLiteral("other%1").arg(withCallback)));
        const QByteArray written = captured.end();
        bdforge_set_log_callback(nullptr, nullptr);
        QCOMPARE(converted, 0);
        QCOMPARE(refused, int(BD_BUILD_INPUT_DAMAGED));
        QVERIFY2(written.isEmpty(), written.left(2000).constData());
        if (!withCallback)
            continue;
        const QString all = log.lines.join(QLatin1Char('\n'));
        // libx264's statistics (info), FFmpeg's stream dumps and the lost index (error).
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("^2 \\[libx264 @ 0x[0-9a-f]+\\] "
                                                                "frame I:"),
                                                 QRegularExpression::MultilineOption)),
                 qPrintable(all.left(3000)));
        QVERIFY2(all.contains(QStringLiteral("Input #")), qPrintable(all.left(3000)));
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("^0 \\[mov,mp4.*moov atom not "
                                                                "found$"),
                                                 QRegularExpression::MultilineOption)),
                 qPrintable(all.left(3000)));
        for (const QString& line : log.lines)
            QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    }
}

QTEST_MAIN(TestBadBuild)
#include "tst_badbuild.moc"
