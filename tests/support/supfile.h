#ifndef BDFORGE_TEST_SUPFILE_H
#define BDFORGE_TEST_SUPFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>

// A small PGS subtitle stream in the .sup layout (segments each behind a "PG"
// header with PTS and DTS): one 8 x 2 white bar shown at `showSec` and cleared
// at `clearSec`, on a picture of the given size.
namespace supfile {

inline void put16(QByteArray& b, uint32_t v) {
    b.append(char(v >> 8));
    b.append(char(v));
}

inline void put32(QByteArray& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v);
}

inline void segment(QByteArray& out, double sec, uint8_t type, const QByteArray& body) {
    const uint32_t pts = uint32_t(sec * 90000.0);
    out.append("PG");
    put32(out, pts);
    put32(out, pts); // DTS
    out.append(char(type));
    put16(out, uint32_t(body.size()));
    out.append(body);
}

inline QByteArray composition(int width, int height, int number, bool epochStart, bool object) {
    QByteArray b;
    put16(b, width);
    put16(b, height);
    b.append(char(0x10)); // frame rate field
    put16(b, number);
    b.append(char(epochStart ? 0x80 : 0x00));
    b.append(char(0)); // no palette update
    b.append(char(0)); // palette 0
    b.append(char(object ? 1 : 0));
    if (object) {
        put16(b, 0);       // object 0
        b.append(char(0)); // window 0
        b.append(char(0)); // not cropped
        put16(b, 100);
        put16(b, height - 100);
    }
    return b;
}

inline QByteArray window(int height) {
    QByteArray b;
    b.append(char(1));
    b.append(char(0));
    put16(b, 100);
    put16(b, height - 100);
    put16(b, 8);
    put16(b, 2);
    return b;
}

inline QByteArray make(int width, int height, double showSec, double clearSec) {
    QByteArray out;
    segment(out, showSec, 0x16, composition(width, height, 0, true, true));
    segment(out, showSec, 0x17, window(height));
    QByteArray pds;
    pds.append(char(0));                   // palette 0
    pds.append(char(0));                   // version 0
    pds.append("\x01\xEB\x80\x80\xFF", 5); // entry 1: white, opaque
    segment(out, showSec, 0x14, pds);
    QByteArray rle;
    for (int line = 0; line < 2; ++line)
        rle.append("\x00\x88\x01\x00\x00", 5); // 8 pixels of colour 1, end of line
    QByteArray ods;
    put16(ods, 0);          // object 0
    ods.append(char(0));    // version 0
    ods.append(char(0xC0)); // first and last fragment
    const uint32_t length = uint32_t(rle.size() + 4);
    ods.append(char(length >> 16));
    put16(ods, length & 0xFFFF);
    put16(ods, 8);
    put16(ods, 2);
    ods.append(rle);
    segment(out, showSec, 0x15, ods);
    segment(out, showSec, 0x80, QByteArray());

    segment(out, clearSec, 0x16, composition(width, height, 1, false, false));
    segment(out, clearSec, 0x17, window(height));
    segment(out, clearSec, 0x80, QByteArray());
    return out;
}

inline bool write(const QString& path, int width, int height, double showSec, double clearSec) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray data = make(width, height, showSec, clearSec);
    return f.write(data) == data.size();
}

} // namespace supfile

#endif
