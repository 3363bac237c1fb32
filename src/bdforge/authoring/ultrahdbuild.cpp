#include <bdforge/authoring/ultrahdbuild_p.h>

#include <bdforge/clpimaker/hevchdr.h>
#include <bdforge/clpimaker/mkclpi.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bitwriter.h>

#include <QFile>
#include <QSaveFile>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

namespace {

// The clip information of a clip without HEVC (H.264, MPEG-2, VC-1 up to 1080
// lines) in the disc's version, written again by the clip-information writer
// from the record libbluray reads. A file that would not come out the same
// apart from its version is left as it is.
void inUltraHdVersion(const QString& clipInfo) {
    QFile in(clipInfo);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray before = in.readAll();
    in.close();
    if (before.size() < 8 || before.mid(4, 4) == QByteArray("0300"))
        return;
    CLPI_CL* cl = bd_read_clpi(clipInfo.toLocal8Bit().constData());
    if (!cl)
        return;
    cl->type_indicator2 = BD_FILE_VERSION_ULTRA_HD;
    bdforge::BitWriter w(size_t(before.size()));
    ClpiFile::write_clpi(w, cl);
    bd_free_clpi(cl);
    QByteArray after(reinterpret_cast<const char*>(w.data()), int(w.size()));
    QByteArray same = after;
    if (same.size() != before.size())
        return;
    same.replace(4, 4, before.mid(4, 4));
    if (same != before)
        return;
    QSaveFile out(clipInfo);
    if (out.open(QIODevice::WriteOnly) && out.write(after) == after.size())
        out.commit();
}

} // namespace

int UltraHdFacts::addClip(const QString& clipInfo, const QString& stream) {
    Clip clip;
    if (CLPI_CL* cl = bd_read_clpi(clipInfo.toLocal8Bit().constData())) {
        if (cl->program.num_prog > 0) {
            const CLPI_PROG& program = cl->program.progs[0];
            for (int i = 0; i < program.num_streams; ++i) {
                const CLPI_PROG_STREAM& s = program.streams[i];
                if (s.coding_type != BD_CODING_HEVC)
                    continue;
                clip.hevcVideo = true;
                clip.hevc.dynamic_range_type = s.dynamic_range_type;
                clip.hevc.color_space = s.color_space;
                clip.uhd4k = s.format == BD_VIDEO_FORMAT_2160P;
                break;
            }
        }
        bd_free_clpi(cl);
    }
    if (!clip.hevcVideo)
        inUltraHdVersion(clipInfo);
    bool mastering = false;
    if (clip.hevcVideo && readHevcHdrMetadata(stream, &clip.metadata, &mastering))
        clip.hdr = mastering && clip.hevc.dynamic_range_type == BD_DYNAMIC_RANGE_HDR10;
    m_clips.push_back(clip);
    return int(m_clips.size()) - 1;
}

const tagPLAYLIST_UHD* UltraHdFacts::playlist(int first, int count) {
    m_items.clear();
    m_playlist = tagPLAYLIST_UHD{};
    for (int i = first; i < first + count && i < int(m_clips.size()); ++i) {
        m_items.push_back(m_clips[size_t(i)].hevc);
        // One metadata set, the first HDR10 item's: players send one to the display.
        if (!m_playlist.hdr && m_clips[size_t(i)].hdr) {
            m_playlist.hdr = &m_clips[size_t(i)].metadata;
            m_playlist.hdr_count = 1;
        }
    }
    m_playlist.items = m_items.empty() ? nullptr : m_items.data();
    return &m_playlist;
}

tagBD_UHD_INDEX UltraHdFacts::index() const {
    tagBD_UHD_INDEX index{};
    auto hdr10 = [](const Clip& clip) {
        return clip.hevc.dynamic_range_type == BD_DYNAMIC_RANGE_HDR10;
    };
    for (int t : m_titles) {
        const Clip& clip = m_clips[size_t(t)];
        index.exist_4k = index.exist_4k || clip.uhd4k;
        index.hdr_flags |= hdr10(clip) ? BD_DISC_HAS_HDR10 : BD_DISC_HAS_SDR;
    }
    if (index.hdr_flags == 0)
        index.hdr_flags = BD_DISC_HAS_SDR;
    // The player starts in the range of what it shows first, so that it need not
    // change the display's mode at once.
    const bool known = m_firstShown >= 0 && m_firstShown < int(m_clips.size());
    index.initial_dynamic = known && hdr10(m_clips[size_t(m_firstShown)]) ? BD_DYNAMIC_RANGE_HDR10
                                                                          : BD_DYNAMIC_RANGE_SDR;
    return index;
}
