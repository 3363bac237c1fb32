/*
 * Serialises play items, their stream entries, sub-paths, entry marks and optional HDR metadata
 * into a playlist file. Each public function ends in one of the three _uhd writers, which check
 * the arguments, fill one BitWriter front to back and hand it to writeNavFile last, so rejected
 * arguments leave the path untouched. Lengths and the mark address go out as zeros and are patched
 * by position once the bytes they cover exist; a block must therefore be patched before the next
 * one is appended. The uhd pointer, null for the plain functions, decides the version, the HEVC
 * attributes and the extension.
 */
#include <bdforge/bdnav/playlist.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/extdata_p.h>
#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using bdforge::BitWriter;

// Sum of what header() writes before the playlist block: 40 bytes, a 4-byte length and the 14
// bytes it counts. Adding or resizing a header field means changing this too, or the length patch
// lands on other bytes.
constexpr uint32_t kPlayListStart = 58;
constexpr size_t kMarkStartField = 12;
constexpr size_t kExtensionField = 16;
constexpr uint32_t kAppInfoLength = 14;
// One length byte and 9 bytes, then one length byte and 5, as streamEntry writes them.
constexpr size_t kEntryLength = 16;

constexpr uint8_t kSubPathTypeIgMenu = 3;

// The type decides how the eight reference bytes are read: a play-item stream has its PID in bytes
// 0 and 1, RefSubPath puts sub-path and sub-clip before it (PID in 2 and 3), RefSubPathText only
// the sub-path (PID in 1 and 2).
enum RefType : uint8_t { RefNone = 0, RefPlayItem = 1, RefSubPath = 2, RefSubPathText = 3 };

// Playlist times are 45 kHz ticks.
uint32_t ticks(unsigned int milliseconds) {
    // 2000 ms gives 90000. The product is an unsigned int, so with 32 bits it wraps for times
    // above 95,443,717 ms, about 26.5 hours.
    return milliseconds * 45u;
}

// Clip names are five digits and the codec identifier.
void clipName(BitWriter& w, unsigned int clip) {
    // Clip 7 becomes "00007". The buffer has room for any 32-bit number, but exactly five
    // characters are copied, so clip numbers must stay below 100000 to keep their last digits.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05u", clip);
    w.putBytes(digits, 5);
    w.putString("M2TS");
}

// Writes 68 bytes, up to where the first play item begins. The counts are final here and are not
// patched later, so the caller must append exactly that many play items and sub-paths.
void header(BitWriter& w, uint16_t playItems, uint16_t subPaths, const tagPLAYLIST_UHD* uhd) {
    w.putString("MPLS");
    w.put32(uhd ? BD_FILE_VERSION_ULTRA_HD : BD_FILE_VERSION_STANDARD);
    w.put32(kPlayListStart);
    w.put32(0); // mark block start, patched once known
    w.put32(0); // no extension data
    w.putZeros(20);
    w.put32(kAppInfoLength);
    w.put8(0);
    w.put8(1);     // sequential playback
    w.put16(0);    // playback count
    w.putZeros(8); // user-operation mask
    w.put16(0);
    w.put32(0); // playlist block length, patched once known
    w.put16(0);
    w.put16(playItems);
    w.put16(subPaths);
}

// The length at `pos` counts the bytes after its own field up to the end.
void patchLength32(BitWriter& w, size_t pos) {
    // With the field at 58 and 206 bytes written, the value is 206 - 58 - 4 = 144.
    w.put32At(pos, static_cast<uint32_t>(w.size() - pos - 4));
}
void patchLength16(BitWriter& w, size_t pos) {
    w.put16At(pos, static_cast<uint32_t>(w.size() - pos - 2));
}

struct StreamCounts {
    unsigned video = 0, audio = 0, pg = 0, ig = 0;
};

// Fixed part of a play item; returns the positions of its two length fields.
struct PlayItemFields {
    // Both lengths run to the end of the stream entries, which the caller appends after playItem
    // returns; that is why the positions are handed back instead of being patched there.
    size_t itemLength;
    size_t stnLength;
};

// Writes 50 bytes, the stream-number table starting at byte 34 of them. With n stream entries
// following, the table length becomes 14 + 16n and the item length 48 + 16n. The counts must match
// the entries the caller then writes, in the order video, audio, PG, IG, since nothing else in the
// table tells the classes apart.
PlayItemFields playItem(BitWriter& w, unsigned int clip, const tagPLAYLIST_VIDEO& video,
                        const StreamCounts& counts) {
    PlayItemFields f;
    f.itemLength = w.size();
    w.put16(0);
    clipName(w, clip);
    w.put16(0x0001); // not multi-angle, connection condition 1
    w.put8(0);       // STC sequence
    w.put32(ticks(video.in_time));
    w.put32(ticks(video.out_time));
    w.putZeros(8); // user-operation mask
    w.put8(0);     // random access
    w.put8(0);     // still mode
    w.put16(0);    // still time
    f.stnLength = w.size();
    w.put16(0);
    w.put16(0);
    w.put8(counts.video);
    w.put8(counts.audio);
    w.put8(counts.pg);
    w.put8(counts.ig);
    w.putZeros(3); // secondary audio, secondary video, picture-in-picture graphics
    w.putZeros(5);
    return f;
}

// Stream entry: a 9-byte stream reference and a 5-byte attribute block.
struct StreamEntry {
    uint8_t refType = RefNone;
    uint8_t ref[8] = {};
    uint8_t codingType = 0;
    uint8_t attr[4] = {};
};

void streamEntry(BitWriter& w, const StreamEntry& e) {
    w.put8(9);
    w.put8(e.refType);
    w.putBytes(e.ref, sizeof e.ref);
    w.put8(5);
    w.put8(e.codingType);
    w.putBytes(e.attr, sizeof e.attr);
}

// High byte first: PID 0x1011 is stored as 0x10, 0x11.
void put16In(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint8_t formatAndRate(const tagPLAYLIST_STREAM& s) {
    // Format 6 with rate 1 gives 0x61. The rate must fit in four bits, or it would spill into the
    // format half.
    return static_cast<uint8_t>((s.format << 4) | s.rate);
}

// An HEVC video entry also says its dynamic range and colour space (and no
// HDR10+); without the play item's facts it is SDR BT.709.
void hevcAttributes(uint8_t* attr, const tagPLAYLIST_STREAM& s, const tagPLAYLIST_HEVC* hevc) {
    if (s.coding_type != BD_CODING_HEVC)
        return;
    const unsigned range = hevc ? hevc->dynamic_range_type : unsigned(BD_DYNAMIC_RANGE_SDR);
    const unsigned space = hevc ? hevc->color_space : unsigned(BD_COLOR_SPACE_BT709);
    // Range 1 with colour space 2 gives 0x12; both codes are cut to four bits. attr[0], which
    // holds format and rate, and attr[3] are left as the caller set them.
    attr[1] = static_cast<uint8_t>(((range & 0x0F) << 4) | (space & 0x0F));
    attr[2] = 0; // no colour remapping, no HDR10+
}

const tagPLAYLIST_HEVC* itemHevc(const tagPLAYLIST_UHD* uhd, unsigned int item) {
    // The index is not checked, so a non-null items array needs one record per play item. Null
    // makes hevcAttributes fall back to its defaults.
    return uhd && uhd->items ? &uhd->items[item] : nullptr;
}

void copyLang(uint8_t* p, const tagPLAYLIST_STREAM& s) {
    // Copies three bytes whatever they hold; the record's fourth is left out.
    for (int i = 0; i < 3; ++i)
        p[i] = static_cast<uint8_t>(s.lang[i]);
}

// Entry of a stream in the menu clip: always a play-item stream.
StreamEntry menuStreamEntry(const tagPLAYLIST_STREAM& s, const tagPLAYLIST_HEVC* hevc) {
    StreamEntry e;
    e.refType = RefPlayItem;
    put16In(e.ref, s.pid);
    e.codingType = s.coding_type;
    e.attr[0] = formatAndRate(s);
    // This must precede hevcAttributes: for HEVC video that call replaces attr[1] and attr[2], and
    // the language would otherwise overwrite the dynamic range.
    copyLang(e.attr + 1, s);
    if (s.stream_class == BD_STREAM_CLASS_VIDEO)
        hevcAttributes(e.attr, s, hevc);
    return e;
}

// Fills the entry by stream class. Bytes not set here stay zero from StreamEntry's initialisers,
// which is how sub-path 0, sub-clip 0 and character code 0 get written.
StreamEntry titleStreamEntry(const tagPLAYLIST_STREAM& s, const tagPLAYLIST_HEVC* hevc) {
    StreamEntry e;
    e.codingType = s.coding_type;
    switch (s.stream_class) {
    case BD_STREAM_CLASS_VIDEO:
        e.refType = RefPlayItem;
        put16In(e.ref, s.pid);
        e.attr[0] = formatAndRate(s);
        hevcAttributes(e.attr, s, hevc);
        break;
    case BD_STREAM_CLASS_AUDIO:
        e.refType = RefPlayItem;
        put16In(e.ref, s.pid);
        e.attr[0] = formatAndRate(s);
        copyLang(e.attr + 1, s);
        break;
    case BD_STREAM_CLASS_PG:
        e.refType = RefPlayItem;
        put16In(e.ref, s.pid);
        // The language starts at attr[0] here, since no format and rate byte comes before it.
        copyLang(e.attr, s);
        break;
    case BD_STREAM_CLASS_IG:
        e.refType = RefSubPath; // sub-path 0, sub-clip 0
        put16In(e.ref + 2, s.pid);
        copyLang(e.attr, s);
        break;
    case BD_STREAM_CLASS_TEXT_SUBTITLE: // sub-path 0, character code 0
        e.refType = RefSubPathText;
        put16In(e.ref + 1, s.pid);
        copyLang(e.attr + 1, s);
        break;
    default:
        // Any other class keeps RefNone and an all-zero reference but still carries its coding
        // type, so its entry has the full 16 bytes.
        break;
    }
    return e;
}

// Order of the stream-number table: the counted classes in table order, then
// every other stream. Within a class the record order is kept.
std::vector<const tagPLAYLIST_STREAM*> tableOrder(const tagPLAYLIST_VIDEO& video,
                                                  StreamCounts& counts) {
    // The pointers lead into video.streams, which must stay alive and unmoved until the entries
    // are written.
    std::vector<const tagPLAYLIST_STREAM*> order;
    order.reserve(video.stream_count);
    const unsigned counted[] = {BD_STREAM_CLASS_VIDEO, BD_STREAM_CLASS_AUDIO, BD_STREAM_CLASS_PG,
                                BD_STREAM_CLASS_IG};
    unsigned* countOf[] = {&counts.video, &counts.audio, &counts.pg, &counts.ig};
    // One pass per class keeps the record order within it: audio A, video V, audio B come out as
    // V, A, B with counts of 1 video and 2 audio. Counts are added to, so the caller passes them
    // in zeroed.
    for (int c = 0; c < 4; ++c) {
        for (unsigned i = 0; i < video.stream_count; ++i) {
            if (video.streams[i].stream_class == counted[c]) {
                order.push_back(&video.streams[i]);
                ++*countOf[c];
            }
        }
    }
    for (unsigned i = 0; i < video.stream_count; ++i) {
        const unsigned cls = video.streams[i].stream_class;
        if (cls < BD_STREAM_CLASS_VIDEO || cls > BD_STREAM_CLASS_IG)
            order.push_back(&video.streams[i]);
    }
    return order;
}

bool streamsReadable(const tagPLAYLIST_VIDEO& video) {
    return video.stream_count == 0 || video.streams != nullptr;
}

// Mark block: entry marks in the order given.
void marks(BitWriter& w, const tagPLAYLIST_MARK* list, unsigned int count) {
    const size_t length = w.size();
    w.put32(0);
    // Each mark takes 14 bytes, so one mark gives a block length of 2 + 14 = 16. With no marks the
    // block is still written, its length 2.
    w.put16(count);
    for (unsigned int i = 0; i < count; ++i) {
        w.put8(0);
        w.put8(1); // entry mark
        w.put16(list[i].play_item);
        w.put32(list[i].time);
        w.put16(0xFFFF); // no elementary-stream PID
        w.put32(0);      // duration
    }
    patchLength32(w, length);
}

// One mark at the in time of each item.
std::vector<tagPLAYLIST_MARK> itemStarts(const tagPLAYLIST_VIDEO* videos, unsigned int count) {
    std::vector<tagPLAYLIST_MARK> list(count);
    for (unsigned int i = 0; i < count; ++i) {
        list[i].play_item = static_cast<unsigned short>(i);
        // Marks use the clip's own time line, so the in time itself is the mark and not 0: an item
        // starting at 2000 ms is marked at 90000.
        list[i].time = ticks(videos[i].in_time);
    }
    return list;
}

void interactiveGraphicsEntry(BitWriter& w) {
    StreamEntry e;
    e.refType = RefSubPath; // sub-path 0, sub-clip 0
    put16In(e.ref + 2, BD_PID_IG);
    e.codingType = BD_CODING_IG;
    streamEntry(w, e);
}

// The interactive-graphics sub-path: one sub-play item over the play item's time range.
void igSubPath(BitWriter& w, unsigned int clip, const tagPLAYLIST_VIDEO& video) {
    // Takes 40 bytes in all. Only the in and out times of the record are used; its streams are not
    // looked at.
    const size_t length = w.size();
    w.put32(0);
    w.put8(0);
    w.put8(kSubPathTypeIgMenu);
    w.put16(0); // not repeated
    w.put8(0);
    w.put8(1); // one sub-play item

    const size_t itemLength = w.size();
    w.put16(0);
    clipName(w, clip);
    w.put32(0x00000002); // connection condition 1, single clip
    w.put8(0);           // STC sequence
    w.put32(ticks(video.in_time));
    w.put32(ticks(video.out_time));
    w.put16(0); // synchronous play item
    w.put32(0); // synchronous start time
    // Sub-play item and sub-path end at the same byte, so both are patched here: 30 - 2 = 28 and
    // 40 - 4 = 36.
    patchLength16(w, itemLength);
    patchLength32(w, length);
}

// An Ultra HD playlist's static HDR metadata follows its marks.
void hdrExtension(BitWriter& w, const tagPLAYLIST_UHD* uhd) {
    // Without metadata nothing is appended and the extension address keeps the 0 that header()
    // wrote.
    if (uhd && uhd->hdr && uhd->hdr_count > 0)
        bdforge::nav::writeExtensionData(w, kExtensionField, 3, 5,
                                         bdforge::nav::hdrMetadataEntry(uhd->hdr, uhd->hdr_count));
}

} // namespace

BDFORGE_C_BEGIN

int playlist_build_menu(const char* path, tagPLAYLIST_VIDEO* video, unsigned int menuIndex) {
    return playlist_build_menu_uhd(path, video, menuIndex, nullptr);
}

int playlist_build_menu_uhd(const char* path, tagPLAYLIST_VIDEO* video, unsigned int menuIndex,
                            const tagPLAYLIST_UHD* uhd) {
    // The table claims one video stream and the rest as audio: it needs at least the video.
    if (!path || !video || video->stream_count == 0 || !streamsReadable(*video))
        return -1;
    const unsigned streams = video->stream_count;

    BitWriter w(178 + kEntryLength * (streams + 1) + 20);
    header(w, 1, 1, uhd);
    StreamCounts counts;
    // The streams are written in record order, not sorted as for titles, so the caller must put
    // the video first. The one IG stream counted here is the entry added after the loop.
    counts.video = 1;
    counts.audio = streams - 1;
    counts.ig = 1;
    const PlayItemFields item = playItem(w, bd_menu_background_clip(menuIndex), *video, counts);
    for (unsigned i = 0; i < streams; ++i)
        streamEntry(w, menuStreamEntry(video->streams[i], itemHevc(uhd, 0)));
    interactiveGraphicsEntry(w);
    // With two streams the table has three entries: its length is 14 + 48 = 62 and the item's 48 +
    // 48 = 96. Both must be set before the sub-path is appended, or they would count it too.
    patchLength16(w, item.stnLength);
    patchLength16(w, item.itemLength);
    igSubPath(w, bd_menu_graphics_clip(menuIndex), *video);
    patchLength32(w, kPlayListStart);

    // The mark block begins at the current end, byte 206 for a menu of two streams (68 + 98 + 40),
    // so this is read just before marks() runs.
    w.put32At(kMarkStartField, static_cast<uint32_t>(w.size()));
    const std::vector<tagPLAYLIST_MARK> start = itemStarts(video, 1);
    marks(w, start.data(), 1);
    hdrExtension(w, uhd);
    return bdforge::writeNavFile(path, w);
}

int playlist_build_video(const char* path, tagPLAYLIST_VIDEO* videos, unsigned int count,
                         unsigned int lastMenuIndex, bool noMenu) {
    // Checked here although the titles writer checks again, because itemStarts reads the records
    // first. A count of 0 is accepted and gives a playlist without items or marks.
    if (!path || (count > 0 && !videos))
        return -1;
    std::vector<unsigned int> clips(count);
    // The first argument is the number of menus, whose clips come before the titles': a
    // lastMenuIndex of 1 means 2 menus.
    for (unsigned int i = 0; i < count; ++i)
        clips[i] = bd_title_clip(noMenu ? 0 : lastMenuIndex + 1, i);
    const std::vector<tagPLAYLIST_MARK> starts = itemStarts(videos, count);
    return playlist_build_titles(path, videos, clips.data(), count, starts.data(), count);
}

int playlist_build_titles(const char* path, tagPLAYLIST_VIDEO* videos, const unsigned int* clips,
                          unsigned int count, const tagPLAYLIST_MARK* markList,
                          unsigned int markCount) {
    return playlist_build_titles_uhd(path, videos, clips, count, markList, markCount, nullptr);
}

int playlist_build_titles_uhd(const char* path, tagPLAYLIST_VIDEO* videos,
                              const unsigned int* clips, unsigned int count,
                              const tagPLAYLIST_MARK* markList, unsigned int markCount,
                              const tagPLAYLIST_UHD* uhd) {
    if (!path || (count > 0 && (!videos || !clips)) || (markCount > 0 && !markList))
        return -1;
    for (unsigned int i = 0; i < count; ++i) {
        if (!streamsReadable(videos[i]))
            return -1;
    }
    // With no play items every mark is refused, as no index is below 0.
    for (unsigned int i = 0; i < markCount; ++i) {
        if (markList[i].play_item >= count)
            return -1;
    }

    BitWriter w(80 + 64 * count + 14 * markCount);
    header(w, static_cast<uint16_t>(count), 0, uhd);
    for (unsigned int i = 0; i < count; ++i) {
        const tagPLAYLIST_VIDEO& video = videos[i];
        // Declared inside the loop so that each item starts from zero counts, to which tableOrder
        // adds.
        StreamCounts counts;
        const auto order = tableOrder(video, counts);
        const PlayItemFields item = playItem(w, clips[i], video, counts);
        for (const tagPLAYLIST_STREAM* s : order)
            streamEntry(w, titleStreamEntry(*s, itemHevc(uhd, i)));
        // Patched per item, before the next one is appended, so that each length covers its own
        // item only.
        patchLength16(w, item.stnLength);
        patchLength16(w, item.itemLength);
    }
    patchLength32(w, kPlayListStart);

    w.put32At(kMarkStartField, static_cast<uint32_t>(w.size()));
    marks(w, markList, markCount);
    hdrExtension(w, uhd);
    return bdforge::writeNavFile(path, w);
}

int playlist_build_title_popup(const char* path, tagPLAYLIST_VIDEO* video, unsigned int clip,
                               const tagPLAYLIST_MARK* markList, unsigned int markCount,
                               unsigned int popupClip) {
    return playlist_build_title_popup_uhd(path, video, clip, markList, markCount, popupClip,
                                          nullptr);
}

int playlist_build_title_popup_uhd(const char* path, tagPLAYLIST_VIDEO* video, unsigned int clip,
                                   const tagPLAYLIST_MARK* markList, unsigned int markCount,
                                   unsigned int popupClip, const tagPLAYLIST_UHD* uhd) {
    if (!path || !video || !streamsReadable(*video) || (markCount > 0 && !markList))
        return -1;
    for (unsigned int i = 0; i < markCount; ++i) {
        // This playlist has a single play item, so 0 is the one valid index.
        if (markList[i].play_item != 0)
            return -1;
    }
    // The title's streams and the pop-up's, which the table lists with the
    // interactive-graphics streams (its entry names sub-path 0).
    std::vector<tagPLAYLIST_STREAM> streams(video->streams, video->streams + video->stream_count);
    tagPLAYLIST_STREAM popup = {};
    popup.stream_class = BD_STREAM_CLASS_IG;
    popup.pid = BD_PID_IG;
    popup.coding_type = BD_CODING_IG;
    streams.push_back(popup);
    tagPLAYLIST_VIDEO withPopup = *video;
    // Taken after push_back, which may move the elements. The vector must outlive the writing of
    // the entries, as the ordered pointers lead into it.
    withPopup.streams = streams.data();
    withPopup.stream_count = static_cast<unsigned short>(streams.size());

    BitWriter w(160 + kEntryLength * streams.size() + 14 * markCount);
    header(w, 1, 1, uhd);
    StreamCounts counts;
    const auto order = tableOrder(withPopup, counts);
    const PlayItemFields item = playItem(w, clip, withPopup, counts);
    for (const tagPLAYLIST_STREAM* s : order)
        streamEntry(w, titleStreamEntry(*s, itemHevc(uhd, 0)));
    patchLength16(w, item.stnLength);
    patchLength16(w, item.itemLength);
    // The sub-path plays the pop-up's clip while the play item above plays the title's; the shared
    // record gives both the same time range.
    igSubPath(w, popupClip, *video);
    patchLength32(w, kPlayListStart);

    w.put32At(kMarkStartField, static_cast<uint32_t>(w.size()));
    marks(w, markList, markCount);
    hdrExtension(w, uhd);
    return bdforge::writeNavFile(path, w);
}

BDFORGE_C_END
