#ifndef BDFORGE_PROJECT_BUTTONSOUND_H
#define BDFORGE_PROJECT_BUTTONSOUND_H

/// \file
/// Button sounds from any audio file: decoded with FFmpeg into the 48 kHz
/// 16-bit mono or stereo samples a disc's sound file holds. A free function
/// without shared state, safe on any thread.

#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QVector>

namespace bdforge {

/// The longest button sound taken, in seconds: the sound file of a disc is read
/// into the player's memory whole.
constexpr double kMaxButtonSoundSeconds = 10;

/// The first audio stream of `path` as 48 kHz 16-bit samples, stereo when the
/// source has two or more channels (mixed down), else mono. False with `error`
/// set when it cannot be read or is longer than kMaxButtonSoundSeconds.
BDFORGE_EXPORT bool decodeButtonSound(const QString& path, int* channels, QVector<qint16>* samples,
                                      QString* error);

} // namespace bdforge

#endif
