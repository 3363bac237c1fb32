#include <bdforge/bdnav/navprogram_p.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navbuild_p.h>
#include <bdforge/bdnav/navcmd.h>
#include <bdforge/bdnav/navinsn.h>

namespace bdforge {
namespace navprogram {
namespace {

using namespace nav;

constexpr unsigned short kPlayAll = BD_PLAY_ALL_REGISTER;
constexpr unsigned short kChapter = BD_CHAPTER_REGISTER;
constexpr unsigned short kAudioChoice = BD_AUDIO_CHOICE_REGISTER;
constexpr unsigned short kSubtitleChoice = BD_SUBTITLE_CHOICE_REGISTER;
// Working registers: the audio and subtitle stream to select, the subtitle
// display flag, the mark to start at, the subtitle register as it was.
constexpr unsigned short kAudio = BD_SELECTED_AUDIO_REGISTER;
constexpr unsigned short kSubtitle = BD_SELECTED_SUBTITLE_REGISTER;
constexpr unsigned short kDisplay = BD_SUBTITLE_DISPLAY_REGISTER;
constexpr unsigned short kMark = BD_START_MARK_REGISTER;
constexpr unsigned short kPgWas = BD_SUBTITLE_WAS_REGISTER;
static_assert(BD_NAV_WORK_REGISTER_COUNT == 5, "the working registers listed are the ones used");

constexpr unsigned short kAudioPsr = 1;
constexpr unsigned short kPgPsr = 2;

// A GoTo whose line is known later.
struct Patch {
    size_t at;
    void to(Commands& cmds, size_t line) const { cmds[at] = goTo(line); }
};

Patch goToLater(Commands& cmds) {
    cmds.push_back(goTo(0));
    return Patch{cmds.size() - 1};
}

void playAllCheck(Commands& cmds, unsigned int title) {
    const auto own = static_cast<unsigned short>(title + 1);
    cmds.push_back(ifNotEqual(kPlayAll, own));
    cmds.push_back(setRegister(kPlayAll, 0));
}

// `into` = k for the first stream k whose language the choice names, or k for
// the stream number k the choice names where the title has that stream.
void matchChoice(Commands& cmds, unsigned short choice, unsigned short into, unsigned short count,
                 const unsigned short* languages) {
    cmds.push_back(setRegister(into, 0));
    // Backwards, so that the first stream of a language is the one left.
    for (unsigned k = count; k >= 1; --k) {
        const unsigned short language = languages ? languages[k - 1] : 0;
        if (language == 0)
            continue;
        cmds.push_back(ifEqual(choice, language));
        cmds.push_back(setRegister(into, static_cast<unsigned short>(k)));
    }
    for (unsigned k = 1; k <= count; ++k) {
        cmds.push_back(ifEqual(choice, static_cast<unsigned short>(k)));
        cmds.push_back(setRegister(into, static_cast<unsigned short>(k)));
    }
}

// One set-stream command in the register form: audio from kAudio, subtitle
// from kSubtitle, the display flag as given (operand bits the player keeps).
BD_COMMAND setStreams(bool display) {
    NavInstruction insn;
    insn.opCount = 2;
    insn.group = NavSet;
    insn.subGroup = NavSetSystem;
    insn.setOpt = NavSetStream;
    insn.immOp2 = true;
    insn.dst =
        0x80000000u | uint32_t(kAudio) << 16 | 0x8000u | (display ? 0x4000u : 0u) | kSubtitle;
    return encoded(insn);
}

// Every set-stream command writes the audio stream, the subtitle stream and
// the display flag together, so the ones not chosen are written as they are.
void applyChoices(Commands& cmds, const tagMOVIEOBJECT_TITLE* t) {
    const unsigned short audioCount = t ? t->audio_count : 0;
    const unsigned short subtitleCount = t ? t->subtitle_count : 0;
    matchChoice(cmds, kAudioChoice, kAudio, audioCount, t ? t->audio_languages : nullptr);
    cmds.push_back(ifEqual(kAudio, 0));
    cmds.push_back(copyPsr(kAudioPsr, kAudio));

    // The display flag is bit 31 of the subtitle register, the stream its low 12 bits.
    BD_COMMAND c;
    cmds.push_back(copyPsr(kPgPsr, kPgWas));
    cmds.push_back(copyRegister(kPgWas, kDisplay));
    VM_Set_Shift_Right(31, 0, 0, kDisplay, c.bytes);
    cmds.push_back(c);
    VM_Set_And(0xFFF, 0, 0, kPgWas, c.bytes);
    cmds.push_back(c);
    matchChoice(cmds, kSubtitleChoice, kSubtitle, subtitleCount,
                t ? t->subtitle_languages : nullptr);
    // A choice shows subtitles where the title has the stream, else none.
    cmds.push_back(ifNotEqual(kSubtitleChoice, 0));
    cmds.push_back(setRegister(kDisplay, 0));
    cmds.push_back(ifNotEqual(kSubtitle, 0));
    cmds.push_back(setRegister(kDisplay, 1));
    cmds.push_back(ifEqual(kSubtitle, 0));
    cmds.push_back(copyRegister(kPgWas, kSubtitle));

    cmds.push_back(ifEqual(kDisplay, 1));
    cmds.push_back(setStreams(true));
    cmds.push_back(ifEqual(kDisplay, 0));
    cmds.push_back(setStreams(false));
}

} // namespace

void restoreStreams(Commands& cmds) {
    // 2 where no title selected streams, else the display flag: no jumps, so
    // the commands may stand anywhere in a button's list.
    cmds.push_back(copyRegister(kDisplay, kMark));
    cmds.push_back(ifEqual(kAudio, 0));
    cmds.push_back(setRegister(kMark, 2));
    cmds.push_back(ifEqual(kMark, 1));
    cmds.push_back(setStreams(true));
    cmds.push_back(ifEqual(kMark, 0));
    cmds.push_back(setStreams(false));
}

unsigned char titleAfter(const tagMOVIEOBJECT_NAV* nav, unsigned int title) {
    return nav && nav->titles ? nav->titles[title].after
                              : static_cast<unsigned char>(BD_TITLE_AFTER_MENU);
}

void titleStart(Commands& cmds, const tagMOVIEOBJECT_NAV& nav, unsigned int title) {
    if (nav.play_all)
        playAllCheck(cmds, title);
    if (nav.streams)
        applyChoices(cmds, nav.titles ? &nav.titles[title] : nullptr);
}

void titlePlay(Commands& cmds, const tagMOVIEOBJECT_NAV& nav, unsigned short playlist) {
    BD_COMMAND c;
    if (!nav.chapters) {
        VM_Branch_Play_List(playlist, 0, 0, c.bytes);
        cmds.push_back(c);
        return;
    }
    cmds.push_back(ifEqual(kChapter, 0));
    const Patch fromStart = goToLater(cmds);
    cmds.push_back(copyRegister(kChapter, kMark));
    VM_Set_Sub(1, 0, 0, kMark, c.bytes);
    cmds.push_back(c);
    cmds.push_back(setRegister(kChapter, 0));
    // The playlist given, the mark from a register.
    NavInstruction mark = decodeNavInstruction([&] {
        BD_COMMAND m;
        VM_Branch_Play_Mark(playlist, 0, 0, 0, 0, m.bytes);
        return m;
    }());
    mark.immOp2 = false;
    mark.src = kMark;
    cmds.push_back(encoded(mark));
    const Patch played = goToLater(cmds);
    fromStart.to(cmds, cmds.size());
    VM_Branch_Play_List(playlist, 0, 0, c.bytes);
    cmds.push_back(c);
    played.to(cmds, cmds.size());
}

void titleEnd(Commands& cmds, const tagMOVIEOBJECT_NAV& nav, unsigned int title,
              unsigned int titleCount) {
    const bool last = title + 1 >= titleCount;
    if (nav.play_all) {
        cmds.push_back(ifNotEqual(kPlayAll, static_cast<unsigned short>(title + 1)));
        const Patch notPlayingAll = goToLater(cmds);
        if (last) {
            cmds.push_back(setRegister(kPlayAll, 0));
            cmds.push_back(jumpTopMenu());
        } else {
            cmds.push_back(setRegister(kPlayAll, static_cast<unsigned short>(title + 2)));
            cmds.push_back(jumpTitle(static_cast<unsigned short>(title + 1)));
        }
        notPlayingAll.to(cmds, cmds.size());
    }
    switch (titleAfter(&nav, title)) {
    case BD_TITLE_AFTER_NEXT:
        cmds.push_back((last ? jumpTopMenu() : jumpTitle(title + 1)));
        break;
    case BD_TITLE_AFTER_STOP:
        // A GoTo may lead here: the object ends on a command of its own.
        if (nav.play_all) {
            BD_COMMAND nop;
            VM_Branch_Nop(nop.bytes);
            cmds.push_back(nop);
        }
        break;
    default:
        cmds.push_back(jumpTopMenu());
        break;
    }
}

} // namespace navprogram
} // namespace bdforge
