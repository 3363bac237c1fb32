// verify: libbluray opens the disc and the report says what a player finds.

#include <bdforge/discview/discverify.h>

#include "discfiles_p.h"
#include "isolate_p.h"
#include "menustream.h"
#include "navread_p.h"
#include "player_p.h"
#include "safefile_p.h"
#include "ultrahdview_p.h"

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/bdnav/navinsn.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/videotables.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryFile>
#include <QTextStream>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace bdforge {

using namespace discview;

namespace {

// Big-endian reads from a file image; out of range reads give 0 and clear ok.
class Bytes {
public:
    // Keeps a reference, not a copy: the data has to outlive the reader.
    explicit Bytes(const QByteArray& data) : m_data(data) {}
    // Stays false after the first bad read, so a parser can read several fields and test once at
    // the end.
    bool ok() const { return m_ok; }
    // Positions are 64 bits wide, so a 32-bit offset from the file plus a field offset does not
    // wrap round to a small number.
    bool has(qint64 pos, qint64 n) const { return pos >= 0 && n >= 0 && pos + n <= m_data.size(); }
    uint32_t u8(qint64 pos) { return has(pos, 1) ? byte(pos) : bad(); }
    uint32_t u16(qint64 pos) { return has(pos, 2) ? (byte(pos) << 8) | byte(pos + 1) : bad(); }
    // Most significant byte first: 00 00 01 2C reads as 300.
    uint32_t u32(qint64 pos) {
        return has(pos, 4) ? (byte(pos) << 24) | (byte(pos + 1) << 16) | (byte(pos + 2) << 8) |
                                 byte(pos + 3)
                           : bad();
    }
    // Out of range it gives an empty string, so comparing a file's first four characters also
    // fails for a file that is too short.
    QString text(qint64 pos, int n) {
        if (!has(pos, n)) {
            bad();
            return QString();
        }
        return QString::fromLatin1(m_data.constData() + pos, n);
    }
    // Not checked, unlike the reads above: call has() for the whole range first.
    const char* at(qint64 pos) const { return m_data.constData() + pos; }

private:
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended where char is signed.
    uint32_t byte(qint64 pos) const { return static_cast<uint8_t>(m_data.at(pos)); }
    uint32_t bad() {
        m_ok = false;
        return 0;
    }
    const QByteArray& m_data;
    bool m_ok = true;
};

// Operand of a command: a value, or a general-purpose / player status register.
QString operand(uint32_t v, bool immediate, uint32_t valueMask = 0xFFFF) {
    // The default mask keeps the low 16 bits, so 0x10005 prints as 5; a caller that needs the full
    // value passes a wider mask.
    if (immediate)
        return QString::number(v & valueMask);
    return QStringLiteral("%1%2")
        .arg((v & kNavPsrFlag) ? QStringLiteral("PSR") : QStringLiteral("GPR"))
        .arg(v & kNavRegisterMask);
}

QString clipName(const QString& id) {
    return id.left(5);
}

// Ticks of a 90 kHz clock, 90 to the millisecond, rounded down. 8100000 ticks are 90000 ms and
// print as 0:01:30.000.
QString duration90k(uint64_t ticks) {
    const uint64_t ms = ticks / 90;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// An unlisted type gives "unknown"; streamLine() prints the number beside the name, so the type
// can still be told.
QString codingName(uint8_t type) {
    switch (type) {
    case BD_CODING_MPEG1_VIDEO:
        return QStringLiteral("MPEG-1 video");
    case BD_CODING_MPEG2_VIDEO:
        return QStringLiteral("MPEG-2 video");
    case BD_CODING_H264:
        return QStringLiteral("H.264");
    case BD_CODING_H264_MVC:
        return QStringLiteral("H.264 MVC");
    case BD_CODING_HEVC:
        return QStringLiteral("HEVC");
    case BD_CODING_VC1:
        return QStringLiteral("VC-1");
    case BD_CODING_MPEG1_AUDIO:
        return QStringLiteral("MPEG-1 audio");
    case BD_CODING_MPEG2_AUDIO:
        return QStringLiteral("MPEG-2 audio");
    case BD_CODING_LPCM:
        return QStringLiteral("LPCM");
    case BD_CODING_AC3:
        return QStringLiteral("AC-3");
    case BD_CODING_DTS:
        return QStringLiteral("DTS");
    case BD_CODING_TRUEHD:
        return QStringLiteral("TrueHD");
    case BD_CODING_EAC3:
        return QStringLiteral("E-AC-3");
    case BD_CODING_DTSHD:
        return QStringLiteral("DTS-HD HR");
    case BD_CODING_DTSHD_MASTER:
        return QStringLiteral("DTS-HD MA");
    case BD_CODING_EAC3_SECONDARY:
        return QStringLiteral("E-AC-3 secondary");
    case BD_CODING_DTSHD_SECONDARY:
        return QStringLiteral("DTS-HD secondary");
    case BD_CODING_PG:
        return QStringLiteral("PG");
    case BD_CODING_IG:
        return QStringLiteral("IG");
    case BD_CODING_TEXT_SUBTITLE:
        return QStringLiteral("text subtitle");
    default:
        return QStringLiteral("unknown");
    }
}

QString videoFormat(uint8_t f) {
    const BD_VIDEO_FORMAT* format = bd_video_format(f);
    return format ? QLatin1String(format->name) : QStringLiteral("?");
}

// A rate that is in the table but not marked as a disc rate is shown by its number as well.
QString videoRate(uint8_t r) {
    const BD_FRAME_RATE* rate = bd_frame_rate(r);
    return rate && rate->disc ? QLatin1String(rate->text) : QStringLiteral("rate %1").arg(r);
}

QString audioFormat(uint8_t f) {
    switch (f) {
    case BD_AUDIO_FORMAT_MONO:
        return QStringLiteral("mono");
    case BD_AUDIO_FORMAT_STEREO:
        return QStringLiteral("stereo");
    case BD_AUDIO_FORMAT_MULTI:
        return QStringLiteral("multichannel");
    case BD_AUDIO_FORMAT_COMBO:
        return QStringLiteral("stereo + multichannel");
    default:
        return QStringLiteral("format %1").arg(f);
    }
}

QString audioRate(uint8_t r) {
    switch (r) {
    case BD_AUDIO_RATE_48:
        return QStringLiteral("48 kHz");
    case BD_AUDIO_RATE_96:
        return QStringLiteral("96 kHz");
    case BD_AUDIO_RATE_192:
        return QStringLiteral("192 kHz");
    case BD_AUDIO_RATE_192_COMBO:
        return QStringLiteral("192 kHz (48 kHz core)");
    case BD_AUDIO_RATE_96_COMBO:
        return QStringLiteral("96 kHz (48 kHz core)");
    default:
        return QStringLiteral("rate %1").arg(r);
    }
}

// Takes up to three characters and stops at a zero byte. A stream without a language gives an
// empty string, which streamLine() leaves out.
QString language(const uint8_t* lang) {
    QString s;
    for (int i = 0; i < 3 && lang[i]; ++i)
        s += QLatin1Char(static_cast<char>(lang[i]));
    return s;
}

// Copies what libbluray reports for one stream. The dynamic range and colour space are not in
// there; readDynamicRanges() adds them for HEVC.
VerifyStream streamOf(VerifyStream::Kind kind, const BLURAY_STREAM_INFO& s) {
    VerifyStream v;
    v.kind = kind;
    v.codingType = s.coding_type;
    v.pid = s.pid;
    v.format = s.format;
    v.rate = s.rate;
    v.lang = language(s.lang);
    v.subPath = s.subpath_id == 0xFF ? -1 : s.subpath_id; // 0xFF: the play item's own clip
    return v;
}

QString streamLine(const VerifyStream& s) {
    // Indexed by VerifyStream::Kind, so the order has to follow that enum.
    static const char* kinds[] = {"video", "audio", "subtitle", "menu"};
    // An AC-3 track on PID 0x1100 starts as "audio AC-3 (0x81) PID 0x1100"; format, language and
    // sub-path follow where they apply.
    QString line = QStringLiteral("%1 %2 (0x%3) PID 0x%4")
                       .arg(QLatin1String(kinds[s.kind]), codingName(s.codingType))
                       .arg(s.codingType, 2, 16, QLatin1Char('0'))
                       .arg(s.pid, 4, 16, QLatin1Char('0'));
    if (s.kind == VerifyStream::Video)
        line += QStringLiteral(" %1 %2").arg(videoFormat(s.format), videoRate(s.rate)) +
                discview::dynamicRangeSuffix(s);
    if (s.kind == VerifyStream::Audio)
        line += QStringLiteral(" %1 %2").arg(audioFormat(s.format), audioRate(s.rate));
    if (!s.lang.isEmpty())
        line += QStringLiteral(" lang %1").arg(s.lang);
    if (s.subPath >= 0)
        line += QStringLiteral(" (sub-path %1)").arg(s.subPath);
    return line;
}

// Whether the playlist's menu stream is a pop-up over the playlist's title.
bool popupPlaylist(const DiscReport& r, const VerifyPlaylist& p) {
    // A playlist without a menu entry in the report is no pop-up.
    for (const VerifyMenu& m : r.menus)
        if (m.playlist == p.number)
            return m.popup;
    return false;
}

QString playlistName(uint32_t number) {
    return BuildBDFileName(int(number));
}

// The playlists a movie object starts, as far as its commands name them.
QString playsOf(const DiscReport& r, uint32_t object) {
    // Without a readable object there is nothing to say, and the report line then ends after the
    // object number.
    if (!r.movieObjectsRead || object >= uint32_t(r.movieObjects.size()))
        return QString();
    QStringList plays;
    // Lists the play commands in order, whether or not a compare before them would skip them at
    // run time.
    for (const BD_COMMAND& c : r.movieObjects[int(object)]) {
        const NavInstruction d = decodeNavInstruction(c);
        if (!d.playsPlaylist())
            continue;
        // A playlist number in the command is printed as such; otherwise the text names the
        // register, as its value is known only while playing.
        QString p = d.immOp1 ? QStringLiteral("playlist %1").arg(playlistName(d.dst & 0xFFFF))
                             : QStringLiteral("the playlist in %1").arg(operand(d.dst, false));
        if (d.branchOpt == NavPlayItem)
            p += QStringLiteral(" from item %1").arg(operand(d.src, d.immOp2));
        else if (d.branchOpt == NavPlayMark)
            p += QStringLiteral(" from mark %1").arg(operand(d.src, d.immOp2));
        plays << p;
    }
    return plays.join(QStringLiteral(", "));
}

VerifyObject objectOf(const BLURAY_TITLE* t) {
    VerifyObject o;
    // A null title leaves the object as constructed. readDiscInfo() passes null for a First Play
    // or Top Menu the disc does not support.
    if (t) {
        o.kind = t->bdj ? VerifyObject::Bdj : VerifyObject::Movie;
        o.id = t->id_ref;
    }
    return o;
}

// Runs the checks of one disc and writes each finding straight into the caller's report. That
// matters in the isolated run, where the report is serialized while the work is still going on.
class Verifier {
public:
    // Keeps references to both arguments, so they have to outlive the object.
    Verifier(const DiscFiles& files, DiscReport* report) : m_files(files), m_report(*report) {}

    void run();

private:
    static QString bdmvRel(const QString& rel) { return QStringLiteral("BDMV/") + rel; }
    // Paths given here start below BDMV, unlike those of DiscFiles, which start at the disc's
    // root.
    bool isFile(const QString& rel) const { return m_files.isFile(bdmvRel(rel)); }
    void problem(const QString& text) { m_report.problems << text; }
    void checkClip(const QString& playlist, const QString& clip);
    void readDiscInfo(const BLURAY_DISC_INFO* info);
    void checkMovieObjects();
    void readPlaylist(BLURAY* bd, uint32_t index, QSet<uint32_t>* seen);
    CLPI_CL* readClipInfo(const QString& rel);
    void readDynamicRanges(VerifyClip* clip);
    void checkTopMenuPlaylists(const BLURAY_DISC_INFO* info);
    QVector<QVector<BD_COMMAND>> menuButtonCommands(const QString& clip, int pid,
                                                    int* modelFlags = nullptr);

    const DiscFiles& m_files;
    DiscReport& m_report;
    // IG streams of the menu playlists: playlist, clip, PID
    struct MenuStream {
        QString playlist, clip;
        int pid;
    };
    // Filled by readPlaylist() and read by checkTopMenuPlaylists(), which therefore has to run
    // after the playlists.
    QVector<MenuStream> m_menuStreams;
    // For a playlist number, the titles whose movie object plays it. readDiscInfo() fills it
    // before readPlaylist() looks it up.
    QMap<uint32_t, QStringList> m_playedBy;
};

// The stream and its clip information are tested separately, so a clip missing both gives two
// problems.
void Verifier::checkClip(const QString& playlist, const QString& clip) {
    const QString stream = QStringLiteral("STREAM/%1.m2ts").arg(clip);
    const QString info = QStringLiteral("CLIPINF/%1.clpi").arg(clip);
    for (const QString& rel : {stream, info}) {
        if (!isFile(rel))
            problem(QStringLiteral("PLAYLIST/%1.mpls names clip %2, but BDMV/%3 is missing")
                        .arg(playlist, clip, rel));
    }
}

// Needs the movie objects already read: both the playlist roles and the object checks look into
// them.
void Verifier::readDiscInfo(const BLURAY_DISC_INFO* info) {
    DiscReport& r = m_report;
    r.hdmvTitles = info->num_hdmv_titles;
    r.bdjTitles = info->num_bdj_titles;
    r.firstPlay = objectOf(info->first_play_supported ? info->first_play : nullptr);
    r.topMenu = objectOf(info->top_menu_supported ? info->top_menu : nullptr);
    // libbluray numbers titles from 1, while r.titles starts at 0: title 1 is r.titles[0].
    for (uint32_t i = 1; i <= info->num_titles; ++i)
        r.titles.append(objectOf(info->titles[i]));
    // Which titles start which playlists, to name each playlist's role below.
    for (uint32_t i = 1; i <= info->num_titles; ++i) {
        const BLURAY_TITLE* t = info->titles[i];
        // A BD-J title's id_ref is no index into the movie objects, so such titles are passed
        // over.
        if (!t || t->bdj || !r.movieObjectsRead || t->id_ref >= uint32_t(r.movieObjects.size()))
            continue;
        for (const BD_COMMAND& c : r.movieObjects[int(t->id_ref)]) {
            // Negative when the command names no playlist by value. Playlists chosen through a
            // register therefore do not show up as played by a title.
            const int pl = decodeNavInstruction(c).immediatePlaylist();
            if (pl >= 0)
                m_playedBy[uint32_t(pl)] << QStringLiteral("title %1").arg(i);
        }
    }
    r.indexRead = true;

    // Every HDMV object the index names must be in MovieObject.bdmv.
    auto checkObject = [&](const VerifyObject& o, const QString& who) {
        // With 3 movie objects the ids 0 to 2 pass and 3 is reported. If the objects could not be
        // read this stays quiet, since checkMovieObjects() reports that once for the disc.
        if (o.kind == VerifyObject::Movie && r.movieObjectsRead &&
            o.id >= uint32_t(r.movieObjects.size()))
            problem(QStringLiteral("index.bdmv: %1 runs movie object %2, MovieObject.bdmv has %3")
                        .arg(who)
                        .arg(o.id)
                        .arg(r.movieObjects.size()));
    };
    checkObject(r.firstPlay, QStringLiteral("First Play"));
    checkObject(r.topMenu, QStringLiteral("Top Menu"));
    for (int i = 0; i < r.titles.size(); ++i)
        checkObject(r.titles[i], QStringLiteral("title %1").arg(i + 1));
}

// Compares title numbers with r.titles, so it has to come after readDiscInfo().
void Verifier::checkMovieObjects() {
    const DiscReport& r = m_report;
    if (!r.movieObjectsRead) {
        problem(QStringLiteral("BDMV/MovieObject.bdmv is missing or is no movie-object file"));
        return;
    }
    for (int i = 0; i < r.movieObjects.size(); ++i) {
        for (const BD_COMMAND& c : r.movieObjects[i]) {
            const int pl = decodeNavInstruction(c).immediatePlaylist();
            // Used only when pl is 0 or more; for other commands the name means nothing.
            const QString name = playlistName(uint32_t(pl));
            if (pl >= 0 && !isFile(QStringLiteral("PLAYLIST/%1.mpls").arg(name)))
                problem(QStringLiteral("movie object %1 plays playlist %2, but "
                                       "BDMV/PLAYLIST/%2.mpls is missing")
                            .arg(i)
                            .arg(name));
            // On a disc with 3 titles a jump to 0, 1, 2 or 3 passes and one to 4 is reported.
            // Targets held in a register are not checked.
            const NavInstruction d = decodeNavInstruction(c);
            // JumpTitle and CallTitle with a value name title numbers; 0 is the top menu.
            if (d.group == NavBranch && d.subGroup == NavJump &&
                (d.branchOpt == NavJumpTitle || d.branchOpt == NavCallTitle) && d.immOp1 &&
                (d.dst & 0xFFFF) > uint32_t(r.titles.size()))
                problem(QStringLiteral("movie object %1 jumps to title %2, the disc has %3")
                            .arg(i)
                            .arg(d.dst & 0xFFFF)
                            .arg(r.titles.size()));
        }
    }
}

// `index` is a position in the list bd_get_titles() built, not the playlist's number; that one
// comes out of the title information.
void Verifier::readPlaylist(BLURAY* bd, uint32_t index, QSet<uint32_t>* seen) {
    noteStep(QStringLiteral("the title information of playlist entry %1").arg(index));
    BLURAY_TITLE_INFO* ti = bd_get_title_info(bd, index, 0);
    // The playlist does not get into `seen`, so run() later finds its file as one libbluray passed
    // over and checks its clips from the file itself.
    if (!ti) {
        problem(QStringLiteral("libbluray cannot open playlist entry %1").arg(index));
        return;
    }
    seen->insert(ti->playlist);
    const QString name = playlistName(ti->playlist);
    VerifyPlaylist pl;
    pl.number = ti->playlist;
    pl.duration = ti->duration;
    pl.chapters = ti->chapter_count;
    // Summed over the play items, so a menu stream listed by two of them counts twice.
    for (uint32_t i = 0; i < ti->clip_count; ++i)
        pl.menuStreams += ti->clips[i].ig_stream_count;
    pl.playedBy = m_playedBy.value(ti->playlist);
    for (uint32_t i = 0; i < ti->clip_count; ++i) {
        const BLURAY_CLIP_INFO& c = ti->clips[i];
        VerifyClip clip;
        clip.id = clipName(QString::fromLatin1(c.clip_id, 5));
        clip.inTime = c.in_time;
        clip.outTime = c.out_time;
        clip.startTime = c.start_time;
        clip.packets = c.pkt_count;
        for (int k = 0; k < c.video_stream_count; ++k)
            clip.streams << streamOf(VerifyStream::Video, c.video_streams[k]);
        for (int k = 0; k < c.audio_stream_count; ++k)
            clip.streams << streamOf(VerifyStream::Audio, c.audio_streams[k]);
        for (int k = 0; k < c.pg_stream_count; ++k)
            clip.streams << streamOf(VerifyStream::Subtitle, c.pg_streams[k]);
        for (int k = 0; k < c.ig_stream_count; ++k)
            clip.streams << streamOf(VerifyStream::Menu, c.ig_streams[k]);
        // Comes after the streams are collected, as it looks through them for HEVC and fills in
        // their fields.
        readDynamicRanges(&clip);
        pl.clips << clip;
    }
    // Mark types other than BLURAY_MARK_ENTRY have `entry` false and are printed as link marks.
    for (uint32_t i = 0; i < ti->mark_count; ++i)
        pl.marks << VerifyMark{ti->marks[i].start, ti->marks[i].clip_ref,
                               ti->marks[i].type == BLURAY_MARK_ENTRY};

    // The title information covers angle 0. Reading the playlist file itself adds the clips of
    // further angles and those of the sub-paths.
    const PlaylistClips clips =
        readPlaylistClips(m_files, bdmvRel(QStringLiteral("PLAYLIST/%1.mpls").arg(name)));
    pl.subPathClips = clips.subPathItems;
    // The report takes a copy: a change made to `pl` after this line would not reach it.
    m_report.playlists << pl;
    for (const QString& clip : clips.items + clips.subPathItems)
        checkClip(name, clip);

    // Notes the clip and PID of the menu streams for checkTopMenuPlaylists(). With a subpath_id of
    // 0xFF, or one beyond the list, the play item's own clip is used.
    for (uint32_t i = 0; i < ti->clip_count; ++i) {
        for (int k = 0; k < ti->clips[i].ig_stream_count; ++k) {
            const BLURAY_STREAM_INFO& ig = ti->clips[i].ig_streams[k];
            QString clip = clipName(QString::fromLatin1(ti->clips[i].clip_id, 5));
            if (ig.subpath_id != 0xFF && ig.subpath_id < clips.subPathItems.size())
                clip = clips.subPathItems.at(ig.subpath_id);
            m_menuStreams.append({name, clip, ig.pid});
        }
    }
    if (pl.menuStreams) {
        VerifyMenu menu;
        menu.playlist = ti->playlist;
        menu.streams = pl.menuStreams;
        for (const QString& sub : clips.subPathItems) {
            VerifyMenuClip mc;
            mc.id = sub;
            // If this fails `read` stays unset and the report names the clip without its streams.
            CLPI_CL* cl = readClipInfo(QStringLiteral("CLIPINF/%1.clpi").arg(sub));
            if (cl) {
                mc.read = true;
                // Coding types and PIDs go into two lists with matching positions;
                // formatDiscReport() pairs them by index again.
                for (int p = 0; p < cl->program.num_prog; ++p) {
                    for (int s = 0; s < cl->program.progs[p].num_streams; ++s) {
                        const CLPI_PROG_STREAM& ps = cl->program.progs[p].streams[s];
                        mc.codingTypes << ps.coding_type;
                        mc.pids << ps.pid;
                    }
                }
                mc.sourcePackets = cl->clip.num_source_packets;
                bd_free_clpi(cl);
            }
            menu.clips << mc;
        }
        // The user-interface model of the composition: a pop-up or a page always shown.
        if (!clips.subPathItems.isEmpty()) {
            // Stays 0 when the clip cannot be opened or holds no complete composition, and the
            // menu then counts as one shown by itself. The returned commands are not needed here,
            // just the flags.
            int flags = 0;
            menuButtonCommands(clips.subPathItems.first(), BD_PID_IG, &flags);
            menu.popup = (flags & 0x40) != 0;
        }
        m_report.menus << menu;
    }
    // Reached on every path after the null test. What the report keeps from `ti` has been copied
    // by now.
    bd_free_title_info(ti);
}

// HEVC video: its clip information's dynamic range and colour space.
void Verifier::readDynamicRanges(VerifyClip* clip) {
    // Clips without HEVC skip reading the clip information, since their streams would not be
    // changed.
    bool hevc = false;
    for (const VerifyStream& s : clip->streams)
        hevc = hevc || s.codingType == BD_CODING_HEVC;
    if (!hevc)
        return;
    CLPI_CL* cl = readClipInfo(QStringLiteral("CLIPINF/%1.clpi").arg(clip->id));
    if (!cl)
        return;
    for (VerifyStream& s : clip->streams) {
        // The coding type is part of the loop condition, so other streams drop out at once. A
        // match needs the same PID and HEVC on both sides.
        for (int p = 0; s.codingType == BD_CODING_HEVC && p < cl->program.num_prog; ++p) {
            for (int k = 0; k < cl->program.progs[p].num_streams; ++k) {
                const CLPI_PROG_STREAM& ps = cl->program.progs[p].streams[k];
                if (ps.pid == s.pid && ps.coding_type == BD_CODING_HEVC) {
                    s.dynamicRange = ps.dynamic_range_type;
                    s.colorSpace = ps.color_space;
                }
            }
        }
    }
    bd_free_clpi(cl);
}

// Clip information read with libbluray, if it is a regular file of a sane size;
// out of an image through a private copy, as libbluray reads it from a path.
CLPI_CL* Verifier::readClipInfo(const QString& rel) {
    // The caller owns the result and frees it with bd_free_clpi(); null means the file could not
    // be read.
    const QString full = bdmvRel(rel);
    if (!m_files.isImage()) {
        QString why;
        // The descriptor serves to check type and size and is closed again, because bd_read_clpi()
        // takes a path.
        const int fd = openRegularFile(m_files.localPath(full), kMaxNavigationFile, &why);
        if (fd < 0)
            return nullptr;
        ::close(fd);
        noteReading(QStringLiteral("libbluray"), full);
        return bd_read_clpi(QFile::encodeName(m_files.localPath(full)).constData());
    }
    QByteArray bytes;
    if (!m_files.readFile(full, kMaxNavigationFile, &bytes))
        return nullptr;
    // The copy is deleted when this function returns, by which time libbluray has finished parsing
    // it.
    QTemporaryFile copy(QDir::temp().filePath(QStringLiteral("bdforge-clpi-XXXXXX")));
    // The flush is needed because libbluray opens the file by name and would not see bytes still
    // in Qt's write buffer.
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush())
        return nullptr;
    noteReading(QStringLiteral("libbluray"), full);
    return bd_read_clpi(QFile::encodeName(copy.fileName()).constData());
}

// The commands of every button in the first interactive composition of the menu
// stream on `pid` in clip `clip`.
QVector<QVector<BD_COMMAND>> Verifier::menuButtonCommands(const QString& clip, int pid,
                                                          int* modelFlags) {
    // Gives one entry per button, counted over the pages in order; the list is empty if the stream
    // cannot be opened or holds no complete composition. *modelFlags is written only when a
    // composition was found.
    QVector<QVector<BD_COMMAND>> result;
    std::unique_ptr<QIODevice> file =
        m_files.openFile(QStringLiteral("BDMV/STREAM/%1.m2ts").arg(clip), -1, false);
    if (!file)
        return result;
    QIODevice& f = *file;
    QByteArray pes, ics;
    // inPes turns true at the first packet that starts a PES packet; done turns true at the first
    // complete composition and ends the search.
    bool inPes = false, done = false;
    // Handles one collected PES packet. readPesHeader() returns an error text, so a text that is
    // not empty drops the packet.
    auto finishPes = [&]() {
        menustream::PesHeader h;
        if (!menustream::readPesHeader(reinterpret_cast<const uint8_t*>(pes.constData()),
                                       pes.size(), &h)
                 .isEmpty())
            return;
        QVector<menustream::Segment> segments;
        menustream::splitSegments(pes.mid(h.payloadOffset), &segments);
        for (const menustream::Segment& seg : segments) {
            menustream::IcsDescriptors d;
            // Once a composition is complete, the segments left in the same PES packet are
            // skipped, so they cannot add buttons.
            if (done || seg.type != 0x18 || !menustream::readIcsDescriptors(seg.body, &d))
                continue;
            // A composition may be spread over segments: 0x80 marks the first and 0x40 the last.
            // With flags 0x80, 0x00 and 0x40 the first clears the buffer, each appends its part
            // and the third one parses. A single segment has 0xC0 and does both.
            if (d.sequenceFlags & 0x80)
                ics.clear();
            // Each part repeats the descriptors in front; they are cut off so that the parts join
            // into one composition.
            ics += seg.body.mid(menustream::IcsDescriptorBytes);
            if (!(d.sequenceFlags & 0x40))
                continue;
            // Set before parsing, so the first complete composition decides even if nothing can be
            // read out of it.
            done = true;
            menustream::Composition c;
            menustream::readComposition(ics, &c);
            if (modelFlags)
                *modelFlags = c.modelFlags;
            for (const menustream::Page& page : c.pages) {
                for (const menustream::Group& g : page.groups) {
                    for (const menustream::Button& b : g.buttons) {
                        QVector<BD_COMMAND> commands;
                        for (const QByteArray& bytes : b.commands) {
                            BD_COMMAND cmd;
                            // Copies a fixed number of bytes, so it relies on readComposition()
                            // giving whole commands.
                            std::memcpy(cmd.bytes, bytes.constData(), sizeof cmd.bytes);
                            commands.append(cmd);
                        }
                        // A button without commands gets an empty entry too; otherwise the numbers
                        // of the buttons after it would shift.
                        result.append(commands);
                    }
                }
            }
        }
    };
    while (!done) {
        // 192 * 1024 bytes are 1024 packets of 192 bytes, so a full read ends on a packet
        // boundary. Fewer than 192 bytes mean the end of the file.
        const QByteArray chunk = f.read(192 * 1024);
        if (chunk.size() < 192)
            break;
        for (int at = 0; at + 192 <= chunk.size() && !done; at += 192) {
            // The 188-byte transport packet follows a 4-byte header in each 192-byte packet.
            const auto* ts = reinterpret_cast<const uint8_t*>(chunk.constData()) + at + 4;
            const menustream::TsHeader h = menustream::readTsHeader(ts);
            // Without the sync byte the packet grid is lost. No composition is complete at this
            // point, so the list returned is empty.
            if (!h.sync)
                return result;
            // Skips other streams, and packets whose payload would start at or after their end.
            if (h.pid != pid || h.payloadOffset >= 188)
                continue;
            if (h.unitStart) {
                // The start of a PES packet is what shows that the one before is complete, so that
                // one has to be handled before the buffer is cleared.
                if (inPes)
                    finishPes();
                pes.clear();
                inPes = true;
            }
            // Packets before the first start belong to a PES packet whose beginning was not seen
            // and are dropped.
            if (inPes)
                pes.append(reinterpret_cast<const char*>(ts) + h.payloadOffset,
                           188 - h.payloadOffset);
        }
    }
    // The last PES packet has no start after it to finish it, so it is handled here.
    if (inPes && !done)
        finishPes();
    return result;
}

// The Top Menu plays the playlist a register names: every value the movie
// objects and the menus' buttons put in that register is a playlist a player
// may be sent to.
void Verifier::checkTopMenuPlaylists(const BLURAY_DISC_INFO* info) {
    const DiscReport& r = m_report;
    // There is nothing to trace unless the Top Menu is a movie object that was read.
    if (!r.movieObjectsRead || !info->top_menu_supported || !info->top_menu ||
        info->top_menu->bdj || info->top_menu->id_ref >= uint32_t(r.movieObjects.size()))
        return;
    const QVector<BD_COMMAND>& top = r.movieObjects[int(info->top_menu->id_ref)];
    // A register-to-register Move, and the same with a value.
    auto isMove = [](const NavInstruction& s) {
        // Whether the source is a register or a value is left to the callers: the trace below
        // wants a register, collect() a value.
        return s.group == NavSet && s.subGroup == NavSetRegister && s.setOpt == NavMove &&
               !s.immOp1 && !(s.dst & kNavPsrFlag);
    };
    QSet<uint32_t> registers;
    for (int i = 0; i < top.size(); ++i) {
        const NavInstruction d = decodeNavInstruction(top[i]);
        // A playlist given by value was already tested by checkMovieObjects(), and player status
        // registers are not followed.
        if (!d.playsPlaylist() || d.immOp1 || (d.dst & kNavPsrFlag))
            continue;
        // Follow copies into the register within the object, back to where it came from.
        uint32_t reg = d.dst & kNavRegisterMask;
        // Walks backwards from the play command. For Move GPR5, GPR9; Move GPR1, GPR5; Play_List
        // GPR1 it starts with 1, goes to 5 at the second Move and ends with 9 at the first.
        for (int j = i - 1; j >= 0; --j) {
            const NavInstruction s = decodeNavInstruction(top[j]);
            if (isMove(s) && !s.immOp2 && (s.dst & kNavRegisterMask) == reg &&
                !(s.src & kNavPsrFlag))
                reg = s.src & kNavRegisterMask;
        }
        registers.insert(reg);
    }
    if (registers.isEmpty())
        return;

    // One command that puts a value into a traced register, with the text that names its place in
    // a problem.
    struct Setting {
        QString who;
        uint32_t reg, value;
    };
    QVector<Setting> settings;
    auto collect = [&](const QVector<BD_COMMAND>& commands, const QString& who) {
        for (const BD_COMMAND& c : commands) {
            const NavInstruction s = decodeNavInstruction(c);
            // Only moves of a value count; the whole 32-bit operand is kept so that a value too
            // large for a playlist shows up below.
            if (isMove(s) && s.immOp2 && registers.contains(s.dst & kNavRegisterMask))
                settings.append({who, s.dst & kNavRegisterMask, s.src});
        }
    };
    for (int i = 0; i < r.movieObjects.size(); ++i)
        collect(r.movieObjects[i], QStringLiteral("movie object %1").arg(i));
    // The menu streams are searched here for their buttons' commands. Button numbers count from 0
    // over the composition's pages.
    for (const MenuStream& m : m_menuStreams) {
        const QVector<QVector<BD_COMMAND>> buttons = menuButtonCommands(m.clip, m.pid);
        for (int b = 0; b < buttons.size(); ++b)
            collect(buttons[b],
                    QStringLiteral("button %1 of menu playlist %2").arg(b).arg(m.playlist));
    }
    for (const Setting& s : settings) {
        const QString name = BuildBDFileName(int(s.value));
        // Playlist files have five-digit names, so 100000 cannot name one and is reported without
        // looking for a file.
        if (s.value > 99999 || !isFile(QStringLiteral("PLAYLIST/%1.mpls").arg(name)))
            problem(QStringLiteral("the Top Menu plays the playlist in GPR%1, which %2 sets to "
                                   "%3, but BDMV/PLAYLIST/%4.mpls is missing")
                        .arg(s.reg)
                        .arg(s.who)
                        .arg(s.value)
                        .arg(name));
    }
}

// The order below matters: the movie objects are read before readDiscInfo() uses them, the titles
// are known before checkMovieObjects() counts them, and the playlists are read before the Top Menu
// check needs their menu streams.
void Verifier::run() {
    DiscReport& r = m_report;
    // DiscFiles::open() accepts a folder path without checking it, so a missing one is caught
    // here.
    if (!m_files.isImage() && !QFileInfo(m_files.path()).isDir()) {
        problem(QStringLiteral("%1 is not a folder").arg(m_files.path()));
        return;
    }
    // libbluray's lines of the run explain a failure.
    MessageCollector messages;
    // libbluray gets the disc through callbacks that open regular files only.
    BLURAY* bd = bd_init();
    // The cast only fits the callback's void pointer: the callbacks read from the object and do
    // not change it.
    if (bd && !bd_open_files(bd, const_cast<DiscFiles*>(&m_files), DiscFiles::openDirCallback,
                             DiscFiles::openFileCallback)) {
        // With bd closed and set to null, the test below handles this failure together with a
        // failed bd_init().
        bd_close(bd);
        bd = nullptr;
    }
    // The information belongs to bd and is valid until bd_close(), so it is used before the end of
    // this function and not kept.
    const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
    if (!bd || !info || !info->bluray_detected) {
        problem(QStringLiteral("libbluray cannot open %1 as a Blu-ray disc (no readable "
                               "BDMV/index.bdmv)")
                    .arg(r.disc));
    } else {
        // libbluray takes a BDMV folder for a disc even when the index
        // cannot be read; a player then has nothing to start.
        if (!isFile(QStringLiteral("index.bdmv")))
            problem(QStringLiteral("BDMV/index.bdmv is missing"));
        if (!info->first_play_supported && !info->top_menu_supported && info->num_titles == 0)
            problem(QStringLiteral("index.bdmv names no First Play, Top Menu or title"));
        r.movieObjectsRead =
            readMovieObjects(m_files, bdmvRel(QStringLiteral("MovieObject.bdmv")), &r.movieObjects);
        readDiscInfo(info);
        QByteArray index;
        // Read as raw bytes because readUltraHdIndex() takes the index itself. If the file cannot
        // be read, r.ultraHd stays as it was.
        if (m_files.readFile(bdmvRel(QStringLiteral("index.bdmv")), kMaxNavigationFile, &index))
            r.ultraHd = discview::readUltraHdIndex(index);
        checkMovieObjects();

        // Builds the list that bd_get_title_info() indexes, so it has to come before the loop.
        // TITLES_ALL and a minimum length of 0 keep repeated and short playlists in it.
        const uint32_t count = bd_get_titles(bd, TITLES_ALL, 0);
        r.playlistCount = int(count);
        QSet<uint32_t> seen;
        for (uint32_t i = 0; i < count; ++i)
            readPlaylist(bd, i, &seen);
        // FIFOs, devices and links to them were left unread.
        for (const char* folder :
             {"", "PLAYLIST", "CLIPINF", "STREAM", "BACKUP", "BACKUP/PLAYLIST", "BACKUP/CLIPINF"}) {
            // A folder that is not there gives no entries and so no problem.
            for (const QString& entry : m_files.irregularEntries(bdmvRel(QLatin1String(folder))))
                problem(QStringLiteral("%1 is not a regular file; it was left unread").arg(entry));
        }
        // Playlist files libbluray passed over cannot be played.
        for (const QString& f :
             m_files.files(bdmvRel(QStringLiteral("PLAYLIST")), QStringLiteral("*.mpls"))) {
            bool ok = false;
            const uint32_t number = f.left(5).toUInt(&ok);
            // Ten characters are five digits and ".mpls". 00001.mpls gives number 1; 000010.mpls
            // also starts with five digits but is too long.
            if (!ok || f.size() != 10 || !seen.contains(number)) {
                problem(QStringLiteral("BDMV/PLAYLIST/%1: libbluray cannot read it").arg(f));
                // libbluray gives no clips for such a file, so the playlist parser here supplies
                // the names to check.
                const PlaylistClips clips =
                    readPlaylistClips(m_files, bdmvRel(QStringLiteral("PLAYLIST/")) + f);
                for (const QString& clip : clips.items + clips.subPathItems)
                    checkClip(f.left(5), clip);
            }
        }
        if (count == 0)
            problem(QStringLiteral("the disc has no playlist libbluray can read"));
        checkTopMenuPlaylists(info);
        // Set last, so the menu section is printed only after the playlists and the Top Menu check
        // are through.
        r.menusListed = true;
    }
    if (bd)
        bd_close(bd);
    // Taken after bd_close(), so that lines written while closing are included.
    r.libblurayMessages = messages.libbluray;
}

} // namespace

// Stream operators for the report's way out of the child process; found by
// argument lookup from Qt's container operators.
QDataStream& operator<<(QDataStream& s, const VerifyObject& o) {
    // Writing and reading have to name the same fields in the same order, here and in the pairs
    // below: the stream carries no field names. An enum travels as an int.
    return s << int(o.kind) << o.id;
}
QDataStream& operator>>(QDataStream& s, VerifyObject& o) {
    int kind = 0;
    s >> kind >> o.id;
    o.kind = VerifyObject::Kind(kind);
    return s;
}
QDataStream& operator<<(QDataStream& s, const VerifyStream& v) {
    return s << int(v.kind) << v.codingType << v.pid << v.format << v.rate << v.lang << v.subPath
             << v.dynamicRange << v.colorSpace;
}
QDataStream& operator>>(QDataStream& s, VerifyStream& v) {
    int kind = 0;
    // The kind is read into an int first, as it was written, and then cast back.
    s >> kind >> v.codingType >> v.pid >> v.format >> v.rate >> v.lang >> v.subPath >>
        v.dynamicRange >> v.colorSpace;
    v.kind = VerifyStream::Kind(kind);
    return s;
}
QDataStream& operator<<(QDataStream& s, const VerifyClip& c) {
    // The times are cast to quint64, for which QDataStream has an overload whatever integer type
    // the fields use; reading goes through quint64 variables for the same reason.
    return s << c.id << quint64(c.inTime) << quint64(c.outTime) << quint64(c.startTime) << c.packets
             << c.streams;
}
QDataStream& operator>>(QDataStream& s, VerifyClip& c) {
    quint64 in = 0, out = 0, start = 0;
    s >> c.id >> in >> out >> start >> c.packets >> c.streams;
    c.inTime = in;
    c.outTime = out;
    c.startTime = start;
    return s;
}
// `clip` is the index of the play item the mark lies in, not a clip name.
QDataStream& operator<<(QDataStream& s, const VerifyMark& m) {
    return s << quint64(m.start) << m.clip << m.entry;
}
QDataStream& operator>>(QDataStream& s, VerifyMark& m) {
    quint64 start = 0;
    s >> start >> m.clip >> m.entry;
    m.start = start;
    return s;
}
// The nested clips and marks are written by Qt's container operators, which call the ones above
// for each element.
QDataStream& operator<<(QDataStream& s, const VerifyPlaylist& p) {
    return s << p.number << quint64(p.duration) << p.chapters << p.menuStreams << p.playedBy
             << p.clips << p.marks << p.subPathClips;
}
QDataStream& operator>>(QDataStream& s, VerifyPlaylist& p) {
    quint64 duration = 0;
    s >> p.number >> duration >> p.chapters >> p.menuStreams >> p.playedBy >> p.clips >> p.marks >>
        p.subPathClips;
    p.duration = duration;
    return s;
}
QDataStream& operator<<(QDataStream& s, const VerifyMenuClip& c) {
    return s << c.id << c.read << c.codingTypes << c.pids << c.sourcePackets;
}
QDataStream& operator>>(QDataStream& s, VerifyMenuClip& c) {
    return s >> c.id >> c.read >> c.codingTypes >> c.pids >> c.sourcePackets;
}
QDataStream& operator<<(QDataStream& s, const VerifyMenu& m) {
    return s << m.playlist << m.streams << m.clips << m.popup;
}
QDataStream& operator>>(QDataStream& s, VerifyMenu& m) {
    return s >> m.playlist >> m.streams >> m.clips >> m.popup;
}

// Fields are passed on as they are, also when `present` is false, so the stream has the same
// layout for every disc.
QDataStream& operator<<(QDataStream& s, const DiscUltraHd& u) {
    return s << u.present << u.version << u.extension << u.discType << u.has4k << u.hdrFlags
             << u.initialDynamicRange;
}
QDataStream& operator>>(QDataStream& s, DiscUltraHd& u) {
    return s >> u.present >> u.version >> u.extension >> u.discType >> u.has4k >> u.hdrFlags >>
           u.initialDynamicRange;
}

QDataStream& operator<<(QDataStream& s, const DiscReport& r) {
    // The movie objects are written by hand because BD_COMMAND has no stream operator: first their
    // number, then one byte array per object.
    s << r.disc << r.ultraHd << r.indexRead << r.hdmvTitles << r.bdjTitles << r.firstPlay
      << r.topMenu << r.titles << r.movieObjectsRead << qint32(r.movieObjects.size());
    for (const QVector<BD_COMMAND>& object : r.movieObjects) {
        QByteArray bytes;
        // Commands are put end to end without a count: three commands make 36 bytes, and the
        // reader divides by 12.
        for (const BD_COMMAND& c : object)
            bytes.append(reinterpret_cast<const char*>(c.bytes), sizeof c.bytes);
        s << bytes;
    }
    return s << r.playlistCount << r.playlists << r.menusListed << r.menus << r.problems
             << r.libblurayMessages;
}

QDataStream& operator>>(QDataStream& s, DiscReport& r) {
    qint32 objects = 0;
    s >> r.disc >> r.ultraHd >> r.indexRead >> r.hdmvTitles >> r.bdjTitles >> r.firstPlay >>
        r.topMenu >> r.titles >> r.movieObjectsRead >> objects;
    r.movieObjects.clear();
    // The status test ends the loop when the data runs out, so a count larger than what follows
    // does not add empty objects to the end.
    for (qint32 i = 0; i < objects && s.status() == QDataStream::Ok; ++i) {
        QByteArray bytes;
        s >> bytes;
        // 36 bytes give three commands; bytes beyond the last whole command would be ignored.
        QVector<BD_COMMAND> object(bytes.size() / 12);
        for (int c = 0; c < object.size(); ++c)
            std::memcpy(object[c].bytes, bytes.constData() + 12 * c, 12);
        r.movieObjects.append(object);
    }
    return s >> r.playlistCount >> r.playlists >> r.menusListed >> r.menus >> r.problems >>
           r.libblurayMessages;
}

namespace {

// Both ends use QDataStream's default version, which is the same because parent and child run the
// same program.
QByteArray serialized(const DiscReport& r) {
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    s << r;
    return bytes;
}

} // namespace

namespace discview {

PlaylistClips readPlaylistClips(const DiscFiles& files, const QString& rel) {
    QByteArray data;
    // The result is not tested: on failure readFile() leaves the data empty, and the parser
    // answers that with `ok` unset.
    files.readFile(rel, kMaxNavigationFile, &data);
    return parsePlaylistClips(data);
}

bool readMovieObjects(const DiscFiles& files, const QString& rel,
                      QVector<QVector<BD_COMMAND>>* objects) {
    QByteArray data;
    // As above, empty data fails the type check in the parser and gives false.
    files.readFile(rel, kMaxNavigationFile, &data);
    return parseMovieObjects(data, objects);
}

PlaylistClips parsePlaylistClips(const QByteArray& data) {
    PlaylistClips result;
    Bytes b(data);
    if (b.text(0, 4) != QLatin1String("MPLS"))
        return result;
    // Byte 8 holds the offset of the play list section, whose item count is at +6, sub-path count
    // at +8 and first item at +10. An offset of 58 puts them at 64, 66 and 68.
    qint64 pos = b.u32(8);
    const uint32_t items = b.u16(pos + 6);
    const uint32_t subPaths = b.u16(pos + 8);
    pos += 10;
    // Testing ok() as well as the count ends the loop at the first read outside the data, however
    // large a count a damaged file gives.
    for (uint32_t i = 0; i < items && b.ok(); ++i) {
        // Each item starts with its two-byte length; the offsets below count from behind it, where
        // the clip name is.
        const qint64 item = pos + 2;
        result.items << b.text(item, 5);
        // Multi-angle items name one more clip per further angle.
        if ((b.u16(item + 9) >> 4) & 1) {
            // The count includes the angle already named, so the loop starts at 1. Entries are 10
            // bytes long: the second angle's name is at item + 34, the third's at item + 44.
            const uint32_t angles = b.u8(item + 32);
            for (uint32_t a = 1; a < angles && b.ok(); ++a)
                result.items << b.text(item + 34 + (a - 1) * 10, 5);
        }
        // The length does not count its own two bytes, so a length of 80 moves on by 82.
        pos += 2 + b.u16(pos);
    }
    for (uint32_t s = 0; s < subPaths && b.ok(); ++s) {
        // A sub-path has a four-byte length, its number of items at +9 and the first item at +10.
        const qint64 length = b.u32(pos);
        const uint32_t subItems = b.u8(pos + 9);
        qint64 q = pos + 10;
        for (uint32_t i = 0; i < subItems && b.ok(); ++i) {
            const qint64 item = q + 2;
            result.subPathItems << b.text(item, 5);
            if (b.u32(item + 9) & 1) { // multi-clip
                // As with angles, the count includes the first clip: the second name is at item +
                // 30, the third at item + 40.
                const uint32_t clips = b.u8(item + 28);
                for (uint32_t c = 1; c < clips && b.ok(); ++c)
                    result.subPathItems << b.text(item + 30 + (c - 1) * 10, 5);
            }
            q += 2 + b.u16(q);
        }
        // Goes on by the sub-path's own length, plus the four bytes of the length field, not by
        // where the item loop stopped.
        pos += 4 + length;
    }
    result.ok = b.ok();
    // All or nothing: after a read outside the data the names found so far are thrown away, so a
    // caller does not take half a list for the whole.
    if (!result.ok) {
        result.items.clear();
        result.subPathItems.clear();
    }
    return result;
}

bool parseMovieObjects(const QByteArray& data, QVector<QVector<BD_COMMAND>>* objects) {
    // Cleared first, but after a false result the list may hold the objects before the damaged
    // one; callers have to go by the result, as movieObjectsRead does for the report.
    objects->clear();
    Bytes b(data);
    if (b.text(0, 4) != QLatin1String("MOBJ"))
        return false;
    // The number of objects is at byte 48 and the objects follow from 50. Each has a four-byte
    // header with the command count in its last two bytes, so one with three commands takes 4 + 36
    // = 40 bytes.
    const uint32_t count = b.u16(48);
    qint64 pos = 50;
    for (uint32_t i = 0; i < count && b.ok(); ++i) {
        const uint32_t commands = b.u16(pos + 2);
        pos += 4;
        // Tested before the copy, because at() does not check its range.
        if (!b.has(pos, qint64(commands) * 12))
            return false;
        QVector<BD_COMMAND> list(static_cast<int>(commands));
        for (uint32_t c = 0; c < commands; ++c)
            std::memcpy(list[int(c)].bytes, b.at(pos + 12 * c), 12);
        objects->append(list);
        pos += 12 * qint64(commands);
    }
    // Catches an object header cut off by the end of the data, which ends the loop without
    // returning false.
    return b.ok();
}

} // namespace discview

// Goes by the decoded group, sub-group and option. A combination without a name falls through its
// switch or branch to the hex text at the end, so no command is left out of the report.
QString describeCommand(const BD_COMMAND& c) {
    // Both tables are indexed by the option number, which starts at 1; the "?" fills place 0.
    static const char* compares[] = {"?", "BC", "EQ", "NE", "GE", "GT", "LE", "LT"};
    static const char* sets[] = {"?",       "Move",      "Swap",       "Add",        "Sub", "Mul",
                                 "Div",     "Mod",       "Rnd",        "And",        "Or",  "Xor",
                                 "Bit_Set", "Bit_Clear", "Shift_Left", "Shift_Right"};
    const NavInstruction d = decodeNavInstruction(c);
    const QString op1 = operand(d.dst, d.immOp1);
    // Keeps 16 bits of a value; the Set commands below format the source again with all 32.
    const QString op2 = operand(d.src, d.immOp2);
    if (d.group == 0 && d.subGroup == 0) {
        switch (d.branchOpt) {
        case 0:
            return QStringLiteral("Nop");
        case 1:
            return QStringLiteral("GoTo line %1").arg(op1);
        case 2:
            return QStringLiteral("Break");
        }
    } else if (d.group == 0 && d.subGroup == 1) {
        switch (d.branchOpt) {
        case 0:
            return QStringLiteral("JumpObject %1").arg(op1);
        case 1:
        case 3: {
            const char* name = d.branchOpt == 1 ? "JumpTitle" : "CallTitle";
            // Title 0 given by value is the top menu. A register is printed as such, as it may
            // turn out to hold 0.
            if (d.immOp1 && (d.dst & 0xFFFF) == 0)
                return QStringLiteral("%1 top menu").arg(QLatin1String(name));
            return QStringLiteral("%1 title %2").arg(QLatin1String(name), op1);
        }
        case 2:
            return QStringLiteral("CallObject %1").arg(op1);
        case 4:
            return QStringLiteral("Resume");
        }
    } else if (d.group == 0 && d.subGroup == 2) {
        switch (d.branchOpt) {
        case 0:
            return QStringLiteral("Play_List playlist %1").arg(op1);
        case 1:
            return QStringLiteral("Play_Item playlist %1, item %2").arg(op1, op2);
        case 2:
            return QStringLiteral("Play_Mark playlist %1, mark %2").arg(op1, op2);
        case 3:
            return QStringLiteral("Terminate");
        case 4:
            return QStringLiteral("Link_Item item %1").arg(op1);
        case 5:
            return QStringLiteral("Link_Mark mark %1").arg(op1);
        }
    } else if (d.group == 1 && d.cmpOpt >= 1 && d.cmpOpt <= 7) {
        return QStringLiteral("Compare_%1 %2, %3").arg(QLatin1String(compares[d.cmpOpt]), op1, op2);
    } else if (d.group == 2 && d.subGroup == 0 && d.setOpt >= 1 && d.setOpt <= 15) {
        // A player reads the whole 32-bit value (language values pass 12 bits).
        return QStringLiteral("Set_%1 %2, %3")
            .arg(QLatin1String(sets[d.setOpt]), op1, operand(d.src, d.immOp2, 0xFFFFFFFFu));
    } else if (d.group == 2 && d.subGroup == 1) {
        static const char* systems[] = {"?",
                                        "SetStream",
                                        "SetNVTimer",
                                        "SetButtonPage",
                                        "EnableButton",
                                        "DisableButton",
                                        "SetSecondaryStream",
                                        "PopUpMenu_Off",
                                        "Still_On",
                                        "Still_Off"};
        // These three are printed without operands.
        if (d.setOpt >= 7 && d.setOpt <= 9)
            return QLatin1String(systems[d.setOpt]);
        // Operands are shown as raw eight-digit hex, not as a value or register.
        if (d.setOpt >= 1 && d.setOpt <= 6)
            return QStringLiteral("SetSystem_%1 0x%2, 0x%3")
                .arg(QLatin1String(systems[d.setOpt]))
                .arg(d.dst, 8, 16, QLatin1Char('0'))
                .arg(d.src, 8, 16, QLatin1Char('0'));
    }
    QString hex;
    // Twelve bytes give 24 hex digits, enough to look the command up by hand.
    for (unsigned char b : c.bytes)
        hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return QStringLiteral("unknown command %1").arg(hex);
}

// The same for a playlist on the local file system, outside a DiscFiles. The reason for a failure
// is not passed on; the caller sees it in `ok`.
PlaylistClips readPlaylistClips(const QString& mplsPath) {
    QByteArray data;
    QString why;
    readRegularFile(mplsPath, kMaxNavigationFile, &data, &why);
    return parsePlaylistClips(data);
}

bool readMovieObjects(const QString& path, QVector<QVector<BD_COMMAND>>* objects) {
    QByteArray data;
    QString why;
    // The parser judges whatever was read, so a missing file and one of another type both give
    // false.
    readRegularFile(path, kMaxNavigationFile, &data, &why);
    return parseMovieObjects(data, objects);
}

// Prints section by section, each under the flag or count that says it was reached, so a report
// cut short by a crash shows just the parts that were read.
QString formatDiscReport(const DiscReport& r) {
    QString text;
    QTextStream out(&text);
    out << "Disc: " << QDir::toNativeSeparators(r.disc) << "\n";
    if (r.indexRead) {
        out << "index.bdmv: " << r.hdmvTitles << " HDMV title(s), " << r.bdjTitles
            << " BD-J title(s)\n";
        if (r.ultraHd.present)
            out << "  " << discview::ultraHdLine(r.ultraHd) << "\n";
        // Names an object and, for a movie object, what it plays. A Top Menu that takes its
        // playlist from GPR 5 reads like "movie object 1, plays the playlist in GPR5".
        auto object = [&r](const VerifyObject& o) {
            if (o.kind == VerifyObject::None)
                return QStringLiteral("none");
            if (o.kind == VerifyObject::Bdj)
                return QStringLiteral("BD-J object %1").arg(BuildBDFileName(int(o.id)));
            const QString plays = playsOf(r, o.id);
            return QStringLiteral("movie object %1").arg(o.id) +
                   (plays.isEmpty() ? QString() : QStringLiteral(", plays ") + plays);
        };
        out << "  First Play: " << object(r.firstPlay) << "\n";
        out << "  Top Menu: " << object(r.topMenu) << "\n";
        for (int i = 0; i < r.titles.size(); ++i)
            out << "  Title " << (i + 1) << ": " << object(r.titles[i]) << "\n";
        if (r.movieObjectsRead) {
            out << "MovieObject.bdmv: " << r.movieObjects.size() << " movie object(s)\n";
            for (int i = 0; i < r.movieObjects.size(); ++i) {
                QStringList cmds;
                for (const BD_COMMAND& c : r.movieObjects[i])
                    cmds << describeCommand(c);
                out << "  object " << i << ": "
                    << (cmds.isEmpty() ? QStringLiteral("(no commands)")
                                       : cmds.join(QStringLiteral("; ")))
                    << "\n";
            }
        }
    }
    // A negative count means the playlists were not reached; 0 is printed, as it says the disc has
    // none that libbluray lists.
    if (r.playlistCount >= 0) {
        out << "Playlists: " << r.playlistCount << "\n";
        for (const VerifyPlaylist& p : r.playlists) {
            // The menu note looks at menuStreams first: without menu streams nothing is added, and
            // only then does the report's menu list decide between pop-up and plain menu.
            out << "  " << playlistName(p.number) << ".mpls: " << duration90k(p.duration) << ", "
                << p.clips.size() << " clip(s), " << p.chapters << " chapter(s), " << p.marks.size()
                << " mark(s)"
                << (!p.menuStreams        ? QString()
                    : popupPlaylist(r, p) ? QStringLiteral(", pop-up menu")
                                          : QStringLiteral(", menu"))
                << (p.playedBy.isEmpty()
                        ? QString()
                        : QStringLiteral(", played by ") + p.playedBy.join(QStringLiteral(", ")))
                << "\n";
            for (const VerifyClip& c : p.clips) {
                out << "    clip " << c.id << ": " << duration90k(c.inTime) << " to "
                    << duration90k(c.outTime) << ", starts at " << duration90k(c.startTime) << ", "
                    << c.packets << " packets\n";
                for (const VerifyStream& s : c.streams)
                    out << "      " << streamLine(s) << "\n";
            }
            // Marks are numbered from 1 for the reader, while the clip after them is an index
            // counted from 0.
            for (int i = 0; i < p.marks.size(); ++i)
                out << "    mark " << (i + 1) << ": " << duration90k(p.marks[i].start) << " (clip "
                    << p.marks[i].clip << ")"
                    << (p.marks[i].entry ? QString() : QStringLiteral(" link")) << "\n";
            for (const QString& sub : p.subPathClips)
                out << "    sub-path clip " << sub << "\n";
        }
    }
    if (r.menusListed) {
        // Menus that show by themselves first, then the pop-ups over titles.
        for (const bool popups : {false, true}) {
            // Counted in a pass of its own because the heading with the number comes before the
            // entries.
            int count = 0;
            for (const VerifyMenu& m : r.menus)
                count += m.popup == popups ? 1 : 0;
            // "Menus: 0" is printed for a disc without menus, but the pop-up heading is left out
            // when there are none.
            if (popups && count == 0)
                break;
            out << (popups ? "Pop-up menus: " : "Menus: ") << count << "\n";
            for (const VerifyMenu& m : r.menus) {
                if (m.popup != popups)
                    continue;
                QStringList where;
                for (const VerifyMenuClip& c : m.clips) {
                    QString line = QStringLiteral("clip %1").arg(c.id);
                    if (c.read) {
                        QStringList streams;
                        // The PID comes from the second list at the same position; value() gives 0
                        // should that list be shorter.
                        for (int i = 0; i < c.codingTypes.size(); ++i)
                            streams << QStringLiteral("%1 PID 0x%2")
                                           .arg(codingName(c.codingTypes[i]))
                                           .arg(c.pids.value(i), 4, 16, QLatin1Char('0'));
                        line += QStringLiteral(" (%1, %2 source packets)")
                                    .arg(streams.join(QStringLiteral(", ")))
                                    .arg(c.sourcePackets);
                    }
                    where << line;
                }
                out << "  "
                    << QStringLiteral("playlist %1: %2 IG stream(s) in %3")
                           .arg(playlistName(m.playlist))
                           .arg(m.streams)
                           .arg(where.isEmpty() ? QStringLiteral("no sub-path clip")
                                                : where.join(QStringLiteral(", ")))
                    << "\n";
            }
        }
    }
    if (r.problems.isEmpty()) {
        out << "OK: libbluray opens the disc and every clip it names is there\n";
    } else {
        out << "Problems: " << r.problems.size() << "\n";
        for (const QString& p : r.problems)
            out << "  " << p << "\n";
        // libbluray's own lines appear only together with problems, where they may explain one.
        if (!r.libblurayMessages.isEmpty()) {
            out << "libbluray said:\n";
            for (const QString& m : r.libblurayMessages)
                out << "  " << m << "\n";
        }
    }
    out.flush();
    return text;
}

bool verifyDisc(const QString& path, DiscReport* report, const VerifyOptions& options) {
    *report = DiscReport();
    // Made absolute before the work starts, so messages and the report show the full path.
    report->disc = QDir::cleanPath(QDir(path).absolutePath());
    // The whole run for either mode. The DiscFiles lives inside it, so an image is closed when the
    // work ends, also after an error.
    auto work = [report] {
        DiscFiles files;
        QString error;
        if (!files.open(report->disc, &error)) {
            report->problems << error;
            return;
        }
        Verifier(files, report).run();
    };
    // Runs in this process and fills the caller's report directly; a crash in libbluray would then
    // end the caller too.
    if (!options.isolated) {
        work();
        return report->ok();
    }
    // At every file it reads the child hands over what it found so far: a
    // crash keeps that, with the crash as its problem.
    const Isolated run = runIsolated([&] {
        // The callback serializes the report as it stands at that moment, which works because the
        // Verifier writes into this same object.
        setProgress([report] { return serialized(*report); });
        work();
        // Taken away before the final result is built, so no further snapshot is made from here
        // on.
        setProgress(nullptr);
        return serialized(*report);
    });
    DiscReport found;
    // What the child put into its report reaches this process only as bytes: the full result after
    // a normal end, otherwise the last snapshot.
    QDataStream s(run.finished ? run.result : run.progress);
    s >> found;
    // Set again from this side, because after an early crash the snapshot may not hold it.
    found.disc = report->disc;
    if (!run.finished) {
        // Replaces the problems found before the crash, since the checks were not finished and the
        // list would look complete. With menusListed off the menu section is not printed either.
        found.problems = QStringList{crashMessage(run)};
        found.libblurayMessages.clear();
        found.menusListed = false;
    }
    *report = found;
    return report->ok();
}

} // namespace bdforge
