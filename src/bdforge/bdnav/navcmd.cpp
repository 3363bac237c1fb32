/*
 * Encodes navigation commands, one per call, into the caller's buffer. Each VM_ function passes
 * its arguments to a helper for its command group, which places them in a NavInstruction as the
 * operands dst and src and marks the immediate ones; emit() then has encodeNavInstruction write
 * the bytes. The groups differ in how wide an immediate may be and in which flag bits share an
 * operand with a number. No state is kept between calls, so the order of commands matters only to
 * the program that is being written.
 */
#include <bdforge/bdnav/navcmd.h>

#include <bdforge/bdnav/navinsn.h>

#include <cstdint>
#include <cstring>

namespace {

using bdforge::NavInstruction;

// Register operands keep the register number in bits 11..0.
uint32_t reg12(unsigned reg) {
    // Higher bits are dropped without an error, so register 0x1005 is encoded as register 5;
    // callers have to pass numbers that fit.
    return reg & bdforge::kNavRegisterMask;
}

// Bit 31 of a register operand selects the player status registers.
uint32_t psrFlag(int flag) {
    // Only the lowest bit of `flag` counts: 1 gives 0x80000000, but 2 gives 0. The cast comes
    // first so that the shift into bit 31 is done on an unsigned value.
    return (static_cast<uint32_t>(flag) & 1u) << 31;
}

// Sets only the fields that name the command; options, immediate flags and operands keep the
// defaults of NavInstruction until the caller fills them.
NavInstruction insnOf(uint8_t ops, uint8_t group, uint8_t sub) {
    NavInstruction insn;
    insn.opCount = ops;
    insn.group = group;
    insn.subGroup = sub;
    return insn;
}

// The result is a constant 1 and says nothing about the operands: values too wide for their field
// have been cut before this point. `out` must have room for a whole command.
int emit(const NavInstruction& insn, unsigned char* out) {
    bdforge::encodeNavInstruction(insn, out);
    return 1;
}

// Branch group -------------------------------------------------------------

int branch(uint8_t ops, uint8_t sub, uint8_t option, bool imm, uint32_t dst, unsigned char* out,
           uint32_t src = 0) {
    NavInstruction insn = insnOf(ops, bdforge::NavBranch, sub);
    // An immediate flag is set only for an operand the command has: with ops 1 only the first is
    // flagged, and with ops 0 neither, whatever `imm` says.
    insn.immOp1 = imm && ops >= 1;
    insn.immOp2 = imm && ops >= 2;
    insn.branchOpt = option;
    insn.dst = dst;
    insn.src = src;
    return emit(insn, out);
}

// One operand: a 16-bit value in the immediate form, a register otherwise.
int branchOne(uint8_t sub, uint8_t option, unsigned short value, int useRegister,
              unsigned short reg, unsigned char* out) {
    // An immediate keeps all 16 bits, while a register number is cut to 12.
    return branch(1, sub, option, !useRegister, useRegister ? reg12(reg) : value, out);
}

// Title numbers are one above the title index; index 0xFFFF wraps to title 0, the Top Menu.
int branchTitle(uint8_t option, unsigned short titleIndex, int useRegister, unsigned short reg,
                unsigned char* out) {
    // The sum is computed as int, and the cast back to 16 bits makes the wrap happen. Index 0
    // becomes title 1 and index 4 title 5. The step applies to the immediate only: in the register
    // form the register must already hold the title number, not the index.
    const auto titleNumber = static_cast<unsigned short>(titleIndex + 1);
    return branchOne(bdforge::NavJump, option, titleNumber, useRegister, reg, out);
}

int branchTwo(uint8_t option, unsigned short playlist, unsigned short second, int useRegister,
              unsigned short playlistReg, unsigned short secondReg, unsigned char* out) {
    // One switch covers both operands, so a playlist given as a value cannot be combined with an
    // item or mark held in a register.
    if (useRegister)
        return branch(2, bdforge::NavPlay, option, false, reg12(playlistReg), out,
                      reg12(secondReg));
    return branch(2, bdforge::NavPlay, option, true, playlist, out, second);
}

// Compare group ------------------------------------------------------------

uint32_t compareOperand(unsigned short value, int useRegister, int isPsr, unsigned short reg) {
    // `isPsr` matters only for a register operand; an immediate is passed on with all of its 16
    // bits and no flag.
    return useRegister ? (psrFlag(isPsr) | reg12(reg)) : value;
}

// Each operand chooses its form on its own, unlike in branchTwo. Comparing player status register
// 10 with the value 3 gives dst 0x8000000A and src 3, with only the second operand marked
// immediate.
int compare(uint8_t option, unsigned short value1, unsigned short value2, int useRegister1,
            int isPsr1, unsigned short reg1, int useRegister2, int isPsr2, unsigned short reg2,
            unsigned char* out) {
    NavInstruction insn = insnOf(2, bdforge::NavCompare, bdforge::NavCompareSub);
    insn.immOp1 = !useRegister1;
    insn.immOp2 = !useRegister2;
    insn.cmpOpt = option;
    insn.dst = compareOperand(value1, useRegister1, isPsr1, reg1);
    insn.src = compareOperand(value2, useRegister2, isPsr2, reg2);
    return emit(insn, out);
}

// Set group ----------------------------------------------------------------

// Both the source register and an immediate source are 12 bits wide here.
int setOp(uint8_t option, unsigned short value, int useRegister, unsigned short srcReg,
          unsigned short dstReg, unsigned char* out) {
    NavInstruction insn = insnOf(2, bdforge::NavSet, bdforge::NavSetRegister);
    insn.immOp2 = !useRegister;
    insn.setOpt = option;
    insn.dst = reg12(dstReg);
    // An immediate of 0x1234 is therefore stored as 0x234. Wider values need
    // bdforge::nav::setRegister, which fills the source field directly. The destination is a
    // register in both forms, so immOp1 is left alone.
    insn.src = useRegister ? reg12(srcReg) : reg12(value);
    return emit(insn, out);
}

// SetSystem group ----------------------------------------------------------

using namespace bdforge; // the set-system options

NavInstruction setSystem(uint8_t ops, uint8_t option) {
    NavInstruction insn = insnOf(ops, NavSet, NavSetSystem);
    insn.setOpt = option;
    return insn;
}

// A stream number field: the value or the register, 12 bits either way.
uint32_t stream12(unsigned value, int useRegister, unsigned short reg) {
    // Masking the value as well keeps it clear of the flag bits that callers set above it, and of
    // the neighbouring field when they shift it up by 16.
    return useRegister ? reg12(reg) : reg12(value);
}

uint32_t bytes4(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    // Each part is cut to 8 bits before it is shifted, so a sum that overflows its byte cannot
    // carry into the next one. b0 is the most significant byte: bytes4(0, 0, 0x40, 0) is 0x4000.
    return (b0 & 0xFFu) << 24 | (b1 & 0xFFu) << 16 | (b2 & 0xFFu) << 8 | (b3 & 0xFFu);
}

int noOperand(uint8_t option, unsigned char* out) {
    return emit(setSystem(0, option), out);
}

int buttonOp(uint8_t option, unsigned short button, int useRegister, unsigned short reg,
             unsigned char* out) {
    NavInstruction insn = setSystem(1, option);
    insn.immOp1 = !useRegister;
    // The button number stands alone in the operand, with no validity bit: button 7 gives dst 7.
    insn.dst = stream12(button, useRegister, reg);
    return emit(insn, out);
}

} // namespace

// Where a function below takes `useRegister`, nonzero means that the register arguments are
// encoded and the plain values ignored, and zero the reverse. The compare functions have one such
// switch per operand.
BDFORGE_C_BEGIN

int VM_Branch_Nop(unsigned char* out) {
    // Shares its subgroup with GoTo and Break; only the option (0, 1 or 2) tells the three apart.
    return branch(0, bdforge::NavGoTo, 0, false, 0, out);
}

int VM_Branch_GoTo(unsigned short line, int useRegister, unsigned short reg, unsigned char* out) {
    return branchOne(bdforge::NavGoTo, 1, line, useRegister, reg, out);
}

int VM_Branch_Break(unsigned char* out) {
    return branch(0, bdforge::NavGoTo, 2, false, 0, out);
}

int VM_Branch_JumpObject(unsigned short object, int useRegister, unsigned short reg,
                         unsigned char* out) {
    if (useRegister)
        return branch(1, bdforge::NavJump, 0, false, psrFlag(useRegister) | reg12(reg), out);
    return branch(1, bdforge::NavJump, 0, true, object, out);
}

int VM_Branch_JumpTitle(unsigned short titleIndex, int useRegister, unsigned short reg,
                        unsigned char* out) {
    return branchTitle(1, titleIndex, useRegister, reg, out);
}

int VM_Branch_CallObject(unsigned short object, int useRegister, unsigned short reg,
                         unsigned char* out) {
    // The object number goes in as given, without the step of one that titles get. A call differs
    // from a jump in that VM_Branch_Resume can return to the suspended playback.
    return branchOne(bdforge::NavJump, 2, object, useRegister, reg, out);
}

int VM_Branch_CallTitle(unsigned short titleIndex, int useRegister, unsigned short reg,
                        unsigned char* out) {
    return branchTitle(3, titleIndex, useRegister, reg, out);
}

int VM_Branch_Resume(unsigned char* out) {
    return branch(0, bdforge::NavJump, 4, false, 0, out);
}

int VM_Branch_Play_List(unsigned short playlist, int useRegister, unsigned short reg,
                        unsigned char* out) {
    // In the register form the playlist is looked up when the command runs, so a loop over one
    // fixed command can play a different playlist each time the register changes.
    return branchOne(bdforge::NavPlay, 0, playlist, useRegister, reg, out);
}

int VM_Branch_Play_Item(unsigned short playlist, unsigned short item, int useRegister,
                        unsigned short playlistReg, unsigned short itemReg, unsigned char* out) {
    // Playlist 3 from item 2 gives dst 3 and src 2; items count from 0.
    return branchTwo(1, playlist, item, useRegister, playlistReg, itemReg, out);
}

int VM_Branch_Play_Mark(unsigned short playlist, unsigned short mark, int useRegister,
                        unsigned short playlistReg, unsigned short markReg, unsigned char* out) {
    return branchTwo(2, playlist, mark, useRegister, playlistReg, markReg, out);
}

int VM_Branch_Terminate(unsigned char* out) {
    return branch(0, bdforge::NavPlay, 3, false, 0, out);
}

int VM_Branch_Link_Item(unsigned short item, int useRegister, unsigned short reg,
                        unsigned char* out) {
    // There is no playlist operand: the link moves within the playlist that is already playing.
    return branchOne(bdforge::NavPlay, 4, item, useRegister, reg, out);
}

int VM_Branch_Link_Mark(unsigned short mark, int useRegister, unsigned short reg,
                        unsigned char* out) {
    return branchOne(bdforge::NavPlay, 5, mark, useRegister, reg, out);
}

// The comparisons share one signature and differ only in the option code, which is stored in the
// command. Changing a code changes what the player tests.
#define BDFORGE_DEFINE_COMPARE(name, option)                                                       \
    int name(unsigned short value1, unsigned short value2, int useRegister1, int isPsr1,           \
             unsigned short reg1, int useRegister2, int isPsr2, unsigned short reg2,               \
             unsigned char* out) {                                                                 \
        return compare(option, value1, value2, useRegister1, isPsr1, reg1, useRegister2, isPsr2,   \
                       reg2, out);                                                                 \
    }

BDFORGE_DEFINE_COMPARE(VM_Compare_BC, 1)
BDFORGE_DEFINE_COMPARE(VM_Compare_EQ, 2)
BDFORGE_DEFINE_COMPARE(VM_Compare_NE, 3)
BDFORGE_DEFINE_COMPARE(VM_Compare_GE, 4)
BDFORGE_DEFINE_COMPARE(VM_Compare_GT, 5)
BDFORGE_DEFINE_COMPARE(VM_Compare_LE, 6)
BDFORGE_DEFINE_COMPARE(VM_Compare_LT, 7)
#undef BDFORGE_DEFINE_COMPARE

#define BDFORGE_DEFINE_SET(name, option)                                                           \
    int name(unsigned short value, int useRegister, unsigned short srcReg, unsigned short dstReg,  \
             unsigned char* out) {                                                                 \
        return setOp(option, value, useRegister, srcReg, dstReg, out);                             \
    }

BDFORGE_DEFINE_SET(VM_Set_Move, 1)
BDFORGE_DEFINE_SET(VM_Set_Swap, 2)
BDFORGE_DEFINE_SET(VM_Set_Add, 3)
BDFORGE_DEFINE_SET(VM_Set_Sub, 4)
BDFORGE_DEFINE_SET(VM_Set_Mul, 5)
BDFORGE_DEFINE_SET(VM_Set_Div, 6)
BDFORGE_DEFINE_SET(VM_Set_Mod, 7)
BDFORGE_DEFINE_SET(VM_Set_Rnd, 8)
BDFORGE_DEFINE_SET(VM_Set_And, 9)
BDFORGE_DEFINE_SET(VM_Set_Or, 10)
BDFORGE_DEFINE_SET(VM_Set_Xor, 11)
BDFORGE_DEFINE_SET(VM_Set_Bit_Set, 12)
BDFORGE_DEFINE_SET(VM_Set_Bit_Clear, 13)
BDFORGE_DEFINE_SET(VM_Set_Shift_Left, 14)
BDFORGE_DEFINE_SET(VM_Set_Shift_Right, 15)
#undef BDFORGE_DEFINE_SET

// Stream-setting operands carry a validity bit (bit 31 or bit 15) above the number.

int VM_SetSystem_Set_Audio_Stream(unsigned char stream, int useRegister, unsigned short reg,
                                  unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetStream);
    insn.immOp1 = !useRegister;
    // The audio number fills the upper half, so stream 2 gives 0x80020000. Bit 15 stays clear,
    // which leaves the subtitle stream number unselected.
    insn.dst = 0x80000000u | stream12(stream, useRegister, reg) << 16;
    return emit(insn, out);
}

int VM_SetSystem_Set_TextST_Stream(unsigned short stream, int useRegister, unsigned short reg,
                                   unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetStream);
    insn.immOp1 = !useRegister;
    // Stream 1 gives 0x8001. The display flag, bit 14, is left clear, so a program that wants
    // subtitles shown has to send VM_SetSystem_Set_TextST_Display after this command.
    insn.dst = 0x00008000u | stream12(stream, useRegister, reg);
    return emit(insn, out);
}

int VM_SetSystem_Set_TextST_Display(int flag, unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetStream);
    insn.immOp1 = true;
    // Flag 1 lands in bit 14 (0x4000) with both validity bits clear, so no stream number is
    // changed. Pass only 0 or 1: a 2 would reach bit 15, the validity bit of the subtitle number.
    insn.dst = bytes4(0, 0, static_cast<uint32_t>(flag) << 6, 0);
    return emit(insn, out);
}

int VM_SetSystem_Set_IG_Stream(unsigned char stream, int useRegister, unsigned short reg,
                               unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetStream);
    insn.immOp2 = !useRegister;
    // The second operand is split like the first, with this number in the upper half and the angle
    // in the lower: stream 1 gives 0x80010000.
    insn.src = 0x80000000u | stream12(stream, useRegister, reg) << 16;
    return emit(insn, out);
}

int VM_SetSystem_Set_Angle_Stream(unsigned char angle, int useRegister, unsigned short reg,
                                  unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetStream);
    insn.immOp2 = !useRegister;
    // Angle 3 gives 0x8003; the upper half stays 0, so its validity bit is clear.
    insn.src = 0x00008000u | stream12(angle, useRegister, reg);
    return emit(insn, out);
}

int VM_SetSystem_SetNVTimer(unsigned char object, unsigned short timerValue, int useRegister,
                            unsigned short objectReg, unsigned short valueReg, unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetNvTimer);
    // Both operands take the same form. As immediates the object keeps its 8 bits and the timer
    // value its 16; as registers each number is cut to 12.
    insn.immOp1 = insn.immOp2 = !useRegister;
    insn.dst = useRegister ? reg12(objectReg) : object;
    insn.src = useRegister ? reg12(valueReg) : timerValue;
    return emit(insn, out);
}

// Bit 31 of the first operand says that the command sets the selected button:
// without it a player changes nothing. The page flag (bit 31 of the second) stays
// clear: the disc's menus have one page, and a page change would select that
// page's default button again.
int VM_SetSystem_SetButton_Page(unsigned char page, unsigned short button, int useRegister,
                                unsigned short pageReg, unsigned short buttonReg,
                                unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetButtonPage);
    insn.immOp1 = insn.immOp2 = !useRegister;
    // Button 5 gives 0x80000005. In the register form the flag is still part of the operand in the
    // command, and the register itself holds only the button number.
    insn.dst = stream12(button, useRegister, buttonReg) | 0x80000000u;
    insn.src = useRegister ? reg12(pageReg) : page;
    return emit(insn, out);
}

int VM_SetSystem_EnableButton(unsigned short button, int useRegister, unsigned short reg,
                              unsigned char* out) {
    return buttonOp(NavEnableButton, button, useRegister, reg, out);
}

int VM_SetSystem_DisableButton(unsigned short button, int useRegister, unsigned short reg,
                               unsigned char* out) {
    return buttonOp(NavDisableButton, button, useRegister, reg, out);
}

// The flag fields below are byte sums kept to 8 bits, so flags other than 0
// and 1 give the bytes of that arithmetic.

int VM_SetSystem_SetSecondary_Video(unsigned char stream, int firstFlag, int secondFlag,
                                    unsigned char sizeCode, int useRegister, unsigned short reg,
                                    unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetSecondaryStream);
    insn.immOp1 = !useRegister;
    const uint32_t number = useRegister ? reg12(reg) : stream;
    // The flags take the upper two bytes and the number the lower two. Stream 2 with both flags 1
    // and size code 3 gives bytes C0 83 00 02. Only the low four bits of the size code are kept,
    // so it cannot run into the second flag.
    insn.dst =
        bytes4(0x80u + (static_cast<uint32_t>(firstFlag) << 6),
               (static_cast<uint32_t>(secondFlag) << 7) + (sizeCode & 0x0Fu), number >> 8, number);
    return emit(insn, out);
}

int VM_SetSystem_SetSecondary_Audio(unsigned char stream, int flag, int useRegister,
                                    unsigned short reg, unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetSecondaryStream);
    insn.immOp2 = !useRegister;
    const unsigned number = useRegister ? reg : stream;
    // The 12-bit number is split: its top four bits sit under the flags in the first byte and the
    // rest fills the second. Register 0x123 with flag 1 gives C1 23 00 00. `number` is passed
    // unmasked because bytes4 keeps only its low byte.
    insn.src =
        bytes4(0x80u + (static_cast<uint32_t>(flag) << 6) + (reg12(number) >> 8), number, 0, 0);
    return emit(insn, out);
}

int VM_SetSystem_Set_Pip_TextST(unsigned short stream, int firstFlag, int secondFlag,
                                int useRegister, unsigned short reg, unsigned char* out) {
    NavInstruction insn = setSystem(2, NavSetSecondaryStream);
    insn.immOp2 = !useRegister;
    const unsigned number = useRegister ? reg : stream;
    // After the shift by 5 the first flag is bit 6 and the second bit 5 of their byte, below the
    // validity bit.
    const uint32_t flags =
        static_cast<uint32_t>(secondFlag) + 2u * static_cast<uint32_t>(firstFlag);
    // Same split as for secondary audio, but in the lower half: stream 0x105 with only the first
    // flag set gives 00 00 C1 05.
    insn.src = bytes4(0, 0, 0x80u + (flags << 5) + (reg12(number) >> 8), number);
    return emit(insn, out);
}

int VM_SetSystem_PopUpMenu_Off(unsigned char* out) {
    return noOperand(NavPopUpMenuOff, out);
}

int VM_SetSystem_Still_On(unsigned char* out) {
    return noOperand(NavStillOn, out);
}

int VM_SetSystem_Still_Off(unsigned char* out) {
    return noOperand(NavStillOff, out);
}

BDFORGE_C_END
