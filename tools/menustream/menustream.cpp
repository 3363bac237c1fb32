/*
 * Parses menu stream data layer by layer: transport packet header, PES header, segments, then the
 * composition or object data inside a segment body. The functions share no state; a caller passes
 * the output of one layer to the next. Those returning a QString give an empty one on success and
 * otherwise say where the data broke. Variable-length parts are read through a bounds-checked
 * reader whose failure flag stays set, so one test can cover a run of reads.
 */
#include "menustream.h"

namespace menustream {

namespace {

// Bounds-checked big-endian reads; a read past the end gives 0 and clears ok().
class Reader {
public:
    explicit Reader(const QByteArray& b) : m_data(b) {}
    bool ok() const { return m_ok; }
    unsigned u8(qint64 at) {
        if (at < 0 || at >= m_data.size()) {
            m_ok = false;
            return 0;
        }
        return uint8_t(m_data[int(at)]);
    }
    unsigned u16(qint64 at) { return u8(at) << 8 | u8(at + 1); }
    unsigned u24(qint64 at) { return u8(at) << 16 | u16(at + 1); }
    QByteArray bytes(qint64 at, qint64 n) {
        if (at < 0 || n < 0 || at + n > m_data.size()) {
            m_ok = false;
            return QByteArray();
        }
        return m_data.mid(int(at), int(n));
    }

private:
    // A reference, not a copy: the byte array must outlive the reader.
    const QByteArray& m_data;
    bool m_ok = true;
};

// Window and effect lists of a page's in or out effects; only their counts are kept.
qint64 readEffects(Reader& r, qint64 pos, int* windows, int* effects) {
    *windows = int(r.u8(pos));
    // Skips the count byte and 9 bytes per window, so two windows advance the position by 19.
    pos += 1 + 9 * qint64(*windows);
    *effects = int(r.u8(pos++));
    for (int e = 0; e < *effects && r.ok(); ++e) {
        pos += 4; // duration and palette
        const unsigned objects = r.u8(pos++);
        // The crop flag is in the fourth byte of an object entry and decides its size, so entries
        // have to be walked one at a time.
        for (unsigned o = 0; o < objects && r.ok(); ++o)
            pos += (r.u8(pos + 3) & 0x80) ? 16 : 8; // cropped objects carry a crop rectangle
    }
    return pos;
}

} // namespace

TsHeader readTsHeader(const uint8_t* p) {
    TsHeader h;
    h.sync = p[0] == 0x47;
    h.transportError = p[1] & 0x80;
    h.unitStart = p[1] & 0x40;
    h.pid = ((p[1] & 0x1F) << 8) | p[2];
    h.adaptationControl = (p[3] >> 4) & 3;
    h.counter = p[3] & 0x0F;
    int offset = 4;
    if (h.adaptationControl & 2) {
        h.adaptationLength = p[4];
        // The length byte itself is not counted in adaptationLength: length 0 puts the payload at
        // 5, and 183 gives 188, meaning no payload.
        offset = 5 + h.adaptationLength;
    }
    h.payloadOffset = (h.adaptationControl & 1) && offset < 188 ? offset : 188;
    return h;
}

int64_t timestamp(const uint8_t* f, bool* markers) {
    if (markers)
        *markers = (f[0] & 1) && (f[2] & 1) && (f[4] & 1);
    // The 33 bits are split 3, 8, 7, 8 and 7, with a marker bit ending bytes 0, 2 and 4. The bytes
    // 21 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
    return (int64_t((f[0] >> 1) & 7) << 30) | (int64_t(f[1]) << 22) | (int64_t(f[2] >> 1) << 15) |
           (int64_t(f[3]) << 7) | (int64_t(f[4]) >> 1);
}

QString readPesHeader(const uint8_t* p, int n, PesHeader* out) {
    *out = PesHeader();
    if (n < 9)
        return QStringLiteral("PES header of %1 bytes").arg(n);
    if (p[0] != 0 || p[1] != 0 || p[2] != 1)
        return QStringLiteral("no PES start code");
    out->streamId = p[3];
    out->length = (p[4] << 8) | p[5];
    out->flags1 = p[6];
    out->flags2 = p[7];
    out->headerLength = p[8];
    out->payloadOffset = 9 + out->headerLength;
    out->hasPts = p[7] & 0x80;
    out->hasDts = p[7] & 0x40;
    // The stamps must fit both the declared header length and the bytes at hand: with PTS and DTS
    // that means a header length of at least 10 and n of at least 19. Only the stamps are checked,
    // so payloadOffset may lie beyond n.
    const int stamps = (out->hasPts ? 5 : 0) + (out->hasDts ? 5 : 0);
    if (stamps > out->headerLength || 9 + stamps > n)
        return QStringLiteral("PES header cut off in its time stamps");
    bool markers = true;
    if (out->hasPts) {
        out->pts = timestamp(p + 9, &markers);
        out->markers = markers;
    }
    if (out->hasDts) {
        out->dts = timestamp(p + 9 + (out->hasPts ? 5 : 0), &markers);
        // timestamp() overwrites its flag on each call, so the result for the PTS is combined here
        // rather than lost.
        out->markers = out->markers && markers;
    }
    return QString();
}

// Segments are appended and `out` is not cleared first. An empty payload succeeds with no
// segments, and a segment with an empty body is valid.
QString splitSegments(const QByteArray& payload, QVector<Segment>* out) {
    Reader r(payload);
    qint64 pos = 0;
    while (pos < payload.size()) {
        if (pos + 3 > payload.size())
            return QStringLiteral("segment header cut off at byte %1").arg(pos);
        Segment s;
        s.type = int(r.u8(pos));
        const unsigned length = r.u16(pos + 1);
        if (pos + 3 + length > payload.size())
            return QStringLiteral("segment 0x%1 of %2 bytes runs past the PES payload")
                .arg(s.type, 0, 16)
                .arg(length);
        s.body = payload.mid(int(pos + 3), int(length));
        out->append(s);
        pos += 3 + length;
    }
    return QString();
}

bool readIcsDescriptors(const QByteArray& body, IcsDescriptors* out) {
    // This one size check covers the fixed reads below, so the reader's ok() need not be asked.
    if (body.size() < IcsDescriptorBytes)
        return false;
    Reader r(body);
    out->width = int(r.u16(0));
    out->height = int(r.u16(2));
    out->frameRate = int(r.u8(4));
    out->number = int(r.u16(5));
    out->state = int(r.u8(7));
    out->sequenceFlags = int(r.u8(8));
    return true;
}

int Button::word(int offset) const {
    // Both bytes must lie in the record; an offset outside it reads as 0, so a 35-byte record
    // takes offsets 0 to 33.
    if (offset < 0 || offset + 1 >= record.size())
        return 0;
    return (uint8_t(record[offset]) << 8) | uint8_t(record[offset + 1]);
}

QString readComposition(const QByteArray& data, Composition* c) {
    *c = Composition();
    Reader r(data);
    c->dataLength = int(r.u24(0));
    c->modelFlags = int(r.u8(3));
    c->multiplexed = !(c->modelFlags & 0x80);
    qint64 pos = 4;
    if (c->multiplexed) {
        const QByteArray t = r.bytes(pos, 10);
        if (r.ok()) {
            const auto* u = reinterpret_cast<const uint8_t*>(t.constData());
            // Each time-out takes 5 bytes and is 33 bits wide, its top bit being the lowest bit of
            // the first byte.
            c->compositionTimeout = (int64_t(u[0] & 1) << 32) | (int64_t(u[1]) << 24) |
                                    (int64_t(u[2]) << 16) | (int64_t(u[3]) << 8) | u[4];
            c->selectionTimeout = (int64_t(u[5] & 1) << 32) | (int64_t(u[6]) << 24) |
                                  (int64_t(u[7]) << 16) | (int64_t(u[8]) << 8) | u[9];
        }
        pos += 10;
    }
    c->userTimeout = int(r.u24(pos));
    pos += 3;
    const unsigned pages = r.u8(pos++);
    // Failure is sticky, so this also catches a cut in the flags or time-outs. The smallest
    // composition that passes has 8 bytes, or 18 when multiplexed.
    if (!r.ok())
        return QStringLiteral("composition of %1 bytes ends before its pages").arg(data.size());
    for (unsigned p = 0; p < pages; ++p) {
        Page page;
        page.id = int(r.u8(pos));
        page.version = int(r.u8(pos + 1));
        page.uopMask = r.bytes(pos + 2, 8);
        // The effect lists vary in length, so the fields after them can be located only from the
        // position returned here. The in effects come first, then the out effects.
        pos = readEffects(r, pos + 10, &page.inWindows, &page.inEffects);
        pos = readEffects(r, pos, &page.outWindows, &page.outEffects);
        page.animationRate = int(r.u8(pos));
        page.defaultSelected = int(r.u16(pos + 1));
        page.defaultActivated = int(r.u16(pos + 3));
        page.paletteId = int(r.u8(pos + 5));
        const unsigned groups = r.u8(pos + 6);
        pos += 7;
        for (unsigned g = 0; g < groups && r.ok(); ++g) {
            Group group;
            group.defaultValidButton = int(r.u16(pos));
            const unsigned count = r.u8(pos + 2);
            pos += 3;
            for (unsigned i = 0; i < count && r.ok(); ++i) {
                Button b;
                b.record = r.bytes(pos, 35);
                // The command count is the last two bytes of the 35-byte record, and 12 bytes
                // follow per command: a button with two commands takes 35 + 24 = 59 bytes.
                const unsigned commands = r.u16(pos + 33);
                pos += 35;
                for (unsigned k = 0; k < commands && r.ok(); ++k)
                    b.commands.append(r.bytes(pos + 12 * qint64(k), 12));
                pos += 12 * qint64(commands);
                // A button cut off by the end of the data is dropped, not stored half read; groups
                // and pages are handled alike.
                if (r.ok())
                    group.buttons.append(b);
            }
            if (r.ok())
                page.groups.append(group);
        }
        // Pages completed before the break stay in the composition, while `consumed` keeps its 0.
        if (!r.ok())
            return QStringLiteral("composition of %1 bytes ends in page %2")
                .arg(data.size())
                .arg(p);
        c->pages.append(page);
    }
    // Bytes after the last page are not an error; a caller can find them by comparing this with
    // the data size, since dataLength is stored but not checked.
    c->consumed = int(pos);
    return QString();
}

bool readObjectHeader(const QByteArray& body, ObjectHeader* out) {
    *out = ObjectHeader();
    if (body.size() < 4)
        return false;
    Reader r(body);
    out->id = int(r.u16(0));
    out->version = int(r.u8(2));
    out->sequenceFlags = int(r.u8(3));
    out->dataOffset = 4;
    // Only a first fragment has the 7 further bytes of length and size, so its data begins at 11
    // rather than 4. In later fragments those fields keep their -1.
    if (out->sequenceFlags & 0x80) {
        if (body.size() < 11)
            return false;
        out->dataLength = int(r.u24(4));
        out->width = int(r.u16(7));
        out->height = int(r.u16(9));
        out->dataOffset = 11;
    }
    return true;
}

// A nonzero byte is one pixel of that colour; zero starts a run code. In hex, 00 05 is 5 pixels of
// colour 0, 00 83 07 is 3 of colour 7, 00 C1 2C 09 is 300 of colour 9, and 00 00 ends the line.
// Lines may differ in length, as nothing here compares them with an object's width.
QString decodeRle(const uint8_t* d, size_t n, QVector<QVector<uint8_t>>* lines) {
    lines->clear();
    QVector<uint8_t> line;
    size_t i = 0;
    while (i < n) {
        const uint8_t b = d[i++];
        if (b != 0) {
            line.append(b);
            continue;
        }
        if (i >= n)
            return QStringLiteral("run code cut off at byte %1").arg(i);
        const uint8_t f = d[i++];
        unsigned length = f & 0x3F;
        if (f & 0x40) {
            if (i >= n)
                return QStringLiteral("run code cut off at byte %1").arg(i);
            // The long form joins 6 and 8 bits, so a run has at most 16383 pixels.
            length = (length << 8) | d[i++];
        }
        uint8_t color = 0;
        if (f & 0x80) {
            if (i >= n)
                return QStringLiteral("run code cut off at byte %1").arg(i);
            color = d[i++];
        }
        // Length 0 ends a line only with both flag bits clear; with either set, as in 00 40 00, it
        // is an error.
        if (length == 0 && !(f & 0xC0)) { // end of line
            lines->append(line);
            line.clear();
            continue;
        }
        if (length == 0)
            return QStringLiteral("run of length 0 at byte %1").arg(i);
        line.insert(line.size(), int(length), color);
    }
    // Pixels left over here never met an end-of-line code. They are not added to `lines`, which
    // keeps the lines completed before.
    if (!line.isEmpty())
        return QStringLiteral("last line has no end-of-line code");
    return QString();
}

} // namespace menustream
