// A machine without MediaInfo: every build and title stage fails with code 11 and
// MediaInfo's message before anything of a clip is written, and leaves the inputs
// as they were. Runs in a process of its own, as a loaded MediaInfo stays loaded.

#include "badinputs.h"
#include "support/discfixture.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/probe/mediainfolib_p.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace badinput;

namespace {
// The expected text names libmediainfo.so.0 although initTestCase() sets another file name, so the
// message does not follow the name that was tried.
const QString kCannotLoad = QStringLiteral("Cannot load library libmediainfo.so.0");
}

// The clip is made once for the whole run, while each test and each data row gets a new work
// folder with its own copy, so one row cannot affect the next.
class TestNoMediaInfo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void titleStage();
    void build_data();
    void build();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString m_clip;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestNoMediaInfo::initTestCase() {
    // Must come before the first probe: once a library is loaded, changing the name would no
    // longer make loading fail.
    bdforge_test_setMediaInfoFileName("libbdforge-test-absent-mediainfo.so");
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 0);
    m_clip = testclips::h264Ac3(QStringLiteral("badinput_title.m2ts"), 720, 576,
                                QStringLiteral("25"), 1.0);
    QVERIFY(!m_clip.isEmpty());
}

void TestNoMediaInfo::cleanupTestCase() {
    // Still zero after all tests, so the failures came from a library that never loaded and not
    // from a later step.
    QCOMPARE(bdforge_test_mediaInfoLoadCount(), 0);
    bdforge_test_setMediaInfoFileName(nullptr);
}

void TestNoMediaInfo::init() {
    // The old folder is deleted with everything in it, so build() starts each row without a disc
    // folder.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // QFile::copy() does not create missing folders, so inputs must exist first.
    QVERIFY(QDir().mkpath(path(QStringLiteral("inputs"))));
    QVERIFY(QFile::copy(m_clip, path(QStringLiteral("inputs/title.m2ts"))));
}

void TestNoMediaInfo::titleStage() {
    const QString input = path(QStringLiteral("inputs/title.m2ts"));
    const QString dest = path(QStringLiteral("disc"));
    QCOMPARE(createBDStructure(dest), 0);
    // Taken after createBDStructure(), so that what it creates does not count as a change made by
    // the stage.
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    tagPLAYLIST_VIDEO record;
    // Zeroing keeps the free() below valid when the stage fails before it sets streams, as freeing
    // a null pointer does nothing.
    std::memset(&record, 0, sizeof record);
    QVector<QPair<QString, QString>> files{qMakePair(input, QString())};
    QStringList noSubtitles;
    QString message;
    const int result = createTempBDMovieAndGetClpiM2ts(
        bdScratchPath(dest, 0), files, bdClipInfoPath(dest, 0), bdStreamPath(dest, 0), &record,
        &job, TSMuxerCallback, message, noSubtitles);
    // Freed before the checks, because a failing QCOMPARE returns from the function at once.
    std::free(record.streams);
    QCOMPARE(result, 11);
    QCOMPARE(message, kCannotLoad);
    QCOMPARE(int(record.stream_count), 0);
    QCOMPARE(job.dispositionIndex(), 0);
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestNoMediaInfo::build_data() {
    QTest::addColumn<bool>("withMenu");
    QTest::addColumn<bool>("withSubtitles");
    QTest::newRow("one title") << false << false;
    QTest::newRow("a menu and a title") << true << false;
    QTest::newRow("a title with subtitles") << false << true;
}

// The probe comes first for every clip: nothing is muxed, scanned or copied.
void TestNoMediaInfo::build() {
    QFETCH(bool, withMenu);
    QFETCH(bool, withSubtitles);
    const QString input = path(QStringLiteral("inputs/title.m2ts"));
    const QString dest = path(QStringLiteral("disc"));
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    if (withMenu) {
        CBDMenu* menu = job.createMenu();
        menu->setVideoFile(input);
        discfixture::addButton(menu, 100, 100, {0, 0, 0, 0},
                               discfixture::buttonImage(200, 80, qRgb(200, 0, 0)),
                               discfixture::buttonImage(200, 80, qRgb(0, 200, 0)), 0);
    }
    job.addVideo(input);
    QVector<QStringList> subtitles;
    // No subs.sup is ever created here, so code 11 also shows that the build fails on the probe
    // before it misses that file.
    if (withSubtitles)
        subtitles.append({input, QStringLiteral("S_HDMV/PGS, \"%1\"").arg(path("subs.sup"))});
    QCOMPARE(job.createBDMovie(dest, subtitles), 11);
    QCOMPARE(job.errorMessage(), kCannotLoad);
    QCOMPARE(snapshot(m_dir->path(), QStringLiteral("disc")), before);
    // Hidden is needed to list names that start with a dot, which entryList() otherwise leaves
    // out.
    QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Hidden), QStringList());
    // A folder that does not exist also gives an empty list, so this holds whether or not the
    // build got as far as making the tree.
    for (const char* folder : {"BDMV/STREAM", "BDMV/CLIPINF", "BDMV/PLAYLIST"})
        QCOMPARE(QDir(dest + QLatin1Char('/') + QLatin1String(folder)).entryList(QDir::Files),
                 QStringList());
    QVERIFY(!QFileInfo::exists(bdIndexPath(dest)));
}

QTEST_MAIN(TestNoMediaInfo)
#include "tst_nomediainfo.moc"
