#ifndef BDFORGE_ULTRAHDBUILD_P_H
#define BDFORGE_ULTRAHDBUILD_P_H

// What the build of an Ultra HD disc learns of its clips for the navigation
// files: each clip's HEVC dynamic range and colour space (from its clip
// information), its static HDR metadata (from its stream), and the disc-wide
// flags of the index.

#include <bdforge/bdnav/ultrahd.h>

#include <QString>
#include <vector>

class UltraHdFacts {
public:
    // Clip `clipInfo` made of `stream`; the facts of each call are kept in order,
    // the clip the disc starts with first (menu 0's background, else title 0).
    // Returns its number.
    int addClip(const QString& clipInfo, const QString& stream);
    // Clip `clip` is a title: its video counts for the disc's 4K and range flags.
    void markTitle(int clip) { m_titles.push_back(clip); }
    // Clip `clip` is what the disc shows first (a first-play video).
    void markFirstShown(int clip) { m_firstShown = clip; }

    // The playlist facts of the clips first .. first + count - 1 as consecutive
    // play items; valid until the next addClip.
    const tagPLAYLIST_UHD* playlist(int first, int count);
    tagBD_UHD_INDEX index() const;

private:
    struct Clip {
        tagPLAYLIST_HEVC hevc{BD_DYNAMIC_RANGE_SDR, BD_COLOR_SPACE_BT709};
        bool hevcVideo = false;
        bool uhd4k = false;
        bool hdr = false; // mastering display metadata found
        tagBD_HDR_METADATA metadata{};
    };
    std::vector<Clip> m_clips;
    std::vector<int> m_titles; // clips that count for the index (titles)
    int m_firstShown = 0;
    std::vector<tagPLAYLIST_HEVC> m_items;
    tagPLAYLIST_UHD m_playlist{};
};

#endif
