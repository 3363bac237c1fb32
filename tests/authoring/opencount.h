#ifndef BDFORGE_TEST_OPENCOUNT_H
#define BDFORGE_TEST_OPENCOUNT_H

// Counts, per file, FFmpeg's stream analyses and MediaInfo's opens in this
// process. The test program defines FFmpeg's and the C++ library's entry points
// itself and passes every call on, so the library is counted as it runs, with
// no hook of its own.

#include <QString>

namespace opencount {

void reset();
// avformat_find_stream_info calls on contexts opened for `path`.
int ffmpegAnalyses(const QString& path);
// Opens of `path` by MediaInfo (its file layer), each probe opening it a few times.
int mediaInfoOpens(const QString& path);

} // namespace opencount

#endif
