#ifndef BDFORGE_PROJECT_VIDEOFRAME_H
#define BDFORGE_PROJECT_VIDEOFRAME_H

/// \file
/// Frames of a video file as pictures, for thumbnail buttons and menu
/// backgrounds: one frame at a time, decoded with FFmpeg. Free functions
/// without shared state, safe on any thread.

#include <bdforge/util/bdforge_global.h>

#include <QImage>
#include <QSize>
#include <QString>

namespace bdforge {

/// The first frame shown at or after `atMs` (milliseconds from the file's start)
/// of the first video stream of `path`, at its display aspect, as RGB32. False
/// with `error` set when the file cannot be read.
BDFORGE_EXPORT bool videoFrameAt(const QString& path, qint64 atMs, QImage* frame, QString* error);

/// Whether a frame is mostly black or one flat colour (a fade, a title card's
/// empty start), which makes a poor thumbnail.
BDFORGE_EXPORT bool isDullFrame(const QImage& frame);

/// A frame for a thumbnail of the span [fromMs, toMs) of `path`: the first of a
/// few frames spread over the span that is not dull, or the span's first frame
/// when all are. toMs below 0: to the file's end.
BDFORGE_EXPORT bool thumbnailFrame(const QString& path, qint64 fromMs, qint64 toMs, QImage* frame,
                                   QString* error);

/// `frame` scaled to fit `size` keeping its aspect, centred on black.
BDFORGE_EXPORT QImage fitFrame(const QImage& frame, const QSize& size);

} // namespace bdforge

#endif
