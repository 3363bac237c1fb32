#ifndef BDFORGE_TITLESTAGE_H
#define BDFORGE_TITLESTAGE_H

/// \file
/// The title stage of a build: one clip into the disc tree.

#include <bdforge/bdnav/playlist.h>
#include <bdforge/util/bdforge_global.h>

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

class CodecInfo;

/// Brings one clip of the disc (a menu background or a title) into the disc tree:
/// probes every input file (the first one is the clip's video, a finished M2TS),
/// appends one stream record per video and audio track to `video`, makes the clip
/// information file at `clipInfoPath` and puts the video file at `streamPath`.
///
/// `scratchPath` names the stage's private scratch folder (the build passes
/// "__bd" and the clip's number in its own work folder). The stage makes it,
/// exclusively and with mode 0700, and removes it with everything in it when it
/// ends; a path that exists already fails with 20. With subtitle meta lines,
/// tsMuxeR first muxes them with the video into that folder (meta file, its
/// output), and the result becomes the stream file in place of a copy; the input
/// files are never changed.
///
/// `context` is the build's CBDMixInfo: one progress stage ends per finished step
/// (subtitles, clip information, stream file). Returns 0, or a result code of the
/// build with `message` set; on failure no scratch file is left behind.
BDFORGE_EXPORT int createTempBDMovieAndGetClpiM2ts(
    const QString& scratchPath, QVector<QPair<QString, QString>>& files,
    const QString& clipInfoPath, const QString& streamPath, tagPLAYLIST_VIDEO* video, void* context,
    bool (*callback)(void*, double), QString& message, QStringList& subtitles);

// The steps of the stage, for hosts and tests that check a track on its own.

/// Fills `stream` (coding type, format, rate, width, height) from a video track;
/// 0, or 3 (codec), 6 (picture size) or 8 (frame rate) with `message` set.
BDFORGE_EXPORT int describeVideoTrack(const CodecInfo& track, tagPLAYLIST_STREAM& stream,
                                      QString& message);
/// describeVideoTrack on an Ultra HD disc, which also carries HEVC, at 3840x2160
/// too.
BDFORGE_EXPORT int describeUltraHdVideoTrack(const CodecInfo& track, tagPLAYLIST_STREAM& stream,
                                             QString& message);
/// Fills `stream` (coding type, format, rate, language) from an audio track; 0, or
/// 4 (codec) or 9 (sample rate) with `message` set.
BDFORGE_EXPORT int describeAudioTrack(const CodecInfo& track, tagPLAYLIST_STREAM& stream,
                                      QString& message);
/// The host's subtitle lines with the picture size put into the empty
/// "video-width=," and "video-height=," fields and "bottom-offset=" turned from a
/// distance below the top into one above the bottom (height - value).
BDFORGE_EXPORT QStringList fillSubtitlePlaceholders(const QStringList& lines, int width,
                                                    int height);
/// The picture size put into the empty fields alone: lines whose bottom offset
/// already counts from the bottom, as tsMuxeR reads it.
BDFORGE_EXPORT QStringList fillSubtitleSize(const QStringList& lines, int width, int height);
/// "bottom-offset=v," of one line becomes "bottom-offset=(height - v),"; anything
/// that is not a whole number there stays as written. Turning twice gives the line
/// back.
BDFORGE_EXPORT QString turnBottomOffset(QString line, int height);

#endif
