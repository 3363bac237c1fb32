#ifndef BDFORGE_TEST_TSBUILDER_H
#define BDFORGE_TEST_TSBUILDER_H

// Hand-made BDMV transport streams (192-byte source packets) for what FFmpeg
// cannot encode: VC-1 headers, oversized frames, entry points at chosen packets.

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <cstdint>

namespace tsb {

inline uint32_t crc32Mpeg(const QByteArray& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        crc ^= static_cast<uint32_t>(b) << 24;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

inline void put16(QByteArray& a, int v) {
    a.append(char((v >> 8) & 0xFF));
    a.append(char(v & 0xFF));
}

class TsBuilder {
public:
    TsBuilder() { m_data.reserve(1 << 20); }

    int packetCount() const { return m_data.size() / 192; }
    const QByteArray& data() const { return m_data; }

    // One source packet; payloads shorter than 184 bytes are padded with
    // adaptation-field stuffing.
    void packet(int pid, bool unitStart, const QByteArray& payload) {
        Q_ASSERT(payload.size() <= 184);
        QByteArray p(4, '\0'); // arrival time stamp, unused by the scan
        p.append(char(0x47));
        p.append(char((unitStart ? 0x40 : 0) | ((pid >> 8) & 0x1F)));
        p.append(char(pid & 0xFF));
        const int cc = m_cc[pid]++ & 0x0F;
        if (payload.size() == 184) {
            p.append(char(0x10 | cc));
        } else {
            p.append(char(0x30 | cc));
            const int l = 183 - payload.size();
            p.append(char(l));
            if (l > 0) {
                p.append(char(0x00));
                p.append(QByteArray(l - 1, char(0xFF)));
            }
        }
        p.append(payload);
        Q_ASSERT(p.size() == 192);
        m_data.append(p);
    }

    void nullPackets(int count) {
        static const QByteArray null = [] {
            QByteArray p(4, '\0');
            p.append("\x47\x1F\xFF\x10", 4);
            p.append(QByteArray(184, char(0xFF)));
            return p;
        }();
        for (int i = 0; i < count; ++i)
            m_data.append(null);
    }
    void padTo(int packetIndex) { nullPackets(packetIndex - packetCount()); }

    static QByteArray pesHeader(int streamId, uint64_t pts) {
        QByteArray h("\x00\x00\x01", 3);
        h.append(char(streamId));
        put16(h, 0); // unbounded video PES
        h.append(char(0x80));
        h.append(char(0x80)); // PTS only
        h.append(char(5));
        h.append(char(0x21 | ((pts >> 29) & 0x0E)));
        put16(h, int(((pts >> 14) & 0xFFFE) | 1));
        put16(h, int(((pts << 1) & 0xFFFE) | 1));
        return h;
    }

    // One PES packet holding `es`, cut into source packets: the first carries
    // `firstChunk` bytes of it (default: as many as fit).
    void pes(int pid, int streamId, uint64_t pts, const QByteArray& es, int firstChunk = -1) {
        QByteArray all = pesHeader(streamId, pts);
        const int head = all.size();
        all.append(es);
        int pos = 0;
        bool first = true;
        while (pos < all.size()) {
            int n = qMin(184, all.size() - pos);
            if (first && firstChunk >= 0)
                n = qMin(n, head + firstChunk);
            packet(pid, first, all.mid(pos, n));
            pos += n;
            first = false;
        }
    }

    static QByteArray section(int tableId, int idExt, const QByteArray& body) {
        QByteArray s;
        s.append(char(tableId));
        put16(s, 0xB000 | (body.size() + 5 + 4));
        put16(s, idExt);
        s.append(char(0xC1)); // version 0, current
        s.append(char(0));
        s.append(char(0));
        s.append(body);
        const uint32_t crc = crc32Mpeg(s);
        put16(s, int(crc >> 16));
        put16(s, int(crc & 0xFFFF));
        return s;
    }

    // PAT and PMT of one program (PMT PID 0x100, PCR on the video PID), with the
    // "HDMV" registration that BDMV streams carry.
    void patPmt(const QList<QPair<int, int>>& pidAndType) {
        pat();
        pmt(pidAndType);
    }

    void pat() {
        QByteArray pat;
        put16(pat, 1);
        put16(pat, 0xE000 | 0x100);
        packet(0, true, QByteArray(1, '\0') + section(0x00, 1, pat));
    }

    void pmt(const QList<QPair<int, int>>& pidAndType) {
        QByteArray pmt;
        put16(pmt, 0xE000 | pidAndType.first().first);
        QByteArray desc("\x05\x04HDMV", 6);
        put16(pmt, 0xF000 | desc.size());
        pmt.append(desc);
        for (const auto& s : pidAndType) {
            pmt.append(char(s.second));
            put16(pmt, 0xE000 | s.first);
            put16(pmt, 0xF000);
        }
        packet(0x100, true, QByteArray(1, '\0') + section(0x02, 1, pmt));
    }

    bool save(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(m_data) == m_data.size();
    }

private:
    QByteArray m_data;
    QMap<int, int> m_cc;
};

// Elementary-stream pieces; filler bytes never form a start code.
inline QByteArray filler(int n) {
    return QByteArray(qMax(0, n), char(0xAA));
}
inline QByteArray nal(int header, int size = 8) {
    return QByteArray("\x00\x00\x01", 3) + char(header) + filler(size - 4);
}
// H.264 access units: an IDR one with SPS and PPS (a real 16 x 16 grey picture, so
// that FFmpeg learns the stream's size at once), and a plain one.
inline QByteArray h264Idr(int size = 64) {
    static const unsigned char au[] = {
        0x00, 0x00, 0x00, 0x01, 0x09, 0x10,                         // access unit delimiter
        0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0A, 0xDD, 0xEC, // SPS
        0x04, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00, 0x0C, 0x83, 0xC4, 0x89,
        0xE0, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x0F, 0xC8,                          // PPS
        0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x3A, 0x26, 0x28, 0x00, 0x09, 0x02, 0xE0}; // IDR
    const QByteArray a(reinterpret_cast<const char*>(au), int(sizeof(au)));
    return a + filler(size - a.size());
}
inline QByteArray h264Plain(int size = 64) {
    QByteArray au = QByteArray("\x00\x00\x00\x01\x09\x30", 6) + nal(0x41);
    return au + filler(size - au.size());
}

} // namespace tsb

#endif
