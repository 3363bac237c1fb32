#ifndef BDFORGE_BITWRITER_H
#define BDFORGE_BITWRITER_H

/// \file
/// The byte and bit writer of the on-disc structures.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bdforge {

/// Big-endian byte and bit writer shared by every on-disc structure writer.
/// It grows as needed; sizes written earlier can be patched with put*_at.
class BitWriter {
public:
    BitWriter() = default;
    explicit BitWriter(size_t reserve) { m_buf.reserve(reserve); }

    void put8(uint32_t v) {
        flushCheck();
        m_buf.push_back(static_cast<uint8_t>(v));
    }
    void put16(uint32_t v) {
        put8(v >> 8);
        put8(v);
    }
    void put32(uint32_t v) {
        put16(v >> 16);
        put16(v);
    }
    /// Little-endian fields, the byte order of ECMA-167 (UDF) structures.
    void put16le(uint32_t v) {
        put8(v);
        put8(v >> 8);
    }
    void put32le(uint32_t v) {
        put16le(v);
        put16le(v >> 16);
    }
    void put64le(uint64_t v) {
        put32le(static_cast<uint32_t>(v));
        put32le(static_cast<uint32_t>(v >> 32));
    }
    void putBytes(const void* data, size_t n);
    void putZeros(size_t n) {
        flushCheck();
        m_buf.insert(m_buf.end(), n, 0);
    }
    void putString(const char* s); ///< bytes of s without the terminating zero

    /// Bit-level writing, most significant bit first; a byte is appended once 8 bits are collected.
    void putBits(uint64_t value, int bits);
    bool byteAligned() const { return m_bitCount == 0; }

    void put16At(size_t pos, uint32_t v) {
        m_buf[pos] = static_cast<uint8_t>(v >> 8);
        m_buf[pos + 1] = static_cast<uint8_t>(v);
    }
    void put32At(size_t pos, uint32_t v) {
        put16At(pos, v >> 16);
        put16At(pos + 2, v);
    }

    void put16leAt(size_t pos, uint32_t v) {
        m_buf[pos] = static_cast<uint8_t>(v);
        m_buf[pos + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put32leAt(size_t pos, uint32_t v) {
        put16leAt(pos, v);
        put16leAt(pos + 2, v >> 16);
    }

    size_t size() const { return m_buf.size(); }
    const uint8_t* data() const { return m_buf.data(); }
    uint8_t* data() { return m_buf.data(); }
    const std::vector<uint8_t>& bytes() const { return m_buf; }
    std::vector<uint8_t> take() { return std::move(m_buf); }

private:
    void flushCheck() const;

    std::vector<uint8_t> m_buf;
    uint32_t m_bits = 0;
    int m_bitCount = 0;
};

/// Writes the whole buffer with stdio; false when open, write or close fails.
bool writeFileStdio(const char* path, const uint8_t* data, size_t size);

} // namespace bdforge

#endif
