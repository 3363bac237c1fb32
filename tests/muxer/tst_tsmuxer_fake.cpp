/*
 * Runs TSMuxer and Subtitle from start to finish under Qt Test, with shell scripts in place of the
 * tsMuxeR program. A test writes report files or a mux.sh into its temporary folder, starts a
 * probe, a mux or a subtitle job, then compares the result code, the collected text and the files
 * left on disk. Folder and controller are new for every test row, while the fake program is
 * written once and shared, so a test that moves it has to put it back. The scripts need a Unix
 * shell, and the last test reads process states from /proc.
 */
#include <bdforge/muxer/subtitle.h>
#include <bdforge/muxer/tsmuxer.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>

// This test runs from a folder of its own, beside a fake tsMuxeR it writes at
// start: a probe prints "<file>.report" (and "<file>.stderr" to standard error)
// and exits with the number in "<file>.exit"; a mux run hands over to the
// script "mux.sh" in the meta file's folder. So the controller and the job
// runner are driven exactly as they drive the real program, with replies and
// timing the test chooses, and the program can be taken away.
static const char kFakeTsMuxer[] = R"sh(#!/bin/sh
if [ $# -eq 1 ]; then
    [ -f "$1.report" ] && cat "$1.report"
    [ -f "$1.stderr" ] && cat "$1.stderr" >&2
    if [ -f "$1.exit" ]; then exit "$(cat "$1.exit")"; fi
    exit 0
fi
exec /bin/sh "$(dirname "$1")/mux.sh" "$1" "$2"
)sh";

// Qt Test calls the private slots in the order declared here, initTestCase() once and init() and
// cleanup() around each test or data row. A slot ending in _data only fills the table for the test
// of the same name.
class TestTSMuxerFake : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void probeReport_data();
    void probeReport();
    void probeFailureAddsNothing();
    void addSubtitleGivesLanguageAndDelay();
    void addSubtitleWithoutNewTrack();
    void probeWithoutCurrentTitle();

    void executeRunsMetaFile();
    void executeProgress_data();
    void executeProgress();
    void executeFolderProgress();
    void executeFailure();
    void executeMetaFileCannotBeSaved();
    void terminateStopsRun();
    void terminateWithoutRun();

    void jobPathsAndReplace();
    void jobFailureKeepsTarget_data();
    void jobFailureKeepsTarget();
    void jobSuccessWithoutOutputKeepsTarget();
    void jobProgress_data();
    void jobProgress();
    void jobMetaFileCannotBeSaved();

    void missingTsMuxer();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void jobTerminateKillsTsMuxer();

private:
    // Usable only between init() and cleanup(), as m_dir is null outside them.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // A failed check in here marks the test as failed but returns only from this helper, so the
    // calling test runs on.
    void writeFile(const QString& name, const QByteArray& data) const;
    // Gives an empty array for a file that cannot be opened as well as for an empty one, so only a
    // comparison with non-empty text also shows that the file exists.
    QByteArray readFile(const QString& name) const;
    void setMuxScript(const QByteArray& script) const { writeFile("mux.sh", script); }
    // A file to probe whose report, error text and exit code are the given ones.
    QString probeFile(const QString& name, const QByteArray& report, int exitCode = 0,
                      const QByteArray& errors = QByteArray()) const;

    // Full path of the fake program. missingTsMuxer() expects the same path in the error text, so
    // it has to be the place where the controller looks.
    QString m_fake;
    // Declared before m_mux, so that if cleanup() did not run the controller would still be
    // destroyed before its folder.
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<TSMuxer> m_mux;
};

void TestTSMuxerFake::writeFile(const QString& name, const QByteArray& data) const {
    // Truncating lets a test replace its mux.sh between two runs, as terminateStopsRun() does.
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

QByteArray TestTSMuxerFake::readFile(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString TestTSMuxerFake::probeFile(const QString& name, const QByteArray& report, int exitCode,
                                   const QByteArray& errors) const {
    // The content is a filler: the fake looks only at the files named after this one, so "film.ts"
    // is answered from "film.ts.report" and "film.ts.exit".
    writeFile(name, "media");
    writeFile(name + ".report", report);
    writeFile(name + ".exit", QByteArray::number(exitCode));
    // Without this file the fake's -f test skips the copy to standard error, so the probe has no
    // error text at all.
    if (!errors.isEmpty())
        writeFile(name + ".stderr", errors);
    return path(name);
}

void TestTSMuxerFake::initTestCase() {
    m_fake = QCoreApplication::applicationDirPath() + "/tsMuxeR";
    // The fake takes the name of the real program in this folder, so other tests placed here would
    // run it too. A failure in initTestCase() makes Qt Test skip all the test functions.
    QVERIFY2(!QFile::exists(QCoreApplication::applicationDirPath() + "/tst_shellprocess"),
             "this test must run from a folder of its own");
    // Removing first makes the open below create a new file; a link left at this name is dropped
    // and not written through.
    QFile::remove(m_fake);
    QFile f(m_fake);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(kFakeTsMuxer);
    // Closing writes out the buffered script, and Linux refuses to execute a file that is still
    // open for writing.
    f.close();
    // The file is started as a program of its own through its #! line, so it needs the execute
    // bits.
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                             QFile::ReadGroup | QFile::ExeGroup));
}

// Gives each row an empty folder and a new controller with one empty title. The title has to be
// made current, because probes and mux runs return -1 without one.
void TestTSMuxerFake::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_mux.reset(new TSMuxer);
    // Runs keep their console capture under this folder, which is where the tests look for
    // leftovers.
    m_mux->setTemporaryDir(m_dir->path());
    m_mux->setCurrentTitleObject(m_mux->addTitleObject());
}

void TestTSMuxerFake::cleanup() {
    // m_mux is null if init() stopped at its folder check.
    if (m_mux) {
        // The titles are deleted by the test itself. The controller goes right after them, so
        // nothing uses its list of dead pointers in between.
        for (TitleObject* t : m_mux->titleObjects())
            delete t;
        m_mux.reset();
    }
    // Last, because this deletes the folder with everything the run left in it.
    m_dir.reset();
}

// One line per track holding what the probe fills in.
static QString describe(const CodecInfo* c) {
    // Each arg() call fills the lowest numbers still open, and the calls with several strings fill
    // %3 to %5 and %8 to %11 in one go. The order of the calls must therefore match the numbers.
    // The file list is joined with '+', so a track with two files would show both.
    return QStringLiteral("%1 #%2 %3 files=%4 mpls=%5 %6x%7 fps=%8/%9 scan=%10 level=%11 "
                          "audio=%12/%13/%14 lang=%15 delay=%16 sei=%17 sps=%18 checkFps=%19")
        .arg(c->displayName())
        .arg(c->trackID())
        .arg(c->programName(), c->fileList().join('+'), c->mplsFile())
        .arg(c->width())
        .arg(c->height())
        .arg(c->fpsText(), c->fpsTextOrig(), c->scanningText(), c->levelText())
        .arg(c->bps())
        .arg(c->samplerate())
        .arg(c->channels())
        .arg(c->lang())
        .arg(c->delay())
        .arg(int(c->addSEI()))
        .arg(int(c->addSPS()))
        .arg(int(c->checkFPS()));
}

// Each row pairs a report with the describe() lines it must lead to. Rates become a ratio only
// near 23.976 and 29.97 here: 59.94 and 25 stay as they are.
void TestTSMuxerFake::probeReport_data() {
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("tracks"); // with @ for the probed file's path
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("example")
        << QByteArray("Track ID:    4113\n"
                      "Stream type: H.264\n"
                      "Stream ID:   V_MPEG4/ISO/AVC\n"
                      "Stream info: High@4.1 Resolution: 1920:1080p "
                      "Frame rate: 23.976\n"
                      "Track ID:    4352\n"
                      "Stream type: AC3\n"
                      "Stream ID:   A_AC3\n"
                      "Stream info: Bitrate: 448 Sample Rate: 48 "
                      "Channels: 6\n"
                      "Stream lang: eng\n")
        << "film.ts"
        << QStringList{"H.264 #4113 V_MPEG4/ISO/AVC files=@ mpls= 1920x1080 "
                       "fps=24000/1001/23.976 scan=p level=4.1 audio=0/0/0 lang= "
                       "delay=0 sei=1 sps=1 checkFps=0",
                       "AC3 #4352 A_AC3 files=@ mpls= 0x0 fps=/ scan= level= "
                       "audio=448/48/6 lang=eng delay=0 sei=0 sps=0 checkFps=0"}
        << QStringList();

    // Type lines without track lines open tracks numbered 0; audio without a
    // language takes the one given to the probe; rates near 29.97 become a ratio.
    QTest::newRow("no track ids")
        << QByteArray("Stream type: AC3\n"
                      "Stream ID:   A_AC3\n"
                      "Stream info: Bitrate: 192 Sample Rate: 48 "
                      "Channels: 2\n"
                      "Stream type: MPEG-2\n"
                      "Stream ID:   V_MPEG-2\n"
                      "Stream info: Main@8 Resolution: 720:480i "
                      "Frame rate: 29.970\n")
        << "clip.mpg"
        << QStringList{"AC3 #0 A_AC3 files=@ mpls= 0x0 fps=/ scan= level= "
                       "audio=192/48/2 lang=fre delay=0 sei=0 sps=0 checkFps=0",
                       "MPEG-2 #0 V_MPEG-2 files=@ mpls= 720x480 "
                       "fps=30000/1001/29.97 scan=i level=8 audio=0/0/0 "
                       "lang= delay=0 sei=0 sps=0 checkFps=0"}
        << QStringList();

    // A playlist probe lists its clips: every track takes the first one and the
    // playlist's base name. Lines before any track are ignored.
    QTest::newRow("file list")
        << QByteArray("Stream info: ignored\n"
                      "File #00000 name=/disc/BDMV/STREAM/00001.m2ts\n"
                      "File #00001 name=/disc/BDMV/STREAM/00002.m2ts\n"
                      "Track ID:    4113\n"
                      "Stream type: VC-1\n"
                      "Stream ID:   V_MS/VFW/WVC1\n"
                      "Stream info: Advanced@3 Resolution: 1280:720p "
                      "Frame rate: 59.94\n"
                      "Track ID:    4608\n"
                      "Stream type: PGS\n"
                      "Stream ID:   S_HDMV/PGS\n"
                      "Stream delay: -250\n")
        << "00800.mpls"
        << QStringList{"VC-1 #4113 V_MS/VFW/WVC1 "
                       "files=/disc/BDMV/STREAM/00001.m2ts mpls=00800 1280x720 "
                       "fps=59.94/59.94 scan=p level=3 audio=0/0/0 lang= delay=0 "
                       "sei=0 sps=0 checkFps=0",
                       "PGS #4608 S_HDMV/PGS files=/disc/BDMV/STREAM/00001.m2ts "
                       "mpls=00800 0x0 fps=/ scan= level= audio=0/0/0 lang= "
                       "delay=-250 sei=0 sps=0 checkFps=0"}
        << QStringList();

    // Undetected picture values switch on the explicit frame rate; tracks of
    // unknown codecs are dropped; "Error: " lines are collected.
    QTest::newRow("not found, unknown codec, errors")
        << QByteArray("Track ID:    4113\n"
                      "Stream type: H.264\n"
                      "Stream ID:   V_MPEG4/ISO/AVC\n"
                      "Stream info: Resolution: not found Frame rate: not found\n"
                      "Track ID:    4352\n"
                      "Stream type: MPEG-Audio\n"
                      "Stream ID:   A_MP3\n"
                      "Error: Unsupported codec for track 4352\n"
                      "Track ID:    4353\n"
                      "Stream type: DTS\n"
                      "Stream ID:   A_DTS\n"
                      "Stream info: Bitrate: 1536 Sample Rate: 48 Channels: 6\n"
                      "Stream lang: ger\n"
                      " Error: not at the start, not collected\n")
        << "film.mkv"
        << QStringList{"H.264 #4113 V_MPEG4/ISO/AVC files=@ mpls= 0x0 fps=/ scan= level= "
                       "audio=0/0/0 lang= delay=0 sei=1 sps=1 checkFps=1",
                       "DTS #4353 A_DTS files=@ mpls= 0x0 fps=/ scan= level= audio=1536/48/6 "
                       "lang=ger delay=0 sei=0 sps=0 checkFps=0"}
        << QStringList{"Unsupported codec for track 4352"};

    // "fps=25/25" is not a ratio but the rate followed by the reported text, which are equal when
    // nothing is converted. The trailing i of "1080i" gives scan=i.
    QTest::newRow("integer frame rate") << QByteArray("Track ID:    1\n"
                                                      "Stream type: H.264\n"
                                                      "Stream ID:   V_MPEG4/ISO/AVC\n"
                                                      "Stream info: Main@3.1 Resolution: "
                                                      "1920:1080i Frame rate: 25\n")
                                        << "a.ts"
                                        << QStringList{"H.264 #1 V_MPEG4/ISO/AVC files=@ mpls= "
                                                       "1920x1080 fps=25/25 scan=i level=3.1 "
                                                       "audio=0/0/0 lang= delay=0 sei=1 sps=1 "
                                                       "checkFps=0"}
                                        << QStringList();
}

void TestTSMuxerFake::probeReport() {
    QFETCH(QByteArray, report);
    QFETCH(QString, fileName);
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, errors);

    const QString file = probeFile(fileName, report);
    // "fre" shows up only in the row whose audio track reports no language. Video and PGS tracks
    // without one keep an empty language.
    QCOMPARE(m_mux->addVideo(file, "fre"), 0);
    TitleObject* title = m_mux->currentTitleObject();
    QStringList got;
    for (int i = 0; i < title->codecInfoCount(); ++i)
        got << describe(title->codecInfo(i));
    // The path of the probed file is known only now, as it lies in the temporary folder. Lines
    // that name a clip from a playlist hold no @ and stay unchanged.
    tracks.replaceInStrings("files=@", "files=" + file);
    // Comparing whole lists also checks the number of tracks and their order.
    QCOMPARE(got, tracks);
    QCOMPARE(m_mux->errorMesage(), errors);
    // The captured console output is cleaned up.
    QVERIFY(!QFile::exists(path("__output.txt")));
    // Together with the line above this shows that neither captured stream leaves a file in the
    // temporary folder.
    QVERIFY(!QFile::exists(path("__error.txt")));
}

// The report holds a usable H.264 track, yet exit code 3 makes the controller drop it and return
// the 3 to the caller.
void TestTSMuxerFake::probeFailureAddsNothing() {
    const QString file = probeFile("bad.ts",
                                   "Track ID:    4113\nStream type: H.264\n"
                                   "Error: cannot read bad.ts\n",
                                   3, "unknown file format\nsecond line\n");
    QCOMPARE(m_mux->addVideo(file, "eng"), 3);
    QCOMPARE(m_mux->currentTitleObject()->codecInfoCount(), 0);
    // Lines from standard error come first and whole, then the "Error: " lines of the report with
    // that prefix cut off.
    QCOMPARE(m_mux->errorMesage(),
             (QStringList{"unknown file format", "second line", "cannot read bad.ts"}));
    // The raw report stays readable even though no track was taken from it.
    QVERIFY(m_mux->outputLines().contains("Track ID:    4113"));
}

// The report gives neither language nor delay, so both values seen on the track must come from the
// arguments.
void TestTSMuxerFake::addSubtitleGivesLanguageAndDelay() {
    const QString file =
        probeFile("subs.sup", "Track ID:    0\nStream type: PGS\nStream ID:   S_HDMV/PGS\n");
    QCOMPARE(m_mux->addSubtitle(file, "spa", 400), 0);
    TitleObject* title = m_mux->currentTitleObject();
    QCOMPARE(title->codecInfoCount(), 1);
    QCOMPARE(title->lastCodecInfo()->lang(), QString("spa"));
    QCOMPARE(title->lastCodecInfo()->delay(), 400);
}

void TestTSMuxerFake::addSubtitleWithoutNewTrack() {
    const QString audio = probeFile("a.ac3", "Track ID:    1\nStream type: AC3\n"
                                             "Stream ID:   A_AC3\nStream lang: eng\n");
    QCOMPARE(m_mux->addVideo(audio, QString()), 0);
    // Only a track of an unknown codec: the language and delay go to the last track there was.
    const QString other = probeFile("x.bin", "Track ID:    2\nStream type: MPEG-1\n");
    // The probe itself succeeds with 0 although its MPEG-1 track is dropped, so the values are
    // still applied: the AC3 track changes from "eng" to "jpn" and gets a delay of -40.
    QCOMPARE(m_mux->addSubtitle(other, "jpn", -40), 0);
    TitleObject* title = m_mux->currentTitleObject();
    QCOMPARE(title->codecInfoCount(), 1);
    QCOMPARE(title->lastCodecInfo()->displayName(), QString("AC3"));
    QCOMPARE(title->lastCodecInfo()->lang(), QString("jpn"));
    QCOMPARE(title->lastCodecInfo()->delay(), -40);
}

// With no current title, all three calls return -1. The other results of the controller seen in
// these tests are -2 when tsMuxeR cannot be run, -3 after terminate(), 11 when the meta file
// cannot be saved, and otherwise the exit code of the program.
void TestTSMuxerFake::probeWithoutCurrentTitle() {
    m_mux->setCurrentTitleObject(nullptr);
    const QString file = probeFile("a.ac3", "Track ID:    1\nStream type: AC3\n");
    QCOMPARE(m_mux->addVideo(file, "eng"), -1);
    QCOMPARE(m_mux->addSubtitle(file, "eng", 0), -1);
    QCOMPARE(m_mux->execute(path("out.m2ts"), nullptr, 0, nullptr), -1);
    QVERIFY(!m_mux->errorMesage().isEmpty());
}

void TestTSMuxerFake::executeRunsMetaFile() {
    // The script copies the meta file and its arguments while it runs, because the controller
    // deletes the meta file once the run is over.
    setMuxScript("cp \"$1\" \"$(dirname \"$1\")/seen.meta\"\n"
                 "printf '%s\\n%s\\n' \"$1\" \"$2\" > \"$(dirname \"$1\")/seen.args\"\n"
                 "echo 'Muxing 100.0% complete'\n"
                 "echo 'warning text' >&2\n"
                 "printf x > \"$2\"\n");
    TitleObject* title = m_mux->currentTitleObject();
    // Handed over to the title below; the test does not delete it.
    CodecInfo* video = new CodecInfo;
    video->setDisplayName("H.264");
    video->setProgramName("V_MPEG4/ISO/AVC");
    video->setTrackID(4113);
    video->fileList() << "/media/film.ts";
    title->addCodecInfo(video);
    title->muxMode = 0;

    const QString out = path("out.m2ts");
    // Only its address matters: with no callback given, the controller just has to hand the same
    // pointer back from progressContext().
    int context = 0;
    QCOMPARE(m_mux->execute(out, &context, 1, nullptr), 0);
    QCOMPARE(m_mux->progressContext(), static_cast<void*>(&context));
    // The meta file is the title's lines joined by line feeds, with none after the last, in the
    // local 8-bit encoding.
    QCOMPARE(readFile("seen.meta"), title->getMetaLines().join('\n').toLocal8Bit());
    // tsMuxeR gets two arguments, the meta file and then the output. The meta file lies beside the
    // output.
    QCOMPARE(readFile("seen.args"), (path("__tsMuxer_bd.meta") + "\n" + out + "\n").toLocal8Bit());
    QCOMPARE(m_mux->outputLines(), QStringList{"Muxing 100.0% complete"});
    // Error text of a run that succeeded is not an error.
    QVERIFY(m_mux->errorMesage().isEmpty());
    QVERIFY(!QFile::exists(path("__tsMuxer_bd.meta")));
    QVERIFY(!QFile::exists(path("__output.txt")));
    QVERIFY(!QFile::exists(path("__error.txt")));
}

// Passed as the context pointer of a run, so it has to outlive the execute() call. The answer is
// what the callback returns, and tests set it to false to show that a run goes on regardless.
struct ProgressLog {
    QVector<double> values;
    bool answer = true;
};

// The context must be a ProgressLog, as the cast does not check it.
static bool logProgress(void* context, double percent) {
    ProgressLog* log = static_cast<ProgressLog*>(context);
    log->values.append(percent);
    return log->answer;
}

// Grows the output in five steps of 100000 bytes.
static const char kGrowingOutput[] = "for i in 1 2 3 4 5; do\n"
                                     "  head -c 100000 /dev/zero >> \"$2\"\n"
                                     "  sleep 0.15\n"
                                     "done\n";

// The last value is the output size in percent of the expected total: 500000 bytes against 250000
// give 200, so there is no cap at 100. A total of zero or less reports 0 throughout, which avoids
// the division.
void TestTSMuxerFake::executeProgress_data() {
    QTest::addColumn<long long>("total");
    QTest::addColumn<double>("last");
    QTest::newRow("expected size") << 500000LL << 100.0;
    QTest::newRow("half the size") << 250000LL << 200.0;
    QTest::newRow("zero") << 0LL << 0.0;
    QTest::newRow("negative") << -5LL << 0.0;
}

void TestTSMuxerFake::executeProgress() {
    QFETCH(long long, total);
    QFETCH(double, last);
    setMuxScript(kGrowingOutput);
    ProgressLog log;
    log.answer = false; // cannot stop the run
    QCOMPARE(m_mux->execute(path("out.m2ts"), &log, total, logProgress), 0);
    // The five steps with their pauses take about 0.75 seconds, long enough for several progress
    // reports.
    QVERIFY(log.values.size() >= 3);
    for (int i = 0; i < log.values.size(); ++i) {
        // A division by a zero total would show up here as infinity or not-a-number.
        QVERIFY(std::isfinite(log.values[i]));
        if (i > 0)
            QVERIFY(log.values[i] >= log.values[i - 1]);
    }
    // QCOMPARE allows a tiny rounding difference between doubles. The value can be exact because
    // the script pauses once more after its last write.
    QCOMPARE(log.values.last(), last);
    QCOMPARE(QFileInfo(path("out.m2ts")).size(), qint64(500000));
}

// An output may be a folder, as for a disc structure; its size is then added up over the files in
// all its subfolders.
void TestTSMuxerFake::executeFolderProgress() {
    setMuxScript("mkdir -p \"$2/BDMV/STREAM\"\n"
                 "for i in 1 2 3; do\n"
                 "  head -c 1000000 /dev/zero >> \"$2/BDMV/STREAM/00000.m2ts\"\n"
                 "  head -c 1000 /dev/zero >> \"$2/BDMV/index.bdmv\"\n"
                 "  sleep 0.15\n"
                 "done\n");
    ProgressLog log;
    const QString out = path("disc");
    // Three rounds of 1000000 plus 1000 bytes make the 3003000 given as total, so the files alone
    // reach 100 percent.
    QCOMPARE(m_mux->execute(out, &log, 3003000, logProgress), 0);
    QVERIFY(!log.values.isEmpty());
    // The folder's files count, plus what the file system reports for its folders.
    QVERIFY2(log.values.last() >= 100.0, qPrintable(QString::number(log.values.last())));
    // Leaves about 150000 bytes for the folders' own sizes. Three folders of 4096 bytes, for
    // example, add about 0.4 percent.
    QVERIFY(log.values.last() < 105.0);
}

// The exit code comes back unchanged. Each line of standard error becomes one error entry and
// keeps its "ERROR: " start, unlike the "Error: " lines of a probe report.
void TestTSMuxerFake::executeFailure() {
    setMuxScript("echo 'Processing'\n"
                 "echo 'ERROR: broken input' >&2\n"
                 "echo 'second' >&2\n"
                 "exit 7\n");
    QCOMPARE(m_mux->execute(path("out.m2ts"), nullptr, 100, nullptr), 7);
    QCOMPARE(m_mux->errorMesage(), (QStringList{"ERROR: broken input", "second"}));
    QCOMPARE(m_mux->outputLines(), QStringList{"Processing"});
    QVERIFY(!QFile::exists(path("__tsMuxer_bd.meta")));
}

void TestTSMuxerFake::executeMetaFileCannotBeSaved() {
    setMuxScript("touch \"$(dirname \"$1\")/ran\"\n");
    // The meta file is written beside the output, so an output path in a folder that does not
    // exist makes saving fail, here with 11.
    QCOMPARE(m_mux->execute(path("missing/out.m2ts"), nullptr, 100, nullptr), 11);
    QCOMPARE(m_mux->errorMesage(), QStringList{"Can't save meta info to file."});
    QVERIFY(!QFile::exists(path("ran")));
}

// Runs inside execute(), which passes the controller itself as the context, so the run is stopped
// from within its own progress report.
static bool terminateOnProgress(void* context, double) {
    static_cast<TSMuxer*>(context)->terminate();
    return true;
}

void TestTSMuxerFake::terminateStopsRun() {
    // The exec replaces the shell with sleep, so the run is a single process that would last 60
    // seconds if left alone.
    setMuxScript(": > \"$2\"\nexec sleep 60\n");
    QElapsedTimer timer;
    timer.start();
    const int result = m_mux->execute(path("out.m2ts"), m_mux.data(), 100, terminateOnProgress);
    QCOMPARE(result, -3);
    // Far below the 60 seconds of the script, so the run was cut short and did not simply end.
    QVERIFY(timer.elapsed() < 30000);
    // Only the last entry is compared, since text from the stopped program may stand before it.
    QCOMPARE(m_mux->errorMesage().last(), QString("tsMuxeR was terminated."));
    QVERIFY(!QFile::exists(path("__tsMuxer_bd.meta")));

    // The controller is usable again afterwards.
    setMuxScript("printf x > \"$2\"\n");
    QCOMPARE(m_mux->execute(path("out.m2ts"), nullptr, 1, nullptr), 0);
}

void TestTSMuxerFake::terminateWithoutRun() {
    // Must leave nothing behind that would stop the next run: the probe below still has to return
    // 0.
    m_mux->terminate();
    const QString file = probeFile("a.ac3", "Track ID:    1\nStream type: AC3\n");
    QCOMPARE(m_mux->addVideo(file, "eng"), 0);
}

// The job writes to a temporary file beside its target and puts that in the target's place only
// after a successful run. For "00001.m2ts" this is "00001_subtitle.m2ts", with the meta file
// "subtitle.meta" in the same folder.
void TestTSMuxerFake::jobPathsAndReplace() {
    setMuxScript("printf '%s\\n%s\\n' \"$1\" \"$2\" > \"$(dirname \"$1\")/seen.args\"\n"
                 "cp \"$1\" \"$(dirname \"$1\")/seen.meta\"\n"
                 "printf 'new content' > \"$2\"\n");
    writeFile("00001.m2ts", "old content");
    const QStringList lines{"MUXOPT --no-pcr-on-video-pid --vbr  --vbv-len=500",
                            "S_HDMV/PGS, \"/media/subs.sup\", lang=eng"};
    ProgressLog log;
    log.answer = false; // has no effect on the job
    // The arguments are the target, the meta lines, the context and callback for progress, and the
    // expected size in bytes; "new content" is 11 bytes long.
    Subtitle job(path("00001.m2ts"), lines, &log, logProgress, 11);
    // The name is fixed by the constructor, before anything runs, so a caller can watch the file
    // during the run.
    QCOMPARE(job.temporaryFile(), path("00001_subtitle.m2ts"));
    QCOMPARE(job.execute(), 0);
    QCOMPARE(job.exitCode(), 0);
    QCOMPARE(job.errorString(), QString());
    QCOMPARE(readFile("seen.args"),
             (path("subtitle.meta") + "\n" + path("00001_subtitle.m2ts") + "\n").toLocal8Bit());
    QCOMPARE(readFile("seen.meta"), lines.join('\n').toLocal8Bit());
    QCOMPARE(readFile("00001.m2ts"), QByteArray("new content"));
    QVERIFY(!QFile::exists(path("00001_subtitle.m2ts")));
    QVERIFY(!QFile::exists(path("subtitle.meta")));
}

// The code is tsMuxeR's exit code or, for the killed row, the number of the signal: the script
// kills its own shell with signal 9 and the job returns 9.
void TestTSMuxerFake::jobFailureKeepsTarget_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    // The error text is kept as tsMuxeR wrote it.
    QTest::newRow("partial output") << QByteArray("printf 'half' > \"$2\"\n"
                                                  "printf 'bad input\\n  line two\\n' >&2\n"
                                                  "exit 2\n")
                                    << 2 << "bad input\n  line two\n";
    // The error text ends at the first zero byte, so "def" is not part of it.
    QTest::newRow("text after a zero byte")
        << QByteArray("printf 'abc\\000def' >&2\nexit 1\n") << 1 << "abc";
    // A crash leaves no text of tsMuxeR's own; the job says what happened.
    QTest::newRow("killed") << QByteArray("printf 'half' > \"$2\"\nkill -9 $$\n") << 9
                            << "SubtitleThread: tsMuxeR crashed";
}

// Whatever way the run fails, the half-written temporary file and the meta file are removed and
// the target keeps its content.
void TestTSMuxerFake::jobFailureKeepsTarget() {
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(QString, error);
    setMuxScript(script);
    writeFile("00002.m2ts", "original");
    Subtitle job(path("00002.m2ts"), {"MUXOPT --vbr"}, nullptr, nullptr, 100);
    QCOMPARE(job.execute(), code);
    QCOMPARE(job.errorString(), error);
    QCOMPARE(readFile("00002.m2ts"), QByteArray("original"));
    QVERIFY(!QFile::exists(path("00002_subtitle.m2ts")));
    QVERIFY(!QFile::exists(path("subtitle.meta")));
}

// An exit code of 0 is not enough for the job: without an output file it returns -4 with an error
// text of its own, and the target is neither replaced nor removed.
void TestTSMuxerFake::jobSuccessWithoutOutputKeepsTarget() {
    setMuxScript("exit 0\n");
    writeFile("00003.m2ts", "original");
    Subtitle job(path("00003.m2ts"), {"MUXOPT --vbr"}, nullptr, nullptr, 100);
    QCOMPARE(job.execute(), -4);
    QVERIFY(!job.errorString().isEmpty());
    QCOMPARE(readFile("00003.m2ts"), QByteArray("original"));
}

// Same calculation as for the controller: 500000 bytes against an expected 200000 end at 250
// percent.
void TestTSMuxerFake::jobProgress_data() {
    QTest::addColumn<long long>("total");
    QTest::addColumn<double>("last");
    QTest::newRow("expected size") << 500000LL << 100.0;
    QTest::newRow("output larger than expected") << 200000LL << 250.0;
    QTest::newRow("zero") << 0LL << 0.0;
    QTest::newRow("negative") << -1LL << 0.0;
}

void TestTSMuxerFake::jobProgress() {
    QFETCH(long long, total);
    QFETCH(double, last);
    setMuxScript(kGrowingOutput);
    // The old target is 8 bytes long and plays no part in the percentages, which follow the
    // temporary file.
    writeFile("00004.m2ts", "original");
    ProgressLog log;
    Subtitle job(path("00004.m2ts"), {"MUXOPT --vbr"}, &log, logProgress, total);
    QCOMPARE(job.execute(), 0);
    QVERIFY(log.values.size() >= 3);
    for (int i = 0; i < log.values.size(); ++i) {
        QVERIFY(std::isfinite(log.values[i]));
        if (i > 0)
            QVERIFY(log.values[i] >= log.values[i - 1]);
    }
    QCOMPARE(log.values.last(), last);
    // The full size at the target's name shows that the temporary file has taken its place.
    QCOMPARE(QFileInfo(path("00004.m2ts")).size(), qint64(500000));
}

void TestTSMuxerFake::jobMetaFileCannotBeSaved() {
    // The meta file belongs in the target's folder, which does not exist here. The job returns -1
    // for this and for a missing tsMuxeR alike, so only the text tells the two apart.
    Subtitle job(path("missing/00001.m2ts"), {"MUXOPT --vbr"}, nullptr, nullptr, 100);
    QCOMPARE(job.execute(), -1);
    QCOMPARE(job.errorString(), QString("SubtitleThread can't save meta info to file."));
}

void TestTSMuxerFake::missingTsMuxer() {
    const QString away = m_fake + ".away";
    // QFile::rename() does not overwrite, so a file left at this name would make the move fail.
    QFile::remove(away);
    QVERIFY(QFile::rename(m_fake, away));
    // The destructor moves the fake back on every way out, including the early return of a failed
    // check. Without that the tests that follow would have no program to run.
    struct Restore {
        QString from, to;
        ~Restore() { QFile::rename(from, to); }
    } restore{away, m_fake};

    const QString file = probeFile("a.ac3", "Track ID:    1\nStream type: AC3\n");
    QCOMPARE(m_mux->addVideo(file, "eng"), -2);
    QCOMPARE(m_mux->errorMesage(), QStringList{"CAN NOT RUN " + QDir::toNativeSeparators(m_fake)});
    QCOMPARE(m_mux->currentTitleObject()->codecInfoCount(), 0);

    QCOMPARE(m_mux->execute(path("out.m2ts"), nullptr, 100, nullptr), -2);
    QCOMPARE(m_mux->errorMesage(), QStringList{"CAN NOT RUN " + QDir::toNativeSeparators(m_fake)});
    // The controller removes its meta file even when the program could not be started.
    QVERIFY(!QFile::exists(path("__tsMuxer_bd.meta")));

    // The job runner checks before it starts anything and leaves its meta file.
    writeFile("00001.m2ts", "original");
    Subtitle job(path("00001.m2ts"), {"MUXOPT --vbr"}, nullptr, nullptr, 100);
    QCOMPARE(job.execute(), -1);
    QCOMPARE(job.errorString(), QString("SubtitleThread tsMuxeR is not exist."));
    QCOMPARE(readFile("subtitle.meta"), QByteArray("MUXOPT --vbr"));
    QCOMPARE(readFile("00001.m2ts"), QByteArray("original"));
}

// The capture names are tried with a probe and a mux, since both capture console output. The other
// names belong to one kind of run each.
void TestTSMuxerFake::plantedLinksAreNotFollowed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("run");
    for (const char* name : {"__output.txt", "__error.txt"}) {
        QTest::addRow("%s, probe", name) << QString::fromLatin1(name) << "probe";
        QTest::addRow("%s, mux", name) << QString::fromLatin1(name) << "mux";
    }
    QTest::newRow("__tsMuxer_bd.meta, mux") << "__tsMuxer_bd.meta"
                                            << "mux";
    QTest::newRow("subtitle.meta, job") << "subtitle.meta"
                                        << "job";
    QTest::newRow("00001_subtitle.m2ts, job") << "00001_subtitle.m2ts"
                                              << "job";
}

// A link planted at the name of a working file of a run is never written
// through: the console output goes to a private folder of the run's own, and a
// meta file or tsMuxeR output of that name replaces the link.
void TestTSMuxerFake::plantedLinksAreNotFollowed() {
    QFETCH(QString, name);
    QFETCH(QString, run);
    // A second folder, so that a write through the link would land outside the run's own folder
    // and change this file.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString precious = elsewhere.filePath("precious.txt");
    {
        // The block closes the file, so its text is on disk before any run starts.
        QFile f(precious);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    // The first argument is what the link points to, the second where the link is made.
    QVERIFY(QFile::link(precious, path(name)));
    setMuxScript("echo 'Muxing 100.0% complete'\necho 'warning' >&2\nprintf 'out' > \"$2\"\n");

    if (run == QLatin1String("probe")) {
        // Error text with exit code 0 does not fail a probe, so the track is still added while
        // something is written to both streams.
        const QString file =
            probeFile("film.ts", "Track ID:    4113\nStream type: H.264\n", 0, "a warning\n");
        QCOMPARE(m_mux->addVideo(file, "eng"), 0);
        QCOMPARE(m_mux->currentTitleObject()->codecInfoCount(), 1);
    } else if (run == QLatin1String("mux")) {
        CodecInfo* video = new CodecInfo;
        video->setDisplayName("H.264");
        video->setProgramName("V_MPEG4/ISO/AVC");
        video->setTrackID(4113);
        video->fileList() << "/media/film.ts";
        m_mux->currentTitleObject()->addCodecInfo(video);
        QCOMPARE(m_mux->execute(path("out.m2ts"), nullptr, 1, nullptr), 0);
        QCOMPARE(m_mux->outputLines(), QStringList{"Muxing 100.0% complete"});
        // The output arrives under its real name, so the link did not get in the way of the run
        // either.
        QCOMPARE(readFile("out.m2ts"), QByteArray("out"));
    } else {
        writeFile("00001.m2ts", "old content");
        Subtitle job(path("00001.m2ts"), {"MUXOPT --vbr", "S_HDMV/PGS, \"/media/subs.sup\""},
                     nullptr, nullptr, 1);
        QCOMPARE(job.execute(), 0);
        // For the row that plants a link at the temporary output, this shows that a real file took
        // its place and then became the target.
        QCOMPARE(readFile("00001.m2ts"), QByteArray("out"));
    }
    QFile f(precious);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious"));
    // The capture names are not the run's any more: their links stay. Working
    // files of a fixed name removed the link and went after the run.
    const bool capture =
        name == QLatin1String("__output.txt") || name == QLatin1String("__error.txt");
    // False both for an ordinary file and for no file at all, which is the case for the working
    // files removed after the run.
    QCOMPARE(QFileInfo(path(name)).isSymLink(), capture);
    // The private folder's name starts with a dot, so it is listed only with QDir::Hidden. An
    // empty list means the run removed it.
    QCOMPARE(QDir(m_dir->path()).entryList({".bdforge-run-*"}, QDir::AllEntries | QDir::Hidden),
             QStringList());
}

// terminate() kills tsMuxeR and what it started; the target stays as it was.
void TestTSMuxerFake::jobTerminateKillsTsMuxer() {
    const QString pids = path("pids");
    // The script notes its own process number and that of a background sleep, then waits, so there
    // is a parent and a child to kill. The output is written after both numbers, so once it has
    // content the list is complete.
    setMuxScript(QStringLiteral("echo $$ > '%1'\nsleep 300 &\necho $! >> '%1'\n"
                                "printf 'part' > \"$2\"\nwait\n")
                     .arg(pids)
                     .toLocal8Bit());
    writeFile("00001.m2ts", "old content");
    Subtitle job(path("00001.m2ts"), {"MUXOPT --vbr", "S_HDMV/PGS, \"/media/subs.sup\""}, nullptr,
                 nullptr, 1);
    QTimer poll;
    // The timer lives in this thread, so it fires only because execute() handles events while it
    // waits. The size of a missing file is 0, so nothing is terminated before the partial output
    // exists.
    connect(&poll, &QTimer::timeout, &job, [&] {
        if (QFileInfo(job.temporaryFile()).size() > 0)
            job.terminate();
    });
    poll.start(10);
    QCOMPARE(job.execute(), -3);
    QCOMPARE(job.errorString(), QStringLiteral("tsMuxeR was terminated."));
    QCOMPARE(readFile("00001.m2ts"), QByteArray("old content"));
    QVERIFY(!QFile::exists(job.temporaryFile()));
    QVERIFY(!QFile::exists(path("subtitle.meta")));
    // Trimming drops the final line feed, which would otherwise add an empty third entry.
    const QList<QByteArray> started = readFile("pids").trimmed().split('\n');
    QCOMPARE(started.size(), 2);
    for (const QByteArray& pid : started) {
        // Ended, or a zombie nobody reaps; a kill is delivered, not waited for.
        auto running = [&] {
            // A stat file that cannot be opened means the process is gone.
            QFile stat("/proc/" + QString::fromLatin1(pid.trimmed()) + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray text = stat.readAll();
            // The state letter follows the program name in brackets: in "1234 (sleep) S 1" it is
            // the S, two characters after the bracket. Searching from the end copes with a name
            // that holds a bracket itself.
            return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
        };
        QElapsedTimer timer;
        timer.start();
        // Waits up to 3 seconds for each process. The poll timer still fires during qWait(), but
        // the temporary file is gone by now, so it does not call terminate() again.
        while (running() && timer.elapsed() < 3000)
            QTest::qWait(20);
        QVERIFY2(!running(), pid.constData());
    }
}

// Creates a QCoreApplication without a display, which provides the events and the application
// folder used above. The .moc file is included below because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestTSMuxerFake)
#include "tst_tsmuxer_fake.moc"
