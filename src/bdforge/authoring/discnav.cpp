/*
 * Works out what a disc's title objects must support, from the job's menus, titles and stream
 * languages. planNavigation() clears the result, lets scanButtons() raise a flag for each feature
 * a button command needs, then fills one record per title. titleLanguages() produces the language
 * lists it is given, and used() tells whether the finished plan asks for anything beyond returning
 * to the menu.
 */
#include <bdforge/authoring/discnav_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/navinsn.h>
#include <bdforge/util/bdcodes.h>

#include <cstring>

namespace bdforge {
namespace {

// The three bytes of the language field are copied out and terminated here, so the field itself
// needs no closing zero.
unsigned short languageOf(const tagPLAYLIST_STREAM& s) {
    char code[4];
    std::memcpy(code, s.lang, 3);
    code[3] = 0;
    return static_cast<unsigned short>(bd_language_value(code));
}

// What the buttons' commands ask of the title objects: a register written, a resume.
void scanButtons(CBDMixInfo& job, tagMOVIEOBJECT_NAV& nav) {
    for (int m = 0; m < job.menuCount(); ++m) {
        CBDMenu* menu = job.menu(m);
        for (int b = 0; b < menu->buttonCount(); ++b) {
            CBDButton* button = menu->button(b);
            for (int k = 0; k < button->commandCount(); ++k) {
                const NavInstruction insn = decodeNavInstruction(*button->command(k));
                // Tested before the register filter below, whose continue would skip a resume, as
                // that is a branch and not a set.
                if (insn.group == NavBranch && insn.subGroup == NavJump &&
                    insn.branchOpt == NavResume)
                    nav.resume = 1;
                if (insn.group != NavSet || insn.subGroup != NavSetRegister)
                    continue;
                switch (insn.dst & kNavRegisterMask) {
                case BD_PLAY_ALL_REGISTER:
                    nav.play_all = 1;
                    break;
                case BD_CHAPTER_REGISTER:
                    nav.chapters = 1;
                    break;
                case BD_AUDIO_CHOICE_REGISTER:
                case BD_SUBTITLE_CHOICE_REGISTER:
                    nav.streams = 1;
                    break;
                default:
                    break;
                }
            }
        }
    }
}

} // namespace

// Keeps the record's stream order within each list: audio, PG, audio gives two audio entries and
// one subtitle entry. A null stream array gives empty lists.
TitleLanguages titleLanguages(const tagPLAYLIST_VIDEO& record) {
    TitleLanguages languages;
    for (unsigned i = 0; record.streams && i < record.stream_count; ++i) {
        const tagPLAYLIST_STREAM& s = record.streams[i];
        if (s.stream_class == BD_STREAM_CLASS_AUDIO)
            languages.audio.push_back(languageOf(s));
        else if (s.stream_class == BD_STREAM_CLASS_PG)
            languages.subtitles.push_back(languageOf(s));
    }
    return languages;
}

bool DiscNavigation::used() const {
    // Playlist 0 counts as a first-play playlist; only a negative number means none.
    if (nav.play_all || nav.chapters || nav.streams || nav.resume || nav.first_play_playlist >= 0)
        return true;
    for (const tagMOVIEOBJECT_TITLE& t : titles) {
        if (t.after != BD_TITLE_AFTER_MENU)
            return true;
    }
    return false;
}

// The records point into the vectors held by `out`, so `out` must outlive their use and its
// vectors must not be changed afterwards.
void planNavigation(CBDMixInfo& job, std::vector<TitleLanguages> languages, int firstPlayPlaylist,
                    DiscNavigation* out) {
    std::memset(&out->nav, 0, sizeof out->nav);
    out->nav.first_play_playlist = firstPlayPlaylist;
    scanButtons(job, out->nav);
    const int titles = job.videoCount();
    out->languages = std::move(languages);
    // One entry per title, so the loop can index safely: missing ones become empty lists and
    // surplus ones are dropped.
    out->languages.resize(size_t(titles));
    out->titles.assign(size_t(titles), tagMOVIEOBJECT_TITLE());
    for (int j = 0; j < titles; ++j) {
        tagMOVIEOBJECT_TITLE& t = out->titles[size_t(j)];
        const TitleLanguages& l = out->languages[size_t(j)];
        std::memset(&t, 0, sizeof t);
        t.after = static_cast<unsigned char>(job.titleAfter(j));
        t.audio_count = static_cast<unsigned short>(l.audio.size());
        t.audio_languages = l.audio.empty() ? nullptr : l.audio.data();
        t.subtitle_count = static_cast<unsigned short>(l.subtitles.size());
        t.subtitle_languages = l.subtitles.empty() ? nullptr : l.subtitles.data();
    }
    out->nav.titles = out->titles.empty() ? nullptr : out->titles.data();
}

} // namespace bdforge
