/*
 * Produces extension data in two steps: an entry function returns its payload in a writer of its
 * own, and writeExtensionData wraps that payload and appends it to the file's writer. The header
 * holding `addressField` must already be written, since the field is patched in place.
 */
#include <bdforge/bdnav/extdata_p.h>

namespace bdforge {
namespace nav {

namespace {

constexpr uint32_t kHeaderLength = 12; // length, data start, reserved, entry count
constexpr uint32_t kEntryLength = 12;  // ids, start, length

} // namespace

void writeExtensionData(BitWriter& w, size_t addressField, uint16_t id1, uint16_t id2,
                        const BitWriter& data) {
    while (w.size() % 4)
        w.put8(0);
    const size_t start = w.size();
    w.put32At(addressField, static_cast<uint32_t>(start));
    const uint32_t dataStart = kHeaderLength + kEntryLength;
    // A 12-byte payload gives 24 - 4 + 12 = 32.
    w.put32(static_cast<uint32_t>(dataStart - 4 + data.size())); // bytes after this field
    w.put32(dataStart);
    w.putZeros(3);
    w.put8(1);
    w.put16(id1);
    w.put16(id2);
    w.put32(dataStart); // counted from the block's start
    w.put32(static_cast<uint32_t>(data.size()));
    w.putBytes(data.data(), data.size());
}

BitWriter uhdIndexEntry(const tagBD_UHD_INDEX& uhd) {
    BitWriter e(12);
    // Counts the eight bytes that follow; initial_dynamic is not part of this entry.
    e.put32(8);
    e.putBits(BD_UHD_DISC_TYPE, 4);
    e.putBits(0, 3);
    e.putBits(uhd.exist_4k ? 1 : 0, 1);
    e.put8(0);
    e.put8(uhd.hdr_flags & 0x1F);
    e.put8(0);
    e.put32(0);
    return e;
}

BitWriter hdrMetadataEntry(const tagBD_HDR_METADATA* list, unsigned int count) {
    BitWriter e(8 + 28 * count);
    // A record is 28 bytes: 4 with the range, 12 of primaries, 4 of white point and 8 of light
    // levels. Two records give length 60, 64 bytes in all. The count below is one byte, so 255 is
    // the limit.
    e.put32(4 + 28 * count);
    e.put8(count);
    e.putZeros(3);
    for (unsigned int i = 0; i < count; ++i) {
        const tagBD_HDR_METADATA& m = list[i];
        e.putBits(m.dynamic_range_type, 4);
        e.putBits(0, 4);
        e.putZeros(3);
        for (int c = 0; c < 3; ++c) {
            e.put16(m.primaries_x[c]);
            e.put16(m.primaries_y[c]);
        }
        e.put16(m.white_x);
        e.put16(m.white_y);
        e.put16(m.max_luminance);
        e.put16(m.min_luminance);
        e.put16(m.max_cll);
        e.put16(m.max_fall);
    }
    return e;
}

} // namespace nav
} // namespace bdforge
