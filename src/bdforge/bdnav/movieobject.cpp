#include <bdforge/bdnav/movieobject.h>

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>
#include <vector>

namespace {

using bdforge::BitWriter;
using Commands = std::vector<BD_COMMAND>;

constexpr size_t HeaderLength = 50;
constexpr size_t LengthFieldEnd = 44; // the block length counts the bytes after offset 44

// Register 101 names the menu to show; the Top Menu works on a copy in 100.
constexpr unsigned short MenuRegister = 101;
constexpr unsigned short MenuCopyRegister = 100;

constexpr unsigned short TopMenuTitle = 0xFFFF; // title index that encodes title number 0
constexpr unsigned short FirstTitle = 0;

BD_COMMAND jumpTopMenu() {
    BD_COMMAND c;
    VM_Branch_JumpTitle(TopMenuTitle, 0, 0, c.bytes);
    return c;
}

void header(BitWriter& w, unsigned int titleCount) {
    w.putString("MOBJ");
    w.putString("0200");
    w.put32(0); // no extension data
    w.putZeros(28);
    w.put32(0); // block length, patched when the objects are written
    w.put32(0);
    w.put16(titleCount + 2);
}

// Flags (resume intention, menu-call and title-search masks) all clear.
void movieObject(BitWriter& w, const Commands& commands) {
    w.put16(0);
    w.put16(static_cast<uint32_t>(commands.size()));
    for (const BD_COMMAND& c : commands)
        w.putBytes(c.bytes, sizeof c.bytes);
}

Commands menuFirstPlayback() {
    Commands cmds(2);
    VM_Set_Move(0, 0, 0, MenuRegister, cmds[0].bytes);
    cmds[1] = jumpTopMenu();
    return cmds;
}

// Replays the current menu's playlist whenever it ends.
Commands menuTopMenu() {
    Commands cmds(3);
    VM_Set_Move(0, 1, MenuRegister, MenuCopyRegister, cmds[0].bytes);
    VM_Branch_Play_List(0, 1, MenuCopyRegister, cmds[1].bytes);
    VM_Branch_GoTo(1, 0, 0, cmds[2].bytes);
    return cmds;
}

Commands menuTitle(unsigned short titlesPlaylist, unsigned short item) {
    Commands cmds(2);
    VM_Branch_Play_Item(titlesPlaylist, item, 0, 0, 0, cmds[0].bytes);
    cmds[1] = jumpTopMenu();
    return cmds;
}

Commands plainTopMenu() {
    Commands cmds(1);
    VM_Branch_JumpTitle(FirstTitle, 0, 0, cmds[0].bytes);
    return cmds;
}

Commands plainTitle(unsigned short mark) {
    Commands cmds(2);
    VM_Branch_Play_Mark(0, mark, 0, 0, 0, cmds[0].bytes);
    cmds[1] = jumpTopMenu();
    return cmds;
}

} // namespace

BDFORGE_C_BEGIN

int movieobject_build(const QString& path, unsigned int titleCount, unsigned short lastMenuIndex,
                      bool noMenu) {
    BitWriter w(HeaderLength + 68 + 28 * titleCount);
    header(w, titleCount);
    if (noMenu) {
        movieObject(w, Commands{jumpTopMenu()});
        movieObject(w, plainTopMenu());
        for (unsigned int i = 0; i < titleCount; ++i)
            movieObject(w, plainTitle(static_cast<unsigned short>(i)));
    } else {
        const auto titlesPlaylist = static_cast<unsigned short>(lastMenuIndex + 1);
        movieObject(w, menuFirstPlayback());
        movieObject(w, menuTopMenu());
        for (unsigned int i = 0; i < titleCount; ++i)
            movieObject(w, menuTitle(titlesPlaylist, static_cast<unsigned short>(i)));
    }
    w.put32At(40, static_cast<uint32_t>(w.size() - LengthFieldEnd));
    return bdforge::writeNavFile(path, w);
}

BDFORGE_C_END
