// Small discs written with the navigation writers, read back by libbluray: the
// disc index, the titles and their playlists, clips, marks and streams, the menu
// clip information, and the navigation program run by its HDMV player.

#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>
#include <bdforge/util/bitwriter.h>

#include "support/discplayer.h"

#include <libbluray/bluray.h>
#include <libbluray/clpi_data.h>
#include <libbluray/log_control.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

using Streams = std::vector<tagPLAYLIST_STREAM>;

// Both the packet count in the clip information and the length of the stream files come from this
// value, so the two agree. A source packet has 4 + 188 = 192 bytes, and 32 of them make the 6144.
constexpr unsigned kPacketsPerClip = 32; // one aligned unit of 6144 bytes

// The class number decides how titleClipInfo lays the stream out: 1 as video, 2 as audio, anything
// else as a language code followed by zeros.
tagPLAYLIST_STREAM stream(unsigned cls, unsigned short pid, unsigned char coding,
                          unsigned char format, unsigned char rate, const char* lang = "") {
    tagPLAYLIST_STREAM s;
    // Clears the language bytes too, so a language shorter than three letters, or none, leaves
    // zeros behind.
    std::memset(&s, 0, sizeof s);
    s.stream_class = cls;
    s.pid = pid;
    s.coding_type = coding;
    s.format = format;
    s.rate = rate;
    for (int i = 0; i < 3 && lang[i]; ++i) // three letters, no terminating zero
        s.lang[i] = lang[i];
    return s;
}

// The PID must stay equal to the one written in the entry-point map of titleClipInfo, which is
// fixed at 0x1011.
tagPLAYLIST_STREAM h264() {
    return stream(1, 0x1011, 0x1B, 6, 3);
}
tagPLAYLIST_STREAM ac3(unsigned short pid, const char* lang) {
    return stream(2, pid, 0x81, 3, 1, lang);
}
tagPLAYLIST_STREAM pg(unsigned short pid, const char* lang) {
    return stream(3, pid, 0x90, 0, 0, lang);
}

// Times are in milliseconds. The record borrows the stream list instead of copying it, so the
// vector must outlive the record and must not grow afterwards.
tagPLAYLIST_VIDEO record(unsigned inMs, unsigned outMs, Streams& streams) {
    tagPLAYLIST_VIDEO v;
    v.in_time = inMs;
    v.out_time = outMs;
    v.stream_count = static_cast<unsigned short>(streams.size());
    v.streams = streams.data();
    return v;
}

// Clip information of a title clip, as small as a reader accepts: one program
// with the given streams, one system-time sequence over [in, out].
QByteArray titleClipInfo(const tagPLAYLIST_VIDEO& clip) {
    bdforge::BitWriter w;
    w.putString("HDMV");
    w.putString("0200");
    // The five section addresses are written as zeros and filled in by put32At once each section's
    // start is known. The extension address stays 0, as there is no such section.
    const size_t addresses = w.size();
    w.putZeros(20); // sequence, program, CPI, clip mark and extension addresses
    w.putZeros(12);

    // A section begins with its own length, which does not count the four length bytes. Here the
    // section takes 180 bytes in all, so put32At stores 176.
    const size_t clipInfo = w.size();
    w.put32(0);
    w.put16(0);
    w.put8(1); // clip stream type
    w.put8(1); // main transport stream of a movie
    w.put32(0);
    w.put32(48000000 / 8);
    w.put32(kPacketsPerClip);
    w.putZeros(128);
    // Counts the bytes that follow in this block: 1 for the validity flags, 4 for the identifier
    // and 25 zeros.
    w.put16(30);
    w.put8(0x80);
    w.putString("HDMV");
    w.putZeros(25);
    w.put32At(clipInfo, static_cast<uint32_t>(w.size() - clipInfo - 4));

    w.put32At(addresses, static_cast<uint32_t>(w.size()));
    // The length is written directly because the section has a fixed size: the fields after it add
    // up to 22 bytes. Adding a field means changing this number.
    w.put32(22);
    w.put8(0);
    w.put8(1);
    w.put32(0);
    w.put8(1);
    w.put8(0);
    w.put16(0x1001);
    w.put32(0);
    // System-time positions count at 45 kHz, so milliseconds are multiplied by 45: 600 ms becomes
    // 27000.
    w.put32(clip.in_time * 45);
    w.put32(clip.out_time * 45);

    w.put32At(addresses + 4, static_cast<uint32_t>(w.size()));
    const size_t program = w.size();
    w.put32(0);
    w.put8(0);
    w.put8(1);
    w.put32(0);
    w.put16(0x0100);
    w.put8(clip.stream_count);
    w.put8(0);
    for (unsigned i = 0; i < clip.stream_count; ++i) {
        const tagPLAYLIST_STREAM& s = clip.streams[i];
        w.put16(s.pid);
        // Length of the rest of the entry: one coding byte plus 20 bytes in each of the three
        // branches (1 + 1 + 18, 1 + 3 + 16, 3 + 17). A branch that wrote another amount would make
        // a reader misplace the streams after it.
        w.put8(21);
        w.put8(s.coding_type);
        if (s.stream_class == 1) {
            w.put8(s.format << 4 | s.rate);
            w.put8(3 << 4); // 16:9
            w.putZeros(18);
        } else if (s.stream_class == 2) {
            w.put8(s.format << 4 | s.rate);
            w.putBytes(s.lang, 3);
            w.putZeros(16);
        } else {
            w.putBytes(s.lang, 3);
            w.putZeros(17);
        }
    }
    w.put32At(program, static_cast<uint32_t>(w.size() - program - 4));

    // Entry-point map with one entry at the in time for the video PID: the
    // reader's seeking needs one.
    w.put32At(addresses + 8, static_cast<uint32_t>(w.size()));
    // The entry point is a 90 kHz time, unlike the 45 kHz times above, and is widened to 64 bits
    // before multiplying. An in time of 600 ms gives 54000.
    const uint64_t pts = uint64_t(clip.in_time) * 90;
    // The whole section is fixed in size: 32 bytes follow this length. The bit fields come in runs
    // that end on a byte boundary, such as 10 + 4 + 16 + 18 = 48 bits, before the next whole-word
    // write.
    w.put32(32);
    w.putBits(0, 12);
    w.putBits(1, 4); // CPI type: EP map
    w.put8(0);
    w.put8(1); // one stream PID
    w.put16(0x1011);
    w.putBits(0, 10);
    w.putBits(1, 4);  // video stream
    w.putBits(1, 16); // coarse entries
    w.putBits(1, 18); // fine entries
    // Offset from the start of the map, which is the zero byte after the CPI type: 1 + 1 + 2 + 6 +
    // 4 = 14 bytes.
    w.put32(14);      // this stream's table, after the stream list
    // Offset from the start of this stream's table: 4 bytes for this field plus 8 for the coarse
    // entry.
    w.put32(12);      // fine table, after the one coarse entry
    w.putBits(0, 18);
    // The coarse entry holds bits 19 to 32 of the time, and the fine entry below bits 9 to 19, so
    // bit 19 is in both. For 54000 the coarse part is 0 and the fine part 105; the low 9 bits are
    // dropped.
    w.putBits(pts >> 19, 14);
    w.put32(0);
    w.putBits(0, 1);
    w.putBits(1, 3);
    w.putBits(pts >> 9, 11);
    w.putBits(0, 17);
    w.put32At(addresses + 12, static_cast<uint32_t>(w.size()));
    w.put32(0); // no clip marks
    return QByteArray(reinterpret_cast<const char*>(w.data()), int(w.size()));
}

// Source packets of transport-stream null packets.
QByteArray nullPackets(unsigned count) {
    QByteArray ts;
    for (unsigned i = 0; i < count; ++i) {
        // The arrival time rises by 1000 per packet. It takes 30 bits of the 4-byte prefix, so the
        // mask keeps the top two bits at zero.
        const quint32 ats = i * 1000;
        ts.append(char(ats >> 24 & 0x3F)).append(char(ats >> 16)).append(char(ats >> 8));
        ts.append(char(ats));
        // Sync byte 0x47, PID 0x1FFF (the null packet PID), then payload only with a continuity
        // count of 0. With 184 filler bytes that makes 188.
        ts.append(char(0x47)).append(char(0x1F)).append(char(0xFF)).append(char(0x10));
        ts.append(QByteArray(184, char(0xFF)));
    }
    return ts;
}

// A short write counts as a failure, as does a file that cannot be opened, for instance because
// its folder is missing.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Pads to five digits, so 7 gives 00007. Playlists are named the same way as clips.
QString clipName(int number) {
    return QString::asprintf("%05d", number);
}

// A disc folder: M menus (one background and one IG clip each) and the titles.
class Disc {
public:
    // Drops to false at the first step that fails, and the && chains then skip the steps after it.
    // A test has to check this before it opens the disc.
    bool ok = true;

    // Writes the whole disc before returning. times needs an entry for each title, since it is
    // indexed by title number without a check.
    Disc(int menus, std::vector<Streams> titleStreams,
         std::vector<std::pair<unsigned, unsigned>> times)
        : m_menus(menus), m_titleStreams(std::move(titleStreams)) {
        for (const char* sub : {"BDMV/PLAYLIST", "BDMV/CLIPINF", "BDMV/STREAM"})
            ok = ok && QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        // The records point into m_titleStreams, which is complete by now and is not changed
        // again.
        for (size_t i = 0; i < m_titleStreams.size(); ++i)
            m_titles.push_back(record(times[i].first, times[i].second, m_titleStreams[i]));
        for (int m = 0; m < menus; ++m)
            m_menuStreams.push_back(Streams{h264(), ac3(0x1100, "eng")});
        write();
    }

    QString root() const { return m_dir.path(); }
    QString path(const QString& rel) const { return m_dir.filePath("BDMV/" + rel); }
    // Path in the local 8-bit encoding, as libbluray's file readers take it. The result is a
    // temporary, so a pointer into it lasts until the end of the full expression that made it.
    QByteArray local(const QString& rel) const { return path(rel).toLocal8Bit(); }

private:
    // Writes the information file and the stream file under one number. The stream holds null
    // packets only, so the declared PIDs do not occur in it; the tests rely on the navigation data
    // alone.
    void clip(int number, const tagPLAYLIST_VIDEO& rec) {
        ok = ok && writeFile(path("CLIPINF/" + clipName(number) + ".clpi"), titleClipInfo(rec));
        ok = ok &&
             writeFile(path("STREAM/" + clipName(number) + ".m2ts"), nullPackets(kPacketsPerClip));
    }

    // Numbers are shared out so that nothing collides. Menu m has playlist m, background clip 2m
    // and IG clip 2m + 1; the titles' playlist takes the next number after the menus, and title i
    // uses clip 2 * m_menus + i. With one menu and two titles the playlists are 0 and 1, and the
    // clips are 0, 1, 2 and 3.
    void write() {
        const unsigned titles = unsigned(m_titles.size());
        const bool noMenu = m_menus == 0;
        ok = ok && index_build(path("index.bdmv"), titles) == 0;
        // Without menus, m_menus - 1 is -1 and the cast turns it into 0xFFFF. It is passed
        // together with noMenu, which tells the builder that the disc has no menus.
        ok = ok && movieobject_build(path("MovieObject.bdmv"), titles,
                                     static_cast<unsigned short>(m_menus - 1), noMenu) == 0;
        for (int m = 0; m < m_menus; ++m) {
            // A menu lasts five seconds. The record is made here rather than in the constructor
            // loop, after m_menuStreams has stopped growing.
            tagPLAYLIST_VIDEO menu = record(0, 5000, m_menuStreams[size_t(m)]);
            ok = ok && playlist_build_menu(local("PLAYLIST/" + clipName(m) + ".mpls"), &menu,
                                           unsigned(m)) == 0;
            clip(2 * m, menu);
            // The IG clip gets its information from the writer under test and not from
            // titleClipInfo, with the same packet count as the stream file written next.
            ok = ok && clipinfo_build_ig(local("CLIPINF/" + clipName(2 * m + 1) + ".clpi"),
                                         kPacketsPerClip) == 0;
            ok = ok && writeFile(path("STREAM/" + clipName(2 * m + 1) + ".m2ts"),
                                 nullPackets(kPacketsPerClip));
        }
        // All titles share this one playlist, one play item for each title.
        ok =
            ok && playlist_build_video(local("PLAYLIST/" + clipName(m_menus) + ".mpls"),
                                       m_titles.data(), titles, unsigned(m_menus - 1), noMenu) == 0;
        for (unsigned i = 0; i < titles; ++i)
            clip(int(i) + 2 * m_menus, m_titles[i]);
    }

    QTemporaryDir m_dir;
    int m_menus;
    std::vector<Streams> m_titleStreams;
    std::vector<Streams> m_menuStreams;
    std::vector<tagPLAYLIST_VIDEO> m_titles;
};

// Closes the reader however a test ends.
struct Reader {
    BLURAY* bd;
    // bd is null when the disc cannot be opened, so tests check it before use. Declare a Reader
    // after its Disc: it is then closed before the temporary folder is removed.
    explicit Reader(const QString& root) : bd(bd_open(root.toLocal8Bit().constData(), nullptr)) {}
    ~Reader() {
        if (bd)
            bd_close(bd);
    }
};

using discplayer::describe;
using discplayer::Event;

// The navigation events a player reports.
discplayer::Setup navigationSetup() {
    // Restricts the setup to the four kinds of event that the expected sequences and the error
    // check below use.
    discplayer::Setup s;
    s.kinds = {BD_EVENT_TITLE, BD_EVENT_PLAYLIST, BD_EVENT_PLAYITEM, BD_EVENT_ERROR};
    return s;
}

// Reads the current title for a while and returns the navigation events seen.
QList<Event> navigationEvents(discplayer::Player& player, int reads) {
    // Remembers how many events were there already, so that a second call on the same player does
    // not return those of the first.
    const int from = player.events.size();
    // The condition is never met, so it cannot end the reading early; the number of reads sets the
    // limit.
    player.readUntil([] { return false; }, reads);
    return player.events.mid(from);
}

// True when `wanted` occurs in `events` in this order (other events may lie between).
bool inOrder(const QList<Event>& events, const QList<Event>& wanted) {
    // Matches greedily from the front: next moves on when the awaited event turns up. With A, X, B
    // seen, A then B is found and B then A is not. An empty list of wanted events gives true.
    int next = 0;
    for (const Event& e : events) {
        if (next < wanted.size() && e == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

// The reader looks titles up by index in a list that bd_get_titles builds, so that call must come
// first. Returns null when no title uses the playlist.
const BLURAY_TITLE_INFO* findPlaylist(BLURAY* bd, quint32 count, quint32 playlist,
                                      std::vector<BLURAY_TITLE_INFO*>& keep) {
    for (quint32 i = 0; i < count; ++i) {
        BLURAY_TITLE_INFO* info = bd_get_title_info(bd, i, 0);
        if (!info)
            continue;
        // Stored before the comparison, so infos that do not match are freed as well. The returned
        // pointer belongs to keep and is valid as long as that list is.
        keep.push_back(info);
        if (info->playlist == playlist)
            return info;
    }
    return nullptr;
}

// Owns the infos and frees them even when a failed check leaves the test early. Declare it after
// the Reader so that they are freed before the disc is closed, and add each pointer once.
struct TitleInfos {
    std::vector<BLURAY_TITLE_INFO*> list;
    ~TitleInfos() {
        for (BLURAY_TITLE_INFO* i : list)
            bd_free_title_info(i);
    }
};

// Milliseconds to 90 kHz ticks, widened before multiplying: 60000 ms gives 5400000.
constexpr quint64 Ticks90(unsigned ms) {
    return quint64(ms) * 90;
}

// Critical messages of the reader: it logs the malformed fields it tolerates.
QStringList readerLog;
// libbluray's log callback carries no user pointer, hence the file-level list. Trimming removes
// the line end, as cleanup joins the messages itself.
void collectReaderLog(const char* message) {
    readerLog.append(QString::fromUtf8(message).trimmed());
}

} // namespace

// QtTest runs initTestCase once, and init and cleanup around each test function. Each test writes
// its own files in a temporary folder, so the tests do not depend on their order; the reader log
// is the one thing they share.
class TestNavDisc : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filesParse();
    void discIndexWithMenus();
    void titlesPlaylistWithMenus();
    void menuPlaylist();
    void menuClipInformation();
    void programWithMenus();
    void discWithoutMenus();
    void titleStreamsInAnyOrder();
    void programWithoutMenus();
};

// Installed before any disc is opened, so that messages from bd_open are collected too.
void TestNavDisc::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    bd_set_debug_handler(collectReaderLog);
}

// Keeps a message from one test from being counted against the next.
void TestNavDisc::init() {
    readerLog.clear();
}

// Turns a tolerated format fault into a failure of the test that met it. It runs after the test
// function has returned, so messages logged while the Reader was closing are included.
void TestNavDisc::cleanup() {
    QVERIFY2(readerLog.isEmpty(), qPrintable(readerLog.join(QLatin1Char('\n'))));
}

namespace {
// One menu and two titles; the caller owns the result. The titles differ on purpose: the first has
// two audio streams, the second a subtitle and an in time of 600 ms, which shows up any mix-up of
// clip time and playlist time.
Disc* menuDisc() {
    return new Disc(1,
                    {Streams{h264(), ac3(0x1100, "eng"), ac3(0x1101, "deu")},
                     Streams{h264(), ac3(0x1100, "eng"), pg(0x1200, "fra")}},
                    {{0, 60000}, {600, 30600}});
}
} // namespace

// Uses the reader's stand-alone parsers, so a malformed file is reported by name before the tests
// that open the disc as a whole.
void TestNavDisc::filesParse() {
    QScopedPointer<Disc> disc(menuDisc());
    QVERIFY(disc->ok);
    struct mobj_objects* mobj = bd_read_mobj(disc->local("MovieObject.bdmv").constData());
    QVERIFY(mobj);
    bd_free_mobj(mobj);
    for (const char* name : {"PLAYLIST/00000.mpls", "PLAYLIST/00001.mpls"}) {
        struct mpls_pl* pl = bd_read_mpls(disc->local(QString::fromLatin1(name)).constData());
        QVERIFY2(pl, name);
        bd_free_mpls(pl);
    }
    // 00000 is the menu background, 00001 its IG clip, and 00002 and 00003 belong to the titles.
    for (const char* name :
         {"CLIPINF/00000.clpi", "CLIPINF/00001.clpi", "CLIPINF/00002.clpi", "CLIPINF/00003.clpi"}) {
        CLPI_CL* cl = bd_read_clpi(disc->local(QString::fromLatin1(name)).constData());
        QVERIFY2(cl, name);
        bd_free_clpi(cl);
    }
}

void TestNavDisc::discIndexWithMenus() {
    QScopedPointer<Disc> disc(menuDisc());
    QVERIFY(disc->ok);
    Reader r(disc->root());
    QVERIFY(r.bd);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(r.bd);
    QVERIFY(info);
    QCOMPARE(info->bluray_detected, quint8(1));
    QCOMPARE(info->first_play_supported, quint8(1));
    QCOMPARE(info->top_menu_supported, quint8(1));
    // Counts the two titles; First Playback and the Top Menu have entries of their own, checked
    // below.
    QCOMPARE(info->num_titles, 2u);
    QCOMPARE(info->num_hdmv_titles, 2u);
    QCOMPARE(info->num_bdj_titles, 0u);
    QCOMPARE(info->num_unsupported_titles, 0u);
    QCOMPARE(info->bdj_detected, quint8(0));

    QVERIFY(info->first_play && info->top_menu);
    QCOMPARE(info->first_play->bdj, quint8(0));
    // Movie objects are numbered First Playback 0, Top Menu 1, then the titles, so title t runs
    // object t + 1.
    QCOMPARE(info->first_play->id_ref, 0u);
    QCOMPARE(info->top_menu->id_ref, 1u);
    QCOMPARE(info->top_menu->interactive, quint8(1));
    // The array is indexed by title number, which starts at 1.
    for (quint32 t = 1; t <= 2; ++t) {
        QCOMPARE(info->titles[t]->bdj, quint8(0));
        QCOMPARE(info->titles[t]->id_ref, t + 1);
        QCOMPARE(info->titles[t]->interactive, quint8(0));
        QCOMPARE(info->titles[t]->accessible, quint8(1));
    }
    // Compared over the full 32 bytes by explicit length, so the zero padding is checked too: 23
    // characters and 9 zeros.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info->provider_data), 32),
             QByteArray("VORNI SOFTWARE CO.,LTD.") + QByteArray(9, '\0'));
}

void TestNavDisc::titlesPlaylistWithMenus() {
    QScopedPointer<Disc> disc(menuDisc());
    QVERIFY(disc->ok);
    Reader r(disc->root());
    QVERIFY(r.bd);
    // The reader counts playlists as titles: one is the menu's, the other holds both titles of the
    // disc. A minimum length of 0 keeps the five-second menu in the list.
    const quint32 count = bd_get_titles(r.bd, TITLES_ALL, 0);
    QCOMPARE(count, 2u);
    TitleInfos infos;
    const BLURAY_TITLE_INFO* t = findPlaylist(r.bd, count, 1, infos.list);
    QVERIFY(t);

    // The second title runs from 600 to 30600 ms and so adds 30000, not 30600.
    QCOMPARE(t->duration, Ticks90(60000 + 30000));
    QCOMPARE(t->angle_count, quint8(1));
    QCOMPARE(t->clip_count, 2u);
    QCOMPARE(QByteArray(t->clips[0].clip_id), QByteArray("00002"));
    QCOMPARE(QByteArray(t->clips[1].clip_id), QByteArray("00003"));
    QCOMPARE(t->clips[0].in_time, Ticks90(0));
    QCOMPARE(t->clips[0].out_time, Ticks90(60000));
    QCOMPARE(t->clips[1].in_time, Ticks90(600));
    QCOMPARE(t->clips[1].out_time, Ticks90(30600));
    // The start time is the place in the playlist, right after the 60000 ms of the first clip,
    // whereas the in time above is a position in the clip itself.
    QCOMPARE(t->clips[1].start_time, Ticks90(60000));
    // Comes from the clip information, which shows that the reader found and used that file as
    // well as the playlist.
    QCOMPARE(t->clips[0].pkt_count, kPacketsPerClip);

    const BLURAY_CLIP_INFO& c0 = t->clips[0];
    QCOMPARE(c0.video_stream_count, quint8(1));
    QCOMPARE(c0.audio_stream_count, quint8(2));
    QCOMPARE(c0.pg_stream_count, quint8(0));
    QCOMPARE(c0.ig_stream_count, quint8(0));
    QCOMPARE(c0.video_streams[0].pid, quint16(0x1011));
    QCOMPARE(c0.video_streams[0].coding_type, quint8(0x1B));
    QCOMPARE(c0.video_streams[0].format, quint8(6));
    QCOMPARE(c0.video_streams[0].rate, quint8(3));
    QCOMPARE(c0.audio_streams[1].pid, quint16(0x1101));
    QCOMPARE(c0.audio_streams[1].coding_type, quint8(0x81));
    QCOMPARE(c0.audio_streams[1].format, quint8(3));
    QCOMPARE(c0.audio_streams[1].rate, quint8(1));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(c0.audio_streams[1].lang)),
             QByteArray("deu"));

    const BLURAY_CLIP_INFO& c1 = t->clips[1];
    QCOMPARE(c1.audio_stream_count, quint8(1));
    QCOMPARE(c1.pg_stream_count, quint8(1));
    QCOMPARE(c1.pg_streams[0].pid, quint16(0x1200));
    QCOMPARE(c1.pg_streams[0].coding_type, quint8(0x90));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(c1.pg_streams[0].lang)), QByteArray("fra"));

    // One entry mark, a chapter, at the start of each title.
    QCOMPARE(t->mark_count, 2u);
    QCOMPARE(t->chapter_count, 2u);
    QCOMPARE(t->marks[0].type, int(BLURAY_MARK_ENTRY));
    QCOMPARE(t->marks[0].start, Ticks90(0));
    QCOMPARE(t->marks[0].clip_ref, 0u);
    QCOMPARE(t->marks[1].start, Ticks90(60000));
    QCOMPARE(t->marks[1].clip_ref, 1u);
    QCOMPARE(t->chapters[1].start, Ticks90(60000));
    // The last chapter runs to the end of the playlist: 90000 - 60000 = 30000 ms.
    QCOMPARE(t->chapters[1].duration, Ticks90(30000));
}

void TestNavDisc::menuPlaylist() {
    QScopedPointer<Disc> disc(menuDisc());
    QVERIFY(disc->ok);
    Reader r(disc->root());
    QVERIFY(r.bd);
    // Asks by playlist number, so no title list has to be built first. The info still has to be
    // freed, which the list below sees to.
    BLURAY_TITLE_INFO* t = bd_get_playlist_info(r.bd, 0, 0);
    QVERIFY(t);
    TitleInfos keep;
    keep.list.push_back(t);
    QCOMPARE(t->duration, Ticks90(5000));
    // The IG clip 00001 is not a clip of the main path; it appears below as an IG stream of clip
    // 00000, reached through sub-path 0.
    QCOMPARE(t->clip_count, 1u);
    QCOMPARE(QByteArray(t->clips[0].clip_id), QByteArray("00000"));
    QCOMPARE(t->clips[0].video_stream_count, quint8(1));
    QCOMPARE(t->clips[0].audio_stream_count, quint8(1));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(t->clips[0].audio_streams[0].lang)),
             QByteArray("eng"));
    QCOMPARE(t->clips[0].ig_stream_count, quint8(1));
    // The record passed to the playlist writer lists only video and audio, so this stream was
    // added by the writer.
    QCOMPARE(t->clips[0].ig_streams[0].pid, quint16(0x1400));
    QCOMPARE(t->clips[0].ig_streams[0].coding_type, quint8(0x91));
    QCOMPARE(t->clips[0].ig_streams[0].subpath_id, quint8(0));
    QCOMPARE(t->mark_count, 1u);
    QCOMPARE(t->marks[0].start, Ticks90(0));
}

// Checks the IG clip writer by itself, without a disc, field by field through the reader's parser.
void TestNavDisc::menuClipInformation() {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("00001.clpi").toLocal8Bit();
    // A count other than the 32 used for the discs shows that the argument reaches the file.
    QCOMPARE(clipinfo_build_ig(path.constData(), 1234), 0);
    CLPI_CL* cl = bd_read_clpi(path.constData());
    QVERIFY(cl);
    // Frees the parsed data on every way out, since a failed QCOMPARE returns from the function at
    // once.
    struct Free {
        CLPI_CL* cl;
        ~Free() { bd_free_clpi(cl); }
    } release{cl};

    QCOMPARE(cl->type_indicator2, quint32(0x30323030)); // "0200"
    QCOMPARE(cl->clip.clip_stream_type, quint8(1));
    // Differs from the title clips, where titleClipInfo writes 1.
    QCOMPARE(cl->clip.application_type, quint8(5));
    QCOMPARE(cl->clip.is_atc_delta, quint8(0));
    // In bytes per second: 48000000 bits divided by 8.
    QCOMPARE(cl->clip.ts_recording_rate, 6000000u);
    QCOMPARE(cl->clip.num_source_packets, 1234u);
    QCOMPARE(cl->clip.ts_type_info.validity, quint8(0x80));
    QCOMPARE(QByteArray(cl->clip.ts_type_info.format_id), QByteArray("HDMV"));

    QCOMPARE(cl->sequence.num_atc_seq, quint8(1));
    const CLPI_ATC_SEQ& atc = cl->sequence.atc_seq[0];
    QCOMPARE(atc.spn_atc_start, 0u);
    QCOMPARE(atc.num_stc_seq, quint8(1));
    QCOMPARE(atc.offset_stc_id, quint8(0));
    QCOMPARE(atc.stc_seq[0].pcr_pid, quint16(0x1001));
    QCOMPARE(atc.stc_seq[0].spn_stc_start, 0u);
    // The two times lie 1876 ticks of the 45 kHz clock apart, about 41.7 ms.
    QCOMPARE(atc.stc_seq[0].presentation_start_time, 524280u);
    QCOMPARE(atc.stc_seq[0].presentation_end_time, 526156u);

    QCOMPARE(cl->program.num_prog, quint8(1));
    const CLPI_PROG& prog = cl->program.progs[0];
    QCOMPARE(prog.spn_program_sequence_start, 0u);
    QCOMPARE(prog.program_map_pid, quint16(0x0100));
    QCOMPARE(prog.num_streams, quint8(1));
    QCOMPARE(prog.num_groups, quint8(0));
    QCOMPARE(prog.streams[0].pid, quint16(0x1400));
    QCOMPARE(prog.streams[0].coding_type, quint8(0x91));
    QCOMPARE(QByteArray(prog.streams[0].lang), QByteArray("eng"));

    // An IG clip has no entry-point map, while the title clips carry one for their video.
    QCOMPARE(cl->cpi.num_stream_pid, quint8(0));
}

void TestNavDisc::programWithMenus() {
    QScopedPointer<Disc> disc(menuDisc());
    QVERIFY(disc->ok);
    discplayer::Player r(disc->root(), navigationSetup());
    QVERIFY(r.bd);
    // Called with no event, this sets up the reader's event queue. It has to come before bd_play,
    // or the first title events would not be queued.
    bd_get_event(r.bd, nullptr);

    // First Playback sets the menu register to 0 and jumps to the Top Menu,
    // which plays the playlist of menu 0.
    QVERIFY(bd_play(r.bd));
    // The expected list is a subsequence, so further events in between, such as other play items,
    // do no harm.
    QList<Event> events = navigationEvents(r, 20);
    QVERIFY2(inOrder(events, {{BD_EVENT_TITLE, BLURAY_TITLE_FIRST_PLAY},
                              {BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU},
                              {BD_EVENT_PLAYLIST, 0}}),
             qPrintable(describe(events)));

    // Title 2 plays its own item of the titles' playlist.
    QVERIFY(bd_play_title(r.bd, 2));
    // Play items count from 0, so title 2 is item 1 of playlist 1; playlist 0 is the menu's.
    events = navigationEvents(r, 20);
    QVERIFY2(inOrder(events, {{BD_EVENT_TITLE, 2}, {BD_EVENT_PLAYLIST, 1}, {BD_EVENT_PLAYITEM, 1}}),
             qPrintable(describe(events)));
    // inOrder ignores events it does not look for, so an HDMV error needs a check of its own.
    QVERIFY2(!events.contains({BD_EVENT_ERROR, BD_ERROR_HDMV}), qPrintable(describe(events)));
}

// With no menus the numbering starts at 0 for both: the titles' playlist is 00000 and the clips
// are 00000 to 00002.
void TestNavDisc::discWithoutMenus() {
    Disc disc(0,
              {Streams{h264(), ac3(0x1100, "eng")}, Streams{h264(), ac3(0x1100, "eng")},
               Streams{h264(), ac3(0x1100, "eng")}},
              {{0, 1000}, {0, 2000}, {0, 3000}});
    QVERIFY(disc.ok);
    Reader r(disc.root());
    QVERIFY(r.bd);
    const BLURAY_DISC_INFO* info = bd_get_disc_info(r.bd);
    QCOMPARE(info->bluray_detected, quint8(1));
    QCOMPARE(info->num_hdmv_titles, 3u);
    QCOMPARE(info->first_play->id_ref, 0u);
    // The Top Menu keeps object 1 even on a disc without menus, so the titles' objects still start
    // at 2.
    QCOMPARE(info->top_menu->id_ref, 1u);
    for (quint32 t = 1; t <= 3; ++t)
        QCOMPARE(info->titles[t]->id_ref, t + 1);

    // The call also builds the title list that findPlaylist goes through, so it is needed for more
    // than the count.
    QCOMPARE(bd_get_titles(r.bd, TITLES_ALL, 0), 1u);
    TitleInfos infos;
    const BLURAY_TITLE_INFO* t = findPlaylist(r.bd, 1, 0, infos.list);
    QVERIFY(t);
    QCOMPARE(t->clip_count, 3u);
    QCOMPARE(QByteArray(t->clips[0].clip_id), QByteArray("00000"));
    QCOMPARE(QByteArray(t->clips[2].clip_id), QByteArray("00002"));
    QCOMPARE(t->duration, Ticks90(6000));
    QCOMPARE(t->mark_count, 3u);
    // The third title starts after the first two: 1000 + 2000 = 3000 ms.
    QCOMPARE(t->marks[2].start, Ticks90(3000));
    QCOMPARE(t->marks[2].clip_ref, 2u);
}

void TestNavDisc::titleStreamsInAnyOrder() {
    // Audio listed before video, with a text subtitle and a stream of no known
    // class in between: the reader still finds each stream where it belongs.
    Disc disc(0,
              {Streams{ac3(0x1100, "eng"), stream(5, 0x1800, 0x92, 0, 0, "eng"),
                       stream(0, 0x1B00, 0x24, 8, 1), h264(), pg(0x1200, "deu")}},
              {{0, 1000}});
    QVERIFY(disc.ok);
    Reader r(disc.root());
    QVERIFY(r.bd);
    BLURAY_TITLE_INFO* t = bd_get_playlist_info(r.bd, 0, 0);
    QVERIFY(t);
    TitleInfos keep;
    keep.list.push_back(t);
    const BLURAY_CLIP_INFO& c = t->clips[0];
    // Five streams went in and three are counted here: the text subtitle and the stream of class 0
    // must not raise any of the four counts.
    QCOMPARE(c.video_stream_count, quint8(1));
    QCOMPARE(c.video_streams[0].pid, quint16(0x1011));
    QCOMPARE(c.audio_stream_count, quint8(1));
    QCOMPARE(c.audio_streams[0].pid, quint16(0x1100));
    QCOMPARE(c.pg_stream_count, quint8(1));
    QCOMPARE(c.pg_streams[0].pid, quint16(0x1200));
    QCOMPARE(c.ig_stream_count, quint8(0));
}

// Uses three titles so that the play item number tells them apart. The lengths differ as well.
void TestNavDisc::programWithoutMenus() {
    Disc disc(0,
              {Streams{h264(), ac3(0x1100, "eng")}, Streams{h264(), ac3(0x1100, "eng")},
               Streams{h264(), ac3(0x1100, "eng")}},
              {{0, 1000}, {0, 2000}, {0, 3000}});
    QVERIFY(disc.ok);
    discplayer::Player r(disc.root(), navigationSetup());
    QVERIFY(r.bd);
    bd_get_event(r.bd, nullptr);

    // First Playback goes through the Top Menu to title 1, which plays from mark 0.
    QVERIFY(bd_play(r.bd));
    // With no menu to show, the Top Menu object passes control on, so three title events come
    // before the playlist starts.
    QList<Event> events = navigationEvents(r, 20);
    QVERIFY2(inOrder(events, {{BD_EVENT_TITLE, BLURAY_TITLE_FIRST_PLAY},
                              {BD_EVENT_TITLE, BLURAY_TITLE_TOP_MENU},
                              {BD_EVENT_TITLE, 1},
                              {BD_EVENT_PLAYLIST, 0},
                              {BD_EVENT_PLAYITEM, 0}}),
             qPrintable(describe(events)));

    // Title 3 starts at its own mark, on the third play item.
    QVERIFY(bd_play_title(r.bd, 3));
    // Title 3 shares playlist 0 with the others; what sets it apart is item 2, counted from 0.
    events = navigationEvents(r, 20);
    QVERIFY2(inOrder(events, {{BD_EVENT_TITLE, 3}, {BD_EVENT_PLAYLIST, 0}, {BD_EVENT_PLAYITEM, 2}}),
             qPrintable(describe(events)));
}

QTEST_GUILESS_MAIN(TestNavDisc)
#include "tst_navdisc.moc"
