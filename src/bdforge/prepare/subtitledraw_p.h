#ifndef BDFORGE_SUBTITLEDRAW_P_H
#define BDFORGE_SUBTITLEDRAW_P_H

// Text subtitle tracks drawn into PGS pictures for the preparation.

#include <bdforge/prepare/legalvideo.h>
#include <bdforge/prepare/trackchoice.h>

#include <string>
#include <vector>

namespace prep {

// Draws the text track `track` (a file, or with `embedded` a stream of the
// input) onto pictures of `picture`'s size and rate into the new PGS file
// `supPath`. 0, or a BD_PREPARE_* code with `message`.
int drawTextTrack(const PlannedTrack& track, bool embedded, const BdVideoFormat& picture,
                  const std::string& supPath, std::vector<std::string>* warnings,
                  std::string* message);

// Whether `style` (JSON object text, empty for the default look) is a style
// the drawing takes; else `problem` says "field: problem".
bool checkSubtitleStyle(const std::string& style, std::string* problem);

} // namespace prep

#endif
