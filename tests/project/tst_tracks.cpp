// A title's audio and subtitle tracks: every track of the video kept, the
// "audio" and "subtitles" lists, text subtitles drawn without tsMuxeR, the
// default and forced flags, checked on the built disc with libbluray's player
// and with ffprobe.

#include "support/discplayer.h"
#include "support/projectfixture.h"
#include "support/supfile.h"
#include "support/testclips.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/project/checkreport.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/project/tracks.h>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>
#include <libbluray/overlay.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using projectfixture::writeFile;

// libbluray 1.3.4 frees a subtitle decoder's state without its last
// presentation composition (pg_display_set_free leaves the pcs): every player
// that decodes subtitles loses it when it closes. Leak checks leave that alone.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by name. The pattern matches a leak with libbluray.so
    // anywhere in its stack, so a title info or handle that a test here forgets to free goes
    // unreported too.
    return "leak:libbluray.so\n";
}

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// One cue of `text` from `fromMs` to `toMs`, as SRT.
QByteArray srtCue(int n, int fromMs, int toMs, const char* text) {
    // Hours and minutes are fixed at zero, so a time must stay below 60 s. 1200 ms gives 1200 /
    // 1000 = 1 and 1200 % 1000 = 200, written 00:00:01,200.
    auto t = [](int ms) {
        return QStringLiteral("00:00:%1,%2")
            .arg(ms / 1000, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    // The last three values go in with one arg() call, so a percent sign followed by a digit in
    // the cue text is not taken for a marker. The blank line at the end closes the cue.
    return QStringLiteral("%1\n%2 --> %3\n%4\n\n")
        .arg(n)
        .arg(t(fromMs), t(toMs), QString::fromUtf8(text))
        .toUtf8();
}

// The script's resolution equals the test video's 1280x720, so positions and the font size need no
// scaling. The single cue starts at 1.50 s, which the track tests look for as 1500 ms.
const char* const kAss = "[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\n\n"
                         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                         "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                         "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                         "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                         "Style: Default,DejaVu Sans,48,&H0000FFFF,&H000000FF,&H00000000,"
                         "&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,30,1\n\n"
                         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                         "MarginV, Effect, Text\n"
                         "Dialogue: 0,0:00:01.50,0:00:02.50,Default,,0,0,0,,Gelb\n";

// What libbluray's player drew on the subtitle plane, and the stream events.
struct PgLog {
    // In 90 kHz ticks on the clip's own clock, so a value means something only relative to the
    // clip's in_time.
    QVector<int64_t> draws; // pts of each picture drawn
    // Event values in the order they arrived; the last entry is the state the title ended in.
    QVector<quint32> audioStream, pgStream, pgDisplay;
};

// Plays the disc at `root` from its start through its first title with the
// subtitle decoder on; `select` (stream number, 0 for none) is chosen with
// subtitles shown once the title plays. False when the player fails.
bool play(const QString& root, PgLog* log, uint64_t* clipStart, int select = 0) {
    discplayer::Player player(root);
    if (!player.bd)
        return false;
    // Set before playback starts: libbluray draws the subtitle plane itself only with this decoder
    // on, and without it no draw would be recorded.
    bd_set_player_setting(player.bd, BLURAY_PLAYER_SETTING_DECODE_PG, 1);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(player.bd, 0, 0);
    *clipStart = info && info->clip_count > 0 ? info->clips[0].in_time : 0;
    // in_time has been copied out above, so the info can be freed before playback. Without an info
    // the clip start is 0 and later times come out absolute.
    if (info)
        bd_free_title_info(info);
    if (!bd_play(player.bd))
        return false;
    // With select at 0 the choice counts as made, so the callback never selects a stream and the
    // player's own pick stays visible to the tests of forced and default tracks.
    bool selected = select == 0;
    player.readUntil(
        [&] {
            // A stream number refers to the playlist being played, so the selection waits for the
            // first playlist event. The flag makes it happen once, and the condition runs again
            // until the title ends or an error comes.
            if (!selected && player.last(BD_EVENT_PLAYLIST) >= 0) {
                bd_select_stream(player.bd, BLURAY_PG_TEXTST_STREAM, uint32_t(select), 1);
                selected = true;
            }
            return player.last(BD_EVENT_END_OF_TITLE) >= 0 || player.last(BD_EVENT_ERROR) >= 0;
        },
        20000);
    // The results are copied out here because the player is local and goes away on return. This
    // happens before the failure flag is returned, so the log is filled even when the result is
    // false.
    log->draws = player.overlay.pgDraws;
    const auto values = [&](quint32 kind) {
        QVector<quint32> out;
        for (const discplayer::Event& e : player.eventsOf({kind}))
            out << e.second;
        return out;
    };
    log->audioStream = values(BD_EVENT_AUDIO_STREAM);
    log->pgStream = values(BD_EVENT_PG_TEXTST_STREAM);
    log->pgDisplay = values(BD_EVENT_PG_TEXTST);
    return !player.failed;
}

// Milliseconds into the clip of a picture drawn at `pts`.
int64_t msInClip(int64_t pts, uint64_t clipStart) {
    // 90 ticks make a millisecond: a picture 45000 ticks after the clip start gives 500. The start
    // is made signed first, so a picture before it gives a negative time instead of a huge
    // unsigned one.
    return (pts - int64_t(clipStart)) / 90;
}

// True when a picture was drawn within a frame and a half of `ms`.
bool drawnAt(const PgLog& log, uint64_t clipStart, int ms) {
    // At 24000/1001 frames a second a frame lasts 41.7 ms, and one and a half are 62.6, rounded up
    // to 63. A cue at 500 ms thus matches draws from 437 to 563 ms, well clear of cues 500 ms
    // away.
    for (int64_t pts : log.draws)
        if (std::llabs(msInClip(pts, clipStart) - ms) <= 63)
            return true;
    return false;
}

// Text for failure messages: the draw times in milliseconds, or an empty string when nothing was
// drawn.
QString drawTimes(const PgLog& log, uint64_t clipStart) {
    QStringList times;
    for (int64_t pts : log.draws)
        times << QString::number(msInClip(pts, clipStart));
    return times.join(QLatin1Char(' '));
}

// One elementary stream as ffprobe sees it in the built transport stream. The start time is in
// seconds on the stream's own clock, so only differences between two streams are compared.
struct Probed {
    int pid;
    QString codec;
    QString language;
    double start;
};

// Output that is not JSON parses to an empty object and gives an empty list, so a failed ffprobe
// run shows up in the caller's comparison.
QVector<Probed> probe(const QString& file) {
    const QJsonObject o =
        QJsonDocument::fromJson(
            testclips::ffprobe({S("-v"), S("error"), S("-show_entries"),
                                S("stream=id,codec_name,start_time:stream_tags=language"), S("-of"),
                                S("json"), file})
                .toUtf8())
            .object();
    QVector<Probed> out;
    for (const QJsonValue& v : o.value(S("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        // ffprobe writes both id and start_time as strings. The id is hexadecimal with its prefix,
        // which base 16 accepts: "0x1100" becomes 4352. A missing language tag leaves an empty
        // string.
        out << Probed{s.value(S("id")).toString().toInt(nullptr, 16),
                      s.value(S("codec_name")).toString(),
                      s.value(S("tags")).toObject().value(S("language")).toString(),
                      s.value(S("start_time")).toString().toDouble()};
    }
    return out;
}

} // namespace

// Builds small projects into discs and compares what libbluray and ffprobe find there with the
// track lists asked for. initTestCase makes the source clips once; after that each test writes a
// project through projectFile() and either builds it with build() and plays or probes the result,
// or only loads and checks it. The slots ending in _data supply the rows for the slot of the same
// name.
class TestTracks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void textTracksOfAnMkvBuildWithoutTsMuxer();
    void forcedSubtitlesShowWithSubtitlesOff_data();
    void forcedSubtitlesShowWithSubtitlesOff();
    void defaultTracksAreSelected();
    void audioInTheChosenOrder_data();
    void audioInTheChosenOrder();
    void listsRefused_data();
    void listsRefused();
    void checkListsTheTracks();

private:
    QString projectFile(const QString& json);
    int build(const QString& json, QString* root, QString* message);

    // Holds the project files, the discs and the subtitle files together, so a project can name a
    // subtitle file such as forced.srt without a path. It is removed with the test object.
    QTemporaryDir m_dir;
    QString m_mkv;      // AC-3, SRT eng, SRT fra, ASS deu
    QString m_twoAudio; // AC-3 eng and deu, no subtitles
    QString m_m4a;      // AAC, a file of its own
};

void TestTracks::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY(m_dir.isValid());
    // The subtitle files the MKV is made of.
    const QString eng = m_dir.filePath(S("in-eng.srt"));
    const QString fra = m_dir.filePath(S("in-fra.srt"));
    const QString deu = m_dir.filePath(S("in-deu.ass"));
    // The three cues start at 500, 1000 and, in the ASS script, 1500 ms. The start time alone
    // tells which track was drawn.
    writeFile(eng, srtCue(1, 500, 1200, "Hello"));
    writeFile(fra, srtCue(1, 1000, 1800, "Bonjour"));
    writeFile(deu, kAss);
    // These are ffmpeg inputs 0 and 1, video then tone. The -map numbers below count on that
    // order, so an input added here would shift the numbers of the subtitle and audio inputs that
    // follow.
    const QStringList video{
        S("-f"), S("lavfi"), S("-i"), S("testsrc2=size=1280x720:rate=24000/1001"),
        S("-f"), S("lavfi"), S("-i"), S("sine=frequency=440:sample_rate=48000")};
    // n_forced counts the key frames forced so far, so the expression asks for one at 0, 1 and 2 s
    // of the 3 s clip.
    const QStringList h264{
        S("-c:v"),         S("libx264"),    S("-preset"),           S("ultrafast"),
        S("-pix_fmt"),     S("yuv420p"),    S("-profile:v"),        S("high"),
        S("-level"),       S("4.1"),        S("-force_key_frames"), S("expr:gte(t,n_forced*1)"),
        S("-x264-params"), S("force-cfr=1")};
    QString error;
    // The order of the pieces matters to ffmpeg: inputs first, then the maps and encoder options
    // of the output. Subtitle inputs 2, 3 and 4 become subtitle streams 0, 1 and 2, the numbers
    // the codec and language options and the projects' "source" use.
    m_mkv = testclips::generate(
        S("tracks-text.mkv"),
        video +
            QStringList{S("-i"), eng, S("-i"), fra, S("-i"), deu, S("-map"), S("0:v"), S("-map"),
                        S("1:a"), S("-map"), S("2:s"), S("-map"), S("3:s"), S("-map"), S("4:s"),
                        S("-t"), S("3")} +
            h264 +
            QStringList{S("-c:a"), S("ac3"), S("-c:s:0"), S("srt"), S("-c:s:1"), S("srt"),
                        S("-c:s:2"), S("ass"), S("-metadata:s:a:0"), S("language=eng"),
                        S("-metadata:s:s:0"), S("language=eng"), S("-metadata:s:s:1"),
                        S("language=fra"), S("-metadata:s:s:2"), S("language=deu")},
        &error);
    QVERIFY2(!m_mkv.isEmpty(), qPrintable(error));
    m_twoAudio = testclips::generate(
        S("tracks-two-audio.mkv"),
        video +
            QStringList{S("-f"), S("lavfi"), S("-i"), S("sine=frequency=660:sample_rate=48000"),
                        S("-map"), S("0:v"), S("-map"), S("1:a"), S("-map"), S("2:a"), S("-t"),
                        S("3")} +
            h264 +
            QStringList{S("-c:a"), S("ac3"), S("-metadata:s:a:0"), S("language=eng"),
                        S("-metadata:s:a:1"), S("language=deu")},
        &error);
    QVERIFY2(!m_twoAudio.isEmpty(), qPrintable(error));
    // AAC on purpose: the tests expect this file to reach the disc as AC-3, so it covers
    // conversion as well as adding a file.
    m_m4a = testclips::generate(S("tracks-extra.m4a"),
                                {S("-f"), S("lavfi"), S("-i"),
                                 S("sine=frequency=880:sample_rate=48000"), S("-t"), S("2"),
                                 S("-c:a"), S("aac")},
                                &error);
    QVERIFY2(!m_m4a.isEmpty(), qPrintable(error));
}

QString TestTracks::projectFile(const QString& json) {
    // The counter lasts across calls, so each project gets a file of its own in the shared
    // directory.
    static int n = 0;
    const QString path = m_dir.filePath(QStringLiteral("project%1.json").arg(++n));
    QString text = json;
    // Runs after the callers' arg() calls. The placeholders survive those because a letter, not a
    // digit, follows their percent sign.
    text.replace(S("%MKV%"), m_mkv).replace(S("%TWO%"), m_twoAudio).replace(S("%M4A%"), m_m4a);
    writeFile(path, text.toUtf8());
    return path;
}

int TestTracks::build(const QString& json, QString* root, QString* message) {
    bdforge::Project project;
    QStringList errors;
    // -1 marks a project that was not loaded, with the loader's errors as the message. Otherwise
    // the result is that of buildProject, which the tests compare with 0.
    if (!bdforge::loadProject(projectFile(json), &project, &errors)) {
        *message = errors.join('\n');
        return -1;
    }
    // A new directory for each build, so no test finds files of an earlier disc.
    static int n = 0;
    *root = m_dir.filePath(QStringLiteral("disc%1").arg(++n));
    CBDMixInfo job;
    const int result = bdforge::buildProject(project, *root, &job);
    *message = job.errorMessage();
    return result;
}

// Two SRT tracks and an ASS track of an MKV are drawn and muxed by the library
// (the title has no tsMuxeR line): the playlist lists three PG streams in the
// MKV's order with their languages, and the player shows each track's cue.
void TestTracks::textTracksOfAnMkvBuildWithoutTsMuxer() {
    QString root, message;
    QCOMPARE(build(S(R"({"titles": [{"video": "%MKV%"}]})"), &root, &message), 0);

    BLURAY* bd = bd_open(QFile::encodeName(root).constData(), nullptr);
    QVERIFY(bd);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(info && info->clip_count == 1);
    const BLURAY_CLIP_INFO& clip = info->clips[0];
    QCOMPARE(int(clip.audio_stream_count), 1);
    QCOMPARE(int(clip.pg_stream_count), 3);
    // The order in which the subtitle streams were mapped into the MKV, so PID 0x1200 has to be
    // eng, 0x1201 fra and 0x1202 deu.
    const char* const langs[] = {"eng", "fra", "deu"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(int(clip.pg_streams[i].pid), 0x1200 + i);
        // The length of 3 limits the comparison to the language letters and leaves out the
        // terminator.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(clip.pg_streams[i].lang), 3),
                 QByteArray(langs[i]));
        QCOMPARE(int(clip.pg_streams[i].coding_type), 0x90);
    }
    bd_free_title_info(info);
    bd_close(bd);

    // Each track shows its own cue when chosen: 0.5 s, 1.0 s, 1.5 s.
    const int cueMs[] = {500, 1000, 1500};
    // Stream numbers start at 1 while the cue table starts at 0, hence stream - 1: stream 3 is
    // expected at cueMs[2], 1500 ms. Each pass opens a player of its own, so no selection carries
    // over.
    for (int stream = 1; stream <= 3; ++stream) {
        PgLog log;
        uint64_t start = 0;
        QVERIFY(play(root, &log, &start, stream));
        QVERIFY2(
            drawnAt(log, start, cueMs[stream - 1]),
            qPrintable(
                QStringLiteral("stream %1 drew at %2 ms").arg(stream).arg(drawTimes(log, start))));
        // The other tracks' cues must be absent. With stream 3 chosen, a draw near 500 or 1000 ms
        // would mean another track was shown.
        for (int other = 0; other < 3; ++other)
            if (other != stream - 1)
                QVERIFY2(!drawnAt(log, start, cueMs[other]), qPrintable(drawTimes(log, start)));
    }
}

void TestTracks::forcedSubtitlesShowWithSubtitlesOff_data() {
    // The same two flag values run against a text file and a picture file, since the flag has to
    // work for both kinds of source.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("forced");
    QTest::newRow("drawn, forced") << S("forced.srt") << true;
    QTest::newRow("drawn, not forced") << S("forced.srt") << false;
    // Pictures of a .sup file get the forced flag on the way.
    QTest::newRow("PGS file, forced") << S("forced.sup") << true;
    QTest::newRow("PGS file, not forced") << S("forced.sup") << false;
}

// A forced track is chosen by the title with subtitles off, and the player
// shows its pictures all the same; a track that is not forced stays unseen.
void TestTracks::forcedSubtitlesShowWithSubtitlesOff() {
    QFETCH(QString, file);
    QFETCH(bool, forced);
    // Both files are written for each row, though a row uses one. Their cues start at 1 s alike,
    // so one check at 1000 ms serves both.
    writeFile(m_dir.filePath(S("forced.srt")), srtCue(1, 1000, 2000, "Forced"));
    QVERIFY(supfile::write(m_dir.filePath(S("forced.sup")), 1280, 720, 1.0, 2.0));
    QString root, message;
    // The two-audio clip has no subtitles, so a picture on the subtitle plane can only come from
    // the added file.
    QCOMPARE(build(QStringLiteral(R"({"titles": [{"video": "%TWO%", "subtitles": [
                   {"file": "%1", "lang": "eng", "forced": %2}]}]})")
                       .arg(file, forced ? "true" : "false"),
                   &root, &message),
             0);
    PgLog log;
    uint64_t start = 0;
    QVERIFY(play(root, &log, &start));
    // last() needs a non-empty list, so a player that sent no such event fails here instead of in
    // the next line.
    QVERIFY(!log.pgDisplay.isEmpty());
    QCOMPARE(log.pgDisplay.last(), 0u); // subtitles off
    QCOMPARE(drawnAt(log, start, 1000), forced);
}

// The default audio and subtitle tracks are selected when the title starts, and
// the chosen subtitle track is shown.
void TestTracks::defaultTracksAreSelected() {
    writeFile(m_dir.filePath(S("first.srt")), srtCue(1, 500, 900, "First"));
    writeFile(m_dir.filePath(S("second.srt")), srtCue(1, 1500, 2000, "Second"));
    QString root, message;
    // The defaults sit on the second track of each list, so a player that simply took the first
    // track would fail the test.
    QCOMPARE(build(S(R"({"titles": [{"video": "%TWO%",
                   "audio": [{"source": 0}, {"source": 1, "default": true}],
                   "subtitles": [{"file": "first.srt", "lang": "eng"},
                                 {"file": "second.srt", "lang": "fra", "default": true}]}]})"),
                   &root, &message),
             0);
    PgLog log;
    uint64_t start = 0;
    QVERIFY(play(root, &log, &start));
    QVERIFY(!log.audioStream.isEmpty() && !log.pgStream.isEmpty() && !log.pgDisplay.isEmpty());
    // Stream numbers count from 1, so 2 is the second entry of the list. The last event counts
    // because earlier ones may report a choice made before the title's own.
    QCOMPARE(log.audioStream.last(), 2u);
    QCOMPARE(log.pgStream.last(), 2u);
    QCOMPARE(log.pgDisplay.last(), 1u);
    // The two files have cues at different times: a draw at 1500 ms is second.srt, one at 500 ms
    // would be first.srt.
    QVERIFY2(drawnAt(log, start, 1500) && !drawnAt(log, start, 500),
             qPrintable(drawTimes(log, start)));
}

void TestTracks::audioInTheChosenOrder_data() {
    // A JSON array for the title's "audio" field; an empty string leaves the field out, which
    // keeps the video's own tracks.
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QStringList>("streams"); // "pid codec language", in stream order
    QTest::addColumn<int>("offsetPid");       // the stream that starts late, 0 for none
    QTest::newRow("every track by default")
        << QString() << QStringList{S("1100 ac3 eng"), S("1101 ac3 deu")} << 0;
    // PIDs follow the position in the list, not the source: source 1 comes first as 1100 and keeps
    // deu, the AAC file becomes 1101 in AC-3, and source 0 comes last as 1102 with its eng
    // replaced by spa.
    QTest::newRow("chosen, renamed and added")
        << S(R"([{"source": 1}, {"file": "%M4A%", "lang": "fra", "offsetMs": 500},
                 {"source": 0, "lang": "spa"}])")
        << QStringList{S("1100 ac3 deu"), S("1101 ac3 fra"), S("1102 ac3 spa")} << 0x1101;
    QTest::newRow("one left out") << S(R"([{"source": 1}])") << QStringList{S("1100 ac3 deu")} << 0;
}

// PIDs, the playlist's stream table and the languages follow the list; an
// added file starts its offset after the video (ffprobe's start times).
void TestTracks::audioInTheChosenOrder() {
    QFETCH(QString, audio);
    QFETCH(QStringList, streams);
    QFETCH(int, offsetPid);
    QString root, message;
    const QString list = audio.isEmpty() ? QString() : S(", \"audio\": ") + audio;
    QCOMPARE(
        build(QStringLiteral(R"({"titles": [{"video": "%TWO%"%1}]})").arg(list), &root, &message),
        0);
    const QVector<Probed> probed = probe(root + S("/BDMV/STREAM/00000.m2ts"));
    QStringList got;
    double videoStart = -1, lateStart = -1;
    for (const Probed& p : probed) {
        if (p.pid == 0x1011)
            videoStart = p.start;
        if (p.pid == offsetPid)
            lateStart = p.start;
        // The range keeps audio only: the video at 0x1011 lies below it and subtitles from 0x1200
        // on lie above.
        if (p.pid >= 0x1100 && p.pid < 0x1200)
            got << QStringLiteral("%1 %2 %3").arg(p.pid, 0, 16).arg(p.codec, p.language);
    }
    QCOMPARE(got, streams);
    // The 500 ms offset is 0.5 s. The 0.04 s of slack covers one AC-3 frame, 1536 samples at 48
    // kHz or 32 ms. If neither stream were found, both starts would still be -1 and the difference
    // 0.5, which fails.
    if (offsetPid)
        QVERIFY2(std::fabs(lateStart - videoStart - 0.5) < 0.04,
                 qPrintable(QStringLiteral("video at %1 s, the added audio at %2 s")
                                .arg(videoStart)
                                .arg(lateStart)));

    // The playlist's stream table as a player reads it.
    BLURAY* bd = bd_open(QFile::encodeName(root).constData(), nullptr);
    QVERIFY(bd);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(info && info->clip_count == 1);
    QStringList table;
    for (int i = 0; i < info->clips[0].audio_stream_count; ++i) {
        const BLURAY_STREAM_INFO& s = info->clips[0].audio_streams[i];
        // The codec is a literal here so that the line can be compared with the same expected
        // list; ffprobe has checked the real codec above. This pass covers PIDs and languages.
        table << QStringLiteral("%1 ac3 %2")
                     .arg(s.pid, 0, 16)
                     .arg(QString::fromLatin1(reinterpret_cast<const char*>(s.lang), 3));
    }
    bd_free_title_info(info);
    bd_close(bd);
    QCOMPARE(table, streams);
}

void TestTracks::listsRefused_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("problem");
    // One entry more than the limit of 8. Repeating the same source is enough, as the expected
    // message is about the count.
    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine << S(R"({"source": 0})");
    QTest::newRow("nine audio tracks")
        << QStringLiteral(R"("audio": [%1])").arg(nine.join(S(", ")))
        << S("titles[0].audio: 9 audio tracks; a title carries at most 8");
    QTest::newRow("nine subtitle tracks")
        << QStringLiteral(R"("subtitles": [%1])").arg(nine.join(S(", ")))
        << S("titles[0].subtitles: 9 subtitle tracks; a title carries at most 8");
    // Sources count from 0, so the clip's two audio tracks are 0 and 1, the range the message
    // gives.
    QTest::newRow("a track the video lacks")
        << S(R"("audio": [{"source": 5}])")
        << S("titles[0].audio[0].source: \"%TWO%\" has 2 audio tracks (0 to 1), so there is "
             "no track 5");
    QTest::newRow("a subtitle track the video lacks")
        << S(R"("subtitles": [{"source": 0}])")
        << S("titles[0].subtitles[0].source: \"%TWO%\" has 0 subtitle tracks, so there is no "
             "track 0");
    QTest::newRow("source and file") << S(R"("audio": [{"source": 0, "file": "%M4A%"}])")
                                     << S("titles[0].audio[0]: give either source or file");
    QTest::newRow("offset of the video's own track")
        << S(R"("audio": [{"source": 0, "offsetMs": 40}])")
        << S("titles[0].audio[0].offsetMs: only an audio file takes an offset");
    QTest::newRow("style of PGS pictures")
        << S(R"("subtitles": [{"file": "pictures.sup", "style": {"size": 40}}])")
        << S("titles[0].subtitles[0].style: only text subtitles take a style");
    QTest::newRow("unknown style field")
        << S(R"("subtitles": [{"file": "forced.srt", "style": {"colour": 1}}])")
        << S("titles[0].subtitles[0].style.colour: unknown field");
    // The expected text stops after the field because only the start of a problem is compared; the
    // reason that follows is left open.
    QTest::newRow("a subtitle file that is none")
        << S(R"("subtitles": [{"file": "binary.srt"}])") << S("titles[0].subtitles[0].file: ");
    QTest::newRow("a video as subtitles")
        << S(R"("subtitles": [{"file": "%M4A%"}])")
        << S("titles[0].subtitles[0].file: subtitle files are .srt, .ass, .ssa, .vtt");
}

// Lists are refused with the field at fault, when read or, for what only the
// video tells, when checked.
void TestTracks::listsRefused() {
    QFETCH(QString, title);
    QFETCH(QString, problem);
    writeFile(m_dir.filePath(S("forced.srt")), srtCue(1, 1000, 2000, "Forced"));
    writeFile(m_dir.filePath(S("pictures.sup")), QByteArray());
    // The length is given because the data starts with a zero byte, at which a C string would end.
    // The 10 bytes are the nine written out and the literal's terminating zero.
    writeFile(m_dir.filePath(S("binary.srt")), QByteArray("\x00\x01\x02PK\x03\x04\xff\xfe", 10));
    // The message names the video by its path, so the placeholder is filled in here just as
    // projectFile() does for the project.
    problem.replace(S("%TWO%"), m_twoAudio);
    bdforge::Project project;
    QStringList problems;
    // A list refused on loading has already put its problem in the list. One that loads must be
    // refused by checkProject, which looks into the video, as for a source number it lacks.
    if (bdforge::loadProject(
            projectFile(QStringLiteral(R"({"titles": [{"video": "%TWO%", %1}]})").arg(title)),
            &project, &problems))
        QVERIFY(!bdforge::checkProject(&project, nullptr, &problems));
    // One matching problem is enough; others may stand beside it.
    bool found = false;
    for (const QString& p : problems)
        found = found || p.startsWith(problem);
    QVERIFY2(found, qPrintable(problems.join('\n')));
}

// check lists each title's tracks in stream order with their languages, flags
// and what becomes of them, in its report as in its JSON.
void TestTracks::checkListsTheTracks() {
    writeFile(m_dir.filePath(S("forced.srt")), srtCue(1, 1000, 2000, "Forced"));
    // The audio list names only the AAC file, so the MKV's own AC-3 track is left out. The
    // subtitles mix a relabelled ASS track, a file without a language and the MKV's first SRT
    // track, out of source order.
    const QString path = projectFile(S(R"({"titles": [{"video": "%MKV%",
        "audio": [{"file": "%M4A%", "lang": "fra", "default": true, "offsetMs": 120}],
        "subtitles": [{"source": 2, "lang": "ger"}, {"file": "forced.srt", "forced": true},
                      {"source": 0}]}]})"));
    bool valid = false;
    const QJsonObject report = bdforge::checkReportJson(path, &valid);
    QVERIFY2(valid, qPrintable(QJsonDocument(report).toJson()));
    const QJsonArray tracks =
        report.value(S("titles")).toArray().at(0).toObject().value(S("tracks")).toArray();
    QStringList got;
    for (const QJsonValue& v : tracks) {
        const QJsonObject t = v.toObject();
        // The flags bring their own leading space, so an absent one leaves no gap. A missing
        // language does leave one: the forced file gives "subtitle 2 1201  forced draw" with two
        // spaces.
        got << QStringLiteral("%1 %2 %3 %4%5%6 %7")
                   .arg(t.value(S("kind")).toString())
                   .arg(t.value(S("number")).toInt())
                   .arg(t.value(S("pid")).toInt(), 0, 16)
                   .arg(t.value(S("language")).toString())
                   .arg(t.value(S("default")).toBool() ? S(" default") : QString())
                   .arg(t.value(S("forced")).toBool() ? S(" forced") : QString())
                   .arg(t.value(S("action")).toString());
    }
    // The extra parentheses keep the preprocessor from splitting the braced list into macro
    // arguments at its commas.
    QCOMPARE(got, (QStringList{S("audio 1 1100 fra default convert"), S("subtitle 1 1200 ger draw"),
                               S("subtitle 2 1201  forced draw"), S("subtitle 3 1202 eng draw")}));
    QCOMPARE(tracks.at(0).toObject().value(S("offsetMs")).toInt(), 120);
    QCOMPARE(tracks.at(1).toObject().value(S("sourceTrack")).toInt(), 2);
    QCOMPARE(tracks.at(1).toObject().value(S("source")).toString(), S("ASS"));

    // The text report says the same, one line a track.
    bdforge::Project project;
    QStringList problems;
    QVERIFY(bdforge::loadProject(path, &project, &problems));
    QVector<bdforge::InputReport> reports;
    QVERIFY(bdforge::checkProject(&project, &reports, &problems));
    const QStringList lines = bdforge::trackLines(reports.at(0).tracks, reports.at(0).file);
    // Guards the at() calls below, which need these lines to exist.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(0).startsWith(S("audio 1 (PID 0x1100) fra, default: convert AAC")) &&
                 lines.at(0).endsWith(S(", 120 ms later")),
             qPrintable(lines.at(0)));
    // A track without a language reads "und" in the text report, while the JSON leaves its
    // language empty.
    QVERIFY2(lines.at(2).startsWith(S("subtitle 2 (PID 0x1201) und, forced: draw SRT")),
             qPrintable(lines.at(2)));

    // The library's text report, as check prints it, under its title.
    const bdforge::CheckReportText text = bdforge::checkReportText(path);
    QVERIFY(text.loaded && text.valid);
    // indexOf gives -1 when no line matches. Requiring more than 0 also means that at least one
    // line stands before the title's.
    const int title = int(text.report.indexOf(QRegularExpression(S("^  title 0: .*"))));
    QVERIFY2(title > 0, qPrintable(text.report.join('\n')));
    QStringList listed;
    // The prefix is 11 characters long, four spaces, "track:" and a space, so mid(11) leaves the
    // bare track line to compare with trackLines().
    for (const QString& line : text.report.mid(title + 1))
        if (line.startsWith(S("    track: ")))
            listed << line.mid(11);
    QCOMPARE(listed, lines);
    // A project file that does not exist must come back as a report with a problem in it, neither
    // loaded nor valid.
    const bdforge::CheckReportText missing =
        bdforge::checkReportText(m_dir.filePath(S("no-such-project.json")));
    QVERIFY(!missing.loaded && !missing.valid && !missing.problems.isEmpty());
}

// The test class is defined in this .cpp file, so the code moc generates for it has to be included
// here, after the class.
QTEST_MAIN(TestTracks)
#include "tst_tracks.moc"
