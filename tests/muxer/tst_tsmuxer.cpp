/*
 * Copies, probes and muxes real files in a temporary directory, then checks the results by digest,
 * size and ffprobe. One generated clip serves the whole run, while each test gets its own
 * directory and its own muxer with one current title. Probing fills that title with tracks, and
 * execute() or a Subtitle job turns them into a stream file. Progress callbacks write into a log
 * passed as the context pointer, so the tests can check when they were called and what a refusal
 * does.
 */
#include "support/supfile.h"
#include "support/testclips.h"
#include <bdforge/muxer/subtitle.h>
#include <bdforge/muxer/tsmuxer.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// The controller and the job runner against the tsMuxeR stand-in that the build
// puts beside this test; FFmpeg reads back what was muxed.
class TestTSMuxer : public QObject {
    Q_OBJECT
private slots:
    // initTestCase() runs once before the tests; init() and cleanup() run around each test and,
    // for tests with data, around each row.
    void initTestCase();
    void init();
    void cleanup();

    void globalController();
    void titleBookkeeping();
    void doAppendInt();

    void copyProgress_data();
    void copyProgress();
    void copyCancel_data();
    void copyCancel();
    void copyFailures();

    void probeGeneratedClip();
    void probeUnreadableFile();
    void executeVideoAudioPgs();
    void executeFailure();
    void jobAddsSubtitlesInPlace();
    void jobFailureKeepsTarget();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    QString makeFile(const QString& name, qint64 size) const;
    QString supFile() const;
    // ffprobe's codec names of the streams in a file, in stream order.
    static QStringList codecNames(const QString& file);
    static QByteArray digest(const QString& file);

    // Shared by the tests and made only once, so a test that modifies its input works on a copy.
    QString m_clip;
    // Directory and muxer are replaced in init(), so neither files nor titles carry over from one
    // test to the next.
    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<TSMuxer> m_mux;
};

void TestTSMuxer::initTestCase() {
    const QString standin = QCoreApplication::applicationDirPath() + "/tsMuxeR";
    // Checked here because a failure in initTestCase() keeps Qt Test from running the tests,
    // instead of letting each muxing test fail on its own.
    QVERIFY2(QFileInfo(standin).isExecutable(), qPrintable("no tsMuxeR at " + standin));
    // probeGeneratedClip() expects exactly this size and frame rate, and supFile() uses the same
    // size.
    m_clip = testclips::h264Ac3("front_h264_ac3_720p25.m2ts", 1280, 720, "25", 2.0);
    QVERIFY2(!m_clip.isEmpty(), "ffmpeg could not make the test clip");
}

void TestTSMuxer::init() {
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_mux.reset(new TSMuxer);
    // Has to be the test's own directory, because the checks for leftover work files look there.
    m_mux->setTemporaryDir(m_dir->path());
    // Adding a title does not select it, so it is made current in a separate step; the probing
    // tests need a current title.
    m_mux->setCurrentTitleObject(m_mux->addTitleObject());
}

void TestTSMuxer::cleanup() {
    if (m_mux) {
        // The muxer's clear() only forgets titles, so they are deleted here, while the muxer can
        // still list them.
        for (TitleObject* t : m_mux->titleObjects())
            delete t;
        m_mux.reset();
    }
    // Goes last, since the muxer was pointed at this directory; QTemporaryDir removes its contents
    // with it.
    m_dir.reset();
}

// Writes a file of exactly the given size and returns its path, or an empty string if it cannot be
// opened. Size 0 still creates the file.
QString TestTSMuxer::makeFile(const QString& name, qint64 size) const {
    QFile f(path(name));
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QByteArray block(65536, '\0');
    // 7 is odd, so the bytes 3, 10, 17 and so on run through all 256 values before they repeat.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7 + 3);
    // The last write is cut to what is left. For 1000 bytes a single write of 1000 is made, then
    // left falls to -64536 and the loop ends.
    for (qint64 left = size; left > 0; left -= block.size())
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    return path(name);
}

// The picture size equals that of the clip. An empty result means the file could not be written,
// and callers check for that.
QString TestTSMuxer::supFile() const {
    const QString sup = path("subs.sup");
    return supfile::write(sup, 1280, 720, 0.5, 1.5) ? sup : QString();
}

QStringList TestTSMuxer::codecNames(const QString& file) {
    // Streams are listed once more under their program; keep one entry per index.
    const QString out = testclips::ffprobe(
        {"-v", "error", "-show_entries", "stream=index,codec_name", "-of", "csv=p=0", file});
    // The map drops repeats and sorts by index: "0,h264", "1,ac3" and a second "0,h264" give h264,
    // ac3.
    QMap<int, QString> byIndex;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split(',');
        if (fields.size() == 2)
            byIndex.insert(fields[0].toInt(), fields[1]);
    }
    return byIndex.values();
}

// A file that cannot be opened gives an empty array, so two such files would compare equal. Both
// tests that use this first check that the copy succeeded.
QByteArray TestTSMuxer::digest(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result();
}

void TestTSMuxer::globalController() {
    TSMuxer* first = GetTSMuxer();
    QVERIFY(first != nullptr);
    QCOMPARE(GetTSMuxer(), first);
    QCOMPARE(tsMuxer, first);
}

// Uses a muxer of its own, because the one from init() already has a current title.
void TestTSMuxer::titleBookkeeping() {
    TSMuxer mux;
    QVERIFY(mux.currentTitleObject() == nullptr);
    TitleObject* a = mux.addTitleObject();
    TitleObject* b = mux.addTitleObject();
    QCOMPARE(mux.titleObjects(), (QList<TitleObject*>{a, b}));
    QVERIFY(mux.currentTitleObject() == nullptr); // adding does not make it current
    // 2 is the starting value; the tests that want a single stream file set 0 before they call
    // execute().
    QCOMPARE(a->muxMode, 2);

    mux.setCurrentTitleObject(a);
    mux.deleteTitleObject(nullptr);
    QCOMPARE(mux.titleObjects().size(), 2);
    mux.deleteTitleObject(a);
    QCOMPARE(mux.titleObjects(), QList<TitleObject*>{b});

    mux.addError("one");
    mux.addError("two");
    QCOMPARE(mux.errorMesage(), (QStringList{"one", "two"}));
    // prepare() drops the errors of earlier work, so messages do not pile up from one job to the
    // next.
    mux.prepare();
    QVERIFY(mux.errorMesage().isEmpty());

    // b has to stay valid after this: its mode is read once more, and the test itself deletes it.
    mux.clear(); // forgets, does not destroy
    QVERIFY(mux.titleObjects().isEmpty());
    QCOMPARE(b->muxMode, 2);
    delete b;
}

void TestTSMuxer::doAppendInt() {
    CodecInfo a, b, c;
    a.fileList() << "x.m2ts"
                 << "y.m2ts"
                 << "x.m2ts";
    b.fileList() << "z.m2ts";
    c.fileList() << "X.m2ts";
    QVector<CodecInfo*> infos{&a, &b, &c};
    // The new name goes in right behind the first match only; the second x.m2ts in the same list
    // gets no companion. Tracks that do not list the file stay as they are.
    m_mux->doAppendInt(infos, "new.m2ts", "x.m2ts");
    QCOMPARE(a.fileList(), (QStringList{"x.m2ts", "new.m2ts", "y.m2ts", "x.m2ts"}));
    QCOMPARE(b.fileList(), QStringList{"z.m2ts"});
    QCOMPARE(c.fileList(), QStringList{"X.m2ts"}); // exact, case-sensitive
}

struct CopyLog {
    QVector<double> values;
    int falseAfter = -1; // answer false from this call on (0-based); -1 never
};

static bool logCopy(void* context, double percent) {
    CopyLog* log = static_cast<CopyLog*>(context);
    // Logged before the answer is worked out, so the refused call is in the log too. With
    // falseAfter = 0 the size is already 1, and the very first call answers false.
    log->values.append(percent);
    return log->falseAfter < 0 || log->values.size() <= log->falseAfter;
}

void TestTSMuxer::copyProgress_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QVector<double>>("reports");
    // Nothing is read from an empty file, so only the closing 100 is reported.
    QTest::newRow("empty") << qint64(0) << QVector<double>{100.0};
    // The file is two chunks of 524288 bytes: 50 and 100 for the chunks, then the closing 100.
    QTest::newRow("two chunks") << qint64(1048576) << QVector<double>{50.0, 100.0, 100.0};
    // The second chunk adds only one point over the truncated 99: not reported.
    QTest::newRow("short last chunk")
        << qint64(524288 + 1000) << QVector<double>{100.0 - 1000.0 / 525288.0 * 100.0, 100.0};
}

void TestTSMuxer::copyProgress() {
    QFETCH(qint64, size);
    QFETCH(QVector<double>, reports);
    const QString source = makeFile("source.bin", size);
    const QString target = path("target.bin");
    QFile stale(target);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(3000000, 'x')); // longer than every source: must be truncated
    stale.close();

    CopyLog log;
    QVERIFY(m_mux->myCopyFile(source, target, &log, logCopy));
    // Comparing the counts first keeps the index below within both lists.
    QCOMPARE(log.values.size(), reports.size());
    // qFuzzyCompare() is relative and unsuited to zero; no expected value here is 0.
    for (int i = 0; i < reports.size(); ++i)
        QVERIFY2(qFuzzyCompare(log.values[i], reports[i]),
                 qPrintable(QString("%1: %2 != %3").arg(i).arg(log.values[i]).arg(reports[i])));
    QCOMPARE(QFileInfo(target).size(), size);
    QCOMPARE(digest(target), digest(source));
    // Without a callback the copy is the same.
    QVERIFY(m_mux->myCopyFile(source, path("plain.bin"), nullptr, nullptr));
    QCOMPARE(digest(path("plain.bin")), digest(source));
}

// size is in MiB, copied in bytes. A report needs more than one point of progress: at 100 MiB the
// chunks reach 0.5, 1.0 and 1.5, so the first report comes after the third.
void TestTSMuxer::copyCancel_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("copied");
    QTest::newRow("10 MiB: first chunk moves 5 points") << qint64(10) << qint64(524288);
    QTest::newRow("100 MiB: first report after the third chunk")
        << qint64(100) << qint64(3 * 524288);
}

void TestTSMuxer::copyCancel() {
    QFETCH(qint64, size);
    QFETCH(qint64, copied);
    const QString source = makeFile("source.bin", size * 1048576);
    CopyLog log;
    log.falseAfter = 0;
    QVERIFY(!m_mux->myCopyFile(source, path("target.bin"), &log, logCopy));
    // The copy stops at the first refusal, and no closing 100 follows.
    QCOMPARE(log.values.size(), 1);
    QCOMPARE(QFileInfo(path("target.bin")).size(), copied); // partial target stays
}

void TestTSMuxer::copyFailures() {
    CopyLog log;
    QVERIFY(!m_mux->myCopyFile(path("missing.bin"), path("t.bin"), &log, logCopy));
    const QString source = makeFile("source.bin", 1000);
    // The copy does not create missing directories for its target.
    QVERIFY(!m_mux->myCopyFile(source, path("no/such/dir/t.bin"), &log, logCopy));
    // Neither failure above may have called back, not even with a closing 100.
    QVERIFY(log.values.isEmpty());
    // Copying a file onto itself must not empty it.
    QVERIFY(!m_mux->myCopyFile(source, source, &log, logCopy));
    QCOMPARE(QFileInfo(source).size(), qint64(1000));
}

void TestTSMuxer::probeGeneratedClip() {
    // The language is a fallback for tracks that carry none, which the audio check at the end
    // relies on.
    QCOMPARE(m_mux->addVideo(m_clip, "ger"), 0);
    TitleObject* title = m_mux->currentTitleObject();
    QCOMPARE(title->codecInfoCount(), 2);
    const CodecInfo* video = title->codecInfo(0);
    const CodecInfo* audio = title->codecInfo(1);
    QCOMPARE(video->displayName(), QString("H.264"));
    QCOMPARE(video->codecType(), 1);
    // 0x1011 is 4113, the track number that jobFailureKeepsTarget() writes into its video line.
    QCOMPARE(video->trackID(), 0x1011);
    QCOMPARE(video->programName(), QString("V_MPEG4/ISO/AVC"));
    QCOMPARE(video->fileList(), QStringList{m_clip});
    QCOMPARE(video->width(), 1280);
    QCOMPARE(video->height(), 720);
    QCOMPARE(video->fpsText(), QString("25"));
    QCOMPARE(video->fpsTextOrig(), QString("25"));
    QCOMPARE(video->scanningText(), QString("p"));
    QCOMPARE(video->levelText(), QString("4.1"));
    QVERIFY(video->addSEI() && video->addSPS());

    QCOMPARE(audio->displayName(), QString("AC3"));
    QCOMPARE(audio->trackID(), 0x1100);
    QCOMPARE(audio->programName(), QString("A_AC3"));
    // In kHz, so 48 and not 48000; the bit rate below is likewise in kbit/s.
    QCOMPARE(audio->samplerate(), 48);
    QCOMPARE(audio->channels(), 2);
    QCOMPARE(audio->bps(), 192);
    QCOMPARE(audio->lang(), QString("ger")); // the clip carries no language
    // New tracks start with both flags on, so probing has to switch them off for audio.
    QVERIFY(!audio->addSEI() && !audio->addSPS());
}

void TestTSMuxer::probeUnreadableFile() {
    QFile junk(path("junk.ts"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a transport stream");
    junk.close();
    const int result = m_mux->addVideo(path("junk.ts"), "eng");
    QVERIFY(result != 0);
    QVERIFY(!m_mux->errorMesage().isEmpty());
    // A failed probe must not leave a half-filled track in the title.
    QCOMPARE(m_mux->currentTitleObject()->codecInfoCount(), 0);
}

// Answers true each time, so it records progress and never cancels.
static bool recordProgress(void* context, double percent) {
    static_cast<QVector<double>*>(context)->append(percent);
    return true;
}

void TestTSMuxer::executeVideoAudioPgs() {
    const QString sup = supFile();
    QVERIFY(!sup.isEmpty());
    QCOMPARE(m_mux->addVideo(m_clip, "eng"), 0);
    QCOMPARE(m_mux->addSubtitle(sup, "ger", 0), 0);
    TitleObject* title = m_mux->currentTitleObject();
    QCOMPARE(title->codecInfoCount(), 3);
    QCOMPARE(title->lastCodecInfo()->displayName(), QString("PGS"));
    QCOMPARE(title->lastCodecInfo()->lang(), QString("ger"));
    title->muxMode = 0; // one stream file rather than a disc folder

    const QString out = path("title.m2ts");
    QVector<double> progress;
    const int result = m_mux->execute(out, &progress, QFileInfo(m_clip).size(), recordProgress);
    QVERIFY2(result == 0, qPrintable(m_mux->errorMesage().join('\n')));
    QCOMPARE(codecNames(out), (QStringList{"h264", "ac3", "hdmv_pgs_subtitle"}));
    const QString langs = testclips::ffprobe(
        {"-v", "error", "-show_entries", "stream_tags=language", "-of", "csv=p=0", out});
    QVERIFY2(langs.contains("ger"), qPrintable(langs));
    // An m2ts packet has 192 bytes, a 4-byte header and 188 bytes of transport stream, so a
    // remainder would mean a packet was cut off.
    QCOMPARE(QFileInfo(out).size() % 192, qint64(0));
    // The bar of the subtitle stream decodes as one picture.
    const QString subs = testclips::ffprobe({"-v", "error", "-show_frames", "-select_streams", "s",
                                             "-show_entries", "frame=num_rects", out});
    QVERIFY2(subs.contains("num_rects=1"), qPrintable(subs));
    // Passes without any report as well. It rejects negative values and the infinity or NaN that a
    // division by zero would bring.
    for (double p : progress)
        QVERIFY(std::isfinite(p) && p >= 0);
    // The work files must be gone after a successful run; executeFailure() checks the meta file
    // after a failed one.
    QVERIFY(!QFile::exists(path("__tsMuxer_bd.meta")));
    QVERIFY(!QFile::exists(path("__output.txt")));
    QVERIFY(!QFile::exists(path("__error.txt")));
}

void TestTSMuxer::executeFailure() {
    TitleObject* title = m_mux->currentTitleObject();
    // Built by hand, since probing a missing file would fail before execute() is reached. The
    // title takes over the track.
    CodecInfo* video = new CodecInfo;
    video->setDisplayName("H.264");
    video->setProgramName("V_MPEG4/ISO/AVC");
    video->fileList() << path("missing.m2ts");
    title->addCodecInfo(video);
    title->muxMode = 0;
    // Context and callback may both be null when no progress is wanted.
    const int result = m_mux->execute(path("title.m2ts"), nullptr, 100, nullptr);
    QVERIFY(result != 0);
    QVERIFY(!m_mux->errorMesage().isEmpty());
    QVERIFY(!QFile::exists(path("__tsMuxer_bd.meta")));
}

void TestTSMuxer::jobAddsSubtitlesInPlace() {
    const QString sup = supFile();
    QVERIFY(!sup.isEmpty());
    const QString target = path("00002.m2ts");
    QVERIFY(QFile::copy(m_clip, target));
    // The probe reads the target itself, so the job's lines name as input the same file that it
    // later replaces.
    QCOMPARE(m_mux->addVideo(target, "eng"), 0);
    // The way the disc build adds subtitles: the title's lines without the disc
    // option, then the subtitle lines.
    QStringList lines = m_mux->currentTitleObject()->getMetaLines();
    lines[0].remove(" --blu-ray");
    lines << QString("S_HDMV/PGS, \"%1\", lang=fre").arg(sup);

    QVector<double> progress;
    Subtitle job(target, lines, &progress, recordProgress, QFileInfo(target).size());
    QVERIFY2(job.execute() == 0, qPrintable(job.errorString()));
    QCOMPARE(codecNames(target), (QStringList{"h264", "ac3", "hdmv_pgs_subtitle"}));
    // Neither the intermediate stream file beside the target nor the job's meta file may remain
    // once the target has its new content.
    QVERIFY(!QFile::exists(path("00002_subtitle.m2ts")));
    QVERIFY(!QFile::exists(path("subtitle.meta")));
    QVERIFY(!progress.isEmpty());
}

void TestTSMuxer::jobFailureKeepsTarget() {
    const QString target = path("00002.m2ts");
    QVERIFY(QFile::copy(m_clip, target));
    // Taken before the job starts, to prove afterwards that the target kept its content byte for
    // byte.
    const QByteArray before = digest(target);
    // The video line points at a real file, so the missing subtitle file is the only input that
    // cannot be read.
    const QStringList lines{
        "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500",
        QString("V_MPEG4/ISO/AVC, \"%1\", insertSEI, contSPS, track=4113").arg(target),
        QString("S_HDMV/PGS, \"%1\", lang=fre").arg(path("missing.sup"))};
    Subtitle job(target, lines, nullptr, nullptr, QFileInfo(target).size());
    const int result = job.execute();
    QVERIFY(result != 0);
    // exitCode() keeps what execute() returned, so a caller can still ask for it later.
    QCOMPARE(job.exitCode(), result);
    QVERIFY(!job.errorString().isEmpty());
    QCOMPARE(digest(target), before);
    QVERIFY(!QFile::exists(path("00002_subtitle.m2ts")));
    QVERIFY(!QFile::exists(path("subtitle.meta")));
}

// Provides the QCoreApplication that initTestCase() needs to find the directory of the test
// program.
QTEST_GUILESS_MAIN(TestTSMuxer)
#include "tst_tsmuxer.moc"
