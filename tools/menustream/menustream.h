#ifndef BDFORGE_MENUSTREAM_H
#define BDFORGE_MENUSTREAM_H

// Reading menu streams (interactive graphics) from the formats, independent of the
// library's writers: transport packet headers, PES headers, segments, the
// interactive composition and object data. The preview command reads the layout
// of a page with it; the tests and the fuzz targets read back what the writers
// made, each adding the checks of its own on top.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

namespace menustream {

// The header of one 188-byte transport packet.
struct TsHeader {
    bool sync = false; // first byte is 0x47
    bool transportError = false;
    bool unitStart = false;
    int pid = 0;
    int adaptationControl = 0; // 1 payload only, 2 adaptation field only, 3 both
    int counter = 0;
    int adaptationLength = -1; // -1 without an adaptation field
    int payloadOffset = 188;   // from the packet's first byte; 188 when there is none
};

TsHeader readTsHeader(const uint8_t* packet);

// A 33-bit PES time stamp from its 5 bytes; `markers` (if given) tells whether
// the three marker bits are set.
int64_t timestamp(const uint8_t* field, bool* markers = nullptr);

// The fixed part of a PES header and its time stamps.
struct PesHeader {
    int streamId = 0;
    int length = 0;       // the packet length field
    int flags1 = 0;       // byte 6: marker bits, scrambling, priority, ...
    int flags2 = 0;       // byte 7: PTS/DTS flags and the optional fields
    int headerLength = 0; // byte 8
    bool hasPts = false;
    bool hasDts = false;
    int64_t pts = -1; // 90 kHz, -1 when absent
    int64_t dts = -1;
    bool markers = true;   // the time stamps' marker bits are set
    int payloadOffset = 0; // 9 + headerLength
};

// Empty when `data` (n bytes) starts with a PES header whose fixed part and time
// stamps it holds; otherwise what is missing.
QString readPesHeader(const uint8_t* data, int n, PesHeader* out);

// One segment of a PES payload: type, then a 16-bit length and the body.
struct Segment {
    int type = 0;
    QByteArray body; // without the 3-byte segment header
};

// The segments of a PES payload in their order. Empty on success; otherwise the
// segments read so far are in `out` and the text says where the payload broke.
QString splitSegments(const QByteArray& payload, QVector<Segment>* out);

// The descriptors before an interactive composition (in the first fragment of
// an ICS body).
struct IcsDescriptors {
    int width = 0, height = 0, frameRate = 0; // frame-rate byte as stored
    int number = 0, state = 0;
    int sequenceFlags = 0; // 0x80 first fragment, 0x40 last
};
enum { IcsDescriptorBytes = 9 };
bool readIcsDescriptors(const QByteArray& body, IcsDescriptors* out);

struct Button {
    QByteArray record; // 35 bytes as on the disc
    QVector<QByteArray> commands;
    int word(int offset) const;
    int id() const { return word(0); }
};

struct Group {
    int defaultValidButton = 0;
    QVector<Button> buttons;
};

struct Page {
    int id = 0, version = 0;
    QByteArray uopMask; // 8 bytes
    int inWindows = 0, inEffects = 0, outWindows = 0, outEffects = 0;
    int animationRate = 0;
    int defaultSelected = 0, defaultActivated = 0, paletteId = 0;
    QVector<Group> groups;
};

// An interactive composition, from its 24-bit length field on.
struct Composition {
    int dataLength = 0;
    int modelFlags = 0;
    bool multiplexed = false; // stream model 0: time-outs follow the flags
    int64_t compositionTimeout = 0, selectionTimeout = 0;
    int userTimeout = 0;
    QVector<Page> pages;
    int consumed = 0; // bytes read, up to the end of the last page
};

// Empty when the composition in `data` reads to its last page; otherwise where it
// ends too early.
QString readComposition(const QByteArray& data, Composition* out);

// The header of an object segment; the size and length only in the first fragment.
struct ObjectHeader {
    int id = 0, version = 0;
    int sequenceFlags = 0; // 0x80 first fragment, 0x40 last
    int dataLength = -1;   // object data length field, -1 in later fragments
    int width = -1, height = -1;
    int dataOffset = 0; // where the object data begins in the body
};
// False when the body is too short for its header.
bool readObjectHeader(const QByteArray& body, ObjectHeader* out);

// Object data decoded into lines of palette indices (each ended by its code).
QString decodeRle(const uint8_t* data, size_t n, QVector<QVector<uint8_t>>* lines);

} // namespace menustream

#endif
