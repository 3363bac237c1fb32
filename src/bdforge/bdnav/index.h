#ifndef BDFORGE_INDEX_H
#define BDFORGE_INDEX_H

/// \file
/// The writer of BDMV/index.bdmv.

#include <bdforge/bdnav/ultrahd.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>

BDFORGE_C_BEGIN

/// Writes BDMV/index.bdmv: First Playback runs movie object 0, the Top Menu
/// movie object 1 and title i movie object i + 2. The file is
/// 108 + 12 * titleCount bytes. Returns 0, or -1 when the file cannot be
/// opened, written or closed.
BDFORGE_EXPORT int index_build(const QString& path, unsigned int titleCount);

/// index_build for an Ultra HD disc when `uhd` is given: version "0300", the
/// player's initial dynamic range in the application information and an
/// extension (3.1) with the disc type, the 4K flag and the disc's dynamic
/// ranges. With `uhd` NULL it writes index_build's file.
BDFORGE_EXPORT int index_build_uhd(const QString& path, unsigned int titleCount,
                                   const tagBD_UHD_INDEX* uhd);

BDFORGE_C_END

#endif
