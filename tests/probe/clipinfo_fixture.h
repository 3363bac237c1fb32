#ifndef BDFORGE_TEST_CLIPINFO_FIXTURE_H
#define BDFORGE_TEST_CLIPINFO_FIXTURE_H

// A minimal clip information file, just what a reader needs to find the streams
// and their languages: header, clip info, one sequence, one program, empty CPI
// and clip marks.

#include <bdforge/util/bitwriter.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <cstdint>

namespace clipinfo_fixture {

struct Stream {
    uint16_t pid;
    uint8_t codingType;
    QByteArray lang; // three bytes as stored; shorter is padded with zeros
};

inline void putLang(bdforge::BitWriter& bw, const QByteArray& lang) {
    for (int i = 0; i < 3; ++i)
        bw.put8(i < lang.size() ? uint8_t(lang[i]) : 0);
}

inline void putStreamAttributes(bdforge::BitWriter& bw, const Stream& s) {
    const size_t lengthAt = bw.size();
    bw.put8(0);
    const size_t start = bw.size();
    bw.put8(s.codingType);
    switch (s.codingType) {
    case 0x01:
    case 0x02:
    case 0x1b:
    case 0xea:
        bw.put8(0x61); // 1080p, 23.976
        bw.put8(0x30); // 16:9
        break;
    case 0x92:
        bw.put8(0x01); // UTF-8
        putLang(bw, s.lang);
        break;
    case 0x90:
    case 0x91:
        putLang(bw, s.lang);
        break;
    default:           // audio
        bw.put8(0x31); // stereo, 48 kHz
        putLang(bw, s.lang);
        break;
    }
    while (bw.size() - start < 0x15)
        bw.put8(0);
    bw.data()[lengthAt] = uint8_t(bw.size() - start);
}

inline QByteArray build(const QVector<Stream>& streams) {
    bdforge::BitWriter bw;
    bw.putString("HDMV0200");
    const size_t addressesAt = bw.size();
    bw.putZeros(5 * 4 + 12);

    // Clip info at 40.
    const size_t clipAt = bw.size();
    bw.put32(0);
    bw.put16(0);
    bw.put8(1);             // clip stream type: AV
    bw.put8(1);             // application type: movie
    bw.put32(0);            // no ATC delta
    bw.put32(48000000 / 8); // TS recording rate
    bw.put32(1000);         // source packets
    bw.putZeros(128);
    bw.put16(30); // TS type info
    bw.put8(0x80);
    bw.putString("HDMV");
    bw.putZeros(25);
    bw.put32At(clipAt, uint32_t(bw.size() - clipAt - 4));

    const size_t sequenceAt = bw.size();
    bw.put32(0);
    bw.put8(0);
    bw.put8(1);       // ATC sequences
    bw.put32(0);      // SPN ATC start
    bw.put8(1);       // STC sequences
    bw.put8(0);       // offset STC id
    bw.put16(0x1001); // PCR PID
    bw.put32(0);
    bw.put32(0);     // presentation start
    bw.put32(90000); // presentation end
    bw.put32At(sequenceAt, uint32_t(bw.size() - sequenceAt - 4));

    const size_t programAt = bw.size();
    bw.put32(0);
    bw.put8(0);
    bw.put8(1); // programs
    bw.put32(0);
    bw.put16(0x0100); // PMT PID
    bw.put8(uint32_t(streams.size()));
    bw.put8(0);
    for (const Stream& s : streams) {
        bw.put16(s.pid);
        putStreamAttributes(bw, s);
    }
    bw.put32At(programAt, uint32_t(bw.size() - programAt - 4));

    const size_t cpiAt = bw.size();
    bw.put32(0);
    const size_t marksAt = bw.size();
    bw.put32(0);

    bw.put32At(addressesAt, uint32_t(sequenceAt));
    bw.put32At(addressesAt + 4, uint32_t(programAt));
    bw.put32At(addressesAt + 8, uint32_t(cpiAt));
    bw.put32At(addressesAt + 12, uint32_t(marksAt));
    return QByteArray(reinterpret_cast<const char*>(bw.data()), int(bw.size()));
}

inline bool write(const QString& path, const QVector<Stream>& streams) {
    QFile f(path);
    const QByteArray bytes = build(streams);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace clipinfo_fixture

#endif
