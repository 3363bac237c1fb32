/*
 * Writes the 16-byte tag that heads a descriptor, in two steps around the caller's own fields.
 * tag_put goes first; once the body is complete, tag_finish patches CRC and checksum in place, so
 * bytes changed afterwards leave them stale.
 */
#include <bdforge/udf/udf_p.h>

#include <array>

namespace bdforge {
namespace udf {

namespace {

constexpr uint16_t kCrcPolynomial = 0x1021;

constexpr std::array<uint16_t, 256> crcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        // For i = 1, seven plain shifts reach 0x8000 and the eighth yields 0x1021.
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ kCrcPolynomial : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = crcTable();

// Tag checksum: bytes 0-3 and 5-15 summed modulo 256 (byte 4 is the checksum).
uint8_t tag_checksum(const uint8_t* tag) {
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4)
            sum += tag[i];
    }
    return static_cast<uint8_t>(sum);
}

} // namespace

uint16_t tag_crc(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    // One lookup replaces eight single-bit steps.
    for (size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>(kCrcTable[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

void tag_put(BitWriter& w, TagId id, uint32_t location) {
    w.put16le(id);
    w.put16le(kDescriptorVersion);
    w.put8(0);    // checksum
    w.put8(0);    // reserved
    w.put16le(1); // serial number, the same on every descriptor of the volume
    w.put16le(0); // CRC
    w.put16le(0); // CRC length
    w.put32le(location);
}

void tag_finish(uint8_t* descriptor, size_t length) {
    // Needs length >= 16, or the subtraction wraps; 512 bytes give 496, stored as F0 01.
    const size_t crcLength = length - 16;
    const uint16_t crc = tag_crc(descriptor + 16, crcLength);
    descriptor[8] = static_cast<uint8_t>(crc);
    descriptor[9] = static_cast<uint8_t>(crc >> 8);
    descriptor[10] = static_cast<uint8_t>(crcLength);
    descriptor[11] = static_cast<uint8_t>(crcLength >> 8);
    // Must come last: the sum covers the CRC and length bytes just stored.
    descriptor[4] = tag_checksum(descriptor);
}

} // namespace udf
} // namespace bdforge
