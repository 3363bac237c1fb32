#include "subtitledraw_p.h"

namespace prep {

int drawTextTrack(const PlannedTrack& track, bool, const BdVideoFormat&, const std::string&,
                  std::string* message) {
    *message = "\"" + track.file + "\": text subtitles cannot be drawn by this build.";
    return BD_PREPARE_FAILED;
}

bool checkSubtitleStyle(const std::string&, std::string*) {
    return true;
}

} // namespace prep
