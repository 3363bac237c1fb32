// The layout of a menu page read from its menu stream: where the buttons lie.

#include "preview_layout.h"
#include "preview_bytes.h"

#include <QDir>
#include <QFile>
#include <QRect>

namespace bdcli {
namespace menuplay {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Skips one effect sequence (in or out effects of a page).
qint64 skipEffects(Bytes& b, qint64 pos) {
    // Returns the position just past the sequence. An empty one is two bytes, the two counts; one
    // window and one effect with a single uncropped object make 1 + 9 + 1 + 4 + 1 + 8 = 24.
    const unsigned windows = b.u8(pos);
    pos += 1 + 9 * qint64(windows);
    const unsigned effects = b.u8(pos++);
    // The counts come from the file, so the loops also test ok(): once a read goes past the end it
    // stays false and later reads give 0, which ends the walk on cut or damaged data.
    for (unsigned e = 0; e < effects && b.ok(); ++e) {
        pos += 4; // duration and palette
        const unsigned objects = b.u8(pos++);
        for (unsigned o = 0; o < objects && b.ok(); ++o)
            pos += (b.u8(pos + 3) & 0x80) ? 16 : 8; // cropped objects carry a crop rectangle
    }
    return pos;
}

// The buttons of page 0, the page a menu opens on.
bool readComposition(const QByteArray& data, MenuLayout* layout) {
    Bytes b(data);
    qint64 pos = 3; // composition length
    // A clear top bit means that 10 more bytes of time-outs follow. The page count is then at
    // offset 17, otherwise at offset 7.
    const bool multiplexed = !(b.u8(pos) & 0x80);
    pos += 1 + (multiplexed ? 10 : 0) + 3; // time-outs, user time-out
    const unsigned pages = b.u8(pos++);
    // Page records vary in length, so a page ahead of page 0 has to be walked field by field to
    // find where the next one begins. An error in one step size would misread whatever follows.
    for (unsigned p = 0; p < pages && b.ok(); ++p) {
        const unsigned pageId = b.u8(pos);
        pos += 10; // id, version, user-operation mask
        pos = skipEffects(b, pos);
        pos = skipEffects(b, pos);
        pos += 6; // animation rate, default selected and activated buttons, palette
        const unsigned groups = b.u8(pos++);
        for (unsigned g = 0; g < groups && b.ok(); ++g) {
            // Of an overlap group the button whose id equals the group's enabled one is kept.
            // Buttons are added in the order of the groups, which pointerPosition relies on; a
            // group whose enabled id matches no button adds nothing.
            const unsigned enabled = b.u16(pos);
            const unsigned count = b.u8(pos + 2);
            pos += 3;
            for (unsigned i = 0; i < count && b.ok(); ++i) {
                const unsigned id = b.u16(pos);
                if (pageId == 0 && id == enabled) {
                    ButtonRecord r;
                    r.button.id = int(id);
                    r.button.autoAction = b.u8(pos + 4) & 0x80;
                    r.button.x = int(b.u16(pos + 5));
                    r.button.y = int(b.u16(pos + 7));
                    // Without repetition a player shows the last object of the state.
                    const unsigned first = b.u16(pos + 23);
                    const unsigned last = b.u16(pos + 25);
                    const bool repeat = b.u8(pos + 27) & 0x80;
                    // With first 10 and last 14 this gives 14 without repetition and 10 with it. A
                    // last value of 0xFFFE or 0xFFFF is not taken as an object and falls back to
                    // first.
                    r.selectedObject = int(!repeat && last < 0xFFFE ? last : first);
                    layout->buttons.append(r);
                }
                // The fixed part is 35 bytes and its last two count the 12-byte records that
                // follow: a button with two of them takes 59 bytes. Skipped buttons need this step
                // as well.
                pos += 35 + 12 * qint64(b.u16(pos + 33));
            }
        }
        if (pageId == 0)
            break;
    }
    // True means that no read went past the end; a composition without a page 0 also gives true,
    // with no buttons.
    return b.ok();
}

void readSegment(unsigned type, const QByteArray& seg, QByteArray* ics, MenuLayout* layout) {
    Bytes b(seg);
    // A composition can be spread over several segments. Bit 0x80 marks the first, whose data
    // replaces ics, and bit 0x40 the last, which starts the parsing; 0xC0 is a composition in one
    // piece. The leading 9 bytes are a header and are cut from each piece. Once one composition is
    // complete, later ones are ignored.
    if (type == 0x18 && !layout->complete && seg.size() >= 9) {
        const unsigned sequence = b.u8(8);
        if (sequence & 0x80) {
            layout->page = QSize(int(b.u16(0)), int(b.u16(2)));
            *ics = seg.mid(9);
        } else {
            ics->append(seg.mid(9));
        }
        if (sequence & 0x40)
            layout->complete = readComposition(*ics, layout);
    } else if (type == 0x15 && seg.size() >= 11 && (b.u8(3) & 0x80)) {
        // Just the segment that begins an object (bit 0x80) carries its width and height, so
        // continuation segments are passed over. The picture data itself is not needed here.
        layout->objects.insert(int(b.u16(0)), QSize(int(b.u16(7)), int(b.u16(9))));
    } else if (type == 0x80 && layout->complete) {
        // An end segment counts after a complete composition alone, so one that closes something
        // earlier does not stop the reading. Waiting for it lets objects that follow the
        // composition be collected too.
        layout->ended = true;
    }
}

void readPes(const QByteArray& pes, QByteArray* ics, MenuLayout* layout) {
    if (pes.size() < 9 || !pes.startsWith(QByteArray("\0\0\1", 3)))
        return;
    // Byte 8 holds the length of the optional header after the 9 fixed bytes: with 5 there, the
    // payload starts at byte 14.
    const QByteArray payload = pes.mid(9 + uchar(pes[8]));
    Bytes b(payload);
    qint64 pos = 0;
    while (pos + 3 <= payload.size() && !layout->ended) {
        const unsigned type = b.u8(pos);
        const unsigned length = b.u16(pos + 1);
        // A segment longer than the rest of the payload is dropped with what follows it; nothing
        // is carried over into the next packet.
        if (pos + 3 + length > payload.size())
            break;
        readSegment(type, payload.mid(int(pos + 3), int(length)), ics, layout);
        pos += 3 + length;
    }
}

} // namespace

// Needs a fresh layout: with ended still true from an earlier file the reading loop would not run.
// After false the layout may be partly filled.
bool readMenuLayout(const QString& path, int pid, MenuLayout* layout, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(native(path));
        return false;
    }
    QByteArray ics;
    QByteArray pes;
    bool inPes = false;
    // Blu-ray clips carry 192-byte source packets; plain 188-byte ones are read too.
    const int packetSize = f.peek(5).size() == 5 && f.peek(5).at(4) == 0x47 ? 192 : 188;
    while (!layout->ended) {
        // Reading 1024 whole packets at a time means that no packet is split between two chunks;
        // an incomplete one at the end of the file is ignored.
        const QByteArray chunk = f.read(packetSize * 1024);
        if (chunk.isEmpty())
            break;
        const int skip = packetSize - 188;
        for (int at = 0; at + packetSize <= chunk.size() && !layout->ended; at += packetSize) {
            const auto* ts = reinterpret_cast<const uchar*>(chunk.constData()) + at + skip;
            if (ts[0] != 0x47) {
                *error = QStringLiteral("%1 is not a transport stream").arg(native(path));
                return false;
            }
            if (((ts[1] << 8 | ts[2]) & 0x1FFF) != pid)
                continue;
            const int control = ts[3] >> 4 & 3;
            // Bit 2 of control announces an adaptation field before the payload, whose length byte
            // does not count itself: a value of 7 gives 4 + 1 + 7 = 12. Bit 1 says that there is a
            // payload at all. The test against 188 keeps a bad length from reading past the
            // packet.
            const int start = 4 + ((control & 2) ? 1 + ts[4] : 0);
            if (!(control & 1) || start >= 188)
                continue;
            // A unit's end shows when the next one starts, so the collected bytes are parsed at
            // that point. Payload before the first start is the tail of an unknown unit and is
            // dropped.
            if (ts[1] & 0x40) {
                if (inPes)
                    readPes(pes, &ics, layout);
                pes.clear();
                inPes = true;
            }
            if (inPes)
                pes.append(reinterpret_cast<const char*>(ts) + start, 188 - start);
        }
    }
    // No further start follows the last unit, so it is parsed after the loop.
    if (inPes && !layout->ended)
        readPes(pes, &ics, layout);
    if (!layout->complete) {
        *error = QStringLiteral("%1 holds no interactive composition on PID 0x%2")
                     .arg(native(path))
                     .arg(pid, 4, 16, QLatin1Char('0'));
        return false;
    }
    // Sizes are filled in at the end because an object may come after the composition that names
    // it. For an object that was not found the size is that of an empty QSize, -1 by -1, and
    // pointerPosition then finds no point in the button.
    for (ButtonRecord& r : layout->buttons) {
        const QSize s = layout->objects.value(r.selectedObject);
        r.button.width = s.width();
        r.button.height = s.height();
    }
    return true;
}

// A point inside the button's selected picture that no earlier overlap group
// covers: a player picks the first group under the pointer.
bool pointerPosition(const QVector<ButtonRecord>& buttons, int index, QPoint* at) {
    const PreviewButton& b = buttons[index].button;
    const QRect own(b.x, b.y, b.width, b.height);
    if (own.isEmpty())
        return false;
    auto covered = [&](const QPoint& p) {
        // Just the buttons before index matter, since an earlier group wins; a later one may
        // overlap without taking the pointer.
        for (int i = 0; i < index; ++i) {
            const PreviewButton& o = buttons[i].button;
            if (QRect(o.x, o.y, o.width, o.height).contains(p))
                return true;
        }
        return false;
    };
    if (!covered(own.center())) {
        *at = own.center();
        return true;
    }
    // With the centre covered, the middles of a 16 by 16 grid are tried: a width of 160 gives the
    // offsets 5, 15 and so on to 155. A free strip narrower than the grid can be missed, and the
    // result is then false.
    const int steps = 16;
    for (int j = 0; j < steps; ++j) {
        for (int i = 0; i < steps; ++i) {
            const QPoint p(own.left() + own.width() * (2 * i + 1) / (2 * steps),
                           own.top() + own.height() * (2 * j + 1) / (2 * steps));
            if (!covered(p)) {
                *at = p;
                return true;
            }
        }
    }
    return false;
}

} // namespace menuplay
} // namespace bdcli
