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
///   pop-up of title j clip 2M + T + 1 + j (only titles with a pop-up have one),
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

/// General-purpose registers of the button commands by name and of the title
/// objects that read them (the Top Menu keeps 100 to 103):
///
/// \verbatim
///   104  playChapter: the mark + 1 the title jumped to starts at; 0 its start
///   105  playAll: the title playing + 1 while all titles play; 0 otherwise
///   106  setAudio: 0 no choice, a stream number (1 ..), or a language value
///   107  setSubtitle: as 106, or BD_SUBTITLE_OFF
///   108 .. 112  the title objects' working copies: 108 and 109 the audio and
///        subtitle stream last selected, 110 the subtitle display flag, 111
///        the mark to start at, 112 the subtitle stream as it was
/// \endverbatim
///
/// A title object reads them only on a disc whose buttons write them, so discs
/// without these commands keep their program.
///@{
#define BD_CHAPTER_REGISTER 104u
#define BD_PLAY_ALL_REGISTER 105u
#define BD_AUDIO_CHOICE_REGISTER 106u
#define BD_SUBTITLE_CHOICE_REGISTER 107u
#define BD_NAV_WORK_REGISTER 108u
#define BD_NAV_WORK_REGISTER_COUNT 5u
#define BD_SELECTED_AUDIO_REGISTER (BD_NAV_WORK_REGISTER + 0u)
#define BD_SELECTED_SUBTITLE_REGISTER (BD_NAV_WORK_REGISTER + 1u)
#define BD_SUBTITLE_DISPLAY_REGISTER (BD_NAV_WORK_REGISTER + 2u)
#define BD_START_MARK_REGISTER (BD_NAV_WORK_REGISTER + 3u)
#define BD_SUBTITLE_WAS_REGISTER (BD_NAV_WORK_REGISTER + 4u)
#define BD_SUBTITLE_OFF 0xFFFFu
///@}

/// The button a menu that marks the choices selects as a page opens: its
/// marker works it out here, then selects it with one command.
#define BD_MENU_SELECT_REGISTER 119u

/// 1 while a menu with a time-out is on screen: its hidden first page then
/// starts the time-out's button instead of showing the menu's first page.
#define BD_MENU_TIMER_REGISTER 120u

/// Menu m of several pages keeps the page last turned to in register
/// BD_MENU_PAGE_REGISTER + m (its page number after the hidden opening page 0;
/// 0 before any turn): players show a menu's page 0 whenever its background
/// starts again, and that hidden page turns back to the page kept.
#define BD_MENU_PAGE_REGISTER 121u

/// Stream numbers of a choice lie below this; language values at or above it.
#define BD_FIRST_LANGUAGE_VALUE 1024u

/// A three-letter ISO 639-2 code ("fra") as the number a register holds: five
/// bits per letter, a = 1, first letter highest (at least
/// BD_FIRST_LANGUAGE_VALUE); 0 for anything but three letters a to z.
static inline unsigned int bd_language_value(const char* code) {
    unsigned int value = 0;
    int i;
    for (i = 0; i < 3; ++i) {
        const char c = code ? code[i] : 0;
        if (c < 'a' || c > 'z')
            return 0;
        value = (value << 5) | (unsigned int)(c - 'a' + 1);
    }
    return code[3] == 0 ? value : 0;
}

/// The code of a language value, written to `code` (4 bytes, 0-terminated);
/// false when `value` is none.
static inline int bd_language_code(unsigned int value, char* code) {
    int i;
    if (value < BD_FIRST_LANGUAGE_VALUE || value >= (1u << 15))
        return 0;
    for (i = 2; i >= 0; --i) {
        const unsigned int letter = value & 31u;
        if (letter < 1 || letter > 26)
            return 0;
        code[i] = (char)('a' + letter - 1);
        value >>= 5;
    }
    code[3] = 0;
    return 1;
}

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
/// every other clip (the first-play clip's number included, whether the disc
/// has one or not), so discs without pop-ups keep their numbers.
static inline unsigned int bd_popup_clip(unsigned int menus, unsigned int titles,
                                         unsigned int title) {
    return 2u * menus + titles + 1u + title;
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

/// The clip and the playlist of the first-play clip (played before the menu),
/// after every other one; its scratch folder comes after the titles'.
///@{
static inline unsigned int bd_first_play_clip(unsigned int menus, unsigned int titles) {
    return 2u * menus + titles;
}

static inline unsigned int bd_first_play_playlist(unsigned int menus, unsigned int titles) {
    return bd_last_playlist(menus, titles) + 1u;
}

static inline unsigned int bd_first_play_scratch(unsigned int menus, unsigned int titles) {
    return menus + titles;
}
///@}

/// How many clips the disc has (without a first-play clip).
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
