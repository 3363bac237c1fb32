#include <bdforge/bdnav/index.h>

#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>

namespace {

using bdforge::BitWriter;

constexpr uint32_t IndexTableStart = 78;
constexpr uint32_t AppInfoLength = 34;
constexpr uint32_t FirstEntryLength = 26; // First Playback, Top Menu and the title count
constexpr uint32_t TitleEntryLength = 12;

// Object type 1 (HDMV movie object) in the top two bits.
constexpr uint32_t HdmvObject = 0x40000000;
constexpr uint16_t PlaybackMovie = 0x0000;
constexpr uint16_t PlaybackInteractive = 0x4000;

constexpr uint16_t FirstPlaybackObject = 0;
constexpr uint16_t TopMenuObject = 1;
constexpr uint16_t FirstTitleObject = 2;

const char ProviderData[] = "VORNI SOFTWARE CO.,LTD.";
constexpr size_t ProviderDataLength = 32;

void header(BitWriter& w) {
    w.putString("INDX");
    w.putString("0200");
    w.put32(IndexTableStart);
    w.put32(0); // no extension data
    w.putZeros(24);
}

void appInfo(BitWriter& w) {
    w.put32(AppInfoLength);
    w.put16(0); // output mode, content flags, video format and frame rate left unset
    w.putString(ProviderData);
    w.putZeros(ProviderDataLength - (sizeof(ProviderData) - 1));
}

// One HDMV entry: object type, playback type, movie-object reference, reserved.
void hdmvEntry(BitWriter& w, uint16_t playbackType, uint16_t object) {
    w.put32(HdmvObject);
    w.put16(playbackType);
    w.put16(object);
    w.put32(0);
}

void indexes(BitWriter& w, unsigned int titleCount) {
    w.put32(FirstEntryLength + TitleEntryLength * titleCount);
    hdmvEntry(w, PlaybackMovie, FirstPlaybackObject);
    hdmvEntry(w, PlaybackInteractive, TopMenuObject);
    w.put16(titleCount);
    for (unsigned int i = 0; i < titleCount; ++i)
        hdmvEntry(w, PlaybackMovie, static_cast<uint16_t>(FirstTitleObject + i));
}

} // namespace

BDFORGE_C_BEGIN

int index_build(const QString& path, unsigned int titleCount) {
    BitWriter w(108 + TitleEntryLength * titleCount);
    header(w);
    appInfo(w);
    indexes(w, titleCount);
    return bdforge::writeNavFile(path, w);
}

BDFORGE_C_END
