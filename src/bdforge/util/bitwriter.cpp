/*
 * Appends bytes, strings and bit fields to one growing buffer, and writes a finished buffer to
 * disk. Bit fields must add up to whole bytes before the next byte write.
 */
#include <bdforge/util/bitwriter.h>

#include <cassert>
#include <cstdio>
#include <cstring>

namespace bdforge {

void BitWriter::flushCheck() const {
    // Byte writes in the middle of a bit field would scramble the layout.
    assert(m_bitCount == 0);
}

void BitWriter::putBytes(const void* data, size_t n) {
    flushCheck();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_buf.insert(m_buf.end(), p, p + n);
}

void BitWriter::putString(const char* s) {
    putBytes(s, std::strlen(s));
}

// Takes the low `bits` bits from the highest down: putBits(5, 3) shifts in 1, 0, 1 and leaves
// m_bitCount at 3 until five more arrive.
void BitWriter::putBits(uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
        m_bits = (m_bits << 1) | static_cast<uint32_t>((value >> i) & 1);
        if (++m_bitCount == 8) {
            m_buf.push_back(static_cast<uint8_t>(m_bits));
            m_bits = 0;
            m_bitCount = 0;
        }
    }
}

bool writeFileStdio(const char* path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0)
        ok = false;
    return ok;
}

} // namespace bdforge
