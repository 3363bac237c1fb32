// The clip-information maker on clips made by the ffmpeg CLI: what libbluray reads
// back is compared with what ffprobe reports about the same clip.

#include "epmap.h"
#include "support/testclips.h"
#include <bdforge/clpimaker/clpimaker.h>
#include <bdforge/clpimaker/mkclpi.h>
#include <bdforge/util/bitwriter.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <libbluray/bluray.h>

namespace {

// One expected row of the program information. The numbers are the raw codes libbluray returns,
// not pixels or hertz: {0x1102, 0x80, 3, 4, 0, "fra"} is the 96 kHz stereo LPCM track, with 3 for
// two channels and 4 for the sample rate. The rows stand in the order in which the clip
// information must list the streams, because clipReadsBack compares them by index.
struct StreamWant {
    int pid;
    int codingType;
    int format;
    int rate;
    int aspect;
    QByteArray lang;
};

// Wraps a literal as a QString so that argument lists can be chained with <<. Latin-1 is enough
// because the arguments are plain ASCII.
QString s(const char* text) {
    return QString::fromLatin1(text);
}

// Encoder arguments shared by the H.264 clips. The forced-keyframe expression asks for a keyframe
// once per second of output time, while scenecut=0 and a keyint of 600 frames (24 s at 25 fps,
// about 10 s at 59.94) stop x264 from adding others of its own. A codec other than libx264 gets
// just the -c:v pair.
QStringList videoArgs(const QString& codec) {
    QStringList a{s("-c:v"), codec};
    if (codec == s("libx264"))
        a << s("-preset") << s("ultrafast") << s("-pix_fmt") << s("yuv420p")
          << s("-force_key_frames") << s("expr:gte(t,n_forced*1)") << s("-x264-params")
          << s("keyint=600:min-keyint=1:scenecut=0");
    return a;
}

// H.264 1080p at 23.976 with every audio coding FFmpeg can make for a BDMV clip,
// and an MPEG-1 Layer II track, which clip information cannot describe.
QString clipAllAudio() {
    // Input 0 is the picture; the five sine sources become inputs 1 to 5. The per-track options
    // further down count audio tracks from 0, so the options for -c:a:2 belong to the third sine,
    // the one at 96 kHz.
    QStringList a{s("-f"), s("lavfi"), s("-i"), s("testsrc2=size=1920x1080:rate=24000/1001")};
    const char* sines[] = {"sine=sample_rate=48000", "sine=sample_rate=48000:frequency=300",
                           "sine=sample_rate=96000", "sine=sample_rate=48000:frequency=500",
                           "sine=sample_rate=48000:frequency=600"};
    for (const char* sine : sines)
        a << s("-f") << s("lavfi") << s("-i") << s(sine);
    a << s("-t") << s("3");
    // Explicit mapping keeps the output streams in input order. Without it FFmpeg would choose one
    // video and one audio stream by itself, and four of the audio tracks would be missing.
    for (int k = 0; k < 6; ++k)
        a << s("-map") << QString::number(k);
    // Square pixels make 1920x1080 a 16:9 picture, which the test expects as aspect code 3.
    a << s("-vf") << s("setsar=1") << videoArgs(s("libx264"));
    a << s("-c:a:0") << s("ac3") << s("-ac:a:0") << s("2") << s("-metadata:s:a:0")
      << s("language=eng");
    a << s("-c:a:1") << s("eac3") << s("-ac:a:1") << s("6") << s("-metadata:s:a:1")
      << s("language=deu");
    a << s("-c:a:2") << s("pcm_bluray") << s("-ac:a:2") << s("2") << s("-metadata:s:a:2")
      << s("language=fra");
    // FFmpeg marks its DTS encoder as experimental and refuses to use it unless -strict -2 is
    // given.
    a << s("-c:a:3") << s("dca") << s("-strict") << s("-2") << s("-ac:a:3") << s("2")
      << s("-metadata:s:a:3") << s("language=spa");
    // The MP2 track comes last on purpose: it is expected to be absent from the clip information,
    // and in this place its absence shifts no index of the streams before it.
    a << s("-c:a:4") << s("mp2") << s("-metadata:s:a:4") << s("language=ita");
    // The argument equals the number of audio tracks in each clip made here, so it has to change
    // together with the track list.
    a << testclips::m2tsMuxArgs(5);
    return testclips::generate(s("clpi_h264_1080p23976_audio.m2ts"), a);
}

// 720p at 59.94 with one 5.1 AC-3 track and no language tag, so the expected language is empty.
// The companion, error and caller-error tests use this clip too, as a source that is known to give
// a good result.
QString clip720p() {
    QStringList a;
    a << s("-f") << s("lavfi") << s("-i") << s("testsrc2=size=1280x720:rate=60000/1001");
    a << s("-f") << s("lavfi") << s("-i") << s("sine=sample_rate=48000") << s("-t") << s("3");
    a << s("-vf") << s("setsar=1") << videoArgs(s("libx264"));
    a << s("-c:a") << s("ac3") << s("-ac") << s("6") << testclips::m2tsMuxArgs(1);
    return testclips::generate(s("clpi_h264_720p5994.m2ts"), a);
}

// Interlaced PAL video, top field first, with a group length of 25 frames, which is one second.
// The 4:3 display aspect is set explicitly because 720x576 does not give it with square pixels;
// the expected codes are format 2, rate 3 and aspect 2.
QString clipMpeg2() {
    QStringList a;
    a << s("-f") << s("lavfi") << s("-i") << s("testsrc2=size=720x576:rate=25");
    a << s("-f") << s("lavfi") << s("-i") << s("sine=sample_rate=48000") << s("-t") << s("3");
    a << s("-c:v") << s("mpeg2video") << s("-b:v") << s("6M") << s("-g") << s("25");
    a << s("-flags") << s("+ilme+ildct") << s("-top") << s("1") << s("-aspect") << s("4:3");
    a << s("-c:a") << s("ac3") << s("-ac") << s("2") << s("-metadata:s:a:0") << s("language=nld");
    a << testclips::m2tsMuxArgs(1);
    return testclips::generate(s("clpi_mpeg2_576i.m2ts"), a);
}

// 1080i 29.97 H.264 (x264 codes the fields as MBAFF frames) with 5.0 AC-3 and
// 7.1 LPCM: interlaced video and channel counts that have no code of their own.
QString clipInterlacedMultichannel() {
    // Both audio tracks must come back with format code 6, the code for more than two channels:
    // 5.0 AC-3 and 7.1 LPCM share it with ordinary 5.1.
    QStringList a{s("-f"), s("lavfi"), s("-i"), s("testsrc2=size=1920x1080:rate=30000/1001")};
    a << s("-f") << s("lavfi") << s("-i") << s("sine=sample_rate=48000");
    a << s("-f") << s("lavfi") << s("-i") << s("sine=sample_rate=48000:frequency=300");
    a << s("-t") << s("2") << s("-map") << s("0") << s("-map") << s("1") << s("-map") << s("2");
    a << s("-vf") << s("setsar=1") << videoArgs(s("libx264")) << s("-flags") << s("+ildct+ilme");
    a << s("-c:a:0") << s("ac3") << s("-ac:a:0") << s("5") << s("-c:a:1") << s("pcm_bluray")
      << s("-ac:a:1") << s("8");
    a << testclips::m2tsMuxArgs(2);
    return testclips::generate(s("clpi_h264_1080i2997_50_71.m2ts"), a);
}

// Five minutes at a constant 1 Mb/s: past packet 0x20000 the packet number stays in
// one 0x20000 block while the PTS crosses many 2^19-tick steps.
QString clipLongLowRate() {
    // At 1 Mb/s, 300 seconds give about 37.5 MB, or some 195,000 source packets of 192 bytes. The
    // test needs more than 0x20000 + 25000 = 156,072, so a shorter duration or a lower rate would
    // fail its precondition. One step of 2^19 ticks lasts about 5.8 s at 90 kHz.
    QStringList a;
    a << s("-f") << s("lavfi") << s("-i") << s("testsrc2=size=160x90:rate=25") << s("-t")
      << s("300");
    a << videoArgs(s("libx264")) << s("-muxrate") << s("1000000") << testclips::m2tsMuxArgs(0);
    return testclips::generate(s("clpi_h264_long_lowrate.m2ts"), a);
}

// A stream FFmpeg opens but that has no program: raw H.264.
QString clipNoProgram() {
    // FFmpeg can open this file, so the failure it provokes comes later than that of a text file:
    // the maker reaches its own check for a program and reports it with a message.
    QStringList a;
    a << s("-f") << s("lavfi") << s("-i") << s("testsrc2=size=160x90:rate=25") << s("-t") << s("1");
    a << videoArgs(s("libx264")) << s("-f") << s("h264");
    return testclips::generate(s("clpi_raw.h264"), a);
}

// A keyframe as ffprobe sees it: the time in 90 kHz ticks, the byte position in the file, and the
// size of the coded picture in bytes.
struct KeyPacket {
    uint64_t pts;
    uint64_t pos;
    uint64_t size;
};

// Lists the keyframes of the first video stream in the order ffprobe prints them, which is the
// order the entry points are compared in. The compact writer gives lines such as
// pts=...|size=...|flags=K__; each line is split into a name-to-value map, so the order in which
// ffprobe prints the fields does not matter.
QVector<KeyPacket> ffprobeKeyframes(const QString& file) {
    const QString out =
        testclips::ffprobe({s("-v"), s("error"), s("-select_streams"), s("v:0"), s("-show_entries"),
                            s("packet=pts,pos,size,flags"), s("-of"), s("compact=p=0"), file});
    QVector<KeyPacket> keys;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QMap<QString, QString> f;
        for (const QString& field : line.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            f.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
        // The flags field starts with K for a keyframe; the other packets are no candidates for an
        // entry point.
        if (!f.value(s("flags")).startsWith(QLatin1Char('K')))
            continue;
        keys.append({f.value(s("pts")).toULongLong(), f.value(s("pos")).toULongLong(),
                     f.value(s("size")).toULongLong()});
    }
    return keys;
}

// ffprobe prints seconds with six decimals: microseconds, read without rounding.
qint64 micros(const QString& seconds) {
    // The text is split at the point and handled as two integers, since a double could land just
    // below the true value and lose a microsecond. "1.4" gives 1 and "4000000" cut to "400000", so
    // 1,400,000. Text without a point gets a fraction of zero.
    const QString whole = seconds.section(QLatin1Char('.'), 0, 0);
    const QString frac = (seconds.section(QLatin1Char('.'), 1) + s("000000")).left(6);
    return whole.toLongLong() * 1000000 + frac.toLongLong();
}

// Start time and duration of the container as ffprobe prints them, keyed by field name. A name
// that was not printed reads back as an empty string, which micros turns into 0; that is why the
// caller checks the duration.
QMap<QString, QString> ffprobeFormat(const QString& file) {
    const QString out =
        testclips::ffprobe({s("-v"), s("error"), s("-show_entries"),
                            s("format=start_time,duration"), s("-of"), s("default=nw=1"), file});
    QMap<QString, QString> m;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        m.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return m;
}

// Parses with libbluray, so the tests judge the output by an independent reader. The caller owns
// the result and releases it with bd_free_clpi.
CLPI_CL* readClpi(const QString& path) {
    return bd_read_clpi(QFile::encodeName(path).constData());
}

// Collects the progress reports of one run. offMainThread starts true and is cleared by a report
// on the main thread, so with no report at all it stays true; a test must also check that values
// were recorded. main has to be set before the maker starts.
struct Progress {
    QVector<double> values;
    bool offMainThread = true;
    QThread* main = nullptr;
};

// Runs on whichever thread the maker reports from. The vector has no lock, which works because the
// test reads it after runMaker has waited for the thread to end.
bool recordProgress(void* ctx, double value) {
    Progress* p = static_cast<Progress*>(ctx);
    p->values.append(value);
    if (QThread::currentThread() == p->main)
        p->offMainThread = false;
    return true;
}

// Runs the maker the way the title muxing stage does: poll, keep events moving.
int runMaker(const QString& m2ts, const QString& clpi, Progress* progress, int weight,
             QString* error) {
    // Without a Progress object the callback is null as well, so recordProgress cannot be called
    // with a null context.
    ClpiMaker maker(nullptr, m2ts, clpi, progress, progress ? &recordProgress : nullptr, weight);
    maker.start();
    // Events are handled in slices of up to 50 ms while the thread runs. wait() then makes sure
    // that run has returned before the error text and exit code are read.
    while (maker.isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    maker.wait();
    *error = maker.errorString();
    return maker.exitCode();
}

// Checks the entry-point map against ffprobe's keyframes. A failed check returns from this
// function alone, so the calling test still goes on to free the record.
void compareEntryPoints(const CLPI_CL* cl, const QString& file, int pid) {
    const QVector<KeyPacket> keys = ffprobeKeyframes(file);
    QVERIFY(!keys.isEmpty());
    QCOMPARE(int(cl->cpi.num_stream_pid), 1);
    const CLPI_EP_MAP_ENTRY& e = cl->cpi.entry[0];
    QCOMPARE(int(e.pid), pid);
    QCOMPARE(int(e.ep_stream_type), 1);
    const QVector<epmap::Point> points = epmap::reconstruct(e);
    QCOMPARE(points.size(), keys.size());
    for (int j = 0; j < keys.size(); ++j) {
        const QString where = QStringLiteral("entry %1").arg(j);
        // The byte position divided by 192 is the index of the source packet where the picture
        // starts: position 19,200 is packet 100.
        QVERIFY2(points[j].packet == keys[j].pos / 192, qPrintable(where));
        // The map drops the low 9 bits of a PTS, so ffprobe's value is cut the same way first;
        // 90,000 becomes 89,600.
        QVERIFY2(points[j].pts == epmap::mapPts(keys[j].pts),
                 qPrintable(where + QStringLiteral(": time %1, expected %2")
                                        .arg(points[j].pts)
                                        .arg(epmap::mapPts(keys[j].pts))));
        QVERIFY2(points[j].iEnd == epmap::iEndCode(keys[j].size), qPrintable(where));
    }
}

} // namespace

// QFETCH and addColumn need the type registered with Qt, and the macro has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(QVector<StreamWant>)

class TestClpiMaker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clipReadsBack_data();
    void clipReadsBack();
    void longLowRateTitle();
    void companionClipInformation_data();
    void companionClipInformation();
    void makerErrors_data();
    void makerErrors();
    void makerProgress();
    void callerErrorKeptOnSuccess();

private:
    QTemporaryDir m_dir;
};

void TestClpiMaker::initTestCase() {
    QVERIFY(m_dir.isValid());
}

// Making the rows already runs FFmpeg. A clip that could not be made arrives as an empty path, and
// clipReadsBack reports it. The first stream of each row must be the video, because the interlace
// check reads streams[0].
void TestClpiMaker::clipReadsBack_data() {
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QVector<StreamWant>>("streams");
    QTest::newRow("h264 1080p 23.976, all audio codings")
        << clipAllAudio()
        << QVector<StreamWant>{{0x1011, 0x1B, 6, 1, 3, ""},
                               {0x1100, 0x81, 3, 1, 0, "eng"},
                               {0x1101, 0x84, 6, 1, 0, "deu"},
                               {0x1102, 0x80, 3, 4, 0, "fra"},
                               {0x1103, 0x82, 3, 1, 0, "spa"}};
    QTest::newRow("h264 720p 59.94")
        << clip720p()
        << QVector<StreamWant>{{0x1011, 0x1B, 5, 7, 3, ""}, {0x1100, 0x81, 6, 1, 0, ""}};
    QTest::newRow("mpeg2 576i 4:3")
        << clipMpeg2()
        << QVector<StreamWant>{{0x1011, 0x02, 2, 3, 2, ""}, {0x1100, 0x81, 3, 1, 0, "nld"}};
    QTest::newRow("h264 1080i 29.97 MBAFF, AC-3 5.0, LPCM 7.1")
        << clipInterlacedMultichannel()
        << QVector<StreamWant>{{0x1011, 0x1B, 4, 4, 3, ""},
                               {0x1100, 0x81, 6, 1, 0, ""},
                               {0x1101, 0x80, 6, 1, 0, ""}};
}

void TestClpiMaker::clipReadsBack() {
    QFETCH(QString, clip);
    QFETCH(QVector<StreamWant>, streams);
    QVERIFY2(!clip.isEmpty(), "ffmpeg could not make the clip");
    // The result goes to the temporary folder, not beside the clip: clip information next to a
    // stream under the same base name is read as its companion, as companionClipInformation shows,
    // and would influence later runs.
    const QString target = m_dir.filePath(QFileInfo(clip).completeBaseName() + s(".clpi"));
    QString error;
    QCOMPARE(make_clpi_file(clip, target, nullptr, nullptr, 100, error), 0);
    QCOMPARE(error, QString());
    QCOMPARE(QFileInfo(target).size() % 4, qint64(0));

    CLPI_CL* cl = readClpi(target);
    QVERIFY(cl);
    const qint64 size = QFileInfo(clip).size();
    const QMap<QString, QString> format = ffprobeFormat(clip);
    const qint64 start = micros(format.value(s("start_time")));
    const qint64 duration = micros(format.value(s("duration")));
    QVERIFY(duration > 0);
    QCOMPARE(int(cl->clip.clip_stream_type), 1);
    QCOMPARE(int(cl->clip.application_type), 1);
    QCOMPARE(int(cl->clip.is_atc_delta), 0);
    QCOMPARE(cl->clip.num_source_packets, uint32_t(size / 192));
    // The recording rate is in bytes per second, from the size of the file and the duration
    // ffprobe gives. Both sides cut the fraction off, so the order of the divisions matters.
    QCOMPARE(cl->clip.ts_recording_rate, uint32_t(double(size) / (double(duration) / 1000000.0)));
    QCOMPARE(QByteArray(cl->clip.ts_type_info.format_id), QByteArray("HDMV"));

    QCOMPARE(int(cl->sequence.num_atc_seq), 1);
    QCOMPARE(cl->sequence.atc_seq[0].spn_atc_start, 0u);
    QCOMPARE(int(cl->sequence.atc_seq[0].num_stc_seq), 1);
    const CLPI_STC_SEQ& stc = cl->sequence.atc_seq[0].stc_seq[0];
    QCOMPARE(int(stc.pcr_pid), 0x1001);
    QCOMPARE(stc.spn_stc_start, 0u);
    // Microseconds to the 45 kHz clock: 1,000,000 * 9 / 200 = 45,000. For the end, start and
    // duration are added before the conversion, so rounding down happens once.
    QCOMPARE(stc.presentation_start_time, uint32_t(start * 9 / 200));
    QCOMPARE(stc.presentation_end_time, uint32_t((start + duration) * 9 / 200));

    QCOMPARE(int(cl->program.num_prog), 1);
    const CLPI_PROG& prog = cl->program.progs[0];
    QCOMPARE(prog.spn_program_sequence_start, 0u);
    QCOMPARE(int(prog.program_map_pid), 0x100);
    QCOMPARE(int(prog.num_groups), 0);
    QCOMPARE(int(prog.num_streams), streams.size());
    for (int k = 0; k < streams.size(); ++k) {
        const CLPI_PROG_STREAM& got = prog.streams[k];
        const StreamWant& want = streams[k];
        QCOMPARE(int(got.pid), want.pid);
        QCOMPARE(int(got.coding_type), want.codingType);
        QCOMPARE(int(got.format), want.format);
        QCOMPARE(int(got.rate), want.rate);
        QCOMPARE(int(got.aspect), want.aspect);
        QCOMPARE(int(got.oc_flag), 0);
        QCOMPARE(QByteArray(got.lang), want.lang);
    }
    QCOMPARE(int(cl->cpi.type), 1);
    compareEntryPoints(cl, clip, 0x1011);
    bd_free_clpi(cl);

    // The codes agree with what FFmpeg says of each stream: interlaced fields,
    // and 1, 2 or more channels.
    const QString probed = testclips::ffprobe({s("-v"), s("error"), s("-show_entries"),
                                               s("stream=codec_type,field_order,channels"),
                                               s("-of"), s("compact=p=0:nk=1"), clip});
    // With keys and section names off, a video line reads video|tt and an audio line audio|2, as
    // audio has no field order to print. So field 1 means something different for each type. Audio
    // tracks past the expected rows, here the MP2 track, are passed over by the count.
    int audio = 0;
    for (const QString& line : probed.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('|'));
        if (f.value(0) == s("video")) {
            const bool interlaced = f.value(1) == s("tt") || f.value(1) == s("bb");
            QCOMPARE(interlaced,
                     streams[0].format == 1 || streams[0].format == 2 || streams[0].format == 4);
        } else if (f.value(0) == s("audio") && ++audio < streams.size()) {
            const int channels = f.value(1).toInt();
            QCOMPARE(streams[audio].format, channels == 1 ? 1 : channels == 2 ? 3 : 6);
        }
    }
}

void TestClpiMaker::longLowRateTitle() {
    const QString clip = clipLongLowRate();
    QVERIFY2(!clip.isEmpty(), "ffmpeg could not make the clip");
    // These two checks guard the test itself: if a changed encoder made a smaller clip or spread
    // its keyframes differently, the comparison below would pass without touching the case it is
    // for.
    const uint64_t packets = uint64_t(QFileInfo(clip).size()) / 192;
    QVERIFY2(packets > 0x20000 + 25000, "the title must reach well past packet 0x20000");
    const QString target = m_dir.filePath(s("long.clpi"));
    QString error;
    QCOMPARE(make_clpi_file(clip, target, nullptr, nullptr, 100, error), 0);
    CLPI_CL* cl = readClpi(target);
    QVERIFY(cl);
    // the clip does show the case: past packet 0x20000, keyframes of one packet
    // block differ in PTS bits 32..19
    const QVector<KeyPacket> keys = ffprobeKeyframes(clip);
    QSet<uint64_t> highBits;
    for (const KeyPacket& k : keys)
        if (k.pos / 192 >= 0x20000 && k.pos / 192 < 0x40000)
            highBits.insert(k.pts >> 19);
    QVERIFY(highBits.size() > 2);
    compareEntryPoints(cl, clip, 0x1011);
    bd_free_clpi(cl);
}

void TestClpiMaker::companionClipInformation_data() {
    QTest::addColumn<bool>("parsable");
    QTest::newRow("companion read") << true;
    QTest::newRow("companion unreadable") << false;
}

void TestClpiMaker::companionClipInformation() {
    QFETCH(bool, parsable);
    const QString source = clip720p();
    QVERIFY(!source.isEmpty());
    // The stream is copied to a folder of its own because the companion must lie beside it as
    // 00001.clpi. The output gets another name, so it does not replace the companion.
    QTemporaryDir dir;
    const QString m2ts = dir.filePath(s("00001.m2ts"));
    QVERIFY(QFile::copy(source, m2ts));

    // what tsMuxeR would have left beside the clip: other streams than FFmpeg sees
    CLPI_CL companion;
    // This record lives on the stack and its pointers lead to other locals, so it must not be
    // given to a function that frees clip information.
    std::memset(&companion, 0, sizeof(companion));
    CLPI_PROG prog;
    std::memset(&prog, 0, sizeof(prog));
    CLPI_PROG_STREAM ps[3];
    std::memset(ps, 0, sizeof(ps));
    ps[0].pid = 0x1011;
    ps[0].coding_type = 0x1B;
    ps[0].format = 5;
    ps[0].rate = 7;
    ps[0].aspect = 3;
    ps[1].pid = 0x1200;
    ps[1].coding_type = 0x90;
    std::strcpy(ps[1].lang, "ger");
    ps[2].pid = 0x1800;
    ps[2].coding_type = 0x92;
    std::strcpy(ps[2].lang, "ita");
    prog.num_streams = 3;
    prog.streams = ps;
    companion.type_indicator2 = ('0' << 24) | ('2' << 16) | ('0' << 8) | '0';
    companion.program.num_prog = 1;
    companion.program.progs = &prog;
    bdforge::BitWriter bs;
    ClpiFile::write_clpi(bs, &companion);
    QFile f(dir.filePath(s("00001.clpi")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    if (parsable)
        f.write(reinterpret_cast<const char*>(bs.data()), qint64(bs.size()));
    else
        f.write("not clip information");
    f.close();

    const QString target = dir.filePath(s("out.clpi"));
    QString error;
    QCOMPARE(make_clpi_file(m2ts, target, nullptr, nullptr, 100, error), 0);
    CLPI_CL* cl = readClpi(target);
    QVERIFY(cl);
    const CLPI_PROG& got = cl->program.progs[0];
    // With a readable companion its three streams are taken over, although the clip holds two.
    // With an unreadable one the call still succeeds and describes what the scan found: the video
    // and the AC-3 track.
    if (parsable) {
        QCOMPARE(int(got.num_streams), 3);
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(got.streams[k].pid, ps[k].pid);
            QCOMPARE(got.streams[k].coding_type, ps[k].coding_type);
            QCOMPARE(QByteArray(got.streams[k].lang), QByteArray(ps[k].lang));
        }
    } else {
        QCOMPARE(int(got.num_streams), 2);
        QCOMPARE(int(got.streams[1].coding_type), 0x81);
    }
    // the entry points are always the scan's
    compareEntryPoints(cl, m2ts, 0x1011);
    bd_free_clpi(cl);
}

// Each row breaks one thing and leaves the rest valid, so the expected text can come from one
// check alone. Messages that quote a file name are built from the real path because the comparison
// is exact.
void TestClpiMaker::makerErrors_data() {
    QTest::addColumn<QString>("m2ts");
    QTest::addColumn<QString>("clpi");
    QTest::addColumn<QString>("error");
    const QString target = m_dir.filePath(s("error.clpi"));
    const QString empty = s("create_clpi_file: m2ts_name or clpi_name is empty");
    QTest::newRow("empty target") << clip720p() << QString() << empty;
    QTest::newRow("empty stream") << QString() << target << empty;
    const QString missing = m_dir.filePath(s("missing.m2ts"));
    QTest::newRow("missing stream")
        << missing << target
        << s("get_m2ts_info: open file_name failed:filename='") + missing + s("', errno=2");
    // FFmpeg's own failures carry no text
    const QString text = m_dir.filePath(s("notes.m2ts"));
    QFile notes(text);
    if (notes.open(QIODevice::WriteOnly))
        notes.write("this is not a transport stream\n");
    notes.close();
    QTest::newRow("not a stream") << text << target << QString();
    const QString raw = clipNoProgram();
    QTest::newRow("no program") << raw << target
                                << s("get_m2ts_info: no program found in file_name:filename='") +
                                       raw + s("'");
    QTest::newRow("target folder missing") << clip720p() << m_dir.filePath(s("nowhere/x.clpi"))
                                           << s("create_clpi_file: open clpi_name failed");
}

void TestClpiMaker::makerErrors() {
    QFETCH(QString, m2ts);
    QFETCH(QString, clpi);
    QFETCH(QString, error);
    // The preset text shows that a failure replaces whatever the caller's string held, even where
    // the new text is empty. The thread class and the plain function must agree on both code and
    // text.
    QString got = s("left from before");
    QCOMPARE(runMaker(m2ts, clpi, nullptr, 100, &got), -1);
    QCOMPARE(got, error);
    QString direct = s("left from before");
    QCOMPARE(make_clpi_file(m2ts, clpi, nullptr, nullptr, 100, direct), -1);
    QCOMPARE(direct, error);
}

void TestClpiMaker::makerProgress() {
    const QString clip = clipAllAudio();
    QVERIFY(!clip.isEmpty());
    Progress progress;
    progress.main = QThread::currentThread();
    QString error;
    // With a weight of 60 the reports have to run from 0 to 60, not to 100, and must not step back
    // on the way.
    QCOMPARE(runMaker(clip, m_dir.filePath(s("progress.clpi")), &progress, 60, &error), 0);
    QCOMPARE(error, QString());
    QVERIFY(progress.offMainThread);
    QVERIFY(progress.values.size() >= 2);
    QCOMPARE(progress.values.first(), 0.0);
    QCOMPARE(progress.values.last(), 60.0);
    for (int k = 1; k < progress.values.size(); ++k)
        QVERIFY(progress.values[k] >= progress.values[k - 1]);
}

// The counterpart of makerErrors: success leaves the caller's string as it was, so a caller has to
// go by the return value and not by the text.
void TestClpiMaker::callerErrorKeptOnSuccess() {
    QString error = s("earlier message");
    QCOMPARE(make_clpi_file(clip720p(), m_dir.filePath(s("ok.clpi")), nullptr, nullptr, 100, error),
             0);
    QCOMPARE(error, s("earlier message"));
}

// The guiless main creates a QCoreApplication, which runMaker needs to process events, and asks
// for no display.
QTEST_GUILESS_MAIN(TestClpiMaker)
#include "tst_clpimaker.moc"
