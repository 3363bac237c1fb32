#ifndef BDFORGE_DISCNAV_P_H
#define BDFORGE_DISCNAV_P_H

// The parts of the navigation program a job's buttons and titles ask for:
// found from the registers the buttons write, the titles' endings and the
// languages of the titles' streams.

#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>

#include <vector>

class CBDMixInfo;

namespace bdforge {

// The languages (bd_language_value) of a title's audio and subtitle streams,
// in stream-number order.
struct TitleLanguages {
    std::vector<unsigned short> audio;
    std::vector<unsigned short> subtitles;
};

TitleLanguages titleLanguages(const tagPLAYLIST_VIDEO& record);

// What movieobject_build_nav is given, with the storage it points into.
struct DiscNavigation {
    tagMOVIEOBJECT_NAV nav;
    std::vector<tagMOVIEOBJECT_TITLE> titles;
    std::vector<TitleLanguages> languages;
    // False when the program is movieobject_build_disc's: nothing asked for.
    bool used() const;
};

// `languages` has one entry per title (empty entries where unknown);
// `firstPlayPlaylist` is -1 without a first-play clip.
void planNavigation(CBDMixInfo& job, std::vector<TitleLanguages> languages, int firstPlayPlaylist,
                    DiscNavigation* out);

} // namespace bdforge

#endif
