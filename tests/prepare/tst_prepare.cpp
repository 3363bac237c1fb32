/*
 * Makes short source clips with the ffmpeg CLI, has them planned and prepared as Blu-ray M2TS
 * files, and checks the results with ffprobe, ffmpeg and libbluray. The helper functions in the
 * unnamed namespace put source clips into BDFORGE_TEST_CLIP_DIR, where later runs can find them,
 * and give an empty path when a clip could not be made; results go to the temporary folder m_dir.
 * A typical test asks planMedia() what would happen to each stream, then calls prepare(), which
 * runs prepareMedia() and gathers code, message and progress in a Run. Other tests drive
 * MediaPreparer or let a CBDMixInfo build prepare its own inputs.
 */
#include "support/discfixture.h"
#include "support/supfile.h"
#include "support/testclips.h"
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/prepare/mediaplan.h>
#include <bdforge/prepare/mediaprepare.h>
#include <bdforge/prepare/mediapreparer.h>

#include <libbluray/bluray.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/resource.h>

namespace {

// Shorthand for the many ffmpeg arguments. Latin-1 turns each byte into one character, so only
// plain ASCII text belongs here.
const QString S(const char* s) {
    return QString::fromLatin1(s);
}

// Sources: a few seconds each, made once into the build tree.
QStringList lavfi(const QString& video, const QString& audio = QString()) {
    // lavfi is FFmpeg's input that makes pictures or sound from a filter description. The first
    // description becomes input 0 and the second input 1, and the -map values of the callers count
    // on that. With no second description, the caller's next -i is input 1. A sound filter may be
    // given as the first one, as audioOnly() does.
    QStringList a{S("-f"), S("lavfi"), S("-i"), video};
    if (!audio.isEmpty())
        a << S("-f") << S("lavfi") << S("-i") << audio;
    return a;
}

// The sine filter gives a single channel; clips that need stereo ask for it with -ac 2.
const QString kSine = S("sine=frequency=440:sample_rate=48000");

QStringList x264(const QString& extra = QString()) {
    // `extra` is joined to the x264 parameters without a separator, so it has to begin with a
    // colon.
    QStringList a{S("-c:v"),    S("libx264"),    S("-preset"), S("ultrafast"), S("-pix_fmt"),
                  S("yuv420p"), S("-profile:v"), S("high"),    S("-level"),    S("4.1")};
    // A keyframe every 24 frames is one a second at 24 fps, which the planner accepts for copying.
    // scenecut=0 keeps the coder from adding keyframes of its own, and force-cfr=1 has the stream
    // declare a constant frame rate.
    a << S("-x264-params") << S("keyint=24:min-keyint=1:scenecut=0:force-cfr=1") + extra;
    return a;
}

// MP4 from a phone: H.264 1080p23.976 with AAC.
QString mp4H264Aac() {
    QStringList a = lavfi(S("testsrc2=size=1920x1080:rate=24000/1001"), kSine);
    // The language tag has to survive the audio conversion: prepared() and wholeDisc() look for
    // "ger" on the resulting AC-3 stream.
    a << S("-t") << S("2") << x264() << S("-c:a") << S("aac") << S("-b:a") << S("128k")
      << S("-metadata:s:a:0") << S("language=ger");
    return testclips::generate(S("prep-h264-aac.mp4"), a);
}

QString srtFile() {
    const QString path = QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/prep-subs.srt");
    // A file from an earlier run is used as it is, so a change to the text below takes effect only
    // once the old file is gone.
    if (!QFile::exists(path)) {
        QDir().mkpath(QStringLiteral(BDFORGE_TEST_CLIP_DIR));
        QFile f(path);
        // The single cue lies inside the two seconds of the clip that takes it in.
        if (f.open(QIODevice::WriteOnly))
            f.write("1\n00:00:00,500 --> 00:00:01,500\nHello\n\n");
    }
    return path;
}

QString chaptersFile() {
    // Does not create the clip folder, which has to exist already.
    const QString path = QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/prep-chapters.txt");
    if (!QFile::exists(path)) {
        QFile f(path);
        // The times are in units of 1/1000 s, so the second chapter runs from 1 s to 2 s, the end
        // of the clip.
        if (f.open(QIODevice::WriteOnly))
            f.write(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n");
    }
    return path;
}

// MKV: H.264 with AC-3 (French), an SRT track and chapters.
QString mkvH264Ac3Srt() {
    QStringList a = lavfi(S("testsrc2=size=1920x1080:rate=24000/1001"), kSine);
    // Inputs by number: 0 the picture, 1 the sound, 2 the SRT file, 3 the chapters. The -map order
    // sets the stream order video, audio, subtitle, in which plan_data() and prepared_data() list
    // their expectations.
    a << S("-i") << srtFile() << S("-i") << chaptersFile() << S("-map") << S("0:v") << S("-map")
      << S("1:a") << S("-map") << S("2:s") << S("-map_metadata") << S("3") << S("-map_chapters")
      << S("3") << S("-t") << S("2") << x264() << S("-c:a") << S("ac3") << S("-b:a") << S("192k")
      << S("-c:s") << S("srt") << S("-metadata:s:a:0") << S("language=fre") << S("-metadata:s:s:0")
      << S("language=eng");
    return testclips::generate(S("prep-h264-ac3-srt.mkv"), a);
}

QString mkvHevcOpus() {
    // Nothing here can be copied: neither codec is a disc format, and 640x360 at 25 is no disc
    // picture format. The prepared result is 1280x720 at 50.
    QStringList a = lavfi(S("testsrc2=size=640x360:rate=25"), kSine);
    a << S("-t") << S("2") << S("-c:v") << S("libx265") << S("-preset") << S("ultrafast")
      << S("-x265-params") << S("log-level=error") << S("-pix_fmt") << S("yuv420p") << S("-c:a")
      << S("libopus") << S("-b:a") << S("96k");
    return testclips::generate(S("prep-hevc-opus.mkv"), a);
}

// Frames at uneven times, as phones record them.
QString movVariableRate() {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=30"), kSine);
    // Every third frame keeps its regular time and the two after it come 13 and 26 ms late: frames
    // 0 to 3 lie at 0, 46.3, 92.7 and 100 ms, so the steps are 46.3, 46.3 and 7.3 ms. The comma in
    // mod() is escaped because a comma otherwise separates filters. Passthrough keeps ffmpeg from
    // evening the times out again, and the 90000 time scale is fine enough to store them.
    a << S("-t") << S("2") << S("-vf") << S("settb=1/90000,setpts='(N/30+0.013*mod(N\\,3))/TB'")
      << S("-fps_mode") << S("passthrough") << S("-c:v") << S("libx264") << S("-preset")
      << S("ultrafast") << S("-pix_fmt") << S("yuv420p") << S("-c:a") << S("aac")
      << S("-video_track_timescale") << S("90000");
    return testclips::generate(S("prep-vfr2.mov"), a);
}

QString mp4_1080p2997() {
    // The size and the rate are both legal, but not as progressive pictures, so the video has to
    // be converted to fields; the AC-3 can be copied.
    QStringList a = lavfi(S("testsrc2=size=1920x1080:rate=30000/1001"), kSine);
    a << S("-t") << S("2") << x264() << S("-c:a") << S("ac3");
    return testclips::generate(S("prep-1080p2997.mp4"), a);
}

// 720p50 H.264, legal and keyframes every second: copied.
QString mkv720p50() {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=50"), kSine);
    a << S("-t") << S("2") << S("-c:v") << S("libx264") << S("-preset") << S("ultrafast")
      << S("-pix_fmt") << S("yuv420p") << S("-profile:v") << S("high") << S("-level") << S("4.1")
      << S("-x264-params") << S("keyint=50:min-keyint=1:scenecut=0:force-cfr=1") << S("-c:a")
      << S("eac3");
    return testclips::generate(S("prep-720p50.mkv"), a);
}

// 720p50 with keyframes five seconds apart.
QString mkvLongGop() {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=50"));
    // 250 frames at 50 fps put the keyframes 5.0 s apart. Six seconds are enough for a second
    // keyframe, without which no distance could be measured.
    a << S("-t") << S("6") << S("-c:v") << S("libx264") << S("-preset") << S("ultrafast")
      << S("-pix_fmt") << S("yuv420p") << S("-x264-params")
      << S("keyint=250:min-keyint=250:scenecut=0");
    return testclips::generate(S("prep-longgop.mkv"), a);
}

// MKV: H.264 with DTS, which a disc carries as it is.
QString mkvH264Dts() {
    QStringList a = lavfi(S("testsrc2=size=1920x1080:rate=24"), kSine);
    // FFmpeg's DTS encoder is marked experimental and refuses to run without -strict -2.
    a << S("-t") << S("2") << x264() << S("-c:a") << S("dca") << S("-strict") << S("-2") << S("-ac")
      << S("2");
    return testclips::generate(S("prep-h264-dts.mkv"), a);
}

QString audioOnly() {
    QStringList a = lavfi(kSine);
    a << S("-t") << S("2") << S("-c:a") << S("aac");
    return testclips::generate(S("prep-audio.m4a"), a);
}

QString flacAudio() {
    // 44.1 kHz and five seconds: the sound has to be resampled to 48 kHz, and it is longer than
    // the stills it is combined with, so it also has to be cut.
    QStringList a = lavfi(S("sine=frequency=330:sample_rate=44100"));
    a << S("-t") << S("5") << S("-c:a") << S("flac");
    return testclips::generate(S("prep-music.flac"), a);
}

QString textAsMp4() {
    const QString path = QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/prep-notes.mp4");
    QDir().mkpath(QStringLiteral(BDFORGE_TEST_CLIP_DIR));
    // Written anew on each call. The name claims a video and the content is plain text, so the
    // refusal has to come from reading the file.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("These are my notes, not a video.\n");
    return path;
}

// MKV: H.264 with PGS subtitles (Japanese) from a .sup file.
QString mkvPgs() {
    const QString sup = QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/prep-subs.sup");
    // When the subtitle file can not be made, the empty path tells the caller that there is no
    // clip.
    if (!QFile::exists(sup) && !supfile::write(sup, 1920, 1080, 0.5, 1.5))
        return QString();
    QStringList a = lavfi(S("testsrc2=size=1920x1080:rate=24"));
    // The one lavfi input is number 0, so the subtitle file is input 1. -c:s copy puts its PGS
    // data into the Matroska file without recoding.
    a << S("-i") << sup << S("-map") << S("0:v") << S("-map") << S("1:s") << S("-t") << S("2")
      << x264() << S("-c:s") << S("copy") << S("-metadata:s:s:0") << S("language=jpn");
    return testclips::generate(S("prep-pgs.mkv"), a);
}

// H.264 with B-frames, longer than the planner's look at the start, so that
// reordered pictures reach past it. `interlaced` codes fields (MBAFF, top first).
QStringList bFrameH264(int keyint, bool interlaced) {
    // The ultrafast preset uses no B-frames, so -bf 3 asks for them, and b-pyramid lets B-frames
    // refer to one another, which reorders pictures more deeply. The %2 in the parameters receives
    // either nothing or ":tff=1", with its own colon.
    QStringList a{S("-c:v"),
                  S("libx264"),
                  S("-preset"),
                  S("ultrafast"),
                  S("-bf"),
                  S("3"),
                  S("-pix_fmt"),
                  S("yuv420p"),
                  S("-profile:v"),
                  S("high"),
                  S("-level"),
                  S("4.1"),
                  S("-x264-params"),
                  QStringLiteral("keyint=%1:min-keyint=1:scenecut=0:b-pyramid=normal%2")
                      .arg(keyint)
                      .arg(interlaced ? S(":tff=1") : QString())};
    // The x264 parameter sets the field order; these flags make ffmpeg treat the pictures as
    // interlaced.
    if (interlaced)
        a << S("-flags") << S("+ildct+ilme");
    return a;
}

// Camcorder and recorder files: 12 s of 1080i with B-frames, as AVCHD (.mts,
// 192-byte packets, FFmpeg's own PIDs) or a broadcast recording (.ts).
QString interlacedBFrames(const QString& name, const QString& rate, int keyint) {
    QStringList a = lavfi(QStringLiteral("testsrc2=size=1920x1080:rate=%1").arg(rate), kSine);
    // The container is named with -f, so the file ending decides only whether the packets have 188
    // bytes or, for .mts, 192.
    a << S("-t") << S("12") << bFrameH264(keyint, true) << S("-c:a") << S("ac3") << S("-f")
      << S("mpegts");
    if (name.endsWith(S(".mts")))
        a << S("-mpegts_m2ts_mode") << S("1");
    return testclips::generate(name, a);
}

// A phone's 720p50 MP4 with B-frames.
QString mp4BFrames720p50() {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=50"), kSine);
    a << S("-t") << S("12") << bFrameH264(50, false) << S("-c:a") << S("aac");
    return testclips::generate(S("prep-bframes-720p50.mp4"), a);
}

// Keyframes 8 s apart, B-frames between them.
QString mkvBFramesLongGop() {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=24"));
    // 192 frames at 24 fps are 8.0 s, so twenty seconds hold keyframes at 0, 8 and 16 s.
    a << S("-t") << S("20") << bFrameH264(192, false);
    return testclips::generate(S("prep-bframes-gop8.mkv"), a);
}

// A landscape picture flagged to be shown turned a quarter (a phone held
// upright): a red block in the stored picture's top left corner.
QString mp4Rotated() {
    QStringList a = lavfi(S("color=c=blue:size=640x360:rate=25,drawbox=x=0:y=0:w=160:h=90:"
                            "color=red:t=fill"));
    a << S("-t") << S("1") << x264();
    // Made in two steps: this one codes the picture as it is stored, the next copies the stream
    // and adds the turn as a tag, so the coded pixels themselves are never turned.
    const QString plain = testclips::generate(S("prep-unrotated.mp4"), a);
    if (plain.isEmpty())
        return QString();
    return testclips::generate(S("prep-rotated.mp4"), {S("-i"), plain, S("-c"), S("copy"),
                                                       S("-metadata:s:v"), S("rotate=90")});
}

// PCM in a Matroska file: 16-bit stereo, and 24-bit 5.1 without a channel mask.
QString mkvPcm(int bits) {
    // The 16-bit clip starts from one channel, which -ac 2 below makes into two; the 24-bit clip
    // gets its six channels from the filter.
    QStringList a = lavfi(S("testsrc2=size=1920x1080:rate=24"),
                          bits == 16 ? S("sine=frequency=440:sample_rate=48000")
                                     : S("anoisesrc=r=48000:a=0.3,aformat=channel_layouts=5.1"));
    a << S("-t") << S("2") << x264() << S("-c:a") << (bits == 16 ? S("pcm_s16le") : S("pcm_s24le"));
    if (bits == 16)
        a << S("-ac") << S("2");
    return testclips::generate(QStringLiteral("prep-pcm%1.mkv").arg(bits), a);
}

// Decoded video frames (the first `frames`), one MD5 each, in presentation order.
QStringList frameHashes(const QString& path, int frames) {
    QProcess p;
    p.start(testclips::ffmpegPath(),
            {S("-v"), S("error"), S("-i"), path, S("-map"), S("0:v:0"), S("-frames:v"),
             QString::number(frames), S("-f"), S("framemd5"), S("-")});
    p.waitForFinished(-1);
    QStringList hashes;
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        // framemd5 writes header lines that start with # and then a comma-separated line per frame
        // with the hash last. A clip shorter than `frames` gives a shorter list, so callers
        // compare the size first.
        if (!line.startsWith(QLatin1Char('#')) && line.contains(QLatin1Char(',')))
            hashes << line.section(QLatin1Char(','), -1).trimmed();
    }
    return hashes;
}

// The first audio stream decoded to raw samples of `format` ("s16le", "s32le").
QByteArray samples(const QString& path, const QString& format) {
    QProcess p;
    // 24-bit samples fit into 32-bit ones without loss, so s32le can be used to compare them.
    p.start(testclips::ffmpegPath(), {S("-v"), S("error"), S("-i"), path, S("-map"), S("0:a:0"),
                                      S("-c:a"), S("pcm_") + format, S("-f"), format, S("-")});
    p.waitForFinished(-1);
    return p.readAllStandardOutput();
}

// A Matroska file whose Tracks element lists `entries` tracks of five bytes each.
QString mkvManyTracks(int entries) {
    const QString path = QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/prep-tracks.mkv");
    // A finished file is reused whatever `entries` says, so a different count would need a
    // different file name.
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(QStringLiteral(BDFORGE_TEST_CLIP_DIR));
    // Eight-byte size field as Matroska uses it: 0x01 in the first byte marks the width, the seven
    // others hold the number with the high byte first. For a million tracks the size is 5,000,000,
    // 0x4C4B40, which gives 01 00 00 00 00 4C 4B 40.
    auto size8 = [](quint64 n) {
        QByteArray b(8, '\0');
        b[0] = 0x01;
        for (int i = 7; i >= 1; --i, n >>= 8)
            b[i] = char(n & 0xFF);
        return b;
    };
    const QByteArray docType = QByteArray::fromHex("4282") + char(0x88) + QByteArray("matroska") +
                               QByteArray::fromHex("4287810442858102");
    // A one-byte size is the number with 0x80 set, good for up to 126; docType has 2 + 1 + 8 + 8 =
    // 19 bytes.
    QByteArray file = QByteArray::fromHex("1A45DFA3") + char(0x80 | docType.size()) + docType;
    QByteArray tracks;
    // The total is known in advance, so the million appends need no regrowth of the buffer.
    tracks.reserve(entries * 5);
    for (int i = 0; i < entries; ++i)
        tracks += QByteArray::fromHex("AE83D78101");
    file += QByteArray::fromHex("1853806701FFFFFFFFFFFFFF"); // a segment of unknown size
    file += QByteArray::fromHex("1549A966872AD7B183") + QByteArray::fromHex("0F4240");
    file += QByteArray::fromHex("1654AE6B") + size8(quint64(tracks.size())) + tracks;
    // Written under a temporary name and renamed at the end. A run broken off half way leaves only
    // the .tmp file, which the size check at the top does not take for a finished clip.
    QFile f(path + S(".tmp"));
    if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
        return QString();
    f.close();
    // QFile::rename does not replace an existing file, so an empty one left under this name has to
    // go first.
    QFile::remove(path);
    return QFile::rename(path + S(".tmp"), path) ? path : QString();
}

QString clipPath(const QString& name) {
    QDir().mkpath(QStringLiteral(BDFORGE_TEST_CLIP_DIR));
    return QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/") + name;
}

// The parts one after the other, as `cat` joins them.
QString joined(const QString& name, const QStringList& parts) {
    // The second part's time stamps begin again at its own start, so the joined file has a jump in
    // time where the parts meet. The rows in timeLine_data() depend on this.
    const QString path = clipPath(name);
    if (QFileInfo(path).size() > 0)
        return path;
    QByteArray all;
    for (const QString& part : parts) {
        QFile f(part);
        // An empty path means a part could not be made; the failure is handed on, so that no clip
        // with a missing part is kept for later runs.
        if (part.isEmpty() || !f.open(QIODevice::ReadOnly))
            return QString();
        all += f.readAll();
    }
    QFile out(path + S(".tmp"));
    if (!out.open(QIODevice::WriteOnly) || out.write(all) != all.size())
        return QString();
    out.close();
    QFile::remove(path);
    return QFile::rename(path + S(".tmp"), path) ? path : QString();
}

// An MP4 whose movie box holds `entries` empty track boxes.
QString mp4ManyTracks(int entries) {
    const QString path = QStringLiteral(BDFORGE_TEST_CLIP_DIR) + S("/prep-tracks.mp4");
    QDir().mkpath(QStringLiteral(BDFORGE_TEST_CLIP_DIR));
    // MP4 box sizes are 32-bit numbers with the high byte first.
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, reinterpret_cast<uchar*>(b.data()));
        return b;
    };
    QByteArray traks;
    // A box size counts its own four bytes and the four of the type, so an empty box has the size
    // 8.
    for (int i = 0; i < entries; ++i)
        traks += be32(8) + "trak";
    // The first box has 20 bytes: size, type and three fields of four. For 2000 tracks the movie
    // box is 8 + 2000 * 8 = 16008 bytes long.
    const QByteArray data = be32(20) + "ftypisom" + be32(0x200) + "isom" +
                            be32(quint32(8 + traks.size())) + "moov" + traks;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() ? path : QString();
}

// A local HLS playlist naming a local segment, and a concatenation list.
QString listOfFiles(const QString& name) {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=24"));
    a << S("-t") << S("1") << x264();
    // The lists below name the segment by its file name alone, which is resolved against the
    // folder of the list, so both files have to lie in the same folder.
    const QString segment = testclips::generate(S("prep-segment.ts"), a);
    const QString dir = QStringLiteral(BDFORGE_TEST_CLIP_DIR);
    QDir().mkpath(dir);
    const QString path = dir + S("/") + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The ending of `name` chooses which kind of list is written.
    if (name.endsWith(S(".m3u8")))
        f.write("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" +
                QFileInfo(segment).fileName().toUtf8() + "\n#EXT-X-ENDLIST\n");
    else
        f.write("ffconcat version 1.0\nfile " + QFileInfo(segment).fileName().toUtf8() + "\n");
    return path;
}

// Five seconds of 640x360 at 25 (converted to 720p50) with AAC, in source packets.
QString smallM2ts() {
    QStringList a = lavfi(S("testsrc2=size=640x360:rate=25"), kSine);
    // 125 frames with a keyframe each second. flippedTime() and jumpAhead() both damage the time
    // of a picture near the 50th, about two seconds in, so good frames lie on either side.
    a << S("-t") << S("5") << S("-c:v") << S("libx264") << S("-preset") << S("ultrafast") << S("-g")
      << S("25") << S("-c:a") << S("aac") << testclips::m2tsMuxArgs(1);
    return testclips::generate(S("prep-small.m2ts"), a);
}

// One bit of one picture's time flipped, as a damaged copy has it: bit 31 of the
// time stamp of the 50th video PES packet, 2^31 ticks (6 h 37 min) ahead.
QString flippedTime() {
    const QString path = clipPath(S("prep-flipped.m2ts"));
    if (QFileInfo(path).size() > 0)
        return path;
    QFile in(smallM2ts());
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    QByteArray data = in.readAll();
    int pes = 0;
    // Walks the 192-byte source packets. The first four bytes are an extra header, so the
    // transport packet with its sync byte 0x47 begins at p + 4.
    for (int p = 0; p + 192 <= data.size(); p += 192) {
        auto* packet = reinterpret_cast<unsigned char*>(data.data() + p + 4);
        // The PID is 13 bits long: the low five bits of byte 1 and all of byte 2, so 0x10 and 0x11
        // give 0x1011, the video.
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        // Bit 0x40 of byte 1 marks a packet in which a new PES packet begins; only those can hold
        // a time stamp.
        if (packet[0] != 0x47 || !(packet[1] & 0x40) || pid != 0x1011)
            continue;
        const int adaptation = (packet[3] >> 4) & 3;
        // When an adaptation field is present it lies before the payload: one length byte and as
        // many bytes as that says. Without the skip the PES header would be looked for in the
        // wrong place.
        const unsigned char* pesStart = packet + 4 + (adaptation & 2 ? 1 + packet[4] : 0);
        // A PES packet starts with the bytes 0, 0, 1, and bit 0x80 of its byte 7 says that a
        // presentation time follows. Headers without one are not counted.
        if (pesStart[0] != 0 || pesStart[1] != 0 || pesStart[2] != 1 || !(pesStart[7] & 0x80))
            continue;
        if (++pes == 50) {
            // Byte 9 holds the top three bits of the 33-bit time in its bits 3 to 1, below a fixed
            // prefix and above a marker bit. 0x04 is therefore bit 31 of the time, and the marker
            // stays as it was.
            const_cast<unsigned char*>(pesStart)[9] ^= 0x04;
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size())
                return QString();
            return path;
        }
    }
    // Fewer than 50 matching packets: no damaged clip is written, and the caller sees an empty
    // path.
    return QString();
}

// The same clip in Matroska with one picture's time 10^6 s ahead.
QString jumpAhead() {
    // The streams are copied, and the bitstream filter changes the presentation time of one video
    // packet: for N = 50 it adds 1000000 s, divided by the time base to get ticks. The commas are
    // escaped because a plain one would end the filter.
    QStringList a{S("-i"),   smallM2ts(), S("-c"),
                  S("copy"), S("-bsf:v"), S("setts=pts=if(eq(N\\,50)\\,PTS+1000000/TB\\,PTS)")};
    return testclips::generate(S("prep-jump.mkv"), a);
}

// Transport streams of the kind a TV recording gives, three seconds each.
QString recordingTs(int part) {
    // The part number changes the tone, 400 Hz for part 1 and 500 Hz for part 2, and the file
    // name, so that the parts are distinct files.
    QStringList a = lavfi(S("testsrc2=size=640x360:rate=25"),
                          S("sine=frequency=%1:sample_rate=48000").arg(300 + 100 * part));
    a << S("-t") << S("3") << S("-c:v") << S("libx264") << S("-preset") << S("ultrafast") << S("-g")
      << S("25") << S("-c:a") << S("aac") << S("-f") << S("mpegts");
    return testclips::generate(S("prep-recording%1.ts").arg(part), a);
}

// Three seconds of a camera's 720p50 recording, a disc format with B-frames,
// in a plain transport stream: parts of a recording put one after another.
QString legalRecordingTs(int part) {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=50"),
                          S("sine=frequency=%1:sample_rate=48000").arg(300 + 100 * part));
    // -g 25 gives a keyframe every half second at 50 fps, and the codecs are disc formats, so the
    // planner has no reason to convert either stream.
    a << S("-t") << S("3") << S("-c:v") << S("libx264") << S("-preset") << S("veryfast") << S("-bf")
      << S("2") << S("-g") << S("25") << S("-c:a") << S("ac3") << S("-f") << S("mpegts");
    return testclips::generate(S("prep-legal-recording%1.ts").arg(part), a);
}

// Seven seconds whose sound pauses for six while the picture goes on.
QString soundPause() {
    QStringList a = lavfi(S("testsrc2=size=640x360:rate=25"), kSine);
    // aselect drops the samples between 0.5 and 6.5 s without moving the later ones forward, so
    // the file has a real gap in its audio time stamps.
    a << S("-t") << S("7") << S("-af") << S("aselect='not(between(t,0.5,6.5))'") << S("-c:v")
      << S("libx264") << S("-preset") << S("ultrafast") << S("-g") << S("25") << S("-c:a")
      << S("aac") << S("-f") << S("mpegts");
    return testclips::generate(S("prep-pause.ts"), a);
}

// A DVD VOB as the ffmpeg CLI writes one, two seconds.
QString dvdVob() {
    QStringList a = lavfi(S("testsrc2=size=720x576:rate=25"), kSine);
    // The target sets the codecs and the stream parameters of a PAL DVD in one go, so none are
    // named here.
    a << S("-t") << S("2") << S("-target") << S("pal-dvd") << S("-f") << S("vob");
    return testclips::generate(S("prep-dvd.vob"), a);
}

// One value of the first stream of a kind ("v:0"); transport streams list it
// twice (under their program too), the first is taken.
QString streamEntry(const QString& path, const QString& stream, const QString& entry,
                    bool countFrames = false) {
    QStringList args{S("-v"),  S("error"),         S("-select_streams"),
                     stream,   S("-show_entries"), S("stream=") + entry,
                     S("-of"), S("csv=p=0"),       path};
    // ffprobe fills in nb_read_frames only when it is told to decode the stream and count.
    if (countFrames)
        args.prepend(S("-count_frames"));
    // value(0) gives an empty string when ffprobe printed nothing, so a failed probe turns into 0
    // in the callers that convert it to a number.
    return testclips::ffprobe(args).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
}

// Video frames as a decoder counts them.
int frameCount(const QString& path) {
    return streamEntry(path, S("v:0"), S("nb_read_frames"), true).toInt();
}

// Packet times (seconds) of the clip's streams in file order: "v" or "a" and the
// decoding time.
QVector<QPair<QChar, double>> packetOrder(const QString& path) {
    // The list keeps the order of the packets in the file, which shows how the streams are
    // interleaved; the times are decoding times, which rise within a stream even with B-frames.
    const QString csv =
        testclips::ffprobe({S("-v"), S("error"), S("-show_entries"),
                            S("packet=codec_type,dts_time"), S("-of"), S("csv=p=0"), path});
    QVector<QPair<QChar, double>> order;
    for (const QString& line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The letter is the first of the stream type. The callers take anything but "v" for sound,
        // so the function suits clips without subtitles.
        const QStringList f = line.trimmed().split(QLatin1Char(','));
        if (f.size() >= 2 && !f[0].isEmpty() && f[1] != S("N/A"))
            order << qMakePair(f[0].at(0), f[1].toDouble());
    }
    return order;
}

QByteArray checksum(const QString& path) {
    return discfixture::fileDigest(path);
}

// Fields that ffprobe does not report stay empty or 0.
struct ProbedStream {
    QString type, codec, language, rate, avgRate, fieldOrder;
    int pid = 0, width = 0, height = 0, channels = 0;
};

QVector<ProbedStream> probe(const QString& path) {
    const QString json = testclips::ffprobe(
        {S("-v"), S("error"), S("-show_entries"),
         S("stream=codec_type,codec_name,id,width,height,channels,r_frame_rate,avg_frame_rate,"
           "field_order:stream_tags=language"),
         S("-of"), S("json"), path});
    QVector<ProbedStream> streams;
    const QJsonArray array =
        QJsonDocument::fromJson(json.toUtf8()).object()[S("streams")].toArray();
    for (const QJsonValue& v : array) {
        const QJsonObject o = v.toObject();
        ProbedStream s;
        s.type = o[S("codec_type")].toString();
        s.codec = o[S("codec_name")].toString();
        // A transport stream's id comes as text such as "0x1011"; base 16 accepts the prefix. A
        // container without ids gives 0.
        s.pid = o[S("id")].toString().toInt(nullptr, 16);
        s.width = o[S("width")].toInt();
        s.height = o[S("height")].toInt();
        s.channels = o[S("channels")].toInt();
        s.rate = o[S("r_frame_rate")].toString();
        s.avgRate = o[S("avg_frame_rate")].toString();
        s.fieldOrder = o[S("field_order")].toString();
        s.language = o[S("tags")].toObject()[S("language")].toString();
        streams << s;
    }
    return streams;
}

// MD5 of a stream's elementary data: H.264 in Annex B form without access unit
// delimiters (the transport stream adds them), everything else as it is.
QByteArray streamHash(const QString& path, const QString& map, bool h264) {
    // Nothing is decoded: -c copy hands over the coded bytes, so equal hashes mean that the stream
    // was not recoded. The same map is used on source and result, which works because streams are
    // counted within their type.
    QStringList args{S("-v"), S("error"), S("-i"), path, S("-map"), map, S("-c"), S("copy")};
    // MP4 and Matroska store H.264 with length fields where a transport stream has start codes, so
    // both sides are brought to one form. NAL unit type 9 is the delimiter that has to be taken
    // out before comparing.
    if (h264)
        args << S("-bsf:v") << S("h264_mp4toannexb,filter_units=remove_types=9");
    args << S("-f") << S("md5") << S("-");
    QProcess p;
    p.start(testclips::ffmpegPath(), args);
    p.waitForFinished(-1);
    // A failed run gives an empty result, so prepared() and copiedFramesIdentical() check for that
    // before they compare.
    return p.readAllStandardOutput().trimmed();
}

// Frame times of the video stream, to check a constant rate.
QVector<qint64> videoTimes(const QString& path) {
    const QString csv =
        testclips::ffprobe({S("-v"), S("error"), S("-select_streams"), S("v:0"), S("-show_entries"),
                            S("packet=pts"), S("-of"), S("csv=p=0"), path});
    QVector<qint64> times;
    for (const QString& line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first field is taken, since a packet line can have more fields after the time.
        if (!line.trimmed().isEmpty())
            times << line.section(QLatin1Char(','), 0, 0).trimmed().toLongLong();
    }
    // Packets come in decoding order, and with B-frames their presentation times go back and
    // forth; sorted, neighbours are neighbours on the screen.
    std::sort(times.begin(), times.end());
    return times;
}

// What one call of prepareMedia() gave. -1 stays in the code only until the call returns.
struct Run {
    int code = -1;
    std::string message;
    QVector<PrepareProgress> progress;
};

bool record(void* context, const PrepareProgress& p) {
    // The context is the Run that prepare() passed along. Returning true lets the preparation go
    // on.
    static_cast<Run*>(context)->progress << p;
    return true;
}

Run prepare(const PrepareJob& job) {
    Run r;
    // The callback gets the address of a local variable, so no report may come after
    // prepareMedia() has returned.
    r.code = prepareMedia(job, record, &r, nullptr, &r.message);
    return r;
}

PrepareSettings fast() {
    PrepareSettings s;
    // Saves encoding time. This preset makes no B-frames, so a test that needs them in the result
    // sets another one.
    s.preset = "ultrafast";
    return s;
}

std::string local(const QString& path) {
    // The preparation takes paths as bytes in the file system's encoding. Tests turn job.output
    // back with fromStdString, which reads UTF-8.
    return QFile::encodeName(path).toStdString();
}

} // namespace

class TestPrepare : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plan_data();
    void plan();
    void prepared_data();
    void prepared();
    void refused_data();
    void refused();
    void keepLongGop();
    void copiedFramesIdentical_data();
    void copiedFramesIdentical();
    void ownOutputPlannedAgain();
    void rotatedUpright();
    void pcmStaysLpcm_data();
    void pcmStaysLpcm();
    void manyTracksRefusedFromTheHeader();
    void lpcmAudio();
    void pgsCopied();
    void stillWithMusic();
    void cancelRemovesOutput();
    void outputNotReplaced();
    void jobClass();
    void wholeDisc();
    void buildPreparesInputs();
    void buildStopsWhilePreparing();
    void timeLine_data();
    void timeLine();
    void stopWhileFillingGaps_data();
    void stopWhileFillingGaps();
    void everyFrameKept();
    void stillMusicInterleaved_data();
    void stillMusicInterleaved();
    void stillMenuAtDefaultLength();
    void stillFramesIdentical_data();
    void stillFramesIdentical();
    void joinedInputsBuild();
    void cutShortNote();

private:
    // One folder for the whole run. A preparation refuses an output that exists, as
    // outputNotReplaced() checks, so tests need file names of their own and tests with rows mostly
    // build the name from the row or the source.
    QTemporaryDir m_dir;
};

// QtTest runs this first and skips the other tests when it fails, so a missing ffmpeg gives one
// clear message and not a failure per clip.
void TestPrepare::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(!testclips::ffmpegPath().isEmpty(), "the tests need the ffmpeg CLI");
}

// Source clip, then per stream "action kind" in source order.
void TestPrepare::plan_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("reason"); // part of some stream's reason

    // One stream that needs converting is enough to make the file not ready, even though the video
    // is copied.
    QTest::newRow("mp4 h264 aac") << mp4H264Aac()
                                  << QStringList{S("copy video"), S("convert audio")} << false
                                  << S("AAC is not a Blu-ray audio format");
    QTest::newRow("mkv h264 ac3 srt")
        << mkvH264Ac3Srt() << QStringList{S("copy video"), S("copy audio"), S("convert subtitle")}
        << false << S("text subtitles are drawn into PGS pictures");
    QTest::newRow("mkv hevc opus")
        << mkvHevcOpus() << QStringList{S("convert video"), S("convert audio")} << false
        << S("HEVC is not a Blu-ray video format");
    QTest::newRow("mov vfr") << movVariableRate()
                             << QStringList{S("convert video"), S("convert audio")} << false
                             << S("variable");
    QTest::newRow("1080p29.97") << mp4_1080p2997()
                                << QStringList{S("convert video"), S("copy audio")} << false
                                << S("1920x1080 at 29.970p is not a Blu-ray video format");
    // Copying both streams does not make a file ready: this one is Matroska and still has to be
    // rewritten as M2TS.
    QTest::newRow("720p50") << mkv720p50() << QStringList{S("copy video"), S("copy audio")} << false
                            << S("already a Blu-ray video format");
    QTest::newRow("long gop") << mkvLongGop() << QStringList{S("convert video")} << false
                              << S("keyframes lie up to 5.0 s apart");
    // The true reason, not "variable": B-frames reach past the look at the start.
    QTest::newRow("long gop b-frames") << mkvBFramesLongGop() << QStringList{S("convert video")}
                                       << false << S("keyframes lie up to 8.0 s apart");
    // Two parts put one after another: each part has a constant rate of its own,
    // so the video is copied and only re-stamped onto one time line.
    QTest::newRow("joined parts") << joined(S("prep-joined-legal.ts"),
                                            {legalRecordingTs(1), legalRecordingTs(2)})
                                  << QStringList{S("copy video"), S("copy audio")} << false
                                  << S("already a Blu-ray video format");
    // The one row that is ready as it stands: legal streams that already lie in a disc's M2TS
    // file.
    QTest::newRow("disc m2ts") << discfixture::titleClip(S("prep-title.m2ts"), 2)
                               << QStringList{S("copy video"), S("copy audio")} << true
                               << S("already");
}

void TestPrepare::plan() {
    QFETCH(QString, source);
    QFETCH(QStringList, actions);
    QFETCH(bool, ready);
    QFETCH(QString, reason);
    QVERIFY2(!source.isEmpty(), "clip not generated");
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &message), 0);
    QStringList got;
    QString reasons;
    for (const StreamPlan& s : plan.streams) {
        // The words have to match those that describePlan() starts its lines with, since the loop
        // at the end compares the two.
        const char* action = s.action == StreamAction::Copy      ? "copy"
                             : s.action == StreamAction::Convert ? "convert"
                                                                 : "leave out";
        const char* kind = s.kind == StreamKind::Video   ? "video"
                           : s.kind == StreamKind::Audio ? "audio"
                                                         : "subtitle";
        got << QStringLiteral("%1 %2").arg(QLatin1String(action), QLatin1String(kind));
        // The reasons of the streams are put into one text, so a row can name the reason of any
        // stream without saying which.
        reasons += QString::fromStdString(s.reason) + S("\n");
    }
    QCOMPARE(got, actions);
    QVERIFY2(reasons.contains(reason), qPrintable(reasons));
    QCOMPARE(plan.discReady, ready);
    // Every line names what happens and why.
    const std::vector<std::string> lines = describePlan(plan);
    // One line per stream in the plan's order, then one per note. The loop therefore looks at the
    // first actions.size() lines only.
    QCOMPARE(int(lines.size()), actions.size() + int(plan.notes.size()));
    for (size_t i = 0; i < size_t(actions.size()); ++i)
        QVERIFY2(QString::fromStdString(lines[i]).startsWith(actions[int(i)]), lines[i].c_str());
}

// The prepared M2TS as ffprobe reads it: codecs, PIDs, languages, size, a
// constant rate; copied streams bit-identical to the source's; source unchanged.
void TestPrepare::prepared_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("streams"); // "codec pid language"
    QTest::addColumn<QString>("video");       // "WxH rate field_order"
    QTest::addColumn<QStringList>("copied");  // source maps compared with the result's

    // The stream strings end in a blank where no language is set: "h264 0x1011 " is codec, PID and
    // an empty language. The video PID is 0x1011, the first audio PID 0x1100 and the first PGS PID
    // 0x1200.
    QTest::newRow("mp4 h264 aac") << mp4H264Aac()
                                  << QStringList{S("h264 0x1011 "), S("ac3 0x1100 ger")}
                                  << S("1920x1080 24000/1001 progressive")
                                  << QStringList{S("0:v:0")};
    QTest::newRow("mkv h264 ac3 srt")
        << mkvH264Ac3Srt()
        << QStringList{S("h264 0x1011 "), S("ac3 0x1100 fre"), S("hdmv_pgs_subtitle 0x1200 eng")}
        << S("1920x1080 24000/1001 progressive") << QStringList{S("0:v:0"), S("0:a:0")};
    // 360 lines at 25 fps become 720 at 50: the rate is doubled so that it fits a progressive
    // 720-line disc format. No stream is copied, so the last list is empty.
    QTest::newRow("mkv hevc opus")
        << mkvHevcOpus() << QStringList{S("h264 0x1011 "), S("ac3 0x1100 ")}
        << S("1280x720 50/1 progressive") << QStringList{};
    // Frames at uneven times averaging near 30 a second come out at the constant rate 60000/1001.
    QTest::newRow("mov vfr") << movVariableRate()
                             << QStringList{S("h264 0x1011 "), S("ac3 0x1100 ")}
                             << S("1280x720 60000/1001 progressive") << QStringList{};
    // "tt" is ffprobe's name for top field first: the frame rate stays and the pictures are coded
    // as fields.
    QTest::newRow("1080p29.97") << mp4_1080p2997()
                                << QStringList{S("h264 0x1011 "), S("ac3 0x1100 ")}
                                << S("1920x1080 30000/1001 tt") << QStringList{S("0:a:0")};
    QTest::newRow("mkv h264 dts") << mkvH264Dts()
                                  << QStringList{S("h264 0x1011 "), S("dts 0x1100 ")}
                                  << S("1920x1080 24/1 progressive")
                                  << QStringList{S("0:v:0"), S("0:a:0")};
    QTest::newRow("720p50") << mkv720p50() << QStringList{S("h264 0x1011 "), S("eac3 0x1100 ")}
                            << S("1280x720 50/1 progressive")
                            << QStringList{S("0:v:0"), S("0:a:0")};
}

void TestPrepare::prepared() {
    QFETCH(QString, source);
    QFETCH(QStringList, streams);
    QFETCH(QString, video);
    QFETCH(QStringList, copied);
    QVERIFY2(!source.isEmpty(), "clip not generated");
    // Taken before the preparation and compared right after it, to prove that the source was only
    // read.
    const QByteArray before = checksum(source);

    PrepareJob job;
    job.input = local(source);
    // The row's name becomes the file name, with its blanks replaced, so each row writes a new
    // file.
    job.output = local(m_dir.filePath(
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) +
        S(".m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);
    QCOMPARE(checksum(source), before);

    // 192-byte source packets throughout.
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    QVERIFY(data.size() > 0 && data.size() % 192 == 0);
    // Looks at every 97th packet, which is enough to notice a lost alignment. The sync byte is at
    // offset 4, behind the extra header.
    for (int pos = 4; pos < data.size(); pos += 192 * 97)
        QCOMPARE(data.at(pos), char(0x47));

    const QVector<ProbedStream> probed = probe(out);
    QStringList got;
    for (const ProbedStream& s : probed)
        got << QStringLiteral("%1 0x%2 %3")
                   .arg(s.codec)
                   .arg(s.pid, 4, 16, QLatin1Char('0'))
                   .arg(s.language);
    // Compares the whole list, so a stream too many, one too few or a changed order fails as well.
    QCOMPARE(got, streams);
    const ProbedStream& v = probed.first();
    QCOMPARE(QStringLiteral("%1x%2 %3 %4").arg(v.width).arg(v.height).arg(v.rate, v.fieldOrder),
             video);

    // Constant frame rate: every frame one frame time after the other.
    const QVector<qint64> times = videoTimes(out);
    // The loop below would pass on an empty list, so a minimum number of frames is required first.
    QVERIFY(times.size() > 20);
    const QStringList rate = v.rate.split(QLatin1Char('/'));
    // Length of a frame in 90 kHz ticks. At 24000/1001 it is 3753.75, so the whole-number steps
    // are 3753 or 3754, and the loop allows a difference of one tick.
    const double frame = 90000.0 * rate.at(1).toDouble() / rate.at(0).toDouble();
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(
            std::fabs(double(times[i] - times[i - 1]) - frame) <= 1.0,
            qPrintable(QStringLiteral("frame %1: %2 ticks").arg(i).arg(times[i] - times[i - 1])));

    for (const QString& map : copied) {
        const bool h264 = map.startsWith(S("0:v"));
        const QByteArray a = streamHash(source, map, h264);
        // Two failed runs would both give nothing and so compare equal; this check rules that out.
        QVERIFY(!a.isEmpty());
        QCOMPARE(streamHash(out, map, h264), a);
    }

    // Progress rose to 100 % with rates and estimates along the way.
    QVERIFY(!r.progress.isEmpty());
    QCOMPARE(r.progress.last().percent, 100.0);
    // The percentage may stand still between two reports but may not go down.
    for (int i = 1; i < r.progress.size(); ++i)
        QVERIFY(r.progress[i].percent >= r.progress[i - 1].percent);
    QVERIFY(r.progress.last().speed > 0);
}

void TestPrepare::refused_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("audio only") << audioOnly() << int(BD_PREPARE_NO_VIDEO)
                                << S("No video stream in media file");
    QTest::newRow("text named .mp4")
        << textAsMp4() << int(BD_PREPARE_NOT_MEDIA) << S("is not a media file that can be read");
    // A file that is not there has another code than one that was read and turned down.
    QTest::newRow("missing") << m_dir.filePath(S("nothing.mkv")) << int(BD_PREPARE_FAILED)
                             << S("cannot be opened");
    // Lists that would pull other local files in; the fixture is real (ffprobe reads it).
    for (const char* list : {"prep-list.m3u8", "prep-list.ffconcat"}) {
        const QString path = listOfFiles(S(list));
        // -safe 0 lifts ffprobe's limits on the paths that a concatenation list may name.
        const QString read =
            testclips::ffprobe({S("-v"), S("error"), S("-safe"), S("0"), S("-show_entries"),
                                S("stream=codec_type"), S("-of"), S("csv=p=0"), path});
        QVERIFY2(read.contains(S("video")), list);
        QTest::newRow(list) << path << int(BD_PREPARE_NOT_MEDIA) << S("refers to other files");
    }
    QTest::newRow("10^6 mkv tracks") << mkvManyTracks(1000000) << int(BD_PREPARE_NOT_MEDIA)
                                     << S("declares more than 1000 tracks");
    // 2000 is over the limit of 1000 with a file of only about 16 KB, so the count is what is
    // refused and not the size.
    QTest::newRow("2000 mp4 tracks")
        << mp4ManyTracks(2000) << int(BD_PREPARE_NOT_MEDIA) << S("declares more than 1000 tracks");
}

void TestPrepare::refused() {
    QFETCH(QString, source);
    QFETCH(int, code);
    QFETCH(QString, message);
    // In the "missing" row there is no file either time, and the two results just have to agree.
    const QByteArray before = checksum(source);
    MediaPlan plan;
    std::string text;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &text), code);
    QVERIFY2(QString::fromStdString(text).contains(message), text.c_str());

    PrepareJob job;
    job.input = local(source);
    // The rows share this name, which works because a refused job must leave no output behind.
    job.output = local(m_dir.filePath(S("refused.m2ts")));
    const Run r = prepare(job);
    QCOMPARE(r.code, code);
    QVERIFY(!QFile::exists(QString::fromStdString(job.output)));
    QCOMPARE(checksum(source), before);
}

void TestPrepare::keepLongGop() {
    const QString source = mkvLongGop();
    PrepareSettings settings = fast();
    settings.keepLongGop = true;
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), settings, true, &plan, &message), 0);
    // The same clip is converted under fast(), as the "long gop" row shows, so the setting alone
    // makes the difference.
    QCOMPARE(int(plan.streams[0].action), int(StreamAction::Copy));

    // Converted, the keyframes come every second.
    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(S("gop.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString csv = testclips::ffprobe({S("-v"), S("error"), S("-select_streams"), S("v:0"),
                                            S("-show_entries"), S("packet=pts,flags"), S("-of"),
                                            S("csv=p=0"), QString::fromStdString(job.output)});
    QVector<qint64> keys;
    for (const QString& line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line holds the time and the flags, and a K among the flags marks a keyframe.
        if (line.contains(QLatin1Char('K')))
            keys << line.section(QLatin1Char(','), 0, 0).toLongLong();
    }
    // Six seconds with a keyframe a second have them at 0, 1, 2, 3, 4 and 5 s, so there are at
    // least six; the loop below allows at most 90000 ticks, one second, between two.
    QVERIFY(keys.size() >= 6);
    for (int i = 1; i < keys.size(); ++i)
        QVERIFY2(keys[i] - keys[i - 1] <= 90000,
                 qPrintable(QString::number(keys[i] - keys[i - 1])));
}

// Legal video copied, not converted, whatever the B-frames and groups of
// pictures: the disc's decoded frames are the source's.
void TestPrepare::copiedFramesIdentical_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("720p50 mp4") << mp4BFrames720p50();
    // The groups of 12, 13 and 25 frames last 0.48, 0.52 and 1 s at 25 fps, so both even and odd
    // group lengths are covered.
    QTest::newRow("1080i25 mts gop 12")
        << interlacedBFrames(S("prep-1080i25-g12.mts"), S("25"), 12);
    QTest::newRow("1080i25 mts gop 13")
        << interlacedBFrames(S("prep-1080i25-g13.mts"), S("25"), 13);
    QTest::newRow("1080i25 mts gop 25")
        << interlacedBFrames(S("prep-1080i25-g25.mts"), S("25"), 25);
    QTest::newRow("1080i29.97 ts")
        << interlacedBFrames(S("prep-1080i2997.ts"), S("30000/1001"), 15);
}

void TestPrepare::copiedFramesIdentical() {
    QFETCH(QString, source);
    QVERIFY2(!source.isEmpty(), "clip not generated");
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &message), 0);
    // The generated files have their video first, so stream 0 is looked at below.
    QCOMPARE(plan.videoStream, 0);
    const StreamPlan& video = plan.streams[0];
    QVERIFY2(video.action == StreamAction::Copy, video.reason.c_str());

    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(QFileInfo(source).completeBaseName() + S("-copied.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    // Decoded pictures over the first groups, and the coded stream throughout.
    const QString out = QString::fromStdString(job.output);
    // Hashes of decoded pictures would reveal a lost or reordered frame, also one at the seam of
    // two groups; with groups of 12 the 60 pictures span five of them.
    const QStringList before = frameHashes(source, 60);
    QCOMPARE(before.size(), 60);
    QCOMPARE(frameHashes(out, 60), before);
    // Compares the coded bytes over the full twelve seconds without decoding them.
    const QByteArray coded = streamHash(source, S("0:v:0"), true);
    QVERIFY(!coded.isEmpty());
    QCOMPARE(streamHash(out, S("0:v:0"), true), coded);
}

// What bdforge converted (B-frames, 720p50) is copied when it comes in again.
void TestPrepare::ownOutputPlannedAgain() {
    QStringList a = lavfi(S("testsrc2=size=640x360:rate=50"), kSine);
    // HEVC at 640x360 forces a conversion, and twelve seconds are longer than the planner's look
    // at the start, so the B-frames in the result reach past it when it is planned again.
    a << S("-t") << S("12") << S("-c:v") << S("libx265") << S("-preset") << S("ultrafast")
      << S("-x265-params") << S("log-level=error") << S("-c:a") << S("aac");
    const QString source = testclips::generate(S("prep-hevc-720p50-12s.mkv"), a);
    QVERIFY(!source.isEmpty());
    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(S("own.m2ts")));
    job.settings = fast();
    // The preset from fast() has no B-frames, and without them the second plan would not meet
    // reordered pictures.
    job.settings.preset = "superfast"; // with B-frames, as the default preset
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());

    MediaPlan plan;
    std::string message;
    // The prepared file is now the input. Every stream must be copied, since converting it again
    // would cost quality for nothing.
    QCOMPARE(planMedia(job.output, fast(), true, &plan, &message), 0);
    for (const StreamPlan& s : plan.streams)
        QVERIFY2(s.action == StreamAction::Copy, s.reason.c_str());
    QVERIFY(plan.discReady);
    QCOMPARE(plan.videoFormat.height, 720);
}

// A picture stored on its side with a rotation flag stands upright on the disc,
// pillarboxed, and check says so.
void TestPrepare::rotatedUpright() {
    const QString source = mp4Rotated();
    QVERIFY(!source.isEmpty());
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &message), 0);
    QCOMPARE(plan.rotation, 270);
    QCOMPARE(int(plan.streams[0].action), int(StreamAction::Convert));
    // Stream lines come first and notes last, so the front line is about the video and the back
    // line is the note on the turn.
    const std::vector<std::string> lines = describePlan(plan);
    QVERIFY(!lines.empty());
    QVERIFY2(QString::fromStdString(lines.back()).startsWith(S("note: turned upright")),
             lines.back().c_str());
    QVERIFY2(QString::fromStdString(lines.front()).contains(S("pillarboxed")),
             lines.front().c_str());

    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(S("rotated.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());

    // The ffmpeg CLI shows the source turned by its flag: where is the red corner?
    auto firstFrame = [&](const QString& in, const QString& name) {
        // The ffmpeg CLI applies a file's rotation flag by itself when it decodes, so this picture
        // is what a viewer would see.
        const QString png = m_dir.filePath(name);
        QProcess ff;
        ff.start(testclips::ffmpegPath(), {S("-v"), S("error"), S("-y"), S("-i"), in,
                                           S("-frames:v"), S("1"), S("-update"), S("1"), png});
        ff.waitForFinished(-1);
        return QImage(png);
    };
    const QImage shown = firstFrame(source, S("rotated-shown.png"));
    // 640x360 has become 360x640, which shows that the CLI really applied the flag; otherwise the
    // comparison below would have the wrong model.
    QCOMPARE(shown.size(), QSize(360, 640));
    const QImage disc = firstFrame(QString::fromStdString(job.output), S("rotated-disc.png"));
    QCOMPARE(disc.size(), QSize(1280, 720));
    // The limits are wide because lossy coding and the colour conversion shift the values; the
    // tests only have to tell red, blue and black apart.
    auto isRed = [](QRgb c) { return qRed(c) > 150 && qBlue(c) < 100; };
    auto isBlue = [](QRgb c) { return qBlue(c) > 150 && qRed(c) < 100; };
    auto isBlack = [](QRgb c) { return qRed(c) < 30 && qGreen(c) < 30 && qBlue(c) < 30; };
    // Black bars left and right of a picture about 406 pixels wide in the middle.
    for (int y : {10, 360, 710}) {
        // Upright, the picture is 720 * 360 / 640 = 405 pixels wide, rounded to 406, and runs from
        // 437 to 843. The points at 420 and 860 lie 17 pixels outside its edges, so a picture that
        // is too wide or off centre is noticed.
        for (int x : {5, 200, 420, 860, 1080, 1275})
            QVERIFY2(isBlack(disc.pixel(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
    // The corners of the picture as the CLI shows it.
    const int left = 437, width = 406;
    // Each corner is sampled 5 % inside the picture: for 0.05 and 0.05 that is 18,32 in the shown
    // picture and 457,36 on the disc. The red block covers a quarter of each side, so exactly one
    // corner is red, and a wrong turn or a mirrored picture puts it elsewhere.
    for (double fx : {0.05, 0.95}) {
        for (double fy : {0.05, 0.95}) {
            const QRgb want = shown.pixel(int(fx * 360), int(fy * 640));
            const QRgb got = disc.pixel(left + int(fx * width), int(fy * 720));
            QVERIFY(isRed(want) || isBlue(want));
            QVERIFY2(isRed(want) == isRed(got) && isBlue(want) == isBlue(got),
                     qPrintable(QStringLiteral("corner %1,%2").arg(fx).arg(fy)));
        }
    }
}

// PCM from Matroska stays LPCM (not AC-3) with the very same samples.
void TestPrepare::pcmStaysLpcm_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("format"); // raw samples compared
    QTest::newRow("16-bit stereo") << mkvPcm(16) << S("LPCM 16-bit stereo 48 kHz") << S("s16le");
    // The 24-bit samples are compared as 32-bit ones, so four bytes are counted for each.
    QTest::newRow("24-bit 5.1") << mkvPcm(24) << S("LPCM 24-bit 5.1(side) 48 kHz") << S("s32le");
}

void TestPrepare::pcmStaysLpcm() {
    QFETCH(QString, source);
    QFETCH(QString, result);
    QFETCH(QString, format);
    QVERIFY2(!source.isEmpty(), "clip not generated");
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &message), 0);
    QCOMPARE(plan.streams.size(), size_t(2));
    QCOMPARE(QString::fromStdString(plan.streams[1].result), result);
    // The reason has to say that the samples do not change, as this is what sets this conversion
    // apart from one to AC-3.
    QVERIFY2(QString::fromStdString(plan.streams[1].reason).contains(S("the same samples")),
             plan.streams[1].reason.c_str());

    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(QFileInfo(source).completeBaseName() + S("-lpcm.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);
    const QVector<ProbedStream> probed = probe(out);
    QCOMPARE(probed.size(), 2);
    QCOMPARE(probed[1].codec, S("pcm_bluray"));
    QCOMPARE(probed[1].pid, 0x1100);

    // The disc's samples are the source's; at most the last 5 ms piece is padded.
    const QByteArray want = samples(source, format);
    const QByteArray got = samples(out, format);
    // 192000 bytes for 16-bit stereo and 48000 * 4 * 6 = 1152000 for 5.1 held in 32 bits.
    const int bytesPerSecond = 48000 * (format == S("s16le") ? 2 : 4) * probed[1].channels;
    QVERIFY(want.size() > bytesPerSecond);
    // The result may be longer by its padding, so only the part that both have is compared. It may
    // lack less than a hundredth of a second, 1920 bytes in stereo.
    const int common = int(std::min(want.size(), got.size()));
    QVERIFY2(common > want.size() - bytesPerSecond / 100,
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(got.size()).arg(want.size())));
    QVERIFY(want.left(common) == got.left(common));
}

// A Matroska file listing a million tracks is refused from its header, without
// FFmpeg reading them into memory (over 2 GB).
void TestPrepare::manyTracksRefusedFromTheHeader() {
    // Made before the first measurement, so the megabytes used to build the file are not counted
    // against the planner.
    const QString source = mkvManyTracks(1000000);
    QVERIFY(!source.isEmpty());
    rusage before{};
    // ru_maxrss is the highest memory use the process has reached and never falls, so the
    // difference tells how far the calls in between pushed it up.
    getrusage(RUSAGE_SELF, &before);
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &message), int(BD_PREPARE_NOT_MEDIA));
    // This function looks into the file too and must turn it down as cheaply, so it is called
    // within the measured stretch.
    QVERIFY(!isStillPicture(local(source)));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 100 * 1024,
             qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
}

// Asked for, converted audio becomes LPCM, which the disc build describes as such.
void TestPrepare::lpcmAudio() {
    PrepareJob job;
    job.input = local(mkvHevcOpus());
    job.output = local(m_dir.filePath(S("lpcm.m2ts")));
    job.settings = fast();
    // Without this the Opus sound would become AC-3, as prepared_data() shows for the same clip.
    job.settings.lpcmAudio = true;
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);
    const QVector<ProbedStream> probed = probe(out);
    QCOMPARE(probed.size(), 2);
    QCOMPARE(probed[1].codec, S("pcm_bluray"));
    QCOMPARE(probed[1].pid, 0x1100);
    // The source's two seconds, at 48 kHz.
    const QString samples =
        testclips::ffprobe({S("-v"), S("error"), S("-select_streams"), S("a:0"), S("-show_entries"),
                            S("stream=sample_rate,duration"), S("-of"), S("csv=p=0"), out});
    QVERIFY2(samples.startsWith(S("48000,")), qPrintable(samples));
    // A transport stream can be listed a second time under its program, so only the first line is
    // read: the rate, a comma and the length in seconds.
    const QString first = samples.section(QLatin1Char('\n'), 0, 0);
    const double seconds = first.section(QLatin1Char(','), 1, 1).toDouble();
    QVERIFY2(seconds > 1.9 && seconds < 2.1, qPrintable(samples));

    CBDMixInfo disc;
    disc.addVideo(out);
    QVector<QStringList> subtitles;
    const QString folder = m_dir.filePath(S("lpcm-disc"));
    QCOMPARE(disc.createBDMovie(folder, subtitles), 0);
    // The finished folder is read back through libbluray, a reader independent of the code that
    // wrote it.
    BLURAY* bd = bd_open(QFile::encodeName(folder).constData(), nullptr);
    QVERIFY(bd);
    QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) >= 1);
    BLURAY_TITLE_INFO* info = bd_get_title_info(bd, 0, 0);
    QVERIFY(info);
    // 0x80 is the disc's coding type for LPCM. The number comes from the clip information that the
    // build wrote, not from the stream itself.
    QCOMPARE(int(info->clips[0].audio_streams[0].coding_type), 0x80);
    // The title information is released before the disc is closed.
    bd_free_title_info(info);
    bd_close(bd);
}

void TestPrepare::pgsCopied() {
    const QString source = mkvPgs();
    QVERIFY(!source.isEmpty());
    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(S("pgs.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QVector<ProbedStream> probed = probe(QString::fromStdString(job.output));
    QCOMPARE(probed.size(), 2);
    QCOMPARE(probed[1].codec, S("hdmv_pgs_subtitle"));
    QCOMPARE(probed[1].pid, 0x1200);
    QCOMPARE(probed[1].language, S("jpn"));
    // PGS is already a disc format, so the subtitle data must come through byte for byte; no H.264
    // form has to be evened out, hence the false.
    QCOMPARE(streamHash(QString::fromStdString(job.output), S("0:s:0"), false),
             streamHash(source, S("0:s:0"), false));
}

// A menu background: a picture of any size becomes a letterboxed 1080p clip of
// the given length, with converted music that ends with it.
void TestPrepare::stillWithMusic() {
    const QString picture = m_dir.filePath(S("background.png"));
    // 4:3, so that it can not fill a 16:9 frame and needs bars at the sides.
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    QVERIFY(image.save(picture));
    const QString music = flacAudio();

    PrepareJob job;
    job.input = local(picture);
    job.audioInputs.push_back(local(music));
    job.output = local(m_dir.filePath(S("still.m2ts")));
    job.still = true;
    job.stillSeconds = 3;
    // Width, height, rate as a fraction, and whether the picture is interlaced. A still has no
    // rate of its own, so the job has to name one.
    job.stillFormat = BdVideoFormat{1920, 1080, 24, 1, false};
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);
    const QVector<ProbedStream> probed = probe(out);
    QCOMPARE(probed.size(), 2);
    QCOMPARE(probed[0].codec, S("h264"));
    QCOMPARE(
        QStringLiteral("%1x%2 %3").arg(probed[0].width).arg(probed[0].height).arg(probed[0].rate),
        S("1920x1080 24/1"));
    QCOMPARE(probed[1].codec, S("ac3"));
    QCOMPARE(probed[1].pid, 0x1100);
    // Three seconds at 24 fps are 72 frames.
    QCOMPARE(videoTimes(out).size(), 72);
    // The music (5 s) ends with the picture (3 s).
    const double duration = testclips::ffprobe({S("-v"), S("error"), S("-show_entries"),
                                                S("format=duration"), S("-of"), S("csv=p=0"), out})
                                .trimmed()
                                .toDouble();
    // The range allows for an audio frame that runs a little past the last picture, but not for
    // the five seconds of the music.
    QVERIFY2(duration > 2.9 && duration < 3.3, qPrintable(QString::number(duration)));
    // A still compresses to almost nothing.
    QVERIFY(QFileInfo(out).size() < 2 * 1024 * 1024);

    // The picture is in the middle, black bars at the sides.
    const QString frame = m_dir.filePath(S("still.png"));
    QProcess ff;
    ff.start(testclips::ffmpegPath(),
             {S("-v"), S("error"), S("-y"), S("-i"), out, S("-frames:v"), S("1"), frame});
    ff.waitForFinished(-1);
    const QImage shown(frame);
    QVERIFY(!shown.isNull());
    // Scaled to 1080 lines the picture is 1440 wide, which leaves bars of 240 pixels. So x = 960
    // is in the middle of the red and x = 100 is inside the left bar.
    QVERIFY(qRed(shown.pixel(960, 540)) > 150 && qGreen(shown.pixel(960, 540)) < 80);
    QVERIFY(qRed(shown.pixel(100, 540)) < 30);
}

void TestPrepare::cancelRemovesOutput() {
    PrepareJob job;
    job.input = local(mkvHevcOpus());
    job.output = local(m_dir.filePath(S("cancelled.m2ts")));
    job.settings = fast();
    // Set before the call, so the first look at the flag already asks for the end and the outcome
    // does not depend on timing.
    std::atomic<bool> cancel{true};
    std::string message;
    // The callback may be null when no progress is wanted.
    QCOMPARE(prepareMedia(job, nullptr, nullptr, &cancel, &message), int(BD_PREPARE_CANCELLED));
    QCOMPARE(QString::fromStdString(message), S("The preparation was cancelled."));
    QVERIFY(!QFile::exists(QString::fromStdString(job.output)));
}

// An existing file (or a link planted there) is never written through.
void TestPrepare::outputNotReplaced() {
    const QString target = m_dir.filePath(S("victim.txt"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    const QString link = m_dir.filePath(S("link.m2ts"));
    // The link has the name of a usable output, but writing through it would change victim.txt.
    QVERIFY(QFile::link(target, link));
    // Both the file itself and the link to it have to be refused before anything is written.
    for (const QString& out : {target, link}) {
        PrepareJob job;
        job.input = local(mp4H264Aac());
        job.output = local(out);
        job.settings = fast();
        const Run r = prepare(job);
        QCOMPARE(r.code, int(BD_PREPARE_FAILED));
        QVERIFY2(QString::fromStdString(r.message).contains(S("Can not create")),
                 r.message.c_str());
    }
    // Read back through the real path, so a write through the link would show here as well.
    QFile check(target);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("keep me"));
}

void TestPrepare::jobClass() {
    MediaPreparer preparer;
    preparer.setInput(mp4H264Aac());
    preparer.setOutput(m_dir.filePath(S("job.m2ts")));
    preparer.setSettings(fast());
    QVector<double> percents;
    // Only the percentage is kept; the two other values of the signal are not looked at here.
    connect(&preparer, &MediaPreparer::progress, this,
            [&](double percent, double, double) { percents << percent; });
    QCOMPARE(preparer.prepare(), 0);
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100.0);

    // Cancelled from the caller's event loop on the first report.
    MediaPreparer second;
    second.setInput(mkvHevcOpus());
    second.setOutput(m_dir.filePath(S("job2.m2ts")));
    second.setSettings(fast());
    // A timer of 0 ms fires on the next turn of an event loop. None runs before prepare(), so the
    // cancel can only arrive if prepare() itself keeps events going while it works.
    QTimer::singleShot(0, &second, &MediaPreparer::cancel);
    QCOMPARE(second.prepare(), int(BD_PREPARE_CANCELLED));
    QVERIFY(!QFile::exists(m_dir.filePath(S("job2.m2ts"))));
}

// Prepared titles become a disc that libbluray opens and plays.
void TestPrepare::wholeDisc() {
    // The order matters: clips 0, 1 and 2 of the title below are these sources in turn.
    const QStringList sources{mp4H264Aac(), mkvHevcOpus(), mp4_1080p2997()};
    CBDMixInfo job;
    for (int i = 0; i < sources.size(); ++i) {
        PrepareJob p;
        p.input = local(sources[i]);
        p.output = local(m_dir.filePath(QStringLiteral("disc-title%1.m2ts").arg(i)));
        p.settings = fast();
        const Run r = prepare(p);
        QVERIFY2(r.code == 0, r.message.c_str());
        job.addVideo(QString::fromStdString(p.output));
    }
    const QString disc = m_dir.filePath(S("disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(disc, subtitles), 0);

    BLURAY* bd = bd_open(QFile::encodeName(disc).constData(), nullptr);
    QVERIFY(bd);
    const uint32_t titles = bd_get_titles(bd, TITLES_ALL, 0);
    QVERIFY(titles >= 1);
    BLURAY_TITLE_INFO* info = bd_get_title_info(bd, 0, 0);
    QVERIFY(info);
    // The added videos form a single title that plays one clip after another, so the count of
    // clips equals the count of sources.
    QCOMPARE(int(info->clip_count), sources.size());
    for (uint32_t c = 0; c < info->clip_count; ++c) {
        const BLURAY_CLIP_INFO& clip = info->clips[c];
        QCOMPARE(int(clip.video_stream_count), 1);
        // 0x1B is H.264 and, below, 0x81 is AC-3: whatever the source codecs were, each clip has
        // ended up with these two.
        QCOMPARE(int(clip.video_streams[0].coding_type), 0x1B);
        QCOMPARE(int(clip.video_streams[0].pid), 0x1011);
        QCOMPARE(int(clip.audio_stream_count), 1);
        QCOMPARE(int(clip.audio_streams[0].coding_type), 0x81);
    }
    // The length is given because only the three letters are to be compared. The language was set
    // in mp4H264Aac() and has passed through preparation and build.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info->clips[0].audio_streams[0].lang), 3),
             QByteArray("ger"));
    // HEVC 360p25 went to 720p50 (format 5, rate 6).
    QCOMPARE(int(info->clips[1].video_streams[0].format), 5);
    QCOMPARE(int(info->clips[1].video_streams[0].rate), 6);
    bd_free_title_info(info);

    // The player reads the titles' stream through to its end.
    QVERIFY(bd_select_title(bd, 0));
    const uint64_t length = bd_get_title_size(bd);
    QVERIFY(length > 0);
    // 6144 bytes are 32 source packets of 192 bytes, the unit a disc stream is read in, so the
    // buffer holds 32 whole units.
    std::vector<unsigned char> buf(6144 * 32);
    uint64_t read = 0;
    int n;
    // The loop ends at 0, the end of the title, and also at a negative error; an error then shows
    // as a sum that is too small.
    while ((n = bd_read(bd, buf.data(), int(buf.size()))) > 0)
        read += uint64_t(n);
    QCOMPARE(read, length);
    bd_close(bd);
}

// With preparation on, the build itself prepares titles, a still menu background
// and the menu's music in its work folder; the model and the inputs stay as they were.
void TestPrepare::buildPreparesInputs() {
    const QString picture = m_dir.filePath(S("menu.png"));
    QImage image(1000, 400, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 10));
    QVERIFY(image.save(picture));
    // Used by position further down: 0 and 1 are titles, 2 is the menu's picture, 3 its music.
    const QStringList inputs{mp4H264Aac(), mkvHevcOpus(), picture, flacAudio()};
    QMap<QString, QByteArray> before;
    for (const QString& input : inputs)
        before[input] = checksum(input);

    CBDMixInfo job;
    // Off unless asked for; without it the build would get the MP4 and the PNG as they are.
    job.setPrepareInputs(true);
    job.setPrepareSettings(fast());
    job.addVideo(inputs[0]);
    job.addVideo(inputs[1]);
    CBDMenu* menu = job.createMenu();
    menu->setVideoFile(picture);
    menu->setStillSeconds(2);
    menu->addAudioFile(inputs[3], QString());
    discfixture::addButton(menu, 100, 100, {0, 0, 0, 0},
                           discfixture::buttonImage(200, 80, qRgb(200, 0, 0)),
                           discfixture::buttonImage(200, 80, qRgb(0, 0, 200)), 0);
    QStringList inputsSeen;
    // Keeps each input at its first report, so the list shows the order in which they were
    // prepared.
    connect(&job, &CBDMixInfo::onPrepareProgress, this,
            [&](const QString& input, double, double, double) {
                if (!inputsSeen.contains(input))
                    inputsSeen << input;
            });
    QVector<double> overall;
    // A set, so that repeated looks at an unchanged model leave a single entry. Paths swapped for
    // the work folder's, even for a moment during a progress report, would add a second one.
    QSet<QString> modelDuringBuild; // what a host reading the job meanwhile sees
    connect(&job, &CBDMixInfo::onProgress, this, [&](double p) {
        overall << p;
        modelDuringBuild << job.video(0) + S("|") + job.video(1) + S("|") + menu->videoFile() +
                                S("|") + QString::number(menu->audioFiles().size());
    });
    const QString disc = m_dir.filePath(S("prepared-disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(disc, subtitles), 0);
    // The titles come first, then the menu. The music has no entry of its own because it is
    // prepared together with the picture.
    QCOMPARE(inputsSeen, (QStringList{inputs[0], inputs[1], picture}));
    QVERIFY(!overall.isEmpty() && overall.last() > 99.0);

    // The model keeps its paths, during the build too; nothing is left beside the disc.
    QCOMPARE(modelDuringBuild,
             (QSet<QString>{inputs[0] + S("|") + inputs[1] + S("|") + picture + S("|1")}));
    QCOMPARE(job.video(0), inputs[0]);
    QCOMPARE(job.video(1), inputs[1]);
    QCOMPARE(menu->videoFile(), picture);
    QCOMPARE(menu->audioFiles().size(), 1);
    // The work folder with the prepared clips must be gone, so only the two folders of a disc
    // remain.
    QCOMPARE(discfixture::topLevelEntries(disc), (QStringList{S("BDMV"), S("CERTIFICATE")}));
    for (const QString& input : inputs)
        QCOMPARE(checksum(input), before[input]);

    BLURAY* bd = bd_open(QFile::encodeName(disc).constData(), nullptr);
    QVERIFY(bd);
    QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) >= 2);
    // Playlist 0 holds the menu's background, so it is asked for by number and not as a title.
    BLURAY_TITLE_INFO* background = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(background);
    QCOMPARE(int(background->clips[0].video_stream_count), 1);
    QCOMPARE(int(background->clips[0].video_streams[0].format), 6); // 1080p
    QCOMPARE(int(background->clips[0].video_streams[0].rate), 1);   // 23.976, as the titles
    QCOMPARE(int(background->clips[0].audio_stream_count), 1);
    // Two seconds were asked for; the upper limit leaves room for rounding to whole groups and
    // audio frames.
    QVERIFY(background->duration > 1.9 * 90000 && background->duration < 2.4 * 90000);
    bd_free_title_info(background);
    bd_close(bd);
}

void TestPrepare::buildStopsWhilePreparing() {
    CBDMixInfo job;
    job.setPrepareInputs(true);
    job.setPrepareSettings(fast());
    job.addVideo(mkvHevcOpus());
    // The first progress report of a preparation already stops the build, so the stop falls into
    // the preparing stage and not into the later disc stage.
    connect(&job, &CBDMixInfo::onPrepareProgress, &job, &CBDMixInfo::terminate);
    const QString disc = m_dir.filePath(S("stopped-disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(disc, subtitles), int(BD_BUILD_STOPPED));
    QVERIFY(job.errorMessage().contains(S("The build was stopped.")));
    // A stopped build may leave an empty folder, but nothing of a disc in it.
    QVERIFY(!QFileInfo::exists(disc) || discfixture::topLevelEntries(disc).isEmpty());
}

// Inputs whose time jumps (damage, joined files) come out on one continuous
// time line as long as their content: nothing is lost, no gap is filled.
void TestPrepare::timeLine_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("seconds"); // of the video on the time line
    QTest::addColumn<double>("fps");     // of the prepared video
    QTest::addColumn<bool>("ready");     // as the plan says

    // Both damaged clips hold five seconds, so at 50 fps they should give 250 frames: a picture
    // whose time is far ahead is still one picture.
    QTest::newRow("time bit flipped") << flippedTime() << 5.0 << 50.0 << false;
    QTest::newRow("10^6 s ahead") << jumpAhead() << 5.0 << 50.0 << false;
    // Three seconds and three seconds give six, although the time stamps start over in the middle.
    QTest::newRow("two ts joined")
        << joined(S("prep-joined.ts"), {recordingTs(1), recordingTs(2)}) << 6.0 << 50.0 << false;
    QTest::newRow("two vob joined")
        << joined(S("prep-joined.vob"), {dvdVob(), dvdVob()}) << 4.0 << 50.0 << false;
    // Not a jump: the pause stays, filled with silence.
    QTest::newRow("pause in the sound") << soundPause() << 7.0 << 50.0 << false;
    // Longer than the planner's frame-rate scan, so the video is copied.
    const QString part = testclips::h264Ac3(S("prep-part.m2ts"), 1280, 720, S("24000/1001"), 11);
    // Twice 11 s at 23.976 fps are about 527.5 frames, so the check accepts 527 or 528. Both parts
    // are the same file, which means that the second one repeats the time stamps of the first
    // exactly.
    QTest::newRow("two disc m2ts joined")
        << joined(S("prep-joined.m2ts"), {part, part}) << 22.0 << 24000 / 1001.0 << false;
}

void TestPrepare::timeLine() {
    QFETCH(QString, source);
    QFETCH(double, seconds);
    QFETCH(double, fps);
    QFETCH(bool, ready);
    QVERIFY2(!source.isEmpty(), "clip not generated");
    MediaPlan plan;
    std::string message;
    QCOMPARE(planMedia(local(source), fast(), true, &plan, &message), 0);
    QCOMPARE(plan.discReady, ready);

    PrepareJob job;
    job.input = local(source);
    // The row's name goes into the file name without its blanks and without the "^" of "10^6".
    job.output = local(m_dir.filePath(QStringLiteral("timeline-%1.m2ts")
                                          .arg(QTest::currentDataTag())
                                          .replace(QLatin1Char(' '), QLatin1Char('_'))
                                          .remove(QLatin1Char('^'))));
    job.settings = fast();
    QElapsedTimer timer;
    timer.start();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    // Filling a gap of 10^6 s at 50 fps would mean 50 million frames, so a result within a minute
    // shows that the jump was closed and not filled.
    QVERIFY2(timer.elapsed() < 60000, "a gap was filled");
    const QString out = QString::fromStdString(job.output);
    // Every frame, and not one more than the source's length gives.
    const int frames = frameCount(out);
    // Allows one frame of rounding, so neither a lost part nor repeated frames can hide.
    QVERIFY2(std::abs(frames - seconds * fps) <= 1.0, qPrintable(QString::number(frames)));
    // The sound runs alongside, one time line throughout.
    const QVector<QPair<QChar, double>> order = packetOrder(out);
    double firstVideo = -1, lastVideo = 0, firstAudio = -1, lastAudio = 0, previousVideo = -1;
    for (const auto& p : order) {
        // The references pick the pair of the packet's stream, so the lines below serve both. -1
        // means that the stream has not been seen yet, which works because real times are not
        // negative.
        double& first = p.first == QLatin1Char('v') ? firstVideo : firstAudio;
        double& last = p.first == QLatin1Char('v') ? lastVideo : lastAudio;
        if (first < 0)
            first = p.second;
        last = std::max(last, p.second);
        if (p.first == QLatin1Char('v')) {
            // Decoding times must rise strictly and by less than half a second; a jump left in the
            // result would break one or the other.
            QVERIFY2(previousVideo < 0 ||
                         (p.second > previousVideo && p.second - previousVideo < 0.5),
                     qPrintable(QStringLiteral("%1 after %2").arg(p.second).arg(previousVideo)));
            previousVideo = p.second;
        }
    }
    QVERIFY(firstAudio >= 0);
    // Streams that drift apart at a seam would begin together and end apart, so both ends are
    // compared.
    QVERIFY2(std::fabs(firstAudio - firstVideo) < 0.2 && std::fabs(lastAudio - lastVideo) < 0.3,
             qPrintable(QStringLiteral("video %1-%2, audio %3-%4")
                            .arg(firstVideo)
                            .arg(lastVideo)
                            .arg(firstAudio)
                            .arg(lastAudio)));
}

// A stop is obeyed between any two frames, also where the frame-rate filter
// would make many of one.
void TestPrepare::stopWhileFillingGaps_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("time bit flipped") << flippedTime();
    QTest::newRow("10^6 s ahead") << jumpAhead();
}

void TestPrepare::stopWhileFillingGaps() {
    QFETCH(QString, source);
    QVERIFY(!source.isEmpty());
    MediaPreparer preparer;
    preparer.setInput(source);
    const QString out = m_dir.filePath(S("stopped.m2ts"));
    // The rows share this file, and a row whose job finished before the stop leaves one behind,
    // which the next job would refuse to replace.
    QFile::remove(out);
    preparer.setOutput(out);
    preparer.setSettings(fast());
    // Stopped once the conversion has reached the damage (at 2 s of 5).
    QElapsedTimer sinceStop;
    preparer.start();
    QElapsedTimer running;
    running.start();
    // wait() gives up after 20 ms and says whether the job is over, so the loop can handle events
    // and send the stop in between.
    while (!preparer.wait(20)) {
        QCoreApplication::processEvents();
        // The timer doubles as the mark that the stop was sent: it becomes valid once, so cancel()
        // is called a single time, 300 ms after the start.
        if (!sinceStop.isValid() && running.elapsed() >= 300) {
            sinceStop.start();
            preparer.cancel();
        }
    }
    QCoreApplication::processEvents();
    // If the job ended before the stop was sent the timer never became valid, and there is no
    // delay to judge. Otherwise it must have ended within two seconds.
    QVERIFY2(!sinceStop.isValid() || sinceStop.elapsed() < 2000,
             qPrintable(QString::number(sinceStop.elapsed())));
    // A quick machine may finish first, so success is accepted too; the output has to be absent
    // only when the code is not 0.
    QVERIFY(preparer.exitCode() == BD_PREPARE_CANCELLED || preparer.exitCode() == 0);
    if (preparer.exitCode() != 0)
        QVERIFY(!QFile::exists(out));
}

// A conversion keeps every frame of the source, the last one too.
void TestPrepare::everyFrameKept() {
    QStringList a = lavfi(S("testsrc2=size=1280x720:rate=24000/1001"));
    // The size and the rate are legal and only the codec is not, so the video is recoded at its
    // own rate and the number of frames must stay exactly 48. Decoders and encoders hold frames
    // back until they are flushed, so a missing flush would lose the last ones.
    a << S("-frames:v") << S("48") << S("-c:v") << S("libx265") << S("-preset") << S("ultrafast")
      << S("-x265-params") << S("log-level=error");
    const QString source = testclips::generate(S("prep-hevc48.mkv"), a);
    QVERIFY(!source.isEmpty());
    QCOMPARE(frameCount(source), 48);
    PrepareJob job;
    job.input = local(source);
    job.output = local(m_dir.filePath(S("frames.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);
    // Rules out a change of rate, which would make equal frame counts meaningless.
    QCOMPARE(probe(out).first().rate, S("24000/1001"));
    QCOMPARE(frameCount(out), 48);
}

// A still background with music at any length: both start together and lie
// in the file by time.
void TestPrepare::stillMusicInterleaved_data() {
    QTest::addColumn<double>("seconds");
    QTest::newRow("12 s") << 12.0;
    QTest::newRow("30 s") << 30.0;
    QTest::newRow("60 s") << 60.0;
}

void TestPrepare::stillMusicInterleaved() {
    QFETCH(double, seconds);
    const QString picture = m_dir.filePath(S("interleave.png"));
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(30, 30, 200));
    QVERIFY(image.save(picture));
    QStringList a = lavfi(S("sine=frequency=330:sample_rate=44100"));
    // Longer than the longest row, so the music has to be cut in each of them and never runs out.
    a << S("-t") << S("65") << S("-c:a") << S("flac");
    const QString music = testclips::generate(S("prep-long-music.flac"), a);
    QVERIFY(!music.isEmpty());

    PrepareJob job;
    job.input = local(picture);
    job.audioInputs.push_back(local(music));
    job.output = local(m_dir.filePath(QStringLiteral("interleave-%1.m2ts").arg(seconds)));
    job.still = true;
    job.stillSeconds = seconds;
    job.stillFormat = BdVideoFormat{1280, 720, 24000, 1001, false};
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);

    const double videoStart = streamEntry(out, S("v:0"), S("start_time")).toDouble();
    const double audioStart = streamEntry(out, S("a:0"), S("start_time")).toDouble();
    // The starts may differ by less than one frame, 1001 / 24000 or about 0.042 s.
    QVERIFY2(videoStart > 0 && std::fabs(videoStart - audioStart) < 1001.0 / 24000,
             qPrintable(QStringLiteral("%1 %2").arg(videoStart).arg(audioStart)));

    // The latest time seen in each stream while going through the file in order. Their distance is
    // how far a player would have to buffer one stream to reach the other.
    double video = -1, audio = -1, widest = 0;
    for (const auto& p : packetOrder(out)) {
        (p.first == QLatin1Char('v') ? video : audio) = p.second;
        if (video >= 0 && audio >= 0)
            widest = std::max(widest, std::fabs(video - audio));
    }
    // If the video had been written as a whole before the sound, this would come close to the
    // length of the clip.
    QVERIFY2(widest < 0.5, qPrintable(QString::number(widest)));
    // Both streams have to end together, and the last picture has to lie within 0.2 s of the
    // length asked for.
    QVERIFY2(std::fabs(video - audio) < 0.5 && video - videoStart > seconds - 0.2,
             qPrintable(QStringLiteral("%1 %2").arg(video).arg(audio)));
}

// The default 30 s of a still menu with music build into a disc with both streams.
void TestPrepare::stillMenuAtDefaultLength() {
    const QString picture = m_dir.filePath(S("default-menu.png"));
    QImage image(800, 600, QImage::Format_RGB32);
    image.fill(QColor(120, 10, 10));
    QVERIFY(image.save(picture));
    QStringList a = lavfi(S("sine=frequency=330:sample_rate=44100"));
    // Same name and arguments as in stillMusicInterleaved(), so both tests can share the clip
    // whichever runs first. The two places have to stay alike.
    a << S("-t") << S("65") << S("-c:a") << S("flac");
    const QString music = testclips::generate(S("prep-long-music.flac"), a);

    CBDMixInfo job;
    job.setPrepareInputs(true);
    job.setPrepareSettings(fast());
    job.addVideo(discfixture::titleClip(S("prep-title.m2ts"), 2));
    CBDMenu* menu = job.createMenu();
    // No setStillSeconds() call follows, so the length is the menu's default, which the check at
    // the end expects to be 30 s.
    menu->setVideoFile(picture);
    menu->addAudioFile(music, QString());
    discfixture::addButton(menu, 100, 100, {0, 0, 0, 0},
                           discfixture::buttonImage(200, 80, qRgb(200, 0, 0)),
                           discfixture::buttonImage(200, 80, qRgb(0, 0, 200)), 0);
    const QString disc = m_dir.filePath(S("default-menu-disc"));
    QVector<QStringList> subtitles;
    QCOMPARE(job.createBDMovie(disc, subtitles), 0);
    BLURAY* bd = bd_open(QFile::encodeName(disc).constData(), nullptr);
    QVERIFY(bd);
    QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) >= 1);
    BLURAY_TITLE_INFO* background = bd_get_playlist_info(bd, 0, 0);
    QVERIFY(background);
    QCOMPARE(int(background->clips[0].video_stream_count), 1);
    QCOMPARE(int(background->clips[0].audio_stream_count), 1);
    // The 65 s of music must not stretch the menu: the limits are 29.9 and 30.5 s in 90 kHz ticks.
    QVERIFY(background->duration > 29.9 * 90000 && background->duration < 30.5 * 90000);
    bd_free_title_info(background);
    bd_close(bd);
}

// A still is one group of pictures sent again: the clip has the frames, the
// length and the keyframes of its every frame coded, all decode without error
// to the same picture, and every group opens with its parameter sets.
void TestPrepare::stillFramesIdentical_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rateNum");
    QTest::addColumn<int>("rateDen");
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<double>("seconds");
    // 3.0 s at 29.97 are 89.9, rounded to 90 frames, which is three groups of 30.
    QTest::newRow("1080i 29.97, whole groups") << 1920 << 30000 << 1001 << true << 3.0;
    // 2.5 s at 23.976 are 60 frames: two groups of 24 and a last one of 12.
    QTest::newRow("720p 23.976, a shorter last group") << 1280 << 24000 << 1001 << false << 2.5;
    // 1.3 s at 25 are 32.5, rounded to 33 frames: one group of 25 and a last one of 8.
    QTest::newRow("1080i 25, a shorter last group") << 1920 << 25 << 1 << true << 1.3;
    // 0.5 s at 24 are 12 frames, so no whole group exists and the comparison of groups below has
    // nothing to do.
    QTest::newRow("1080p 24, shorter than a group") << 1920 << 24 << 1 << false << 0.5;
}

void TestPrepare::stillFramesIdentical() {
    QFETCH(int, width);
    QFETCH(int, rateNum);
    QFETCH(int, rateDen);
    QFETCH(bool, interlaced);
    QFETCH(double, seconds);
    const QString picture = m_dir.filePath(S("identical.png"));
    QImage image(800, 600, QImage::Format_RGB32);
    // A picture full of detail: the coder can not render it perfectly in one frame, so frames
    // within a group differ and a group out of step would be noticed.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    }
    QVERIFY(image.save(picture));
    PrepareJob job;
    job.input = local(picture);
    job.output = local(m_dir.filePath(QStringLiteral("identical-%1.m2ts")
                                          .arg(QTest::currentDataTag())
                                          .replace(QLatin1Char(' '), QLatin1Char('_'))));
    job.still = true;
    job.stillSeconds = seconds;
    // The height follows from 16:9: 1920 gives 1080 and 1280 gives 720.
    job.stillFormat = BdVideoFormat{width, width * 9 / 16, rateNum, rateDen, interlaced};
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    const QString out = QString::fromStdString(job.output);

    const double fps = double(rateNum) / rateDen;
    const int frames = int(std::llround(seconds * fps));
    QCOMPARE(frameCount(out), frames);
    const QVector<qint64> times = videoTimes(out);
    QCOMPARE(times.size(), frames);
    const double tick = 90000.0 / fps;
    // Each time is measured from the first frame and not from the one before, so an error of a
    // fraction of a tick per frame can not add up unseen where groups are joined.
    for (int i = 0; i < times.size(); ++i)
        QVERIFY2(std::fabs(double(times[i] - times[0]) - i * tick) <= 1.0,
                 qPrintable(QString::number(i)));

    // The coder refines a still over its group's frames: each whole group shows
    // the first one's pictures in turn (a shorter last group is coded apart).
    const int keyint = int(std::ceil(fps - 0.01));
    // Asks for ten frames more than expected; otherwise surplus frames would be cut off and the
    // count would look right.
    const QStringList hashes = frameHashes(out, frames + 10);
    QCOMPARE(hashes.size(), frames);
    // The integer division leaves the whole groups: 60 / 24 * 24 = 48. Within them frame i must
    // equal the frame at the same place in the first group.
    for (int i = 0; i < frames / keyint * keyint; ++i)
        QVERIFY2(hashes[i] == hashes[i % keyint], qPrintable(QString::number(i)));

    QProcess decode;
    decode.start(testclips::ffmpegPath(),
                 {S("-v"), S("error"), S("-i"), out, S("-f"), S("null"), S("-")});
    decode.waitForFinished(-1);
    // At this log level ffmpeg reports errors only, so any text at all means that a frame did not
    // decode properly.
    QCOMPARE(QString::fromUtf8(decode.readAllStandardError()), QString());

    // Keyframes every second's worth of frames, each with its own headers.
    const QString flags =
        testclips::ffprobe({S("-v"), S("error"), S("-select_streams"), S("v:0"), S("-show_entries"),
                            S("packet=pts,flags"), S("-of"), S("csv=p=0"), out});
    QVector<qint64> keys;
    for (const QString& line : flags.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char(','), 1, 1).contains(QLatin1Char('K')))
            keys << line.section(QLatin1Char(','), 0, 0).toLongLong();
    }
    // Division rounded up, since a shorter last group has a keyframe too: (60 + 23) / 24 = 3 and
    // (12 + 23) / 24 = 1.
    QCOMPARE(keys.size(), (frames + keyint - 1) / keyint);
    // Keyframe i must lie at the start of group i, which also holds for a shorter last group.
    for (int i = 0; i < keys.size(); ++i)
        QVERIFY(std::fabs(double(keys[i] - times[0]) - i * keyint * tick) <= 1.0);
    QProcess trace;
    // The trace_headers filter prints the headers of each packet to the log without decoding a
    // picture, and the log is then searched as text.
    trace.start(testclips::ffmpegPath(),
                {S("-v"), S("debug"), S("-i"), out, S("-map"), S("0:v"), S("-c"), S("copy"),
                 S("-bsf:v"), S("trace_headers"), S("-f"), S("null"), S("-")});
    trace.waitForFinished(-1);
    // The first part is the stream's own header, then one part a packet.
    const QStringList packets =
        QString::fromUtf8(trace.readAllStandardError()).split(S("Packet: ")).mid(1);
    QCOMPARE(packets.size(), frames);
    int keyPackets = 0;
    for (const QString& unit : packets) {
        // The first line of a part describes the packet; parts not marked there as a key frame
        // need no headers of their own.
        if (!unit.section(QLatin1Char('\n'), 0, 0).contains(S("key frame")))
            continue;
        ++keyPackets;
        // A player that jumps to this keyframe has seen nothing before it, so the parameter sets
        // have to be in the same packet.
        QVERIFY(unit.contains(S("Sequence Parameter Set")));
        QVERIFY(unit.contains(S("Picture Parameter Set")));
        QVERIFY(unit.contains(S("Buffering Period")));
    }
    // Without this count the loop would also pass if no packet had been recognised as a keyframe.
    QCOMPARE(keyPackets, keys.size());
}

// Joined recordings, a DVD VOB and a joined disc stream build and play with
// their whole length.
void TestPrepare::joinedInputsBuild() {
    const QString part = testclips::h264Ac3(S("prep-part.m2ts"), 1280, 720, S("24000/1001"), 11);
    // The joined clips have the same names and parts as in timeLine_data(), so files made there
    // are used again. `seconds` below lists the lengths in the same order.
    const QStringList titles{joined(S("prep-joined.ts"), {recordingTs(1), recordingTs(2)}),
                             dvdVob(), joined(S("prep-joined.m2ts"), {part, part})};
    const QVector<double> seconds{6.0, 2.0, 22.0};
    CBDMixInfo job;
    job.setPrepareInputs(true);
    job.setPrepareSettings(fast());
    for (const QString& t : titles) {
        QVERIFY(!t.isEmpty());
        job.addVideo(t);
    }
    const QString disc = m_dir.filePath(S("joined-disc"));
    QVector<QStringList> subtitles;
    const int code = job.createBDMovie(disc, subtitles);
    QVERIFY2(code == 0, qPrintable(job.errorMessage()));

    BLURAY* bd = bd_open(QFile::encodeName(disc).constData(), nullptr);
    QVERIFY(bd);
    QVERIFY(bd_get_titles(bd, TITLES_ALL, 0) >= 1);
    BLURAY_TITLE_INFO* info = bd_get_title_info(bd, 0, 0);
    QVERIFY(info);
    QCOMPARE(int(info->clip_count), titles.size());
    for (uint32_t c = 0; c < info->clip_count; ++c) {
        // in_time and out_time mark the part of the clip that is played, in 90 kHz ticks, so their
        // difference is the length the disc claims. A jump left in the time stamps would make it
        // far too long or too short.
        const double length = double(info->clips[c].out_time - info->clips[c].in_time) / 90000;
        QVERIFY2(std::fabs(length - seconds[int(c)]) < 0.15,
                 qPrintable(QStringLiteral("clip %1: %2 s").arg(c).arg(length)));
        QCOMPARE(int(info->clips[c].audio_stream_count), 1);
    }
    bd_free_title_info(info);
    QVERIFY(bd_select_title(bd, 0));
    const uint64_t length = bd_get_title_size(bd);
    std::vector<unsigned char> buf(6144 * 32);
    uint64_t read = 0;
    int n;
    while ((n = bd_read(bd, buf.data(), int(buf.size()))) > 0)
        read += uint64_t(n);
    // Reading through to the full size shows that the stream files hold what the playlist
    // promises.
    QCOMPARE(read, length);
    bd_close(bd);
}

// A file cut off at the end says so: how long it claims to be, where its data ends.
void TestPrepare::cutShortNote() {
    QStringList a = lavfi(S("testsrc2=size=640x360:rate=25"), kSine);
    // faststart moves the index of the MP4 to its front. Without it the index would lie at the
    // end, the cut would remove it, and the file could not be opened at all.
    a << S("-t") << S("4") << S("-c:v") << S("libx264") << S("-preset") << S("ultrafast") << S("-g")
      << S("25") << S("-c:a") << S("aac") << S("-movflags") << S("+faststart");
    const QString whole = testclips::generate(S("prep-whole.mp4"), a);
    QVERIFY(!whole.isEmpty());
    QFile in(whole);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString cut = m_dir.filePath(S("cut.mp4"));
    QFile out(cut);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // Keeps the first 55 % of the bytes: the whole index, which still claims four seconds, and
    // roughly the first half of the data.
    out.write(in.read(in.size() * 55 / 100));
    out.close();

    MediaPlan plan;
    std::string message;
    // The whole file is planned first to show that the note comes from the cut and not from the
    // way the clip was made.
    QCOMPARE(planMedia(local(whole), fast(), true, &plan, &message), 0);
    QVERIFY(plan.notes.empty());
    QCOMPARE(planMedia(local(cut), fast(), true, &plan, &message), 0);
    QCOMPARE(int(plan.notes.size()), 1);
    const QString note = QString::fromStdString(plan.notes.front());
    // The claimed length is fixed at 4.00 s; where the data ends depends on how the coder spread
    // its bytes, so that number is captured and used below.
    const QRegularExpression re(S("^cut short: the file says it lasts 4.00 s, but its data ends at "
                                  "([0-9.]+) s"));
    const QRegularExpressionMatch m = re.match(note);
    QVERIFY2(m.hasMatch(), qPrintable(note));
    QVERIFY(QString::fromStdString(describePlan(plan).back()).startsWith(S("note: cut short")));

    // The prepared title is as long as the note says.
    PrepareJob job;
    job.input = local(cut);
    job.output = local(m_dir.filePath(S("cut.m2ts")));
    job.settings = fast();
    const Run r = prepare(job);
    QVERIFY2(r.code == 0, r.message.c_str());
    // 640x360 at 25 is converted to 50 fps, so frames / 50 is the length in seconds. The double
    // keeps the division from dropping the fraction.
    const double frames = frameCount(QString::fromStdString(job.output));
    // The captured time is about the source and the frame count about the result; they agree only
    // if the preparation used everything up to the cut and added nothing after it.
    QVERIFY2(std::fabs(frames / 50 - m.captured(1).toDouble()) < 0.1,
             qPrintable(QStringLiteral("%1 frames, %2").arg(frames).arg(note)));
}

QTEST_MAIN(TestPrepare)
#include "tst_prepare.moc"
