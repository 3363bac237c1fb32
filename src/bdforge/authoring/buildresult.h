#ifndef BDFORGE_BUILDRESULT_H
#define BDFORGE_BUILDRESULT_H

/// \file
/// The result codes of a disc build and their texts.

#include <bdforge/util/bdforge_global.h>

/// Results of a disc build (CBDMixInfo::createBDMovie and createBDImage) and of
/// its title muxing stage; every failure also leaves a message in the job's
/// error list. Each code has one meaning: the codes of the stages a build runs
/// (preparation, tsMuxeR, clip-information maker, image writer) are turned into
/// these, never passed on.
enum BD_BUILD_RESULT_E {
    BD_BUILD_OK = 0,
    BD_BUILD_NO_DESTINATION = 1,      ///< the destination or its BDMV folder cannot be made
    BD_BUILD_BAD_VIDEO_CODEC = 3,     ///< a video stream cannot be carried or is not recognised
    BD_BUILD_BAD_AUDIO_CODEC = 4,     ///< an audio stream cannot be carried or is not recognised
    BD_BUILD_BAD_TEXT = 5,            ///< a subtitle stream cannot be carried
    BD_BUILD_BAD_VIDEO_FORMAT = 6,    ///< picture size without a Blu-ray video format
    BD_BUILD_BAD_FRAME_RATE = 8,      ///< frame rate without a Blu-ray code
    BD_BUILD_BAD_SAMPLE_RATE = 9,     ///< audio sample rate without a Blu-ray code
    BD_BUILD_JOB_FAILED = 10,         ///< the tsMuxeR job or the clip-information maker failed
    BD_BUILD_NO_MEDIAINFO = 11,       ///< MediaInfo cannot be loaded
    BD_BUILD_STREAM_FILE_FAILED = 12, ///< a clip's stream file cannot be put in BDMV/STREAM
    BD_BUILD_WRITE_FAILED = 13,       ///< a navigation or menu file cannot be written
    BD_BUILD_BACKUP_FAILED = 14,      ///< a BDMV/BACKUP copy cannot be made
    BD_BUILD_BAD_MENU = 15,           ///< a menu a player cannot show (buttons, image placement)
    BD_BUILD_TOO_MANY_TITLES = 16,    ///< more titles or clips than the disc's numbering holds
    BD_BUILD_INPUT_IN_TREE = 17, ///< an input file lies in the BDMV or CERTIFICATE the build clears
    BD_BUILD_DESTINATION_BUSY = 18, ///< another build holds the destination's lock
    BD_BUILD_STOPPED = 19,          ///< stopped by terminate(); the earlier disc is as it was
    BD_BUILD_SCRATCH_FAILED = 20,   ///< a private scratch folder cannot be made
    BD_BUILD_SWAP_FAILED = 21,      ///< the new tree cannot take the earlier one's place
    BD_BUILD_BAD_CHAPTERS = 22,     ///< a title's chapter times cannot become playlist marks
    BD_BUILD_NOT_MEDIA = 23,        ///< an input is not a media file that can be read, or a
                                    ///< still picture given as a title
    BD_BUILD_PREPARE_FAILED = 24,   ///< decoding, encoding or writing a prepared stream failed
    BD_BUILD_INPUT_MISSING = 25,    ///< an input file does not exist or cannot be read
    BD_BUILD_INPUT_DAMAGED = 26,    ///< an input is a media file too damaged or cut short to read
    BD_BUILD_ALREADY_RUNNING = 27,  ///< the job is building already (a call from its events)
    BD_BUILD_IMAGE_TOO_BIG = 30,    ///< the disc image does not fit on the chosen media
    BD_BUILD_IMAGE_FAILED = 31,     ///< the disc image cannot be written
};

BDFORGE_C_BEGIN

/// What a build result code means, in a few words ("the build was stopped");
/// "unknown result code" for a value that is none of BD_BUILD_RESULT_E. The text
/// is static; it never changes while the library is loaded.
BDFORGE_EXPORT const char* bd_build_result_text(int code);

BDFORGE_C_END

#endif
