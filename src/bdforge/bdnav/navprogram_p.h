#ifndef BDFORGE_NAVPROGRAM_P_H
#define BDFORGE_NAVPROGRAM_P_H

// The parts of a title's movie object that the button commands by name rely
// on: the play-all hand-on, the start at a chapter, the stream choices and
// what follows the title.

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/movieobject.h>

#include <vector>

namespace bdforge {
namespace navprogram {

using Commands = std::vector<BD_COMMAND>;

// Before the title plays: the play-all check and the stream choices.
void titleStart(Commands& cmds, const tagMOVIEOBJECT_NAV& nav, unsigned int title);
// Plays `playlist`, from the chosen chapter's mark when there is one.
void titlePlay(Commands& cmds, const tagMOVIEOBJECT_NAV& nav, unsigned short playlist);
// After the playlist: the next title of play-all, else the title's own ending.
void titleEnd(Commands& cmds, const tagMOVIEOBJECT_NAV& nav, unsigned int title,
              unsigned int titleCount);

// Selects again the streams the last title selected (a menu's playlist makes
// the player choose its own), where a title selected any; for a button.
void restoreStreams(Commands& cmds);

// The title's ending, BD_TITLE_AFTER_MENU when not given.
unsigned char titleAfter(const tagMOVIEOBJECT_NAV* nav, unsigned int title);

} // namespace navprogram
} // namespace bdforge

#endif
