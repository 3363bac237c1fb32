#ifndef BDFORGE_POPUPSTAGE_P_H
#define BDFORGE_POPUPSTAGE_P_H

// The build's side of the titles' pop-up menus: their checks, the title
// playlists that carry them and their interactive-graphics clips.

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/builderror.h>
#include <bdforge/bdnav/playlist.h>

#include <QString>

#include <vector>

// Why the job's pop-ups cannot be built, before anything is written; 0 when
// they can (or there are none).
int checkPopups(CBDMixInfo& job, BuildError& error);

// Title j's own playlist, with its pop-up on a sub-path when it has one.
// 0, or -1 as the playlist writers.
// `uhd`: the Ultra HD facts of an Ultra HD disc, else null.
int writeTitleOwnPlaylist(CBDMixInfo& job, const QString& path, tagPLAYLIST_VIDEO& record,
                          unsigned int clip, const std::vector<tagPLAYLIST_MARK>& marks, int title,
                          const tagPLAYLIST_UHD* uhd = nullptr);

// Every pop-up's clip and clip information, its page laid on its title's
// picture (`records`, as the titles' clip information gives them).
int writePopupClips(CBDMixInfo& job, const QString& root,
                    const std::vector<tagPLAYLIST_VIDEO>& records, BuildError& error);

#endif
