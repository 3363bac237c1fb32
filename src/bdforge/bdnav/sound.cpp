/*
 * Builds the button sound file in memory as header, index and samples, then writes it out in one
 * go. A first pass over the clips writes the index and adds up the offsets, a second appends the
 * samples in the same order, so both must compute the same size per clip. Bad arguments or too
 * much data return -1 before the file is touched.
 */
#include <bdforge/bdnav/sound.h>

#include <bdforge/bdnav/navfile_p.h>
#include <bdforge/util/bitwriter.h>

#include <cstdint>

namespace {

using bdforge::BitWriter;

constexpr size_t kIndexStart = 40; // the sound index follows the header and its reserved bytes
constexpr unsigned kChannelsMono = 1, kChannelsStereo = 3; // channel configuration codes
constexpr unsigned kRate48k = 1;
constexpr unsigned kBits16 = 1;
// Two bytes of packed format codes, a 4-byte offset and a 4-byte length.
constexpr size_t kIndexEntry = 10;

} // namespace

BDFORGE_C_BEGIN

int sound_build(const QString& path, const tagSOUND_CLIP* clips, unsigned int count) {
    if (!clips || count < 1 || count > 255)
        return -1;
    for (unsigned int k = 0; k < count; ++k)
        if (clips[k].channels != 1 && clips[k].channels != 2)
            return -1;
    // Counts the reserved byte, the count byte and the entries: two clips give 22, so the sound
    // data starts at 40 + 4 + 22 = 66.
    const size_t indexLength = 2 + kIndexEntry * count;
    const size_t dataStart = kIndexStart + 4 + indexLength;
    BitWriter w(dataStart + 4);
    w.putString("BCLK");
    w.putString("0200");
    w.put32(uint32_t(dataStart));
    w.put32(0); // no extension data
    w.putZeros(kIndexStart - w.size());
    w.put32(uint32_t(indexLength));
    w.put8(0); // reserved
    w.put8(count);
    // Each clip's place counts from the sound data's start, after its length.
    uint64_t offset = 4;
    for (unsigned int k = 0; k < count; ++k) {
        const tagSOUND_CLIP& c = clips[k];
        w.putBits(c.channels == 1 ? kChannelsMono : kChannelsStereo, 4);
        w.putBits(kRate48k, 4);
        w.putBits(kBits16, 2);
        w.putBits(0, 6);
        // 100 mono frames take 200 bytes, so the first clip is at offset 4 and the second at 204.
        const uint64_t bytes = uint64_t(c.frames) * c.channels * 2;
        w.put32(uint32_t(offset));
        w.put32(uint32_t(bytes)); // the length in bytes
        offset += bytes;
    }
    // The sum is kept in 64 bits so that a total too large for the 32-bit length field shows here.
    if (offset - 4 > 0xFFFFFFFFu)
        return -1;
    w.put32(uint32_t(offset - 4));
    for (unsigned int k = 0; k < count; ++k) {
        const tagSOUND_CLIP& c = clips[k];
        const size_t samples = size_t(c.frames) * c.channels;
        // A clip without samples is written as silence of its full length, which keeps the offsets
        // in the index valid.
        for (size_t i = 0; i < samples; ++i)
            w.put16(uint16_t(c.samples ? c.samples[i] : 0));
    }
    return bdforge::writeNavFile(path, w);
}

BDFORGE_C_END
