/*
 * Builds single navigation commands as BD_COMMAND values that a program writer can append to its
 * list. Most builders choose the arguments of a VM_ encoder and let it fill the bytes. Where that
 * encoder would narrow a value or leave a flag out, the builder fills a NavInstruction itself and
 * packs it through encoded(). No state is kept between calls.
 */
#include <bdforge/bdnav/navbuild_p.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/bdnav/navinsn.h>

namespace bdforge {
namespace nav {

BD_COMMAND encoded(const NavInstruction& insn) {
    BD_COMMAND c;
    encodeNavInstruction(insn, c.bytes);
    return c;
}

// Built field by field because VM_Set_Move keeps only 12 bits of an immediate: 0x656E67 would
// arrive as 0xE67.
BD_COMMAND setRegister(unsigned reg, uint32_t value) {
    NavInstruction insn;
    insn.opCount = 2;
    insn.group = NavSet;
    insn.subGroup = NavSetRegister;
    insn.setOpt = NavMove;
    insn.immOp2 = true;
    insn.dst = reg & kNavRegisterMask;
    insn.src = value;
    return encoded(insn);
}

BD_COMMAND copyRegister(unsigned from, unsigned to) {
    BD_COMMAND c;
    VM_Set_Move(0, 1, static_cast<unsigned short>(from), static_cast<unsigned short>(to), c.bytes);
    return c;
}

BD_COMMAND copyPsr(unsigned psr, unsigned to) {
    // VM_Set_Move masks its source to a plain register number, so the finished copy is decoded,
    // given the status register flag and encoded again.
    NavInstruction insn = decodeNavInstruction(copyRegister(psr, to));
    insn.src |= kNavPsrFlag;
    return encoded(insn);
}

BD_COMMAND ifEqual(unsigned reg, unsigned value) {
    BD_COMMAND c;
    VM_Compare_EQ(0, static_cast<unsigned short>(value), 1, 0, static_cast<unsigned short>(reg), 0,
                  0, 0, c.bytes);
    return c;
}

BD_COMMAND ifNotEqual(unsigned reg, unsigned value) {
    BD_COMMAND c;
    VM_Compare_NE(0, static_cast<unsigned short>(value), 1, 0, static_cast<unsigned short>(reg), 0,
                  0, 0, c.bytes);
    return c;
}

// Lines count from 0 at the start of the command list, so goTo(1) continues at the second command.
BD_COMMAND goTo(size_t line) {
    BD_COMMAND c;
    VM_Branch_GoTo(static_cast<unsigned short>(line), 0, 0, c.bytes);
    return c;
}

BD_COMMAND endCommands() {
    BD_COMMAND c;
    VM_Branch_Break(c.bytes);
    return c;
}

BD_COMMAND jumpTitle(unsigned index) {
    BD_COMMAND c;
    VM_Branch_JumpTitle(static_cast<unsigned short>(index), 0, 0, c.bytes);
    return c;
}

BD_COMMAND jumpTopMenu() {
    return jumpTitle(BD_TOP_MENU_TITLE_INDEX);
}

BD_COMMAND selectButton(unsigned button) {
    BD_COMMAND c;
    VM_SetSystem_SetButton_Page(0, static_cast<unsigned short>(button), 0, 0, 0, c.bytes);
    return c;
}

BD_COMMAND selectButtonInRegister(unsigned reg) {
    BD_COMMAND c;
    VM_SetSystem_SetButton_Page(0, 0, 1, 0, static_cast<unsigned short>(reg), c.bytes);
    return c;
}

BD_COMMAND showButton(unsigned button, bool show) {
    BD_COMMAND c;
    if (show)
        VM_SetSystem_EnableButton(static_cast<unsigned short>(button), 0, 0, c.bytes);
    else
        VM_SetSystem_DisableButton(static_cast<unsigned short>(button), 0, 0, c.bytes);
    return c;
}

BD_COMMAND turnToPageIn(unsigned reg) {
    NavInstruction insn;
    insn.opCount = 2;
    insn.group = NavSet;
    insn.subGroup = NavSetSystem;
    insn.setOpt = NavSetButtonPage;
    insn.immOp1 = true;
    insn.dst = 0;
    // VM_SetSystem_SetButton_Page leaves the page flag clear, hence the direct build. `reg` is not
    // masked here and must fit the register field.
    insn.src = 0x80000000u | reg;
    return encoded(insn);
}

} // namespace nav
} // namespace bdforge
