#ifndef BDFORGE_FUZZ_IG_READER_H
#define BDFORGE_FUZZ_IG_READER_H

// Reading back what the menu-stream writers make, with the shared reader of menu
// streams and the checks this target adds: source packets into PES packets,
// object data into pixel lines.

#include "menustream.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <cstring>

namespace fuzz {

struct PesPacket {
    int firstPacket = 0; // index of the source packet that starts it
    bool hasPts = false, hasDts = false;
    uint8_t pts[5] = {0}, dts[5] = {0};
    QByteArray payload;
};

inline uint64_t timestampOf(const uint8_t f[5]) {
    return uint64_t(menustream::timestamp(f));
}

// The PES packets of `pid` in source packets `data` (n packets). `cc` is the
// continuity counter the first packet of the PID must carry; on return, the one the
// next packet would carry. Every packet has exactly 192 bytes, the stuffing sits in
// the adaptation field, and each PES packet ends where its length says.
inline QString readPes(const uint8_t* data, int n, unsigned pid, int& cc, QVector<PesPacket>& out) {
    PesPacket* open = nullptr;
    int expected = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = data + 192 * i;
        const menustream::TsHeader ts = menustream::readTsHeader(p + 4);
        if (!ts.sync)
            return QStringLiteral("packet %1: no sync byte").arg(i);
        if (static_cast<unsigned>(ts.pid) != pid)
            continue;
        const bool start = ts.unitStart;
        const int ctrl = ts.adaptationControl;
        if (ts.counter != cc)
            return QStringLiteral("packet %1: continuity counter %2, %3 expected")
                .arg(i)
                .arg(ts.counter)
                .arg(cc);
        cc = (cc + 1) & 0x0F;
        int pos = 8;
        if (ctrl == 3) {
            const int l = ts.adaptationLength;
            if (l > 183)
                return QStringLiteral("packet %1: adaptation field of %2 bytes").arg(i).arg(l);
            if (l >= 1 && p[9] != 0x00)
                return QStringLiteral("packet %1: adaptation flags set").arg(i);
            for (int k = 10; k < 9 + l; ++k)
                if (p[k] != 0xFF)
                    return QStringLiteral("packet %1: stuffing byte not 0xFF").arg(i);
            pos = 9 + l;
        } else if (ctrl != 1) {
            return QStringLiteral("packet %1: adaptation control %2").arg(i).arg(ctrl);
        }
        if (pos >= 192)
            return QStringLiteral("packet %1: no payload").arg(i);
        if (start) {
            if (open && open->payload.size() != expected)
                return QStringLiteral("PES at packet %1 ends short").arg(open->firstPacket);
            out.append(PesPacket());
            open = &out.last();
            open->firstPacket = i;
            const uint8_t* h = p + pos;
            menustream::PesHeader ph;
            const QString cut = menustream::readPesHeader(h, 192 - pos, &ph);
            if (192 - pos < 9 || h[0] != 0 || h[1] != 0 || h[2] != 1 || ph.streamId != 0xBD)
                return QStringLiteral("packet %1: no private stream 1 PES header").arg(i);
            if (ph.flags1 != 0x84)
                return QStringLiteral("packet %1: PES flags %2").arg(i).arg(ph.flags1, 0, 16);
            const int flags = ph.flags2;
            open->hasPts = ph.hasPts;
            open->hasDts = ph.hasDts;
            if ((flags & 0x3F) != 0 || (open->hasDts && !open->hasPts))
                return QStringLiteral("packet %1: PES header flags %2").arg(i).arg(flags, 0, 16);
            const int headerData = ph.headerLength;
            if (headerData != (open->hasPts ? 5 : 0) + (open->hasDts ? 5 : 0))
                return QStringLiteral("packet %1: PES header data %2").arg(i).arg(headerData);
            if (192 - pos < 9 + headerData || !cut.isEmpty())
                return QStringLiteral("packet %1: PES header cut").arg(i);
            if (open->hasPts)
                std::memcpy(open->pts, h + 9, 5);
            if (open->hasDts)
                std::memcpy(open->dts, h + 14, 5);
            expected = ph.length - 3 - headerData;
            pos += 9 + headerData;
        } else if (!open) {
            return QStringLiteral("packet %1: payload without a PES start").arg(i);
        }
        open->payload.append(reinterpret_cast<const char*>(p + pos), 192 - pos);
        if (open->payload.size() > expected)
            return QStringLiteral("PES at packet %1 runs past its length").arg(open->firstPacket);
    }
    if (open && open->payload.size() != expected)
        return QStringLiteral("last PES ends short");
    return QString();
}

// Object data decoded into lines of palette indices.
inline QString decodeRle(const uint8_t* d, size_t n, QVector<QVector<uint8_t>>& lines) {
    return menustream::decodeRle(d, n, &lines);
}

} // namespace fuzz

#endif
