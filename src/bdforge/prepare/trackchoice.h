#ifndef BDFORGE_TRACKCHOICE_H
#define BDFORGE_TRACKCHOICE_H

/// \file
/// Which audio and subtitle tracks a prepared clip carries, in which order,
/// with which languages and flags: the caller's choice, and the plan made of it
/// with the input's own tracks.

#include <bdforge/prepare/mediaplan.h>
#include <bdforge/util/bdforge_global.h>

#include <string>
#include <vector>

/// The most audio and the most subtitle tracks a chosen list holds.
enum { BD_MAX_CHOSEN_TRACKS = 8 };

/// Text subtitle files the library draws into PGS pictures, by their ending
/// (".srt", ".ass", ".ssa", ".vtt", any case).
BDFORGE_EXPORT bool isTextSubtitleFile(const std::string& path);

/// One audio or subtitle track of a clip as the caller chooses it: one of the
/// input's own tracks, or a track of another file.
struct TrackChoice {
    /// The input's track of the list's kind, counted from 0 among the input's
    /// audio (or subtitle) tracks; -1 when the track comes from `file`.
    int source = -1;
    /// Another file: audio (its first audio stream), PGS pictures (.sup) or text
    /// subtitles (.srt, .ass, .ssa, .vtt), drawn into PGS pictures.
    std::string file;
    std::string language;   ///< ISO 639-2 code; empty: the one the source gives
    bool isDefault = false; ///< played or shown when the title starts
    bool forced = false;    ///< subtitles: shown even when subtitles are off
    int offsetMs = 0;       ///< audio files: starts this much later (earlier when negative)
    std::string charset;    ///< text files: the character set; empty: detected
    /// Text subtitles: the style, as JSON object text with the fields of the
    /// project's "style"; empty for the default look.
    std::string style;
};

/// The tracks of one clip. A kind that is not listed carries every track of
/// the input that a disc can carry (text subtitles drawn), in the input's order.
struct TrackSelection {
    bool audioListed = false;
    std::vector<TrackChoice> audio;
    bool subtitlesListed = false;
    std::vector<TrackChoice> subtitles;
    /// The style of text subtitles drawn without a style of their own (JSON
    /// object text; empty for the default look).
    std::string style;

    bool anyListed() const { return audioListed || subtitlesListed; }
};

/// One track the clip will carry, as planned.
struct PlannedTrack {
    StreamKind kind = StreamKind::Audio; ///< Audio or Subtitle
    int number = 0;                      ///< the stream number players show, from 1 within the kind
    int pid = 0;
    std::string file;     ///< the file it is read from: the input or another file
    int stream = -1;      ///< its stream number in `file`; -1 for a text subtitle file
    int sourceTrack = -1; ///< its number among the input's tracks of its kind; -1 for other files
    StreamAction action = StreamAction::Copy; ///< Convert: audio converted or text drawn
    bool drawn = false;                       ///< text subtitles drawn into PGS pictures
    std::string source;                       ///< what it is: "AC-3 stereo 48 kHz", "SRT"
    std::string result;                       ///< what the disc gets
    std::string language;                     ///< as the disc carries it; empty when unknown
    std::string name;                         ///< the track's title in its file, when it has one
    bool isDefault = false;
    bool forced = false;
    int offsetMs = 0;
    std::string charset;
    std::string style; ///< drawn tracks: the style, JSON object text
};

/// The tracks of a clip in stream order (audio, then subtitles), from the plan
/// of its input and the choice. 0 with `tracks` filled, or a BD_PREPARE_* code
/// with `message` ("audio[2]: ..." naming the entry at fault). Other files are
/// read (their first audio stream, their pictures); text files are not.
BDFORGE_EXPORT int planTracks(const MediaPlan& input, const TrackSelection& selection,
                              const PrepareSettings& settings, std::vector<PlannedTrack>* tracks,
                              std::string* message);

/// Whether the input's tracks need a new clip to be carried as chosen (a list
/// given, or text subtitles to draw).
BDFORGE_EXPORT bool tracksNeedPreparation(const MediaPlan& input, const TrackSelection& selection);

/// One line per track: "audio 2 (PID 0x1101) deu, default: copy AC-3 ... from
/// the input's audio track 1" / "subtitle 1 (PID 0x1200) fra, forced: draw SRT from
/// "fra.srt" into PGS pictures".
BDFORGE_EXPORT std::string describeTrack(const PlannedTrack& track, const std::string& input);

/// The stream commands a title's program gives before it plays the title:
/// the audio stream (0: none) and the subtitle stream (0: none) with whether
/// subtitles are shown. A default audio track is chosen; a default subtitle
/// track is chosen and shown; without one, a forced track is chosen with
/// subtitles off, so that players show only its forced pictures.
struct TrackStreams {
    int audio = 0;
    int subtitle = 0;
    bool showSubtitles = false;
    bool any() const { return audio > 0 || subtitle > 0; }
};
/// The stream commands of a title with these tracks (stream numbers of the
/// lists, counted from 1).
BDFORGE_EXPORT TrackStreams trackStreams(const TrackSelection& selection);

#endif
