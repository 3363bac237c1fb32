#ifndef BDFORGE_PARALLEL_H
#define BDFORGE_PARALLEL_H

/// \file
/// Work spread over threads.

#include <bdforge/util/bdforge_global.h>

#include <functional>

namespace bdforge {

/// Runs work(0) to work(count - 1) on up to `width` threads, the calling one
/// among them, and returns once all have finished. Each index runs once; which
/// thread takes it and in what order is not fixed, so `work` keeps each index's
/// results apart. With a width of 1, or when no thread can be started, the work
/// runs on the calling thread in index order. `work` must not throw.
BDFORGE_EXPORT void forEachIndex(int count, int width, const std::function<void(int)>& work);

/// How many probes of different files run side by side: the number of cores,
/// at most 8 (more gains nothing while the files come from one disk).
BDFORGE_EXPORT int probeWidth();

} // namespace bdforge

#endif
