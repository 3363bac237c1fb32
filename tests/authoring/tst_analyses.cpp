// What a host has found out about its inputs, handed to the build: the disc is
// the same, a file changed since is read again, and each input is analysed once.

#include "opencount.h"
#include "support/discfixture.h"
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/probe/mediaprobe.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using discfixture::titleClip;

namespace {

std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The tracks a probe gives, one line each.
QStringList trackLines(const TitleObject& title) {
    QStringList lines;
    for (int i = 0; i < title.codecInfoCount(); ++i) {
        const CodecInfo& t = *title.codecInfo(i);
        lines << QStringLiteral("%1 %2 %3x%4 %5 %6ch %7kHz %8 %9")
                     .arg(t.programName())
                     .arg(t.trackID())
                     .arg(t.width())
                     .arg(t.height())
                     .arg(t.fpsText())
                     .arg(t.channels())
                     .arg(t.samplerate())
                     .arg(t.lang())
                     .arg(t.fileList().join(QLatin1Char(',')));
    }
    return lines;
}

QStringList planLines(const MediaPlan& plan) {
    QStringList lines{QString::number(plan.duration, 'f', 3),
                      QString::number(plan.discReady) + QString::number(plan.videoConverted)};
    for (const std::string& line : describePlan(plan))
        lines << QString::fromStdString(line);
    return lines;
}

// A build of `titles` into `destination`, inputs prepared, with or without a store.
int build(const QStringList& titles, const QString& destination, InputAnalyses* analyses,
          QString* message) {
    CBDMixInfo job;
    for (const QString& t : titles)
        job.addVideo(t);
    job.setPrepareInputs(true);
    job.setParallelTitles(2);
    job.setInputAnalyses(analyses);
    QVector<QStringList> subtitles;
    const int result = job.createBDMovie(destination, subtitles);
    *message = job.errorMessage();
    return result;
}

// A project of `titles` (absolute paths), with `extra` JSON members after them.
bool project(const QStringList& titles, const QString& extra, bdforge::Project* out) {
    QStringList entries;
    for (const QString& t : titles)
        entries << QStringLiteral("{\"video\": \"%1\"}").arg(t);
    const QString json =
        QStringLiteral("{\"titles\": [%1]%2}").arg(entries.join(QLatin1Char(',')), extra);
    QStringList errors;
    return bdforge::parseProject(json.toUtf8(), QDir::tempPath(), out, &errors);
}

// A 720p23.976 disc stream of video alone, `seconds` long, with keyframes at
// `keyframes` (an x264 list of times) and nowhere else.
QString keyframeClip(const QString& name, double seconds, const QString& keyframes) {
    return testclips::generate(
        name,
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=1280x720:rate=24000/1001"), QStringLiteral("-t"),
                    QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                    QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-g"),
                    QStringLiteral("1000"), QStringLiteral("-force_key_frames"), keyframes,
                    QStringLiteral("-x264-params"), QStringLiteral("scenecut=0:force-cfr=1")} +
            testclips::m2tsMuxArgs(0));
}

} // namespace

class TestAnalyses : public QObject {
    Q_OBJECT
private slots:
    void handedAnalysesKeepTheDisc();
    void changedFileIsReadAgain_data();
    void changedFileIsReadAgain();
    void settingsArePartOfThePlan();
    void failuresAreKeptAsTheyCame();
    void oneAnalysisPerInput();
    void numberedNeighboursAreLeftAlone();
    void checkReadsEachInputOnce();
    void keyframesOverTheFirstMinute_data();
    void keyframesOverTheFirstMinute();
    void subtitleWarningsTakeTheLengthFromThePlan();
};

// The same disc, byte for byte, whether the build reads its inputs or is handed
// what a check found; the store also gets what the build read itself.
void TestAnalyses::handedAnalysesKeepTheDisc() {
    const QStringList titles{titleClip(QStringLiteral("analyses-a.m2ts"), 2.0),
                             titleClip(QStringLiteral("analyses-b.m2ts"), 3.0)};
    QVERIFY(!titles[0].isEmpty() && !titles[1].isEmpty());
    QTemporaryDir dir;
    QString message;
    QCOMPARE(build(titles, dir.filePath(QStringLiteral("plain")), nullptr, &message), 0);

    InputAnalyses checked;
    for (const QString& t : titles) {
        MediaPlan plan;
        std::string text;
        QCOMPARE(checked.plan(local(t), PrepareSettings(), true, &plan, &text), 0);
        TitleObject probed;
        QString why;
        QCOMPARE(checked.probe(&probed, t, why), 0);
    }
    QCOMPARE(checked.size(), 4);
    QCOMPARE(build(titles, dir.filePath(QStringLiteral("handed")), &checked, &message), 0);
    QCOMPARE(checked.size(), 4);

    InputAnalyses empty;
    QCOMPARE(build(titles, dir.filePath(QStringLiteral("filled")), &empty, &message), 0);
    QCOMPARE(empty.size(), 4); // a plan and a probe of each title

    const auto plain = discfixture::treeDigest(dir.filePath(QStringLiteral("plain")));
    QVERIFY(plain.contains(QStringLiteral("BDMV/STREAM/00001.m2ts")));
    QCOMPARE(discfixture::treeDigest(dir.filePath(QStringLiteral("handed"))), plain);
    QCOMPARE(discfixture::treeDigest(dir.filePath(QStringLiteral("filled"))), plain);
}

void TestAnalyses::changedFileIsReadAgain_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("replaced by another file") << QStringLiteral("replace");
    QTest::newRow("rewritten in place") << QStringLiteral("rewrite");
    QTest::newRow("same bytes, touched") << QStringLiteral("touch");
}

// Planned and probed, then changed: the store reads the file again and gives
// what the plain calls give for it now.
void TestAnalyses::changedFileIsReadAgain() {
    QFETCH(QString, change);
    const QString first = titleClip(QStringLiteral("analyses-short.m2ts"), 2.0);
    const QString second = testclips::h264Ac3(QStringLiteral("analyses-720.m2ts"), 1280, 720,
                                              QStringLiteral("24000/1001"), 3.0);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("input.m2ts"));
    QVERIFY(QFile::copy(first, input));

    InputAnalyses store;
    MediaPlan before;
    std::string text;
    QCOMPARE(store.plan(local(input), PrepareSettings(), true, &before, &text), 0);
    TitleObject probedBefore;
    QString why;
    QCOMPARE(store.probe(&probedBefore, input, why), 0);
    struct stat was;
    QCOMPARE(::stat(QFile::encodeName(input).constData(), &was), 0);

    opencount::reset();
    if (change == QLatin1String("replace")) {
        const QString next = dir.filePath(QStringLiteral("next.m2ts"));
        QVERIFY(QFile::copy(second, next));
        QVERIFY(::rename(QFile::encodeName(next).constData(),
                         QFile::encodeName(input).constData()) == 0);
    } else if (change == QLatin1String("rewrite")) {
        QFile in(second);
        QFile out(input);
        QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::ReadWrite));
        QVERIFY(out.resize(0));
        QVERIFY(out.write(in.readAll()) > 0);
        out.close();
        // The old modification time put back: the change time still tells.
        struct utimbuf times {
            was.st_atime, was.st_mtime
        };
        QCOMPARE(::utime(QFile::encodeName(input).constData(), &times), 0);
    } else {
        QThread::msleep(20);
        QCOMPARE(::utime(QFile::encodeName(input).constData(), nullptr), 0);
    }

    MediaPlan after;
    QCOMPARE(store.plan(local(input), PrepareSettings(), true, &after, &text), 0);
    TitleObject probedAfter;
    QCOMPARE(store.probe(&probedAfter, input, why), 0);
    QCOMPARE(opencount::ffmpegAnalyses(input), 1);
    QVERIFY(opencount::mediaInfoOpens(input) > 0);

    MediaPlan fresh;
    QCOMPARE(planMedia(local(input), PrepareSettings(), true, &fresh, &text), 0);
    TitleObject probedFresh;
    QCOMPARE(parseMedia(&probedFresh, input, why), 0);
    QCOMPARE(planLines(after), planLines(fresh));
    QCOMPARE(trackLines(probedAfter), trackLines(probedFresh));
    if (change != QLatin1String("touch")) {
        QVERIFY(planLines(after) != planLines(before));
        QVERIFY(trackLines(probedAfter) != trackLines(probedBefore));
    }

    // Unchanged since: taken from the store.
    opencount::reset();
    MediaPlan again;
    QCOMPARE(store.plan(local(input), PrepareSettings(), true, &again, &text), 0);
    TitleObject probedAgain;
    QCOMPARE(store.probe(&probedAgain, input, why), 0);
    QCOMPARE(opencount::ffmpegAnalyses(input), 0);
    QCOMPARE(opencount::mediaInfoOpens(input), 0);
    QCOMPARE(planLines(again), planLines(fresh));
    QCOMPARE(trackLines(probedAgain), trackLines(probedFresh));
}

// A plan made for other settings is not the plan for these.
void TestAnalyses::settingsArePartOfThePlan() {
    const QString clip = titleClip(QStringLiteral("analyses-a.m2ts"), 2.0);
    QVERIFY(!clip.isEmpty());
    InputAnalyses store;
    MediaPlan plan;
    std::string text;
    QCOMPARE(store.plan(local(clip), PrepareSettings(), true, &plan, &text), 0);
    PrepareSettings other;
    other.keepLongGop = true;
    opencount::reset();
    QCOMPARE(store.plan(local(clip), other, true, &plan, &text), 0);
    QCOMPARE(store.plan(local(clip), PrepareSettings(), false, &plan, &text), 0);
    QCOMPARE(opencount::ffmpegAnalyses(clip), 2);
    QCOMPARE(store.plan(local(clip), other, true, &plan, &text), 0);
    QCOMPARE(opencount::ffmpegAnalyses(clip), 2);
}

// A refusal comes back from the store with its code and message; a file that
// is not there is never kept.
void TestAnalyses::failuresAreKeptAsTheyCame() {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.m2ts"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a media file\n");
    f.close();
    InputAnalyses store;
    for (int round = 0; round < 2; ++round) {
        MediaPlan plan;
        std::string message;
        std::string plain;
        MediaPlan plainPlan;
        const int code = planMedia(local(text), PrepareSettings(), true, &plainPlan, &plain);
        QVERIFY(code != 0);
        QCOMPARE(store.plan(local(text), PrepareSettings(), true, &plan, &message), code);
        QCOMPARE(message, plain);
    }
    QCOMPARE(store.size(), 1);
    MediaPlan plan;
    std::string message;
    const QString missing = dir.filePath(QStringLiteral("missing.m2ts"));
    QVERIFY(store.plan(local(missing), PrepareSettings(), true, &plan, &message) != 0);
    TitleObject title;
    QString why;
    store.probe(&title, missing, why);
    QCOMPARE(store.size(), 1);
}

// A check (plan and probe of each input, as a host's check makes them) and the
// build it hands them to: FFmpeg's planning analysis and MediaInfo's probe run
// once per input. The clip-information maker's own pass is the only other
// FFmpeg analysis, and without the store the build repeats both.
void TestAnalyses::oneAnalysisPerInput() {
    const QStringList titles{titleClip(QStringLiteral("analyses-a.m2ts"), 2.0),
                             titleClip(QStringLiteral("analyses-b.m2ts"), 3.0)};
    QVERIFY(!titles[0].isEmpty() && !titles[1].isEmpty());
    TitleObject one;
    QString why;
    opencount::reset();
    QCOMPARE(parseMedia(&one, titles[0], why), 0);
    const int probeOpens = opencount::mediaInfoOpens(titles[0]);
    QVERIFY(probeOpens > 0);

    QTemporaryDir dir;
    QString message;
    for (const bool handed : {true, false}) {
        opencount::reset();
        InputAnalyses store;
        for (const QString& t : titles) {
            MediaPlan plan;
            std::string text;
            QCOMPARE(store.plan(local(t), PrepareSettings(), true, &plan, &text), 0);
            TitleObject probed;
            QCOMPARE(store.probe(&probed, t, why), 0);
        }
        const QString destination =
            dir.filePath(handed ? QStringLiteral("handed") : QStringLiteral("plain"));
        QCOMPARE(build(titles, destination, handed ? &store : nullptr, &message), 0);
        for (const QString& t : titles) {
            QCOMPARE(opencount::ffmpegAnalyses(t), handed ? 2 : 3);
            QCOMPARE(opencount::mediaInfoOpens(t), probeOpens * (handed ? 1 : 2));
        }
    }
}

// MediaInfo takes t001.m2ts for the first of a numbered series (from about two
// dozen files on) unless told otherwise, and reads t002, t003, ... too: a probe
// reads its own file only.
void TestAnalyses::numberedNeighboursAreLeftAlone() {
    const QString clip = titleClip(QStringLiteral("analyses-a.m2ts"), 2.0);
    QVERIFY(!clip.isEmpty());
    QTemporaryDir dir;
    QStringList names;
    for (int i = 1; i <= 30; ++i) {
        names << dir.filePath(QStringLiteral("t%1.m2ts").arg(i, 3, 10, QLatin1Char('0')));
        QCOMPARE(::link(QFile::encodeName(clip).constData(),
                        QFile::encodeName(names.last()).constData()),
                 0);
    }
    opencount::reset();
    TitleObject title;
    QString why;
    QCOMPARE(parseMedia(&title, names.first(), why), 0);
    QVERIFY(title.codecInfoCount() >= 2);
    QVERIFY(opencount::mediaInfoOpens(names.first()) > 0);
    for (int i = 1; i < names.size(); ++i)
        QCOMPARE(opencount::mediaInfoOpens(names[i]), 0);
}

// A project's check plans each input, looks at it as the clip-information maker
// will (streams, frame rate, a minute of keyframes) and probes it with one
// FFmpeg analysis and one MediaInfo probe; the build it hands them to adds
// only the clip-information maker's own pass.
void TestAnalyses::checkReadsEachInputOnce() {
    const QStringList titles{titleClip(QStringLiteral("analyses-a.m2ts"), 2.0),
                             titleClip(QStringLiteral("analyses-b.m2ts"), 3.0)};
    QVERIFY(!titles[0].isEmpty() && !titles[1].isEmpty());
    TitleObject one;
    QString why;
    opencount::reset();
    QCOMPARE(parseMedia(&one, titles[0], why), 0);
    const int probeOpens = opencount::mediaInfoOpens(titles[0]);

    for (const bool store : {false, true}) {
        bdforge::Project p;
        QVERIFY(project(titles, QString(), &p));
        InputAnalyses analyses;
        QVector<bdforge::InputReport> reports;
        QStringList problems;
        opencount::reset();
        QVERIFY2(bdforge::checkProject(&p, &reports, &problems, store ? &analyses : nullptr),
                 qPrintable(problems.join(QLatin1Char('\n'))));
        for (const QString& t : titles) {
            QCOMPARE(opencount::ffmpegAnalyses(t), 1);
            QCOMPARE(opencount::mediaInfoOpens(t), probeOpens);
        }
        // The clip information's frame rate reached the stream line.
        QVERIFY(reports[0].streams.join(QLatin1Char('\n')).contains(QLatin1String("23.976")));
        if (!store)
            continue;
        QTemporaryDir dir;
        CBDMixInfo job;
        job.setInputAnalyses(&analyses);
        QCOMPARE(bdforge::buildProject(p, dir.filePath(QStringLiteral("disc")), &job), 0);
        for (const QString& t : titles) {
            QCOMPARE(opencount::ffmpegAnalyses(t), 2);
            QCOMPARE(opencount::mediaInfoOpens(t), probeOpens);
        }
    }
}

void TestAnalyses::keyframesOverTheFirstMinute_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("extra"); // project members after the titles
    QTest::addColumn<QString>("refusal");
    QStringList everySecond;
    for (int s = 0; s <= 20; ++s)
        everySecond << QString::number(s);
    // Past the planner's own look at the first seconds: only the minute shows it.
    QTest::newRow("wide gap after 20 s")
        << keyframeClip(QStringLiteral("analyses-late-gap.m2ts"), 24,
                        (everySecond + QStringList{"21.5", "22.5", "23.5"}).join(QLatin1Char(',')))
        << QString() << QStringLiteral("keyframes 1.460 s apart (after 20.020 s)");
    // Kept as it is by the planner, refused by the clip's look.
    QTest::newRow("keepLongGop, 4 s apart")
        << keyframeClip(QStringLiteral("analyses-gop4.m2ts"), 6, QStringLiteral("0,4.004"))
        << QStringLiteral(", \"prepare\": {\"keepLongGop\": true}")
        << QStringLiteral("keyframes 4.004 s apart (after 0.000 s)");
    QTest::newRow("a keyframe every second")
        << keyframeClip(QStringLiteral("analyses-gop1.m2ts"), 6, QStringLiteral("0,1,2,3,4,5"))
        << QString() << QString();
}

// The clip's keyframes are read for a minute in the planner's pass: a gap the
// planner's first seconds do not reach is refused as before, with the same text.
void TestAnalyses::keyframesOverTheFirstMinute() {
    QFETCH(QString, clip);
    QFETCH(QString, extra);
    QFETCH(QString, refusal);
    QVERIFY(!clip.isEmpty());
    bdforge::Project p;
    QVERIFY(project({clip}, extra, &p));
    InputAnalyses analyses;
    QVector<bdforge::InputReport> reports;
    QStringList problems;
    opencount::reset();
    const bool ok = bdforge::checkProject(&p, &reports, &problems, &analyses);
    QCOMPARE(opencount::ffmpegAnalyses(clip), 1);
    QCOMPARE(ok, refusal.isEmpty());
    // The video is taken as it is: no conversion is planned.
    QVERIFY2(!reports[0].streams.join(QLatin1Char('\n')).contains(QLatin1String("convert")),
             qPrintable(reports[0].streams.join(QLatin1Char('\n'))));
    if (refusal.isEmpty())
        return;
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains(QStringLiteral("%1; a disc allows at most one second between "
                                                 "them, so re-encode with a keyframe every second")
                                      .arg(refusal)),
             qPrintable(problems[0]));
}

// A text subtitle running past its title's end is reported with the title's
// length as FFmpeg reads it; after a check that length comes from the plan.
void TestAnalyses::subtitleWarningsTakeTheLengthFromThePlan() {
    const QString clip = titleClip(QStringLiteral("analyses-a.m2ts"), 2.0);
    QVERIFY(!clip.isEmpty());
    QTemporaryDir dir;
    const QString srt = dir.filePath(QStringLiteral("late.srt"));
    QFile f(srt);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("1\n00:00:01,000 --> 00:00:05,000\nrunning on\n\n2\n00:00:04,000 --> "
            "00:00:06,000\npast the end\n\n");
    f.close();
    bdforge::Project p;
    QVERIFY(project({clip}, QString(), &p));
    bdforge::SubtitleSpec sub;
    sub.files << srt;
    p.titles[0].subtitles << sub;
    const QStringList plain = bdforge::subtitleWarnings(p);
    QCOMPARE(plain.size(), 1);
    QVERIFY2(plain[0].contains(QLatin1String("1 of its 2 cues start at or after the end")),
             qPrintable(plain[0]));

    InputAnalyses analyses;
    QVector<bdforge::InputReport> reports;
    QStringList problems;
    QVERIFY(bdforge::checkProject(&p, &reports, &problems, &analyses));
    opencount::reset();
    QCOMPARE(bdforge::subtitleWarnings(p, &analyses), plain);
    QCOMPARE(opencount::ffmpegAnalyses(clip), 0);
    // Without a plan of the title, the length is read.
    InputAnalyses empty;
    QCOMPARE(bdforge::subtitleWarnings(p, &empty), plain);
    QCOMPARE(opencount::ffmpegAnalyses(clip), 1);
}

QTEST_GUILESS_MAIN(TestAnalyses)
#include "tst_analyses.moc"
