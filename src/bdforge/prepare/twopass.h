#ifndef BDFORGE_PREPARE_TWOPASS_H
#define BDFORGE_PREPARE_TWOPASS_H

/// \file
/// Converting video at a bitrate in two passes.

#include <bdforge/prepare/mediaprepare.h>
#include <bdforge/util/bdforge_global.h>

#include <atomic>
#include <string>

/// prepareMedia in two passes, for a job whose settings give a video bitrate:
/// the first pass writes the encoder's statistics (x264's or x265's) into a
/// folder of its own, made beside job.output (the work folder), whose stream is
/// thrown away; the second
/// makes job.output from them, so that the video meets its average rate within
/// the disc's buffer limits. Progress runs from 0 to 100 over both passes. The
/// folder is removed whatever the outcome. Result and message as prepareMedia.
BDFORGE_EXPORT int prepareMediaTwoPass(const PrepareJob& job, PrepareProgressCallback callback,
                                       void* context, const std::atomic<bool>* cancel,
                                       std::string* message);

#endif
