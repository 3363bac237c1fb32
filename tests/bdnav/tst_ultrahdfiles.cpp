// The Ultra HD forms of the navigation files, byte by byte, and the standard
// forms unchanged by the writers' Ultra HD parameters.

#include <bdforge/bdnav/clipinfo_ig.h>
#include <bdforge/bdnav/index.h>
#include <bdforge/bdnav/playlist.h>
#include <bdforge/clpimaker/hevchdr.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

uint32_t be32(const QByteArray& b, int at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// One title record: HEVC video and AC-3 audio.
struct Title {
    tagPLAYLIST_STREAM streams[2];
    tagPLAYLIST_VIDEO video;
    Title() {
        std::memset(streams, 0, sizeof streams);
        streams[0].stream_class = 1;
        streams[0].pid = 0x1011;
        streams[0].coding_type = 0x24;
        streams[0].format = 8;
        streams[0].rate = 1;
        streams[1].stream_class = 2;
        streams[1].pid = 0x1100;
        streams[1].coding_type = 0x81;
        streams[1].format = 3;
        streams[1].rate = 1;
        std::memcpy(streams[1].lang, "eng", 3);
        video.in_time = 0;
        video.out_time = 1000;
        video.stream_count = 2;
        video.streams = streams;
    }
};

} // namespace

class TestUltraHdFiles : public QObject {
    Q_OBJECT
private slots:
    void indexExtension();
    void playlistHevcEntryAndMetadata();
    void menuClipVersion();
    void hdrSeiParsed();
};

void TestUltraHdFiles::indexExtension() {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.bdmv"));
    const QString none = dir.filePath(QStringLiteral("none.bdmv"));
    const QString uhd = dir.filePath(QStringLiteral("uhd.bdmv"));
    QCOMPARE(index_build(plain, 2), 0);
    QCOMPARE(index_build_uhd(none, 2, nullptr), 0);
    QCOMPARE(readAll(none), readAll(plain)); // no Ultra HD facts: the Blu-ray file
    const tagBD_UHD_INDEX facts{1, BD_DISC_HAS_HDR10 | BD_DISC_HAS_SDR, BD_DYNAMIC_RANGE_HDR10};
    QCOMPARE(index_build_uhd(uhd, 2, &facts), 0);
    const QByteArray b = readAll(uhd);
    const QByteArray p = readAll(plain);
    QCOMPARE(b.mid(4, 4), QByteArray("0300"));
    QCOMPARE(int(uint8_t(b[44])), 0x01); // starts in HDR10
    // Everything but the version, the extension address and the flags as before.
    QCOMPARE(b.mid(16, 28), p.mid(16, 28));
    QCOMPARE(b.mid(45, p.size() - 45), p.mid(45));
    // Extension data on a 4-byte boundary after the index: one entry 3.1 of 12 bytes.
    const int start = int(be32(b, 12));
    QCOMPARE(start, (p.size() + 3) / 4 * 4);
    QCOMPARE(be32(b, start), uint32_t(b.size() - start - 4));
    QCOMPARE(int(uint8_t(b[start + 11])), 1);
    QCOMPARE(be32(b, start + 12), 0x00030001u);
    const int data = start + int(be32(b, start + 16));
    QCOMPARE(be32(b, start + 20), 12u);
    QCOMPARE(be32(b, data), 8u);
    QCOMPARE(int(uint8_t(b[data + 4])), 0x51); // disc type 5, 4K
    QCOMPARE(int(uint8_t(b[data + 5])), 0);
    QCOMPARE(int(uint8_t(b[data + 6])), 0x03); // HDR10 and SDR
    QCOMPARE(data + 12, b.size());
}

void TestUltraHdFiles::playlistHevcEntryAndMetadata() {
    QTemporaryDir dir;
    Title title;
    const unsigned clip = 0;
    const tagPLAYLIST_MARK mark{0, 0};
    const QString plain = dir.filePath(QStringLiteral("plain.mpls"));
    const QString none = dir.filePath(QStringLiteral("none.mpls"));
    const QString uhd = dir.filePath(QStringLiteral("uhd.mpls"));
    QCOMPARE(
        playlist_build_titles(plain.toLocal8Bit().constData(), &title.video, &clip, 1, &mark, 1),
        0);
    QCOMPARE(playlist_build_titles_uhd(none.toLocal8Bit().constData(), &title.video, &clip, 1,
                                       &mark, 1, nullptr),
             0);
    QCOMPARE(readAll(none), readAll(plain));

    const tagPLAYLIST_HEVC item{BD_DYNAMIC_RANGE_HDR10, BD_COLOR_SPACE_BT2020};
    tagBD_HDR_METADATA md{};
    md.dynamic_range_type = BD_DYNAMIC_RANGE_HDR10;
    md.primaries_x[0] = 13250;
    md.primaries_y[2] = 16000;
    md.max_luminance = 1000;
    md.min_luminance = 50;
    md.max_cll = 1000;
    md.max_fall = 400;
    const tagPLAYLIST_UHD facts{&item, &md, 1};
    QCOMPARE(playlist_build_titles_uhd(uhd.toLocal8Bit().constData(), &title.video, &clip, 1, &mark,
                                       1, &facts),
             0);
    const QByteArray b = readAll(uhd);
    const QByteArray p = readAll(plain);
    QCOMPARE(b.mid(4, 4), QByteArray("0300"));
    // The video entry (the first after the play item's fixed part): format and
    // rate, then dynamic range and colour space, no HDR10+.
    const int entry = 68 + 50; // header and playlist block head, the play item's fixed part
    QCOMPARE(int(uint8_t(b[entry + 11])), 0x24);
    QCOMPARE(int(uint8_t(b[entry + 12])), 0x81);
    QCOMPARE(int(uint8_t(b[entry + 13])), 0x12);
    QCOMPARE(int(uint8_t(b[entry + 14])), 0x00);
    // The rest up to the extension as the Blu-ray playlist has it.
    QCOMPARE(b.mid(8, 8), p.mid(8, 8));
    QCOMPARE(b.mid(20, entry + 13 - 20), p.mid(20, entry + 13 - 20));
    QCOMPARE(b.mid(entry + 14, p.size() - entry - 14), p.mid(entry + 14));
    // Extension 3.5: one 28-byte metadata set after a 4-byte count.
    const int start = int(be32(b, 16));
    QVERIFY(start >= p.size());
    QCOMPARE(be32(b, start + 12), 0x00030005u);
    const int data = start + int(be32(b, start + 16));
    QCOMPARE(be32(b, data), 32u);
    QCOMPARE(int(uint8_t(b[data + 4])), 1);
    QCOMPARE(int(uint8_t(b[data + 8])), 0x10);
    QCOMPARE(be32(b, data + 12) >> 16, 13250u);         // green x
    QCOMPARE(be32(b, data + 20) & 0xFFFF, 16000u);      // red y
    QCOMPARE(be32(b, data + 28), (1000u << 16) | 50u);  // luminance
    QCOMPARE(be32(b, data + 32), (1000u << 16) | 400u); // light levels
    QCOMPARE(data + 36, b.size());
}

void TestUltraHdFiles::menuClipVersion() {
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.clpi"));
    const QString uhd = dir.filePath(QStringLiteral("uhd.clpi"));
    QCOMPARE(clipinfo_build_ig(plain.toLocal8Bit().constData(), 64), 0);
    QCOMPARE(clipinfo_build_ig_version(uhd.toLocal8Bit().constData(), 64, BD_FILE_VERSION_ULTRA_HD),
             0);
    QByteArray b = readAll(uhd);
    QCOMPARE(b.mid(4, 4), QByteArray("0300"));
    b.replace(4, 4, "0200");
    QCOMPARE(b, readAll(plain));
}

// The SEI messages of an access unit, emulation-prevention bytes and all.
void TestUltraHdFiles::hdrSeiParsed() {
    QByteArray au;
    au += QByteArray::fromHex("00000001460150"); // access unit delimiter
    // Prefix SEI: mastering display (137, 24 bytes) and light level (144, 4 bytes).
    QByteArray sei = QByteArray::fromHex("8918");
    sei += QByteArray::fromHex("33c286c4"
                               "1d4c0bb8"
                               "84d03e80"
                               "3d134042");
    sei += QByteArray::fromHex("00989680"
                               "00000032"); // 1000 cd/m2, 0.0050 cd/m2
    sei += QByteArray::fromHex("9004"
                               "03e80190");
    sei += QByteArray::fromHex("80");
    // 00 00 followed by 00..03 carries an emulation-prevention byte.
    QByteArray escaped;
    int zeros = 0;
    for (char c : sei) {
        if (zeros >= 2 && uint8_t(c) <= 3) {
            escaped += char(3);
            zeros = 0;
        }
        escaped += c;
        zeros = c == 0 ? zeros + 1 : 0;
    }
    QVERIFY(escaped.size() > sei.size());
    au += QByteArray::fromHex("000001"
                              "4e01") +
          escaped;
    au += QByteArray::fromHex("000001"
                              "2601af"); // an IDR slice
    tagBD_HDR_METADATA md{};
    QCOMPARE(
        parseHevcHdrSei(reinterpret_cast<const unsigned char*>(au.constData()), au.size(), &md), 3);
    QCOMPARE(int(md.primaries_x[0]), 13250);
    QCOMPARE(int(md.primaries_y[0]), 34500);
    QCOMPARE(int(md.primaries_x[2]), 34000);
    QCOMPARE(int(md.white_y), 16450);
    QCOMPARE(int(md.max_luminance), 1000);
    QCOMPARE(int(md.min_luminance), 50);
    QCOMPARE(int(md.max_cll), 1000);
    QCOMPARE(int(md.max_fall), 400);
    // Without SEI nothing is met.
    const QByteArray slice = QByteArray::fromHex("000001"
                                                 "2601af");
    QCOMPARE(parseHevcHdrSei(reinterpret_cast<const unsigned char*>(slice.constData()),
                             slice.size(), &md),
             0);
    // A first message of type 128 (structure of pictures) starts with the byte
    // the stop bit has; the light level after it is still met.
    const QByteArray sop = QByteArray::fromHex("0000014e01"
                                               "80021122"
                                               "900403e80190"
                                               "80");
    tagBD_HDR_METADATA light{};
    QCOMPARE(parseHevcHdrSei(reinterpret_cast<const unsigned char*>(sop.constData()), sop.size(),
                             &light),
             2);
    QCOMPARE(int(light.max_cll), 1000);
    QCOMPARE(int(light.max_fall), 400);
}

QTEST_GUILESS_MAIN(TestUltraHdFiles)
#include "tst_ultrahdfiles.moc"
