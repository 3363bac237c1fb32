/*
 * Calls the bdnav writers for index, movie object, playlist and clip information files, then reads
 * the results back and compares them with bytes spelled out here as hex. Small builders make the
 * stream and clip records that go in, while be16, be32 and movieObjects take the written files
 * apart. Tests with a _data partner run once per table row; the others run once. A file test
 * writes into its own QTemporaryDir, so the tests share no files and need no order. Later tests
 * cover the failure side: bad arguments or an unwritable path must return -1.
 */
#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/movieobject.h>
#include <bdforge/bdnav/playlist.h>

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces in the expected
// strings only mark field borders and do not count as bytes.
QByteArray hex(const QByteArray& text) {
    return QByteArray::fromHex(text);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so a missing output shows up as a failed size
    // or content comparison in the caller.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Reads a big-endian value at a byte offset without checking the size, so the caller must know
// that both bytes exist. The cast through quint8 matters because char may be signed: a byte such
// as 0xc8 would otherwise spread its sign bit over the upper half.
quint32 be16(const QByteArray& b, int at) {
    return quint32(quint8(b[at])) << 8 | quint8(b[at + 1]);
}
quint32 be32(const QByteArray& b, int at) {
    return be16(b, at) << 16 | be16(b, at + 2);
}

// Builds a zeroed record with a fixed 1920x1080 size. Because of the memset, a missing or short
// language leaves zero bytes in lang.
tagPLAYLIST_STREAM stream(unsigned cls, unsigned short pid, unsigned char coding,
                          unsigned char format, unsigned char rate, const char* lang = "") {
    tagPLAYLIST_STREAM s;
    std::memset(&s, 0, sizeof s);
    s.stream_class = cls;
    s.pid = pid;
    s.coding_type = coding;
    s.format = format;
    s.rate = rate;
    s.width = 1920;
    s.height = 1080;
    for (int i = 0; i < 3 && lang[i]; ++i) // three letters, no terminating zero
        s.lang[i] = lang[i];
    return s;
}

// A clip record over streams kept alive by the caller.
tagPLAYLIST_VIDEO clip(unsigned inMs, unsigned outMs, std::vector<tagPLAYLIST_STREAM>& streams) {
    tagPLAYLIST_VIDEO v;
    // Times go in as milliseconds, while the written files hold 45 ticks per millisecond: 1000
    // becomes 45000, or 0000afc8. The record borrows the vector's storage, so the vector must not
    // grow while the record is in use.
    v.in_time = inMs;
    v.out_time = outMs;
    v.stream_count = static_cast<unsigned short>(streams.size());
    // An empty vector gives a null pointer together with a count of 0, the input that
    // menuPlaylistRejectsRecordWithoutStreams relies on.
    v.streams = streams.empty() ? nullptr : streams.data();
    return v;
}

tagPLAYLIST_STREAM h264() {
    // Format 6 and rate 3 share one byte in a playlist's stream entry and appear there as 63; the
    // pair 3 and 1 used by ac3 appears as 31.
    return stream(1, 0x1011, 0x1B, 6, 3);
}
tagPLAYLIST_STREAM ac3(unsigned short pid, const char* lang) {
    return stream(2, pid, 0x81, 3, 1, lang);
}

// Splits MovieObject.bdmv into its objects' command bytes (flags must be 0).
QList<QByteArray> movieObjects(const QByteArray& file, QString* error) {
    // Walks the objects from byte 50, right after the 16-bit count at 48. An object is a 4-byte
    // head, made of flags and a command count, followed by 12 bytes per command, so two commands
    // take 28 bytes. The caller passes in an empty error string and treats any text in it as
    // failure.
    QList<QByteArray> objects;
    const int count = int(be16(file, 48));
    int at = 50;
    for (int i = 0; i < count; ++i) {
        // Covers the 4-byte head only. If the commands themselves are cut short, mid returns fewer
        // bytes and the position runs beyond the file's size, which the comparison after the loop
        // reports as a negative number of bytes.
        if (at + 4 > file.size()) {
            *error = QStringLiteral("object %1 runs past the end").arg(i);
            return objects;
        }
        if (be16(file, at) != 0)
            *error = QStringLiteral("object %1 has flags").arg(i);
        const int commands = int(be16(file, at + 2));
        objects.append(file.mid(at + 4, 12 * commands));
        at += 4 + 12 * commands;
    }
    if (at != file.size())
        *error = QStringLiteral("%1 bytes after the last object").arg(file.size() - at);
    return objects;
}

using Writer = std::function<int(const QString& path)>;
using ObjectBytes = QMap<int, QByteArray>;

} // namespace

// QTest::addColumn and QFETCH pass values through the meta-type system, so these column types must
// be declared to it. The macro specialises a Qt template and therefore has to stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Writer)
Q_DECLARE_METATYPE(ObjectBytes)
using MenuRecords = QVector<QPair<int, int>>;
Q_DECLARE_METATYPE(MenuRecords)

class TestNavFiles : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs private slots as tests and takes a slot with the same name plus _data as the
    // table for that test. Renaming one of a pair without the other leaves the test without its
    // rows.
    void indexLayout_data();
    void indexLayout();
    void movieObjectPrograms_data();
    void movieObjectPrograms();
    void discProgram_data();
    void discProgram();
    void discProgramWithoutMenusIsThePlainOne();
    void menuPlaylistBytes();
    void menuPlaylistClipNames();
    void menuPlaylistRejectsRecordWithoutStreams();
    void titlesPlaylistWithoutTitles();
    void titlesPlaylistLengths();
    void titlesPlaylistClipNumbers_data();
    void titlesPlaylistClipNumbers();
    void titlesPlaylistStreamEntries();
    void titlesPlaylistGroupsEntriesByClass();
    void titlesWriterMatchesTitlesPlaylist_data();
    void titlesWriterMatchesTitlesPlaylist();
    void titlesWriterMarks();
    void menuClipInfoBytes();
    void mapEntryFlags_data();
    void mapEntryFlags();
    void writersReportFailure_data();
    void writersReportFailure();
    void writersRejectMissingRecords();
};

void TestNavFiles::indexLayout_data() {
    QTest::addColumn<unsigned>("titles");
    QTest::newRow("no titles") << 0u;
    QTest::newRow("3 titles") << 3u;
    // A count above 255 makes both bytes of the title count and of the object numbers matter; the
    // last entry then names object 301.
    QTest::newRow("300 titles") << 300u;
}

void TestNavFiles::indexLayout() {
    QFETCH(unsigned, titles);
    QTemporaryDir dir;
    const QString path = dir.filePath("index.bdmv");
    QCOMPARE(index_build(path, titles), 0);
    const QByteArray b = readAll(path);

    // The fixed start is 78 bytes long, and its third word, 0000004e, is that same 78: the offset
    // where the index table begins. The word 00000022 is the length of the 34 bytes that follow
    // it.
    const QByteArray header = hex("494e4458 30323030 0000004e 00000000"
                                  "000000000000000000000000000000000000000000000000"
                                  "00000022 0000"
                                  "564f524e4920534f46545741524520434f2e2c4c54442e" // provider
                                  "000000000000000000");
    // The fixed part is 78 bytes of header, a 4-byte length, two 12-byte entries and a 2-byte
    // title count, which makes 108. A title adds 12, so 3 titles give 144 bytes.
    QCOMPARE(b.size(), int(108 + 12 * titles));
    QCOMPARE(b.left(78).toHex(' '), header.toHex(' '));
    // The length does not count its own 4 bytes: two entries of 12 and the 2-byte count make 26
    // before any title.
    QCOMPARE(be32(b, 78), 26 + 12 * titles);
    QCOMPARE(b.mid(82, 24).toHex(' '), hex("40000000 0000 0000 00000000"
                                           "40000000 4000 0001 00000000")
                                           .toHex(' '));
    QCOMPARE(be16(b, 106), titles);
    for (unsigned i = 0; i < titles; ++i) {
        const QByteArray entry = b.mid(int(108 + 12 * i), 12);
        QCOMPARE(be32(entry, 0), 0x40000000u);
        QCOMPARE(be16(entry, 4), 0u);
        // Objects 0 and 1 belong to the two fixed entries, so title i refers to object i + 2. The
        // movie object tests expect the same numbering, and the two files must agree on it.
        QCOMPARE(be16(entry, 6), i + 2);
        QCOMPARE(be32(entry, 8), 0u);
    }
}

void TestNavFiles::movieObjectPrograms_data() {
    QTest::addColumn<unsigned>("titles");
    QTest::addColumn<int>("lastMenuIndex");
    QTest::addColumn<bool>("noMenu");
    QTest::addColumn<quint32>("blockLength");
    // Expected command bytes of some objects, by object number.
    QTest::addColumn<ObjectBytes>("objects");

    // The fixed programs are spelled out once and reused by the rows. A command is 12 bytes, or 24
    // hex digits, so firstPlay has two commands and topMenu has three.
    const QByteArray jumpTopMenu = hex("218100000000000000000000");
    const QByteArray firstPlay = hex("504000010000006500000000") + jumpTopMenu;
    const QByteArray topMenu = hex("500000010000006400000065"
                                   "220000000000006400000000"
                                   "208100000000000100000000");

    // The block length of 74 is 4 zero bytes, a 2-byte count, 28 bytes for object 0 and 40 for
    // object 1. A title adds 28, hence 74 + 56 for two titles.
    QTest::newRow("menus, no titles")
        << 0u << 0 << false << quint32(74) << ObjectBytes{{0, firstPlay}, {1, topMenu}};
    // The last menu index is 2, and the title commands carry 3, one more than that index, followed
    // by the title's own number, 0 or 1.
    QTest::newRow("3 menus, 2 titles")
        << 2u << 2 << false << quint32(74 + 56)
        << ObjectBytes{{0, firstPlay},
                       {1, topMenu},
                       {2, hex("42c100000000000300000000") + jumpTopMenu},
                       {3, hex("42c100000000000300000001") + jumpTopMenu}};
    // Without menus both fixed objects shrink to one command, so the block is 4 + 2 + 16 + 16 = 38
    // bytes plus 56 for two titles, which gives 94.
    QTest::newRow("no menus, 2 titles")
        << 2u << 0 << true << quint32(94)
        << ObjectBytes{{0, jumpTopMenu},
                       {1, hex("218100000000000100000000")},
                       {2, hex("42c200000000000000000000") + jumpTopMenu},
                       {3, hex("42c200000000000000000001") + jumpTopMenu}};
    // Title index 300 is 0x012c and sits in object 302. Its upper byte is not zero, so a writer
    // that kept only the low byte would fail here.
    QTest::newRow("title index 300 is 16 bits")
        << 301u << 0 << false << quint32(74 + 28 * 301)
        << ObjectBytes{{302, hex("42c10000000000010000012c") + jumpTopMenu}};
    // The last menu index of 5 must leave no trace when noMenu is set: the title command still
    // carries 0 in the place where the menu rows have index plus one.
    QTest::newRow("no menus, title index 300")
        << 301u << 5 << true << quint32(38 + 28 * 301)
        << ObjectBytes{{302, hex("42c20000000000000000012c") + jumpTopMenu}};
}

void TestNavFiles::movieObjectPrograms() {
    QFETCH(unsigned, titles);
    QFETCH(int, lastMenuIndex);
    QFETCH(bool, noMenu);
    QFETCH(quint32, blockLength);
    QFETCH(ObjectBytes, objects);

    QTemporaryDir dir;
    const QString path = dir.filePath("MovieObject.bdmv");
    QCOMPARE(movieobject_build(path, titles, static_cast<unsigned short>(lastMenuIndex), noMenu),
             0);
    const QByteArray b = readAll(path);

    // The fixed start is 12 given bytes and 28 zero bytes; the 56 characters are hex digits, two
    // per byte.
    QCOMPARE(b.left(40).toHex(), hex("4d4f424a 30323030 00000000").toHex() + QByteArray(56, '0'));
    QCOMPARE(be32(b, 40), blockLength);
    // The length at byte 40 counts what comes after it, so the file is 44 bytes longer than the
    // block.
    QCOMPARE(b.size(), int(44 + blockLength));
    QCOMPARE(be32(b, 44), 0u);
    QCOMPARE(be16(b, 48), titles + 2);

    QString error;
    const QList<QByteArray> parsed = movieObjects(b, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(parsed.size(), int(titles + 2));
    // Title objects all have two commands; the fixed ones have their own size.
    QCOMPARE(parsed[0].size(), noMenu ? 12 : 24);
    // One command is 12 bytes, so these sizes mean one command in either fixed object without
    // menus, and two and three commands with them.
    QCOMPARE(parsed[1].size(), noMenu ? 12 : 36);
    for (unsigned i = 0; i < titles; ++i)
        QCOMPARE(parsed[int(i + 2)].size(), 24);
    // A row may list just the objects it cares about; the size checks above still cover the other
    // objects.
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        QCOMPARE(parsed[it.key()].toHex(' '), it.value().toHex(' '));
}

void TestNavFiles::discProgram_data() {
    QTest::addColumn<unsigned>("titles");
    QTest::addColumn<unsigned>("menus");
    QTest::addColumn<QVector<unsigned short>>("marks");
    // Per menu: keep selection (0/1) and entry button; empty for no menu records.
    QTest::addColumn<MenuRecords>("menuRecords");
    QTest::addColumn<ObjectBytes>("objects");

    const QByteArray jumpTopMenu = hex("218100000000000000000000");
    const QByteArray firstPlay = hex("504000010000006500000000") + jumpTopMenu;
    const QByteArray topMenu = hex("500000010000006400000065"
                                   "220000000000006400000000"
                                   "208100000000000100000000");

    // Playlist numbers follow the menus' with one number between: title i plays menus + 1 + i, so
    // with 2 menus the titles play 3 and 4.
    QTest::newRow("2 menus, 2 titles: each title plays its own playlist")
        << 2u << 2u << QVector<unsigned short>{} << MenuRecords{}
        << ObjectBytes{{0, firstPlay},
                       {1, topMenu},
                       {2, hex("228000000000000300000000") + jumpTopMenu},
                       {3, hex("228000000000000400000000") + jumpTopMenu}};
    // The entry buttons 3 and 1 differ from zero on purpose. With the keep flag at 0 they must not
    // show up in the programs, which stay the plain ones.
    QTest::newRow("menu records that keep nothing change nothing")
        << 1u << 2u << QVector<unsigned short>{} << MenuRecords{{0, 3}, {0, 1}}
        << ObjectBytes{
               {0, firstPlay}, {1, topMenu}, {2, hex("228000000000000300000000") + jumpTopMenu}};
    // One menu gives 1 + 1 + 300 = 302, or 0x012e. That this equals the object number is a
    // coincidence of having a single menu; in the 2-menu row object 2 plays playlist 3.
    QTest::newRow("title index 300 plays playlist 302")
        << 301u << 1u << QVector<unsigned short>{} << MenuRecords{}
        << ObjectBytes{{302, hex("228000000000012e00000000") + jumpTopMenu}};
    // The marks are not evenly spaced, so a writer that used the title number instead of the given
    // mark would write 1 and 2 where 4 and 5 are expected.
    QTest::newRow("no menus, marks of the titles' starts")
        << 3u << 0u << QVector<unsigned short>{0, 4, 5} << MenuRecords{}
        << ObjectBytes{{0, jumpTopMenu},
                       {1, hex("218100000000000100000000")},
                       {2, hex("42c200000000000000000000") + jumpTopMenu},
                       {3, hex("42c200000000000000000004") + jumpTopMenu},
                       {4, hex("42c200000000000000000005") + jumpTopMenu}};
    // Menu 1 keeps its selection and is entered on button 2: the Top Menu
    // selects it when register 101 names menu 1, or after a title the button
    // saved in register 102 (register 103 is 1), then loops from its
    // Play_List; a title saves PSR 10 and sets register 103 first.
    QTest::newRow("second menu keeps its selection")
        << 2u << 2u << QVector<unsigned short>{} << MenuRecords{{0, 0}, {1, 2}}
        << ObjectBytes{{0, hex("504000010000006500000000"
                               "504000010000006700000000") +
                               jumpTopMenu},
                       {1, hex("500000010000006400000065"
                               "484002000000006500000001"
                               "51c000038000000200000000"
                               "484002000000006700000001"
                               "510000038000006600000000"
                               "504000010000006700000000"
                               "220000000000006400000000"
                               "208100000000000600000000")},
                       {2, hex("50000001000000668000000a"
                               "504000010000006700000001"
                               "228000000000000300000000") +
                               jumpTopMenu},
                       {3, hex("50000001000000668000000a"
                               "504000010000006700000001"
                               "228000000000000400000000") +
                               jumpTopMenu}};
}

void TestNavFiles::discProgram() {
    QFETCH(unsigned, titles);
    QFETCH(unsigned, menus);
    QFETCH(QVector<unsigned short>, marks);
    QFETCH(MenuRecords, menuRecords);
    QFETCH(ObjectBytes, objects);

    // The records are all in the vector before its address is taken below; adding one later could
    // move them and leave disc.menus dangling.
    std::vector<tagMOVIEOBJECT_MENU> records;
    for (const auto& r : menuRecords)
        records.push_back(tagMOVIEOBJECT_MENU{static_cast<unsigned char>(r.first),
                                              static_cast<unsigned short>(r.second)});
    // The empty braces zero the members that are not set below.
    tagMOVIEOBJECT_DISC disc = {};
    disc.title_count = titles;
    disc.menu_count = menus;
    // Empty tables are passed as null pointers, which stand for no marks and no menu records.
    disc.title_marks = marks.isEmpty() ? nullptr : marks.constData();
    disc.menus = records.empty() ? nullptr : records.data();

    QTemporaryDir dir;
    const QString path = dir.filePath("MovieObject.bdmv");
    QCOMPARE(movieobject_build_disc(path, &disc), 0);
    const QByteArray b = readAll(path);
    QCOMPARE(b.left(40).toHex(), hex("4d4f424a 30323030 00000000").toHex() + QByteArray(56, '0'));
    // Here the length is checked against the file itself instead of a table value, because the
    // programs vary in size with the menu records.
    QCOMPARE(int(be32(b, 40)), b.size() - 44);
    QCOMPARE(be16(b, 48), titles + 2);
    QString error;
    const QList<QByteArray> parsed = movieObjects(b, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(parsed.size(), int(titles + 2));
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        QCOMPARE(parsed[it.key()].toHex(' '), it.value().toHex(' '));

    // A null disc is refused even though the path is usable and already holds a file.
    QCOMPARE(movieobject_build_disc(path, nullptr), -1);
}

// Without menus and without marks the program is the one of movieobject_build.
void TestNavFiles::discProgramWithoutMenusIsThePlainOne() {
    QTemporaryDir dir;
    // With no marks given, title i is played by mark number i, which is what movieobject_build
    // writes when noMenu is set.
    tagMOVIEOBJECT_DISC disc = {3, 0, nullptr, nullptr, nullptr};
    QCOMPARE(movieobject_build_disc(dir.filePath("a"), &disc), 0);
    QCOMPARE(movieobject_build(dir.filePath("b"), 3, 0, true), 0);
    QCOMPARE(readAll(dir.filePath("a")), readAll(dir.filePath("b")));
}

void TestNavFiles::titlesWriterMatchesTitlesPlaylist_data() {
    QTest::addColumn<bool>("noMenu");
    QTest::addColumn<unsigned>("lastMenuIndex");
    QTest::newRow("no menus") << true << 0u;
    QTest::newRow("three menus") << false << 2u;
}

// The titles' playlist written through the general writer keeps its bytes.
void TestNavFiles::titlesWriterMatchesTitlesPlaylist() {
    QFETCH(bool, noMenu);
    QFETCH(unsigned, lastMenuIndex);
    std::vector<tagPLAYLIST_STREAM> first{h264(), ac3(0x1100, "eng")};
    std::vector<tagPLAYLIST_STREAM> second{h264(), stream(3, 0x1200, 0x90, 0, 0, "eng")};
    tagPLAYLIST_VIDEO titles[] = {clip(100, 60000, first), clip(500, 1500, second)};
    // A menu takes two clip numbers, so the titles start after them: with last menu index 2 the
    // menus use 0 to 5 and the base is 6. playlist_build_video works this out itself, while
    // playlist_build_titles is told the numbers.
    const unsigned base = noMenu ? 0 : 2 * lastMenuIndex + 2;
    const unsigned clips[] = {base, base + 1};
    // A mark is a play item and a time in 45 kHz ticks. These are the in times of the two titles,
    // 4500 and 22500, matching the marks that playlist_build_video makes by itself.
    const tagPLAYLIST_MARK marks[] = {{0, 100 * 45}, {1, 500 * 45}};
    QTemporaryDir dir;
    const QByteArray a = dir.filePath("a").toLocal8Bit();
    const QByteArray b = dir.filePath("b").toLocal8Bit();
    QCOMPARE(playlist_build_video(a.constData(), titles, 2, lastMenuIndex, noMenu), 0);
    QCOMPARE(playlist_build_titles(b.constData(), titles, clips, 2, marks, 2), 0);
    QCOMPARE(readAll(dir.filePath("b")).toHex(' '), readAll(dir.filePath("a")).toHex(' '));
}

// Marks go out in the order given, each on its play item; a mark on an item
// the playlist lacks is refused before anything is written.
void TestNavFiles::titlesWriterMarks() {
    std::vector<tagPLAYLIST_STREAM> streams{h264()};
    tagPLAYLIST_VIDEO title = clip(1000, 61000, streams);
    const unsigned clip7 = 7;
    // Mark times are on the clip's own clock and not relative to the in time: the first equals the
    // in time of 1000 ms, and 31000 * 45 = 1395000 is written as 00154938.
    const tagPLAYLIST_MARK marks[] = {{0, 1000 * 45}, {0, 31000 * 45}, {0, 60000 * 45}};
    QTemporaryDir dir;
    const QString path = dir.filePath("00009.mpls");
    QCOMPARE(playlist_build_titles(path.toLocal8Bit().constData(), &title, &clip7, 1, marks, 3), 0);
    const QByteArray b = readAll(path);
    // The first play item starts at byte 68 with a 2-byte length, then the five-digit clip name.
    // The name comes from the clip number 7 and not from the playlist's file name.
    QCOMPARE(b.mid(68 + 2, 5), QByteArray("00007"));
    const int markStart = int(be32(b, 12));
    // The mark block's length leaves out its own 4 bytes: a 2-byte count and three marks of 14
    // bytes make 44.
    QCOMPARE(be32(b, markStart), 2u + 3 * 14);
    QCOMPARE(be16(b, markStart + 4), 3u);
    QCOMPARE(b.mid(markStart + 6).toHex(' '), hex("0001 0000 0000afc8 ffff 00000000"
                                                  "0001 0000 00154938 ffff 00000000"
                                                  "0001 0000 002932e0 ffff 00000000")
                                                  .toHex(' '));
    QCOMPARE(b.size(), markStart + 6 + 3 * 14);

    const QString bad = dir.filePath("bad.mpls");
    // The playlist has a single item, so item 0 is valid and item 1 is the first number out of
    // range.
    const tagPLAYLIST_MARK beyond[] = {{0, 0}, {1, 0}};
    QCOMPARE(playlist_build_titles(bad.toLocal8Bit().constData(), &title, &clip7, 1, beyond, 2),
             -1);
    QVERIFY(!QFile::exists(bad));
    // Clip numbers are required as soon as there is a title, so a null array returns -1.
    QCOMPARE(playlist_build_titles(bad.toLocal8Bit().constData(), &title, nullptr, 1, marks, 1),
             -1);
}

void TestNavFiles::menuPlaylistBytes() {
    std::vector<tagPLAYLIST_STREAM> streams{h264(), ac3(0x1100, "eng"),
                                            stream(2, 0x1101, 0x80, 6, 4, "fra")};
    tagPLAYLIST_VIDEO menu = clip(1000, 31000, streams);
    QTemporaryDir dir;
    const QString path = dir.filePath("00000.mpls");
    QCOMPARE(playlist_build_menu(path.toLocal8Bit().constData(), &menu, 0), 0);

    // The offsets can be checked by hand. The playlist block starts at 58 (0x3a) and takes 4 + 160
    // bytes, which puts the marks at 222 (0xde); 20 bytes of marks end the file at 242. The caller
    // passes three streams, but the table holds four entries, since the writer adds the
    // interactive graphics entry itself. That is why the table length is 14 + 4 * 16 = 78.
    const QByteArray expected =
        hex("4d504c53 30323030 0000003a 000000de 00000000"       // header, marks at 222
            "0000000000000000000000000000000000000000"           // reserved
            "0000000e 00 01 0000 0000000000000000 0000"          // application info
            "000000a0 0000 0001 0001"                            // 160 bytes, 1 item, 1 sub-path
            "0070 3030303030 4d325453 0001 00 0000afc8 00154938" // item 112 bytes, 00000
            "0000000000000000 00 00 0000"                        // UO mask, still
            "004e 0000 01 02 00 01 000000 0000000000"            // stream table 78, counts
            "09 01 1011 000000000000 05 1b 63 000000"            // video
            "09 01 1100 000000000000 05 81 31 656e67"            // audio eng
            "09 01 1101 000000000000 05 80 64 667261"            // audio fra
            "09 02 00 00 1400 00000000 05 91 00000000"           // interactive graphics
            "00000024 00 03 0000 00 01"                          // IG menu sub-path
            "001c 3030303031 4d325453 00000002 00 0000afc8 00154938" // sub-play item on 00001
            "0000 00000000"                                          // sync item and time
            "00000010 0001 00 01 0000 0000afc8 ffff 00000000");      // one mark at in time
    const QByteArray b = readAll(path);
    QCOMPARE(b.size(), 242);
    QCOMPARE(b.toHex(' '), expected.toHex(' '));
}

void TestNavFiles::menuPlaylistClipNames() {
    std::vector<tagPLAYLIST_STREAM> streams{h264()};
    tagPLAYLIST_VIDEO menu = clip(0, 1000, streams);
    QTemporaryDir dir;
    const QString path = dir.filePath("00001.mpls");
    QCOMPARE(playlist_build_menu(path.toLocal8Bit().constData(), &menu, 1), 0);
    const QByteArray b = readAll(path);
    // One stream: 68 + 50 + 32 + 10 + 30 + 20 bytes; audio count 0.
    QCOMPARE(b.size(), 210);
    // Menu n uses clip 2n for its picture and 2n + 1 for its graphics, so menu 1 names 00002 in
    // the play item and 00003 in the sub-path.
    QCOMPARE(b.mid(70, 9), QByteArray("00002M2TS"));
    // The counts stand 38 bytes into the item, in the order video, audio, presentation graphics,
    // interactive graphics.
    QCOMPARE(b.mid(106, 4).toHex(), QByteArray("01000001"));
    // The play item ends at 68 + 50 + 32 = 150. The sub-path head takes 10 bytes, and the sub-play
    // item's own length 2 more, before the clip name.
    QCOMPARE(b.mid(150 + 10 + 2, 9), QByteArray("00003M2TS"));
}

void TestNavFiles::menuPlaylistRejectsRecordWithoutStreams() {
    // The table would claim 255 audio streams that are not there.
    std::vector<tagPLAYLIST_STREAM> none;
    tagPLAYLIST_VIDEO menu = clip(0, 1000, none);
    QTemporaryDir dir;
    const QString path = dir.filePath("00000.mpls");
    QCOMPARE(playlist_build_menu(path.toLocal8Bit().constData(), &menu, 0), -1);
    // The record must be refused before the file is opened, so that no empty playlist is left
    // behind.
    QVERIFY(!QFile::exists(path));
}

void TestNavFiles::titlesPlaylistWithoutTitles() {
    QTemporaryDir dir;
    const QString path = dir.filePath("00000.mpls");
    // A null array is accepted here because the count is 0; writersRejectMissingRecords shows the
    // same null refused with a count of 1.
    QCOMPARE(playlist_build_video(path.toLocal8Bit().constData(), nullptr, 0, 0, true), 0);
    // With no items the playlist block is 4 + 6 bytes, so the marks start at 58 + 10 = 68 (0x44),
    // and the mark block holds a count of zero.
    const QByteArray expected = hex("4d504c53 30323030 0000003a 00000044 00000000"
                                    "0000000000000000000000000000000000000000"
                                    "0000000e 00 01 0000 0000000000000000 0000"
                                    "00000006 0000 0000 0000"
                                    "00000002 0000");
    QCOMPARE(readAll(path).toHex(' '), expected.toHex(' '));
}

void TestNavFiles::titlesPlaylistLengths() {
    // The two titles have three and four streams, so their items differ in length and an offset
    // computed from the wrong item would show.
    std::vector<tagPLAYLIST_STREAM> first{h264(), ac3(0x1100, "eng"), ac3(0x1101, "deu")};
    std::vector<tagPLAYLIST_STREAM> second{h264(), ac3(0x1100, "eng"), ac3(0x1101, "fra"),
                                           stream(3, 0x1200, 0x90, 0, 0, "eng")};
    tagPLAYLIST_VIDEO titles[] = {clip(0, 60000, first), clip(500, 1500, second)};
    QTemporaryDir dir;
    const QString path = dir.filePath("00001.mpls");
    QCOMPARE(playlist_build_video(path.toLocal8Bit().constData(), titles, 2, 0, false), 0);
    const QByteArray b = readAll(path);

    // 58 bytes come before the playlist block, which is 4 + 218 bytes long. The 218 are 6 bytes of
    // head plus items of 98 and 114 bytes.
    QCOMPARE(be32(b, 12), 280u); // mark block start
    QCOMPARE(be32(b, 58), 218u); // playlist block length
    QCOMPARE(be16(b, 64), 2u);
    QCOMPARE(be16(b, 66), 0u);

    const int item0 = 68;
    // An item is 50 fixed bytes and 16 per stream. Three streams give 98, and the stored length
    // leaves out its own 2 bytes.
    QCOMPARE(be16(b, item0), 96u); // 98 bytes in all
    QCOMPARE(be32(b, item0 + 14), 0u);
    QCOMPARE(b.mid(item0 + 18, 4).toHex(), QByteArray("002932e0")); // 60 s at 45 kHz
    QCOMPARE(be16(b, item0 + 34), 14u + 48);
    // The audio count is 2 because the item has two ac3 streams; the second item adds a graphics
    // stream, which raises the third count to 1.
    QCOMPARE(b.mid(item0 + 38, 4).toHex(), QByteArray("01020000"));

    const int item1 = item0 + 98;
    QCOMPARE(be16(b, item1), 112u); // 114 bytes in all
    QCOMPARE(be32(b, item1 + 14), 500u * 45);
    QCOMPARE(be32(b, item1 + 18), 1500u * 45);
    QCOMPARE(be16(b, item1 + 34), 14u + 64);
    QCOMPARE(b.mid(item1 + 38, 4).toHex(), QByteArray("01020100"));

    QCOMPARE(b.size(), 280 + 4 + 30);
    // Each title has one mark at its in time on its own item: 0 for the first and 500 * 45 =
    // 22500, or 000057e4, for the second.
    QCOMPARE(b.mid(280).toHex(' '), hex("0000001e 0002"
                                        "00 01 0000 00000000 ffff 00000000"
                                        "00 01 0001 000057e4 ffff 00000000")
                                        .toHex(' '));
}

void TestNavFiles::titlesPlaylistClipNumbers_data() {
    QTest::addColumn<int>("lastMenuIndex");
    QTest::addColumn<bool>("noMenu");
    QTest::addColumn<QByteArray>("firstClip");
    QTest::addColumn<QByteArray>("secondClip");
    // Two clip numbers are set aside per menu, so the first title's clip is 0 without menus, 2
    // with one menu and 4 with two. The index 0 appears in two rows, and noMenu alone tells them
    // apart.
    QTest::newRow("no menus") << 0 << true << QByteArray("00000") << QByteArray("00001");
    QTest::newRow("1 menu") << 0 << false << QByteArray("00002") << QByteArray("00003");
    QTest::newRow("2 menus") << 1 << false << QByteArray("00004") << QByteArray("00005");
}

void TestNavFiles::titlesPlaylistClipNumbers() {
    QFETCH(int, lastMenuIndex);
    QFETCH(bool, noMenu);
    QFETCH(QByteArray, firstClip);
    QFETCH(QByteArray, secondClip);
    std::vector<tagPLAYLIST_STREAM> streams{h264()};
    tagPLAYLIST_VIDEO titles[] = {clip(0, 1000, streams), clip(0, 2000, streams)};
    QTemporaryDir dir;
    const QString path = dir.filePath("x.mpls");
    QCOMPARE(playlist_build_video(path.toLocal8Bit().constData(), titles, 2,
                                  unsigned(lastMenuIndex), noMenu),
             0);
    const QByteArray b = readAll(path);
    QCOMPARE(b.mid(70, 9), firstClip + "M2TS");
    // An item with one stream is 50 + 16 = 66 bytes, so the second clip name lies 66 bytes after
    // the first.
    QCOMPARE(b.mid(70 + 66, 9), secondClip + "M2TS");
}

void TestNavFiles::titlesPlaylistStreamEntries() {
    std::vector<tagPLAYLIST_STREAM> streams{
        stream(1, 0x1011, 0xEA, 4, 1, "xyz"),  // video: the language is not written
        stream(2, 0x1100, 0x83, 6, 12, "jpn"), // audio
        stream(3, 0x1200, 0x90, 9, 9, "spa"),  // presentation graphics
        stream(4, 0x1400, 0x91, 0, 0, "ita"),  // interactive graphics, in a sub-path
        stream(5, 0x1800, 0x92, 0, 0, "nld"),  // text subtitle, in a sub-path
        stream(0, 0x1B00, 0x24, 8, 1, "kor")}; // no known class
    tagPLAYLIST_VIDEO title = clip(0, 1000, streams);
    QTemporaryDir dir;
    const QString path = dir.filePath("00000.mpls");
    QCOMPARE(playlist_build_video(path.toLocal8Bit().constData(), &title, 1, 0, true), 0);
    const QByteArray b = readAll(path);

    QCOMPARE(be16(b, 68), 48u + 16 * 6);
    QCOMPARE(be16(b, 68 + 34), 14u + 16 * 6);
    // Text subtitles and unknown streams are in none of the counts.
    QCOMPARE(b.mid(68 + 38, 4).toHex(), QByteArray("01010101"));
    // Each class has its own layout within 16 bytes. Format and rate are packed as 41 and 6c for
    // video and audio, while the 9 and 9 given for presentation graphics are dropped. The text
    // subtitle has an extra byte before its language, and the unknown class keeps its coding type
    // but loses its pid and language.
    const QByteArray expected = hex("09 01 1011 000000000000 05 ea 41 000000"
                                    "09 01 1100 000000000000 05 83 6c 6a706e"
                                    "09 01 1200 000000000000 05 90 737061 00"
                                    "09 02 00 00 1400 00000000 05 91 697461 00"
                                    "09 03 00 1800 0000000000 05 92 00 6e6c64"
                                    "09 00 0000000000000000 05 24 00000000");
    QCOMPARE(b.mid(68 + 50, 96).toHex(' '), expected.toHex(' '));
}

void TestNavFiles::titlesPlaylistGroupsEntriesByClass() {
    // A reader takes the entries by the counts (video, audio, PG, IG in that
    // order), so records listed in another order are written grouped.
    std::vector<tagPLAYLIST_STREAM> streams{stream(0, 0x1B00, 0x24, 0, 0),
                                            stream(3, 0x1200, 0x90, 0, 0, "eng"),
                                            ac3(0x1101, "fra"), h264(), ac3(0x1100, "eng")};
    tagPLAYLIST_VIDEO title = clip(0, 1000, streams);
    QTemporaryDir dir;
    const QString path = dir.filePath("00000.mpls");
    QCOMPARE(playlist_build_video(path.toLocal8Bit().constData(), &title, 1, 0, true), 0);
    const QByteArray b = readAll(path);
    QCOMPARE(b.mid(68 + 38, 4).toHex(), QByteArray("01020100"));
    QList<quint32> pids;
    for (int i = 0; i < 5; ++i)
        pids.append(be16(b, 68 + 50 + 16 * i + 2));
    // Grouping keeps the given order inside a class: 0x1101 was listed before 0x1100 and stays
    // first. The unknown stream goes last, with 0 where the others have their pid.
    QCOMPARE(pids, (QList<quint32>{0x1011, 0x1101, 0x1100, 0x1200, 0}));
    // The last entry has no pid to recognise it by, so its coding type at byte 11 shows that it is
    // the unknown stream.
    QCOMPARE(quint8(b[68 + 50 + 16 * 4 + 11]), quint8(0x24));
}

void TestNavFiles::menuClipInfoBytes() {
    QTemporaryDir dir;
    const QString path = dir.filePath("00001.clpi");
    QCOMPARE(clipinfo_build_ig(path.toLocal8Bit().constData(), 64), 0);
    // The header offsets follow from the block sizes: 40 + 180 = 220 (0xdc), then 26 more is 246
    // (0xf6), 38 more is 284 (0x11c) and 4 more is 288 (0x120). The last two blocks are just a
    // zero length, ending the file at 292. The QByteArray fillers count hex digits, so 256 of them
    // are 128 bytes.
    const QByteArray expected =
        hex("48444d56 30323030 000000dc 000000f6 0000011c 00000120 00000000"
            "000000000000000000000000"
            "000000b0 0000 01 05 00000000 005b8d80 00000040" // clip info, 64 packets
            + QByteArray(256, '0') +                         // 128 reserved bytes
            "001e 80 48444d56" + QByteArray(50, '0') +       // TS type, 25 zero bytes
            "00000016 00 01 00000000 01 00 1001 00000000 0007fff8 0008074c"
            "00000022 00 01 00000000 0100 01 00 1400 15 91 656e67" +
            QByteArray(34, '0') + // 17 reserved bytes
            "00000000 00000000");
    const QByteArray b = readAll(path);
    QCOMPARE(b.size(), 292);
    QCOMPARE(b.toHex(' '), expected.toHex(' '));

    // Only the packet count depends on the argument.
    const QString other = dir.filePath("other.clpi");
    // Four different bytes with the top bit set reveal a wrong byte order or a signed conversion.
    QCOMPARE(clipinfo_build_ig(other.toLocal8Bit().constData(), 0xA1B2C3D4), 0);
    QByteArray patched = b;
    // The packet count is at byte 56: the clip info block starts at 40 and has 16 bytes before
    // that field.
    patched.replace(56, 4, hex("a1b2c3d4"));
    QCOMPARE(readAll(other).toHex(' '), patched.toHex(' '));
}

void TestNavFiles::mapEntryFlags_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("angle");
    QTest::addColumn<int>("reference");
    QTest::addColumn<int>("packet");
    QTest::addColumn<QByteArray>("after");
    // The angle is shifted left by 2 within byte 1, so 1 gives 04. The packet number fills bytes 2
    // to 5 in big-endian order.
    QTest::newRow("packet number")
        << hex("0000000000000000") << 1 << 0 << 0x12345678 << hex("0004123456780000");
    // 0x00abcdef shifted left by 2 is 0x02af37bc, written to bytes 0 to 3.
    QTest::newRow("reference shifted by 2")
        << hex("0000000000000000") << 0 << 0x00ABCDEF << 0 << hex("02af37bc00000000");
    // The entry is not cleared first, so 80 and 01 at its ends survive. Angle 3 gives 0c in byte
    // 1, reference 1 gives 04 in byte 3 and packet 1 gives 01 in byte 5.
    QTest::newRow("ORed into existing bytes")
        << hex("8000000000000001") << 3 << 1 << 0x01 << hex("800c000400010001");
}

void TestNavFiles::mapEntryFlags() {
    QFETCH(QByteArray, before);
    QFETCH(int, angle);
    QFETCH(int, reference);
    QFETCH(int, packet);
    QFETCH(QByteArray, after);
    unsigned char entry[8];
    // The function changes the entry in place, so it works on a copy of the row's 8 bytes.
    std::memcpy(entry, before.constData(), 8);
    build_map_entry_flags(entry, static_cast<unsigned char>(angle), reference, packet);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(entry), 8).toHex(' '), after.toHex(' '));
}

void TestNavFiles::writersReportFailure_data() {
    QTest::addColumn<Writer>("writer");
    // The lambdas run after this function has returned, so the records they use must outlive it.
    // Being static also lets the lambdas name video without capturing it, and the vector has to be
    // static as well because video points into its storage.
    static std::vector<tagPLAYLIST_STREAM> streams{h264(), ac3(0x1100, "eng")};
    static tagPLAYLIST_VIDEO video = clip(0, 1000, streams);

    QTest::newRow("index") << Writer([](const QString& p) { return index_build(p, 2); });
    QTest::newRow("movie objects")
        << Writer([](const QString& p) { return movieobject_build(p, 2, 0, false); });
    QTest::newRow("menu playlist") << Writer([](const QString& p) {
        return playlist_build_menu(p.toLocal8Bit().constData(), &video, 0);
    });
    QTest::newRow("titles playlist") << Writer([](const QString& p) {
        return playlist_build_video(p.toLocal8Bit().constData(), &video, 1, 0, false);
    });
    QTest::newRow("menu clip information") << Writer(
        [](const QString& p) { return clipinfo_build_ig(p.toLocal8Bit().constData(), 10); });
}

void TestNavFiles::writersReportFailure() {
    QFETCH(Writer, writer);
    QTemporaryDir dir;

    // A successful write comes first, so the -1 results below are due to the path and not to the
    // writer's other arguments.
    QCOMPARE(writer(dir.filePath("ok")), 0);
    QVERIFY(QFile(dir.filePath("ok")).size() > 0);

    // The parent directory does not exist, and the writers are expected to fail instead of
    // creating it.
    const QString missing = dir.filePath("missing/file");
    QCOMPARE(writer(missing), -1);
    QVERIFY(!QFile::exists(missing));

    QCOMPARE(writer(QString()), -1);

    // A device that accepts the open and refuses every byte: a full disc.
    QFile full(QStringLiteral("/dev/full"));
    // Opened just to see whether the device exists. The skip leaves the function at this point, so
    // it stands after the checks that work on any platform.
    if (!full.open(QIODevice::WriteOnly))
        QSKIP("/dev/full is not available");
    full.close();
    // Output may sit in a buffer until it is flushed, so the error can appear as late as the flush
    // or close; a writer that looked only at the open would return 0 here.
    QCOMPARE(writer(QStringLiteral("/dev/full")), -1);
}

void TestNavFiles::writersRejectMissingRecords() {
    QTemporaryDir dir;
    // The bytes are kept in a variable because constData stays valid only as long as the array it
    // came from.
    const QByteArray path = dir.filePath("x.mpls").toLocal8Bit();
    std::vector<tagPLAYLIST_STREAM> streams{h264()};
    tagPLAYLIST_VIDEO video = clip(0, 1000, streams);
    tagPLAYLIST_VIDEO noArray = video;
    // The copy keeps its stream count of 1 while the array is gone, unlike the record from an
    // empty vector, which has both at zero.
    noArray.streams = nullptr;

    QCOMPARE(playlist_build_menu(path.constData(), nullptr, 0), -1);
    QCOMPARE(playlist_build_menu(path.constData(), &noArray, 0), -1);
    QCOMPARE(playlist_build_menu(nullptr, &video, 0), -1);
    QCOMPARE(playlist_build_video(path.constData(), nullptr, 1, 0, true), -1);
    QCOMPARE(playlist_build_video(path.constData(), &noArray, 1, 0, true), -1);
    QCOMPARE(playlist_build_video(nullptr, &video, 1, 0, true), -1);
    QCOMPARE(clipinfo_build_ig(nullptr, 1), -1);
    // All the refused calls shared this path, so its absence shows that none of them got as far as
    // creating the file.
    QVERIFY(!QFile::exists(QString::fromLocal8Bit(path)));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included after the class because a Q_OBJECT class defined in a .cpp file gets its meta-object
// code that way.
QTEST_GUILESS_MAIN(TestNavFiles)
#include "tst_navfiles.moc"
