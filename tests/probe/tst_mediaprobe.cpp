// The media probe against the real MediaInfo, on clips made with the ffmpeg CLI.

#include "clipinfo_fixture.h"
#include "support/testclips.h"
#include <bdforge/muxer/titleobject.h>
#include <bdforge/probe/mediaprobe.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <memory>

using clipinfo_fixture::Stream;

namespace {

// Input arguments for a generated test picture. Size "1280x720" and rate "25" give
// "testsrc2=size=1280x720:rate=25"; the rate may also be a fraction such as 24000/1001.
QStringList lavfiVideo(const QString& size, const QString& rate) {
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc2=size=%1:rate=%2").arg(size, rate)};
}

QStringList lavfiAudio(int sampleRate, const QString& offset = QString()) {
    QStringList a;
    // ffmpeg applies -itsoffset to the input that follows it, so it has to come before this
    // input's -i and leaves the video input alone.
    if (!offset.isEmpty())
        a << QStringLiteral("-itsoffset") << offset;
    a << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
      << QStringLiteral("sine=frequency=440:sample_rate=%1").arg(sampleRate);
    return a;
}

// Goes after the inputs, where -t limits the output. The lavfi sources here have no end of their
// own, so a clip made without it would never finish.
QStringList seconds(double s) {
    return {QStringLiteral("-t"), QString::number(s)};
}

QStringList h264(bool fixedRate = true) {
    return testclips::h264Args(fixedRate);
}

QStringList mpegVideo(const QString& codec, const QString& gop, bool interlaced) {
    QStringList a{QStringLiteral("-c:v"), codec, QStringLiteral("-b:v"), QStringLiteral("5M"),
                  QStringLiteral("-g"),   gop};
    // Both flags are needed for interlaced coding, one for the transform and one for motion
    // estimation; -top 1 marks the top field as first. The picture source stays the same, so the
    // scanning type comes from the encoder alone.
    if (interlaced)
        a << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme") << QStringLiteral("-top")
          << QStringLiteral("1");
    return a;
}

QStringList audio(const QString& codec, int channels) {
    QStringList a{QStringLiteral("-c:a"), codec, QStringLiteral("-ac"), QString::number(channels)};
    // ffmpeg counts its DTS encoder as experimental and refuses to use it without -strict -2.
    if (codec == QLatin1String("dca"))
        a << QStringLiteral("-strict") << QStringLiteral("-2");
    return a;
}

QStringList m2ts() {
    return testclips::m2tsMuxArgs(1);
}

QStringList matroska() {
    return {QStringLiteral("-f"), QStringLiteral("matroska")};
}

// Two display sets (composition and end segments) of a presentation-graphics stream.
QByteArray minimalPgs() {
    QByteArray out;
    // Writes one segment as it stands in a .sup file: the letters PG, the presentation time, a
    // decoding time left at 0, the type, the payload length and then the payload. The length field
    // has 16 bits, so a payload must stay below 65536 bytes.
    const auto segment = [&out](uint32_t pts, uint8_t type, const QByteArray& data) {
        bdforge::BitWriter bw;
        bw.putString("PG");
        bw.put32(pts);
        bw.put32(0);
        bw.put8(type);
        bw.put16(uint32_t(data.size()));
        out += QByteArray(reinterpret_cast<const char*>(bw.data()), int(bw.size())) + data;
    };
    // Times count in 90 kHz ticks, so the two sets fall at 45000 (0.5 s) and 90000 (1 s), both
    // inside the two-second clips that use this stream.
    for (int i = 0; i < 2; ++i) {
        bdforge::BitWriter pcs;
        pcs.put16(1920);
        pcs.put16(1080);
        pcs.put8(0x10); // 23.976
        // The composition number, 0 and then 1, tells the two display sets apart.
        pcs.put16(uint32_t(i));
        pcs.put8(0x80); // epoch start
        pcs.put8(0);
        pcs.put8(0);
        pcs.put8(0); // no objects
        const uint32_t pts = 45000u * uint32_t(i + 1);
        segment(pts, 0x16, QByteArray(reinterpret_cast<const char*>(pcs.data()), int(pcs.size())));
        // The end segment closes the display set and has no payload, so its length field is 0.
        segment(pts, 0x80, QByteArray());
    }
    return out;
}

// Creates the parent folders first, so the layouts in clipInfoLanguages() can name files in
// folders that do not exist yet. A short write counts as failure, as does a file that cannot be
// opened.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The probe's messages show the file name with native separators, so the expected text in
// refusals() has to be converted the same way.
QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

// Most tests build a clip from the argument helpers above, run parseMedia() on it and compare the
// tracks added to a TitleObject. The temporary folder and the two subtitle inputs are shared by
// the whole run; each test uses a title of its own.
class TestMediaProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void tracks_data();
    void tracks();
    void unknownFrameRate();
    void delay();
    void pgsTrack();
    void refusals_data();
    void refusals();
    void refusalKeepsEarlierTracks();
    void unopenable_data();
    void unopenable();
    void nonAsciiFileName();

    void clipInfoFixtureReadsBack();
    void clipInfoLanguages_data();
    void clipInfoLanguages();
    void clipInfoOnlyForBluRayStreams();
    void clipInfoLanguageGoesToFirstTrackOfThatNumber();

private:
    QString clip(const QString& name, const QStringList& args);

    QTemporaryDir m_tmp;
    QString m_subtitles; // SubRip input for the text-stream clips
    QString m_pgs;       // presentation-graphics input
};

// Returns an empty path on failure and prints ffmpeg's error as a warning, since the check in CLIP
// carries just a fixed text.
QString TestMediaProbe::clip(const QString& name, const QStringList& args) {
    QString error;
    const QString path = testclips::generate(name, args, &error);
    if (path.isEmpty())
        qWarning("ffmpeg failed for %s: %s", qPrintable(name), qPrintable(error));
    return path;
}

// A macro rather than a function because a failing QVERIFY2 must return from the test itself, and
// because it declares the path variable there. The arguments are variadic since commas inside
// braces, as in QStringList{"-i", m_pgs}, split macro arguments. It expands to two statements, so
// it cannot be the body of an if without braces.
#define CLIP(var, name, ...)                                                                       \
    const QString var = clip(name, __VA_ARGS__);                                                   \
    QVERIFY2(!var.isEmpty(), "test clip could not be made")

// QtTest runs this before the data functions too, so refusals_data() and unopenable_data() can
// already use the files and the folder set up here.
void TestMediaProbe::initTestCase() {
    QVERIFY(m_tmp.isValid());
    m_subtitles = m_tmp.filePath(QStringLiteral("subs.srt"));
    // The first cue ends at 0.9 s, so it lies inside the one-second clip that the ASS row of
    // refusals_data() makes from this file.
    QVERIFY(writeFile(m_subtitles, "1\n00:00:00,200 --> 00:00:00,900\nHello\n\n"
                                   "2\n00:00:01,000 --> 00:00:01,500\nWorld\n"));
    m_pgs = m_tmp.filePath(QStringLiteral("subs.sup"));
    QVERIFY(writeFile(m_pgs, minimalPgs()));
}

// --- Streams a disc can carry --------------------------------------------------------------

void TestMediaProbe::tracks_data() {
    // Rows must stream their values in the order of these columns and with the same types. The
    // test then fetches them by column name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("videoName");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("scanning");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<QString>("audioName");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("kHz");
    QTest::addColumn<QString>("lang");

    const QString avc = QStringLiteral("V_MPEG4/ISO/AVC");
    QTest::newRow("H.264 1080p 23.976, AC-3 stereo")
        << "probe-h264-1080p.m2ts"
        << (lavfiVideo("1920x1080", "24000/1001") + lavfiAudio(48000) + seconds(2) + h264() +
            audio("ac3", 2) + m2ts())
        << "H.264" << avc << 1920 << 1080 << "p"
        << "23.976"
        << "AC3"
        << "A_AC3" << 2 << 48 << "";
    // The sample rate is expected in whole kilohertz with the fraction dropped, so 44100 Hz reads
    // as 44. This is also the mono case.
    QTest::newRow("H.264 720p 50, AC-3 44.1 kHz mono")
        << "probe-h264-720p.m2ts"
        << (lavfiVideo("1280x720", "50") + lavfiAudio(44100) + seconds(2) + h264() +
            audio("ac3", 1) + m2ts())
        << "H.264" << avc << 1280 << 720 << "p"
        << "50.000"
        << "AC3"
        << "A_AC3" << 1 << 44 << "";
    // A 5.1 layout counts as 6 channels, the low-frequency channel included. The true passed to
    // mpegVideo() is what makes the expected scanning "i" rather than "p".
    QTest::newRow("MPEG-2 576i, E-AC-3 5.1")
        << "probe-mpeg2-576i.m2ts"
        << (lavfiVideo("720x576", "25") + lavfiAudio(48000) + seconds(2) +
            mpegVideo("mpeg2video", "25", true) + audio("eac3", 6) + m2ts())
        << "MPEG-2"
        << "V_MPEG-2" << 720 << 576 << "i"
        << "25.000"
        << "EAC3"
        << "A_EAC3" << 6 << 48 << "";
    // x264 codes interlaced pictures as MBAFF frames.
    QTest::newRow("H.264 1080i 29.97 MBAFF, AC-3 5.1")
        << "probe-h264-1080i.m2ts"
        << (lavfiVideo("1920x1080", "30000/1001") + lavfiAudio(48000) + seconds(2) + h264() +
            QStringList{"-flags", "+ildct+ilme"} + audio("ac3", 6) + m2ts())
        << "H.264" << avc << 1920 << 1080 << "i"
        << "29.970"
        << "AC3"
        << "A_AC3" << 6 << 48 << "";
    // The same MPEG-2 encoder without the interlaced flags, so the scanning must read "p". The 96
    // kHz source gives 96 in the last number column.
    QTest::newRow("MPEG-2 480p, LPCM 96 kHz 5.1")
        << "probe-mpeg2-480p-lpcm96.m2ts"
        << (lavfiVideo("720x480", "30000/1001") + lavfiAudio(96000) + seconds(2) +
            mpegVideo("mpeg2video", "15", false) + audio("pcm_bluray", 6) + m2ts())
        << "MPEG-2"
        << "V_MPEG-2" << 720 << 480 << "p"
        << "29.970"
        << "LPCM"
        << "A_LPCM" << 6 << 96 << "";
    // The file name has to keep "mpeg1" in it: tracks() picks the expected codec type from the
    // name.
    QTest::newRow("MPEG-1, DTS") << "probe-mpeg1-dts.m2ts"
                                 << (lavfiVideo("720x480", "30000/1001") + lavfiAudio(48000) +
                                     seconds(2) + mpegVideo("mpeg1video", "15", false) +
                                     audio("dca", 2) + m2ts())
                                 << "MPEG-1"
                                 << "V_MPEG-1" << 720 << 480 << "p"
                                 << "29.970"
                                 << "DTS"
                                 << "A_DTS" << 2 << 48 << "";
    // MediaInfo's own three-letter code is kept as it gives it (the terminology
    // code), not looked up again from the name (which would give fre).
    QTest::newRow("H.264, AC-3 in French")
        << "probe-h264-ac3-fre.m2ts"
        << (lavfiVideo("1920x1080", "24000/1001") + lavfiAudio(48000) + seconds(2) + h264() +
            audio("ac3", 2) + QStringList{"-metadata:s:a:0", "language=fre"} + m2ts())
        << "H.264" << avc << 1920 << 1080 << "p"
        << "23.976"
        << "AC3"
        << "A_AC3" << 2 << 48 << "fra";
}

// The order of tracks is fixed: video at index 0, audio at index 1. The message starts with a
// marker text so that a successful probe that wrote to it, even an empty string, would be noticed.
void TestMediaProbe::tracks() {
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    CLIP(path, name, args);

    TitleObject title;
    QString message = QStringLiteral("untouched");
    QCOMPARE(parseMedia(&title, path, message), 0);
    QCOMPARE(message, QStringLiteral("untouched"));
    QCOMPARE(title.codecInfoCount(), 2);

    const CodecInfo* v = title.codecInfo(0);
    QTEST(v->displayName(), "videoName");
    QTEST(v->programName(), "videoCodec");
    // In a transport stream the track number is the stream's PID. The .m2ts clips here carry their
    // video at 0x1011 and their first audio at 0x1100.
    QCOMPARE(v->trackID(), 0x1011);
    QTEST(v->width(), "width");
    QTEST(v->height(), "height");
    QTEST(v->scanningText(), "scanning");
    QVERIFY(!v->scanningText().isNull());
    QTEST(v->fpsText(), "fps");
    QCOMPARE(v->fileList(), QStringList{path});
    // No column holds the codec type. It is 0 for the MPEG-1 row, found by its file name, and 1
    // for both H.264 and MPEG-2.
    QCOMPARE(v->codecType(), name.contains(QLatin1String("mpeg1")) ? 0 : 1);

    const CodecInfo* a = title.codecInfo(1);
    QTEST(a->displayName(), "audioName");
    QTEST(a->programName(), "audioCodec");
    QCOMPARE(a->trackID(), 0x1100);
    QTEST(a->channels(), "channels");
    QTEST(a->samplerate(), "kHz");
    QTEST(a->lang(), "lang");
    QCOMPARE(a->fileList(), QStringList{path});
}

void TestMediaProbe::unknownFrameRate() {
    // Without a fixed frame rate in its timing information MediaInfo reports none.
    CLIP(path, "probe-h264-vfr.m2ts",
         lavfiVideo("1280x720", "25") + lavfiAudio(48000) + seconds(2) + h264(false) +
             audio("ac3", 2) + m2ts());
    TitleObject title;
    QString message;
    QCOMPARE(parseMedia(&title, path, message), 0);
    QCOMPARE(title.codecInfoCount(), 2);
    // The source runs at 25 frames per second, so 23.976 cannot have been measured from this clip.
    // It is the value a video track gets when no rate is reported.
    QCOMPARE(title.codecInfo(0)->fpsText(), QStringLiteral("23.976"));
}

void TestMediaProbe::delay() {
    // The offset of 0.5 goes to the audio input alone, so the sound starts about 500 ms after the
    // picture.
    CLIP(late, "probe-audio-late.m2ts",
         lavfiVideo("1280x720", "25") + lavfiAudio(48000, "0.5") + seconds(2) + h264() +
             audio("ac3", 2) + m2ts());
    TitleObject title;
    QString message;
    QCOMPARE(parseMedia(&title, late, message), 0);
    QCOMPARE(title.codecInfoCount(), 2);
    QCOMPARE(title.codecInfo(0)->delay(), 0); // video tracks take no delay
    const int ms = title.codecInfo(1)->delay();
    // The range leaves room for whole audio frames: an AC-3 frame holds 1536 samples, which is 32
    // ms at 48 kHz, so the start need not fall on exactly 500 ms.
    QVERIFY2(ms > 450 && ms < 550, qPrintable(QString::number(ms)));
}

void TestMediaProbe::pgsTrack() {
    // The three maps take every input in order, so the subtitles become output stream 2, and
    // -streamid refers to that index when it sets the PID to 0x1200. Copying the subtitle stream
    // keeps it as presentation graphics instead of encoding it again.
    CLIP(path, "probe-pgs.m2ts",
         lavfiVideo("1920x1080", "24000/1001") + lavfiAudio(48000) +
             QStringList{"-i", m_pgs, "-map", "0", "-map", "1", "-map", "2"} + seconds(2) + h264() +
             audio("ac3", 2) + QStringList{"-c:s", "copy"} + m2ts() +
             QStringList{"-streamid", "2:0x1200"});
    TitleObject title;
    QString message;
    QCOMPARE(parseMedia(&title, path, message), 0);
    QCOMPARE(title.codecInfoCount(), 3);
    const CodecInfo* s = title.codecInfo(2);
    QCOMPARE(s->displayName(), QStringLiteral("PGS"));
    QCOMPARE(s->programName(), QStringLiteral("S_HDMV/PGS"));
    QCOMPARE(s->codecType(), 3);
    QCOMPARE(s->trackID(), 0x1200);
    // The clip names no language for the subtitles. QString compares null and empty as equal, so
    // this accepts either.
    QCOMPARE(s->lang(), QString());
    QCOMPARE(s->fileList(), QStringList{path});
}

// --- Streams a disc cannot carry -----------------------------------------------------------

void TestMediaProbe::refusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");  // %1 is the file name
    QTest::addColumn<QStringList>("kept"); // display names of the tracks that stay

    // The video is the first stream, so the refusal comes before a track is added and the list of
    // kept tracks is empty. The message is about the video although the clip has Opus audio as
    // well.
    QTest::newRow("VP9 video")
        << "probe-vp9.mkv"
        << (lavfiVideo("320x240", "25") + lavfiAudio(48000) + seconds(1) +
            QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime"} + audio("libopus", 2) +
            matroska())
        << 3
        << "Unsupported video stream in media file \"%1\" (ID:1, format:VP9, width:320, "
           "height:240, frame rate:25.000)."
        << QStringList();
    // The H.264 track comes before the refused audio and stays in the title. With no language
    // known, the message ends in "language:" with nothing after it.
    QTest::newRow("Vorbis audio")
        << "probe-vorbis.mkv"
        << (lavfiVideo("320x240", "25") + lavfiAudio(48000) + seconds(1) + h264() +
            audio("libvorbis", 2) + matroska())
        << 4
        << "Unsupported audio stream in media file \"%1\" (ID:2, format:Vorbis, channels:2, "
           "sample rate:48000, language:)."
        << QStringList{"H.264"};
    // The message prints the track number in decimal, so PID 0x1100 appears as 4352. The language
    // is given by name, English, not by the code eng that was put in the clip.
    QTest::newRow("AAC audio in English")
        << "probe-aac-eng.m2ts"
        << (lavfiVideo("1280x720", "25") + lavfiAudio(44100) + seconds(1) + h264() +
            audio("aac", 2) + QStringList{"-metadata:s:a:0", "language=eng"} + m2ts())
        << 4
        << "Unsupported audio stream in media file \"%1\" (ID:4352, format:AAC, channels:2, "
           "sample rate:44100, language:English)."
        << QStringList{"H.264"};
    // The text stream is third, so both the video and the audio are already in the title when code
    // 5 is returned.
    QTest::newRow("ASS subtitles")
        << "probe-ass.mkv"
        << (lavfiVideo("320x240", "25") + lavfiAudio(48000) +
            QStringList{"-i", m_subtitles, "-map", "0", "-map", "1", "-map", "2"} + seconds(1) +
            h264() + audio("ac3", 2) +
            QStringList{"-c:s", "ass", "-metadata:s:s:0", "language=ger"} + matroska())
        << 5 << "Unsupported text stream in media file \"%1\" (ID:3, format:ASS, language:German)."
        << QStringList{"H.264", "AC3"};
}

void TestMediaProbe::refusals() {
    QFETCH(QString, name);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(QStringList, kept);
    CLIP(path, name, args);

    TitleObject title;
    QString text = QStringLiteral("untouched");
    QTEST(parseMedia(&title, path, text), "code");
    // The file name is filled in here because the full path is not known until the clip has been
    // made.
    QCOMPARE(text, message.arg(shown(path)));
    QStringList names;
    // Comparing the whole list of names checks the number and order of the kept tracks along with
    // what they are.
    for (int i = 0; i < title.codecInfoCount(); ++i)
        names << title.codecInfo(i)->displayName();
    QCOMPARE(names, kept);
}

void TestMediaProbe::refusalKeepsEarlierTracks() {
    const QString good =
        testclips::h264Ac3(QStringLiteral("probe-good.m2ts"), 1280, 720, QStringLiteral("25"), 1.0);
    QVERIFY(!good.isEmpty());
    CLIP(bad, "probe-vorbis.mkv",
         lavfiVideo("320x240", "25") + lavfiAudio(48000) + seconds(1) + h264() +
             audio("libvorbis", 2) + matroska());

    TitleObject title;
    QString message;
    QCOMPARE(parseMedia(&title, good, message), 0);
    QCOMPARE(title.codecInfoCount(), 2);
    QCOMPARE(parseMedia(&title, bad, message), 4);
    QVERIFY(message.startsWith(QLatin1String("Unsupported audio stream")));
    QCOMPARE(title.codecInfoCount(), 3);
    // The track left by the refused file names that file as its source, not the one probed first.
    QCOMPARE(title.codecInfo(2)->fileList(), QStringList{bad});
}

void TestMediaProbe::unopenable_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content"); // written when not null

    QTest::newRow("missing file") << m_tmp.filePath(QStringLiteral("missing.m2ts")) << QByteArray();
    QTest::newRow("folder") << m_tmp.path() << QByteArray();
    QTest::newRow("empty name") << QString() << QByteArray();
    // The part before the NUL is the path of a good clip. A probe that passed the name on as a C
    // string would open that clip and find two tracks instead of none.
    QTest::newRow("name cut by a NUL")
        << (testclips::h264Ac3(QStringLiteral("probe-good.m2ts"), 1280, 720, QStringLiteral("25"),
                               1.0) +
            QChar(0) + QStringLiteral("x"))
        << QByteArray();
    // The one row with content: 4096 equal bytes in a file whose extension suggests a transport
    // stream. The file opens, but there are no streams to find in it.
    QTest::newRow("not media") << m_tmp.filePath(QStringLiteral("noise.m2ts"))
                               << QByteArray(4096, '\x5a');
}

void TestMediaProbe::unopenable() {
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    // A null array means that nothing is written, so the missing file stays missing and no attempt
    // is made to write over the folder.
    if (!content.isNull())
        QVERIFY(writeFile(path, content));

    TitleObject title;
    QString message = QStringLiteral("untouched");
    // Unlike a refused stream, a file that yields nothing returns 0 and leaves the message alone.
    // A caller can tell this case from success just by the number of tracks.
    QCOMPARE(parseMedia(&title, path, message), 0);
    QCOMPARE(title.codecInfoCount(), 0);
    QCOMPARE(message, QStringLiteral("untouched"));
}

void TestMediaProbe::nonAsciiFileName() {
    // The en dash lies outside Latin-1, so a conversion through that character set would lose it
    // even where the accented letter survives.
    const QString name = m_tmp.filePath(QStringLiteral("F\u00eate \u2013 clip.m2ts"));
    // A name that does not survive encoding and decoding could not be created on disk as intended,
    // so the test is skipped instead of blaming the probe.
    if (QFile::decodeName(QFile::encodeName(name)) != name)
        QSKIP("the local 8-bit encoding cannot hold the name");
    const QString source =
        testclips::h264Ac3(QStringLiteral("probe-good.m2ts"), 1280, 720, QStringLiteral("25"), 1.0);
    QVERIFY(!source.isEmpty());
    QVERIFY(QFile::copy(source, name));

    TitleObject title;
    QString message;
    QCOMPARE(parseMedia(&title, name, message), 0);
    QCOMPARE(title.codecInfoCount(), 2);
    QCOMPARE(title.codecInfo(0)->fileList(), QStringList{name});
}

// --- Languages from the clip information -----------------------------------------------

void TestMediaProbe::clipInfoFixtureReadsBack() {
    const QString path = m_tmp.filePath(QStringLiteral("fixture.clpi"));
    QVERIFY(clipinfo_fixture::write(
        path,
        {{0x1011, 0x1b, ""}, {0x1100, 0x81, "jpn"}, {0x1200, 0x90, "ger"}, {0x1800, 0x92, "ita"}}));
    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(path).constData());
    QVERIFY(cl);
    // The guard frees the structure even when one of the comparisons below fails and returns
    // early. It is set up after the null check, so it holds a real pointer.
    std::unique_ptr<CLPI_CL, void (*)(CLPI_CL*)> guard(cl, bd_free_clpi);
    QCOMPARE(int(cl->program.num_prog), 1);
    const CLPI_PROG& prog = cl->program.progs[0];
    QCOMPARE(int(prog.num_streams), 4);
    QCOMPARE(int(prog.streams[1].pid), 0x1100);
    // Building a QByteArray from the field reads up to its terminating NUL, so this also checks
    // that the three letters are properly ended.
    QCOMPARE(QByteArray(prog.streams[1].lang), QByteArray("jpn"));
    QCOMPARE(int(prog.streams[2].coding_type), 0x90);
    QCOMPARE(QByteArray(prog.streams[2].lang), QByteArray("ger"));
    QCOMPARE(QByteArray(prog.streams[3].lang), QByteArray("ita"));
}

namespace {

// The track numbers match those of the clip made in clipInfoLanguages(): video 0x1011, audio
// 0x1100 and subtitles 0x1200. A language given under another number would not reach these tracks.
QByteArray clipInfo(const QByteArray& audioLang, const QByteArray& pgsLang) {
    return clipinfo_fixture::build(
        {{0x1011, 0x1b, ""}, {0x1100, 0x81, audioLang}, {0x1200, 0x90, pgsLang}});
}

} // namespace

void TestMediaProbe::clipInfoLanguages_data() {
    // Each row lays out its own folder: the stream file, then (path, content) pairs.
    QTest::addColumn<QString>("media");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<QString>("audioLang");
    QTest::addColumn<QString>("pgsLang");

    // With this content, "jpn" and "ger" in a row mean the clip information was used, while "fra"
    // and an empty string mean that the stream's own languages were left in place.
    const QByteArray jpnGer = clipInfo("jpn", "ger");
    // The stream itself says French for the audio (MediaInfo gives fra) and nothing
    // for the subtitles.
    QTest::newRow("CLIPINF beside STREAM")
        << "BDMV/STREAM/00001.m2ts" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{jpnGer} << "jpn"
        << "ger";
    QTest::newRow("stream file name in capitals")
        << "BDMV/STREAM/00001.M2TS" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{jpnGer} << "jpn"
        << "ger";
    // In the CLIPINF folder the name must match up to the last dot: 00001.cut.m2ts does not take
    // 00001.clpi.
    QTest::newRow("CLIPINF file of another stream with the same stem")
        << "BDMV/STREAM/00001.cut.m2ts" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{jpnGer} << "fra"
        << "";
    QTest::newRow("beside the stream file") << "movie/00001.m2ts" << QStringList{"movie/00001.clpi"}
                                            << QList<QByteArray>{jpnGer} << "jpn"
                                            << "ger";
    // Beside the stream file the rule is looser than in CLIPINF: Feature.clpi is used although the
    // stream's name up to the last dot is Feature.part1.
    QTest::newRow("beside the stream file, of any name")
        << "movie/Feature.part1.m2ts" << QStringList{"movie/Feature.clpi"}
        << QList<QByteArray>{jpnGer} << "jpn"
        << "ger";
    // The two files hold different languages, so the result shows which was read. 00009.clpi does
    // not match stream 00004 and is passed over for the file beside the stream.
    QTest::newRow("CLIPINF without the file, one beside")
        << "disc/STREAM/00004.m2ts"
        << QStringList{"disc/CLIPINF/00009.clpi", "disc/STREAM/00004.clpi"}
        << QList<QByteArray>{clipInfo("spa", "ita"), jpnGer} << "jpn"
        << "ger";
    // Both files match the stream here, and the one in CLIPINF wins. The other would give spa and
    // ita.
    QTest::newRow("CLIPINF before beside")
        << "disc/STREAM/00004.m2ts"
        << QStringList{"disc/CLIPINF/00004.clpi", "disc/STREAM/00004.clpi"}
        << QList<QByteArray>{jpnGer, clipInfo("spa", "ita")} << "jpn"
        << "ger";
    QTest::newRow("no clip information")
        << "BDMV/STREAM/00001.m2ts" << QStringList() << QList<QByteArray>() << "fra"
        << "";
    // 300 equal bytes are not valid clip information. The test still expects code 0 and an
    // untouched message, so a bad file counts as none.
    QTest::newRow("unreadable clip information")
        << "BDMV/STREAM/00001.m2ts" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{QByteArray(300, '\x33')} << "fra"
        << "";
    // An empty language must not wipe out the one the stream gave, so the audio stays at fra.
    QTest::newRow("no language in the clip information")
        << "BDMV/STREAM/00001.m2ts" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{clipInfo("", "")} << "fra"
        << "";
    // Both codes have three characters, so the length alone would let them through. The quote and
    // the comma are what rule them out.
    QTest::newRow("language bytes that are not letters")
        << "BDMV/STREAM/00001.m2ts" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{clipInfo("j\"n", "g,r")} << "fra"
        << "";
    // Codes are put into lower case: JPN becomes jpn and Ger becomes ger.
    QTest::newRow("code in capitals")
        << "BDMV/STREAM/00001.m2ts" << QStringList{"BDMV/CLIPINF/00001.clpi"}
        << QList<QByteArray>{clipInfo("JPN", "Ger")} << "jpn"
        << "ger";
}

void TestMediaProbe::clipInfoLanguages() {
    QFETCH(QString, media);
    QFETCH(QStringList, files);
    QFETCH(QList<QByteArray>, contents);

    CLIP(source, "probe-pgs-fre.m2ts",
         lavfiVideo("1920x1080", "24000/1001") + lavfiAudio(48000) +
             QStringList{"-i", m_pgs, "-map", "0", "-map", "1", "-map", "2"} + seconds(2) + h264() +
             audio("ac3", 2) + QStringList{"-c:s", "copy", "-metadata:s:a:0", "language=fre"} +
             m2ts() + QStringList{"-streamid", "2:0x1200"});

    // Each row gets a folder named after its tag, such as layout-CLIPINF_beside_STREAM, so files
    // of one row cannot affect another. Tags must stay distinct, because QFile::copy() does not
    // overwrite an existing file.
    const QDir root(m_tmp.filePath(QStringLiteral("layout-%1")
                                       .arg(QTest::currentDataTag())
                                       .replace(QLatin1Char(' '), QLatin1Char('_'))));
    const QString path = root.filePath(media);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(QFile::copy(source, path));
    // Paths and contents are paired by index, so a row needs as many contents as files.
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(writeFile(root.filePath(files[i]), contents[i]));

    TitleObject title;
    QString message = QStringLiteral("untouched");
    QCOMPARE(parseMedia(&title, path, message), 0);
    QCOMPARE(message, QStringLiteral("untouched"));
    QCOMPARE(title.codecInfoCount(), 3);
    QCOMPARE(title.codecInfo(0)->lang(), QString()); // video takes none
    QTEST(title.codecInfo(1)->lang(), "audioLang");
    QTEST(title.codecInfo(2)->lang(), "pgsLang");
}

// Probes the same Matroska file before and after a matching .clpi is put beside it. The language
// must not change, which shows that the clip information is ignored for this container.
void TestMediaProbe::clipInfoOnlyForBluRayStreams() {
    CLIP(source, "probe-h264-ac3.mkv",
         lavfiVideo("320x240", "25") + lavfiAudio(48000) + seconds(1) + h264() + audio("ac3", 2) +
             matroska());
    const QString dir = m_tmp.filePath(QStringLiteral("mkv"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/clip.mkv");
    QVERIFY(QFile::copy(source, path));

    TitleObject before;
    QString message;
    QCOMPARE(parseMedia(&before, path, message), 0);
    QCOMPARE(before.codecInfoCount(), 2);
    // The fixture below uses number 2, so this makes sure it names the real audio track. Otherwise
    // the test would pass merely because the numbers differ.
    QCOMPARE(before.codecInfo(1)->trackID(), 2);

    QVERIFY(clipinfo_fixture::write(dir + QStringLiteral("/clip.clpi"), {{2, 0x81, "jpn"}}));
    TitleObject after;
    QCOMPARE(parseMedia(&after, path, message), 0);
    QCOMPARE(after.codecInfo(1)->lang(), before.codecInfo(1)->lang());
    QVERIFY(after.codecInfo(1)->lang() != QLatin1String("jpn"));
}

void TestMediaProbe::clipInfoLanguageGoesToFirstTrackOfThatNumber() {
    CLIP(french, "probe-h264-ac3-fre.m2ts",
         lavfiVideo("1920x1080", "24000/1001") + lavfiAudio(48000) + seconds(2) + h264() +
             audio("ac3", 2) + QStringList{"-metadata:s:a:0", "language=fre"} + m2ts());
    const QString plain =
        testclips::h264Ac3(QStringLiteral("probe-good.m2ts"), 1280, 720, QStringLiteral("25"), 1.0);
    QVERIFY(!plain.isEmpty());

    const QDir root(m_tmp.filePath(QStringLiteral("twofiles")));
    QVERIFY(root.mkpath(QStringLiteral("BDMV/STREAM")));
    QVERIFY(root.mkpath(QStringLiteral("BDMV/CLIPINF")));
    const QString second = root.filePath(QStringLiteral("BDMV/STREAM/00002.m2ts"));
    QVERIFY(QFile::copy(plain, second));
    // Clip information is written for the second file alone, so the jpn checked below can come
    // from nowhere else.
    QVERIFY(clipinfo_fixture::write(root.filePath(QStringLiteral("BDMV/CLIPINF/00002.clpi")),
                                    {{0x1011, 0x1b, ""}, {0x1100, 0x81, "jpn"}}));

    TitleObject title;
    QString message;
    QCOMPARE(parseMedia(&title, french, message), 0);
    // Each file adds a video and an audio track, which puts the audio tracks at indexes 1 and 3.
    // Both have PID 0x1100, so the track number alone does not tell them apart.
    QCOMPARE(parseMedia(&title, second, message), 0);
    QCOMPARE(title.codecInfoCount(), 4);
    QCOMPARE(title.codecInfo(1)->trackID(), 0x1100);
    QCOMPARE(title.codecInfo(3)->trackID(), 0x1100);
    // Looked up by track number over the whole title: the first file's track gets it.
    QCOMPARE(title.codecInfo(1)->lang(), QStringLiteral("jpn"));
    QCOMPARE(title.codecInfo(3)->lang(), QString());
}

QTEST_GUILESS_MAIN(TestMediaProbe)
#include "tst_mediaprobe.moc"
