/*
 * Tests the stage that turns one title's input files and subtitle lines into a stream file and
 * clip information inside a disc tree, along with the helpers that describe tracks and fill in
 * subtitle lines. The helper tests are table-driven and compare return codes, messages and record
 * fields. The stage tests run real clips through the library, while a shell script written by the
 * test plays tsMuxeR and can record what it was given. The clips are generated once and shared, so
 * a test must leave them unchanged. The disc folder and the script are set up afresh before every
 * test function and data row.
 */
#include "support/discfixture.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/muxer/codecinfo.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <memory>

using namespace discfixture;

// This test runs from a folder of its own beside a fake tsMuxeR, which hands
// each run to the script "mux.sh" beside it; the tests write that script.
static const char kFakeTsMuxer[] = R"sh(#!/bin/sh
exec /bin/sh "$(dirname "$0")/mux.sh" "$1" "$2"
)sh";

namespace {

// Owns the stream array that the stage hangs on the playlist record, which is released with
// free(). Zeroing first gives the destructor a null pointer when a test ends before the array is
// made. Pass it by reference: a copy would free the same array twice.
struct Record {
    tagPLAYLIST_VIDEO video;
    Record() { std::memset(&video, 0, sizeof video); }
    ~Record() { std::free(video.streams); }
};

// Makes a two-second clip with one video and two AC-3 stereo tracks, tagged eng and deu. The
// explicit maps are needed because ffmpeg by default picks only one audio stream, and the time
// limit because the generated sources have no end.
QString twoAudioClip() {
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=660:sample_rate=48000"),
                     QStringLiteral("-map"),
                     QStringLiteral("0:v"),
                     QStringLiteral("-map"),
                     QStringLiteral("1:a"),
                     QStringLiteral("-map"),
                     QStringLiteral("2:a"),
                     QStringLiteral("-t"),
                     QStringLiteral("2"),
                     QStringLiteral("-c:a"),
                     QStringLiteral("ac3"),
                     QStringLiteral("-ac"),
                     QStringLiteral("2"),
                     QStringLiteral("-metadata:s:a:0"),
                     QStringLiteral("language=eng"),
                     QStringLiteral("-metadata:s:a:1"),
                     QStringLiteral("language=deu")};
    args << testclips::h264Args() << testclips::m2tsMuxArgs(2);
    return testclips::generate(QStringLiteral("stage_two_audio.m2ts"), args);
}

// What lies in the destination beside the disc tree, hidden entries and folders included.
QStringList topLevelFiles(const QString& folder) {
    // Hidden brings in dot files and System brings in dangling links; without them such leftovers
    // would go unnoticed. Sorting by name keeps comparisons stable.
    QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // The two names are dropped whether present or not, so an empty result means nothing lies
    // beside the tree, not that the tree is there.
    entries.removeAll(QStringLiteral("BDMV"));
    entries.removeAll(QStringLiteral("CERTIFICATE"));
    return entries;
}

} // namespace

// The script path is the same for every test and lies beside the program, so two copies of this
// test must not run from one folder at the same time.
class TestTitleStage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void videoTrack_data();
    void videoTrack();
    void audioTrack_data();
    void audioTrack();
    void placeholders_data();
    void placeholders();

    void titleIsCopied();
    void subtitlesGoThroughScratchFile();
    void subtitleJobFailure();
    void jobLinesGoToTheirTitle();
    void clipInformationFailureLeavesNoScratch();
    void menuAudioSampleRateChecked();
    void scratchNamesOfOthersStay_data();
    void scratchNamesOfOthersStay();
    void scratchPathTaken_data();
    void scratchPathTaken();

private:
    // Files placed through path() lie beside the disc folder, not in it, so a test's own notes
    // never show up in topLevelFiles(dest()).
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString dest() const { return m_dir->filePath(QStringLiteral("disc")); }
    void setMuxScript(const QByteArray& script);
    int runStage(CBDMixInfo& job, int number, const QStringList& files, Record& record,
                 QString& message, QStringList subtitles);

    // Set once in initTestCase(). Several tests compare digests against these clips, so a changed
    // clip would upset later tests too.
    QString m_clip, m_twoAudio, m_script;
    // Replaced by init(); dropping the old object removes the previous test's folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTitleStage::initTestCase() {
    const QString bin = QCoreApplication::applicationDirPath();
    // The setup below deletes and rewrites tsMuxeR in the program's folder, which would pull it
    // from under other tests living there.
    QVERIFY2(!QFile::exists(bin + QStringLiteral("/tst_build")),
             "this test must run from a folder of its own");
    QFile fake(bin + QStringLiteral("/tsMuxeR"));
    // Removing the name first makes sure a new file is written; opening an existing link would
    // write into its target instead.
    QFile::remove(fake.fileName());
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write(kFakeTsMuxer);
    // Flushes the buffered script to disk before anything can try to run it.
    fake.close();
    QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_script = bin + QStringLiteral("/mux.sh");

    m_clip = titleClip(QStringLiteral("stage_title.m2ts"), 2.0);
    m_twoAudio = twoAudioClip();
    // A failure here makes Qt Test skip the remaining tests, so none of them runs on an empty clip
    // path.
    QVERIFY(!m_clip.isEmpty() && !m_twoAudio.isEmpty());
}

void TestTitleStage::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QCOMPARE(createBDStructure(dest()), 0);
    // By default a run of tsMuxeR fails, so a test that expects a plain copy also proves that no
    // muxing took place. Tests with subtitles put their own script in its place.
    setMuxScript("echo 'tsMuxeR was not expected to run' >&2\nexit 1\n");
}

// In the script "$1" is the meta file and "$2" the output path. The file needs no execute bit
// because the fake hands it to /bin/sh. Truncating removes the tail of a longer earlier script,
// and the QFile destructor flushes the text before the caller goes on.
void TestTitleStage::setMuxScript(const QByteArray& script) {
    QFile f(m_script);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(script);
}

// Runs the stage with the regular paths for the title number: scratch folder, clip information and
// stream file all derive from it, so 5 gives names starting with 00005. The second half of each
// input pair stays empty. Returns the stage's code; its text goes to message and the tracks to
// record.
int TestTitleStage::runStage(CBDMixInfo& job, int number, const QStringList& files, Record& record,
                             QString& message, QStringList subtitles) {
    QVector<QPair<QString, QString>> inputs;
    for (const QString& f : files)
        inputs.append(qMakePair(f, QString()));
    return createTempBDMovieAndGetClpiM2ts(
        bdScratchPath(dest(), number), inputs, bdClipInfoPath(dest(), number),
        bdStreamPath(dest(), number), &record.video, &job, TSMuxerCallback, message, subtitles);
}

// The expected fields also fix the order of the checks: codec (3), then size (6), then frame rate
// (8). A failure keeps what was found before it and leaves the rest zero.
void TestTitleStage::videoTrack_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("scan");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("coding");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("message");

    // 24000/1001 is about 23.976, which gives rate code 1; the fraction has to be divided out, not
    // read as 24000.
    QTest::newRow("H.264 1080p 23.976") << "H.264" << 1920 << 1080 << "p"
                                        << "24000/1001" << 0 << 0x1B << 6 << 1 << "";
    // The interlaced scan alone moves 1080 lines from format 6 to 4; 30000/1001 is about 29.97,
    // rate code 4.
    QTest::newRow("VC-1 1080i 29.97") << "VC-1" << 1920 << 1080 << "i"
                                      << "30000/1001" << 0 << 0xEA << 4 << 4 << "";
    QTest::newRow("MPEG-2 480i") << "MPEG-2" << 720 << 480 << "i"
                                 << "29.970" << 0 << 0x02 << 1 << 4 << "";
    QTest::newRow("MPEG-2 480p") << "MPEG-2" << 720 << 480 << "p"
                                 << "59.94" << 0 << 0x02 << 3 << 7 << "";
    QTest::newRow("MPEG-1 576i 25") << "MPEG-1" << 720 << 576 << "i"
                                    << "25" << 0 << 0x01 << 2 << 3 << "";
    // A scan nobody could tell counts as progressive, as in the clip information.
    QTest::newRow("1080, scan unknown") << "H.264" << 1920 << 1080 << ""
                                        << "24" << 0 << 0x1B << 6 << 2 << "";
    QTest::newRow("576, scan unknown") << "MPEG-2" << 720 << 576 << ""
                                       << "25" << 0 << 0x02 << 7 << 3 << "";
    QTest::newRow("576p 50") << "H.264" << 720 << 576 << "p"
                             << "50" << 0 << 0x1B << 7 << 6 << "";
    QTest::newRow("720 lines progressive") << "H.264" << 1280 << 720 << "p"
                                           << "60000/1001" << 0 << 0x1B << 5 << 7 << "";
    // With 720 lines the scan makes no difference: format 5 here and in the row above.
    QTest::newRow("720 lines, any scanning") << "H.264" << 1280 << 720 << ""
                                             << "24" << 0 << 0x1B << 5 << 2 << "";
    QTest::newRow("23.976 as a number") << "H.264" << 1920 << 1080 << "p"
                                        << "23.976" << 0 << 0x1B << 6 << 1 << "";
    QTest::newRow("24.000") << "H.264" << 1920 << 1080 << "p"
                            << "24.000" << 0 << 0x1B << 6 << 2 << "";
    // A comma counts as the decimal point; if reading stopped at the comma, 23 would match no
    // rate.
    QTest::newRow("decimal comma") << "H.264" << 1920 << 1080 << "p"
                                   << "23,976" << 0 << 0x1B << 6 << 1 << "";
    // 25.0019 is 0.0019 away from 25 and so still gets rate code 3.
    QTest::newRow("within 0.002") << "H.264" << 1920 << 1080 << "p"
                                  << "25.0019" << 0 << 0x1B << 6 << 3 << "";
    // 30 lies about 0.03 from 29.97, outside the tolerance. Coding and format are already filled
    // when the rate is refused.
    QTest::newRow("30 has no code") << "H.264" << 1920 << 1080 << "p"
                                    << "30" << 8 << 0x1B << 6 << 0 << "Unknown video framerate(30)";
    QTest::newRow("frame rate not a number")
        << "H.264" << 1920 << 1080 << "p"
        << "fast" << 8 << 0x1B << 6 << 0 << "Unknown video framerate(fast)";
    // The codec is checked first, so size and rate stay zero although both would be accepted.
    QTest::newRow("unknown codec") << "HEVC" << 1920 << 1080 << "p"
                                   << "24" << 3 << 0 << 0 << 0 << "Unknown video codec(HEVC).";
    // The height is known but the width does not go with it, so matching on the number of lines
    // alone would wrongly pass. The rate stays 0 although 24 has a code.
    QTest::newRow("size outside the table")
        << "H.264" << 1440 << 1080 << "p"
        << "24" << 6 << 0x1B << 0 << 0 << "Unknown video format(1440x1080).";
    QTest::newRow("720 wide, 400 high")
        << "H.264" << 720 << 400 << "p"
        << "24" << 6 << 0x1B << 0 << 0 << "Unknown video format(720x400).";
}

void TestTitleStage::videoTrack() {
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, scan);
    QFETCH(QString, fps);
    QFETCH(int, code);
    QFETCH(int, coding);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(QString, message);

    CodecInfo track;
    track.setDisplayName(name);
    track.setWidth(width);
    track.setHeight(height);
    track.setScanningText(scan);
    track.setFpsText(fps);
    tagPLAYLIST_STREAM stream;
    // Zeroed so that a field the helper does not reach reads as 0 in the failure rows.
    std::memset(&stream, 0, sizeof stream);
    QString text;
    QCOMPARE(describeVideoTrack(track, stream, text), code);
    QCOMPARE(text, message);
    QCOMPARE(int(stream.coding_type), coding);
    QCOMPARE(int(stream.format), format);
    QCOMPARE(int(stream.rate), rate);
    // Width and height are compared only on success; the table makes no statement about them after
    // a failure.
    if (code == 0) {
        QCOMPARE(int(stream.width), width);
        QCOMPARE(int(stream.height), height);
        QCOMPARE(int(stream.stream_class), 0);
        QCOMPARE(int(stream.pid), 0);
    }
}

void TestTitleStage::audioTrack_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("kHz");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("coding");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("message");

    // Four zero bytes, the state of the language field when the helper gives up before writing it.
    const QByteArray none(4, '\0');
    // An empty language becomes "eng". The explicit length 4 keeps the closing zero byte; without
    // it the array would end after three bytes and never equal the field.
    QTest::newRow("AC3 stereo 48, no language")
        << "AC3" << 2 << 48 << "" << 0 << 0x81 << 3 << 1 << QByteArray("eng\0", 4) << "";
    QTest::newRow("LPCM 5.1 96") << "LPCM" << 6 << 96 << "deu" << 0 << 0x80 << 6 << 4
                                 << QByteArray("deu\0", 4) << "";
    // The sample rate 97 marks 96 kHz with a 48 kHz core and gives rate code 14, where the plain
    // 96 of the row above gives 4. Eight channels share format 6 with six.
    QTest::newRow("DTS-HD master, 96 with 48 core")
        << "DTS-HD-MASTER" << 8 << 97 << "jpn" << 0 << 0x86 << 6 << 14 << QByteArray("jpn\0", 4)
        << "";
    // A two-letter code is padded with zero bytes to fill the four-byte field.
    QTest::newRow("E-AC-3 mono 192, short code")
        << "EAC3" << 1 << 192 << "fr" << 0 << 0xA1 << 1 << 5 << QByteArray("fr\0\0", 4) << "";
    // Zero channels counts as multichannel, format 6, and a longer language text is cut to its
    // first three letters.
    QTest::newRow("TRUE-HD, unknown channels")
        << "TRUE-HD" << 0 << 48 << "english" << 0 << 0x83 << 6 << 1 << QByteArray("eng\0", 4) << "";
    QTest::newRow("MPEG") << "MPEG" << 2 << 48 << "ita" << 0 << 0x03 << 3 << 1
                          << QByteArray("ita\0", 4) << "";
    QTest::newRow("MPEG-Audio") << "MPEG-Audio" << 2 << 48 << "ita" << 0 << 0x04 << 3 << 1
                                << QByteArray("ita\0", 4) << "";
    QTest::newRow("AC3-PLUS") << "AC3-PLUS" << 2 << 48 << "" << 0 << 0x84 << 3 << 1
                              << QByteArray("eng\0", 4) << "";
    QTest::newRow("DTS") << "DTS" << 6 << 48 << "" << 0 << 0x82 << 6 << 1 << QByteArray("eng\0", 4)
                         << "";
    QTest::newRow("DTS-HD") << "DTS-HD" << 6 << 48 << "" << 0 << 0x85 << 6 << 1
                            << QByteArray("eng\0", 4) << "";
    QTest::newRow("unknown codec")
        << "AAC" << 2 << 48 << "" << 4 << 0 << 0 << 0 << none << "Unknown audio codec(AAC)";
    // Coding and format are kept, but the language is still zero and not "eng": it is written only
    // once the sample rate has passed.
    QTest::newRow("44.1 kHz") << "AC3" << 2 << 44 << "" << 9 << 0x81 << 3 << 0 << none
                              << "Unknown audio samplerate(44)";
}

void TestTitleStage::audioTrack() {
    QFETCH(QString, name);
    QFETCH(int, channels);
    QFETCH(int, kHz);
    QFETCH(QString, lang);
    QFETCH(int, code);
    QFETCH(int, coding);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(QByteArray, language);
    QFETCH(QString, message);

    CodecInfo track;
    track.setDisplayName(name);
    track.setChannels(channels);
    track.setSamplerate(kHz);
    track.setLang(lang);
    tagPLAYLIST_STREAM stream;
    std::memset(&stream, 0, sizeof stream);
    QString text;
    QCOMPARE(describeAudioTrack(track, stream, text), code);
    QCOMPARE(text, message);
    QCOMPARE(int(stream.coding_type), coding);
    QCOMPARE(int(stream.format), format);
    QCOMPARE(int(stream.rate), rate);
    // Takes all four bytes, so the closing zero is checked as well as the letters.
    QCOMPARE(QByteArray(stream.lang, 4), language);
    QCOMPARE(int(stream.width), 0);
    QCOMPARE(int(stream.height), 0);
}

// Empty width and height fields receive the video's size, and a bottom offset is turned into the
// height minus the offset: 1080 - 200 = 880.
void TestTitleStage::placeholders_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("filled");

    QTest::newRow("size and offset")
        << 1920 << 1080
        << "S_TEXT/UTF8, \"a.srt\", font-name=\"Arial\", video-width=, video-height=, "
           "bottom-offset=200, fps=23.976"
        << "S_TEXT/UTF8, \"a.srt\", font-name=\"Arial\", video-width=1920, video-height=1080, "
           "bottom-offset=880, fps=23.976";
    // Fields are recognised without a space after the comma; the offset becomes 720 - 24 = 696.
    QTest::newRow("720 lines") << 1280 << 720 << "video-height=,bottom-offset=24,x"
                               << "video-height=720,bottom-offset=696,x";
    QTest::newRow("filled size stays") << 1920 << 1080 << "video-width=1280, lang=eng"
                                       << "video-width=1280, lang=eng";
    // The offset is turned only when a comma follows its number, so one that ends the line stays
    // as written.
    QTest::newRow("offset at the end of the line") << 1920 << 1080 << "x, bottom-offset=200"
                                                   << "x, bottom-offset=200";
    QTest::newRow("offset not a number") << 1920 << 1080 << "bottom-offset=low, x"
                                         << "bottom-offset=low, x";
    // The result is not clamped: 1080 - 1200 = -120.
    QTest::newRow("offset past the height") << 1920 << 1080 << "bottom-offset=1200,"
                                            << "bottom-offset=-120,";
    QTest::newRow("other case") << 1920 << 1080 << "Video-Width=, VIDEO-HEIGHT=,"
                                << "Video-Width=, VIDEO-HEIGHT=,";
}

void TestTitleStage::placeholders() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, line);
    QFETCH(QString, filled);
    // The line is passed twice to show that every entry of the list is filled, not just the first.
    QCOMPARE(fillSubtitlePlaceholders({line, line}, width, height), (QStringList{filled, filled}));
}

// Without subtitles the stream file is the title's file, byte for byte, and the
// records describe its tracks.
void TestTitleStage::titleIsCopied() {
    CBDMixInfo job;
    const qint64 size = QFileInfo(m_clip).size();
    // Two equal stages, so each makes up half of the progress. A run with subtitles has three.
    job.setProgressStages({size, size});
    QSignalSpy progress(&job, &CBDMixInfo::onProgress);
    Record record;
    QString message;
    QCOMPARE(runStage(job, 0, {m_clip}, record, message, {}), 0);
    QCOMPARE(message, QString());
    // The index moves on with each finished stage; 2 means both are done.
    QCOMPARE(job.dispositionIndex(), 2);
    QCOMPARE(fileDigest(bdStreamPath(dest(), 0)), fileDigest(m_clip));
    // Lets progress reports still waiting in the event queue reach the spy before it is read.
    QCoreApplication::processEvents();
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toDouble(), 100.0);

    QCOMPARE(int(record.video.stream_count), 2);
    const tagPLAYLIST_STREAM& v = record.video.streams[0];
    QCOMPARE(int(v.coding_type), 0x1B);
    QCOMPARE(int(v.format), 6);
    QCOMPARE(int(v.rate), 1);
    QCOMPARE(int(v.width), 1920);
    const tagPLAYLIST_STREAM& a = record.video.streams[1];
    QCOMPARE(int(a.coding_type), 0x81);
    QCOMPARE(int(a.format), 3);
    QCOMPARE(int(a.rate), 1);

    // The clip information is read back with libbluray, an independent reader, which returns null
    // if it can not parse the file. The result must be freed with bd_free_clpi().
    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(bdClipInfoPath(dest(), 0)).constData());
    QVERIFY(cl);
    QCOMPARE(int(cl->program.progs[0].num_streams), 2);
    bd_free_clpi(cl);
    QCOMPARE(topLevelFiles(dest()), QStringList());
}

// tsMuxeR gets the title's tracks without the disc option and the host's lines
// with their fields filled, and writes into the stage's private scratch folder
// (the scratch path, mode 0700, meta file beside its output); its output,
// probed afresh, becomes the stream file. The input is left as it was.
void TestTitleStage::subtitlesGoThroughScratchFile() {
    // Copies are kept outside the disc because the scratch folder, and the meta file with it, is
    // gone when the stage returns.
    const QString metaCopy = path(QStringLiteral("seen.meta"));
    const QString argsCopy = path(QStringLiteral("seen.args"));
    // The subtitled result has one audio track less, so the records show which
    // file was probed last.
    setMuxScript(QStringLiteral("cp \"$1\" \"%1\"\necho \"$2\" > \"%2\"\n"
                                "stat -c '%a' \"$(dirname \"$2\")\" >> \"%2\"\n"
                                "dirname \"$1\" >> \"%2\"\ncp \"%3\" \"$2\"\n")
                     .arg(metaCopy, argsCopy, m_clip)
                     .toLocal8Bit());
    const QByteArray input = fileDigest(m_twoAudio);
    CBDMixInfo job;
    const qint64 size = QFileInfo(m_twoAudio).size();
    job.setProgressStages({size, size, size});
    Record record;
    QString message;
    const QString line = QStringLiteral("S_TEXT/UTF8, \"%1\", video-width=, video-height=, "
                                        "bottom-offset=200, lang=fre")
                             .arg(path(QStringLiteral("subs.srt")));
    QCOMPARE(runStage(job, 5, {m_twoAudio}, record, message, {line}), 0);
    QCOMPARE(message, QString());
    QCOMPARE(job.dispositionIndex(), 3);

    QFile meta(metaCopy);
    QVERIFY(meta.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(meta.readAll()).split(QLatin1Char('\n'));
    // The first line holds the options, the tracks follow, and the subtitle lines come last.
    QVERIFY(lines.size() >= 4);
    QVERIFY2(lines.first().startsWith(QStringLiteral("MUXOPT")), qPrintable(lines.first()));
    QVERIFY2(!lines.first().contains(QStringLiteral("--blu-ray")), qPrintable(lines.first()));
    QVERIFY2(lines[1].startsWith(QStringLiteral("V_MPEG4/ISO/AVC, \"%1\"").arg(m_twoAudio)),
             qPrintable(lines[1]));
    // The last piece after splitting is the subtitle line itself, so the meta file ends without a
    // newline. The offset is 1080 - 200 = 880.
    QCOMPARE(lines.last(), QStringLiteral("S_TEXT/UTF8, \"%1\", video-width=1920, "
                                          "video-height=1080, bottom-offset=880, lang=fre")
                               .arg(path(QStringLiteral("subs.srt"))));
    QFile args(argsCopy);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QString scratch = bdScratchPath(dest(), 5);
    // trimmed() takes off the newline of the last command; otherwise the split would yield a
    // fourth, empty entry.
    QCOMPARE(QString::fromLocal8Bit(args.readAll()).trimmed().split(QLatin1Char('\n')),
             (QStringList{scratch + QStringLiteral("/00005_subtitle.m2ts"), QStringLiteral("700"),
                          scratch}));
    QVERIFY(!QFileInfo::exists(scratch));

    QCOMPARE(fileDigest(m_twoAudio), input);
    QCOMPARE(fileDigest(bdStreamPath(dest(), 5)), fileDigest(m_clip));
    // The input would give three streams; two shows that the records come from tsMuxeR's output.
    QCOMPARE(int(record.video.stream_count), 2);
    QCOMPARE(topLevelFiles(dest()), QStringList());
}

// Lines the job holds for a title reach tsMuxeR for that title alone, even when
// another title plays the same file, with their bottom offset as written; the
// lines of the build call for the path follow them, turned.
void TestTitleStage::jobLinesGoToTheirTitle() {
    const QString metaCopy = path(QStringLiteral("seen.meta"));
    // Appends, since one build can run tsMuxeR for more than one title. The bare echo ends the
    // last line, as the meta file has no closing newline and the next title's options would
    // otherwise stick to it.
    setMuxScript(QStringLiteral("cat \"$1\" >> \"%1\"\necho >> \"%1\"\ncp \"%2\" \"$2\"\n")
                     .arg(metaCopy, m_clip)
                     .toLocal8Bit());
    const QString srt = path(QStringLiteral("subs.srt"));
    const QString own =
        QStringLiteral("S_TEXT/UTF8, \"%1\", video-height=, bottom-offset=24, lang=eng").arg(srt);
    const QString hosts =
        QStringLiteral("S_TEXT/UTF8, \"%1\", video-height=, bottom-offset=200, lang=fre").arg(srt);
    CBDMixInfo job;
    // The same file makes up titles 0 and 1, so lines matched by path instead of title number
    // would reach both.
    job.addVideo(m_clip);
    job.addVideo(m_clip);
    job.setSubtitleLines(1, {own});
    QCOMPARE(job.subtitleLines(1), QStringList{own});
    QCOMPARE(job.subtitleLines(0), QStringList());
    QVector<QStringList> lists;
    QCOMPARE(job.createBDMovie(dest(), lists), 0);
    QFile meta(metaCopy);
    QVERIFY(meta.open(QIODevice::ReadOnly));
    QStringList seen = QString::fromLocal8Bit(meta.readAll()).split(QLatin1Char('\n'));
    // Drops the empty entries that the closing newlines leave, so that last() is a real line.
    seen.removeAll(QString());
    // Only title 1 has lines; title 0 goes through without tsMuxeR.
    QCOMPARE(seen.filter(QStringLiteral("MUXOPT")).size(), 1);
    QCOMPARE(seen.last(),
             QStringLiteral("S_TEXT/UTF8, \"%1\", video-height=1080, bottom-offset=24, lang=eng")
                 .arg(srt));

    meta.close();
    // The script appends, so the first build's lines would be counted again if the copy stayed.
    QVERIFY(QFile::remove(metaCopy));
    // An entry starts with the path of the file it applies to; the subtitle lines follow it.
    lists = {QStringList{m_clip, hosts}};
    QCOMPARE(job.createBDMovie(dest(), lists), 0);
    QVERIFY(meta.open(QIODevice::ReadOnly));
    seen = QString::fromLocal8Bit(meta.readAll()).split(QLatin1Char('\n'));
    seen.removeAll(QString());
    // Both titles play the path of the call's list; the second has its own line too.
    QCOMPARE(seen.filter(QStringLiteral("MUXOPT")).size(), 2);
    const QString turned =
        QStringLiteral("S_TEXT/UTF8, \"%1\", video-height=1080, bottom-offset=880, lang=fre")
            .arg(srt);
    // Title 0 gets the call's line only. Title 1 gets its own line first, offset still 24, then
    // the call's, turned to 1080 - 200 = 880.
    QCOMPARE(seen.filter(QStringLiteral("S_TEXT")),
             (QStringList{turned,
                          QStringLiteral("S_TEXT/UTF8, \"%1\", video-height=1080, "
                                         "bottom-offset=24, lang=eng")
                              .arg(srt),
                          turned}));
}

// A failed job ends the stage with 10 and tsMuxeR's error text; nothing is left
// beside the tree and the input stays.
void TestTitleStage::subtitleJobFailure() {
    setMuxScript("printf 'Bad subtitle file' >&2\nexit 2\n");
    const QByteArray input = fileDigest(m_clip);
    CBDMixInfo job;
    Record record;
    QString message;
    // The stage's own code 10 comes back, not the script's exit status 2.
    QCOMPARE(runStage(job, 2, {m_clip}, record, message,
                      {QStringLiteral("S_HDMV/PGS, \"missing.sup\"")}),
             10);
    QCOMPARE(message, QStringLiteral("Bad subtitle file"));
    // No stage was finished: muxing the subtitles is the first of the three.
    QCOMPARE(job.dispositionIndex(), 0);
    QCOMPARE(fileDigest(m_clip), input);
    QCOMPARE(topLevelFiles(dest()), QStringList());
    QVERIFY(!QFile::exists(bdStreamPath(dest(), 2)));
    QCOMPARE(int(record.video.stream_count), 0);
}

// The subtitled stream is not left behind when a later step fails.
void TestTitleStage::clipInformationFailureLeavesNoScratch() {
    // Muxing succeeds here, so the failure can only come from a step after it.
    setMuxScript(QStringLiteral("cp \"%1\" \"$2\"\n").arg(m_clip).toLocal8Bit());
    CBDMixInfo job;
    Record record;
    QString message;
    QVector<QPair<QString, QString>> inputs{qMakePair(m_clip, QString())};
    QStringList subtitles{QStringLiteral("S_HDMV/PGS, \"a.sup\"")};
    // Called directly because runStage() would pass a clip information path that works. The folder
    // "missing" does not exist, so the file can not be created there.
    const int result = createTempBDMovieAndGetClpiM2ts(
        bdScratchPath(dest(), 2), inputs, dest() + QStringLiteral("/missing/00002.clpi"),
        bdStreamPath(dest(), 2), &record.video, &job, TSMuxerCallback, message, subtitles);
    QCOMPARE(result, 10);
    QVERIFY(!message.isEmpty());
    // The code 10 is the same as for a failed tsMuxeR job; the index 1 shows that the muxing stage
    // was completed first.
    QCOMPARE(job.dispositionIndex(), 1);
    QCOMPARE(topLevelFiles(dest()), QStringList());
    QVERIFY(!QFile::exists(bdStreamPath(dest(), 2)));
}

// Every input file is checked, even those that do not become part of the clip.
void TestTitleStage::menuAudioSampleRateChecked() {
    const QString audio = ac3Audio(QStringLiteral("stage_44k.m2ts"), 44100);
    QVERIFY(!audio.isEmpty());
    CBDMixInfo job;
    Record record;
    QString message;
    QCOMPARE(runStage(job, 0, {m_clip, audio}, record, message, {}), 9);
    // 44100 Hz is reported in whole kHz, as 44, with the same code and text that
    // describeAudioTrack() gives.
    QCOMPARE(message, QStringLiteral("Unknown audio samplerate(44)"));
    // Two tracks of the title plus the refused one: the record is counted in before its sample
    // rate ends the stage.
    QCOMPARE(int(record.video.stream_count), 3);
    QVERIFY(!QFile::exists(bdStreamPath(dest(), 0)));
    QVERIFY(!QFile::exists(bdClipInfoPath(dest(), 0)));
}

void TestTitleStage::scratchNamesOfOthersStay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("link"); // a link to a file outside, else a file of the user's
    // The names the stage's scratch files once had in the destination.
    for (const char* name : {"__bd00002.m2ts", "__bd00002_subtitle.m2ts", "subtitle.meta",
                             "__output.txt", "__error.txt", "__tsMuxer_bd.meta"}) {
        // Each name gives two rows, twelve in all, since a link could be written through while a
        // plain file could be overwritten.
        QTest::addRow("link %s", name) << QString::fromLatin1(name) << true;
        QTest::addRow("user's file %s", name) << QString::fromLatin1(name) << false;
    }
}

// A file or link in the destination with a name the stage's scratch files once
// had is neither written, followed, moved into the disc nor removed; the stream
// file is a plain file.
void TestTitleStage::scratchNamesOfOthersStay() {
    QFETCH(QString, name);
    QFETCH(bool, link);
    const QString outside = path(QStringLiteral("outside.txt"));
    QFile f(outside);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("precious");
    // Flushes the text, as QFile::copy() below reads the file from disk.
    f.close();
    const QString planted = dest() + QLatin1Char('/') + name;
    if (link)
        QVERIFY(QFile::link(outside, planted));
    else
        QVERIFY(QFile::copy(outside, planted));
    setMuxScript(QStringLiteral("cp \"%1\" \"$2\"\n").arg(m_clip).toLocal8Bit());

    CBDMixInfo job;
    const qint64 size = QFileInfo(m_clip).size();
    job.setProgressStages({size, size, size});
    Record record;
    QString message;
    QCOMPARE(runStage(job, 2, {m_clip}, record, message, {QStringLiteral("S_HDMV/PGS, \"a.sup\"")}),
             0);
    // Compares against SHA-1 of the text itself, so the file is held to its known content and not
    // to a digest taken later.
    QCOMPARE(fileDigest(outside), QCryptographicHash::hash("precious", QCryptographicHash::Sha1));
    // The digest below follows a link, so it could not tell a link from a plain copy put in its
    // place; this check can.
    QCOMPARE(QFileInfo(planted).isSymLink(), link);
    QCOMPARE(fileDigest(planted), fileDigest(outside));
    QCOMPARE(topLevelFiles(dest()), QStringList{name});
    const QFileInfo stream(bdStreamPath(dest(), 2));
    // isFile() is also true for a link to a file, hence the second test.
    QVERIFY(stream.isFile() && !stream.isSymLink());
    QCOMPARE(fileDigest(stream.filePath()), fileDigest(m_clip));
}

void TestTitleStage::scratchPathTaken_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder with a file in it") << "folder";
    QTest::newRow("a file") << "file";
    QTest::newRow("a link to a folder outside") << "link";
    // An existence check follows the link and reports nothing there, though the name is taken;
    // only making the folder itself shows it.
    QTest::newRow("a dangling link") << "dangling";
}

// The scratch folder is made afresh; whatever holds its name already is left
// alone and the stage fails before it reads anything.
void TestTitleStage::scratchPathTaken() {
    QFETCH(QString, kind);
    const QString scratch = bdScratchPath(dest(), 2);
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QFile f(outside + QStringLiteral("/keep.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(scratch) && QFile::copy(f.fileName(), scratch + "/keep.txt"));
    else if (kind == QLatin1String("file"))
        QVERIFY(QFile::copy(f.fileName(), scratch));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(outside, scratch));
    else
        QVERIFY(QFile::link(path(QStringLiteral("nowhere")), scratch));
    // Taken after the obstacle is in place and over the whole temporary folder, so it covers the
    // disc tree, the obstacle and the folder outside.
    const QMap<QString, QByteArray> before = treeDigest(m_dir->path());

    CBDMixInfo job;
    Record record;
    QString message;
    QCOMPARE(runStage(job, 2, {m_clip}, record, message, {QStringLiteral("S_HDMV/PGS, \"a.sup\"")}),
             20);
    QCOMPARE(message, QStringLiteral("Can not make the scratch folder %1.").arg(scratch));
    QCOMPARE(treeDigest(m_dir->path()), before);
    // Looks at the name itself, to show that a link was not swapped for a real folder.
    QCOMPARE(QFileInfo(scratch).isSymLink(),
             kind == QLatin1String("link") || kind == QLatin1String("dangling"));
    // Making the folder through the dangling link would have created its target.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("nowhere"))));
    QCOMPARE(int(record.video.stream_count), 0);
}

// Creates the application object that applicationDirPath() and processEvents() rely on. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestTitleStage)
#include "tst_titlestage.moc"
