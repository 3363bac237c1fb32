#include <bdforge/udf/udf_p.h>

namespace bdforge {
namespace udf {

namespace {

// Permission bits: read for owner, group and others; directories also search.
constexpr uint32_t kReadAll = 0x1000 | 0x80 | 0x04;
constexpr uint32_t kSearchAll = 0x400 | 0x20 | 0x01;

// ICB tag: strategy 4 (one direct entry), the file type, the form of the
// allocation descriptors.
void icbtag_put(BitWriter& w, FileType type, AdType adType) {
    w.put32le(0);  // prior recorded number of direct entries
    w.put16le(4);  // strategy type
    w.putZeros(2); // strategy parameter
    w.put16le(1);  // maximum number of entries
    w.put8(0);
    w.put8(type);
    w.putZeros(6); // parent ICB location
    w.put16le(adType);
}

uint64_t blocks_of(uint64_t bytes) {
    return (bytes + kBlockSize - 1) / kBlockSize;
}

} // namespace

std::vector<Extent> extents_of(uint64_t size, uint32_t block) {
    std::vector<Extent> extents;
    while (size > 0) {
        const uint32_t length = size > kMaxExtentLength ? kMaxExtentLength : uint32_t(size);
        extents.push_back(Extent{length, block});
        block += kMaxExtentLength / kBlockSize;
        size -= length;
    }
    return extents;
}

std::vector<uint8_t> efe_make(const FileEntryInfo& e) {
    BitWriter w(kBlockSize);
    tag_put(w, TAG_EFE, e.location);
    icbtag_put(w, e.type, e.adType);
    w.put32le(0xFFFFFFFF); // owner: not known
    w.put32le(0xFFFFFFFF); // group: not known
    w.put32le(e.type == FILE_TYPE_DIRECTORY ? kReadAll | kSearchAll : kReadAll);
    w.put16le(e.linkCount);
    w.put8(0);         // record format
    w.put8(0);         // record display attributes
    w.put32le(0);      // record length
    w.put64le(e.size); // information length
    w.put64le(e.size); // object size: no streams
    uint64_t recorded = 0;
    for (const Extent& x : e.extents)
        recorded += blocks_of(x.length);
    w.put64le(recorded);      // logical blocks recorded
    timestamp_put(w, e.time); // access
    timestamp_put(w, e.time); // modification
    timestamp_put(w, e.time); // creation
    timestamp_put(w, e.time); // attributes
    w.put32le(1);             // checkpoint
    w.put32le(0);             // reserved
    long_ad_put(w, 0, 0, 0);  // extended attribute ICB
    long_ad_put(w, 0, 0, 0);  // stream directory ICB
    implementation_entity_put(w);
    w.put64le(e.uniqueId);
    w.put32le(0); // length of extended attributes
    const uint32_t adSize = e.adType == AD_SHORT ? 8 : 16;
    w.put32le(uint32_t(e.extents.size()) * adSize);
    for (const Extent& x : e.extents) {
        if (e.adType == AD_SHORT)
            short_ad_put(w, x.length, x.block);
        else
            long_ad_put(w, x.length, x.block, e.adPartition);
    }
    std::vector<uint8_t> d = w.take();
    tag_finish(d.data(), d.size());
    return d;
}

} // namespace udf
} // namespace bdforge
