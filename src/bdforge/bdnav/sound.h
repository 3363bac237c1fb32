#ifndef BDFORGE_BDNAV_SOUND_H
#define BDFORGE_BDNAV_SOUND_H

/// \file
/// The writer of BDMV/AUXDATA/sound.bdmv, the disc's button sounds: up to 255
/// clips of 48 kHz 16-bit PCM, mono or stereo, that a menu button's selected
/// and activated states name by their index (the sound id).

#include <bdforge/util/bdforge_global.h>

#include <QString>

BDFORGE_C_BEGIN

/// One sound: `frames` frames of `channels` (1 or 2) interleaved 16-bit samples.
typedef struct tagSOUND_CLIP {
    unsigned char channels;
    unsigned int frames;
    const short* samples;
} tagSOUND_CLIP;

/// Writes the sound file with `count` clips (1 to 255), sound id k being
/// clips[k]. Returns 0, or -1 when a clip is not mono or stereo, there are no
/// clips or too many, or the file cannot be opened, written or closed.
BDFORGE_EXPORT int sound_build(const QString& path, const tagSOUND_CLIP* clips, unsigned int count);

BDFORGE_C_END

#endif
