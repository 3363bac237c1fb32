// The disc's size before it is built, checked against built images, and the fit
// of converted titles to a size.

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/buildresult.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/discsize/discsize.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/udf/discimage.h>

#include "support/testclips.h"
#include "tools/clirun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A clip the preparation converts: noise keeps x264 from making it small, so
// that rates are met as asked; AAC audio is converted to AC-3.
QString noisyMp4(const QString& name, double seconds) {
    // Both lavfi sources run without end, so the -t placed after the inputs is what ends the
    // output. Callers put the length into the name, size-noisy6.mp4 for 6 seconds and
    // size-noisy8.mp4 for 8, so that clips of different length do not share one.
    return testclips::generate(
        name, {QStringLiteral("-f"),
               QStringLiteral("lavfi"),
               QStringLiteral("-i"),
               QStringLiteral("testsrc2=size=640x360:rate=30,noise=alls=40:allf=t"),
               QStringLiteral("-f"),
               QStringLiteral("lavfi"),
               QStringLiteral("-i"),
               QStringLiteral("sine=frequency=440:sample_rate=44100"),
               QStringLiteral("-t"),
               QString::number(seconds),
               QStringLiteral("-c:v"),
               QStringLiteral("libx264"),
               QStringLiteral("-preset"),
               QStringLiteral("ultrafast"),
               QStringLiteral("-pix_fmt"),
               QStringLiteral("yuv420p"),
               QStringLiteral("-c:a"),
               QStringLiteral("aac"),
               QStringLiteral("-f"),
               QStringLiteral("mp4")});
}

// Parser errors go to the test log here, because the callers' QVERIFY on the result would show no
// more than a false.
bool readProject(const QString& json, const QString& dir, bdforge::Project* project) {
    QStringList errors;
    const bool ok = bdforge::parseProject(json.toUtf8(), dir, project, &errors);
    if (!ok)
        qWarning() << errors;
    return ok;
}

// Checks and builds the project into an image as the CLI does; the result code.
int buildImage(bdforge::Project& project, const QString& image, QString* message) {
    // The job is given a pointer to these analyses further down, so they have to outlive it.
    // Declared first, they are destroyed after the job and the disc.
    InputAnalyses analyses;
    QVector<bdforge::InputReport> reports;
    QStringList problems;
    // The check gets the project and the analyses by pointer and the build then uses the same two
    // objects, so what the check leaves in them reaches the build.
    if (!bdforge::checkProject(&project, &reports, &problems, &analyses)) {
        *message = problems.join(QLatin1Char('\n'));
        // The check's refusal comes back as -1, with its problems in the message one to a line;
        // tooBigRefused relies on this to tell it from the build's own BD_BUILD_IMAGE_TOO_BIG.
        return -1;
    }
    CBDMixInfo job;
    job.setInputAnalyses(&analyses);
    DiscImage disc;
    // The message is copied out whatever the code is, since the job that holds it ends with this
    // function.
    const int rc = bdforge::buildProjectImage(project, image, disc, &job);
    *message = job.errorMessage();
    return rc;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot whose name ends in _data
// is not a test: it fills the rows for the slot of the same name, which then runs once for each
// row.
class TestDiscSize : public QObject {
    Q_OBJECT
private slots:
    void fitTargets_data();
    void fitTargets();
    void typicalRates();
    void ratesShared();
    void estimateAgainstBuilt_data();
    void estimateAgainstBuilt();
    void fitMet_data();
    void fitMet();
    void tooBigRefused();
    void cli();
};

void TestDiscSize::fitTargets_data() {
    QTest::addColumn<QString>("text");
    // Accepted rows carry a size of zero or more, so a negative number is free to mark a refusal.
    QTest::addColumn<qint64>("bytes"); // -1: refused
    QTest::newRow("bd25") << "bd25" << DiscImage::mediaBytes(DISC_MEDIA_BD25);
    QTest::newRow("BD100") << "BD100" << DiscImage::mediaBytes(DISC_MEDIA_BD100);
    // G and M count in powers of ten, GiB in powers of two: 23G is 23 * 10^9 bytes, while 1.5 GiB
    // is 1.5 * 2^30 = 1610612736.
    QTest::newRow("23G") << "23G" << qint64(23000000000);
    QTest::newRow("30M") << "30M" << qint64(30000000);
    QTest::newRow("1.5 GiB") << "1.5 GiB" << qint64(1610612736);
    // A decimal comma reads like a decimal point, so 4,7G is 4.7 * 10^9 bytes.
    QTest::newRow("comma") << "4,7G" << qint64(4700000000);
    QTest::newRow("bytes") << "50000000" << qint64(50000000);
    // Shaped like a medium's name but not one; it has to be refused rather than read as some
    // number of bytes.
    QTest::newRow("no medium") << "bd30" << qint64(-1);
    QTest::newRow("none") << "none" << qint64(-1);
    // Refused although it is a number with a unit. 1M is still taken as a size, as tooBigRefused
    // shows.
    QTest::newRow("too small") << "100K" << qint64(-1);
    QTest::newRow("no unit") << "12X" << qint64(-1);
    QTest::newRow("negative") << "-5G" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TestDiscSize::fitTargets() {
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    DiscFitTarget target;
    QString error;
    const bool ok = parseDiscFitTarget(text, &target, &error);
    // The sign of the expected size is the expected result. The size is compared only after a
    // success, and a refusal must come with a text that says why.
    QCOMPARE(ok, bytes >= 0);
    if (ok)
        QCOMPARE(target.bytes, bytes);
    else
        QVERIFY(!error.isEmpty());
}

void TestDiscSize::typicalRates() {
    // The rates are compared with each other and not pinned to numbers, so the model behind them
    // can be tuned without touching this test. Its shape has to stay: the slack of 2 in the
    // halving check leaves room for rounding to whole kbps.
    const BdVideoFormat hd{1920, 1080, 24000, 1001, false};
    const BdVideoFormat sd{720, 576, 25, 1, true};
    // Six steps of quality halve the rate; larger pictures take more.
    QVERIFY(qAbs(typicalVideoKbps(hd, 26) * 2 - typicalVideoKbps(hd, 20)) <= 2);
    QVERIFY(typicalVideoKbps(hd, 20) > typicalVideoKbps(sd, 20));
    // With the rate doubling every six steps, quality 0 would ask for about ten times the rate at
    // 20 (2 to the power 20/6), so the top of the scale is where the limit has to hold.
    QVERIFY(typicalVideoKbps(hd, 0) <= kDiscMaxAverageVideoKbps);
}

// Converted titles share the room by their formats' typical rates; a title held
// at the limit leaves the rest to the others; no room is refused.
void TestDiscSize::ratesShared() {
    // The input is put together by hand, with no file behind it: the sharing works from the plans'
    // durations, formats and sizes.
    DiscSizeInput input;
    input.titles = 2;
    for (int j = 0; j < 2; ++j) {
        DiscClipInput clip;
        clip.where = QStringLiteral("titles[%1].video").arg(j);
        // Both titles last equally long, so a difference between their rates can come only from
        // their formats.
        clip.plan.duration = 3600;
        clip.plan.videoConverted = true;
        clip.plan.videoTarget.format = j == 0 ? BdVideoFormat{1920, 1080, 24000, 1001, false}
                                              : BdVideoFormat{720, 576, 25, 1, true};
        input.clips << clip;
    }
    QString error;
    const qint64 bd25 = DiscImage::mediaBytes(DISC_MEDIA_BD25);
    // The call writes its result into the videoKbps of the clips in the input.
    QVERIFY2(fitVideoRates(&input, bd25, &error), qPrintable(error));
    // Kept as copies, because the next call writes new rates into the same clips.
    const int hd = input.clips[0].videoKbps;
    const int sd = input.clips[1].videoKbps;
    QVERIFY(hd > sd && sd > 0);
    const DiscSizeEstimate e = estimateDiscSize(input, DISC_MEDIA_BD25);
    // The estimate reads the rates just set, which closes the loop between the two functions. The
    // share is a ceiling that may not be passed, while up to half a percent of the disc may stay
    // unused below it.
    QVERIFY(e.totalBytes <= qint64(kDiscFitShare * bd25));
    QVERIFY(e.totalBytes >= qint64((kDiscFitShare - 0.005) * bd25));

    // A short title on a large disc is held at the limit.
    input.clips[0].plan.duration = 60;
    QVERIFY(fitVideoRates(&input, bd25, &error));
    QCOMPARE(input.clips[0].videoKbps, kDiscMaxAverageVideoKbps);
    // The second title is unchanged, so a higher rate than before can come only from the room the
    // first one gave up.
    QVERIFY(input.clips[1].videoKbps > sd);

    // A copied title that takes the disc leaves nothing.
    DiscClipInput copied;
    copied.where = QStringLiteral("titles[2].video");
    // The copied file alone is as large as the whole disc, more than the share that may be filled,
    // so there is nothing to divide among the two converted titles.
    copied.fileBytes = bd25;
    copied.plan.discReady = true;
    input.clips << copied;
    // The count of titles is a field of its own and does not follow the list of clips, so it is
    // raised by hand.
    input.titles = 3;
    QVERIFY(!fitVideoRates(&input, bd25, &error));
    QVERIFY2(error.contains(QLatin1String("no room")), qPrintable(error));
}

void TestDiscSize::estimateAgainstBuilt_data() {
    // The kind is the word the test branches on to choose the clip and the JSON; the row's name is
    // for the log.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("bound"); // share of the built size the estimate may be off
    // Stream files taken as they are: only navigation files are estimated.
    QTest::newRow("copied") << "copied" << 0.01;
    QTest::newRow("copied, with a first-play clip") << "firstplay" << 0.01;
    // Converted at a set rate: what x264 meets of it, and the audio.
    QTest::newRow("converted") << "converted" << 0.15;
    // Chosen tracks: an audio file added, or one of the input's tracks left out.
    QTest::newRow("copied, an audio file added") << "added" << 0.03;
    QTest::newRow("copied, a track left out") << "leftout" << 0.03;
    // Text subtitles drawn into pictures: a twentieth of the disc here.
    QTest::newRow("copied, text subtitles drawn") << "drawn" << 0.03;
}

void TestDiscSize::estimateAgainstBuilt() {
    QFETCH(QString, kind);
    QFETCH(double, bound);
    QTemporaryDir dir;
    // True for the kinds with chosen tracks as well: their video is still copied. Those are told
    // apart by the next flag, because a changed set of tracks means the stream file is no longer
    // the input file.
    const bool copied = kind != QLatin1String("converted");
    const bool chosen = kind == QLatin1String("added") || kind == QLatin1String("leftout") ||
                        kind == QLatin1String("drawn");
    // Leaving a track out takes an input with two audio tracks, hence a clip of its own for that
    // kind. The JSON for it keeps source 1 and so drops source 0.
    const QString clip =
        kind == QLatin1String("leftout")
            ? testclips::h264Interlaced1080(QStringLiteral("size-twoaudio.m2ts"), {6, 2})
        : copied ? testclips::h264Ac3(QStringLiteral("size-copied.m2ts"), 1920, 1080,
                                      QStringLiteral("24000/1001"), 3)
                 : noisyMp4(QStringLiteral("size-noisy6.mp4"), 6);
    QVERIFY(!clip.isEmpty());
    QString audio;
    if (kind == QLatin1String("added")) {
        // Half a megabyte of AC-3 beside a clip of 1.5 MB: missing it is seen.
        const QString extra =
            testclips::generate(QStringLiteral("size-extra.ac3"),
                                {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=48000", "-t",
                                 "3", "-ac", "2", "-c:a", "ac3", "-b:a", "640k", "-f", "ac3"});
        QVERIFY(!extra.isEmpty());
        // Source 0 keeps the clip's own track beside the added file. At 640 kbit/s for 3 seconds
        // the file is about 240,000 bytes, and both titles carry it, which makes about 480,000 on
        // the disc.
        audio = QStringLiteral(R"(, "audio": [{"source": 0}, {"file": "%1", "lang": "deu"}])")
                    .arg(extra);
    } else if (kind == QLatin1String("leftout")) {
        audio = QStringLiteral(R"(, "audio": [{"source": 1}])");
    } else if (kind == QLatin1String("drawn")) {
        const QString srt = dir.filePath(QStringLiteral("drawn.srt"));
        QFile f(srt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The start is i / 2, so the six cues fall in pairs on seconds 0, 1 and 2 and last 0.4
        // seconds each; all of them lie within the 3-second clip.
        for (int i = 0; i < 6; ++i)
            f.write(QStringLiteral("%1\n00:00:0%2,000 --> 00:00:0%2,400\nTwo lines of a subtitle "
                                   "cue, number %1 of six,\nso that its pictures weigh\n\n")
                        .arg(i + 1)
                        .arg(i / 2)
                        .toUtf8());
        // Closed at once so that the text is on disk when the project's subtitles are read.
        f.close();
        audio = QStringLiteral(R"(, "subtitles": [{"file": "%1", "lang": "eng"}])").arg(srt);
    }
    // The track choice goes into both titles and the first-play clip to the top level. All three
    // texts are filled in by one arg call, which does not search inserted text for further
    // markers, so a percent sign in a path does no harm.
    const QString json = QStringLiteral(R"({"titles": [{"video": "%1"%3}, {"video": "%1"%3}],
        "prepare": {"preset": "ultrafast", "bitrate": 3000} %2})")
                             .arg(clip,
                                  kind == QLatin1String("firstplay")
                                      ? QStringLiteral(R"(, "firstPlay": "%1")").arg(clip)
                                      : QString(),
                                  audio);
    bdforge::Project project;
    QVERIFY(readProject(json, dir.path(), &project));
    InputAnalyses analyses;
    DiscSizeEstimate estimate;
    QString error;
    // No medium is named, so the estimate has to choose one itself; for a few megabytes that is
    // the BD-25 expected below.
    QVERIFY2(bdforge::estimateProjectSize(project, &analyses, DISC_MEDIA_NONE, &estimate, &error),
             qPrintable(error));
    QCOMPARE(estimate.media, DISC_MEDIA_BD25);
    QVERIFY(estimate.fits);
    // The first-play clip is the same file as the titles' but counts as a clip of its own.
    const int clips = kind == QLatin1String("firstplay") ? 3 : 2;
    QCOMPARE(estimate.clips.size(), clips);
    // Exact means the stream file is taken over byte for byte. Converting it or changing its
    // tracks leaves its size to be estimated.
    QCOMPARE(estimate.clips[0].exact, copied && !chosen);
    // The file is counted once for every use, although all the clips name the same one.
    if (copied && !chosen)
        QCOMPARE(estimate.streamBytes, clips * QFileInfo(clip).size());

    const QString image = dir.filePath(QStringLiteral("disc.iso"));
    QString message;
    // buildImage makes analyses of its own, so the build does not lean on what the estimate found.
    QCOMPARE(buildImage(project, image, &message), 0);
    const qint64 built = QFileInfo(image).size();
    // Relative to the built size and signed; the bound is then applied both ways. With 0.01, an
    // image of 10,000,000 bytes allows an estimate from 9,900,000 to 10,100,000.
    const double off = double(estimate.totalBytes - built) / double(built);
    QVERIFY2(
        qAbs(off) <= bound,
        qPrintable(QStringLiteral("estimated %1, built %2").arg(estimate.totalBytes).arg(built)));
}

// A small size to fill with a short clip converted in two passes: the disc lands
// within 3% of the 95% aimed at.
void TestDiscSize::fitMet_data() {
    QTest::addColumn<bool>("ultraHd");
    QTest::newRow("H.264 on a Blu-ray disc") << false;
    // VP9 is coded as HEVC there, in x265's two passes.
    QTest::newRow("HEVC on an Ultra HD disc") << true;
}

void TestDiscSize::fitMet() {
    QFETCH(bool, ultraHd);
    QTemporaryDir dir;
    // The clips are short but noisy, so the encoder can use a high rate. Filling 95% of 12 MB,
    // 11.4 MB, takes about 11.4 Mbit/s in all over 8 seconds and 15.2 Mbit/s over 6.
    const QString clip =
        ultraHd ? testclips::generate(QStringLiteral("size-noisy6.webm"),
                                      {"-f", "lavfi", "-i",
                                       "testsrc2=size=640x360:rate=30,noise=alls=40:allf=t", "-t",
                                       "6", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                       "-cpu-used", "8", "-b:v", "2M", "-f", "webm"})
                : noisyMp4(QStringLiteral("size-noisy8.mp4"), 8);
    QVERIFY(!clip.isEmpty());
    // No bitrate is given under prepare, unlike in estimateAgainstBuilt: the rate has to come from
    // the fit.
    const QString json = QStringLiteral(R"({"titles": [{"video": "%1"}],
        "prepare": {"preset": "ultrafast"}, "fit": "12M"%2})")
                             .arg(clip, ultraHd ? QStringLiteral(R"(, "disc": "uhd")") : QString());
    bdforge::Project project;
    QVERIFY(readProject(json, dir.path(), &project));
    // The project keeps the size as the text that was written.
    QCOMPARE(project.fit, QStringLiteral("12M"));
    // The image goes into the otherwise empty directory that is listed at the end, so a leftover
    // file of the encoder there would show up beside it.
    const QString image = dir.filePath(QStringLiteral("fit.iso"));
    QString message;
    QCOMPARE(buildImage(project, image, &message), 0);
    // 12M is 12,000,000 bytes, so with the share at 95% an image between 11.04 and 11.76 MB
    // passes.
    const double share = double(QFileInfo(image).size()) / 12e6;
    QVERIFY2(share >= kDiscFitShare - 0.03 && share <= kDiscFitShare + 0.03,
             qPrintable(QString::number(share)));
    // The first pass leaves nothing behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("fit.iso")});
}

// Copied streams larger than the size named: the check refuses, and so does a
// build asked for without one, before anything is written.
void TestDiscSize::tooBigRefused() {
    QTemporaryDir dir;
    const QString clip = testclips::h264Ac3(QStringLiteral("size-copied.m2ts"), 1920, 1080,
                                            QStringLiteral("24000/1001"), 3);
    QVERIFY(!clip.isEmpty());
    // The copied title alone must be larger than the 1,000,000 bytes asked for; otherwise the
    // converted one might be squeezed in and the refusal would not be tested.
    QVERIFY(QFileInfo(clip).size() > 1000000);
    // The second title is converted, so there is a rate that could be lowered. The refusal then
    // has to come from the lack of room and not from having nothing to adjust.
    const QString json = QStringLiteral(R"({"titles": [{"video": "%1"}, {"video": "%2"}],
        "fit": "1M"})")
                             .arg(clip, noisyMp4(QStringLiteral("size-noisy6.mp4"), 6));
    bdforge::Project project;
    QVERIFY(readProject(json, dir.path(), &project));
    const QString image = dir.filePath(QStringLiteral("big.iso"));
    QString message;
    QCOMPARE(buildImage(project, image, &message), -1);
    // The problem starts with the project key it belongs to.
    QVERIFY2(message.startsWith(QLatin1String("fit: ")), qPrintable(message));
    QVERIFY(message.contains(QLatin1String("no room")));

    // A fresh job without analyses, handed straight to the build. The build has to find the misfit
    // by itself and reports it with a code of its own.
    CBDMixInfo job;
    DiscImage disc;
    QCOMPARE(bdforge::buildProjectImage(project, image, disc, &job), int(BD_BUILD_IMAGE_TOO_BIG));
    QVERIFY2(job.errorMessage().contains(QLatin1String("cannot be fitted")),
             qPrintable(job.errorMessage()));
    // Neither an image nor a prepared file may be there after the two refusals.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// check shows the size and --media, build --fit refuses before it writes, and
// build --burn burns what it built; quick --fit refuses before it prepares.
void TestDiscSize::cli() {
    QTemporaryDir dir;
    const QString copied = testclips::h264Ac3(QStringLiteral("size-copied.m2ts"), 1920, 1080,
                                              QStringLiteral("24000/1001"), 3);
    QVERIFY(!copied.isEmpty());
    const QString project = dir.filePath(QStringLiteral("disc.json"));
    {
        // The block ends the life of the file object, which closes the file and writes it out
        // before the tool opens it.
        QFile f(project);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(R"({"titles": [{"video": "%1"}]})").arg(copied).toUtf8());
    }
    // The exit codes used below: 0 for success, 2 for a command line that is refused, 3 for a disc
    // that does not fit.
    Run r = runCli({QStringLiteral("check"), project});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QLatin1String("Size:\n  titles[0].video: ")) &&
                 r.out.contains(QLatin1String("copied as it is")) &&
                 r.out.contains(QLatin1String(", fits bd25 (")),
             qPrintable(r.out));
    // Without --media the answer above was bd25; here the medium asked for has to be reported,
    // although a smaller one would do.
    r = runCli({QStringLiteral("check"), project, QStringLiteral("--json"),
                QStringLiteral("--media"), QStringLiteral("bd50")});
    QCOMPARE(r.exitCode, 0);
    const QJsonObject size = QJsonDocument::fromJson(r.out.toUtf8()).object()["size"].toObject();
    QCOMPARE(size["media"].toString(), QStringLiteral("bd50"));
    QVERIFY(size["fits"].toBool());
    QVERIFY(size["exact"].toBool());
    // The total also counts what the disc holds besides the stream, so it is larger than the
    // copied file even when it is exact.
    QVERIFY(size["totalBytes"].toDouble() > double(QFileInfo(copied).size()));

    const QString image = dir.filePath(QStringLiteral("disc.iso"));
    // The one title is copied, so there is no rate to lower, and the message says that the disc
    // does not fit rather than that it cannot be fitted.
    r = runCli({QStringLiteral("build"), project, QStringLiteral("--image"), image,
                QStringLiteral("--fit"), QStringLiteral("1M")});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QLatin1String("fit: The disc does not fit")), qPrintable(r.err));
    QVERIFY(!QFileInfo::exists(image));
    r = runCli({QStringLiteral("build"), project, QStringLiteral("--image"), image,
                QStringLiteral("--fit"), QStringLiteral("bd30")});
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QLatin1String("--fit: \"bd30\" is no medium")), qPrintable(r.err));

    // Burning needs xorriso. Where it is not installed this part is left out and the rest of the
    // test still runs.
    if (!QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
        // An ordinary file stands in for the burner, so what was burned can be read back and
        // compared with the image byte by byte.
        const QString target = dir.filePath(QStringLiteral("burned.bin"));
        r = runCli({QStringLiteral("build"), project, QStringLiteral("--image"), image,
                    QStringLiteral("--fit"), QStringLiteral("bd25"), QStringLiteral("--burn"),
                    QStringLiteral("--device"), target});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QFile a(image), b(target);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY(a.readAll() == b.readAll());
    }
    // Here --burn comes with an output folder and with neither --image nor --device; it is refused
    // as a wrong command line.
    r = runCli({QStringLiteral("build"), project, dir.filePath(QStringLiteral("out")),
                QStringLiteral("--burn")});
    QCOMPARE(r.exitCode, 2);

    const QString out = dir.filePath(QStringLiteral("quick"));
    // One clip is copied and one converted, so there is a rate to fit. The first takes most of the
    // 2,000,000 bytes and leaves too little for the second.
    r = runCli({QStringLiteral("quick"), out, copied,
                noisyMp4(QStringLiteral("size-noisy6.mp4"), 6), QStringLiteral("--fit"),
                QStringLiteral("2M")});
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QLatin1String("--fit: The disc cannot be fitted")), qPrintable(r.err));
    // The absence of this word shows that the refusal came before the conversion started, and the
    // absence of the folder that nothing was written for the disc.
    QVERIFY(!r.out.contains(QLatin1String("Preparing")));
    QVERIFY(!QFileInfo::exists(out));
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(TestDiscSize)
#include "tst_discsize.moc"
