#ifndef BDFORGE_SUBTITLEDRAW_P_H
#define BDFORGE_SUBTITLEDRAW_P_H

// Text subtitle tracks drawn into PGS pictures for the preparation.

#include <bdforge/prepare/legalvideo.h>
#include <bdforge/prepare/trackchoice.h>

#include <memory>
#include <string>
#include <vector>

namespace bdforge {
class TextSubtitles;
}

namespace prep {

// Text tracks of one media file read in one pass over it, by stream index.
struct EmbeddedTextTracks {
    std::vector<int> streams;
    std::vector<std::shared_ptr<bdforge::TextSubtitles>> cues;
    // The cues of `stream`, or null when it was not read.
    const bdforge::TextSubtitles* find(int stream) const;
};

// Reads the text tracks `streams` of `file` into `out`. 0, or a BD_PREPARE_*
// code with `message`.
int readEmbeddedTextTracks(const std::string& file, const std::vector<int>& streams,
                           EmbeddedTextTracks* out, std::string* message);

// Draws the text track `track` (a file, or with `embedded` a stream of the
// input, taken from `read` when it holds it) onto pictures of `picture`'s size
// and rate into the new PGS file `supPath`. 0, or a BD_PREPARE_* code with
// `message`.
int drawTextTrack(const PlannedTrack& track, bool embedded, const BdVideoFormat& picture,
                  const std::string& supPath, std::vector<std::string>* warnings,
                  std::string* message, const EmbeddedTextTracks* read = nullptr);

// Whether `style` (JSON object text, empty for the default look) is a style
// the drawing takes; else `problem` says "field: problem".
bool checkSubtitleStyle(const std::string& style, std::string* problem);

} // namespace prep

#endif
