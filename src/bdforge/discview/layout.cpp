// The layout of a menu page read from its menu stream: where the buttons lie.

#include "layout_p.h"

#include "discfiles_p.h"
#include "menustream.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/bd_command.h>
#include <bdforge/bdnav/navcmd.h>

#include <QDir>
#include <QFile>
#include <QRect>

#include <unistd.h>

#include <algorithm>

namespace bdforge {
namespace discview {

namespace {

// The page a command shows, when it is a set-button-page command with the
// page flag set; -1 otherwise.
int pageShown(const QByteArray& command) {
    // Built once by the project's own command writer with zero operands; only the first four of
    // the twelve bytes are compared, so the operands do not matter. A command that ends in 80 00
    // 00 02 passes the flag test and gives page 2.
    static const QByteArray opcode = [] {
        BD_COMMAND c;
        VM_SetSystem_SetButton_Page(0, 0, 0, 0, 0, c.bytes);
        return QByteArray(reinterpret_cast<const char*>(c.bytes), 4);
    }();
    if (command.size() != 12 || command.left(4) != opcode || !(uchar(command[8]) & 0x80))
        return -1;
    return uchar(command[11]);
}

// The buttons of every page: in each overlap group the one it shows at first.
// Page 0, the page a menu opens on, also goes to `buttons`.
bool readComposition(const QByteArray& data, MenuLayout* layout) {
    menustream::Composition c;
    // An error here does not discard the pages read before it; the return value decides whether
    // they are enough.
    const bool whole = menustream::readComposition(data, &c).isEmpty();
    bool first = false;
    for (const menustream::Page& page : c.pages) {
        LayoutPage lp;
        lp.id = page.id;
        for (const menustream::Group& g : page.groups) {
            for (const menustream::Button& b : g.buttons) {
                // The other buttons of a group are alternatives that are not on the page when it
                // opens. A group whose default matches none of its buttons adds nothing.
                if (b.id() != g.defaultValidButton)
                    continue;
                const auto byte = [&b](int at) { return unsigned(uchar(b.record[at])); };
                ButtonRecord r;
                r.button.id = b.id();
                r.button.autoAction = byte(BD_BUTTON_FLAGS) & BD_BUTTON_AUTO_ACTION;
                r.button.x = b.word(BD_BUTTON_X);
                r.button.y = b.word(BD_BUTTON_Y);
                // Without repetition a player shows the last object of the state.
                const int first = b.word(BD_BUTTON_SELECTED_FIRST);
                const int last = b.word(BD_BUTTON_SELECTED_LAST);
                const bool repeat = byte(BD_BUTTON_SELECTED_FLAGS) & 0x80;
                // With objects 10 to 14 and no repetition this is 14, with repetition 10. A last
                // id of 0xFFFE or 0xFFFF names no object here, so the first one is taken.
                r.selectedObject = !repeat && last < 0xFFFE ? last : first;
                for (const QByteArray& cmd : b.commands) {
                    const int shown = pageShown(cmd);
                    if (shown >= 0)
                        r.turnsTo << shown;
                }
                lp.buttons.append(r);
            }
        }
        // A copy, made before the sizes are known; readMenuLayout fills them in for both copies.
        if (page.id == 0) {
            layout->buttons = lp.buttons;
            first = true;
        }
        layout->pages.append(lp);
    }
    // Page 0 first.
    std::stable_sort(
        layout->pages.begin(), layout->pages.end(),
        [](const LayoutPage& a, const LayoutPage& b) { return a.id == 0 && b.id != 0; });
    // A composition cut short still counts when page 0 came through, and one read without error
    // counts even when it has no page 0.
    return first || whole;
}

// Takes the segments in stream order. Pieces of the composition are joined in `ics` until the last
// one arrives, then parsed together; object sizes are kept as they come by, and the end segment
// stops the reading. Once a composition is complete, later ones are ignored, so the layout stays
// that of the first.
void readSegment(const menustream::Segment& seg, QByteArray* ics, MenuLayout* layout) {
    menustream::IcsDescriptors d;
    menustream::ObjectHeader o;
    if (seg.type == 0x18 && !layout->complete && menustream::readIcsDescriptors(seg.body, &d)) {
        // The first piece replaces whatever an unfinished composition left behind, and it alone
        // sets the page size. A composition sent in one piece has both flags set and is parsed at
        // once.
        if (d.sequenceFlags & 0x80) {
            layout->page = QSize(d.width, d.height);
            *ics = seg.body.mid(menustream::IcsDescriptorBytes);
        } else {
            ics->append(seg.body.mid(menustream::IcsDescriptorBytes));
        }
        if (d.sequenceFlags & 0x40)
            layout->complete = readComposition(*ics, layout);
    } else if (seg.type == 0x15 && menustream::readObjectHeader(seg.body, &o) &&
               (o.sequenceFlags & 0x80)) {
        layout->objects.insert(o.id, QSize(o.width, o.height));
    } else if (seg.type == 0x80 && layout->complete) {
        // An end segment before the composition is complete belongs to an earlier display set and
        // is passed over.
        layout->ended = true;
    }
}

void readPes(const QByteArray& pes, QByteArray* ics, MenuLayout* layout) {
    menustream::PesHeader h;
    if (!menustream::readPesHeader(reinterpret_cast<const uint8_t*>(pes.constData()), pes.size(),
                                   &h)
             .isEmpty())
        return;
    // A segment cut off ends the packet; those before it still count.
    QVector<menustream::Segment> segments;
    menustream::splitSegments(pes.mid(h.payloadOffset), &segments);
    for (const menustream::Segment& seg : segments) {
        if (layout->ended)
            break;
        readSegment(seg, ics, layout);
    }
}

} // namespace

// Collects the payload of the packets on `pid` into whole PES packets and hands each to readPes.
// The reading stops as soon as the first display set has ended, so a long clip is not read
// through.
bool readMenuLayout(const DiscFiles& files, const QString& rel, int pid, MenuLayout* layout,
                    QString* error) {
    const QString path = files.shown(rel);
    std::unique_ptr<QIODevice> dev = files.openFile(rel, -1, false);
    if (!dev) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QIODevice& f = *dev;
    QByteArray ics;
    QByteArray pes;
    bool inPes = false;
    // Blu-ray clips carry 192-byte source packets; plain 188-byte ones are read too.
    const int packetSize = f.peek(5).size() == 5 && f.peek(5).at(4) == 0x47 ? 192 : 188;
    while (!layout->ended) {
        const QByteArray chunk = f.read(packetSize * 1024);
        if (chunk.isEmpty())
            break;
        const int skip = packetSize - 188;
        for (int at = 0; at + packetSize <= chunk.size() && !layout->ended; at += packetSize) {
            const auto* ts = reinterpret_cast<const uchar*>(chunk.constData()) + at + skip;
            const menustream::TsHeader h = menustream::readTsHeader(ts);
            if (!h.sync) {
                *error = QStringLiteral("%1 is not a transport stream").arg(path);
                return false;
            }
            // Other streams, and packets with no payload left after their header.
            if (h.pid != pid || h.payloadOffset >= 188)
                continue;
            const int start = h.payloadOffset;
            // A PES packet's length is not looked at: it is over when the next one starts. Payload
            // before the first start is the rest of a packet whose header was missed and is
            // dropped.
            if (h.unitStart) {
                if (inPes)
                    readPes(pes, &ics, layout);
                pes.clear();
                inPes = true;
            }
            if (inPes)
                pes.append(reinterpret_cast<const char*>(ts) + start, 188 - start);
        }
    }
    // No further start follows the last PES packet, so it is still waiting here.
    if (inPes && !layout->ended)
        readPes(pes, &ics, layout);
    if (!layout->complete) {
        *error = QStringLiteral("%1 holds no interactive composition on PID 0x%2")
                     .arg(path)
                     .arg(pid, 4, 16, QLatin1Char('0'));
        return false;
    }
    // Objects come after the composition that names them, so the sizes can be set only now. An id
    // with no object gives an invalid QSize of -1 by -1, which pointerPosition takes as an empty
    // picture.
    auto sizes = [&](QVector<ButtonRecord>& buttons) {
        for (ButtonRecord& r : buttons) {
            const QSize s = layout->objects.value(r.selectedObject);
            r.button.width = s.width();
            r.button.height = s.height();
        }
    };
    sizes(layout->buttons);
    for (LayoutPage& p : layout->pages)
        sizes(p.buttons);
    return true;
}

// A point inside the button's selected picture that no earlier overlap group
// covers: a player picks the first group under the pointer.
bool pointerPosition(const QVector<ButtonRecord>& buttons, int index, QPoint* at) {
    // `buttons` has to be in the order of the overlap groups, since only those before `index` are
    // tested. `at` is left as it was when the result is false.
    const PreviewButton& b = buttons[index].button;
    const QRect own(b.x, b.y, b.width, b.height);
    if (own.isEmpty())
        return false;
    auto covered = [&](const QPoint& p) {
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
    // The centre is covered, so the middles of a 16 by 16 grid of cells are tried row by row. A
    // button 320 wide is tested at 10, 30 and so on up to 310 from its left edge. A free spot
    // smaller than a cell can be missed.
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

} // namespace discview
} // namespace bdforge
