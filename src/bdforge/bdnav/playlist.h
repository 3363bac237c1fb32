#ifndef BDFORGE_PLAYLIST_H
#define BDFORGE_PLAYLIST_H

#include <bdforge/bdnav/ultrahd.h>
#include <bdforge/util/bdforge_global.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

/// \file
/// Records the playlist writers read, packed (no gaps), in host byte order.

/// One elementary stream of a clip.
#pragma pack(push, 1)
typedef struct tagPLAYLIST_STREAM {
    unsigned int
        stream_class; ///< BD_STREAM_CLASS_E: 1 video, 2 audio, 3 PG, 4 IG, 5 text subtitle, 0 other
    unsigned short pid;
    unsigned char coding_type; ///< stream coding type, e.g. 0x1B, 0xEA, 0x80..0x86, 0x90
    unsigned char format;      ///< video format or audio presentation-type code
    unsigned char rate;        ///< frame-rate or sampling-frequency code
    unsigned int width;        ///< pixels (video; not written to playlists)
    unsigned int height;
    char lang[4]; ///< ISO 639-2 code in the first three bytes, the fourth 0
} tagPLAYLIST_STREAM;

/// One clip as a play item. `streams` holds `stream_count` records allocated
/// with calloc/realloc by whoever fills the record and released with free.
typedef struct tagPLAYLIST_VIDEO {
    unsigned int in_time;  ///< milliseconds
    unsigned int out_time; ///< milliseconds
    unsigned short stream_count;
    tagPLAYLIST_STREAM* streams;
} tagPLAYLIST_VIDEO;

/// One entry mark: the play item it lies in and its time on that item's clip.
typedef struct tagPLAYLIST_MARK {
    unsigned short play_item;
    unsigned int time; ///< 45 kHz ticks, on the clip's own time line (not from the item's in time)
} tagPLAYLIST_MARK;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(tagPLAYLIST_STREAM) == 21, "a playlist stream record is 21 bytes");
static_assert(sizeof(tagPLAYLIST_VIDEO) == 10 + sizeof(tagPLAYLIST_STREAM*),
              "a playlist clip record has no padding");
#endif

BDFORGE_C_BEGIN

/// Writes the playlist of menu `menuIndex`: one play item on clip 2 * menuIndex
/// with the record's streams (video first, then audio) and one interactive-
/// graphics sub-path on clip 2 * menuIndex + 1 over the same time range.
/// Returns 0, or -1 when the record has no streams or the file cannot be
/// opened, written or closed.
BDFORGE_EXPORT int playlist_build_menu(const char* path, tagPLAYLIST_VIDEO* video,
                                       unsigned int menuIndex);

/// Writes the playlist holding all titles: one play item and one entry mark per
/// record. Title i plays clip i without menus, else clip i + 2 * (lastMenuIndex + 1).
/// Stream entries are grouped as the stream-number table lists them: video,
/// audio, presentation graphics with text subtitles, interactive graphics, then
/// streams of no known class (counted in none). Returns 0, or -1 when the file
/// cannot be opened, written or closed.
BDFORGE_EXPORT int playlist_build_video(const char* path, tagPLAYLIST_VIDEO* videos,
                                        unsigned int count, unsigned int lastMenuIndex,
                                        bool noMenu);

/// Writes a playlist of titles: play item i plays clip clips[i] with the streams
/// of videos[i] (grouped as playlist_build_video groups them), then the given
/// entry marks in order. playlist_build_video is this writer with clips counted
/// from the first title clip and one mark at each item's in time. Returns 0, or
/// -1 when an argument is missing, a mark names an item the playlist does not
/// have, or the file cannot be opened, written or closed.
BDFORGE_EXPORT int playlist_build_titles(const char* path, tagPLAYLIST_VIDEO* videos,
                                         const unsigned int* clips, unsigned int count,
                                         const tagPLAYLIST_MARK* marks, unsigned int markCount);

/// playlist_build_menu for an Ultra HD disc when `uhd` is given: version
/// "0300", the HEVC video entry with the dynamic range and colour space of
/// uhd->items[0], and the static HDR metadata as an extension (3.5). With `uhd`
/// NULL it writes playlist_build_menu's file.
BDFORGE_EXPORT int playlist_build_menu_uhd(const char* path, tagPLAYLIST_VIDEO* video,
                                           unsigned int menuIndex, const tagPLAYLIST_UHD* uhd);

/// playlist_build_titles for an Ultra HD disc when `uhd` is given: version
/// "0300", each HEVC video entry with the dynamic range and colour space of
/// its play item (uhd->items[i]), and the static HDR metadata as an extension
/// (3.5). With `uhd` NULL it writes playlist_build_titles's file.
BDFORGE_EXPORT int playlist_build_titles_uhd(const char* path, tagPLAYLIST_VIDEO* videos,
                                             const unsigned int* clips, unsigned int count,
                                             const tagPLAYLIST_MARK* marks, unsigned int markCount,
                                             const tagPLAYLIST_UHD* uhd);

/// Writes a title's own playlist with a pop-up menu: one play item on clip
/// `clip` with the streams of `video` and, in its stream-number table, an
/// interactive-graphics stream (PID 0x1400) on sub-path 0, which plays the
/// pop-up's clip `popupClip` (sub-path type 3, preloaded by players) over the
/// item's time range; then the marks. The title's clip is not touched. Returns
/// 0, or -1 as playlist_build_titles.
BDFORGE_EXPORT int playlist_build_title_popup(const char* path, tagPLAYLIST_VIDEO* video,
                                              unsigned int clip, const tagPLAYLIST_MARK* marks,
                                              unsigned int markCount, unsigned int popupClip);

/// playlist_build_title_popup for an Ultra HD disc when `uhd` is given, as
/// playlist_build_titles_uhd (one play item: uhd->items[0]).
BDFORGE_EXPORT int playlist_build_title_popup_uhd(const char* path, tagPLAYLIST_VIDEO* video,
                                                  unsigned int clip, const tagPLAYLIST_MARK* marks,
                                                  unsigned int markCount, unsigned int popupClip,
                                                  const tagPLAYLIST_UHD* uhd);

BDFORGE_C_END

#endif
