#include <bdforge/bdnav/index.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/extdata_p.h>
#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>

namespace {

using bdforge::BitWriter;

constexpr uint32_t kIndexTableStart = 78;
constexpr uint32_t kAppInfoLength = 34;
constexpr uint32_t kFirstEntryLength = 26; // First Playback, Top Menu and the title count
constexpr uint32_t kTitleEntryLength = 12;

// Object type 1 (HDMV movie object) in the top two bits.
constexpr uint32_t kHdmvObject = 0x40000000;
constexpr uint16_t kPlaybackMovie = 0x0000;
constexpr uint16_t kPlaybackInteractive = 0x4000;

const char kProviderData[] = "VORNI SOFTWARE CO.,LTD.";
constexpr size_t kProviderDataLength = 32;

constexpr size_t kExtensionField = 12;

void header(BitWriter& w, uint32_t version) {
    w.putString("INDX");
    w.put32(version);
    w.put32(kIndexTableStart);
    w.put32(0); // no extension data
    w.putZeros(24);
}

// The dynamic range the player starts in; output mode, content flags, video
// format and frame rate are left unset.
void appInfo(BitWriter& w, unsigned initialDynamicRange) {
    w.put32(kAppInfoLength);
    w.put16((initialDynamicRange & 0x0F) << 8);
    w.putString(kProviderData);
    w.putZeros(kProviderDataLength - (sizeof(kProviderData) - 1));
}

// One HDMV entry: object type, playback type, movie-object reference, reserved.
void hdmvEntry(BitWriter& w, uint16_t playbackType, uint16_t object) {
    w.put32(kHdmvObject);
    w.put16(playbackType);
    w.put16(object);
    w.put32(0);
}

void indexes(BitWriter& w, unsigned int titleCount) {
    w.put32(kFirstEntryLength + kTitleEntryLength * titleCount);
    hdmvEntry(w, kPlaybackMovie, BD_FIRST_PLAYBACK_OBJECT);
    hdmvEntry(w, kPlaybackInteractive, BD_TOP_MENU_OBJECT);
    w.put16(titleCount);
    for (unsigned int i = 0; i < titleCount; ++i)
        hdmvEntry(w, kPlaybackMovie, static_cast<uint16_t>(bd_title_object(i)));
}

} // namespace

BDFORGE_C_BEGIN

int index_build(const QString& path, unsigned int titleCount) {
    return index_build_uhd(path, titleCount, nullptr);
}

int index_build_uhd(const QString& path, unsigned int titleCount, const tagBD_UHD_INDEX* uhd) {
    BitWriter w(108 + kTitleEntryLength * titleCount + 48);
    header(w, uhd ? BD_FILE_VERSION_ULTRA_HD : BD_FILE_VERSION_STANDARD);
    appInfo(w, uhd ? uhd->initial_dynamic : 0);
    indexes(w, titleCount);
    if (uhd)
        bdforge::nav::writeExtensionData(w, kExtensionField, 3, 1,
                                         bdforge::nav::uhdIndexEntry(*uhd));
    return bdforge::writeNavFile(path, w);
}

BDFORGE_C_END
