#ifndef BDFORGE_NAVBUILD_P_H
#define BDFORGE_NAVBUILD_P_H

// Navigation commands by what they do, for the programs the library writes
// itself (movie objects, menu buttons): one encoding of each.

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/navinsn.h>

#include <cstddef>
#include <cstdint>

namespace bdforge {
namespace nav {

BD_COMMAND encoded(const NavInstruction& insn);
// Register `reg` set to `value`, all 32 bits of it (language values included).
BD_COMMAND setRegister(unsigned reg, uint32_t value);
BD_COMMAND copyRegister(unsigned from, unsigned to);
// Register `to` set to player status register `psr`.
BD_COMMAND copyPsr(unsigned psr, unsigned to);
// The next command runs only when register `reg` compares so with `value`.
BD_COMMAND ifEqual(unsigned reg, unsigned value);
BD_COMMAND ifNotEqual(unsigned reg, unsigned value);
BD_COMMAND goTo(size_t line);
// Ends the commands (a break).
BD_COMMAND endCommands();
BD_COMMAND jumpTitle(unsigned index);
// Jump to the title that plays the top menu.
BD_COMMAND jumpTopMenu();
// Selects a button of the page shown; in a button's commands it ends them.
BD_COMMAND selectButton(unsigned button);
BD_COMMAND selectButtonInRegister(unsigned reg);
// Shows (enables) or hides (disables) a button of the page shown.
BD_COMMAND showButton(unsigned button, bool show);
// Turns to the page held in `reg`, no button named. A register operand of this
// command carries the page flag itself (without it players keep the page); the
// register holds the page number.
BD_COMMAND turnToPageIn(unsigned reg);

} // namespace nav
} // namespace bdforge

#endif
