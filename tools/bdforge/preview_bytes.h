#ifndef BDFORGE_CLI_PREVIEW_BYTES_H
#define BDFORGE_CLI_PREVIEW_BYTES_H

#include <QByteArray>

namespace bdcli {
namespace menuplay {

// Bounds-checked big-endian reads; any read past the end clears ok().
class Bytes {
public:
    explicit Bytes(const QByteArray& b) : m_data(b) {}
    bool ok() const { return m_ok; }
    unsigned u8(qint64 at) { return has(at, 1) ? uchar(m_data[int(at)]) : 0; }
    unsigned u16(qint64 at) { return u8(at) << 8 | u8(at + 1); }
    bool has(qint64 at, qint64 n) {
        if (at < 0 || n < 0 || at + n > m_data.size())
            m_ok = false;
        return m_ok;
    }

private:
    const QByteArray& m_data;
    bool m_ok = true;
};

} // namespace menuplay
} // namespace bdcli

#endif
