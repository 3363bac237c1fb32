/*
 * Describes the encoders of single HDMV navigation commands in a table, and turns the named button
 * commands into sequences of 12-byte commands. Table entries carry each argument's name and
 * largest value, and reach their encoder through one common function signature. Named commands are
 * checked first and appended to the caller's list afterwards, so a failed call leaves that list as
 * it was. Some of them encode differently for a pop-up, which runs over a playing title, than for
 * an ordinary menu.
 */
#include <bdforge/project/navcommands.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navbuild_p.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/bdnav/navinsn.h>
#include <bdforge/bdnav/navprogram_p.h>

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
// Matches only plain functions that return int. The arity leaves out the output pointer, so an
// encoder that takes nothing but the output has arity 0.
template <typename... P> struct EncoderTraits<int (*)(P...)> {
    static constexpr int arity = static_cast<int>(sizeof...(P)) - 1;
    using Params = std::tuple<P...>;
};

// Expands the index sequence into one cast per parameter. The casts narrow silently, so values
// must be checked against the table's maxima before they get here, and args must hold at least as
// many values as the arity. With arity 0 the pack is empty and args would go unused, hence the
// void cast.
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

// Counts the arguments written in a table entry, so that the count can be compared with the
// encoder's real arity at compile time.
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
// Builds a table entry from the encoder itself, so name, arity and call cannot drift apart. The
// arguments must stand in the order of the encoder's parameters, since values are passed by
// position. useRegisterArg is the index of the argument that selects the register form, or -1
// where no single argument does.
#define NAV(fn, useRegisterArg, ...)                                                               \
    NavCommand {                                                                                   \
#fn, countArgs({__VA_ARGS__}),                                                             \
            {__VA_ARGS__ }, useRegisterArg, EncoderTraits < decltype(&fn)> ::arity,                \
             &encodeWith < &fn>                                                                    \
    }

#define ONE_REG(fn, first, max, ref)                                                               \
    NAV(fn, 1, REF(first, max, ref), ARG("useRegister", kFlag), ARG("reg", kMax12Bits))
// Each operand has a register flag of its own here, so there is no single selecting argument and
// the index is -1.
#define COMPARE(fn)                                                                                \
    NAV(fn, -1, ARG("value1", kMax16Bits), ARG("value2", kMax16Bits), ARG("useRegister1", kFlag),  \
        ARG("isPsr1", kFlag), ARG("reg1", kMax12Bits), ARG("useRegister2", kFlag),                 \
        ARG("isPsr2", kFlag), ARG("reg2", kMax12Bits))
// The flag chooses between value and srcReg for the source only; the destination is a register in
// both forms.
#define SET(fn)                                                                                    \
    NAV(fn, 1, ARG("value", kMax12Bits), ARG("useRegister", kFlag), ARG("srcReg", kMax12Bits),     \
        ARG("dstReg", kMax12Bits))

// The index after the encoder's name has to follow the argument list: in
// VM_SetSystem_SetSecondary_Video four arguments come before useRegister, so it is 4. Inserting an
// argument ahead of the flag means raising that index too, which the assertions below do not
// check.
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

// Compares the written argument count with the arity taken from the function type, so a forgotten
// or extra argument stops the build instead of shifting values at run time.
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
    // Built once on the first call and constant afterwards, which is what lets findNavCommand hand
    // out pointers into it.
    static const QVector<NavCommand> all(std::begin(kTable), std::end(kTable));
    return all;
}

// Compares names exactly, including case, and gives null for an unknown name. The pointer belongs
// to the shared table, so callers must not delete it.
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

namespace {

using nav::jumpTitle;
using nav::setRegister;

// Switches the playing streams at once: audio stream `audio` (0: as it is),
// subtitle stream `subtitle` shown or hidden (-1: subtitles as they are).
BD_COMMAND setStreamNow(unsigned audio, int subtitle, bool show) {
    // The destination operand packs both choices: bit 31 marks an audio number in bits 16 to 27,
    // bit 15 marks a subtitle number in bits 0 to 11, and bit 14 is the display flag. Audio 2 with
    // subtitles shown gives 0x80024000; subtitle 3 shown gives 0xC003. A stream whose mark is
    // clear keeps its current number, but the display flag is written in every case.
    NavInstruction insn;
    insn.opCount = 2;
    insn.group = NavSet;
    insn.subGroup = NavSetSystem;
    insn.setOpt = NavSetStream;
    insn.immOp1 = insn.immOp2 = true;
    if (audio > 0)
        insn.dst |= 0x80000000u | (audio & 0xFFFu) << 16;
    if (subtitle > 0)
        insn.dst |= 0x8000u | (unsigned(subtitle) & 0xFFFu);
    if (show)
        insn.dst |= 0x4000u;
    BD_COMMAND c;
    encodeNavInstruction(insn, c.bytes);
    return c;
}

// Audio stream `stream` at once. Every set-stream command also writes the
// subtitle display flag, so the flag the player has (bit 31 of its subtitle
// register) is written back as it is.
void appendAudioNow(unsigned stream, QVector<BD_COMMAND>* out) {
    // A general-purpose register serves as scratch space and loses its former value. The subtitle
    // register is copied into it and shifted right by 31, so 0x80000003 becomes 1 and 0x00000003
    // becomes 0. The player's own register is not changed by this.
    const unsigned flag = BD_SUBTITLE_DISPLAY_REGISTER;
    NavInstruction copy;
    copy.opCount = 2;
    copy.group = NavSet;
    copy.subGroup = NavSetRegister;
    copy.setOpt = NavMove;
    copy.dst = flag;
    copy.src = kNavPsrFlag | 2u; // the subtitle register
    BD_COMMAND c;
    encodeNavInstruction(copy, c.bytes);
    out->append(c);
    VM_Set_Shift_Right(31, 0, 0, static_cast<unsigned short>(flag), c.bytes);
    out->append(c);
    // The flag is known only when the player runs the commands, so both cases are emitted. A
    // comparison that fails skips the command after it, so just one of the two stream switches
    // takes effect. Each comparison must therefore stay directly in front of its switch.
    for (int shown = 1; shown >= 0; --shown) {
        out->append(nav::ifEqual(flag, unsigned(shown)));
        out->append(setStreamNow(stream, -1, shown == 1));
    }
}

// Returns false so that callers can report and leave in one statement; a null errorString drops
// the text.
bool fail(QString* errorString, const QString& text) {
    if (errorString)
        *errorString = text;
    return false;
}

// Gives the stream number, counted from 1, of the first stream in that language. For "eng", "fra"
// the value of "fra" gives 2. A missing language makes indexOf return -1 and so gives 0, the same
// answer as for a value that is no language.
int streamOf(const QStringList& languages, unsigned value) {
    char code[4];
    if (!bd_language_code(value, code))
        return 0;
    const int k = languages.indexOf(QLatin1String(code));
    return k + 1;
}

// Stores the viewer's choice in a register and, over a playing title, also switches the stream at
// once. The first value says what kind of choice it is, and the second holds the language or
// stream number; off stands alone.
bool encodeChoice(bool audio, const QVector<unsigned>& args, const NavButtonContext& context,
                  QVector<BD_COMMAND>* out, QString* errorString) {
    const QString name = audio ? QStringLiteral("setAudio") : QStringLiteral("setSubtitle");
    const unsigned reg = audio ? BD_AUDIO_CHOICE_REGISTER : BD_SUBTITLE_CHOICE_REGISTER;
    const unsigned maxStream = audio ? kMaxAudioStreamChoice : kMaxSubtitleStreamChoice;
    if (args.isEmpty())
        return fail(errorString, QStringLiteral("%1 needs a language, a stream or off").arg(name));
    const unsigned kind = args[0];
    const bool popup = context.popupTitle >= 0;
    // Off exists for subtitles only. With setAudio, or with a surplus value, it falls through to
    // the check below and is refused. The immediate switch names no stream, so it clears the
    // display flag and leaves both stream numbers alone.
    if (kind == NavChoiceOff && !audio && args.size() == 1) {
        out->append(setRegister(reg, BD_SUBTITLE_OFF));
        if (popup)
            out->append(setStreamNow(0, -1, false));
        return true;
    }
    if (args.size() != 2 || (kind != NavChoiceLanguage && kind != NavChoiceStream))
        return fail(errorString, QStringLiteral("%1 takes a language or a stream%2")
                                     .arg(name, audio ? QString() : QStringLiteral(", or off")));
    const unsigned value = args[1];
    char code[4];
    if (kind == NavChoiceLanguage && !bd_language_code(value, code))
        return fail(errorString,
                    QStringLiteral("%1: %2 is no language value").arg(name).arg(value));
    if (kind == NavChoiceStream && (value < 1 || value > maxStream))
        return fail(errorString, QStringLiteral("%1: the stream must be from 1 to %2, got %3")
                                     .arg(name)
                                     .arg(maxStream)
                                     .arg(value));
    // The same register takes a language value or a stream number. It is written even if the
    // playing title has no such stream, so the choice itself is kept.
    out->append(setRegister(reg, value));
    if (popup) {
        const QStringList& languages = audio ? context.audioLanguages : context.subtitleLanguages;
        const int stream = kind == NavChoiceStream ? int(value) : streamOf(languages, value);
        // A language that was not found gives 0 and switches nothing. A stream number must also
        // lie within the title's list: with two streams listed, choosing 3 sets the register but
        // leaves the playing stream as it is.
        if (stream > 0 && (kind == NavChoiceLanguage || stream <= languages.size())) {
            if (audio)
                appendAudioNow(unsigned(stream), out);
            else
                out->append(setStreamNow(0, stream, true));
        }
    }
    return true;
}

} // namespace

// Every name here needs a branch in encodeNamedNavCommand; without one, isNamedNavCommand would
// accept a name that then fails to encode.
const QStringList& namedNavCommands() {
    static const QStringList names{QStringLiteral("playAll"),  QStringLiteral("playChapter"),
                                   QStringLiteral("setAudio"), QStringLiteral("setSubtitle"),
                                   QStringLiteral("resume"),   QStringLiteral("showPage")};
    return names;
}

bool isNamedNavCommand(const QString& name) {
    return namedNavCommands().contains(name);
}

bool encodeNamedNavCommand(const QString& name, const QVector<unsigned>& args,
                           const NavButtonContext& context, QVector<BD_COMMAND>* out,
                           QString* errorString) {
    // Checks the number of values before a branch reads args by index, and reports a mismatch
    // under the command's name.
    auto takes = [&](int count, const char* what) {
        if (args.size() == count)
            return true;
        return fail(errorString, QStringLiteral("%1 takes %2").arg(name, QLatin1String(what)));
    };
    if (name == QLatin1String("playAll")) {
        if (!takes(0, "no values"))
            return false;
        // Title 1 plays first; each title passes the register on to the next.
        out->append(setRegister(BD_PLAY_ALL_REGISTER, 1));
        out->append(jumpTitle(0));
        return true;
    }
    if (name == QLatin1String("playChapter")) {
        if (!takes(2, "a title index and a chapter"))
            return false;
        // Checked before the casts below, which would otherwise cut a large title index down to a
        // different, valid-looking one.
        if (args[0] > 0xFFFE || args[1] > kMaxChapter)
            return fail(errorString, QStringLiteral("playChapter: title %1, chapter %2 out of "
                                                    "range (title to 65534, chapter to %3)")
                                         .arg(args[0])
                                         .arg(args[1])
                                         .arg(kMaxChapter));
        const auto title = static_cast<unsigned short>(args[0]);
        const auto chapter = static_cast<unsigned short>(args[1]);
        BD_COMMAND c;
        // A popupTitle below zero means the button is not over a playing title. If it is over
        // another title, the register and jump below are used, because a mark link reaches only
        // the playlist that is playing.
        if (context.popupTitle >= 0 && unsigned(context.popupTitle) == args[0]) {
            // Over the title itself: its own playlist holds the chapter marks.
            VM_Branch_Link_Mark(chapter, 0, 0, c.bytes);
            out->append(c);
            return true;
        }
        // The chapter is stored plus one, so chapter 0 is written as 1 and the register never
        // receives 0 here. It has to be set before the jump, which ends the button's commands.
        out->append(setRegister(BD_CHAPTER_REGISTER, chapter + 1u));
        out->append(jumpTitle(title));
        return true;
    }
    if (name == QLatin1String("setAudio") || name == QLatin1String("setSubtitle"))
        return encodeChoice(name == QLatin1String("setAudio"), args, context, out, errorString);
    if (name == QLatin1String("resume")) {
        if (!takes(0, "no values"))
            return false;
        // The player keeps the title's place but not its streams, which the
        // menu's playlist replaced.
        navprogram::Commands restore;
        // The restoring commands must come before the resume, since that leaves the menu and
        // nothing after it would run.
        navprogram::restoreStreams(restore);
        for (const BD_COMMAND& r : restore)
            out->append(r);
        BD_COMMAND c;
        VM_Branch_Resume(c.bytes);
        out->append(c);
        return true;
    }
    if (name == QLatin1String("showPage")) {
        if (!takes(1, "a page"))
            return false;
        if (args[0] > kMaxButtonPage)
            return fail(errorString, QStringLiteral("showPage: the page must be from 0 to %1, "
                                                    "got %2")
                                         .arg(kMaxButtonPage)
                                         .arg(args[0]));
        // The page flag (bit 31 of the page operand) makes players change the
        // page; the button flag stays clear, so the page's default is selected.
        NavInstruction insn;
        insn.opCount = 2;
        insn.group = NavSet;
        insn.subGroup = NavSetSystem;
        insn.setOpt = NavSetButtonPage;
        insn.immOp1 = insn.immOp2 = true;
        // The range check above keeps the page number clear of the flag bit; page 2 becomes
        // 0x80000002.
        insn.src = 0x80000000u | args[0];
        BD_COMMAND c;
        encodeNavInstruction(insn, c.bytes);
        out->append(c);
        return true;
    }
    return fail(errorString, QStringLiteral("unknown command \"%1\"").arg(name));
}

} // namespace bdforge
