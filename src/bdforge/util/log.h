#ifndef BDFORGE_UTIL_LOG_H
#define BDFORGE_UTIL_LOG_H

#include <bdforge/util/bdforge_global.h>

/// \file
/// The library writes nothing to the terminal. The lines of the libraries it
/// runs on (FFmpeg's, and through it libx264's; libbluray's) go to the one log
/// callback a host sets here, and nowhere while none is set.
///
/// Threads: the callback is called on whatever thread the line comes from,
/// worker threads of the library, FFmpeg and libx264 included, one call at a
/// time (calls are serialised, so lines never interleave). Once
/// bdforge_set_log_callback returns, the callback set before is not called any
/// more. The callback must not wait for another thread that may log (a
/// blocking queued connection, a join); it may call the functions of this
/// header.
///
/// FFmpeg and libbluray keep one log handler each per process: the library
/// installs its own when it is loaded. A host that installs another one with
/// av_log_set_callback or bd_set_debug_handler takes those lines away from this
/// callback.

BDFORGE_C_BEGIN

/// How much a line matters, most important first.
enum BDFORGE_LOG_LEVEL_E {
    BDFORGE_LOG_ERROR = 0,
    BDFORGE_LOG_WARNING = 1,
    BDFORGE_LOG_INFO = 2, ///< what FFmpeg and libx264 tell of their work (stream dumps, statistics)
    BDFORGE_LOG_DEBUG = 3,
};

/// One line of text (UTF-8 where the source gives it, no line break at the end),
/// its level, and the user pointer given with the callback. libbluray's lines
/// start with "libbluray: "; FFmpeg's carry FFmpeg's own "[name @ 0x...] " prefix.
typedef void (*BDFORGE_LOG_CALLBACK)(int level, const char* text, void* user);

/// Sets the callback (null: lines are dropped, the default) and its user pointer.
BDFORGE_EXPORT void bdforge_set_log_callback(BDFORGE_LOG_CALLBACK callback, void* user);
/// The callback set now, and its user pointer in *user when user is not null.
BDFORGE_EXPORT BDFORGE_LOG_CALLBACK bdforge_log_callback(void** user);

/// Lines above `level` are dropped before they are formatted. Default
/// BDFORGE_LOG_INFO.
///@{
BDFORGE_EXPORT void bdforge_set_log_level(int level);
BDFORGE_EXPORT int bdforge_log_level(void);
///@}

BDFORGE_C_END

#endif
