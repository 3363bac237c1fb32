#ifndef BDFORGE_TESTCLIPS_H
#define BDFORGE_TESTCLIPS_H

#include <QString>
#include <QStringList>

namespace testclips {

// Path of a clip made once with the ffmpeg CLI into the build tree. `args` are the
// ffmpeg arguments between the inputs and the output file name. Safe when several
// test processes ask for the same clip at once (written to a temporary name, then renamed).
// Returns an empty string when ffmpeg fails; `error` then holds its output.
QString generate(const QString& name, const QStringList& args, QString* error = nullptr);

// Blu-ray style M2TS (192-byte packets, video PID 0x1011, audio from 0x1100, PMT 0x0100),
// H.264 High at the given size and rate, keyframes every second, AC-3 stereo 48 kHz.
QString h264Ac3(const QString& name, int width, int height, const QString& rate, double seconds);

// H.264 encoder arguments: keyframes every second, and a constant frame rate flagged in
// the stream unless constantRate is false (without it MediaInfo reports no frame rate).
QStringList h264Args(bool constantRate = true);

// Arguments that make ffmpeg write a Blu-ray style M2TS; append after the codec options.
QStringList m2tsMuxArgs(int audioStreams);

// Interlaced clips of the kind a disc carries, two seconds: 1080i 29.97 H.264 (x264
// codes the fields as MBAFF frames) and 576i 25 MPEG-2, top field first. Each has
// the given audio tracks: AC-3 with the channel counts in `ac3Channels`, then LPCM
// with those in `lpcmChannels`, all 48 kHz.
QString h264Interlaced1080(const QString& name, const QList<int>& ac3Channels,
                           const QList<int>& lpcmChannels = {});
QString mpeg2Interlaced576(const QString& name, const QList<int>& ac3Channels);

// A 1080p clip of one colour that fades in from black over its first second,
// with stereo AC-3 tracks in the given languages.
QString colourClip(const QString& name, const QString& colour, double seconds,
                   const QStringList& languages = {QStringLiteral("eng")});

QString ffmpegPath();
QString ffprobePath();

// Runs ffprobe with the arguments; returns its standard output.
QString ffprobe(const QStringList& args);

} // namespace testclips

#endif
