// Stream copies started before a build: taken by it (the same disc as a build
// without them), or dropped with nothing left behind.

#include "support/discfixture.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/buildresult.h>
#include <bdforge/authoring/copyahead.h>
#include <bdforge/udf/discimage.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace discfixture;

namespace {

// Gives 0 when the path cannot be stat'ed. A rename within one file system keeps the inode and a
// second copy gets its own, so comparing inodes tells a moved file from one with equal bytes.
ino_t inodeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The copy made ahead of source `index` in the destination's work folder, once
// it holds `size` bytes; empty when it does not within a generous bound.
QString finishedCopy(const QString& destination, int index, qint64 size) {
    // Polls every 5 ms for up to 20 seconds, since the copy runs while the test waits. A folder
    // that is not there yet, or a file still short of `size`, just means another round.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        const QStringList work = QDir(destination)
                                     .entryList({QStringLiteral(".bdforge-work-*")},
                                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        // Exactly one work folder is accepted, so the path below cannot point into another job's
        // folder. The name starts with a dot, which is why the listing above needs QDir::Hidden.
        if (work.size() == 1) {
            // The two-string arg() fills %1 and %2 in a single pass, which leaves %3 for the
            // index.
            const QString file = QStringLiteral("%1/%2/copy-ahead-%3.m2ts")
                                     .arg(destination, work.first())
                                     .arg(index);
            if (QFileInfo(file).size() == size)
                return file;
        }
        QThread::msleep(5);
    }
    return QString();
}

} // namespace

// The source clips are made once and shared by the tests, while each data row works in a fresh
// temporary folder. Results are judged by digests of the finished files and by what is left in the
// destination.
class TestCopyAhead : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void takenCopiesGiveTheSameDisc_data();
    void takenCopiesGiveTheSameDisc();
    void droppedCopiesLeaveNothing_data();
    void droppedCopiesLeaveNothing();
    void changedSourceIsCopiedAgain_data();
    void changedSourceIsCopiedAgain();
    void destinationIsLocked();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    void fillJob(CBDMixInfo& job, int menus, int titles) const;

    QString m_title1;
    QString m_title2;
    QString m_menuClip;
    // Held by pointer so that init() can replace the folder between rows; path() dereferences it
    // and so works only after init() has run.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCopyAhead::initTestCase() {
    // The two titles must differ in content: later tests compare digests to tell which of them
    // ended up on the disc.
    m_title1 = titleClip(QStringLiteral("ahead_title1.m2ts"), 2.0);
    m_title2 = titleClip(QStringLiteral("ahead_title2.m2ts"), 3.0);
    m_menuClip = titleClip(QStringLiteral("ahead_menu.m2ts"), 1.0);
    // A failure here makes Qt Test skip the test functions, so they need not check the clips
    // again.
    QVERIFY(!m_title1.isEmpty() && !m_title2.isEmpty() && !m_menuClip.isEmpty());
}

void TestCopyAhead::init() {
    // Qt Test calls this before every row. Replacing the pointer deletes the previous row's folder
    // with its discs, so no row finds an earlier destination.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

// Fills two jobs identically when called with the same counts, which the comparison of whole disc
// trees depends on.
void TestCopyAhead::fillJob(CBDMixInfo& job, int menus, int titles) const {
    for (int m = 0; m < menus; ++m) {
        CBDMenu* menu = job.createMenu();
        menu->setVideoFile(m_menuClip);
        addButton(menu, 100, 100, {0, 0, 0, 0}, buttonImage(200, 80, qRgb(200, 0, 0)),
                  buttonImage(200, 80, qRgb(0, 200, 0)), 0);
    }
    // Titles alternate between the two clips: three titles give title1, title2, title1, so the
    // first clip occurs twice.
    for (int j = 0; j < titles; ++j)
        job.addVideo(j % 2 == 0 ? m_title1 : m_title2);
}

void TestCopyAhead::takenCopiesGiveTheSameDisc_data() {
    QTest::addColumn<int>("menus");
    QTest::addColumn<int>("titles");
    QTest::addColumn<int>("parallel");
    // One title covers the case without duplicates; three titles behind a menu add a repeated
    // source and shifted stream numbers. Both run with 8 and with 1 as the parallel setting.
    QTest::newRow("one title") << 0 << 1 << 8;
    QTest::newRow("one title, one at a time") << 0 << 1 << 1;
    QTest::newRow("menu and three titles") << 1 << 3 << 8;
    QTest::newRow("menu and three titles, one at a time") << 1 << 3 << 1;
}

// Each title's stream is the copy made ahead, renamed into the tree.
void TestCopyAhead::takenCopiesGiveTheSameDisc() {
    QFETCH(int, menus);
    QFETCH(int, titles);
    QFETCH(int, parallel);
    QVector<QStringList> subtitles;
    // The reference disc, built from the same inputs with no copies started beforehand.
    CBDMixInfo plain;
    fillJob(plain, menus, titles);
    plain.setParallelTitles(parallel);
    QCOMPARE(plain.createBDMovie(path(QStringLiteral("plain")), subtitles), 0);

    CBDMixInfo job;
    fillJob(job, menus, titles);
    job.setParallelTitles(parallel);
    const QString dest = path(QStringLiteral("ahead"));
    QStringList files;
    for (int j = 0; j < titles; ++j)
        files << job.video(j);
    // The same file twice is copied once.
    QCOMPARE(startCopiesAhead(&job, dest, files), qMin(titles, 2));
    // With three titles the list names two distinct files, so the count is 2; with one title it is
    // 1.
    QCOMPARE(copiesAheadCount(&job), qMin(titles, 2));
    // Waits for the first source's copy to be complete and notes its inode now, because the build
    // moves it away from this name.
    const QString copy = finishedCopy(dest, 0, QFileInfo(m_title1).size());
    QVERIFY(!copy.isEmpty());
    const ino_t inode = inodeOf(copy);
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);

    // Titles side by side may take it for another title of the same file.
    QList<ino_t> streams;
    // Steps by two to visit only the titles made from m_title1. Each menu shifts the titles by two
    // stream numbers, so one menu and three titles give streams 2 and 4.
    for (int j = 0; j < titles; j += 2)
        streams << inodeOf(bdStreamPath(dest, 2 * menus + j));
    QVERIFY(streams.contains(inode));
    QCOMPARE(copiesAheadCount(&job), 0);
    // Neither the work folder nor anything else may remain beside the two disc folders.
    QCOMPARE(topLevelEntries(dest),
             (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
    QCOMPARE(treeDigest(dest), treeDigest(path(QStringLiteral("plain"))));
}

void TestCopyAhead::droppedCopiesLeaveNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("earlier"); // an earlier disc in the destination
    // Five ways of not using the copies, each with and without an earlier disc, give ten rows.
    for (const char* how : {"drop", "job ends", "stopped build", "image build", "other folder"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, new folder").arg(QLatin1String(how))))
            << QString::fromLatin1(how) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, earlier disc").arg(QLatin1String(how))))
            << QString::fromLatin1(how) << true;
    }
}

// A check's refusal needs no build: the copies stop, and the destination is as
// it was (missing, or with its earlier disc and nothing beside it).
void TestCopyAhead::droppedCopiesLeaveNothing() {
    QFETCH(QString, how);
    QFETCH(bool, earlier);
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    QMap<QString, QByteArray> before;
    if (earlier) {
        // The scope ends this job before the next one uses the same destination. Its disc holds
        // m_title2, while the job under test has m_title1, so an overwritten disc would change the
        // digest.
        CBDMixInfo first;
        first.addVideo(m_title2);
        QCOMPARE(first.createBDMovie(dest, subtitles), 0);
        before = treeDigest(dest);
    }
    // On the heap so that the "job ends" row can destroy it in the middle of the test.
    std::unique_ptr<CBDMixInfo> job(new CBDMixInfo);
    job->addVideo(m_title1);
    QCOMPARE(startCopiesAhead(job.get(), dest, {m_title1}), 1);
    // Starting the copies creates the destination even when it was missing, so its absence at the
    // end shows that it was removed again.
    QVERIFY(QFileInfo(dest).isDir());
    if (how == QLatin1String("drop")) {
        dropCopiesAhead(job.get());
        QCOMPARE(copiesAheadCount(job.get()), 0);
    } else if (how == QLatin1String("job ends")) {
        job.reset();
    } else if (how == QLatin1String("stopped build")) {
        // The stop is requested before the build starts, and the build must still clear away the
        // copies when it returns BD_BUILD_STOPPED.
        job->terminate();
        QCOMPARE(job->createBDMovie(dest, subtitles), int(BD_BUILD_STOPPED));
    } else if (how == QLatin1String("image build")) {
        // The image goes to a file of its own, so copies waiting in the folder are dropped
        // although the build succeeds.
        DiscImage image;
        QCOMPARE(job->createBDImage(path(QStringLiteral("disc.iso")), image, subtitles), 0);
        QVERIFY(QFileInfo(path(QStringLiteral("disc.iso"))).size() > 0);
    } else if (how == QLatin1String("other folder")) {
        QCOMPARE(job->createBDMovie(path(QStringLiteral("other")), subtitles), 0);
        // The title must arrive whole in the other folder even though its copy was made for
        // `dest`.
        QCOMPARE(fileDigest(bdStreamPath(path(QStringLiteral("other")), 0)), fileDigest(m_title1));
    }
    if (earlier) {
        QCOMPARE(topLevelEntries(dest),
                 (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
        QCOMPARE(treeDigest(dest), before);
    } else {
        QVERIFY(!QFileInfo::exists(dest));
    }
}

void TestCopyAhead::changedSourceIsCopiedAgain_data() {
    QTest::addColumn<bool>("replaced"); // another file at the name; else written over in place
    QTest::newRow("replaced") << true;
    QTest::newRow("written over") << false;
}

// A source that changed after its copy was made ahead is copied again: the disc
// holds the file as the build found it.
void TestCopyAhead::changedSourceIsCopiedAgain() {
    QFETCH(bool, replaced);
    const QString source = path(QStringLiteral("title.m2ts"));
    // Works on a private copy, because the source is altered below and the shared clip must stay
    // intact for other tests.
    QVERIFY(QFile::copy(m_title1, source));
    CBDMixInfo job;
    job.addVideo(source);
    const QString dest = path(QStringLiteral("disc"));
    QCOMPARE(startCopiesAhead(&job, dest, {source}), 1);
    // The copy has to be complete before the source changes; otherwise it might pick up some of
    // the new bytes and the test would prove nothing.
    QVERIFY(!finishedCopy(dest, 0, QFileInfo(m_title1).size()).isEmpty());
    if (replaced) {
        // QFile::copy() refuses to overwrite an existing file, so the old one is removed first.
        QVERIFY(QFile::remove(source));
        QVERIFY(QFile::copy(m_title2, source));
    } else {
        QFile from(m_title2);
        QFile to(source);
        // ReadWrite does not truncate, so the same file is written over from its start. The resize
        // below cuts any old tail if the new content is shorter, and leaving the block closes the
        // file before the build reads it.
        QVERIFY(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite));
        const QByteArray bytes = from.readAll();
        QCOMPARE(to.write(bytes), qint64(bytes.size()));
        QVERIFY(to.resize(bytes.size()));
    }
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(dest, subtitles), 0);
    // A stale copy would show the digest of m_title1 here.
    QCOMPARE(fileDigest(bdStreamPath(dest, 0)), fileDigest(m_title2));
    QCOMPARE(topLevelEntries(dest),
             (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
}

// Copies ahead hold the destination as a build does: another job's copies and
// builds find it busy until they are taken or dropped.
void TestCopyAhead::destinationIsLocked() {
    const QString dest = path(QStringLiteral("disc"));
    QVector<QStringList> subtitles;
    CBDMixInfo first;
    first.addVideo(m_title1);
    QCOMPARE(startCopiesAhead(&first, dest, {m_title1}), 1);
    CBDMixInfo second;
    second.addVideo(m_title2);
    // A busy destination is reported as zero copies started, while the build on the next line
    // returns an error code.
    QCOMPARE(startCopiesAhead(&second, dest, {m_title2}), 0);
    QCOMPARE(second.createBDMovie(dest, subtitles), int(BD_BUILD_DESTINATION_BUSY));
    // The hold belongs to the first job, so its own build goes through and releases the
    // destination when done.
    QCOMPARE(first.createBDMovie(dest, subtitles), 0);
    QCOMPARE(fileDigest(bdStreamPath(dest, 0)), fileDigest(m_title1));
    // The earlier refusals leave the second job usable: it now replaces the first job's disc with
    // its own title.
    QCOMPARE(second.createBDMovie(dest, subtitles), 0);
    QCOMPARE(fileDigest(bdStreamPath(dest, 0)), fileDigest(m_title2));
}

QTEST_MAIN(TestCopyAhead)
#include "tst_copyahead.moc"
