// Bad inputs given to the pieces of a build on their own: the media probe, the
// clip-information maker, the title muxing stage, the tsMuxeR runners, the folder
// set-up and the file copy. Each case checks the result and message, and that
// nothing is lost: the input stays as it was and nothing that looks finished is
// left behind.

#include "badinputs.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/clpimaker/clpimaker.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/muxer/subtitle.h>
#include <bdforge/muxer/titleobject.h>
#include <bdforge/muxer/tsmuxer.h>
#include <bdforge/probe/mediaprobe.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/log_control.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace badinput;

Q_DECLARE_METATYPE(badinput::InputKind)

namespace {

struct Record {
    tagPLAYLIST_VIDEO video;
    Record() { std::memset(&video, 0, sizeof video); }
    ~Record() { std::free(video.streams); }
};

// Whether libbluray would take the file for clip information.
bool readsAsClipInfo(const QString& path) {
    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(path).constData());
    if (!cl)
        return false;
    bd_free_clpi(cl);
    return true;
}

QStringList topLevelFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestBadPieces : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void brokenInput_data();
    void brokenInput();
    void tsMuxerFailure_data();
    void tsMuxerFailure();
    void destinationNotWritable_data();
    void destinationNotWritable();
    void fullDevice_data();
    void fullDevice();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }

    QString m_clip;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestBadPieces::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY2(runsFromOwnFolder(QStringLiteral("tst_badpieces")),
             "this test must run from a folder of its own");
    QVERIFY(installFakeTsMuxer());
    m_clip = testclips::h264Ac3(QStringLiteral("badinput_title.m2ts"), 720, 576,
                                QStringLiteral("25"), 1.0);
    QVERIFY(!m_clip.isEmpty());
}

void TestBadPieces::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Cases that run as an unprivileged user work in here too.
    QVERIFY(openFolderToAll(m_dir->path()));
    QVERIFY(setMuxScript("echo 'tsMuxeR was not expected to run' >&2\nexit 1\n"));
}

void TestBadPieces::cleanup() {
    if (m_dir)
        reopenTree(m_dir->path());
    m_dir.reset();
    if (!QFile::exists(fakeTsMuxerPath()))
        QVERIFY(installFakeTsMuxer());
}

void TestBadPieces::brokenInput_data() {
    QTest::addColumn<InputKind>("kind");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QString>("error");
    for (const BrokenInput& row : brokenInputs())
        QTest::newRow(row.name) << row.kind << row.tracks << row.error;
}

// One broken file through every piece that reads it: the probe lets it pass (it
// cannot tell), the clip-information maker and so the title stage refuse it.
void TestBadPieces::brokenInput() {
    QFETCH(InputKind, kind);
    QFETCH(int, tracks);
    QFETCH(QString, error);

    // Placeholders in the name must reach the messages as they are.
    const QString inputs = path(QStringLiteral("inputs 100% %1 %2"));
    QVERIFY(QDir().mkpath(inputs));
    QVERIFY(openFolderToAll(inputs));
    const QString input = inputs + QStringLiteral("/title.m2ts");
    QVERIFY(makeInput(kind, m_clip, input));
    error = error.arg(input, QString::number(QFileInfo(input).size()));
    const QMap<QString, QByteArray> before = snapshot(inputs);
    const QString dest = path(QStringLiteral("disc"));

    Record record;
    CBDMixInfo job;
    TitleObject title;
    QString probeMessage = QStringLiteral("untouched");
    int probed = -1;
    int made = 0;
    QString madeError = QStringLiteral("left from before");
    int staged = 0;
    QString stageMessage;
    {
        std::unique_ptr<Unprivileged> user(kind == UnreadableFile ? new Unprivileged : nullptr);
        if (user && !user->active())
            QSKIP("running as root, and the effective user cannot be changed: file modes "
                  "would not stop the reads");
        probed = parseMedia(&title, input, probeMessage);

        ClpiMaker maker(nullptr, input, path(QStringLiteral("title.clpi")), nullptr, nullptr, 100);
        maker.start();
        maker.wait();
        made = maker.exitCode();
        madeError = maker.errorString();

        if (createBDStructure(dest) == 0) {
            QVector<QPair<QString, QString>> files{qMakePair(input, QString())};
            QStringList noSubtitles;
            staged = createTempBDMovieAndGetClpiM2ts(
                bdScratchPath(dest, 0), files, bdClipInfoPath(dest, 0), bdStreamPath(dest, 0),
                &record.video, &job, TSMuxerCallback, stageMessage, noSubtitles);
        }
    }

    QCOMPARE(probed, 0);
    QCOMPARE(probeMessage, QStringLiteral("untouched"));
    QCOMPARE(title.codecInfoCount(), tracks);

    QCOMPARE(made, -1);
    QCOMPARE(madeError, error);
    QVERIFY(!readsAsClipInfo(path(QStringLiteral("title.clpi"))));

    QCOMPARE(staged, 10);
    QCOMPARE(stageMessage, error.isEmpty() ? noClipInfoMessage(input) : error);
    QCOMPARE(job.dispositionIndex(), 0);
    QVERIFY(!QFileInfo::exists(bdStreamPath(dest, 0)));
    QVERIFY(!readsAsClipInfo(bdClipInfoPath(dest, 0)));
    QCOMPARE(topLevelFiles(dest), QStringList());

    QCOMPARE(snapshot(inputs), before);
}

void TestBadPieces::tsMuxerFailure_data() {
    QTest::addColumn<bool>("crashes"); // else missing
    QTest::addColumn<QString>("run");
    QTest::addColumn<int>("code"); // 0: any failure
    QTest::addColumn<QString>("message");

    const QString notRun = QStringLiteral("CAN NOT RUN %1");
    const QString crashed = QStringLiteral("Process crashed: \"%1\"");
    for (const char* run : {"job", "probe", "mux", "title stage"}) {
        const QString r = QString::fromLatin1(run);
        const bool job = r == QLatin1String("job") || r == QLatin1String("title stage");
        const int missingCode = r == QLatin1String("title stage") ? 10 : job ? -1 : -2;
        QTest::addRow("%s, tsMuxeR missing", run)
            << false << r << missingCode
            << (job ? QStringLiteral("SubtitleThread tsMuxeR is not exist.") : notRun);
        QTest::addRow("%s, tsMuxeR crashes", run)
            << true << r << (r == QLatin1String("title stage") ? 10 : 0)
            << (job ? QStringLiteral("SubtitleThread: tsMuxeR crashed") : crashed);
    }
}

// A tsMuxeR that is not there or dies of a segmentation fault: every run says
// so, and what it was to work on stays as it was.
void TestBadPieces::tsMuxerFailure() {
    QFETCH(bool, crashes);
    QFETCH(QString, run);
    QFETCH(int, code);
    QFETCH(QString, message);
    message = message.arg(QDir::toNativeSeparators(fakeTsMuxerPath()));
    if (crashes)
        QVERIFY(setMuxScript(crashingScript()));
    else
        QVERIFY(QFile::remove(fakeTsMuxerPath()));

    const QString work = path(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    const QString input = work + QStringLiteral("/title.m2ts");
    QVERIFY(QFile::copy(m_clip, input));
    const QString target = work + QStringLiteral("/00001.m2ts");
    QVERIFY(writeFile(target, "original"));
    const QMap<QString, QByteArray> before = snapshot(work);

    int result = 0;
    QStringList messages;
    if (run == QLatin1String("job")) {
        Subtitle job(
            target,
            {QStringLiteral("MUXOPT --vbr"), QStringLiteral("V_MPEG4/ISO/AVC, \"%1\"").arg(input)},
            nullptr, nullptr, 100);
        result = job.execute();
        messages << job.errorString();
    } else if (run == QLatin1String("title stage")) {
        const QString dest = work + QStringLiteral("/disc");
        QCOMPARE(createBDStructure(dest), 0);
        CBDMixInfo job;
        Record record;
        QVector<QPair<QString, QString>> files{qMakePair(input, QString())};
        QStringList subtitles{QStringLiteral("S_HDMV/PGS, \"%1\"").arg(work + "/subs.sup")};
        QString text;
        result = createTempBDMovieAndGetClpiM2ts(
            bdScratchPath(dest, 0), files, bdClipInfoPath(dest, 0), bdStreamPath(dest, 0),
            &record.video, &job, TSMuxerCallback, text, subtitles);
        messages << text;
        QCOMPARE(job.dispositionIndex(), 0);
        QVERIFY(!QFileInfo::exists(bdStreamPath(dest, 0)));
        // The meta file a missing tsMuxeR was to read goes with the scratch folder.
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                      QDir::Name),
                 (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
        QVERIFY(QDir(dest).removeRecursively());
    } else {
        TSMuxer mux;
        mux.setTemporaryDir(work);
        TitleObject* title = mux.addTitleObject();
        mux.setCurrentTitleObject(title);
        if (run == QLatin1String("probe")) {
            result = mux.addVideo(input, QStringLiteral("eng"));
            QCOMPARE(title->codecInfoCount(), 0);
        } else {
            QString probeMessage;
            QCOMPARE(parseMedia(title, input, probeMessage), 0);
            QCOMPARE(title->codecInfoCount(), 2);
            const QString output = work + QStringLiteral("/muxed.m2ts");
            result = mux.execute(output, nullptr, QFileInfo(input).size(), nullptr);
            // What a failed run wrote is the host's to remove: it asked for that file.
            QFile::remove(output);
        }
        messages = mux.errorMesage();
        mux.deleteTitleObject(title);
    }

    if (code != 0)
        QCOMPARE(result, code);
    else
        QVERIFY2(result != 0, "a crash passed for success");
    QVERIFY2(messages.contains(message), qPrintable(messages.join(QLatin1Char('|'))));
    // Captured console output and meta files are gone, apart from the meta file a
    // job leaves for the tsMuxeR that is not there; the target and the input stay.
    QMap<QString, QByteArray> after = snapshot(work);
    if (run == QLatin1String("job") && !crashes)
        QVERIFY(after.remove(QStringLiteral("subtitle.meta")) == 1);
    QCOMPARE(after, before);
}

void TestBadPieces::destinationNotWritable_data() {
    QTest::addColumn<bool>("readOnlyFileSystem"); // else a folder the user may not write
    QTest::newRow("read-only file system") << true;
    QTest::newRow("folder without write permission") << false;
}

// A destination that holds an earlier disc and cannot be written: the folder set-up
// fails, and the earlier disc is still all there.
void TestBadPieces::destinationNotWritable() {
    QFETCH(bool, readOnlyFileSystem);
    const QString dest = path(QStringLiteral("disc"));
    std::unique_ptr<SmallFileSystem> fs;
    if (readOnlyFileSystem) {
        fs.reset(new SmallFileSystem(dest, 1024 * 1024));
        if (!fs->mounted())
            QSKIP(qPrintable(
                QStringLiteral("no file system can be mounted here: %1").arg(fs->error())));
    }
    QCOMPARE(createBDStructure(dest), 0);
    QVERIFY(writeFile(bdIndexPath(dest), "earlier index"));
    QVERIFY(writeFile(bdStreamPath(dest, 0), "earlier clip"));
    QVERIFY(writeFile(dest + QStringLiteral("/notes.txt"), "the user's notes"));
    if (!readOnlyFileSystem) {
        const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther;
        for (const QString& folder :
             {QString(), QStringLiteral("/BDMV"), QStringLiteral("/BDMV/STREAM"),
              QStringLiteral("/CERTIFICATE")})
            QVERIFY(QFile::setPermissions(dest + folder, readOnly));
    }
    const QMap<QString, QByteArray> before = snapshot(dest);

    int result = 0;
    if (readOnlyFileSystem) {
        if (!fs->makeReadOnly())
            QSKIP("the file system cannot be made read-only here");
        result = createBDStructure(dest);
    } else {
        Unprivileged user;
        if (!user.active())
            QSKIP("running as root, and the effective user cannot be changed: file modes "
                  "would not stop the writes");
        result = createBDStructure(dest);
    }
    QCOMPARE(result, 1);
    QCOMPARE(snapshot(dest), before);
}

void TestBadPieces::fullDevice_data() {
    QTest::addColumn<QString>("writer");
    QTest::newRow("clip information") << "clip information";
    QTest::newRow("stream file copy") << "copy";
    QTest::newRow("menu stream") << "menu stream";
}

// Writers the navigation tests do not reach, on a device that takes no byte: a
// full disk must not pass for a written file.
void TestBadPieces::fullDevice() {
    QFETCH(QString, writer);
    const QString full = QStringLiteral("/dev/full");
    QFile device(full);
    if (!device.open(QIODevice::WriteOnly))
        QSKIP("/dev/full is not available");
    device.close();
    const QByteArray input = fileHash(m_clip);

    if (writer == QLatin1String("clip information")) {
        QString error;
        QCOMPARE(make_clpi_file(m_clip, full, nullptr, nullptr, 100, error), -1);
        QCOMPARE(error, QStringLiteral("create_clpi_file: write clpi_name failed"));
    } else if (writer == QLatin1String("copy")) {
        TSMuxer mux;
        QVERIFY(!mux.myCopyFile(m_clip, full, nullptr, nullptr));
    } else {
        CBDMixInfo job;
        CBDMenu* menu = job.createMenu();
        menu->setWidth(1920);
        menu->setHeight(1080);
        menu->setFrameRate(BD_VIDEO_RATE_25);
        CBDButton* button = menu->createButton();
        QImage image(64, 32, QImage::Format_ARGB32);
        image.fill(qRgb(200, 0, 0));
        button->setSelectedImage(image);
        unsigned int size = 0;
        QCOMPARE(m2ts_build(full.toLocal8Bit().constData(), menu, &size), -1);
    }
    QCOMPARE(fileHash(m_clip), input);
}

QTEST_MAIN(TestBadPieces)
#include "tst_badpieces.moc"
