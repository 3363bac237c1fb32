/*
 * Checks a menu stream in two passes and stops at the first deviation, which it returns as text;
 * an empty string means success. The first pass, walkPackets, collects the payload of the menu PID
 * and hands each complete PES packet to finishPes, which stores it as one segment in the Stream.
 * The second pass, in readBytes, goes through those segments in order, joins fragmented
 * compositions and objects, and decodes them into the same Stream. Header parsing is left to
 * menustream, while most checks on the values are made here. After an error the Stream keeps what
 * was decoded up to that point.
 */
#include "igreader.h"

#include "menustream.h"

#include <QFile>
#include <QMap>
#include <QSet>

namespace igreader {

namespace {

// Packet i must arrive at exactly this time plus 846 * i, so packet 1 carries 0x110867AC + 0x34E =
// 0x11086AFA.
const quint32 kFirstAts = 0x110867AC;
const quint32 kAtsStep = 846;
const int kMenuPid = 0x1400;
const int kNullPid = 0x1FFF;

// The casts come before the shifts because a byte of 0x80 or more shifted left by 24 does not fit
// a signed int.
quint32 be32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}
int be16(const uchar* p) {
    return (p[0] << 8) | p[1];
}
// PES timestamp with its prefix and marker bits checked.
QString timestamp(const uchar* p, int prefix, qint64* value) {
    // A wrong prefix returns before *value is written, but a missing marker bit is noticed only
    // afterwards, so the value counts only when the result is empty.
    if ((p[0] >> 4) != prefix)
        return QStringLiteral("timestamp prefix %1, expected %2").arg(p[0] >> 4).arg(prefix);
    bool markers = false;
    *value = menustream::timestamp(p, &markers);
    if (!markers)
        return QStringLiteral("timestamp marker bit missing");
    return QString();
}

// The packet with the unit-start flag sets open, and finishPes clears it by resetting the whole
// struct. Both counters are in source packets and are copied into the Segment.
struct PesAssembly {
    bool open = false;
    QByteArray bytes;
    int firstPacket = 0;
    int packets = 0;
};

// Turns one complete PES packet into a Segment. The caller guarantees that the bytes run exactly
// to the end given by the length field; all other header rules are checked here before the payload
// is cut out.
QString finishPes(PesAssembly& pes, Stream* out) {
    const QByteArray& b = pes.bytes;
    const uchar* p = reinterpret_cast<const uchar*>(b.constData());
    // The fixed part of the header takes 9 bytes, and the reads below rely on it being there.
    if (b.size() < 9)
        return QStringLiteral("PES packet of %1 bytes is too short").arg(b.size());
    menustream::PesHeader h;
    // The parser's own error is held back until the more specific checks below have had their
    // turn, so that they decide the message.
    const QString headerError = menustream::readPesHeader(p, b.size(), &h);
    if (be32(p) != 0x000001BD)
        return QStringLiteral("PES start code %1 is not private stream 1").arg(be32(p), 8, 16);
    // The length field counts what follows the first 6 bytes: a 1280-byte segment with a PTS alone
    // gives 3 + 5 + 1280 = 1288 in a packet of 1294 bytes.
    if (h.length + 6 != b.size())
        return QStringLiteral("PES length field %1 but %2 bytes carried")
            .arg(h.length)
            .arg(b.size() - 6);
    if ((h.flags1 & 0xC0) != 0x80)
        return QStringLiteral("PES header marker bits wrong");
    // The top two bits tell which timestamps follow: 2 for a PTS alone, 3 for a PTS and a DTS, 0
    // for none.
    const int ptsDts = h.flags2 >> 6;
    const int headerLength = h.headerLength;
    Segment seg;
    seg.firstPacket = pes.firstPacket;
    seg.packets = pes.packets;
    if (ptsDts == 1)
        return QStringLiteral("PES has a DTS without PTS");
    // Each timestamp takes 5 bytes and nothing else may be in the optional header, so its length
    // follows from the flags alone.
    const int expected = ptsDts == 3 ? 10 : ptsDts == 2 ? 5 : 0;
    if (headerLength != expected || (h.flags2 & 0x3F) != 0)
        return QStringLiteral("PES header length %1 for flags %2")
            .arg(headerLength)
            .arg(h.flags2, 0, 16);
    if (9 + headerLength > b.size() || !headerError.isEmpty())
        return QStringLiteral("PES header longer than the packet");
    QString err;
    // The PTS prefix repeats the flag value, 2 when alone and 3 when a DTS follows; the DTS always
    // has prefix 1. A timestamp that is absent leaves its field at -1.
    if (ptsDts >= 2 && !(err = timestamp(p + 9, ptsDts == 3 ? 3 : 2, &seg.pts)).isEmpty())
        return err;
    if (ptsDts == 3 && !(err = timestamp(p + 14, 1, &seg.dts)).isEmpty())
        return err;
    seg.bytes = b.mid(9 + headerLength);
    if (seg.bytes.size() < 3)
        return QStringLiteral("PES payload holds no segment");
    const uchar* s = reinterpret_cast<const uchar*>(seg.bytes.constData());
    seg.type = s[0];
    // The segment's own length excludes its 3-byte header. Requiring it to fill the payload
    // ensures that a PES packet holds one whole segment and nothing more.
    if (be16(s + 1) + 3 != seg.bytes.size())
        return QStringLiteral("segment 0x%1 length %2 but PES carries %3 bytes")
            .arg(seg.type, 0, 16)
            .arg(be16(s + 1))
            .arg(seg.bytes.size() - 3);
    out->segments.append(seg);
    // This has to come last, because b and p refer to the bytes being cleared. It also closes the
    // assembly, so the next menu packet must start a new PES packet.
    pes = PesAssembly();
    return QString();
}

// Goes through the source packets once, checking arrival times and transport headers for each, and
// stores a segment whenever a menu PES packet is complete.
QString walkPackets(const QByteArray& data, Stream* out) {
    if (data.size() % 192 != 0)
        return QStringLiteral("file size %1 is not a multiple of 192").arg(data.size());
    const uchar* base = reinterpret_cast<const uchar*>(data.constData());
    const int n = data.size() / 192;
    out->sourcePackets = n;
    // Packets of the other listed PIDs have only their arrival time and transport header checked;
    // their payload is skipped.
    const QSet<int> known{0x0000, 0x0100, 0x001F, 0x1001, kMenuPid, kNullPid};
    int expectedCc = 0;
    bool seenNull = false;
    PesAssembly pes;
    for (int i = 0; i < n; ++i) {
        const uchar* sp = base + 192 * i;
        const QString where = QStringLiteral("packet %1: ").arg(i);
        if (be32(sp) != kFirstAts + kAtsStep * quint32(i))
            return where + QStringLiteral("arrival time %1, expected %2")
                               .arg(be32(sp))
                               .arg(kFirstAts + kAtsStep * quint32(i));
        // The first 4 bytes of a source packet are the arrival time; the 188-byte transport packet
        // follows.
        const uchar* tp = sp + 4;
        const menustream::TsHeader h = menustream::readTsHeader(tp);
        if (!h.sync)
            return where + QStringLiteral("sync byte 0x%1").arg(tp[0], 0, 16);
        if (h.transportError)
            return where + QStringLiteral("transport error flag set");
        const bool pusi = h.unitStart;
        const int pid = h.pid;
        const int afc = h.adaptationControl;
        const int cc = h.counter;
        if (!known.contains(pid))
            return where + QStringLiteral("unexpected PID 0x%1").arg(pid, 0, 16);
        if (afc == 0)
            return where + QStringLiteral("reserved adaptation field control");
        // Null packets are accepted only as padding at the end, so once one has been seen no other
        // PID may come back.
        if (seenNull && pid != kNullPid)
            return where + QStringLiteral("PID 0x%1 after the null packets").arg(pid, 0, 16);
        // Bit 1 announces an adaptation field. Alone it must fill the packet, 1 length byte + 183
        // = 184; with a payload it may be at most 182, which leaves at least one payload byte.
        if (afc & 2) {
            const int afLength = h.adaptationLength;
            if (afc == 2 && afLength != 183)
                return where +
                       QStringLiteral("adaptation-only packet with length %1").arg(afLength);
            if (afc == 3 && afLength > 182)
                return where + QStringLiteral("adaptation field of %1 bytes leaves no payload")
                                   .arg(afLength);
            // In menu packets the field serves only as stuffing: a zero flags byte, then 0xFF to
            // its end. With length 4 the flags are at tp[5] and the 0xFF bytes at tp[6] to tp[8].
            // Length 0 is a single stuffing byte with no flags byte to check.
            if (pid == kMenuPid && afLength > 0) {
                if (tp[5] != 0x00)
                    return where + QStringLiteral("stuffing adaptation field has flags");
                for (int k = 6; k < 5 + afLength; ++k)
                    if (tp[k] != 0xFF)
                        return where + QStringLiteral("stuffing byte is not 0xFF");
            }
        }
        const int payload = h.payloadOffset;
        if (pid == kNullPid) {
            seenNull = true;
            ++out->nullPackets;
            if (cc != 0 || afc != 1)
                return where + QStringLiteral("null packet with counter %1").arg(cc);
            continue;
        }
        if (pid != kMenuPid)
            continue;
        // The counter belongs to the menu PID alone, starts at 0 and wraps from 15 to 0, so
        // packets of other PIDs in between do not disturb it.
        if (cc != expectedCc)
            return where +
                   QStringLiteral("continuity counter %1, expected %2").arg(cc).arg(expectedCc);
        expectedCc = (expectedCc + 1) % 16;
        if (pusi) {
            if (pes.open)
                return where + QStringLiteral("new PES before the previous one ended");
            pes.open = true;
            pes.firstPacket = i;
        } else if (!pes.open) {
            return where + QStringLiteral("payload outside a PES packet");
        }
        pes.bytes.append(reinterpret_cast<const char*>(tp + payload), 188 - payload);
        ++pes.packets;
        // The length field is in bytes 4 and 5, so the end is known once 6 bytes have been
        // collected. The packet closes on an exact match, which means that a source packet never
        // holds the end of one PES packet together with the start of the next.
        if (pes.bytes.size() >= 6) {
            const int total = 6 + be16(reinterpret_cast<const uchar*>(pes.bytes.constData()) + 4);
            if (pes.bytes.size() > total)
                return where + QStringLiteral("PES packet runs past its length");
            if (pes.bytes.size() == total) {
                const QString err = finishPes(pes, out);
                if (!err.isEmpty())
                    return where + err;
            }
        }
    }
    if (pes.open)
        return QStringLiteral("stream ends inside a PES packet");
    return QString();
}

// Decodes a composition that readBytes has already joined into one segment. The fixed offsets into
// p hold only for a single page without time-out fields, so the model flags and the page count are
// checked before anything after them is used.
QString decodeIcs(const Segment& seg, Composition* c) {
    const uchar* p = reinterpret_cast<const uchar*>(seg.bytes.constData());
    const int size = seg.bytes.size();
    // 41 bytes are the header and one page without any groups.
    if (size < 41)
        return QStringLiteral("ICS of %1 bytes").arg(size);
    menustream::IcsDescriptors d;
    menustream::readIcsDescriptors(seg.bytes.mid(3), &d);
    c->present = true;
    c->width = d.width;
    c->height = d.height;
    c->frameRate = d.frameRate >> 4;
    if (d.frameRate & 0x0F)
        return QStringLiteral("ICS frame-rate low bits set");
    c->number = d.number;
    c->state = d.state;
    c->sequenceFlags = d.sequenceFlags;
    menustream::Composition ic;
    // A truncation found by the parser is reported only after the fixed fields have been checked,
    // and before the groups are used.
    const QString cut =
        menustream::readComposition(seg.bytes.mid(3 + menustream::IcsDescriptorBytes), &ic);
    c->dataLength = ic.dataLength;
    // The data length counts from the model flags at offset 15 to the end, so a 141-byte
    // composition must state 126.
    if (c->dataLength != size - 15)
        return QStringLiteral("ICS data length %1 for %2 bytes").arg(c->dataLength).arg(size);
    c->modelFlags = ic.modelFlags;
    if (c->modelFlags != 0x80)
        return QStringLiteral("ICS model flags 0x%1 need time-out fields")
            .arg(c->modelFlags, 0, 16);
    c->userTimeout = ic.userTimeout;
    c->pages = p[19];
    if (c->pages != 1)
        return QStringLiteral("ICS with %1 pages").arg(c->pages);
    c->pageId = p[20];
    c->pageVersion = p[21];
    for (int i = 22; i < 30; ++i)
        if (p[i])
            return QStringLiteral("user-operation mask set");
    if (p[30] || p[31] || p[32] || p[33])
        return QStringLiteral("page effects present");
    c->defaultSelected = be16(p + 35);
    c->defaultActivated = be16(p + 37);
    c->paletteId = p[39];
    if (!cut.isEmpty())
        return QStringLiteral("ICS: ") + cut;
    // Page 0 can be indexed here because the page count was checked to be 1 and the parser
    // reported no error.
    for (const menustream::Group& g : ic.pages[0].groups) {
        Group group;
        group.defaultValidButton = g.defaultValidButton;
        for (const menustream::Button& b : g.buttons) {
            Button button;
            button.record = b.record;
            button.commands = b.commands;
            group.buttons.append(button);
        }
        c->groups.append(group);
    }
    // Whatever the parser did not consume is trailing data and is refused.
    const int at = 3 + menustream::IcsDescriptorBytes + ic.consumed;
    if (at != size)
        return QStringLiteral("ICS has %1 bytes after its last group").arg(size - at);
    return QString();
}

// The palette id and version are followed by 5-byte entries of index, Y, Cr, Cb and T. A segment
// of 1280 bytes therefore holds (1280 - 5) / 5 = 255 entries.
QString decodePds(const Segment& seg, Stream* out) {
    const uchar* p = reinterpret_cast<const uchar*>(seg.bytes.constData());
    const int size = seg.bytes.size();
    if (size < 5 || (size - 5) % 5 != 0)
        return QStringLiteral("PDS of %1 bytes").arg(size);
    out->havePalette = true;
    out->paletteId = p[3];
    out->paletteVersion = p[4];
    out->palette = QVector<PaletteEntry>(256);
    out->paletteSent = QVector<bool>(256, false);
    for (int at = 5; at < size; at += 5) {
        const int id = p[at];
        // The index is a single byte, so it always fits the 256 slots; sending the same one twice
        // is an error, not an overwrite.
        if (out->paletteSent[id])
            return QStringLiteral("palette entry %1 sent twice").arg(id);
        out->paletteSent[id] = true;
        out->palette[id] = PaletteEntry{p[at + 1], p[at + 2], p[at + 3], p[at + 4]};
    }
    return QString();
}

} // namespace

// Succeeds only if the data gives exactly height lines of width pixels each. On failure pixels
// stays empty, since it is filled only after all lines have been checked.
QString decodeRle(const QByteArray& rle, int width, int height, QVector<quint8>* pixels) {
    pixels->clear();
    QVector<QVector<uint8_t>> lines;
    const QString err = menustream::decodeRle(reinterpret_cast<const uint8_t*>(rle.constData()),
                                              size_t(rle.size()), &lines);
    if (!err.isEmpty())
        return err;
    for (int y = 0; y < lines.size(); ++y) {
        if (y >= height)
            return QStringLiteral("pixels after the last line");
        if (lines[y].size() != width)
            return QStringLiteral("line %1 has %2 pixels, width %3")
                .arg(y)
                .arg(lines[y].size())
                .arg(width);
    }
    if (lines.size() != height)
        return QStringLiteral("%1 lines decoded, height %2").arg(lines.size()).arg(height);
    pixels->reserve(width * height);
    for (const QVector<uint8_t>& line : lines)
        for (uint8_t v : line)
            pixels->append(quint8(v));
    return QString();
}

// Starts from a fresh Stream and treats fragments as a small state machine: while an object or
// composition is open, only segments of the same type may follow. A stream without a composition,
// palette or END still returns success, so callers look at ics.present, havePalette and haveEnd.
QString readBytes(const QByteArray& data, Stream* out) {
    *out = Stream();
    QString err = walkPackets(data, out);
    if (!err.isEmpty())
        return err;

    // Points into out->objects. It stays valid because no object is appended while another is
    // open, so the vector cannot reallocate under it.
    Object* open = nullptr;
    int openLength = 0;
    Segment ics;
    bool icsOpen = false;
    int icsFragments = 0;
    for (const Segment& seg : out->segments) {
        const uchar* p = reinterpret_cast<const uchar*>(seg.bytes.constData());
        if (out->haveEnd)
            return QStringLiteral("segment after END");
        if (open && seg.type != 0x15)
            return QStringLiteral("object %1 not finished").arg(open->id);
        if (icsOpen && seg.type != 0x18)
            return QStringLiteral("composition not finished");
        switch (seg.type) {
        case 0x18: {
            if (out->ics.present)
                return QStringLiteral("second ICS");
            if (seg.bytes.size() < 12)
                return QStringLiteral("ICS of %1 bytes").arg(seg.bytes.size());
            const int flags = p[11];
            // 0x80 marks the first fragment and 0x40 the last; a composition in one piece has
            // both, 0xC0.
            if (flags & 0x80) {
                if (icsOpen)
                    return QStringLiteral("ICS starts again before its last fragment");
                ics = seg;
                icsOpen = true;
                icsFragments = 0;
            } else {
                if (!icsOpen)
                    return QStringLiteral("ICS fragment without its start");
                // The 8 bytes before the sequence flags, and both timestamps, must be the same in
                // every fragment. Only what follows the flags is appended.
                if (seg.bytes.mid(3, 8) != ics.bytes.mid(3, 8) || seg.pts != ics.pts ||
                    seg.dts != ics.dts)
                    return QStringLiteral("ICS fragments disagree");
                ics.bytes.append(seg.bytes.mid(12));
            }
            ++icsFragments;
            if (flags & 0x40) {
                // The joined bytes are marked as first and last at once, so decodeIcs sees an
                // unfragmented composition. The segment length in bytes 1 and 2 is still that of
                // the first fragment, but each fragment's length was checked in finishPes.
                ics.bytes[11] = char(0xC0);
                icsOpen = false;
                err = decodeIcs(ics, &out->ics);
                // Set after decoding because the count is known only here and decodeIcs does not
                // fill it.
                out->ics.fragments = icsFragments;
            }
            break;
        }
        case 0x14:
            err = out->havePalette ? QStringLiteral("second PDS") : decodePds(seg, out);
            break;
        case 0x15: {
            if (seg.bytes.size() < 7)
                return QStringLiteral("ODS of %1 bytes").arg(seg.bytes.size());
            menustream::ObjectHeader h;
            const bool whole = menustream::readObjectHeader(seg.bytes.mid(3), &h);
            const int id = h.id;
            const int flags = h.sequenceFlags;
            if (flags & 0x3F)
                return QStringLiteral("ODS reserved sequence bits set");
            if (flags & 0x80) {
                // Checked before the append, which could otherwise move the object that open
                // points to.
                if (open)
                    return QStringLiteral("object %1 starts before %2 ends").arg(id).arg(open->id);
                if (!whole)
                    return QStringLiteral("first ODS fragment of %1 bytes").arg(seg.bytes.size());
                out->objects.append(Object());
                open = &out->objects.last();
                open->id = id;
                open->version = h.version;
                openLength = h.dataLength;
                open->width = h.width;
                open->height = h.height;
                open->pts = seg.pts;
                open->dts = seg.dts;
                open->rle = seg.bytes.mid(3 + h.dataOffset);
            } else {
                // Later fragments carry no size or data length, so they are tied to their object
                // by id and timestamps.
                if (!open || open->id != id)
                    return QStringLiteral("ODS fragment of object %1 without its start").arg(id);
                if (seg.pts != open->pts || seg.dts != open->dts)
                    return QStringLiteral("ODS fragments of object %1 with other timestamps")
                        .arg(id);
                open->rle.append(seg.bytes.mid(3 + h.dataOffset));
            }
            ++open->fragments;
            if (flags & 0x40) {
                // The data length is stated once, in the first fragment, and covers the 4 bytes of
                // width and height plus the run-length data of all fragments.
                if (openLength != open->rle.size() + 4)
                    return QStringLiteral("object %1: data length %2 for %3 bytes")
                        .arg(id)
                        .arg(openLength)
                        .arg(open->rle.size() + 4);
                err = decodeRle(open->rle, open->width, open->height, &open->pixels);
                if (!err.isEmpty())
                    err = QStringLiteral("object %1: ").arg(id) + err;
                // Cleared even when decoding failed; the error is returned right after the switch.
                open = nullptr;
            }
            break;
        }
        case 0x80:
            if (seg.bytes.size() != 3)
                return QStringLiteral("END of %1 bytes").arg(seg.bytes.size());
            out->haveEnd = true;
            out->endPts = seg.pts;
            break;
        default:
            return QStringLiteral("unknown segment type 0x%1").arg(seg.type, 0, 16);
        }
        if (!err.isEmpty())
            return err;
    }
    // An object or composition still waiting for its last fragment has not been decoded, so the
    // end of the segments is an error here.
    if (open)
        return QStringLiteral("stream ends inside object %1").arg(open->id);
    if (icsOpen)
        return QStringLiteral("stream ends inside the composition");
    return QString();
}

// If the file cannot be opened, *out is left as it was, since only readBytes resets it.
QString read(const QString& path, Stream* out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open %1").arg(path);
    return readBytes(f.readAll(), out);
}

} // namespace igreader
