#ifndef BDFORGE_NAVINSN_H
#define BDFORGE_NAVINSN_H

#include <bdforge/bdnav/bd_command.h>
#include <bdforge/util/bdforge_global.h>

#include <cstdint>

/// \file
/// The fields of one HDMV navigation command word. The VM_* encoders write
/// commands through encodeNavInstruction; readers of a disc (verify, preview,
/// the project's checks) take them apart with decodeNavInstruction, so the
/// bit layout lives in one place.

namespace bdforge {

/// The instruction groups.
enum NavGroup : uint8_t { NavBranch = 0, NavCompare = 1, NavSet = 2 };

/// Sub-groups: of the branch group, and of the set group.
enum NavSubGroup : uint8_t {
    NavGoTo = 0,
    NavJump = 1,
    NavPlay = 2,
    NavSetRegister = 0,
    NavSetSystem = 1,
    NavCompareSub = 0
};

/// Branch options per sub-group.
///@{
enum NavGoToOption : uint8_t { NavNop = 0, NavGoToLine = 1, NavBreak = 2 };
enum NavJumpOption : uint8_t {
    NavJumpObject = 0,
    NavJumpTitle = 1,
    NavCallObject = 2,
    NavCallTitle = 3,
    NavResume = 4
};
enum NavPlayOption : uint8_t {
    NavPlayList = 0,
    NavPlayItem = 1,
    NavPlayMark = 2,
    NavTerminate = 3,
    NavLinkItem = 4,
    NavLinkMark = 5
};
///@}
/// Compare options run from 1 (BC) to 7 (LT), set options from 1 (Move) to 15
/// (Shift_Right) in the order of the VM_Compare_* and VM_Set_* encoders.
enum NavSetOption : uint8_t { NavMove = 1 };
/// Options of the SetSystem sub-group.
enum NavSetSystemOption : uint8_t {
    NavSetStream = 1,
    NavSetNvTimer = 2,
    NavSetButtonPage = 3,
    NavEnableButton = 4,
    NavDisableButton = 5,
    NavSetSecondaryStream = 6,
    NavPopUpMenuOff = 7,
    NavStillOn = 8,
    NavStillOff = 9
};

/// Register operands: the number in bits 11..0, bit 31 set for a player status register.
///@{
constexpr uint32_t kNavRegisterMask = 0x0FFFu;
constexpr uint32_t kNavPsrFlag = 0x80000000u;
///@}

/// The fields of one command, each in the low bits of its member.
struct NavInstruction {
    uint8_t opCount = 0;   ///< 3 bits
    uint8_t group = 0;     ///< 2 bits
    uint8_t subGroup = 0;  ///< 3 bits
    bool immOp1 = false;   ///< the destination operand is a value, not a register
    bool immOp2 = false;   ///< the source operand is a value
    uint8_t branchOpt = 0; ///< 4 bits
    uint8_t cmpOpt = 0;    ///< 4 bits
    uint8_t setOpt = 0;    ///< 5 bits
    uint32_t dst = 0;
    uint32_t src = 0;

    /// The playlist an immediate Play_List, Play_Item or Play_Mark starts, or -1.
    int immediatePlaylist() const {
        return group == NavBranch && subGroup == NavPlay && branchOpt <= NavPlayMark && immOp1
                   ? int(dst & 0xFFFFu)
                   : -1;
    }
    /// Play_List, Play_Item or Play_Mark, either form.
    bool playsPlaylist() const {
        return group == NavBranch && subGroup == NavPlay && branchOpt <= NavPlayMark;
    }
};

/// Writes the 12 bytes of `insn` to `out`; fields wider than their bits are cut.
BDFORGE_EXPORT void encodeNavInstruction(const NavInstruction& insn, unsigned char* out);
/// The fields of the 12 command bytes at `bytes`; reserved bits are ignored.
BDFORGE_EXPORT NavInstruction decodeNavInstruction(const unsigned char* bytes);
/// The fields of a stored command.
inline NavInstruction decodeNavInstruction(const BD_COMMAND& command) {
    return decodeNavInstruction(command.bytes);
}

} // namespace bdforge

#endif
