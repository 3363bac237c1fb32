#include "discverify.h"

#include "imagetree.h"
#include "isolate.h"
#include "menustream.h"
#include "preview_discfiles.h"
#include "preview_player.h"
#include "safefile.h"

#include <bdforge/authoring/bdfolders.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/videotables.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>

#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace bdcli {
namespace {

// Big-endian reads from a file image; out of range reads give 0 and clear ok.
class Bytes {
public:
    explicit Bytes(const QByteArray& data) : m_data(data) {}
    bool ok() const { return m_ok; }
    bool has(qint64 pos, qint64 n) const { return pos >= 0 && n >= 0 && pos + n <= m_data.size(); }
    uint32_t u8(qint64 pos) { return has(pos, 1) ? byte(pos) : bad(); }
    uint32_t u16(qint64 pos) { return has(pos, 2) ? (byte(pos) << 8) | byte(pos + 1) : bad(); }
    uint32_t u32(qint64 pos) {
        return has(pos, 4) ? (byte(pos) << 24) | (byte(pos + 1) << 16) | (byte(pos + 2) << 8) |
                                 byte(pos + 3)
                           : bad();
    }
    QString text(qint64 pos, int n) {
        if (!has(pos, n)) {
            bad();
            return QString();
        }
        return QString::fromLatin1(m_data.constData() + pos, n);
    }
    const char* at(qint64 pos) const { return m_data.constData() + pos; }

private:
    uint32_t byte(qint64 pos) const { return static_cast<uint8_t>(m_data.at(pos)); }
    uint32_t bad() {
        m_ok = false;
        return 0;
    }
    const QByteArray& m_data;
    bool m_ok = true;
};

// A navigation file, if it is a regular file of a size such files have.
QByteArray readAll(const QString& path) {
    QByteArray data;
    QString why;
    readRegularFile(path, kMaxNavigationFile, &data, &why);
    return data;
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Operand of a command: a value, or a general-purpose / player status register.
QString operand(uint32_t v, bool immediate, uint32_t valueMask = 0xFFFF) {
    if (immediate)
        return QString::number(v & valueMask);
    return QStringLiteral("%1%2")
        .arg((v & 0x80000000u) ? QStringLiteral("PSR") : QStringLiteral("GPR"))
        .arg(v & 0x0FFFu);
}

struct Decoded {
    int group, sub, branchOpt, cmpOpt, setOpt;
    bool imm1, imm2;
    uint32_t dst, src;
};

Decoded decode(const BD_COMMAND& c) {
    const unsigned char* b = c.bytes;
    Decoded d;
    d.group = (b[0] >> 3) & 3;
    d.sub = b[0] & 7;
    d.imm1 = b[1] & 0x80;
    d.imm2 = b[1] & 0x40;
    d.branchOpt = b[1] & 0x0F;
    d.cmpOpt = b[2] & 0x0F;
    d.setOpt = b[3] & 0x1F;
    d.dst = be32(b + 4);
    d.src = be32(b + 8);
    return d;
}

// Playlist an immediate Play command starts, or -1.
int playedPlaylist(const BD_COMMAND& c) {
    const Decoded d = decode(c);
    if (d.group == 0 && d.sub == 2 && d.branchOpt <= 2 && d.imm1)
        return static_cast<int>(d.dst & 0xFFFF);
    return -1;
}

QString clipName(const QString& id) {
    return id.left(5);
}

QString duration90k(uint64_t ticks) {
    const uint64_t ms = ticks / 90;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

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

QString language(const uint8_t* lang) {
    QString s;
    for (int i = 0; i < 3 && lang[i]; ++i)
        s += QLatin1Char(static_cast<char>(lang[i]));
    return s;
}

QString streamLine(const char* kind, const BLURAY_STREAM_INFO& s, bool video, bool audio) {
    QString line = QStringLiteral("%1 %2 (0x%3) PID 0x%4")
                       .arg(QLatin1String(kind), codingName(s.coding_type))
                       .arg(s.coding_type, 2, 16, QLatin1Char('0'))
                       .arg(s.pid, 4, 16, QLatin1Char('0'));
    if (video)
        line += QStringLiteral(" %1 %2").arg(videoFormat(s.format), videoRate(s.rate));
    if (audio)
        line += QStringLiteral(" %1 %2").arg(audioFormat(s.format), audioRate(s.rate));
    const QString lang = language(s.lang);
    if (!lang.isEmpty())
        line += QStringLiteral(" lang %1").arg(lang);
    if (s.subpath_id != 0xFF) // 0xFF: carried by the play item's own clip
        line += QStringLiteral(" (sub-path %1)").arg(s.subpath_id);
    return line;
}

class Verifier {
public:
    // `shown` names the disc in the report: the folder, or the image it was read from.
    Verifier(const QString& dir, const QString& shown, QTextStream& out)
        : m_dir(dir), m_shown(shown), m_out(out) {}

    int run();

private:
    QString bdmv(const QString& rel) const { return m_dir + QStringLiteral("/BDMV/") + rel; }
    void problem(const QString& text) { m_problems << text; }
    void checkClip(const QString& playlist, const QString& clip);
    void printDiscInfo(const BLURAY_DISC_INFO* info);
    QString playsOf(uint32_t object) const;
    void printMovieObjects();
    void printPlaylist(BLURAY* bd, uint32_t index, QSet<uint32_t>* seen);
    void printClip(const BLURAY_CLIP_INFO& c);
    CLPI_CL* readClipInfo(const QString& rel);
    void checkTopMenuPlaylists(const BLURAY_DISC_INFO* info);
    QVector<QVector<BD_COMMAND>> menuButtonCommands(const QString& clip, int pid);

    QString m_dir;
    QString m_shown;
    QTextStream& m_out;
    QStringList m_problems;
    QStringList m_messages;
    QVector<QVector<BD_COMMAND>> m_objects;
    bool m_haveObjects = false;
    QStringList m_menus;
    // IG streams of the menu playlists: playlist, clip, PID
    struct MenuStream {
        QString playlist, clip;
        int pid;
    };
    QVector<MenuStream> m_menuStreams;
    QMap<uint32_t, QStringList> m_playedBy;
    uint32_t m_titleCount = 0;
};

void Verifier::checkClip(const QString& playlist, const QString& clip) {
    const QString stream = QStringLiteral("STREAM/%1.m2ts").arg(clip);
    const QString info = QStringLiteral("CLIPINF/%1.clpi").arg(clip);
    for (const QString& rel : {stream, info}) {
        if (!QFileInfo(bdmv(rel)).isFile())
            problem(QStringLiteral("PLAYLIST/%1.mpls names clip %2, but BDMV/%3 is missing")
                        .arg(playlist, clip, rel));
    }
}

// The playlists a movie object starts, as far as its commands name them.
QString Verifier::playsOf(uint32_t object) const {
    if (!m_haveObjects || object >= uint32_t(m_objects.size()))
        return QString();
    QStringList plays;
    for (const BD_COMMAND& c : m_objects[int(object)]) {
        const Decoded d = decode(c);
        if (d.group != 0 || d.sub != 2 || d.branchOpt > 2)
            continue;
        QString p = d.imm1 ? QStringLiteral("playlist %1").arg(BuildBDFileName(int(d.dst & 0xFFFF)))
                           : QStringLiteral("the playlist in %1").arg(operand(d.dst, false));
        if (d.branchOpt == 1)
            p += QStringLiteral(" from item %1").arg(operand(d.src, d.imm2));
        else if (d.branchOpt == 2)
            p += QStringLiteral(" from mark %1").arg(operand(d.src, d.imm2));
        plays << p;
    }
    return plays.join(QStringLiteral(", "));
}

void Verifier::printDiscInfo(const BLURAY_DISC_INFO* info) {
    m_titleCount = info->num_titles;
    m_out << "index.bdmv: " << info->num_hdmv_titles << " HDMV title(s), " << info->num_bdj_titles
          << " BD-J title(s)\n";
    auto object = [this](const BLURAY_TITLE* t) {
        if (!t)
            return QStringLiteral("none");
        if (t->bdj)
            return QStringLiteral("BD-J object %1").arg(BuildBDFileName(int(t->id_ref)));
        const QString plays = playsOf(t->id_ref);
        return QStringLiteral("movie object %1").arg(t->id_ref) +
               (plays.isEmpty() ? QString() : QStringLiteral(", plays ") + plays);
    };
    // Which titles start which playlists, to name each playlist's role below.
    for (uint32_t i = 1; i <= info->num_titles; ++i) {
        const BLURAY_TITLE* t = info->titles[i];
        if (!t || t->bdj || !m_haveObjects || t->id_ref >= uint32_t(m_objects.size()))
            continue;
        for (const BD_COMMAND& c : m_objects[int(t->id_ref)]) {
            const int pl = playedPlaylist(c);
            if (pl >= 0)
                m_playedBy[uint32_t(pl)] << QStringLiteral("title %1").arg(i);
        }
    }
    m_out << "  First Play: " << object(info->first_play_supported ? info->first_play : nullptr)
          << "\n";
    m_out << "  Top Menu: " << object(info->top_menu_supported ? info->top_menu : nullptr) << "\n";
    for (uint32_t i = 1; i <= info->num_titles; ++i)
        m_out << "  Title " << i << ": " << object(info->titles[i]) << "\n";

    // Every HDMV object the index names must be in MovieObject.bdmv.
    auto checkObject = [&](const BLURAY_TITLE* t, const QString& who) {
        if (t && !t->bdj && m_haveObjects && t->id_ref >= uint32_t(m_objects.size()))
            problem(QStringLiteral("index.bdmv: %1 runs movie object %2, MovieObject.bdmv has %3")
                        .arg(who)
                        .arg(t->id_ref)
                        .arg(m_objects.size()));
    };
    checkObject(info->first_play_supported ? info->first_play : nullptr,
                QStringLiteral("First Play"));
    checkObject(info->top_menu_supported ? info->top_menu : nullptr, QStringLiteral("Top Menu"));
    for (uint32_t i = 1; i <= info->num_titles; ++i)
        checkObject(info->titles[i], QStringLiteral("title %1").arg(i));
}

void Verifier::printMovieObjects() {
    if (!m_haveObjects) {
        problem(QStringLiteral("BDMV/MovieObject.bdmv is missing or is no movie-object file"));
        return;
    }
    m_out << "MovieObject.bdmv: " << m_objects.size() << " movie object(s)\n";
    for (int i = 0; i < m_objects.size(); ++i) {
        QStringList cmds;
        for (const BD_COMMAND& c : m_objects[i])
            cmds << describeCommand(c);
        m_out << "  object " << i << ": "
              << (cmds.isEmpty() ? QStringLiteral("(no commands)")
                                 : cmds.join(QStringLiteral("; ")))
              << "\n";
        for (const BD_COMMAND& c : m_objects[i]) {
            const int pl = playedPlaylist(c);
            const QString name = BuildBDFileName(int(pl));
            if (pl >= 0 && !QFileInfo(bdmv(QStringLiteral("PLAYLIST/%1.mpls").arg(name))).isFile())
                problem(QStringLiteral("movie object %1 plays playlist %2, but "
                                       "BDMV/PLAYLIST/%2.mpls is missing")
                            .arg(i)
                            .arg(name));
            const Decoded d = decode(c);
            // JumpTitle and CallTitle with a value name title numbers; 0 is the top menu.
            if (d.group == 0 && d.sub == 1 && (d.branchOpt == 1 || d.branchOpt == 3) && d.imm1 &&
                (d.dst & 0xFFFF) > m_titleCount)
                problem(QStringLiteral("movie object %1 jumps to title %2, the disc has %3")
                            .arg(i)
                            .arg(d.dst & 0xFFFF)
                            .arg(m_titleCount));
        }
    }
}

void Verifier::printClip(const BLURAY_CLIP_INFO& c) {
    const QString id = clipName(QString::fromLatin1(c.clip_id, 5));
    m_out << "    clip " << id << ": " << duration90k(c.in_time) << " to "
          << duration90k(c.out_time) << ", starts at " << duration90k(c.start_time) << ", "
          << c.pkt_count << " packets\n";
    for (int i = 0; i < c.video_stream_count; ++i)
        m_out << "      " << streamLine("video", c.video_streams[i], true, false) << "\n";
    for (int i = 0; i < c.audio_stream_count; ++i)
        m_out << "      " << streamLine("audio", c.audio_streams[i], false, true) << "\n";
    for (int i = 0; i < c.pg_stream_count; ++i)
        m_out << "      " << streamLine("subtitle", c.pg_streams[i], false, false) << "\n";
    for (int i = 0; i < c.ig_stream_count; ++i)
        m_out << "      " << streamLine("menu", c.ig_streams[i], false, false) << "\n";
}

void Verifier::printPlaylist(BLURAY* bd, uint32_t index, QSet<uint32_t>* seen) {
    m_out.flush();
    noteStep(QStringLiteral("the title information of playlist entry %1").arg(index));
    BLURAY_TITLE_INFO* ti = bd_get_title_info(bd, index, 0);
    if (!ti) {
        problem(QStringLiteral("libbluray cannot open playlist entry %1").arg(index));
        return;
    }
    seen->insert(ti->playlist);
    const QString name = BuildBDFileName(int(ti->playlist));
    int igStreams = 0;
    for (uint32_t i = 0; i < ti->clip_count; ++i)
        igStreams += ti->clips[i].ig_stream_count;
    m_out << "  " << name << ".mpls: " << duration90k(ti->duration) << ", " << ti->clip_count
          << " clip(s), " << ti->chapter_count << " chapter(s), " << ti->mark_count << " mark(s)"
          << (igStreams ? QStringLiteral(", menu") : QString())
          << (m_playedBy.contains(ti->playlist)
                  ? QStringLiteral(", played by ") +
                        m_playedBy[ti->playlist].join(QStringLiteral(", "))
                  : QString())
          << "\n";
    for (uint32_t i = 0; i < ti->clip_count; ++i)
        printClip(ti->clips[i]);
    for (uint32_t i = 0; i < ti->mark_count; ++i)
        m_out << "    mark " << (i + 1) << ": " << duration90k(ti->marks[i].start) << " (clip "
              << ti->marks[i].clip_ref << ")"
              << (ti->marks[i].type == BLURAY_MARK_ENTRY ? QString() : QStringLiteral(" link"))
              << "\n";

    const PlaylistClips clips =
        readPlaylistClips(bdmv(QStringLiteral("PLAYLIST/%1.mpls").arg(name)));
    for (const QString& sub : clips.subPathItems)
        m_out << "    sub-path clip " << sub << "\n";
    for (const QString& clip : clips.items + clips.subPathItems)
        checkClip(name, clip);

    for (uint32_t i = 0; i < ti->clip_count; ++i) {
        for (int k = 0; k < ti->clips[i].ig_stream_count; ++k) {
            const BLURAY_STREAM_INFO& ig = ti->clips[i].ig_streams[k];
            QString clip = clipName(QString::fromLatin1(ti->clips[i].clip_id, 5));
            if (ig.subpath_id != 0xFF && ig.subpath_id < clips.subPathItems.size())
                clip = clips.subPathItems.at(ig.subpath_id);
            m_menuStreams.append({name, clip, ig.pid});
        }
    }
    if (igStreams) {
        QStringList where;
        for (const QString& sub : clips.subPathItems) {
            QString line = QStringLiteral("clip %1").arg(sub);
            CLPI_CL* cl = readClipInfo(QStringLiteral("CLIPINF/%1.clpi").arg(sub));
            if (cl) {
                QStringList streams;
                for (int p = 0; p < cl->program.num_prog; ++p) {
                    for (int s = 0; s < cl->program.progs[p].num_streams; ++s) {
                        const CLPI_PROG_STREAM& ps = cl->program.progs[p].streams[s];
                        streams << QStringLiteral("%1 PID 0x%2")
                                       .arg(codingName(ps.coding_type))
                                       .arg(ps.pid, 4, 16, QLatin1Char('0'));
                    }
                }
                line += QStringLiteral(" (%1, %2 source packets)")
                            .arg(streams.join(QStringLiteral(", ")))
                            .arg(cl->clip.num_source_packets);
                bd_free_clpi(cl);
            }
            where << line;
        }
        m_menus << QStringLiteral("playlist %1: %2 IG stream(s) in %3")
                       .arg(name)
                       .arg(igStreams)
                       .arg(where.isEmpty() ? QStringLiteral("no sub-path clip")
                                            : where.join(QStringLiteral(", ")));
    }
    bd_free_title_info(ti);
}

// Clip information read with libbluray, if it is a regular file of a sane size.
CLPI_CL* Verifier::readClipInfo(const QString& rel) {
    const QString path = bdmv(rel);
    QString why;
    const int fd = openRegularFile(path, kMaxNavigationFile, &why);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    m_out.flush();
    noteReading(QStringLiteral("libbluray"), QStringLiteral("BDMV/") + rel);
    return bd_read_clpi(QFile::encodeName(path).constData());
}

// The commands of every button in the first interactive composition of the menu
// stream on `pid` in clip `clip`.
QVector<QVector<BD_COMMAND>> Verifier::menuButtonCommands(const QString& clip, int pid) {
    QVector<QVector<BD_COMMAND>> result;
    const QString path = bdmv(QStringLiteral("STREAM/%1.m2ts").arg(clip));
    QString why;
    const int fd = openRegularFile(path, -1, &why);
    if (fd < 0)
        return result;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return result;
    }
    QByteArray pes, ics;
    bool inPes = false, done = false;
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
            if (done || seg.type != 0x18 || !menustream::readIcsDescriptors(seg.body, &d))
                continue;
            if (d.sequenceFlags & 0x80)
                ics.clear();
            ics += seg.body.mid(menustream::IcsDescriptorBytes);
            if (!(d.sequenceFlags & 0x40))
                continue;
            done = true;
            menustream::Composition c;
            menustream::readComposition(ics, &c);
            for (const menustream::Page& page : c.pages) {
                for (const menustream::Group& g : page.groups) {
                    for (const menustream::Button& b : g.buttons) {
                        QVector<BD_COMMAND> commands;
                        for (const QByteArray& bytes : b.commands) {
                            BD_COMMAND cmd;
                            std::memcpy(cmd.bytes, bytes.constData(), sizeof cmd.bytes);
                            commands.append(cmd);
                        }
                        result.append(commands);
                    }
                }
            }
        }
    };
    while (!done) {
        const QByteArray chunk = f.read(192 * 1024);
        if (chunk.size() < 192)
            break;
        for (int at = 0; at + 192 <= chunk.size() && !done; at += 192) {
            const auto* ts = reinterpret_cast<const uint8_t*>(chunk.constData()) + at + 4;
            const menustream::TsHeader h = menustream::readTsHeader(ts);
            if (!h.sync)
                return result;
            if (h.pid != pid || h.payloadOffset >= 188)
                continue;
            if (h.unitStart) {
                if (inPes)
                    finishPes();
                pes.clear();
                inPes = true;
            }
            if (inPes)
                pes.append(reinterpret_cast<const char*>(ts) + h.payloadOffset,
                           188 - h.payloadOffset);
        }
    }
    if (inPes && !done)
        finishPes();
    return result;
}

// The Top Menu plays the playlist a register names: every value the movie
// objects and the menus' buttons put in that register is a playlist a player
// may be sent to.
void Verifier::checkTopMenuPlaylists(const BLURAY_DISC_INFO* info) {
    if (!m_haveObjects || !info->top_menu_supported || !info->top_menu || info->top_menu->bdj ||
        info->top_menu->id_ref >= uint32_t(m_objects.size()))
        return;
    const QVector<BD_COMMAND>& top = m_objects[int(info->top_menu->id_ref)];
    QSet<uint32_t> registers;
    for (int i = 0; i < top.size(); ++i) {
        const Decoded d = decode(top[i]);
        if (d.group != 0 || d.sub != 2 || d.branchOpt > 2 || d.imm1 || (d.dst & 0x80000000u))
            continue;
        // Follow copies into the register within the object, back to where it came from.
        uint32_t reg = d.dst & 0x0FFF;
        for (int j = i - 1; j >= 0; --j) {
            const Decoded s = decode(top[j]);
            if (s.group == 2 && s.sub == 0 && s.setOpt == 1 && !s.imm1 && !s.imm2 &&
                (s.dst & 0x0FFF) == reg && !(s.src & 0x80000000u))
                reg = s.src & 0x0FFF;
        }
        registers.insert(reg);
    }
    if (registers.isEmpty())
        return;

    struct Setting {
        QString who;
        uint32_t reg, value;
    };
    QVector<Setting> settings;
    auto collect = [&](const QVector<BD_COMMAND>& commands, const QString& who) {
        for (const BD_COMMAND& c : commands) {
            const Decoded s = decode(c);
            if (s.group == 2 && s.sub == 0 && s.setOpt == 1 && !s.imm1 && s.imm2 &&
                !(s.dst & 0x80000000u) && registers.contains(s.dst & 0x0FFF))
                settings.append({who, s.dst & 0x0FFF, s.src});
        }
    };
    for (int i = 0; i < m_objects.size(); ++i)
        collect(m_objects[i], QStringLiteral("movie object %1").arg(i));
    for (const MenuStream& m : m_menuStreams) {
        const QVector<QVector<BD_COMMAND>> buttons = menuButtonCommands(m.clip, m.pid);
        for (int b = 0; b < buttons.size(); ++b)
            collect(buttons[b],
                    QStringLiteral("button %1 of menu playlist %2").arg(b).arg(m.playlist));
    }
    for (const Setting& s : settings) {
        const QString name = BuildBDFileName(int(s.value));
        if (s.value > 99999 ||
            !QFileInfo(bdmv(QStringLiteral("PLAYLIST/%1.mpls").arg(name))).isFile())
            problem(QStringLiteral("the Top Menu plays the playlist in GPR%1, which %2 sets to "
                                   "%3, but BDMV/PLAYLIST/%4.mpls is missing")
                        .arg(s.reg)
                        .arg(s.who)
                        .arg(s.value)
                        .arg(name));
    }
}

int Verifier::run() {
    m_out << "Disc: " << QDir::toNativeSeparators(m_shown) << "\n";
    if (!QFileInfo(m_dir).isDir()) {
        problem(QStringLiteral("%1 is not a folder").arg(m_dir));
    } else {
        // libbluray's lines of the run explain a failure.
        menuplay::MessageCollector messages;
        // libbluray gets the disc through callbacks that open regular files only.
        menuplay::DiscFiles files(m_dir);
        BLURAY* bd = bd_init();
        if (bd && !bd_open_files(bd, &files, menuplay::DiscFiles::openDir,
                                 menuplay::DiscFiles::openFile)) {
            bd_close(bd);
            bd = nullptr;
        }
        const BLURAY_DISC_INFO* info = bd ? bd_get_disc_info(bd) : nullptr;
        if (!bd || !info || !info->bluray_detected) {
            problem(QStringLiteral("libbluray cannot open %1 as a Blu-ray disc (no readable "
                                   "BDMV/index.bdmv)")
                        .arg(m_shown));
        } else {
            // libbluray takes a BDMV folder for a disc even when the index
            // cannot be read; a player then has nothing to start.
            if (!QFileInfo(bdmv(QStringLiteral("index.bdmv"))).isFile())
                problem(QStringLiteral("BDMV/index.bdmv is missing"));
            if (!info->first_play_supported && !info->top_menu_supported && info->num_titles == 0)
                problem(QStringLiteral("index.bdmv names no First Play, Top Menu or title"));
            m_haveObjects = readMovieObjects(bdmv(QStringLiteral("MovieObject.bdmv")), &m_objects);
            printDiscInfo(info);
            printMovieObjects();

            const uint32_t count = bd_get_titles(bd, TITLES_ALL, 0);
            m_out << "Playlists: " << count << "\n";
            QSet<uint32_t> seen;
            for (uint32_t i = 0; i < count; ++i)
                printPlaylist(bd, i, &seen);
            // FIFOs, devices and links to them were left unread.
            for (const char* folder : {"", "PLAYLIST", "CLIPINF", "STREAM", "BACKUP",
                                       "BACKUP/PLAYLIST", "BACKUP/CLIPINF"}) {
                const QDir dir(bdmv(QLatin1String(folder)));
                for (const QFileInfo& entry : dir.entryInfoList(
                         QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDir::Name)) {
                    if (!entry.isFile() && !entry.isDir())
                        problem(QStringLiteral("%1 is not a regular file; it was left unread")
                                    .arg(QDir(m_dir).relativeFilePath(entry.filePath())));
                }
            }
            // Playlist files libbluray passed over cannot be played.
            const QStringList files =
                QDir(bdmv(QStringLiteral("PLAYLIST")))
                    .entryList({QStringLiteral("*.mpls")}, QDir::Files, QDir::Name);
            for (const QString& f : files) {
                bool ok = false;
                const uint32_t number = f.left(5).toUInt(&ok);
                if (!ok || f.size() != 10 || !seen.contains(number)) {
                    problem(QStringLiteral("BDMV/PLAYLIST/%1: libbluray cannot read it").arg(f));
                    const PlaylistClips clips =
                        readPlaylistClips(bdmv(QStringLiteral("PLAYLIST/")) + f);
                    for (const QString& clip : clips.items + clips.subPathItems)
                        checkClip(f.left(5), clip);
                }
            }
            if (count == 0)
                problem(QStringLiteral("the disc has no playlist libbluray can read"));
            checkTopMenuPlaylists(info);

            m_out << "Menus: " << m_menus.size() << "\n";
            for (const QString& m : m_menus)
                m_out << "  " << m << "\n";
        }
        if (bd)
            bd_close(bd);
        m_messages = messages.libbluray;
    }

    if (m_problems.isEmpty()) {
        m_out << "OK: libbluray opens the disc and every clip it names is there\n";
        m_out.flush();
        return 0;
    }
    m_out << "Problems: " << m_problems.size() << "\n";
    for (const QString& p : m_problems)
        m_out << "  " << p << "\n";
    if (!m_messages.isEmpty()) {
        m_out << "libbluray said:\n";
        for (const QString& m : m_messages)
            m_out << "  " << m << "\n";
    }
    m_out.flush();
    return 1;
}

} // namespace

QString describeCommand(const BD_COMMAND& c) {
    static const char* compares[] = {"?", "BC", "EQ", "NE", "GE", "GT", "LE", "LT"};
    static const char* sets[] = {"?",       "Move",      "Swap",       "Add",        "Sub", "Mul",
                                 "Div",     "Mod",       "Rnd",        "And",        "Or",  "Xor",
                                 "Bit_Set", "Bit_Clear", "Shift_Left", "Shift_Right"};
    const Decoded d = decode(c);
    const QString op1 = operand(d.dst, d.imm1);
    const QString op2 = operand(d.src, d.imm2);
    if (d.group == 0 && d.sub == 0) {
        switch (d.branchOpt) {
        case 0:
            return QStringLiteral("Nop");
        case 1:
            return QStringLiteral("GoTo line %1").arg(op1);
        case 2:
            return QStringLiteral("Break");
        }
    } else if (d.group == 0 && d.sub == 1) {
        switch (d.branchOpt) {
        case 0:
            return QStringLiteral("JumpObject %1").arg(op1);
        case 1:
        case 3: {
            const char* name = d.branchOpt == 1 ? "JumpTitle" : "CallTitle";
            if (d.imm1 && (d.dst & 0xFFFF) == 0)
                return QStringLiteral("%1 top menu").arg(QLatin1String(name));
            return QStringLiteral("%1 title %2").arg(QLatin1String(name), op1);
        }
        case 2:
            return QStringLiteral("CallObject %1").arg(op1);
        case 4:
            return QStringLiteral("Resume");
        }
    } else if (d.group == 0 && d.sub == 2) {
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
    } else if (d.group == 2 && d.sub == 0 && d.setOpt >= 1 && d.setOpt <= 15) {
        return QStringLiteral("Set_%1 %2, %3")
            .arg(QLatin1String(sets[d.setOpt]), op1, operand(d.src, d.imm2, 0x0FFF));
    } else if (d.group == 2 && d.sub == 1) {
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
        if (d.setOpt >= 7 && d.setOpt <= 9)
            return QLatin1String(systems[d.setOpt]);
        if (d.setOpt >= 1 && d.setOpt <= 6)
            return QStringLiteral("SetSystem_%1 0x%2, 0x%3")
                .arg(QLatin1String(systems[d.setOpt]))
                .arg(d.dst, 8, 16, QLatin1Char('0'))
                .arg(d.src, 8, 16, QLatin1Char('0'));
    }
    QString hex;
    for (unsigned char b : c.bytes)
        hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return QStringLiteral("unknown command %1").arg(hex);
}

PlaylistClips readPlaylistClips(const QString& mplsPath) {
    PlaylistClips result;
    const QByteArray data = readAll(mplsPath);
    Bytes b(data);
    if (b.text(0, 4) != QLatin1String("MPLS"))
        return result;
    qint64 pos = b.u32(8);
    const uint32_t items = b.u16(pos + 6);
    const uint32_t subPaths = b.u16(pos + 8);
    pos += 10;
    for (uint32_t i = 0; i < items && b.ok(); ++i) {
        const qint64 item = pos + 2;
        result.items << b.text(item, 5);
        // Multi-angle items name one more clip per further angle.
        if ((b.u16(item + 9) >> 4) & 1) {
            const uint32_t angles = b.u8(item + 32);
            for (uint32_t a = 1; a < angles && b.ok(); ++a)
                result.items << b.text(item + 34 + (a - 1) * 10, 5);
        }
        pos += 2 + b.u16(pos);
    }
    for (uint32_t s = 0; s < subPaths && b.ok(); ++s) {
        const qint64 length = b.u32(pos);
        const uint32_t subItems = b.u8(pos + 9);
        qint64 q = pos + 10;
        for (uint32_t i = 0; i < subItems && b.ok(); ++i) {
            const qint64 item = q + 2;
            result.subPathItems << b.text(item, 5);
            if (b.u32(item + 9) & 1) { // multi-clip
                const uint32_t clips = b.u8(item + 28);
                for (uint32_t c = 1; c < clips && b.ok(); ++c)
                    result.subPathItems << b.text(item + 30 + (c - 1) * 10, 5);
            }
            q += 2 + b.u16(q);
        }
        pos += 4 + length;
    }
    result.ok = b.ok();
    if (!result.ok) {
        result.items.clear();
        result.subPathItems.clear();
    }
    return result;
}

bool readMovieObjects(const QString& path, QVector<QVector<BD_COMMAND>>* objects) {
    objects->clear();
    const QByteArray data = readAll(path);
    Bytes b(data);
    if (b.text(0, 4) != QLatin1String("MOBJ"))
        return false;
    const uint32_t count = b.u16(48);
    qint64 pos = 50;
    for (uint32_t i = 0; i < count && b.ok(); ++i) {
        const uint32_t commands = b.u16(pos + 2);
        pos += 4;
        if (!b.has(pos, qint64(commands) * 12))
            return false;
        QVector<BD_COMMAND> list(static_cast<int>(commands));
        for (uint32_t c = 0; c < commands; ++c)
            std::memcpy(list[int(c)].bytes, b.at(pos + 12 * c), 12);
        objects->append(list);
        pos += 12 * qint64(commands);
    }
    return b.ok();
}

int verifyDisc(const QString& dir, QTextStream& out) {
    const QString shown = QDir::cleanPath(QDir(dir).absolutePath());
    QString disc = shown;
    // An image is read out first and checked as the folder it holds.
    ImageTree image;
    if (ImageTree::isImage(shown)) {
        QString error;
        if (!image.open(shown, &error)) {
            out << "Disc: " << QDir::toNativeSeparators(shown) << "\nProblems: 1\n  " << error
                << "\n";
            out.flush();
            return 1;
        }
        disc = image.root();
    }
    // libbluray reads the disc in a child process: a file that crashes it fails
    // the check instead of the program.
    QString text;
    const Isolated run = runIsolated(
        [&disc, &shown, &text] {
            QTextStream stream(&text);
            Verifier v(disc, shown, stream);
            const int result = v.run();
            stream.flush();
            return QByteArray::number(result);
        },
        &text);
    out << text;
    if (!run.finished) {
        out << "Problems: 1\n  " << crashMessage(run) << "\n";
        out.flush();
        return 1;
    }
    out.flush();
    return run.result.toInt();
}

} // namespace bdcli
