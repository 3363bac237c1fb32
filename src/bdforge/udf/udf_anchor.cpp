#include <bdforge/udf/udf_p.h>

namespace bdforge {
namespace udf {

// Anchor volume descriptor pointer: where the main and reserve volume
// descriptor sequences lie. Recorded at sector 256 and at the last sector.
std::vector<uint8_t> avdp_make(uint32_t location, const VolumeInfo& v) {
    BitWriter w(512);
    tag_put(w, TAG_AVDP, location);
    extent_ad_put(w, v.sequenceBlocks * kBlockSize, v.mainSequence);
    extent_ad_put(w, v.sequenceBlocks * kBlockSize, v.reserveSequence);
    w.putZeros(480);
    std::vector<uint8_t> d = w.take();
    tag_finish(d.data(), d.size());
    return d;
}

} // namespace udf
} // namespace bdforge
