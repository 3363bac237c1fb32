#include <bdforge/project/navcommands.h>

#include <bdforge/bdnav/navcmd.h>

#include <QStringList>

#include <cstddef>
#include <iterator>
#include <tuple>
#include <utility>

namespace bdforge {
namespace {

// Calls an encoder with the checked argument values converted to its own
// parameter types; the last parameter is always the 12-byte output.
template <typename F> struct EncoderTraits;
template <typename... P> struct EncoderTraits<int (*)(P...)> {
    static constexpr int arity = static_cast<int>(sizeof...(P)) - 1;
    using Params = std::tuple<P...>;
};

template <auto Fn, std::size_t... I>
int callEncoder(const unsigned* args, unsigned char* out, std::index_sequence<I...>) {
    using Params = typename EncoderTraits<decltype(Fn)>::Params;
    (void)args;
    return Fn(static_cast<std::tuple_element_t<I, Params>>(args[I])..., out);
}

template <auto Fn> int encodeWith(const unsigned* args, unsigned char* out) {
    return callEncoder<Fn>(args, out,
                           std::make_index_sequence<EncoderTraits<decltype(Fn)>::arity>{});
}

constexpr int countArgs(std::initializer_list<NavArg> args) {
    return static_cast<int>(args.size());
}

// Widths the encoders keep: registers and the Set family's values are 12 bits.
constexpr unsigned kMax4Bits = 0xF;
constexpr unsigned kMax8Bits = 0xFF;
constexpr unsigned kMax12Bits = 0xFFF;
constexpr unsigned kMax16Bits = 0xFFFF;
constexpr unsigned kFlag = 1;

#define ARG(name, max)                                                                             \
    NavArg {                                                                                       \
        name, max, NavRef::None                                                                    \
    }
#define REF(name, max, ref)                                                                        \
    NavArg {                                                                                       \
        name, max, NavRef::ref                                                                     \
    }
#define NAV(fn, useRegisterArg, ...)                                                               \
    NavCommand {                                                                                   \
#fn, countArgs({__VA_ARGS__}),                                                             \
            {__VA_ARGS__ }, useRegisterArg, EncoderTraits < decltype(&fn)> ::arity,                \
             &encodeWith < &fn>                                                                    \
    }

#define ONE_REG(fn, first, max, ref)                                                               \
    NAV(fn, 1, REF(first, max, ref), ARG("useRegister", kFlag), ARG("reg", kMax12Bits))
#define COMPARE(fn)                                                                                \
    NAV(fn, -1, ARG("value1", kMax16Bits), ARG("value2", kMax16Bits), ARG("useRegister1", kFlag),  \
        ARG("isPsr1", kFlag), ARG("reg1", kMax12Bits), ARG("useRegister2", kFlag),                 \
        ARG("isPsr2", kFlag), ARG("reg2", kMax12Bits))
#define SET(fn)                                                                                    \
    NAV(fn, 1, ARG("value", kMax12Bits), ARG("useRegister", kFlag), ARG("srcReg", kMax12Bits),     \
        ARG("dstReg", kMax12Bits))

constexpr NavCommand kTable[] = {
    // Branch
    NAV(VM_Branch_Nop, -1),
    ONE_REG(VM_Branch_GoTo, "line", kMax16Bits, None),
    NAV(VM_Branch_Break, -1),
    // The register form's low bit names a player status register, so 2 asks
    // for a general-purpose one.
    NAV(VM_Branch_JumpObject, 1, REF("object", kMax16Bits, MovieObject), ARG("useRegister", 2),
        ARG("reg", kMax12Bits)),
    ONE_REG(VM_Branch_JumpTitle, "titleIndex", kMax16Bits, Title),
    ONE_REG(VM_Branch_CallObject, "object", kMax16Bits, MovieObject),
    ONE_REG(VM_Branch_CallTitle, "titleIndex", kMax16Bits, Title),
    NAV(VM_Branch_Resume, -1),
    ONE_REG(VM_Branch_Play_List, "playlist", kMax16Bits, Playlist),
    NAV(VM_Branch_Play_Item, 2, REF("playlist", kMax16Bits, Playlist),
        REF("item", kMax16Bits, PlayItem), ARG("useRegister", kFlag),
        ARG("playlistReg", kMax12Bits), ARG("itemReg", kMax12Bits)),
    NAV(VM_Branch_Play_Mark, 2, REF("playlist", kMax16Bits, Playlist),
        REF("mark", kMax16Bits, Mark), ARG("useRegister", kFlag), ARG("playlistReg", kMax12Bits),
        ARG("markReg", kMax12Bits)),
    NAV(VM_Branch_Terminate, -1),
    ONE_REG(VM_Branch_Link_Item, "item", kMax16Bits, None),
    ONE_REG(VM_Branch_Link_Mark, "mark", kMax16Bits, None),
    // Compare
    COMPARE(VM_Compare_BC),
    COMPARE(VM_Compare_EQ),
    COMPARE(VM_Compare_NE),
    COMPARE(VM_Compare_GE),
    COMPARE(VM_Compare_GT),
    COMPARE(VM_Compare_LE),
    COMPARE(VM_Compare_LT),
    // Set
    SET(VM_Set_Move),
    SET(VM_Set_Swap),
    SET(VM_Set_Add),
    SET(VM_Set_Sub),
    SET(VM_Set_Mul),
    SET(VM_Set_Div),
    SET(VM_Set_Mod),
    SET(VM_Set_Rnd),
    SET(VM_Set_And),
    SET(VM_Set_Or),
    SET(VM_Set_Xor),
    SET(VM_Set_Bit_Set),
    SET(VM_Set_Bit_Clear),
    SET(VM_Set_Shift_Left),
    SET(VM_Set_Shift_Right),
    // SetSystem
    ONE_REG(VM_SetSystem_Set_Audio_Stream, "stream", kMax8Bits, None),
    ONE_REG(VM_SetSystem_Set_TextST_Stream, "stream", kMax12Bits, None),
    NAV(VM_SetSystem_Set_TextST_Display, -1, ARG("flag", kFlag)),
    ONE_REG(VM_SetSystem_Set_IG_Stream, "stream", kMax8Bits, None),
    ONE_REG(VM_SetSystem_Set_Angle_Stream, "angle", kMax8Bits, None),
    NAV(VM_SetSystem_SetNVTimer, 2, ARG("object", kMax8Bits), ARG("timerValue", kMax16Bits),
        ARG("useRegister", kFlag), ARG("objectReg", kMax12Bits), ARG("valueReg", kMax12Bits)),
    NAV(VM_SetSystem_SetButton_Page, 2, ARG("page", kMax8Bits), ARG("button", kMax12Bits),
        ARG("useRegister", kFlag), ARG("pageReg", kMax12Bits), ARG("buttonReg", kMax12Bits)),
    ONE_REG(VM_SetSystem_EnableButton, "button", kMax12Bits, None),
    ONE_REG(VM_SetSystem_DisableButton, "button", kMax12Bits, None),
    NAV(VM_SetSystem_SetSecondary_Video, 4, ARG("stream", kMax8Bits), ARG("firstFlag", kFlag),
        ARG("secondFlag", kFlag), ARG("sizeCode", kMax4Bits), ARG("useRegister", kFlag),
        ARG("reg", kMax12Bits)),
    NAV(VM_SetSystem_SetSecondary_Audio, 2, ARG("stream", kMax8Bits), ARG("flag", kFlag),
        ARG("useRegister", kFlag), ARG("reg", kMax12Bits)),
    NAV(VM_SetSystem_Set_Pip_TextST, 3, ARG("stream", kMax12Bits), ARG("firstFlag", kFlag),
        ARG("secondFlag", kFlag), ARG("useRegister", kFlag), ARG("reg", kMax12Bits)),
    NAV(VM_SetSystem_PopUpMenu_Off, -1),
    NAV(VM_SetSystem_Still_On, -1),
    NAV(VM_SetSystem_Still_Off, -1),
};

#undef ARG
#undef REF
#undef NAV
#undef ONE_REG
#undef COMPARE
#undef SET

constexpr bool aritiesMatch() {
    for (const NavCommand& c : kTable) {
        if (c.argCount != c.arity)
            return false;
    }
    return true;
}
static_assert(aritiesMatch(), "every command lists each argument of its encoder");
static_assert(sizeof kTable / sizeof kTable[0] == 51, "all HDMV command encoders are listed");

} // namespace

const QVector<NavCommand>& navCommands() {
    static const QVector<NavCommand> all(std::begin(kTable), std::end(kTable));
    return all;
}

const NavCommand* findNavCommand(const QString& name) {
    for (const NavCommand& c : navCommands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

QString navArgList(const NavCommand& command) {
    QStringList names;
    for (int i = 0; i < command.argCount; ++i)
        names << QLatin1String(command.args[i].name);
    return names.join(QStringLiteral(", "));
}

BD_COMMAND showPageCommand(unsigned page) {
    BD_COMMAND c;
    VM_SetSystem_SetButton_Page(static_cast<unsigned char>(page), 0, 0, 0, 0, c.bytes);
    // The encoder always names a button and never a page: turn the flags round
    // (bit 31 of the first operand names a button, of the second a page).
    c.bytes[4] &= 0x7F;
    c.bytes[8] |= 0x80;
    return c;
}

} // namespace bdforge
