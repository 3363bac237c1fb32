/*
 * Takes transport stream bytes from a muxer callback, patches program map packets in passing and
 * writes the result to a file descriptor. Each write call appends to a pending buffer, runs the
 * whole packets in it through the patching step, writes them out and keeps the remainder for the
 * next call. Languages and stream types affect only packets that pass after they are set. The
 * first write error is kept and fails later calls, and a final flush is needed to send a held
 * remainder.
 */
#include "tssink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

namespace standin {

namespace {

constexpr int kTsPacket = 188;
constexpr int kPmtPid = 0x0100;

} // namespace

// Works from the top bit down. Run over a section with its stored CRC included, it gives 0, which
// is how completeProgramMap checks its input.
uint32_t mpegCrc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

bool completeProgramMap(uint8_t* p, const std::map<int, std::string>& languages,
                        const std::map<int, uint8_t>& streamTypes) {
    if (p[0] != 0x47 || !(p[1] & 0x40))
        return false;
    int pos = 4;
    const int afc = (p[3] >> 4) & 3;
    if (!(afc & 1))
        return false; // no payload
    // The adaptation field is its length byte plus that many bytes: with p[4] = 7, pos becomes 12,
    // and a pointer field of 0 then puts the section at 13.
    if (afc & 2)
        pos += 1 + p[4];
    if (pos >= kTsPacket)
        return false;
    pos += 1 + p[pos]; // pointer field
    if (pos + 12 > kTsPacket || p[pos] != 0x02)
        return false;
    const uint8_t* sec = p + pos;
    const int sectionLength = ((sec[1] & 0x0F) << 8) | sec[2];
    const int total = 3 + sectionLength;
    // 13 is the least length: 9 header bytes after the length field plus the 4 CRC bytes.
    if (pos + total > kTsPacket || sectionLength < 13)
        return false;
    if (mpegCrc32(sec, total) != 0)
        return false; // not a section we understand

    const int programInfoLength = ((sec[10] & 0x0F) << 8) | sec[11];
    int i = 12 + programInfoLength;
    const int loopEnd = total - 4;
    if (i > loopEnd)
        return false;
    // Edits go into a copy, so every early return leaves the packet as it came.
    std::vector<uint8_t> out(sec, sec + i);
    while (i + 5 <= loopEnd) {
        uint8_t type = sec[i];
        const int pid = ((sec[i + 1] & 0x1F) << 8) | sec[i + 2];
        const int infoLength = ((sec[i + 3] & 0x0F) << 8) | sec[i + 4];
        if (i + 5 + infoLength > loopEnd)
            return false;
        const auto t = streamTypes.find(pid);
        if (t != streamTypes.end())
            type = t->second;
        std::vector<uint8_t> info(sec + i + 5, sec + i + 5 + infoLength);
        bool hasLanguage = false;
        for (int d = 0; d + 2 <= infoLength; d += 2 + info[d + 1])
            if (info[d] == 0x0A)
                hasLanguage = true;
        const auto l = languages.find(pid);
        // An existing language descriptor wins. Adding one takes 6 bytes, and a code that is not
        // three characters long is ignored.
        if (!hasLanguage && l != languages.end() && l->second.size() == 3) {
            info.push_back(0x0A);
            info.push_back(4);
            info.insert(info.end(), l->second.begin(), l->second.end());
            info.push_back(0); // audio type: undefined
        }
        out.push_back(type);
        out.push_back(sec[i + 1]);
        out.push_back(sec[i + 2]);
        out.push_back(static_cast<uint8_t>(0xF0 | ((info.size() >> 8) & 0x0F)));
        out.push_back(static_cast<uint8_t>(info.size() & 0xFF));
        out.insert(out.end(), info.begin(), info.end());
        i += 5 + infoLength;
    }
    // The copy holds no CRC yet, hence the 4. One stream without descriptors gives 17 + 4 = 21
    // bytes; with a language added it is 27, and the length field goes from 18 to 24.
    const size_t newTotal = out.size() + 4;
    if (pos + newTotal > static_cast<size_t>(kTsPacket))
        return false;
    const size_t newLength = newTotal - 3;
    out[1] = static_cast<uint8_t>((out[1] & 0xF0) | ((newLength >> 8) & 0x0F));
    out[2] = static_cast<uint8_t>(newLength & 0xFF);
    const uint32_t crc = mpegCrc32(out.data(), out.size());
    for (int s = 3; s >= 0; --s)
        out.push_back(static_cast<uint8_t>(crc >> (8 * s)));
    std::memcpy(p + pos, out.data(), out.size());
    std::memset(p + pos + out.size(), 0xFF, kTsPacket - pos - out.size());
    return true;
}

TsSink::TsSink(int fd, int packetSize) : fd_(fd), packetSize_(packetSize) {}

void TsSink::setLanguage(int pid, const std::string& lang) {
    languages_[pid] = lang;
}

void TsSink::setStreamType(int pid, uint8_t type) {
    streamTypes_[pid] = type;
}

// The result is ignored on purpose of passing the packet on: one that cannot be completed goes out
// unchanged.
void TsSink::onPacket(uint8_t* packet) {
    const int pid = ((packet[1] & 0x1F) << 8) | packet[2];
    if (pid == kPmtPid && (!languages_.empty() || !streamTypes_.empty()))
        completeProgramMap(packet, languages_, streamTypes_);
}

// A write may take only part of the data, so this loops over the rest, and retries when a signal
// interrupts it.
bool TsSink::writeOut(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int TsSink::write(void* opaque, uint8_t* buf, int size) {
    TsSink* self = static_cast<TsSink*>(opaque);
    if (self->error_)
        return AVERROR(self->error_);
    // The muxer writes whole packets, but buffer flushes need not fall on packet borders.
    self->pending_.insert(self->pending_.end(), buf, buf + size);
    // With 188-byte packets and 500 bytes pending, 376 go out and 124 wait.
    const size_t whole = self->pending_.size() / self->packetSize_ * self->packetSize_;
    // Any extra bytes come before the sync byte: a packetSize_ of 192 puts it at offset 4.
    const int syncAt = self->packetSize_ - kTsPacket;
    for (size_t off = 0; off < whole; off += self->packetSize_)
        self->onPacket(self->pending_.data() + off + syncAt);
    if (!self->writeOut(self->pending_.data(), whole))
        return AVERROR(self->error_);
    self->pending_.erase(self->pending_.begin(), self->pending_.begin() + whole);
    // Held bytes count as accepted, so the full size is reported.
    return size;
}

bool TsSink::flush() {
    if (error_)
        return false;
    // After a successful write less than one packet is left, and it goes out unpatched.
    if (!writeOut(pending_.data(), pending_.size()))
        return false;
    pending_.clear();
    return true;
}

} // namespace standin
