#ifndef BDFORGE_DISCNUMBERING_H
#define BDFORGE_DISCNUMBERING_H

/// \file
/// How a built disc numbers its clips, playlists and movie objects, for M
/// menus (m = 0 .. M - 1) and T titles (j = 0 .. T - 1):
///
/// \verbatim
///   menu m            playlist m, background clip 2m, graphics clip 2m + 1
///   title j           clip 2M + j
///   playlist M        all titles, play item j is title j (without menus also
///                     every title's chapters, so the titles play from marks)
///   playlist M + 1 + j  title j alone with its chapters (with menus only);
///                     title j's movie object plays it
///   movie objects     0 First Playback, 1 Top Menu, j + 2 title j
///   pop-up of title j clip 2M + T + j (only titles with a pop-up have one),
///                     on a sub-path of title j's own playlist
/// \endverbatim
///
/// Clip and playlist files are named by the number in five decimal digits.
/// The build, the playlist and movie-object writers and the tools that read a
/// disc back all take the numbers from here.

/// Digits of a clip or playlist file's name, and the largest number they hold.
///@{
#define BD_FILE_NUMBER_DIGITS 5
#define BD_MAX_FILE_NUMBER 99999u
///@}

/// The movie objects of First Playback and the Top Menu.
///@{
#define BD_FIRST_PLAYBACK_OBJECT 0u
#define BD_TOP_MENU_OBJECT 1u
///@}

/// The general-purpose register that holds the menu the Top Menu shows (its
/// playlist number); title index 0xFFFF jumps to the Top Menu.
///@{
#define BD_MENU_REGISTER 101u
#define BD_TOP_MENU_TITLE_INDEX 0xFFFFu
///@}

/// Menu m's playlist, background clip and graphics clip, and title j's clip.
///@{
static inline unsigned int bd_menu_playlist(unsigned int menu) {
    return menu;
}

static inline unsigned int bd_menu_background_clip(unsigned int menu) {
    return 2u * menu;
}

static inline unsigned int bd_menu_graphics_clip(unsigned int menu) {
    return 2u * menu + 1u;
}

static inline unsigned int bd_title_clip(unsigned int menus, unsigned int title) {
    return 2u * menus + title;
}
///@}

/// The pop-up menu clip of title j on a disc of M menus and T titles: after
/// every other clip, so discs without pop-ups keep their numbers.
static inline unsigned int bd_popup_clip(unsigned int menus, unsigned int titles,
                                         unsigned int title) {
    return 2u * menus + titles + title;
}

/// The playlist that holds every title.
static inline unsigned int bd_titles_playlist(unsigned int menus) {
    return menus;
}

/// The playlist title `title` plays: its own with menus, else the titles' one.
static inline unsigned int bd_title_playlist(unsigned int menus, unsigned int title) {
    return menus == 0 ? bd_titles_playlist(0) : menus + 1u + title;
}

/// The highest playlist number of the disc.
static inline unsigned int bd_last_playlist(unsigned int menus, unsigned int titles) {
    return menus == 0 || titles == 0 ? bd_titles_playlist(menus)
                                     : bd_title_playlist(menus, titles - 1u);
}

/// How many clips the disc has.
static inline unsigned int bd_clip_count(unsigned int menus, unsigned int titles) {
    return 2u * menus + titles;
}

/// Title j's movie object.
static inline unsigned int bd_title_object(unsigned int title) {
    return title + 2u;
}

/// How many movie objects the disc has.
static inline unsigned int bd_movie_object_count(unsigned int titles) {
    return titles + 2u;
}

/// Numbers of the stage's scratch folders: one per clip brought into the tree.
///@{
static inline unsigned int bd_menu_scratch(unsigned int menu) {
    return menu;
}

static inline unsigned int bd_title_scratch(unsigned int menus, unsigned int title) {
    return menus + title;
}
///@}

#endif
