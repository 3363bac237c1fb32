// What a host relies on beyond the disc: on which thread the job's signals
// arrive, builds on two threads at once, the asynchronous BuildJob, and
// progress weighed by the time each stage takes.
#include "support/discfixture.h"
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/buildjob.h>
#include <bdforge/project/project.h>

#include <libbluray/log_control.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace discfixture;

namespace {

const int kBuildTimeoutMs = 300000;

// Threads every onProgress and onBuildProgress ran on, as a receiver without
// context object sees them.
struct SignalThreads {
    QMutex lock;
    QSet<QThread*> threads;
    explicit SignalThreads(CBDMixInfo& job) {
        auto note = [this] {
            QMutexLocker locked(&lock);
            threads.insert(QThread::currentThread());
        };
        QObject::connect(&job, &CBDMixInfo::onProgress, note);
        QObject::connect(&job, &CBDMixInfo::onBuildProgress, note);
    }
};

struct StageReport {
    double fraction;
    QString stage;
    QString item;
    qint64 ms; // since the build started
};

// A gradient picture: a menu of such buttons has more colours than a palette
// and goes through the colour reduction.
QImage gradientImage(int width, int height, int hue) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor::fromHsv(hue % 360, 220, 250));
    g.setColorAt(1, QColor::fromHsv((hue + 150) % 360, 255, 90));
    p.fillRect(2, 2, width - 4, height - 4, g);
    return image;
}

} // namespace

class TestHostJob : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void signalsArriveOnTheJobsThread();
    void twoThreadsBuildTheDiscsOfOneAfterTheOther();
    void buildJobBuildsAHostsJob_data();
    void buildJobBuildsAHostsJob();
    void buildJobCancel_data();
    void buildJobCancel();
    void nestedBuildIsRefused();
    void conversionShareFollowsItsTime();
    void imageStagesInOrder();

private:
    QString m_title1, m_title2, m_menuClip, m_converted;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // A job with a menu (its buttons in colours of `hue`, gradients when
    // `reduced`) and two titles.
    void fill(CBDMixInfo& job, int hue, bool reduced);
};

void TestHostJob::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    m_title1 = titleClip(QStringLiteral("hostjob_title1.m2ts"), 2.0);
    m_title2 = titleClip(QStringLiteral("hostjob_title2.m2ts"), 3.0);
    m_menuClip = titleClip(QStringLiteral("hostjob_menu.m2ts"), 1.0);
    // Few bytes, much work: 720p from a small, coarse MPEG-4 part 2 picture.
    m_converted = testclips::generate(
        QStringLiteral("hostjob_convert8.mkv"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=640x360:rate=24000/1001"), QStringLiteral("-t"),
         QStringLiteral("8"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
         QStringLiteral("-q:v"), QStringLiteral("20")});
    QVERIFY(!m_title1.isEmpty() && !m_title2.isEmpty() && !m_menuClip.isEmpty() &&
            !m_converted.isEmpty());
}

void TestHostJob::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
}

void TestHostJob::fill(CBDMixInfo& job, int hue, bool reduced) {
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(m_menuClip);
    for (int b = 0; b < 4; ++b) {
        const QColor colour = QColor::fromHsv((hue + 40 * b) % 360, 255, 200);
        const QImage selected =
            reduced ? gradientImage(300, 120, hue + 40 * b) : buttonImage(300, 120, colour.rgb());
        const QImage activated = reduced ? gradientImage(300, 120, hue + 40 * b + 20)
                                         : buttonImage(300, 120, colour.lighter().rgb());
        addButton(menu, 100 + 400 * b, 600, {0, 1, 0, 1}, selected, activated, b % 2);
    }
    job.addVideo(m_title1);
    job.addVideo(m_title2);
}

// Worker threads report progress too (clip-information scans, copies beside
// them): a receiver without context object still runs on the job's thread.
void TestHostJob::signalsArriveOnTheJobsThread() {
    CBDMixInfo job;
    fill(job, 0, false);
    job.setParallelTitles(4);
    SignalThreads seen(job);
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(path(QStringLiteral("disc")), subtitles), 0);
    QCoreApplication::processEvents();
    QCOMPARE(seen.threads, QSet<QThread*>{QThread::currentThread()});
}

// Two jobs with menus of different colours, plain and reduced, built at once on
// two threads: each disc is byte for byte the disc it is when built alone.
void TestHostJob::twoThreadsBuildTheDiscsOfOneAfterTheOther() {
    QMap<QString, QByteArray> alone[2];
    for (int k = 0; k < 2; ++k) {
        CBDMixInfo job;
        fill(job, 120 * k, k == 1);
        QVector<QStringList> subtitles;
        const QString dest = path(QStringLiteral("alone%1").arg(k));
        QCOMPARE(job.createBDMovie(dest, subtitles), 0);
        alone[k] = treeDigest(dest);
    }
    for (int round = 0; round < 2; ++round) {
        CBDMixInfo jobs[2];
        BuildJob builds[2];
        QSignalSpy* spies[2];
        for (int k = 0; k < 2; ++k) {
            fill(jobs[k], 120 * k, k == 1);
            spies[k] = new QSignalSpy(&builds[k], &BuildJob::finished);
        }
        for (int k = 0; k < 2; ++k)
            QVERIFY(builds[k].start(&jobs[k], BuildJob::Folder,
                                    path(QStringLiteral("together%1-%2").arg(round).arg(k))));
        for (int k = 0; k < 2; ++k) {
            QVERIFY(spies[k]->count() == 1 || spies[k]->wait(kBuildTimeoutMs));
            QCOMPARE(spies[k]->at(0).at(0).toInt(), 0);
            QCOMPARE(treeDigest(path(QStringLiteral("together%1-%2").arg(round).arg(k))), alone[k]);
            delete spies[k];
        }
    }
}

void TestHostJob::buildJobBuildsAHostsJob_data() {
    QTest::addColumn<bool>("image");
    QTest::newRow("folder") << false;
    QTest::newRow("image") << true;
}

// The build runs on the BuildJob's own thread; its reports and its end come on
// the host's, and the job is the host's again, on the host's thread.
void TestHostJob::buildJobBuildsAHostsJob() {
    QFETCH(bool, image);
    CBDMixInfo job;
    fill(job, 60, false);
    BuildJob build;
    QThread* host = QThread::currentThread();
    QSet<QThread*> progressThreads;
    QVector<double> fractions;
    QStringList stages;
    connect(&build, &BuildJob::progress, this,
            [&](double fraction, const QString& stage, const QString&) {
                progressThreads.insert(QThread::currentThread());
                fractions << fraction;
                if (stages.isEmpty() || stages.last() != stage)
                    stages << stage;
            });
    bool onHost = false;
    connect(&build, &BuildJob::finished, this,
            [&](int, const QString&) { onHost = QThread::currentThread() == host; });
    QSignalSpy finished(&build, &BuildJob::finished);
    const QString target = path(image ? QStringLiteral("disc.iso") : QStringLiteral("disc"));
    QVERIFY(build.start(&job, image ? BuildJob::Image : BuildJob::Folder, target));
    QVERIFY(build.isRunning());
    // A second start while it runs is refused and changes nothing.
    QVERIFY(!build.start(&job, BuildJob::Folder, path(QStringLiteral("other"))));
    QVERIFY(finished.wait(kBuildTimeoutMs));
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QVERIFY(finished.at(0).at(1).toString().isEmpty());
    QVERIFY(onHost);
    QVERIFY(!build.isRunning());
    QCOMPARE(job.thread(), host);
    QCOMPARE(progressThreads, QSet<QThread*>{host});
    QVERIFY(!fractions.isEmpty());
    QCOMPARE(fractions.last(), 1.0);
    QVERIFY(stages.contains(QStringLiteral("copying title 2")) ||
            stages.contains(QStringLiteral("reading title 2")));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("other"))));
    if (image)
        QVERIFY(QFileInfo(target).size() > QFileInfo(m_title2).size());
    else
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/BDMV/index.bdmv")));

    // The job builds again, the blocking way, on the host's thread.
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(path(QStringLiteral("again")), subtitles), 0);
}

void TestHostJob::buildJobCancel_data() {
    QTest::addColumn<bool>("beforeStart");
    QTest::addColumn<bool>("project");
    QTest::newRow("before start, host's job") << true << false;
    QTest::newRow("before start, project") << true << true;
    QTest::newRow("while it runs, host's job") << false << false;
    QTest::newRow("while it runs, project") << false << true;
}

// A stop ends the build with BD_BUILD_STOPPED and leaves the earlier disc; a
// stop before the start stops the build before it touches anything. The next
// start builds.
void TestHostJob::buildJobCancel() {
    QFETCH(bool, beforeStart);
    QFETCH(bool, project);
    const QString dest = path(QStringLiteral("disc"));
    {
        CBDMixInfo earlier;
        earlier.addVideo(m_title1);
        QVector<QStringList> subtitles;
        QCOMPARE(earlier.createBDMovie(dest, subtitles), 0);
    }
    const QMap<QString, QByteArray> earlierDisc = treeDigest(dest);

    // Enough titles that the build still runs when its first progress, queued,
    // reaches the host's thread.
    bdforge::Project description;
    for (int k = 0; k < 12; ++k)
        for (const QString& title : {m_title1, m_title2}) {
            bdforge::TitleSpec entry;
            entry.video = title;
            description.titles << entry;
        }
    CBDMixInfo job;
    job.addVideo(m_title1);
    job.addVideo(m_title2);
    BuildJob build;
    QSignalSpy finished(&build, &BuildJob::finished);
    auto start = [&] {
        return project ? build.start(description, BuildJob::Folder, dest)
                       : build.start(&job, BuildJob::Folder, dest);
    };
    if (beforeStart) {
        build.cancel();
        QVERIFY(start());
    } else if (project) {
        connect(&build, &BuildJob::progress, &build, &BuildJob::cancel);
        QVERIFY(start());
    } else {
        // At the job's first progress, on the build's own thread: the build is
        // surely still running (stopping is safe from any thread).
        connect(&job, &CBDMixInfo::onBuildProgress, &build, &BuildJob::cancel,
                Qt::DirectConnection);
        QVERIFY(start());
    }
    QVERIFY(finished.wait(kBuildTimeoutMs));
    QCOMPARE(finished.at(0).at(0).toInt(), int(BD_BUILD_STOPPED));
    QVERIFY(!finished.at(0).at(1).toString().isEmpty());
    QCOMPARE(build.result(), int(BD_BUILD_STOPPED));
    QCOMPARE(treeDigest(dest), earlierDisc);

    disconnect(&build, &BuildJob::progress, &build, &BuildJob::cancel);
    disconnect(&job, &CBDMixInfo::onBuildProgress, &build, &BuildJob::cancel);
    QVERIFY(start());
    QVERIFY(finished.wait(kBuildTimeoutMs));
    QCOMPARE(finished.at(1).at(0).toInt(), 0);
    QVERIFY(treeDigest(dest) != earlierDisc);
}

// A build asked for from the build's own events (a slot its event loop runs)
// is refused with BD_BUILD_ALREADY_RUNNING; the running build goes on.
void TestHostJob::nestedBuildIsRefused() {
    CBDMixInfo job;
    fill(job, 200, false);
    int nested = -1;
    QString nestedMessage;
    QObject receiver;
    connect(&job, &CBDMixInfo::onProgress, &receiver, [&](double) {
        if (nested != -1)
            return;
        QVector<QStringList> none;
        nested = job.createBDMovie(path(QStringLiteral("nested")), none);
        nestedMessage = job.errorMessage();
    });
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(path(QStringLiteral("disc")), subtitles), 0);
    QCOMPARE(nested, int(BD_BUILD_ALREADY_RUNNING));
    QVERIFY(!nestedMessage.isEmpty());
    QVERIFY(job.errorMessage().isEmpty());
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("nested"))));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("disc/BDMV/index.bdmv"))));
}

// One title converted (few bytes, much encoding) and one copied: the
// conversion takes the share of the figure that it takes of the time, moving
// steadily, and the stages come in their order.
void TestHostJob::conversionShareFollowsItsTime() {
    CBDMixInfo job;
    job.setPrepareInputs(true);
    job.addVideo(m_converted);
    job.addVideo(m_title2);
    QVector<StageReport> reports;
    QElapsedTimer clock;
    connect(&job, &CBDMixInfo::onBuildProgress, this,
            [&](double fraction, const QString& stage, const QString& item) {
                reports << StageReport{fraction, stage, item, clock.elapsed()};
            });
    QVector<QStringList> subtitles;
    clock.start();
    QCOMPARE(job.createBDMovie(path(QStringLiteral("disc")), subtitles), 0);
    const qint64 total = clock.elapsed();
    QVERIFY2(reports.size() > 6, qPrintable(QString::number(reports.size())));

    QStringList stages;
    for (const StageReport& r : reports)
        if (stages.isEmpty() || stages.last() != r.stage)
            stages << r.stage;
    QCOMPARE(stages,
             (QStringList{QStringLiteral("converting title 1"), QStringLiteral("copying title 1"),
                          QStringLiteral("copying title 2"),
                          QStringLiteral("writing the menus and navigation files")}));
    QCOMPARE(reports.first().item, m_converted);
    QCOMPARE(reports.last().fraction, 1.0);

    double convertedShare = 0;
    qint64 convertedEnd = 0;
    for (int i = 0; i < reports.size(); ++i) {
        const StageReport& r = reports[i];
        if (i > 0) {
            QVERIFY2(
                r.fraction >= reports[i - 1].fraction,
                qPrintable(
                    QStringLiteral("%1 after %2").arg(r.fraction).arg(reports[i - 1].fraction)));
            // While converting, the figure moves with the time between reports.
            const double step = double(r.ms - reports[i - 1].ms) / double(qMax<qint64>(1, total));
            if (r.stage == QStringLiteral("converting title 1"))
                QVERIFY2(r.fraction - reports[i - 1].fraction < 2 * step + 0.1,
                         qPrintable(QStringLiteral("%1 after %2 at %3 ms")
                                        .arg(r.fraction)
                                        .arg(reports[i - 1].fraction)
                                        .arg(r.ms)));
        }
        if (r.stage == QStringLiteral("converting title 1")) {
            convertedShare = r.fraction;
            convertedEnd = r.ms;
        }
    }
    // Generous: the conversion is most of the time, and most of the figure,
    // where its bytes would make it a small part.
    const double timeShare = double(convertedEnd) / double(qMax<qint64>(1, total));
    QVERIFY2(qAbs(convertedShare - timeShare) < 0.35,
             qPrintable(QStringLiteral("figure %1, time %2 of %3 ms")
                            .arg(convertedShare)
                            .arg(timeShare)
                            .arg(total)));
    QVERIFY2(convertedShare > 0.4, qPrintable(QString::number(convertedShare)));
}

// Into an image: the clips are read, the navigation files written, then the
// image, and the figure ends at the whole.
void TestHostJob::imageStagesInOrder() {
    CBDMixInfo job;
    job.addVideo(m_title1);
    QStringList stages;
    double last = -1;
    connect(&job, &CBDMixInfo::onBuildProgress, this,
            [&](double fraction, const QString& stage, const QString&) {
                QVERIFY(fraction >= last);
                last = fraction;
                if (stages.isEmpty() || stages.last() != stage)
                    stages << stage;
            });
    DiscImage image;
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDImage(path(QStringLiteral("disc.iso")), image, subtitles), 0);
    QCOMPARE(stages, (QStringList{QStringLiteral("reading title 1"),
                                  QStringLiteral("writing the menus and navigation files"),
                                  QStringLiteral("writing the image")}));
    QCOMPARE(last, 1.0);
}

QTEST_MAIN(TestHostJob)
#include "tst_hostjob.moc"
