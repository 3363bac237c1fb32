#include <bdforge/bdnav/movieobject.h>

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navbuild_p.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/bdnav/navprogram_p.h>
#include <bdforge/bdnav/ultrahd.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>
#include <vector>

namespace {

using bdforge::BitWriter;
using namespace bdforge::nav;
using Commands = std::vector<BD_COMMAND>;

constexpr size_t kHeaderLength = 50;
constexpr size_t kLengthFieldEnd = 44; // the block length counts the bytes after offset 44

// The Top Menu works on a copy of the menu register in 100.
constexpr unsigned short kMenuRegister = BD_MENU_REGISTER;
constexpr unsigned short kMenuCopyRegister = 100;
// A menu that keeps its selection: the button selected when a title started,
// and 1 while the disc is coming back from a title.
constexpr unsigned short kSavedButtonRegister = 102;
constexpr unsigned short kFromTitleRegister = 103;
constexpr unsigned short kSelectedButtonPsr = 10;

constexpr unsigned short kFirstTitle = 0;

void header(BitWriter& w, unsigned int titleCount, uint32_t version = BD_FILE_VERSION_STANDARD) {
    w.putString("MOBJ");
    w.put32(version);
    w.put32(0); // no extension data
    w.putZeros(28);
    w.put32(0); // block length, patched when the objects are written
    w.put32(0);
    w.put16(bd_movie_object_count(titleCount));
}

// Flags: resume intention (bit 15), menu-call and title-search masks; clear
// unless asked for.
constexpr uint32_t kResumeIntention = 0x8000;

void movieObject(BitWriter& w, const Commands& commands, uint32_t flags = 0) {
    w.put16(flags);
    w.put16(static_cast<uint32_t>(commands.size()));
    for (const BD_COMMAND& c : commands)
        w.putBytes(c.bytes, sizeof c.bytes);
}

Commands menuFirstPlayback() {
    Commands cmds(2);
    cmds[0] = setRegister(kMenuRegister, bd_menu_playlist(0));
    cmds[1] = jumpTopMenu();
    return cmds;
}

// Replays the current menu's playlist whenever it ends.
Commands menuTopMenu() {
    Commands cmds(3);
    cmds[0] = copyRegister(kMenuRegister, kMenuCopyRegister);
    VM_Branch_Play_List(0, 1, kMenuCopyRegister, cmds[1].bytes);
    cmds[2] = goTo(1);
    return cmds;
}

Commands menuTitle(unsigned short titlesPlaylist, unsigned short item) {
    Commands cmds(2);
    VM_Branch_Play_Item(titlesPlaylist, item, 0, 0, 0, cmds[0].bytes);
    cmds[1] = jumpTopMenu();
    return cmds;
}

bool keepsAnySelection(const tagMOVIEOBJECT_DISC& disc) {
    if (!disc.menus)
        return false;
    for (unsigned int m = 0; m < disc.menu_count; ++m) {
        if (disc.menus[m].keep_selection)
            return true;
    }
    return false;
}

Commands keepingFirstPlayback() {
    Commands cmds = menuFirstPlayback();
    cmds.insert(cmds.begin() + 1, setRegister(kFromTitleRegister, 0));
    return cmds;
}

// Before the menu loop: the entry button of the menu to show, or after a
// title the button saved when it started; a background replay starts at the
// loop and leaves the viewer's selection alone.
Commands keepingTopMenu(const tagMOVIEOBJECT_DISC& disc) {
    Commands cmds{copyRegister(kMenuRegister, kMenuCopyRegister)};
    for (unsigned int m = 0; m < disc.menu_count; ++m) {
        if (!disc.menus[m].keep_selection)
            continue;
        cmds.push_back(ifEqual(kMenuRegister, static_cast<unsigned short>(m)));
        cmds.push_back(selectButton(disc.menus[m].entry_button));
    }
    cmds.push_back(ifEqual(kFromTitleRegister, 1));
    cmds.push_back(selectButtonInRegister(kSavedButtonRegister));
    cmds.push_back(setRegister(kFromTitleRegister, 0));

    const auto loop = static_cast<unsigned short>(cmds.size());
    cmds.resize(cmds.size() + 2);
    VM_Branch_Play_List(0, 1, kMenuCopyRegister, cmds[loop].bytes);
    cmds[loop + 1] = goTo(loop);
    return cmds;
}

const tagMOVIEOBJECT_STREAMS* titleStreams(const tagMOVIEOBJECT_DISC& disc, unsigned int i) {
    return disc.title_streams ? &disc.title_streams[i] : nullptr;
}

// Every SetStream command sets the subtitle display flag as well (players
// read bit 14 whatever else the command sets), so the flag goes last.
Commands streamCommands(const tagMOVIEOBJECT_STREAMS* streams) {
    Commands cmds;
    if (!streams)
        return cmds;
    BD_COMMAND c;
    if (streams->audio) {
        VM_SetSystem_Set_Audio_Stream(streams->audio, 0, 0, c.bytes);
        cmds.push_back(c);
    }
    if (streams->subtitle) {
        VM_SetSystem_Set_TextST_Stream(streams->subtitle, 0, 0, c.bytes);
        cmds.push_back(c);
        if (streams->show_subtitles) {
            VM_SetSystem_Set_TextST_Display(1, c.bytes);
            cmds.push_back(c);
        }
    }
    return cmds;
}

Commands ownPlaylistTitle(unsigned short playlist, bool keepSelection,
                          const tagMOVIEOBJECT_STREAMS* streams) {
    Commands cmds = streamCommands(streams);
    if (keepSelection) {
        cmds.push_back(copyPsr(kSelectedButtonPsr, kSavedButtonRegister));
        cmds.push_back(setRegister(kFromTitleRegister, 1));
    }
    BD_COMMAND play;
    VM_Branch_Play_List(playlist, 0, 0, play.bytes);
    cmds.push_back(play);
    cmds.push_back(jumpTopMenu());
    return cmds;
}

// A title of the program with menus and the parts `nav` asks for.
Commands navTitle(const tagMOVIEOBJECT_DISC& disc, const tagMOVIEOBJECT_NAV& nav, unsigned int i,
                  bool keepSelection) {
    // The title's default tracks first: a viewer's choice from a menu goes over them.
    Commands cmds = streamCommands(titleStreams(disc, i));
    if (keepSelection) {
        cmds.push_back(copyPsr(kSelectedButtonPsr, kSavedButtonRegister));
        cmds.push_back(setRegister(kFromTitleRegister, 1));
    }
    bdforge::navprogram::titleStart(cmds, nav, i);
    bdforge::navprogram::titlePlay(
        cmds, nav, static_cast<unsigned short>(bd_title_playlist(disc.menu_count, i)));
    bdforge::navprogram::titleEnd(cmds, nav, i, disc.title_count);
    return cmds;
}

// The first-play clip, then the rest of First Playback.
Commands withFirstPlay(const tagMOVIEOBJECT_NAV* nav, Commands cmds) {
    if (!nav || nav->first_play_playlist < 0)
        return cmds;
    BD_COMMAND play;
    VM_Branch_Play_List(static_cast<unsigned short>(nav->first_play_playlist), 0, 0, play.bytes);
    cmds.insert(cmds.begin(), play);
    return cmds;
}

Commands plainTopMenu() {
    Commands cmds(1);
    cmds[0] = jumpTitle(kFirstTitle);
    return cmds;
}

Commands plainTitle(unsigned short mark, const tagMOVIEOBJECT_STREAMS* streams = nullptr) {
    Commands cmds = streamCommands(streams);
    cmds.resize(cmds.size() + 2);
    VM_Branch_Play_Mark(static_cast<unsigned short>(bd_titles_playlist(0)), mark, 0, 0, 0,
                        cmds[cmds.size() - 2].bytes);
    cmds.back() = jumpTopMenu();
    return cmds;
}

} // namespace

BDFORGE_C_BEGIN

int movieobject_build(const QString& path, unsigned int titleCount, unsigned short lastMenuIndex,
                      bool noMenu) {
    BitWriter w(kHeaderLength + 68 + 28 * titleCount);
    header(w, titleCount);
    if (noMenu) {
        movieObject(w, Commands{jumpTopMenu()});
        movieObject(w, plainTopMenu());
        for (unsigned int i = 0; i < titleCount; ++i)
            movieObject(w, plainTitle(static_cast<unsigned short>(i)));
    } else {
        const auto titlesPlaylist =
            static_cast<unsigned short>(bd_titles_playlist(lastMenuIndex + 1u));
        movieObject(w, menuFirstPlayback());
        movieObject(w, menuTopMenu());
        for (unsigned int i = 0; i < titleCount; ++i)
            movieObject(w, menuTitle(titlesPlaylist, static_cast<unsigned short>(i)));
    }
    w.put32At(40, static_cast<uint32_t>(w.size() - kLengthFieldEnd));
    return bdforge::writeNavFile(path, w);
}

int movieobject_build_disc(const QString& path, const tagMOVIEOBJECT_DISC* disc) {
    return movieobject_build_nav(path, disc, nullptr);
}

int movieobject_build_nav(const QString& path, const tagMOVIEOBJECT_DISC* disc,
                          const tagMOVIEOBJECT_NAV* nav) {
    return movieobject_build_nav_version(path, disc, nav, BD_FILE_VERSION_STANDARD);
}

int movieobject_build_nav_version(const QString& path, const tagMOVIEOBJECT_DISC* disc,
                                  const tagMOVIEOBJECT_NAV* nav, unsigned int version) {
    if (!disc)
        return -1;
    const unsigned int titleCount = disc->title_count;
    BitWriter w(kHeaderLength + 68 + 52 * titleCount);
    header(w, titleCount, version);
    const uint32_t titleFlags = nav && nav->resume ? kResumeIntention : 0;
    if (disc->menu_count == 0) {
        movieObject(w, withFirstPlay(nav, Commands{jumpTopMenu()}));
        movieObject(w, plainTopMenu());
        for (unsigned int i = 0; i < titleCount; ++i) {
            const unsigned int mark = disc->title_marks ? disc->title_marks[i] : i;
            Commands title = plainTitle(static_cast<unsigned short>(mark), titleStreams(*disc, i));
            // The titles play on to the end of the playlist; then the disc stops.
            if (bdforge::navprogram::titleAfter(nav, i) == BD_TITLE_AFTER_STOP)
                title.pop_back();
            movieObject(w, title, titleFlags);
        }
    } else {
        const bool keep = keepsAnySelection(*disc);
        movieObject(w, withFirstPlay(nav, keep ? keepingFirstPlayback() : menuFirstPlayback()));
        movieObject(w, keep ? keepingTopMenu(*disc) : menuTopMenu());
        for (unsigned int i = 0; i < titleCount; ++i) {
            if (nav) {
                movieObject(w, navTitle(*disc, *nav, i, keep), titleFlags);
                continue;
            }
            const auto playlist =
                static_cast<unsigned short>(bd_title_playlist(disc->menu_count, i));
            movieObject(w, ownPlaylistTitle(playlist, keep, titleStreams(*disc, i)));
        }
    }
    w.put32At(40, static_cast<uint32_t>(w.size() - kLengthFieldEnd));
    return bdforge::writeNavFile(path, w);
}

BDFORGE_C_END
