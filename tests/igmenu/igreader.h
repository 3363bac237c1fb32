#ifndef BDFORGE_TESTS_IGREADER_H
#define BDFORGE_TESTS_IGREADER_H

// A strict reader of menu streams for the tests: walks every 192-byte source packet,
// reassembles the PES packets of the menu PID, splits the segments and decodes them.
// Independent of the library's writers; only the names of the button record's
// fields are shared.

#include <bdforge/authoring/bdmixinfo.h>

#include <QByteArray>
#include <QString>
#include <QVector>

namespace igreader {

struct Segment {
    int type = 0;
    QByteArray bytes; // whole segment, header included
    qint64 pts = -1;  // 90 kHz, -1 when absent
    qint64 dts = -1;
    int firstPacket = 0; // source packet in which its PES packet starts
    int packets = 0;     // source packets its PES packet takes
};

struct Button {
    QByteArray record; // 35 bytes as on the disc
    QVector<QByteArray> commands;
    int word(int offset) const {
        return (quint8(record[offset]) << 8) | quint8(record[offset + 1]);
    }
    int id() const { return word(BD_BUTTON_ID); }
    int selectedFirst() const { return word(BD_BUTTON_SELECTED_FIRST); }
    int activatedFirst() const { return word(BD_BUTTON_ACTIVATED_FIRST); }
    int commandCount() const { return word(BD_BUTTON_COMMAND_COUNT); }
};

struct Group {
    int defaultValidButton = 0;
    QVector<Button> buttons;
};

struct Composition {
    bool present = false;
    int width = 0, height = 0, frameRate = 0;
    int number = 0, state = 0, sequenceFlags = 0;
    int dataLength = 0;
    int modelFlags = 0;
    int userTimeout = 0;
    int pages = 0, pageId = 0, pageVersion = 0;
    int defaultSelected = 0, defaultActivated = 0, paletteId = 0;
    QVector<Group> groups;
    int fragments = 0;
};

struct PaletteEntry {
    int Y = 0, Cr = 0, Cb = 0, T = 0;
    bool operator==(const PaletteEntry& o) const {
        return Y == o.Y && Cr == o.Cr && Cb == o.Cb && T == o.T;
    }
};

struct Object {
    int id = 0, version = 0, width = 0, height = 0;
    int fragments = 0;
    qint64 pts = -1, dts = -1;
    QByteArray rle;
    QVector<quint8> pixels; // palette indices, row by row
};

struct Stream {
    int sourcePackets = 0;
    int nullPackets = 0;
    QVector<Segment> segments;
    Composition ics;
    bool havePalette = false;
    int paletteId = 0, paletteVersion = 0;
    QVector<PaletteEntry> palette; // 256 entries, those not transmitted stay zero
    QVector<bool> paletteSent;
    QVector<Object> objects;
    bool haveEnd = false;
    qint64 endPts = -1;
};

// Empty when the stream is well-formed and fully decoded; otherwise what is wrong.
QString read(const QString& path, Stream* out);
QString readBytes(const QByteArray& data, Stream* out);

// Run-length decoding of one object; empty on success.
QString decodeRle(const QByteArray& rle, int width, int height, QVector<quint8>* pixels);

} // namespace igreader

#endif
