// Ultra HD discs built from generated HEVC clips, read back by libbluray (its
// index, playlist and clip readers and its HDMV player) and by FFmpeg.

#include "support/discplayer.h"
#include "support/supfile.h"
#include "support/testclips.h"
#include "tools/clirun.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/discsize/discsize.h>
#include <bdforge/prepare/mediaplan.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/udf/discimage.h>
#include <bdforge/util/bdcodes.h>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/keys.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

// Decodes one byte per character as Latin-1, so the literals passed in have to stay ASCII: a UTF-8
// character of two bytes would come out as two wrong characters and match neither tool output nor
// log text.
const QString S(const char* s) {
    return QString::fromLatin1(s);
}

// libbluray's log lines while a disc is read.
std::mutex g_logMutex;
// Points at the list of the live LogCapture and owns nothing; null while no capture runs. It is
// read and written under g_logMutex.
QStringList* g_log = nullptr;

// libbluray's log handler receives the text alone, with no user pointer, which is why the target
// list is a global. The lock keeps append and the end of a capture apart should a message come
// from another thread. Trimming drops the line end, so joined lines read cleanly in failure
// messages.
void collect(const char* msg) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log)
        g_log->append(QString::fromUtf8(msg).trimmed());
}

// Collects log lines for as long as it lives, so it must be created before bd_open, during which
// the index is parsed. Use one at a time: a second one would take over g_log, and its destructor
// would set the pointer to null and end the first one's capture as well.
struct LogCapture {
    QStringList lines;
    LogCapture() {
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log = &lines;
        // g_log is set before the handler and the wider mask, so the first message already finds
        // its list. The navigation and general categories have to be enabled, as the tests look
        // for informational lines and not just critical ones.
        bd_set_debug_handler(collect);
        bd_set_debug_mask(DBG_NAV | DBG_BLURAY | DBG_CRIT);
    }
    // The handler stays installed after this; from here on collect sees a null g_log and drops
    // what it gets. The pointer must be cleared before `lines` is destroyed, which holds because
    // members are destroyed after the destructor's body.
    ~LogCapture() {
        bd_set_debug_mask(DBG_CRIT);
        std::lock_guard<std::mutex> lock(g_logMutex);
        g_log = nullptr;
    }
    // Matches a part of a line, so callers need not know any prefix libbluray puts before its
    // text. It reads the list without the lock, and the tests call it after bd_close, when the
    // disc has no more to log.
    bool has(const QString& part) const {
        for (const QString& l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
};

// HEVC test clips: 24 frames, x265 ultrafast, a keyframe every second.
QStringList hevc(const QString& size, const QString& rate, const QString& pixFmt,
                 const QString& params) {
    // The sine source never ends by itself, so -shortest is what stops the audio once the 24 video
    // frames are through. `params` is appended after a colon and has to be a list of x265 options;
    // it carries keyint, which sets the keyframe distance. repeat-headers=1 writes the parameter
    // sets before each keyframe, so decoding can start at any of them.
    return {S("-f"),           S("lavfi"),
            S("-i"),           S("testsrc2=s=%1:r=%2").arg(size, rate),
            S("-f"),           S("lavfi"),
            S("-i"),           S("sine=r=48000"),
            S("-frames:v"),    S("24"),
            S("-c:v"),         S("libx265"),
            S("-preset"),      S("ultrafast"),
            S("-pix_fmt"),     pixFmt,
            S("-x265-params"), S("log-level=error:repeat-headers=1:") + params,
            S("-c:a"),         S("ac3"),
            S("-shortest")};
}

// Chromaticities are in steps of 0.00002 and luminances in steps of 0.0001 cd/m2: green x is 13250
// * 0.00002 = 0.265, the peak 10000000 * 0.0001 = 1000 cd/m2 and the black level 50 * 0.0001 =
// 0.005 cd/m2. copiedClips looks for these same numbers in the playlist, so change both together.
// The text has no colon at its end and therefore goes last in a parameter list.
const char* const kHdr10 =
    "colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
    "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):"
    "max-cll=1000,400";

// A file that cannot be opened gives an empty array. A following mid(4, 4) is then empty too, so a
// version check on a missing file fails as a plain comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The caller must make sure that four bytes are there from `at` on. Each byte goes through uint8_t
// first because char may be signed: 0xC2 would otherwise be widened to 0xFFFFFFC2 and spoil the
// higher bytes. For example 00 00 01 2C gives 300.
uint32_t be32(const QByteArray& b, int at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}
// Needs two bytes from `at` on. For example 33 C2 gives 0x33 * 256 + 0xC2 = 13056 + 194 = 13250.
uint16_t be16(const QByteArray& b, int at) {
    return uint16_t((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

// The first data block of a file's extension data with ids id1.id2, empty when
// there is none; `addressField` holds the extension data's start.
QByteArray extensionBlock(const QByteArray& file, int addressField, int id1, int id2) {
    // The address counts from the start of the file, and 0 says that there is no extension data.
    // An address of 0x80000000 or more turns negative in the cast and is refused by the same test.
    // The field lies at 12 in the index and at 16 in a playlist.
    const int start = int(be32(file, addressField));
    if (start <= 0 || start + 12 > file.size())
        return QByteArray();
    // The header takes 12 bytes and its last one holds the number of entries. Entries of 12 bytes
    // follow: two ids of 2 bytes, then the block's address and its length of 4 bytes each. Entry
    // 1, for example, begins at start + 24.
    const int entries = uint8_t(file[start + 11]);
    for (int e = 0; e < entries; ++e) {
        const int at = start + 12 + 12 * e;
        // A block's address counts from the start of the extension data and not of the file, hence
        // the added `start`. mid cuts at the end of the file, so a length that is too large gives
        // a shorter block.
        if (be16(file, at) == id1 && be16(file, at + 2) == id2)
            return file.mid(start + int(be32(file, at + 4)), int(be32(file, at + 8)));
    }
    return QByteArray();
}

// The first video stream of a clip's information, as libbluray reads it.
struct ClipVideo {
    // Stays false when libbluray cannot parse the file, which tells that case from a clip without
    // video: there `read` is true and the zeroed stream has coding type 0.
    bool read = false;
    uint32_t version = 0;
    CLPI_PROG_STREAM stream{};
    int entryPoints = 0; // of the first mapped stream
};

ClipVideo clipVideo(const QString& clpi) {
    ClipVideo v;
    // The structure belongs to the caller and is released with bd_free_clpi below; the stream is
    // therefore copied out by value and no pointer into it is kept.
    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(clpi).constData());
    if (!cl)
        return v;
    v.read = true;
    // The version's four digits as one big-endian number: "0300" is 30 33 30 30 in ASCII, so
    // 0x30333030, and "0200" is 0x30323030.
    v.version = cl->type_indicator2;
    if (cl->program.num_prog > 0) {
        const CLPI_PROG& p = cl->program.progs[0];
        for (int i = 0; i < p.num_streams; ++i) {
            // 0x24 is HEVC and 0x1B is H.264. Audio and graphics streams of the program are passed
            // over, so `stream` stays zeroed when neither video type is there.
            if (p.streams[i].coding_type == 0x24 || p.streams[i].coding_type == 0x1B) {
                v.stream = p.streams[i];
                break;
            }
        }
    }
    // The entry point map has two levels, where several fine entries share a coarse one. The fine
    // count is thus the number of entry points.
    if (cl->cpi.num_stream_pid > 0)
        v.entryPoints = cl->cpi.entry[0].num_ep_fine;
    bd_free_clpi(cl);
    return v;
}

// Decodes the first video stream and returns one digest per picture in output order. Comparing two
// such lists shows whether the pictures are identical, whatever the container. A process that does
// not start or takes longer than two minutes gives an empty list.
QStringList framemd5(const QString& file) {
    QProcess p;
    p.start(testclips::ffmpegPath(), {S("-nostdin"), S("-v"), S("error"), S("-i"), file, S("-map"),
                                      S("0:v:0"), S("-f"), S("framemd5"), S("-")});
    if (!p.waitForFinished(120000))
        return {};
    QStringList frames;
    for (const QString& line : QString::fromLatin1(p.readAllStandardOutput()).split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        // A framemd5 line ends with the digest after the stream index, the timestamps, the
        // duration and the size. The earlier fields differ between Matroska and a transport stream
        // because their time bases differ, so they are left out.
        frames << line.section(',', -1).trimmed(); // the picture's digest, not its times
    }
    return frames;
}

// The interval "%+#1" stops after one packet. That is enough here, as the first picture is a
// keyframe and the HDR messages come with it. The result is ffprobe's key=value text, which the
// tests search for parts.
QString sideData(const QString& file) {
    return testclips::ffprobe(
        {S("-v"), S("error"), S("-select_streams"), S("v:0"), S("-read_intervals"), S("%+#1"),
         S("-show_frames"), S("-show_entries"),
         S("frame=color_transfer,color_primaries,pix_fmt:frame_side_data"), file});
}

// Takes a project through the usual steps: write it as p.json in `dir`, load it, check it, build
// the disc in `out`. On false, an *rc still at the caller's -1 means that the build was never
// reached, while another value is the build's own result, with the job's message added to
// `errors`. The menu test names its images without a folder and puts them beside p.json.
bool buildProjectText(const QString& dir, const QByteArray& json, const QString& out,
                      QStringList* errors, int* rc) {
    bdforge::Project project;
    QFile f(dir + S("/p.json"));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(json);
    f.close();
    // The order matters: checkProject works on the project that loadProject filled in, and the
    // short circuit keeps it from running on one that did not load.
    if (!bdforge::loadProject(dir + S("/p.json"), &project, errors) ||
        !bdforge::checkProject(&project, nullptr, errors))
        return false;
    CBDMixInfo job;
    *rc = bdforge::buildProject(project, out, &job);
    if (*rc != 0)
        *errors << job.errorMessage();
    return *rc == 0;
}

} // namespace

// Qt Test runs the private slots in the order of declaration, initTestCase first; a slot ending in
// _data supplies the rows for the test of the same name. The tests share the clip paths and
// nothing else: each one that builds a disc does so in a temporary folder of its own, so a single
// test can be run alone.
class TestUltraHd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void planDecisions_data();
    void planDecisions();
    void copiedClips_data();
    void copiedClips();
    void copiedFramesAndMetadata();
    void convertedKeepsHdr();
    void menuDiscPlays();
    void imageForBd66();
    void standardProjectUnchanged();
    void quickUltraHd();
    void subtitlesOnHevcTitle();
    void firstPlayClip();
    void h264TitleBeside();
    void verifySaysUltraHd();
    void sizeEstimate();
    void textSubtitlesOn2160p();

private:
    // Paths of the generated clips, set once in initTestCase and only read afterwards. The _data
    // slots copy them into their rows, which works because Qt Test calls those after initTestCase.
    QString m_hdr10, m_hlg, m_sdr, m_longGop, m_vp9, m_h264Wide, m_hevc422, m_hevcLevel62;
};

// Each clip is checked right after it is generated. A failing QVERIFY2 returns from here, and Qt
// Test then skips the tests, so none of them runs with an empty path.
void TestUltraHd::initTestCase() {
    QString error;
    m_hdr10 = testclips::generate(S("uhd-hdr10-2160p.mkv"),
                                  hevc(S("3840x2160"), S("24000/1001"), S("yuv420p10le"),
                                       S("keyint=24:") + QLatin1String(kHdr10)),
                                  &error);
    QVERIFY2(!m_hdr10.isEmpty(), qPrintable(error));
    // BT.2020 colours with the HLG transfer and no mastering display data. The disc tests
    // therefore expect a wide colour space for this clip but no static metadata in its playlist.
    m_hlg = testclips::generate(S("uhd-hlg-1080p.mkv"),
                                hevc(S("1920x1080"), S("25"), S("yuv420p10le"),
                                     S("keyint=25:colorprim=bt2020:transfer=arib-std-b67:"
                                       "colormatrix=bt2020nc")),
                                &error);
    QVERIFY2(!m_hlg.isEmpty(), qPrintable(error));
    m_sdr =
        testclips::generate(S("uhd-sdr-1080p50.mkv"),
                            hevc(S("1920x1080"), S("50"), S("yuv420p"),
                                 S("keyint=50:colorprim=bt709:transfer=bt709:colormatrix=bt709")),
                            &error);
    QVERIFY2(!m_sdr.isEmpty(), qPrintable(error));
    // Keyframes two seconds apart: not copied but coded again.
    QStringList longGop = hevc(S("3840x2160"), S("24"), S("yuv420p10le"),
                               S("keyint=48:min-keyint=48:scenecut=0:") + QLatin1String(kHdr10));
    // The search starts at "-frames:v" so that it finds the frame count. With keyint=48 and scene
    // cuts off, 49 frames put keyframes at 0 and 48, two seconds apart at 24 frames per second;
    // with the usual 24 frames there would be a single keyframe and no distance to measure.
    longGop[longGop.indexOf(S("24"), longGop.indexOf(S("-frames:v")))] = S("49");
    m_longGop = testclips::generate(S("uhd-hdr10-longgop.mkv"), longGop, &error);
    QVERIFY2(!m_longGop.isEmpty(), qPrintable(error));
    // Twelve frames at 320x180 without audio: quick to encode, and enough for planning, the one
    // use these clips have. The plan rows expect such a small picture to be enlarged to 1920x1080.
    const QStringList small{S("-f"),        S("lavfi"), S("-i"), S("testsrc2=s=320x180:r=25"),
                            S("-frames:v"), S("12")};
    m_vp9 = testclips::generate(S("uhd-vp9.mkv"),
                                small + QStringList{S("-c:v"), S("libvpx-vp9"), S("-deadline"),
                                                    S("realtime"), S("-cpu-used"), S("8")},
                                &error);
    QVERIFY2(!m_vp9.isEmpty(), qPrintable(error));
    m_h264Wide = testclips::generate(S("uhd-h264-1440p.mkv"),
                                     {S("-f"), S("lavfi"), S("-i"), S("testsrc2=s=2560x1440:r=25"),
                                      S("-frames:v"), S("12"), S("-c:v"), S("libx264"),
                                      S("-preset"), S("ultrafast"), S("-g"), S("25")},
                                     &error);
    QVERIFY2(!m_h264Wide.isEmpty(), qPrintable(error));
    m_hevc422 = testclips::generate(
        S("uhd-hevc422.mkv"),
        small + QStringList{S("-c:v"), S("libx265"), S("-preset"), S("ultrafast"), S("-pix_fmt"),
                            S("yuv422p10le"), S("-x265-params"), S("log-level=error")},
        &error);
    QVERIFY2(!m_hevc422.isEmpty(), qPrintable(error));
    // The level is forced by level-idc, far above what 1080p at 25 frames needs. Size, rate, bit
    // depth and keyframe distance are left ordinary, so that the level is the reason given for
    // coding again.
    m_hevcLevel62 = testclips::generate(
        S("uhd-hevc-level62.mkv"),
        {S("-f"), S("lavfi"), S("-i"), S("testsrc2=s=1920x1080:r=25"), S("-frames:v"), S("12"),
         S("-c:v"), S("libx265"), S("-preset"), S("ultrafast"), S("-x265-params"),
         S("log-level=error:level-idc=62:keyint=25")},
        &error);
    QVERIFY2(!m_hevcLevel62.isEmpty(), qPrintable(error));
}

void TestUltraHd::planDecisions_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("ultraHd");
    // Compared with startsWith, so a row may stop in the middle of a sentence. Rows that go on
    // after the colon also pin the reason for the conversion; the others pin just the formats
    // before and after.
    QTest::addColumn<QString>("line"); // the start of the video's line, as check prints it
    QTest::newRow("HDR10 2160p copied") << m_hdr10 << true
                                        << S("copy video HEVC Main 10 3840x2160 23.976p: already "
                                             "an Ultra HD Blu-ray video format (HDR10)");
    QTest::newRow("HLG copied") << m_hlg << true
                                << S("copy video HEVC Main 10 1920x1080 25p: already an Ultra HD "
                                     "Blu-ray video format (HLG)");
    QTest::newRow("8-bit SDR copied")
        << m_sdr << true
        << S("copy video HEVC Main 1920x1080 50p: already an Ultra HD Blu-ray video format (SDR "
             "BT.709)");
    QTest::newRow("long GOP coded again")
        << m_longGop << true
        << S("convert video HEVC Main 10 3840x2160 24p to HEVC Main 10 3840x2160 24p HDR10");
    QTest::newRow("VP9 to HEVC") << m_vp9 << true
                                 << S("convert video vp9 Profile 0 320x180 25p to HEVC Main 10 "
                                      "1920x1080 25p SDR BT.709: vp9 is not an Ultra HD");
    // The ultrafast preset turns off CABAC, B-frames and the 8x8 transform, which is why the
    // source is named Constrained Baseline. The size gives the level: 160 * 90 = 14400 macroblocks
    // are more than level 4.2 allows in a frame. The picture is expected to grow to 3840x2160 and
    // not to shrink to 1920x1080.
    QTest::newRow("H.264 1440p to HEVC 2160p")
        << m_h264Wide << true
        << S("convert video H.264 Constrained Baseline@5.0 2560x1440 25p to HEVC Main 10 "
             "3840x2160 25p SDR BT.709: H.264 larger than 1920x1080");
    QTest::newRow("4:2:2 HEVC coded again")
        << m_hevc422 << true << S("convert video HEVC Rext 320x180 25p to HEVC Main 10 1920x1080");
    QTest::newRow("level 6.2 coded again")
        << m_hevcLevel62 << true
        << S("convert video HEVC Main 1920x1080 25p to HEVC Main 10 1920x1080 25p SDR BT.709: "
             "HEVC level 6.2 is above the disc's level 5.1");
    // The same clip as in the first row with ultraHd off, so the disc kind alone turns a copy into
    // a conversion with a smaller picture.
    QTest::newRow("Blu-ray disc: H.264 as ever")
        << m_hdr10 << false
        << S("convert video HEVC Main 10 3840x2160 23.976p to H.264 High@4.1 1920x1080 23.976p");
}

// What preparation does with each video on an Ultra HD disc.
void TestUltraHd::planDecisions() {
    QFETCH(QString, file);
    QFETCH(bool, ultraHd);
    QFETCH(QString, line);
    PrepareSettings settings;
    settings.ultraHd = ultraHd;
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(QFile::encodeName(file).toStdString(), settings, true, &plan, &message), 0);
    QString video;
    // Takes the plan's line about the video; the spaces around the word keep out text where it is
    // part of a longer one, such as a file name. With no such line `video` stays empty and the
    // check below fails.
    for (const std::string& l : describePlan(plan))
        if (QString::fromStdString(l).contains(S(" video ")))
            video = QString::fromStdString(l);
    QVERIFY2(video.startsWith(line), qPrintable(video));
}

void TestUltraHd::copiedClips_data() {
    QTest::addColumn<QString>("clip");
    // Disc codes as libbluray returns them. In these rows format 8 is 2160p and 6 is 1080p; rate 1
    // is 23.976, 3 is 25 and 6 is 50; range 1 is HDR10 and 0 is SDR; colour space 2 is BT.2020 and
    // 1 is BT.709. HLG is stored with range 0 and is told from plain SDR by its BT.2020 colour
    // space.
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("space");
    QTest::addColumn<QString>("flags"); // libbluray's line of the index extension
    QTest::newRow("HDR10 2160p23.976") << m_hdr10 << 8 << 1 << 1 << 2 << S("4k: 1, HDR: 2");
    QTest::newRow("HLG 1080p25") << m_hlg << 6 << 3 << 0 << 2 << S("4k: 0, HDR: 1");
    QTest::newRow("SDR 1080p50") << m_sdr << 6 << 6 << 0 << 1 << S("4k: 0, HDR: 1");
}

// The clip goes onto the disc as it is; libbluray reads the disc as Ultra HD and
// the clip as HEVC with its format, rate and dynamic range.
void TestUltraHd::copiedClips() {
    QFETCH(QString, clip);
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, range);
    QFETCH(int, space);
    QFETCH(QString, flags);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // The chapter at 0.2 seconds lies inside the shortest of the clips, 24 frames at 50 per second
    // or 0.48 seconds. Together with the one at the start of the title it makes the two chapters
    // counted below.
    const QByteArray json =
        QStringLiteral(
            R"({"disc": "uhd", "titles": [{"video": "%1", "chapters": ["0:00:00.200"]}]})")
            .arg(clip)
            .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));

    const QByteArray index = readAll(out + S("/BDMV/index.bdmv"));
    // The version digits follow the four letters of the file type, so they are bytes 4 to 7.
    // Index, movie objects and playlist are written separately and are checked one by one.
    QCOMPARE(index.mid(4, 4), QByteArray("0300"));
    QCOMPARE(readAll(out + S("/BDMV/MovieObject.bdmv")).mid(4, 4), QByteArray("0300"));
    QCOMPARE(readAll(out + S("/BDMV/PLAYLIST/00000.mpls")).mid(4, 4), QByteArray("0300"));

    {
        // Has to exist before bd_open, because the index is read in there. The block around it
        // ends the capture before the clip information is read below.
        LogCapture log;
        BLURAY* bd = bd_open(QFile::encodeName(out).constData(), nullptr);
        QVERIFY(bd);
        const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
        QVERIFY(info && info->bluray_detected);
        QCOMPARE(int(info->initial_dynamic_range_type), range == 1 ? 1 : 0);
        QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) >= 1);
        BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, 0, 0);
        QVERIFY(ti);
        QCOMPARE(ti->clip_count, 1u);
        QCOMPARE(int(ti->clips[0].video_stream_count), 1);
        QCOMPARE(int(ti->clips[0].video_streams[0].coding_type), 0x24);
        QCOMPARE(int(ti->clips[0].video_streams[0].format), format);
        QCOMPARE(int(ti->clips[0].video_streams[0].rate), rate);
        QCOMPARE(ti->chapter_count, 2u);
        bd_free_title_info(ti);
        bd_close(bd);
        QVERIFY2(log.has(S("UHD disc type: 5, ") + flags + S(", HDR10+: 0, Dolby Vision: 0")),
                 qPrintable(log.lines.join('\n')));
        QVERIFY2(log.has(S("Detected 4K UltraHD")), qPrintable(log.lines.join('\n')));
        // These messages would show that libbluray met extension data it does not know or could
        // not parse. The checks above could still pass then, so their absence is tested by itself.
        QVERIFY2(!log.has(S("unknown data in extension")) && !log.has(S("unhandled extension")) &&
                     !log.has(S("error parsing static metadata")),
                 qPrintable(log.lines.join('\n')));
    }

    const ClipVideo v = clipVideo(out + S("/BDMV/CLIPINF/00000.clpi"));
    QVERIFY(v.read);
    QCOMPARE(v.version, uint32_t(0x30333030));
    QCOMPARE(int(v.stream.coding_type), 0x24);
    QCOMPARE(int(v.stream.format), format);
    QCOMPARE(int(v.stream.rate), rate);
    QCOMPARE(int(v.stream.dynamic_range_type), range);
    QCOMPARE(int(v.stream.color_space), space);
    QCOMPARE(int(v.stream.hdr_plus_flag), 0);

    // The playlist's static HDR metadata: the stream's mastering display and light levels.
    const QByteArray mpls = readAll(out + S("/BDMV/PLAYLIST/00000.mpls"));
    // 16 is where a playlist keeps the address of its extension data, and 3.5 is the block with
    // the static metadata.
    const QByteArray hdr = extensionBlock(mpls, 16, 3, 5);
    if (range == 1) {
        // Four bytes of length, four with the number of sets, then one set of 28 bytes starting at
        // offset 8. In it the colour points begin at 12 with 2 bytes per coordinate, in the order
        // green, blue, red, white, hence red x at 12 + 8 = 20 and white x at 24. The peak changes
        // its unit on the way: 10000000 steps of 0.0001 become 1000 cd/m2, while the black level
        // stays 50 steps.
        QCOMPARE(hdr.size(), 4 + 4 + 28);
        QCOMPARE(int(uint8_t(hdr[4])), 1);        // one metadata set
        QCOMPARE(int(uint8_t(hdr[8]) >> 4), 1);   // HDR10
        QCOMPARE(be16(hdr, 12), uint16_t(13250)); // green x, the SEI's first
        QCOMPARE(be16(hdr, 20), uint16_t(34000)); // red x
        QCOMPARE(be16(hdr, 24), uint16_t(15635)); // white point x
        QCOMPARE(be16(hdr, 28), uint16_t(1000));  // peak, cd/m2
        QCOMPARE(be16(hdr, 30), uint16_t(50));    // black, 0.0001 cd/m2
        QCOMPARE(be16(hdr, 32), uint16_t(1000));  // MaxCLL
        QCOMPARE(be16(hdr, 34), uint16_t(400));   // MaxFALL
    } else {
        QVERIFY(hdr.isEmpty());
    }
}

// A copied title shows the source's very pictures and keeps its HDR10 SEI.
void TestUltraHd::copiedFramesAndMetadata() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    const QByteArray json =
        QStringLiteral(R"({"disc": "uhd", "titles": [{"video": "%1"}]})").arg(m_hdr10).toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    const QString stream = out + S("/BDMV/STREAM/00000.m2ts");
    const QStringList source = framemd5(m_hdr10);
    // Pins the number of pictures first; two runs that both failed would give two empty lists, and
    // those would compare as equal.
    QCOMPARE(source.size(), 24);
    QCOMPARE(framemd5(stream), source);
    const QString side = sideData(stream);
    QVERIFY2(side.contains(S("Mastering display metadata")), qPrintable(side));
    QVERIFY2(side.contains(S("max_content=1000")) && side.contains(S("max_average=400")),
             qPrintable(side));
    QVERIFY2(side.contains(S("color_transfer=smpte2084")), qPrintable(side));
}

// HEVC that cannot be copied (keyframes two seconds apart) is coded again with
// x265's Ultra HD settings: still 10-bit HDR10 with its metadata, legal GOPs.
void TestUltraHd::convertedKeepsHdr() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // The ultrafast preset keeps the 2160p encoding short; what is tested here does not depend on
    // picture quality.
    const QByteArray json = QStringLiteral(R"({"disc": "uhd", "prepare": {"preset": "ultrafast"},
        "titles": [{"video": "%1"}]})")
                                .arg(m_longGop)
                                .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    const QString stream = out + S("/BDMV/STREAM/00000.m2ts");
    const QString side = sideData(stream);
    QVERIFY2(side.contains(S("pix_fmt=yuv420p10le")), qPrintable(side));
    QVERIFY2(side.contains(S("color_transfer=smpte2084")) &&
                 side.contains(S("color_primaries=bt2020")),
             qPrintable(side));
    QVERIFY2(side.contains(S("Mastering display metadata")) && side.contains(S("max_content=1000")),
             qPrintable(side));
    // Prints the flags of each video packet, where K marks a keyframe, so counting the letter
    // counts the keyframes. At one per second, 49 frames have them at 0, 24 and 48: three at
    // least, where the source has two.
    const QString keys =
        testclips::ffprobe({S("-v"), S("error"), S("-select_streams"), S("v:0"), S("-show_entries"),
                            S("packet=flags"), S("-of"), S("csv=p=0"), stream});
    QVERIFY2(keys.count(S("K")) >= 3, qPrintable(keys)); // 49 frames at 24: a keyframe a second
    const ClipVideo v = clipVideo(out + S("/BDMV/CLIPINF/00000.clpi"));
    // Every keyframe (an IRAP picture) is an entry point.
    QCOMPARE(v.entryPoints, int(keys.count(S("K"))));
    QCOMPARE(int(v.stream.coding_type), 0x24);
    QCOMPARE(int(v.stream.format), 8);
    QCOMPARE(int(v.stream.dynamic_range_type), 1);
}

// A menu over 2160p titles: its page plays in libbluray's HDMV player and its
// button starts the title.
void TestUltraHd::menuDiscPlays() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The page is 1920x1080 although the title is 2160p. The two button images differ in colour
    // for the selected and the activated state.
    QImage bg(1920, 1080, QImage::Format_RGB32);
    bg.fill(qRgb(20, 40, 90));
    QVERIFY(bg.save(dir.filePath(S("bg.png"))));
    QImage sel(200, 80, QImage::Format_RGB32);
    sel.fill(qRgb(200, 30, 30));
    QVERIFY(sel.save(dir.filePath(S("sel.png"))));
    QImage act(200, 80, QImage::Format_RGB32);
    act.fill(qRgb(30, 200, 30));
    QVERIFY(act.save(dir.filePath(S("act.png"))));
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // titleIndex counts from 0, titles on the disc from 1: index 0 is the title that the player
    // reports as title 1 further down.
    const QByteArray json = QStringLiteral(R"({"disc": "uhd",
        "titles": [{"video": "%1"}],
        "menus": [{"background": "bg.png", "seconds": 2, "buttons": [
            {"selectedImage": "sel.png", "activatedImage": "act.png", "x": 860, "y": 900,
             "commands": [{"cmd": "VM_Branch_JumpTitle", "args": {"titleIndex": 0}}]}]}]})")
                                .arg(m_hdr10)
                                .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    // The menu's files are Ultra HD files too.
    const ClipVideo ig = clipVideo(out + S("/BDMV/CLIPINF/00001.clpi"));
    QVERIFY(ig.read);
    QCOMPARE(ig.version, uint32_t(0x30333030));
    QCOMPARE(readAll(out + S("/BDMV/PLAYLIST/00000.mpls")).mid(4, 4), QByteArray("0300"));

    {
        discplayer::Setup setup;
        // The checks below look for title changes, playlist changes and an HDMV error, so these
        // three kinds are asked for.
        setup.kinds = {BD_EVENT_TITLE, BD_EVENT_PLAYLIST, BD_EVENT_ERROR};
        discplayer::Player player(out, setup);
        QVERIFY(player.bd);
        // The disc starts in the still menu's SDR, not in the title's HDR10.
        QCOMPARE(int(bd_get_disc_info(player.bd)->initial_dynamic_range_type), 0);
        // Starts playback with navigation, in which the disc's own commands run. It has to come
        // before the reading and the key press.
        QVERIFY(bd_play(player.bd));
        // A reference and not a copy, so that the conditions given to readUntil see the events
        // that arrive while it reads.
        const QList<discplayer::Event>& events = player.events;
        // Waits until something of the menu has been drawn. Pressing Enter earlier could come
        // before there is a button to activate.
        QVERIFY(player.readUntil([&] { return !player.overlay.drawn.isEmpty(); }));
        QVERIFY(events.contains({BD_EVENT_PLAYLIST, 0}));
        // The time -1 means that no playback position is given. A result above 0 says that the key
        // changed the selection or activated a button; 0 would mean that it was accepted without
        // effect.
        QVERIFY(bd_user_input(player.bd, -1, BD_VK_ENTER) > 0);
        // Title 1 plays its own playlist, 2 (after the menu's 0 and the titles' 1).
        QVERIFY(player.readUntil([&] { return events.contains({BD_EVENT_PLAYLIST, 2}); }));
        QVERIFY(events.contains({BD_EVENT_TITLE, 1}));
        QVERIFY(!events.contains({BD_EVENT_ERROR, BD_ERROR_HDMV}));
    }

    // preview draws the 1920x1080 page of the Ultra HD disc.
    const Run r = runCli({S("preview"), out, S("--out"), dir.filePath(S("preview"))});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QCOMPARE(QImage(dir.filePath(S("preview/menu0-page.png"))).size(), QSize(1920, 1080));
}

// The image of an Ultra HD disc for 66 GB media opens in libbluray as that disc.
void TestUltraHd::imageForBd66() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile f(dir.filePath(S("p.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The 1080p SDR clip keeps this build small. An Ultra HD disc does not need 2160p or HDR
    // video, and libbluray is still expected to report one below.
    f.write(QStringLiteral(R"({"disc": "uhd", "titles": [{"video": "%1"}]})").arg(m_sdr).toUtf8());
    f.close();
    bdforge::Project project;
    QStringList errors;
    QVERIFY2(bdforge::loadProject(dir.filePath(S("p.json")), &project, &errors),
             qPrintable(errors.join('\n')));
    DiscImage image;
    // Media and volume label belong to the image and not to the project, so they are set on it
    // before the build. The label is read back through libbluray below.
    image.setMedia(DISC_MEDIA_BD66);
    image.setVolumeLabel(S("UHD"));
    CBDMixInfo job;
    const QString iso = dir.filePath(S("disc.iso"));
    QCOMPARE(bdforge::buildProjectImage(project, iso, image, &job), 0);
    LogCapture log;
    // Given the path of an image file, bd_open reads the disc through libbluray's own UDF reader.
    // This tests the file system as well as the files in it.
    BLURAY* bd = bd_open(QFile::encodeName(iso).constData(), nullptr);
    QVERIFY(bd);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
    QVERIFY(info && info->bluray_detected);
    QCOMPARE(QString::fromUtf8(info->udf_volume_id), S("UHD"));
    BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(ti);
    QCOMPARE(int(ti->clips[0].video_streams[0].coding_type), 0x24);
    bd_free_title_info(ti);
    bd_close(bd);
    QVERIFY2(log.has(S("Detected 4K UltraHD")), qPrintable(log.lines.join('\n')));
}

// Without "disc": "uhd" HEVC is converted to H.264 as ever and the files stay
// Blu-ray files: version 0200, no extension data.
void TestUltraHd::standardProjectUnchanged() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // The source is HEVC that an Ultra HD project copies, as the plan rows show, so the missing
    // "disc" key is what leads to H.264 here.
    const QByteArray json = QStringLiteral(R"({"prepare": {"preset": "ultrafast"},
        "titles": [{"video": "%1"}]})")
                                .arg(m_sdr)
                                .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    const QByteArray index = readAll(out + S("/BDMV/index.bdmv"));
    QCOMPARE(index.mid(4, 4), QByteArray("0200"));
    // An address of 0 means no extension data. The exact size on the next line also makes sure
    // that nothing was appended to the index without an address pointing to it.
    QCOMPARE(be32(index, 12), 0u);
    QCOMPARE(index.size(), 108 + 12);
    const QByteArray mpls = readAll(out + S("/BDMV/PLAYLIST/00000.mpls"));
    QCOMPARE(mpls.mid(4, 4), QByteArray("0200"));
    QCOMPARE(be32(mpls, 16), 0u);
    const ClipVideo v = clipVideo(out + S("/BDMV/CLIPINF/00000.clpi"));
    QCOMPARE(v.version, uint32_t(0x30323030));
    QCOMPARE(int(v.stream.coding_type), 0x1B);
}

// quick --uhd keeps the 4K HDR video and writes an Ultra HD project and disc.
void TestUltraHd::quickUltraHd() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    const QString projectFile = dir.filePath(S("q.json"));
    // The disc and its project file come from one call, so the project written can be given to
    // check below and must be accepted as an Ultra HD project again.
    const Run r = runCli({S("quick"), out, m_hdr10, S("--uhd"), S("--write-project"), projectFile});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(S("copy video HEVC Main 10 3840x2160")), qPrintable(r.out));
    QVERIFY(readAll(projectFile).contains("\"disc\": \"uhd\""));
    const Run check = runCli({S("check"), S("--json"), projectFile});
    QVERIFY2(check.exitCode == 0 && check.out.contains(S("\"disc\": \"uhd\"")),
             qPrintable(check.out + check.err));
    QCOMPARE(readAll(out + S("/BDMV/index.bdmv")).mid(4, 4), QByteArray("0300"));
    // Every playlist and clip information (menus, pop-ups, titles) is an Ultra HD file.
    for (const QString& folder : {S("PLAYLIST"), S("CLIPINF")}) {
        const QDir d(out + S("/BDMV/") + folder);
        // An empty folder would let the loop below pass without testing anything.
        QVERIFY(!d.entryList(QDir::Files).isEmpty());
        for (const QString& f : d.entryList(QDir::Files))
            QVERIFY2(readAll(d.filePath(f)).mid(4, 4) == QByteArray("0300"),
                     qPrintable(folder + S("/") + f));
    }
    const ClipVideo v = clipVideo(out + S("/BDMV/CLIPINF/00002.clpi")); // after the menu's two
    QCOMPARE(int(v.stream.coding_type), 0x24);
    QCOMPARE(int(v.stream.format), 8);
    QCOMPARE(int(v.stream.dynamic_range_type), 1);
}

// PGS subtitles are muxed into a copied HEVC title; the video stays as it was.
void TestUltraHd::subtitlesOnHevcTitle() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sup = dir.filePath(S("subs.sup"));
    // Shown from 0.1 to 0.6 seconds, inside the 24 / 25 = 0.96 seconds of the HLG clip.
    QVERIFY(supfile::write(sup, 1920, 1080, 0.1, 0.6));
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // Both paths go into one arg call, which replaces the markers in a single pass. With two calls
    // in a row, a "%" and digit in the first path could be taken for a marker.
    const QByteArray json = QStringLiteral(R"({"disc": "uhd",
        "titles": [{"video": "%1", "subtitles": [{"file": "%2", "lang": "eng"}]}]})")
                                .arg(m_hlg, sup)
                                .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    BLURAY* bd = bd_open(QFile::encodeName(out).constData(), nullptr);
    QVERIFY(bd);
    BLURAY_TITLE_INFO* ti = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(ti);
    QCOMPARE(int(ti->clips[0].video_streams[0].coding_type), 0x24);
    QCOMPARE(int(ti->clips[0].pg_stream_count), 1);
    // The language is an array of unsigned bytes ended by a zero; QByteArray wants char and reads
    // up to that zero.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(ti->clips[0].pg_streams[0].lang)),
             QByteArray("eng"));
    bd_free_title_info(ti);
    bd_close(bd);
    // The pictures must be those of the source although a second kind of stream now shares the
    // file with them.
    QCOMPARE(framemd5(out + S("/BDMV/STREAM/00000.m2ts")), framemd5(m_hlg));
    const ClipVideo v = clipVideo(out + S("/BDMV/CLIPINF/00000.clpi"));
    QCOMPARE(int(v.stream.color_space), 2);
}

// A first-play video on an Ultra HD disc: its playlist is an Ultra HD playlist
// and the player starts in its range.
void TestUltraHd::firstPlayClip() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // The ranges differ on purpose, HDR10 for the first-play clip and SDR for the title, so the
    // checks below can tell which of the two a value was taken from.
    const QByteArray json =
        QStringLiteral(R"({"disc": "uhd", "firstPlay": "%1", "titles": [{"video": "%2"}]})")
            .arg(m_hdr10, m_sdr)
            .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    BLURAY* bd = bd_open(QFile::encodeName(out).constData(), nullptr);
    QVERIFY(bd);
    QCOMPARE(int(bd_get_disc_info(bd)->initial_dynamic_range_type), 1);
    bd_close(bd);
    // Playlist 1 after the titles' playlist 0: the first-play clip, HDR10 with its metadata.
    const QByteArray mpls = readAll(out + S("/BDMV/PLAYLIST/00001.mpls"));
    QCOMPARE(mpls.mid(4, 4), QByteArray("0300"));
    // 4 + 4 + 28 bytes: the two leading fields and one metadata set, as taken apart in
    // copiedClips.
    QCOMPARE(extensionBlock(mpls, 16, 3, 5).size(), 36);
    const ClipVideo v = clipVideo(out + S("/BDMV/CLIPINF/00001.clpi"));
    QCOMPARE(int(v.stream.dynamic_range_type), 1);
    // The index's flags are the titles': SDR only.
    const QByteArray index = readAll(out + S("/BDMV/index.bdmv"));
    // In the index the address of the extension data lies at 12, and block 3.1 holds the disc's
    // flags. The HDR10 first-play clip must not show up in them, although it decides the range the
    // player starts in.
    QCOMPARE(int(uint8_t(extensionBlock(index, 12, 3, 1)[6])), int(BD_DISC_HAS_SDR));
}

// A Blu-ray H.264 title on an Ultra HD disc keeps its stream; its clip
// information is the disc's version and reads back the same otherwise.
void TestUltraHd::h264TitleBeside() {
    // Two seconds at 23.976 frames per second, long enough for the two entry points expected
    // below.
    const QString h264 =
        testclips::h264Ac3(S("uhd-h264-1080p.m2ts"), 1920, 1080, S("24000/1001"), 2);
    QVERIFY(!h264.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    // The H.264 title comes first and so gets clip 00000, the HEVC one 00001; the checks below
    // rely on this order.
    const QByteArray json =
        QStringLiteral(R"({"disc": "uhd", "titles": [{"video": "%1"}, {"video": "%2"}]})")
            .arg(h264, m_hdr10)
            .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    const ClipVideo avc = clipVideo(out + S("/BDMV/CLIPINF/00000.clpi"));
    QVERIFY(avc.read);
    QCOMPARE(avc.version, uint32_t(0x30333030));
    QCOMPARE(int(avc.stream.coding_type), 0x1B);
    QCOMPARE(int(avc.stream.format), 6);
    QCOMPARE(avc.entryPoints, 2); // a keyframe a second
    // The backup copy has to match byte for byte, so a version changed in one of the two files
    // alone would be noticed.
    QCOMPARE(readAll(out + S("/BDMV/BACKUP/CLIPINF/00000.clpi")),
             readAll(out + S("/BDMV/CLIPINF/00000.clpi")));
    QCOMPARE(clipVideo(out + S("/BDMV/CLIPINF/00001.clpi")).version, uint32_t(0x30333030));
}

// verify tells an Ultra HD disc and the dynamic range of its video.
void TestUltraHd::verifySaysUltraHd() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    const QByteArray json =
        QStringLiteral(R"({"disc": "uhd", "titles": [{"video": "%1"}, {"video": "%2"}]})")
            .arg(m_hdr10, m_hlg)
            .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    const Run r = runCli({S("verify"), out});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    // The HLG title counts as SDR, because its clip is stored with range 0; the line for it below
    // reads SDR BT.2020 accordingly. The start in HDR10 is that of the first title.
    QVERIFY2(r.out.contains(S("Ultra HD Blu-ray (0300): 4K, HDR10 and SDR, starts in HDR10")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(S("video HEVC (0x24) PID 0x1011 2160p 23.976 HDR10 BT.2020")),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(S("video HEVC (0x24) PID 0x1011 1080p 25 SDR BT.2020")),
             qPrintable(r.out));
}

// The size of an Ultra HD disc is that of its HEVC kept as it is, on a BD-50 at
// least; the same project on a standard disc converts the video.
void TestUltraHd::sizeEstimate() {
    for (const bool ultraHd : {true, false}) {
        // The first marker becomes either the whole "disc" member with its comma or nothing, so
        // both texts are valid JSON and differ in that member alone.
        const QByteArray json = QStringLiteral(R"({%1"titles": [{"video": "%2"}]})")
                                    .arg(ultraHd ? S(R"("disc": "uhd", )") : QString(), m_hdr10)
                                    .toUtf8();
        bdforge::Project project;
        QStringList errors;
        QVERIFY2(bdforge::parseProject(json, QDir::tempPath(), &project, &errors),
                 qPrintable(errors.join('\n')));
        // Made anew in each round, so the second estimate cannot use anything the first one has
        // analysed.
        InputAnalyses analyses;
        DiscSizeEstimate estimate;
        QString error;
        QVERIFY2(
            bdforge::estimateProjectSize(project, &analyses, DISC_MEDIA_NONE, &estimate, &error),
            qPrintable(error));
        QCOMPARE(estimate.clips.size(), 1);
        // A rate of 0 stands for video that is copied and has no bitrate to choose; a converted
        // clip has one. The comparison thus expects 0 for the Ultra HD project and another value
        // for the standard one.
        QCOMPARE(estimate.clips[0].videoKbps == 0, ultraHd);
        // The clip lasts a second and would fit on either size, so it is the disc kind and not the
        // amount of data that leads to the BD-50.
        QCOMPARE(estimate.media, ultraHd ? DISC_MEDIA_BD50 : DISC_MEDIA_BD25);
    }
}

// Text subtitles over 2160p video are drawn on the 1920x1080 graphics plane.
void TestUltraHd::textSubtitlesOn2160p() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString srt = dir.filePath(S("subs.srt"));
    QFile f(srt);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Shown from 0.1 to 0.8 seconds, inside the clip's 24 frames at 23.976, about one second.
    f.write("1\n00:00:00,100 --> 00:00:00,800\nHello\n");
    f.close();
    const QString out = dir.filePath(S("disc"));
    QStringList errors;
    int rc = -1;
    const QByteArray json = QStringLiteral(R"({"disc": "uhd",
        "titles": [{"video": "%1", "subtitles": [{"file": "%2", "lang": "eng"}]}]})")
                                .arg(m_hdr10, srt)
                                .toUtf8();
    QVERIFY2(buildProjectText(dir.path(), json, out, &errors, &rc), qPrintable(errors.join('\n')));
    const QString probe =
        testclips::ffprobe({S("-v"), S("error"), S("-select_streams"), S("s"), S("-show_entries"),
                            S("stream=codec_name,width,height"), S("-of"), S("csv=p=0"),
                            out + S("/BDMV/STREAM/00000.m2ts")});
    // ffprobe names the stream once in the program and once on its own.
    const QStringList lines = probe.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Without a subtitle stream ffprobe prints nothing, and the loop below would pass without
    // comparing a line.
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines)
        QCOMPARE(line.trimmed(), S("hdmv_pgs_subtitle,1920,1080"));
}

// Supplies main, which runs the slots of the class. The moc file has to be included after the
// class, since Q_OBJECT is used in a source file and the generated code needs the full definition.
QTEST_MAIN(TestUltraHd)
#include "tst_ultrahd.moc"
