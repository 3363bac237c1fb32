#ifndef BDFORGE_MEDIAPROBE_H
#define BDFORGE_MEDIAPROBE_H

/// \file
/// Reading media files into tsMuxeR tracks with MediaInfo.

#include <bdforge/muxer/titleobject.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>

/// Results of parseMedia; the disc build passes them on as its own.
enum MEDIA_PROBE_RESULT_E {
    MEDIA_PROBE_OK = 0,            ///< also when MediaInfo cannot open the file
    MEDIA_PROBE_BAD_VIDEO = 3,     ///< a video stream cannot be carried
    MEDIA_PROBE_BAD_AUDIO = 4,     ///< an audio stream cannot be carried
    MEDIA_PROBE_BAD_TEXT = 5,      ///< a subtitle stream cannot be carried
    MEDIA_PROBE_NO_MEDIAINFO = 11, ///< MediaInfo cannot be loaded or gives no handle
};

/// Reads the media file with MediaInfo and appends one track per video, audio and
/// subtitle stream to `title` (which must not be null and takes ownership), in that
/// order: codec names for tsMuxeR, track number, picture size, scanning, frame rate,
/// channels, sample rate in kHz, language and delay. For a Blu-ray transport stream
/// the languages are then taken from its clip information (`CLIPINF/<name>.clpi` beside
/// its folder, else `<name>.clpi` beside the file) when there is one.
///
/// The first stream that a disc cannot carry stops the probe with 3, 4 or 5; tracks
/// added before it stay in the title. On a nonzero result `message` is replaced by
/// a readable text; on 0 it is left alone. MediaInfo is loaded on the first call
/// ("libmediainfo.so.0") and stays loaded; a missing library gives 11.
BDFORGE_EXPORT int parseMedia(TitleObject* title, const QString& fileName, QString& message);

#endif
