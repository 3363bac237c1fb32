#ifndef BDFORGE_MEDIAPLAN_H
#define BDFORGE_MEDIAPLAN_H

/// \file
/// What preparation does with an input: copy, convert or refuse each stream.

#include <bdforge/prepare/legalvideo.h>
#include <bdforge/util/bdforge_global.h>

#include <cstdint>
#include <string>
#include <vector>

/// Choices for turning ordinary media files into disc streams.
struct PrepareSettings {
    int crf = 20;                  ///< x264 quality when no bitrate is given (lower is better)
    int videoBitrateKbps = 0;      ///< average video bitrate instead of a quality; 0 for crf
    std::string preset = "medium"; ///< x264 preset
    /// H.264 that is legal apart from keyframes further apart than a second is
    /// kept as it is (players then seek more coarsely) instead of re-encoded.
    bool keepLongGop = false;
    bool lpcmAudio = false; ///< converted audio becomes LPCM instead of AC-3
    /// The disc is an Ultra HD Blu-ray disc: HEVC in a legal Ultra HD form
    /// (3840x2160 or 1920x1080 progressive at a disc rate, Main or Main 10, SDR,
    /// HLG or HDR10) is copied; other HEVC, VP9, AV1 and video larger than
    /// 1920x1080 become HEVC with x265's Ultra HD Blu-ray settings, keeping
    /// 10 bits and the HDR metadata.
    bool ultraHd = false;
    /// With a bitrate, converted video is made in two passes (the second spends
    /// the bits where the first found them needed); see prepareMediaTwoPass.
    bool twoPass = false;
};

/// Whether two settings plan alike: every field above, compared.
/// Whether two settings prepare the same streams.
///@{
inline bool operator==(const PrepareSettings& a, const PrepareSettings& b) {
    return a.crf == b.crf && a.videoBitrateKbps == b.videoBitrateKbps && a.preset == b.preset &&
           a.keepLongGop == b.keepLongGop && a.lpcmAudio == b.lpcmAudio && a.twoPass == b.twoPass &&
           a.ultraHd == b.ultraHd;
}
inline bool operator!=(const PrepareSettings& a, const PrepareSettings& b) {
    return !(a == b);
}
///@}

/// The kind of a source stream.
enum class StreamKind { Video, Audio, Subtitle, Other };
/// What preparation does with a source stream. Text subtitles are converted:
/// drawn into PGS pictures.
enum class StreamAction { Copy, Convert, Drop };

/// What happens to one stream of a source file.
struct StreamPlan {
    int index = -1; ///< stream number in the source
    StreamKind kind = StreamKind::Other;
    StreamAction action = StreamAction::Drop;
    std::string source;        ///< what the source holds: "H.264 High@4.1 1920x1080 23.976p"
    std::string result;        ///< what the disc gets: "AC-3 448 kb/s stereo", empty when dropped
    std::string reason;        ///< why it is copied, converted or left out
    std::string language;      ///< ISO 639-2 code from the source, empty when unknown
    std::string name;          ///< the track's title in the source, empty when it has none
    int pid = 0;               ///< PID in the prepared stream; 0 when dropped
    int64_t sourceBitRate = 0; ///< bits per second in the source as it declares it; 0 unknown
    /// Bits per second of converted audio on the disc (AC-3's rate, LPCM's samples).
    int64_t resultBitRate = 0;
};

/// The decisions for one source file.
struct MediaPlan {
    std::string path;
    std::string container; ///< FFmpeg's name of the source format
    double duration = 0;   ///< seconds; 0 when unknown
    std::vector<StreamPlan> streams;
    /// The file is already a Blu-ray M2TS (192-byte packets, disc PIDs, every
    /// stream copied): the disc takes it as it is.
    bool discReady = false;
    int videoStream = -1; ///< source index of the video stream kept, -1 without one
    bool videoConverted = false;
    VideoTarget videoTarget;   ///< when the video is converted
    BdVideoFormat videoFormat; ///< the video as the disc carries it (copied or converted)
    /// Clockwise turn (0, 90, 180 or 270 degrees) that stands the stored picture
    /// upright, from the source's display rotation; the conversion applies it.
    int rotation = 0;
    /// What the user should know of the file as a whole ("cut short: ...",
    /// "turned upright: ..."), one sentence each; describePlan lists them last.
    std::vector<std::string> notes;

    bool needsPreparation() const { return !discReady; }
};

/// Result codes of planning and preparing. A number means what the disc
/// build's code of that number means; the build still maps them.
enum BD_PREPARE_RESULT_E {
    BD_PREPARE_OK = 0,
    BD_PREPARE_NO_VIDEO = 3,   ///< no video stream, or a video codec that cannot be decoded
    BD_PREPARE_BAD_AUDIO = 4,  ///< an audio codec that cannot be decoded
    BD_PREPARE_CANCELLED = 19, ///< stopped by the caller
    BD_PREPARE_NOT_MEDIA = 23, ///< not a media file (or a picture) that FFmpeg can read, or one
                               ///< that refers to other files or declares absurdly many tracks
    BD_PREPARE_FAILED = 24,    ///< decoding, encoding or writing the prepared stream failed
    BD_PREPARE_DAMAGED = 26,   ///< a media file FFmpeg knows the kind of but cannot read
                               ///< (cut short, or its index is damaged)
};

/// Whether `path` is a still picture (PNG, JPEG and other single images).
BDFORGE_EXPORT bool isStillPicture(const std::string& path);

/// Reads `path` and decides per stream what the disc needs. 0 with `plan` filled,
/// or a result code with `message` set. `requireVideo` refuses files without a
/// video stream (titles, menu backgrounds); menu audio files pass false.
BDFORGE_EXPORT int planMedia(const std::string& path, const PrepareSettings& settings,
                             bool requireVideo, MediaPlan* plan, std::string* message);

/// The format a still menu background is made in beside titles of `title`'s
/// format: 1920x1080, progressive at 23.976 and 24, interlaced at 25 and 29.97
/// (titles at 50 and 59.94 give those).
BDFORGE_EXPORT BdVideoFormat stillFormatFor(const BdVideoFormat& title);

/// The same beside several titles: the still format most of them share (formats
/// as the disc carries the titles; unknown ones left aside), the earliest
/// title's among equals, so that
/// players change modes between the menu and as few titles as can be.
BDFORGE_EXPORT BdVideoFormat stillFormatForTitles(const std::vector<BdVideoFormat>& titles);

/// One line per stream: "copy video H.264 ...: reason" / "convert audio AAC ... to
/// AC-3 448 kb/s stereo: reason" / "leave out subtitle SRT: reason".
BDFORGE_EXPORT std::vector<std::string> describePlan(const MediaPlan& plan);

#endif
