#ifndef BDFORGE_MOVIEOBJECT_H
#define BDFORGE_MOVIEOBJECT_H

/// \file
/// The writer of BDMV/MovieObject.bdmv.

#include <bdforge/util/bdforge_global.h>

#include <QString>

BDFORGE_C_BEGIN

/// Writes BDMV/MovieObject.bdmv, the disc's navigation program: object 0
/// First Playback, object 1 Top Menu, object i + 2 title i.
///
/// With menus (noMenu false) First Playback sets general-purpose register 101
/// (the menu to show) to 0 and jumps to the Top Menu, which keeps playing the
/// playlist numbered in register 101; title i plays playlist lastMenuIndex + 1
/// from play item i and returns to the Top Menu. Without menus the Top Menu
/// starts title 1 and title i plays playlist 0 from mark i.
///
/// Returns 0, or -1 when the file cannot be opened, written or closed.
BDFORGE_EXPORT int movieobject_build(const QString& path, unsigned int titleCount,
                                     unsigned short lastMenuIndex, bool noMenu);

/// How one menu's selection is handled when the Top Menu shows it.
typedef struct tagMOVIEOBJECT_MENU {
    /// Nonzero: the menu's composition names no default button, so the viewer's
    /// selection survives each replay of the background; the program then picks
    /// the selection itself when the menu is entered.
    unsigned char keep_selection;
    /// Button id selected when the menu is entered from elsewhere (first play,
    /// another menu); a return from a title selects the button that started it.
    unsigned short entry_button;
} tagMOVIEOBJECT_MENU;

/// The streams a title's program selects before it plays the title.
typedef struct tagMOVIEOBJECT_STREAMS {
    unsigned char audio;          ///< primary audio stream number; 0: left to the player
    unsigned short subtitle;      ///< subtitle (PG) stream number; 0: left to the player
    unsigned char show_subtitles; ///< nonzero: shown; else only its forced pictures show
} tagMOVIEOBJECT_STREAMS;

/// The disc the navigation program is written for.
typedef struct tagMOVIEOBJECT_DISC {
    unsigned int title_count;
    unsigned int menu_count; ///< 0: the disc has no menus
    /// Without menus: title i plays playlist 0 from mark title_marks[i] (NULL: mark i).
    const unsigned short* title_marks;
    /// With menus: menu_count entries, or NULL when no menu keeps its selection.
    const tagMOVIEOBJECT_MENU* menus;
    /// title_count entries, or NULL when no title selects its streams. A title
    /// that does sets them with SetStream commands before it plays.
    const tagMOVIEOBJECT_STREAMS* title_streams;
} tagMOVIEOBJECT_DISC;

/// Writes BDMV/MovieObject.bdmv for a disc whose titles each have a playlist
/// of their own. Objects are numbered as movieobject_build numbers them.
///
/// With menus, playlists 0 .. M - 1 are the menus' (M menus), playlist M holds
/// all titles and playlist M + 1 + i is title i's own: title i plays it and
/// returns to the Top Menu, which shows the menu numbered in register 101.
/// When a menu keeps its selection, the program also uses registers 102 (the
/// selected button saved when a title starts) and 103 (1 after a title): the
/// Top Menu then selects the menu's entry button, or after a title the saved
/// button, before it plays the menu.
///
/// Without menus it is movieobject_build's program, title i starting at mark
/// title_marks[i] of playlist 0.
///
/// Returns 0, or -1 when disc is missing or the file cannot be opened, written
/// or closed.
BDFORGE_EXPORT int movieobject_build_disc(const QString& path, const tagMOVIEOBJECT_DISC* disc);

/// What a title does when its playlist has played.
enum BD_TITLE_AFTER_E {
    BD_TITLE_AFTER_MENU = 0, ///< back to the Top Menu (without menus: the disc starts over)
    BD_TITLE_AFTER_NEXT = 1, ///< the next title; after the last one the Top Menu
    BD_TITLE_AFTER_STOP = 2, ///< nothing: the movie object ends and the player stops
};

/// One title's streams and ending, for movieobject_build_nav.
typedef struct tagMOVIEOBJECT_TITLE {
    unsigned char after; ///< BD_TITLE_AFTER_E
    /// Languages (bd_language_value, 0 unknown) of the audio and the subtitle
    /// streams of the title's playlist, in stream-number order.
    unsigned short audio_count;
    const unsigned short* audio_languages;
    unsigned short subtitle_count;
    const unsigned short* subtitle_languages;
} tagMOVIEOBJECT_TITLE;

/// What the program does beyond movieobject_build_disc's, each part only when
/// asked for (all zero: that writer's program). The registers are those of
/// discnumbering.h.
typedef struct tagMOVIEOBJECT_NAV {
    /// title_count entries, or NULL: every title returns to the Top Menu.
    const tagMOVIEOBJECT_TITLE* titles;
    /// Nonzero: a title that plays while BD_PLAY_ALL_REGISTER holds its number
    /// (index + 1) hands on to the next title, the last one to the Top Menu; a
    /// title started otherwise clears the register.
    unsigned char play_all;
    /// Nonzero: a title starts at mark BD_CHAPTER_REGISTER - 1 of its playlist
    /// when the register is not 0, and clears it.
    unsigned char chapters;
    /// Nonzero: before its playlist a title selects the audio and subtitle
    /// streams the choice registers name, by language where it has one, and
    /// leaves the player's choice where it has none.
    unsigned char streams;
    /// Nonzero: the titles carry the resume intention flag, so that the Top
    /// Menu key keeps their place for VM_Branch_Resume.
    unsigned char resume;
    /// The playlist First Playback plays before the menu (or the first title),
    /// or -1 for none.
    int first_play_playlist;
} tagMOVIEOBJECT_NAV;

/// movieobject_build_disc with the parts of `nav` (NULL: none). Returns 0, or
/// -1 when disc is missing or the file cannot be opened, written or closed.
BDFORGE_EXPORT int movieobject_build_nav(const QString& path, const tagMOVIEOBJECT_DISC* disc,
                                         const tagMOVIEOBJECT_NAV* nav);

/// movieobject_build_nav with the file version given (BD_FILE_VERSION_E:
/// "0300" for an Ultra HD disc); the program is the same.
BDFORGE_EXPORT int movieobject_build_nav_version(const QString& path,
                                                 const tagMOVIEOBJECT_DISC* disc,
                                                 const tagMOVIEOBJECT_NAV* nav,
                                                 unsigned int version);

BDFORGE_C_END

#endif
