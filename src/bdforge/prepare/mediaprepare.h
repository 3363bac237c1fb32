#ifndef BDFORGE_MEDIAPREPARE_H
#define BDFORGE_MEDIAPREPARE_H

/// \file
/// Turning ordinary media files into a Blu-ray M2TS.

#include <bdforge/prepare/mediaplan.h>
#include <bdforge/prepare/trackchoice.h>
#include <bdforge/util/bdforge_global.h>

#include <atomic>
#include <string>
#include <vector>

/// One Blu-ray M2TS to make from ordinary files.
struct PrepareJob {
    /// The video: any media file, or with `still` a PNG or JPEG picture.
    std::string input;
    /// Audio files converted and muxed in (a menu's music); they end where the
    /// video ends. Players play the first audio stream, so they take the place
    /// of the input's own audio, or with `keepInputAudio` come before it.
    std::vector<std::string> audioInputs;
    bool keepInputAudio = false;
    /// The audio and subtitle tracks of the result (see planTracks): the input's
    /// own in its order unless lists are given, text subtitles drawn into PGS
    /// pictures, PIDs and stream numbers in the order of the lists. Not used
    /// with audio inputs or a still picture, which keep the input's streams as
    /// they are (text subtitles left out).
    TrackSelection tracks;
    /// false: text subtitle tracks not listed are left out instead of drawn (a
    /// menu's background, whose subtitles nobody sees).
    bool drawTextSubtitles = true;
    /// What drawing text subtitles left out or changed (karaoke, a font
    /// replaced), one line each, is appended here; null: not kept.
    std::vector<std::string>* warnings = nullptr;
    /// The M2TS to create. It must not exist: it is created exclusively, and
    /// removed again when the run fails or is cancelled.
    std::string output;
    PrepareSettings settings;

    /// A still picture becomes `stillSeconds` of video in the given format,
    /// scaled into it and letterboxed.
    bool still = false;
    double stillSeconds = 30;
    BdVideoFormat stillFormat = {1920, 1080, 24000, 1001, false};

    /// One pass of a two-pass conversion (prepareMediaTwoPass sets these): 1
    /// writes the encoder's statistics to `passStats`, 2 reads them; 0 for one pass.
    int pass = 0;
    std::string passStats;
};

/// How far the preparation of one input has come.
struct PrepareProgress {
    double percent = 0;         ///< of the input, by time (by bytes when the length is unknown)
    double speed = 0;           ///< seconds of the input prepared per second
    double framesPerSecond = 0; ///< video frames encoded per second; 0 when video is copied
    double secondsLeft = -1;    ///< estimate; -1 while unknown
};

/// Called now and then on the preparing thread; returning false cancels the run.
typedef bool (*PrepareProgressCallback)(void* context, const PrepareProgress& progress);

/// Makes job.output: copied streams as they are, the others converted (see
/// planMedia). 0 on success, else a BD_PREPARE_* code with `message` set and no
/// output left behind. The input files are only read. `cancel` (may be null) is
/// polled; setting it stops the run with BD_PREPARE_CANCELLED.
BDFORGE_EXPORT int prepareMedia(const PrepareJob& job, PrepareProgressCallback callback,
                                void* context, const std::atomic<bool>* cancel,
                                std::string* message);

#endif
