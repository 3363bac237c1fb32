/*
 * Declares the C functions through which callers build navigation programs one command at a time,
 * each call filling a caller-owned buffer of 12 bytes. The order in which the caller stores the
 * results is the order of the program. Set commands leave values in registers, compare commands
 * decide whether the command after them runs, and the register forms of branch and SetSystem
 * commands take their operands from registers. One buffer can serve for several commands if its
 * bytes are copied out before the next call, as navprogram.cpp does with push_back.
 */
#ifndef BDFORGE_NAVCMD_H
#define BDFORGE_NAVCMD_H

#include <bdforge/util/bdforge_global.h>

/// \file
/// Encoders of the HDMV navigation commands (12 bytes each, as stored in
/// MovieObject.bdmv and in the button command lists of a menu).
///
/// Every encoder clears the 12 bytes at `out`, writes one instruction and
/// returns 1. Where an encoder has a `useRegister` argument, a non-zero value
/// selects the register form (the operands name general-purpose registers,
/// 12 bits) and zero the immediate form (the operands are values); the
/// arguments of the unused form are ignored.

BDFORGE_C_BEGIN

/// Branch group: GoTo, Jump and Play sub-groups.
///@{
BDFORGE_EXPORT int VM_Branch_Nop(unsigned char* out);
BDFORGE_EXPORT int VM_Branch_GoTo(unsigned short line, int useRegister, unsigned short reg,
                                  unsigned char* out);
// Ends the command list instead of continuing at another line, so it needs no operand.
BDFORGE_EXPORT int VM_Branch_Break(unsigned char* out);
/// In the register form the low bit of useRegister becomes the player-status
/// flag of the operand (1 names a player status register).
BDFORGE_EXPORT int VM_Branch_JumpObject(unsigned short object, int useRegister, unsigned short reg,
                                        unsigned char* out);
/// Title index 0 is title number 1; index 0xFFFF is title number 0 (the Top Menu).
BDFORGE_EXPORT int VM_Branch_JumpTitle(unsigned short titleIndex, int useRegister,
                                       unsigned short reg, unsigned char* out);
// Unlike a jump, a call suspends the current playback so that Resume can return to it.
BDFORGE_EXPORT int VM_Branch_CallObject(unsigned short object, int useRegister, unsigned short reg,
                                        unsigned char* out);
// JumpObject, JumpTitle, CallObject, CallTitle and Resume are options 0 to 4 of one sub-group, so
// a call differs from its jump by 2 in the option field.
BDFORGE_EXPORT int VM_Branch_CallTitle(unsigned short titleIndex, int useRegister,
                                       unsigned short reg, unsigned char* out);
BDFORGE_EXPORT int VM_Branch_Resume(unsigned char* out);
// Commands stored after this one run when the playlist has ended, which is why titleEnd() can
// append the jump to the next title or the menu.
BDFORGE_EXPORT int VM_Branch_Play_List(unsigned short playlist, int useRegister, unsigned short reg,
                                       unsigned char* out);
BDFORGE_EXPORT int VM_Branch_Play_Item(unsigned short playlist, unsigned short item,
                                       int useRegister, unsigned short playlistReg,
                                       unsigned short itemReg, unsigned char* out);
// useRegister switches both operands at once. For a fixed playlist with the mark in a register,
// titlePlay() decodes the immediate form, clears immOp2 and puts the register number in src. Marks
// count from 0 there: chapter 3 becomes mark 2.
BDFORGE_EXPORT int VM_Branch_Play_Mark(unsigned short playlist, unsigned short mark,
                                       int useRegister, unsigned short playlistReg,
                                       unsigned short markReg, unsigned char* out);
// Terminate and the two Link commands are options 3 to 5 of the Play sub-group and name no
// playlist, so NavInstruction::playsPlaylist() stops at option 2.
BDFORGE_EXPORT int VM_Branch_Terminate(unsigned char* out);
BDFORGE_EXPORT int VM_Branch_Link_Item(unsigned short item, int useRegister, unsigned short reg,
                                       unsigned char* out);
BDFORGE_EXPORT int VM_Branch_Link_Mark(unsigned short mark, int useRegister, unsigned short reg,
                                       unsigned char* out);
///@}

/// Compare group. Each operand is either a 16-bit value or a register; for a
/// register, the low bit of isPsr selects the player status registers.
///@{
BDFORGE_EXPORT int VM_Compare_BC(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
// A comparison guards just the next command, which is skipped when the comparison fails. To guard
// a longer run, follow it with a GoTo, as titlePlay() does. Player status register 2 as an operand
// is 0x80000002.
BDFORGE_EXPORT int VM_Compare_EQ(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
BDFORGE_EXPORT int VM_Compare_NE(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
// Equal operands pass here but not in GT: 5 and 5 satisfy GE only. Swapping the operands can
// change the result, unlike with EQ and NE.
BDFORGE_EXPORT int VM_Compare_GE(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
BDFORGE_EXPORT int VM_Compare_GT(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
BDFORGE_EXPORT int VM_Compare_LE(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
BDFORGE_EXPORT int VM_Compare_LT(unsigned short value1, unsigned short value2, int useRegister1,
                                 int isPsr1, unsigned short reg1, int useRegister2, int isPsr2,
                                 unsigned short reg2, unsigned char* out);
///@}

/// Set group (register arithmetic). The destination is a general-purpose
/// register; the source is a register or a value, both kept to 12 bits
/// (an immediate of this group is 0 to 4095).
///@{
BDFORGE_EXPORT int VM_Set_Move(unsigned short value, int useRegister, unsigned short srcReg,
                               unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Swap(unsigned short value, int useRegister, unsigned short srcReg,
                               unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Add(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
// The source is subtracted from the destination and the result stays in the destination, so the
// old value must be copied first if it is still needed.
BDFORGE_EXPORT int VM_Set_Sub(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Mul(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Div(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
// Keeps the remainder where Div keeps the quotient: 17 and 5 give 2 here and 3 there.
BDFORGE_EXPORT int VM_Set_Mod(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Rnd(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
// An immediate mask also clears bits 31 to 12. applyChoices() uses 0xFFF to cut the display flag
// from a subtitle register: 0x80000003 becomes 3.
BDFORGE_EXPORT int VM_Set_And(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Or(unsigned short value, int useRegister, unsigned short srcReg,
                             unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Xor(unsigned short value, int useRegister, unsigned short srcReg,
                              unsigned short dstReg, unsigned char* out);
// The source is a bit number, not a mask, so it reaches bits above 11, which an immediate Or
// cannot.
BDFORGE_EXPORT int VM_Set_Bit_Set(unsigned short value, int useRegister, unsigned short srcReg,
                                  unsigned short dstReg, unsigned char* out);
BDFORGE_EXPORT int VM_Set_Bit_Clear(unsigned short value, int useRegister, unsigned short srcReg,
                                    unsigned short dstReg, unsigned char* out);
// Builds constants too large for a 12-bit immediate: 1 shifted by 12 gives 4096.
BDFORGE_EXPORT int VM_Set_Shift_Left(unsigned short value, int useRegister, unsigned short srcReg,
                                     unsigned short dstReg, unsigned char* out);
// Brings a high flag within reach of an immediate comparison: applyChoices() shifts 0x80000003 by
// 31 to get a display flag of 1.
BDFORGE_EXPORT int VM_Set_Shift_Right(unsigned short value, int useRegister, unsigned short srcReg,
                                      unsigned short dstReg, unsigned char* out);
///@}

/// SetSystem group: streams, timers, buttons, pop-up and still.
///@{
BDFORGE_EXPORT int VM_SetSystem_Set_Audio_Stream(unsigned char stream, int useRegister,
                                                 unsigned short reg, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_Set_TextST_Stream(unsigned short stream, int useRegister,
                                                  unsigned short reg, unsigned char* out);
// In the destination word that setStreams() builds, this flag is 0x4000, beside the subtitle
// number in the low 12 bits and the audio number from bit 16 up.
BDFORGE_EXPORT int VM_SetSystem_Set_TextST_Display(int flag, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_Set_IG_Stream(unsigned char stream, int useRegister,
                                              unsigned short reg, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_Set_Angle_Stream(unsigned char angle, int useRegister,
                                                 unsigned short reg, unsigned char* out);
// The immediate object is one byte, 0 to 255; a larger object number needs the register form,
// which then takes the timer value from a register too.
BDFORGE_EXPORT int VM_SetSystem_SetNVTimer(unsigned char object, unsigned short timerValue,
                                           int useRegister, unsigned short objectReg,
                                           unsigned short valueReg, unsigned char* out);
// Page and button share one useRegister, so both are immediate or both come from registers.
BDFORGE_EXPORT int VM_SetSystem_SetButton_Page(unsigned char page, unsigned short button,
                                               int useRegister, unsigned short pageReg,
                                               unsigned short buttonReg, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_EnableButton(unsigned short button, int useRegister,
                                             unsigned short reg, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_DisableButton(unsigned short button, int useRegister,
                                              unsigned short reg, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_SetSecondary_Video(unsigned char stream, int firstFlag,
                                                   int secondFlag, unsigned char sizeCode,
                                                   int useRegister, unsigned short reg,
                                                   unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_SetSecondary_Audio(unsigned char stream, int flag, int useRegister,
                                                   unsigned short reg, unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_Set_Pip_TextST(unsigned short stream, int firstFlag, int secondFlag,
                                               int useRegister, unsigned short reg,
                                               unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_PopUpMenu_Off(unsigned char* out);
BDFORGE_EXPORT int VM_SetSystem_Still_On(unsigned char* out);
// A separate option, 9, rather than a flag on Still_On, which is option 8.
BDFORGE_EXPORT int VM_SetSystem_Still_Off(unsigned char* out);
///@}

BDFORGE_C_END

#endif
