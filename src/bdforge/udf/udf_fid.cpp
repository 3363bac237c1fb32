#include <bdforge/udf/udf_p.h>

namespace bdforge {
namespace udf {

size_t fid_length(size_t nameBytes) {
    return (38 + nameBytes + 3) / 4 * 4;
}

// File identifier descriptor: version 1, characteristics, the name and the
// long descriptor of the entry it names (in the metadata partition), padded to
// four bytes. Its tag names the block its first byte lies in.
void fid_put(BitWriter& dir, uint32_t dataBlock, uint8_t characteristics,
             const std::vector<uint8_t>& name, uint32_t icbBlock, uint64_t uniqueId) {
    const size_t start = dir.size();
    BitWriter w(fid_length(name.size()));
    tag_put(w, TAG_FID, dataBlock + uint32_t(start / kBlockSize));
    w.put16le(1); // file version number
    w.put8(characteristics);
    w.put8(uint32_t(name.size()));
    long_ad_put(w, kBlockSize, icbBlock, kMetadataPartition, uint32_t(uniqueId));
    w.put16le(0); // length of implementation use
    w.putBytes(name.data(), name.size());
    w.putZeros(fid_length(name.size()) - w.size());
    std::vector<uint8_t> d = w.take();
    tag_finish(d.data(), d.size());
    dir.putBytes(d.data(), d.size());
}

} // namespace udf
} // namespace bdforge
