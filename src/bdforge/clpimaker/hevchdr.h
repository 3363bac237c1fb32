#ifndef BDFORGE_HEVCHDR_H
#define BDFORGE_HEVCHDR_H

/// \file
/// The static HDR metadata of an HEVC stream, read from its SEI messages.

#include <bdforge/bdnav/ultrahd.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>

/// Reads the mastering-display colour volume and content light level SEI
/// messages of the first HEVC video stream of `path` (looked for in its first
/// access units) into `metadata`, with the dynamic range its transfer
/// characteristics give. True when the file has an HEVC stream; `hasMastering`
/// tells whether a mastering display was found (HDR10 streams carry one).
BDFORGE_EXPORT bool readHevcHdrMetadata(const QString& path, tagBD_HDR_METADATA* metadata,
                                        bool* hasMastering);

/// Parses the SEI messages of one Annex B access unit (start-code delimited
/// NAL units) into `metadata`; returns which were met: 1 mastering display,
/// 2 content light level.
BDFORGE_EXPORT int parseHevcHdrSei(const unsigned char* data, int size,
                                   tagBD_HDR_METADATA* metadata);

#endif
