#ifndef BDFORGE_PROGRESS_H
#define BDFORGE_PROGRESS_H

/// \file
/// The progress callback of the workers.

/// Progress receiver of the workers: context pointer and a percentage; returns
/// false to ask the worker to stop (only the file copy honours it).
typedef bool (*ProgressCallback)(void* context, double percent);

#endif
