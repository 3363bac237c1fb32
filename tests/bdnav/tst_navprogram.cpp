// movieobject_build_nav's objects, read back field by field: the parts
// asked for and nothing else.

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/bdnav/movieobject.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Flags word and command count of each movie object.
struct Object {
    quint16 flags;
    quint16 commands;
};

QVector<Object> objects(const QByteArray& file) {
    QVector<Object> list;
    // Bytes are joined high first. The quint8 casts stop a signed char from spreading its sign
    // bit: a low byte of 0x80 would otherwise fill the high byte with ones.
    auto u16 = [&](int at) { return quint16(quint8(file[at]) << 8 | quint8(file[at + 1])); };
    // The object count sits in bytes 48 and 49, so a shorter file, including the empty array
    // readAll gives on a failed open, yields an empty list.
    if (file.size() < 50)
        return list;
    int at = 50;
    // The second condition ends the walk on a truncated file, so the list can be shorter than the
    // stored count.
    for (int i = 0; i < u16(48) && at + 4 <= file.size(); ++i) {
        list.append({u16(at), u16(at + 2)});
        // Steps over the 4-byte object head and 12 bytes per command: an object at 50 with 3
        // commands puts the next one at 50 + 4 + 36 = 90.
        at += 4 + 12 * u16(at + 2);
    }
    return list;
}

tagMOVIEOBJECT_DISC disc(unsigned titles, unsigned menus) {
    tagMOVIEOBJECT_DISC d;
    std::memset(&d, 0, sizeof d);
    d.title_count = titles;
    d.menu_count = menus;
    return d;
}

} // namespace

class TestNavProgram : public QObject {
    Q_OBJECT
private slots:
    void nothingAskedIsTheDiscProgram_data();
    void nothingAskedIsTheDiscProgram();
    void resumeFlagOnTitlesOnly();
    void firstPlayComesFirst();
};

void TestNavProgram::nothingAskedIsTheDiscProgram_data() {
    QTest::addColumn<unsigned>("menus");
    QTest::newRow("with menus") << 2u;
    QTest::newRow("without menus") << 0u;
}

// A nav record that asks for nothing (endings all "menu") writes the bytes of
// movieobject_build_disc.
void TestNavProgram::nothingAskedIsTheDiscProgram() {
    QFETCH(unsigned, menus);
    QTemporaryDir dir;
    const tagMOVIEOBJECT_DISC d = disc(3, menus);
    tagMOVIEOBJECT_TITLE titles[3];
    std::memset(titles, 0, sizeof titles);
    tagMOVIEOBJECT_NAV nav;
    std::memset(&nav, 0, sizeof nav);
    nav.titles = titles;
    // Zeroing leaves 0 here, so the record that asks for no first-play playlist has to set -1
    // itself.
    nav.first_play_playlist = -1;
    QCOMPARE(movieobject_build_nav(dir.filePath("a"), &d, &nav), 0);
    QCOMPARE(movieobject_build_disc(dir.filePath("b"), &d), 0);
    QCOMPARE(readAll(dir.filePath("a")), readAll(dir.filePath("b")));
    // Two failed reads would compare equal as empty arrays, so the comparison above counts only if
    // there are bytes.
    QVERIFY(!readAll(dir.filePath("a")).isEmpty());
    QCOMPARE(movieobject_build_nav(dir.filePath("c"), nullptr, &nav), -1);
}

void TestNavProgram::resumeFlagOnTitlesOnly() {
    QTemporaryDir dir;
    const tagMOVIEOBJECT_DISC d = disc(2, 1);
    tagMOVIEOBJECT_NAV nav;
    std::memset(&nav, 0, sizeof nav);
    nav.resume = 1;
    nav.first_play_playlist = -1;
    QCOMPARE(movieobject_build_nav(dir.filePath("a"), &d, &nav), 0);
    const QVector<Object> list = objects(readAll(dir.filePath("a")));
    // Two titles and one menu give four objects, with the titles last, at 2 and 3. QCOMPARE leaves
    // the test on a mismatch, so the indexing below stays in range.
    QCOMPARE(list.size(), 4);
    QCOMPARE(list[0].flags, quint16(0));
    QCOMPARE(list[1].flags, quint16(0));
    QCOMPARE(list[2].flags, quint16(0x8000));
    QCOMPARE(list[3].flags, quint16(0x8000));
}

// First Playback plays the first-play playlist before anything else.
void TestNavProgram::firstPlayComesFirst() {
    QTemporaryDir dir;
    const tagMOVIEOBJECT_DISC d = disc(1, 1);
    tagMOVIEOBJECT_NAV nav;
    std::memset(&nav, 0, sizeof nav);
    // Takes the same title and menu counts as disc above; the expected command bytes below hold
    // the resulting number, so the three change together.
    nav.first_play_playlist = int(bd_first_play_playlist(1, 1));
    QCOMPARE(movieobject_build_nav(dir.filePath("a"), &d, &nav), 0);
    const QByteArray file = readAll(dir.filePath("a"));
    const QVector<Object> list = objects(file);
    QCOMPARE(list[0].commands, quint16(3));
    // Play_List of playlist 3, immediate.
    QCOMPARE(file.mid(54, 12).toHex(), QByteArray("228000000000000300000000"));
}

QTEST_MAIN(TestNavProgram)
#include "tst_navprogram.moc"
