#include <bdforge/udf/udf_p.h>

namespace bdforge {
namespace udf {

// File set descriptor: the root directory of the one file set.
std::vector<uint8_t> fsd_make(uint32_t location, const VolumeInfo& v, uint32_t rootBlock) {
    BitWriter w(512);
    tag_put(w, TAG_FSD, location);
    timestamp_put(w, v.recorded);
    w.put16le(3); // interchange level
    w.put16le(3); // maximum interchange level
    w.put32le(1); // character set list: CS0
    w.put32le(1);
    w.put32le(0); // file set number
    w.put32le(0); // file set descriptor number
    charspec_put(w);
    dstring_put(w, v.logicalVolumeId, 128);
    charspec_put(w);
    dstring_put(w, v.logicalVolumeId, 32); // file set identifier, cut to fit
    dstring_put(w, std::u16string(), 32);  // copyright file
    dstring_put(w, std::u16string(), 32);  // abstract file
    long_ad_put(w, kBlockSize, rootBlock, kMetadataPartition);
    domain_entity_put(w);
    long_ad_put(w, 0, 0, 0); // next extent
    long_ad_put(w, 0, 0, 0); // system stream directory
    w.putZeros(32);
    std::vector<uint8_t> d = w.take();
    tag_finish(d.data(), d.size());
    return d;
}

} // namespace udf
} // namespace bdforge
