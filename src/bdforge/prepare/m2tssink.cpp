/*
 * Streams 192-byte packets from a muxer's write callback to a file descriptor and adjusts the
 * program map on the way. write() collects bytes until packets are whole, hands those that start a
 * program map section to completeProgramMap, and moves the packets to a buffer that writeOut
 * empties in large chunks. setStream has to come before the first map packet, since packets
 * already passed are not revisited, and flush() after the last write, since the rest of a chunk is
 * still in memory then. A failed write is kept in m_error and stops later output.
 */
#include "m2tssink_p.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace prep {

namespace {

const int kSourcePacket = 192;
const int kTransportPacket = 188;
const int kProgramMapPid = 0x0100;
const size_t kWriteChunk = 1 << 20;

} // namespace

// Works from the top bit down with no final inversion, so running it over a section that ends in
// its own CRC gives 0; rewriteProgramMap uses that as its check.
uint32_t sectionCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

bool rewriteProgramMap(uint8_t* p, const std::map<int, uint8_t>& types,
                       const std::map<int, std::string>& languages) {
    if (p[0] != 0x47 || !(p[1] & 0x40))
        return false;
    // Bit 0 says that there is a payload, bit 1 that an adaptation field, whose length is in p[4],
    // comes before it.
    const int adaptation = (p[3] >> 4) & 3;
    if (!(adaptation & 1))
        return false;
    int pos = 4;
    if (adaptation & 2)
        pos += 1 + p[4];
    if (pos >= kTransportPacket)
        return false;
    pos += 1 + p[pos]; // pointer field
    if (pos + 16 > kTransportPacket || p[pos] != 0x02)
        return false;
    const uint8_t* sec = p + pos;
    const int length = ((sec[1] & 0x0F) << 8) | sec[2];
    const int total = 3 + length;
    // The least length, 13, is the 9 header bytes after the length field plus 4 bytes of CRC.
    if (length < 13 || pos + total > kTransportPacket || sectionCrc(sec, size_t(total)) != 0)
        return false;

    const int programInfo = ((sec[10] & 0x0F) << 8) | sec[11];
    int i = 12 + programInfo;
    const int end = total - 4;
    if (i > end)
        return false;
    // The new section is built in a copy, so each return of false below leaves the packet as it
    // was.
    std::vector<uint8_t> out(sec, sec + i);
    while (i + 5 <= end) {
        const int pid = ((sec[i + 1] & 0x1F) << 8) | sec[i + 2];
        const int infoLength = ((sec[i + 3] & 0x0F) << 8) | sec[i + 4];
        if (i + 5 + infoLength > end)
            return false;
        std::vector<uint8_t> info(sec + i + 5, sec + i + 5 + infoLength);
        bool hasLanguage = false;
        for (int d = 0; d + 2 <= infoLength; d += 2 + info[size_t(d) + 1]) {
            if (info[size_t(d)] == 0x0A)
                hasLanguage = true;
        }
        const auto language = languages.find(pid);
        if (!hasLanguage && language != languages.end() && language->second.size() == 3) {
            info.push_back(0x0A); // ISO 639 language descriptor
            info.push_back(4);
            info.insert(info.end(), language->second.begin(), language->second.end());
            info.push_back(0);
        }
        const auto type = types.find(pid);
        out.push_back(type != types.end() ? type->second : sec[i]);
        out.push_back(sec[i + 1]);
        out.push_back(sec[i + 2]);
        out.push_back(uint8_t(0xF0 | (info.size() >> 8)));
        out.push_back(uint8_t(info.size()));
        out.insert(out.end(), info.begin(), info.end());
        i += 5 + infoLength;
    }
    // Counts the bytes after the length field, CRC included: two streams without descriptors make
    // 12 + 10 bytes, so 22 + 4 - 3 = 23. An added language descriptor takes 6 more.
    const size_t newLength = out.size() + 4 - 3;
    if (pos + out.size() + 4 > size_t(kTransportPacket))
        return false;
    out[1] = uint8_t((out[1] & 0xF0) | ((newLength >> 8) & 0x0F));
    out[2] = uint8_t(newLength);
    const uint32_t crc = sectionCrc(out.data(), out.size());
    for (int s = 3; s >= 0; --s)
        out.push_back(uint8_t(crc >> (8 * s)));
    std::memcpy(p + pos, out.data(), out.size());
    std::memset(p + pos + out.size(), 0xFF, size_t(kTransportPacket - pos) - out.size());
    return true;
}

void M2tsSink::setStream(int pid, uint8_t streamType, const std::string& language) {
    m_streams[pid] = Stream{streamType, language};
}

void M2tsSink::completeProgramMap(uint8_t* packet) {
    std::map<int, uint8_t> types;
    std::map<int, std::string> languages;
    for (const auto& s : m_streams) {
        types[s.first] = s.second.type;
        if (!s.second.language.empty())
            languages[s.first] = s.second.language;
    }
    // The result is not used: a map that cannot be rewritten goes out as it came.
    rewriteProgramMap(packet, types, languages);
}

bool M2tsSink::writeOut(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        data += n;
        size -= size_t(n);
        m_written += n;
    }
    return true;
}

int M2tsSink::write(void* opaque, const uint8_t* data, int size) {
    auto* sink = static_cast<M2tsSink*>(opaque);
    if (sink->m_error)
        return -sink->m_error;
    sink->m_pending.insert(sink->m_pending.end(), data, data + size);
    size_t pos = 0;
    while (sink->m_pending.size() - pos >= size_t(kSourcePacket)) {
        uint8_t* packet = sink->m_pending.data() + pos + 4;
        const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
        if (pid == kProgramMapPid && (packet[1] & 0x40))
            sink->completeProgramMap(packet);
        pos += kSourcePacket;
    }
    // A call need not end on a packet boundary: 1000 bytes into an empty m_pending give 5 packets
    // (960 bytes), and 40 bytes wait for the next call.
    sink->m_buffer.insert(sink->m_buffer.end(), sink->m_pending.begin(),
                          sink->m_pending.begin() + long(pos));
    sink->m_pending.erase(sink->m_pending.begin(), sink->m_pending.begin() + long(pos));
    if (sink->m_buffer.size() >= kWriteChunk) {
        if (!sink->writeOut(sink->m_buffer.data(), sink->m_buffer.size()))
            return -sink->m_error;
        sink->m_buffer.clear();
    }
    return size;
}

bool M2tsSink::flush() {
    if (m_error)
        return false;
    // A partial packet at the end would not be a source packet: keep it out.
    if (!writeOut(m_buffer.data(), m_buffer.size()))
        return false;
    m_buffer.clear();
    // The whole packets are in the file even when a remainder makes this false.
    return m_pending.empty();
}

} // namespace prep
