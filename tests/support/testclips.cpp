/*
 * Makes the tests' media by running ffmpeg as a child process and keeps each result under its name
 * in a build-tree folder, where later calls and other test processes find it again. The clip
 * functions assemble argument lists in ffmpeg's order (inputs, duration, stream maps, codec
 * options, M2TS muxer options) and pass them to generate(), which runs ffmpeg and returns the
 * path. That folder is the one state they share. The file name alone decides whether a clip is
 * reused, so changed arguments need a new name or an emptied folder before they take effect.
 */
#include "support/testclips.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

namespace testclips {

QString ffmpegPath() {
    return QStringLiteral(BDFORGE_FFMPEG);
}
QString ffprobePath() {
    return QStringLiteral(BDFORGE_FFPROBE);
}

// Returns a non-empty file of this name at once, without looking at `args`. Otherwise ffmpeg
// writes to a private temporary name and the finished file is renamed, so another process does not
// see a half-written clip under the final name.
QString generate(const QString& name, const QStringList& args, QString* error) {
    QDir dir(QStringLiteral(BDFORGE_TEST_CLIP_DIR));
    dir.mkpath(QStringLiteral("."));
    const QString target = dir.filePath(name);
    // size() is 0 for a missing file as well as an empty one, so both are made again.
    if (QFileInfo(target).size() > 0)
        return target;

    // Keep the real extension last so ffmpeg still picks the muxer from the name.
    const QString tmp = dir.filePath(
        QStringLiteral(".tmp-%1-%2").arg(QUuid::createUuid().toString(QUuid::Id128), name));
    QProcess ff;
    // ffmpeg writes its messages to standard error; merged, they come back through the one
    // readAll() below.
    ff.setProcessChannelMode(QProcess::MergedChannels);
    // -nostdin stops ffmpeg from waiting on a terminal, and -y lets it write without asking.
    QStringList all{QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-loglevel"),
                    QStringLiteral("error")};
    all << args << tmp;
    ff.start(ffmpegPath(), all);
    // No time limit. waitForFinished() is also false when the program could not be started, and
    // `error` may then be empty.
    if (!ff.waitForFinished(-1) || ff.exitStatus() != QProcess::NormalExit || ff.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(ff.readAll());
        QFile::remove(tmp);
        return QString();
    }
    QFile::remove(target); // rename does not replace; a racing twin may have won
    // A failed rename usually means another process put its clip there first; that one serves, so
    // the private copy goes.
    if (!QFile::rename(tmp, target))
        QFile::remove(tmp);
    // Judged by the file in place and not by the rename, so a clip from either process counts as
    // success.
    return QFileInfo(target).size() > 0 ? target : QString();
}

QStringList m2tsMuxArgs(int audioStreams) {
    QStringList a{QStringLiteral("-f"),
                  QStringLiteral("mpegts"),
                  QStringLiteral("-mpegts_m2ts_mode"),
                  QStringLiteral("1"),
                  QStringLiteral("-mpegts_pmt_start_pid"),
                  QStringLiteral("0x100"),
                  QStringLiteral("-streamid"),
                  QStringLiteral("0:0x1011")};
    // Output stream 0 is the video, so audio starts at 1. Two tracks give 1:4352 and 2:4353, the
    // decimal forms of 0x1100 and 0x1101.
    for (int i = 0; i < audioStreams; ++i)
        a << QStringLiteral("-streamid") << QStringLiteral("%1:%2").arg(i + 1).arg(0x1100 + i);
    return a;
}

QStringList h264Args(bool constantRate) {
    QStringList a{QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"),
                  QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"),
                  QStringLiteral("-force_key_frames"),
                  QStringLiteral("expr:gte(t,n_forced*1)")};
    // The expression above forces a keyframe once t reaches the number forced so far: at 0 s, 1 s,
    // 2 s and so on.
    if (constantRate)
        a << QStringLiteral("-x264-params") << QStringLiteral("force-cfr=1");
    return a;
}

QString h264Ac3(const QString& name, int width, int height, const QString& rate, double seconds) {
    // Three fixed decimals, so 1.0 becomes "1.000" and no exponent can appear.
    const QString dur = QString::number(seconds, 'f', 3);
    QStringList args{QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3").arg(width).arg(height).arg(rate),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000"),
                     QStringLiteral("-t"),
                     dur,
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264"),
                     QStringLiteral("-preset"),
                     QStringLiteral("ultrafast"),
                     QStringLiteral("-pix_fmt"),
                     QStringLiteral("yuv420p"),
                     QStringLiteral("-profile:v"),
                     QStringLiteral("high"),
                     QStringLiteral("-level"),
                     QStringLiteral("4.1"),
                     QStringLiteral("-force_key_frames"),
                     QStringLiteral("expr:gte(t,n_forced*1)"),
                     QStringLiteral("-x264-params"),
                     QStringLiteral("keyint=600:min-keyint=1:scenecut=0:force-cfr=1"),
                     QStringLiteral("-c:a"),
                     QStringLiteral("ac3"),
                     QStringLiteral("-b:a"),
                     QStringLiteral("192k"),
                     QStringLiteral("-ac"),
                     QStringLiteral("2")};
    args << m2tsMuxArgs(1);
    return generate(name, args);
}

namespace {

// Picture input, audio inputs and the audio codec options for `picture` and tracks.
QStringList interlacedArgs(const QString& picture, const QList<int>& ac3Channels,
                           const QList<int>& lpcmChannels) {
    // The picture is input 0 and the audio tracks are inputs 1 to `tracks`, an order the maps
    // below rely on.
    QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), picture};
    const int tracks = int(ac3Channels.size() + lpcmChannels.size());
    // Track k sounds at 300 + 100 * k Hz: 300 for the first, 400 for the second.
    for (int k = 0; k < tracks; ++k)
        a << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
          << QStringLiteral("sine=sample_rate=48000:frequency=%1").arg(300 + 100 * k);
    // The generated sources have no end of their own, so this limit ends the encoding.
    a << QStringLiteral("-t") << QStringLiteral("2");
    // Runs to `tracks` inclusive because input 0 is the picture.
    for (int k = 0; k <= tracks; ++k)
        a << QStringLiteral("-map") << QString::number(k);
    // Here k counts output audio streams. With AC-3 {6} and LPCM {2}, k = 0 is six-channel AC-3
    // and k = 1 reads lpcmChannels[1 - 1], a stereo LPCM track.
    for (int k = 0; k < tracks; ++k) {
        const bool ac3 = k < ac3Channels.size();
        a << QStringLiteral("-c:a:%1").arg(k)
          << (ac3 ? QStringLiteral("ac3") : QStringLiteral("pcm_bluray"))
          << QStringLiteral("-ac:a:%1").arg(k)
          << QString::number(ac3 ? ac3Channels[k] : lpcmChannels[k - ac3Channels.size()]);
    }
    return a;
}

} // namespace

QString h264Interlaced1080(const QString& name, const QList<int>& ac3Channels,
                           const QList<int>& lpcmChannels) {
    QStringList a = interlacedArgs(QStringLiteral("testsrc2=size=1920x1080:rate=30000/1001"),
                                   ac3Channels, lpcmChannels);
    a << h264Args() << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme")
      << m2tsMuxArgs(int(ac3Channels.size() + lpcmChannels.size()));
    return generate(name, a);
}

QString mpeg2Interlaced576(const QString& name, const QList<int>& ac3Channels) {
    QStringList a =
        interlacedArgs(QStringLiteral("testsrc2=size=720x576:rate=25"), ac3Channels, {});
    a << QStringLiteral("-c:v") << QStringLiteral("mpeg2video") << QStringLiteral("-b:v")
      << QStringLiteral("6M") << QStringLiteral("-g") << QStringLiteral("25")
      << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme") << QStringLiteral("-top")
      << QStringLiteral("1") << m2tsMuxArgs(int(ac3Channels.size()));
    return generate(name, a);
}

QString colourClip(const QString& name, const QString& colour, double seconds,
                   const QStringList& languages) {
    // The fade is part of the source filter, so one input gives the finished picture.
    QStringList a{
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=%1:size=1920x1080:rate=24000/1001,fade=in:st=0:d=1").arg(colour)};
    for (int k = 0; k < languages.size(); ++k)
        a << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
          << QStringLiteral("sine=sample_rate=48000:frequency=%1").arg(300 + 100 * k);
    a << QStringLiteral("-t") << QString::number(seconds, 'f', 3);
    for (int k = 0; k <= languages.size(); ++k)
        a << QStringLiteral("-map") << QString::number(k);
    a << h264Args() << QStringLiteral("-profile:v") << QStringLiteral("high")
      << QStringLiteral("-level") << QStringLiteral("4.1");
    // The language tag is set per output audio stream, in the order of `languages`; an empty list
    // gives a clip without sound.
    for (int k = 0; k < languages.size(); ++k)
        a << QStringLiteral("-c:a:%1").arg(k) << QStringLiteral("ac3")
          << QStringLiteral("-ac:a:%1").arg(k) << QStringLiteral("2")
          << QStringLiteral("-metadata:s:a:%1").arg(k)
          << QStringLiteral("language=%1").arg(languages[k]);
    a << m2tsMuxArgs(int(languages.size()));
    return generate(name, a);
}

QString ffprobe(const QStringList& args) {
    QProcess p;
    p.start(ffprobePath(), args);
    // Waits without a limit. The exit code is not passed on, so callers judge by the text.
    p.waitForFinished(-1);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace testclips
