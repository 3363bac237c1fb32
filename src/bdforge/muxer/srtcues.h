#ifndef BDFORGE_MUXER_SRTCUES_H
#define BDFORGE_MUXER_SRTCUES_H

/// \file
/// SRT subtitle cues, trimmed to a title's length.

#include <bdforge/util/bdforge_global.h>

#include <QByteArray>
#include <QString>

/// What trimming an SRT file to a title's length did.
struct SrtTrim {
    int cues = 0;            ///< cues in the file
    int dropped = 0;         ///< cues starting at or after the end, left out
    int shortened = 0;       ///< cues running past the end, now ending there
    qint64 lastStartMs = -1; ///< start of the last cue in the file
};

/// The SRT text `srt` with the cues that start at or after `endMs` left out and
/// those running past it ending there; everything else byte for byte as it was.
BDFORGE_EXPORT QByteArray trimSrtCues(const QByteArray& srt, qint64 endMs, SrtTrim* trim);

/// What was cut of `srt` for `video` of `lengthMs`, in one sentence.
BDFORGE_EXPORT QString srtTrimText(const QString& srt, const SrtTrim& trim, const QString& video,
                                   qint64 lengthMs);

/// Length of a media file in milliseconds as FFmpeg reads it; -1 when unknown.
BDFORGE_EXPORT qint64 mediaLengthMs(const QString& path);

#endif
