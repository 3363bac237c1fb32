/*
 * Gives a build result code its two fixed strings, a phrase for people and a short id for
 * programs, and fills in a BuildError from a code. Both public lookups take a plain int and pass
 * it through isKnown() first, so the switches behind them see only values that have a text. Any
 * other number gets a fallback string instead of a null pointer. The strings are literals, so
 * callers must not free them.
 */
#include <bdforge/authoring/builderror_p.h>
#include <bdforge/authoring/buildresult.h>

namespace {

// Without a default case the compiler names an enumerator that has no text.
const char* knownText(BD_BUILD_RESULT_E code) {
    switch (code) {
    case BD_BUILD_OK:
        return "success";
    case BD_BUILD_NO_DESTINATION:
        return "the destination folder (or its BDMV folder) cannot be made";
    case BD_BUILD_BAD_VIDEO_CODEC:
        return "a video stream cannot be carried, or its codec is not recognised";
    case BD_BUILD_BAD_AUDIO_CODEC:
        return "an audio stream cannot be carried, or its codec is not recognised";
    case BD_BUILD_BAD_TEXT:
        return "a text (subtitle) stream cannot be carried";
    case BD_BUILD_BAD_VIDEO_FORMAT:
        return "picture size not supported";
    case BD_BUILD_BAD_FRAME_RATE:
        return "frame rate not supported";
    case BD_BUILD_BAD_SAMPLE_RATE:
        return "audio sample rate not supported";
    case BD_BUILD_JOB_FAILED:
        return "the tsMuxeR subtitle job or the clip-information maker failed";
    case BD_BUILD_NO_MEDIAINFO:
        return "MediaInfo cannot be loaded";
    case BD_BUILD_STREAM_FILE_FAILED:
        return "the stream file cannot be copied or moved into BDMV/STREAM";
    case BD_BUILD_WRITE_FAILED:
        return "a navigation or menu file cannot be written";
    case BD_BUILD_BACKUP_FAILED:
        return "a BDMV/BACKUP copy fails";
    case BD_BUILD_BAD_MENU:
        return "a menu a player cannot show";
    case BD_BUILD_TOO_MANY_TITLES:
        return "more titles than the disc can number";
    case BD_BUILD_INPUT_IN_TREE:
        return "an input file lies in the destination's BDMV or CERTIFICATE folder";
    case BD_BUILD_DESTINATION_BUSY:
        return "another build holds the destination";
    case BD_BUILD_STOPPED:
        return "the build was stopped by terminate()";
    case BD_BUILD_SCRATCH_FAILED:
        return "a private scratch folder cannot be made";
    case BD_BUILD_SWAP_FAILED:
        return "the finished tree cannot take the earlier one's place";
    case BD_BUILD_BAD_CHAPTERS:
        return "a title's chapter times cannot be marks";
    case BD_BUILD_NOT_MEDIA:
        return "an input is not a media file that can be read";
    case BD_BUILD_PREPARE_FAILED:
        return "decoding, encoding or writing a prepared stream failed";
    case BD_BUILD_INPUT_MISSING:
        return "an input file does not exist or cannot be read";
    case BD_BUILD_INPUT_DAMAGED:
        return "an input is a media file too damaged or cut short to be read";
    case BD_BUILD_ALREADY_RUNNING:
        return "the job is building a disc already";
    case BD_BUILD_IMAGE_TOO_BIG:
        return "the disc does not fit on the media chosen for the image";
    case BD_BUILD_IMAGE_FAILED:
        return "the disc image cannot be written";
    }
    // Reached for the numbers the enumeration skips, such as 2, 7, 28 and 29. isKnown() relies on
    // this null to tell a gap from a real code, so a placeholder text here would make the gaps
    // count as known.
    return nullptr;
}

// The message id of each code: stable, for hosts that pick their own words.
const char* knownId(BD_BUILD_RESULT_E code) {
    // Has to cover the same codes as knownText(): isKnown() asks only that function, so a code
    // with a text but no id would make buildResultId() return null.
    switch (code) {
    case BD_BUILD_OK:
        return "ok";
    case BD_BUILD_NO_DESTINATION:
        return "destination-not-made";
    case BD_BUILD_BAD_VIDEO_CODEC:
        return "bad-video-codec";
    case BD_BUILD_BAD_AUDIO_CODEC:
        return "bad-audio-codec";
    case BD_BUILD_BAD_TEXT:
        return "bad-text-stream";
    case BD_BUILD_BAD_VIDEO_FORMAT:
        return "bad-video-format";
    case BD_BUILD_BAD_FRAME_RATE:
        return "bad-frame-rate";
    case BD_BUILD_BAD_SAMPLE_RATE:
        return "bad-sample-rate";
    case BD_BUILD_JOB_FAILED:
        return "job-failed";
    case BD_BUILD_NO_MEDIAINFO:
        return "no-mediainfo";
    case BD_BUILD_STREAM_FILE_FAILED:
        return "stream-file-failed";
    case BD_BUILD_WRITE_FAILED:
        return "write-failed";
    case BD_BUILD_BACKUP_FAILED:
        return "backup-failed";
    case BD_BUILD_BAD_MENU:
        return "bad-menu";
    case BD_BUILD_TOO_MANY_TITLES:
        return "too-many-titles";
    case BD_BUILD_INPUT_IN_TREE:
        return "input-in-tree";
    case BD_BUILD_DESTINATION_BUSY:
        return "destination-busy";
    // buildStoppedFailure() in buildstop_p.h writes this id out as a literal instead of looking it
    // up, so the two spellings have to change together.
    case BD_BUILD_STOPPED:
        return "stopped";
    case BD_BUILD_SCRATCH_FAILED:
        return "scratch-failed";
    case BD_BUILD_SWAP_FAILED:
        return "swap-failed";
    case BD_BUILD_BAD_CHAPTERS:
        return "bad-chapters";
    case BD_BUILD_NOT_MEDIA:
        return "input-not-media";
    case BD_BUILD_PREPARE_FAILED:
        return "prepare-failed";
    case BD_BUILD_INPUT_MISSING:
        return "input-missing";
    case BD_BUILD_INPUT_DAMAGED:
        return "input-damaged";
    case BD_BUILD_ALREADY_RUNNING:
        return "already-running";
    case BD_BUILD_IMAGE_TOO_BIG:
        return "image-too-big";
    case BD_BUILD_IMAGE_FAILED:
        return "image-failed";
    }
    return nullptr;
}

// The range test runs first, so -1 or 32 is refused before the cast. 2 passes the range, but
// knownText() has no case for it and returns null, so it is refused as well. A code added after
// BD_BUILD_IMAGE_FAILED needs the upper bound moved too, or it stays unknown even with a text.
bool isKnown(int code) {
    return code >= BD_BUILD_OK && code <= BD_BUILD_IMAGE_FAILED &&
           knownText(static_cast<BD_BUILD_RESULT_E>(code));
}

} // namespace

// Only values within the enumeration's range may be converted to it.
const char* bd_build_result_text(int code) {
    return isKnown(code) ? knownText(static_cast<BD_BUILD_RESULT_E>(code)) : "unknown result code";
}

// A gap such as 7 and a number out of range both give "unknown", which no real code uses as its
// id.
const char* buildResultId(int code) {
    return isKnown(code) ? knownId(static_cast<BD_BUILD_RESULT_E>(code)) : "unknown";
}

// For callers that have only the code: the id is looked up from it, so the two cannot disagree,
// and the overload that takes an id supplies the return value. An unknown code is passed on
// unchanged.
int buildFailure(BuildError& error, int code, const QString& text, const QString& file) {
    return buildFailure(error, code, buildResultId(code), text, file);
}
