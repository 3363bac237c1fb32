#include <bdforge/udf/udf_p.h>

namespace bdforge {
namespace udf {

// Logical volume integrity descriptor: closed, with the next unique id, the
// free and total blocks of both partitions, file and directory counts and the
// UDF revisions a reader and a writer need.
std::vector<uint8_t> lvid_make(uint32_t location, const VolumeInfo& v) {
    BitWriter w(160);
    tag_put(w, TAG_LVID, location);
    timestamp_put(w, v.recorded);
    w.put32le(1);              // integrity type: close
    extent_ad_put(w, 0, 0);    // next integrity extent
    w.put64le(v.nextUniqueId); // logical volume header descriptor
    w.putZeros(24);
    w.put32le(2);  // number of partitions
    w.put32le(46); // length of implementation use
    // Free space table, then size table, in partition map order.
    w.put32le(v.freeBlocks);
    w.put32le(0);
    w.put32le(v.partitionBlocks);
    w.put32le(v.metadataBlocks);
    implementation_entity_put(w);
    w.put32le(v.files);
    w.put32le(v.directories);
    w.put16le(kUdfRevision); // minimum read revision
    w.put16le(kUdfRevision); // minimum write revision
    w.put16le(kUdfRevision); // maximum write revision
    std::vector<uint8_t> d = w.take();
    tag_finish(d.data(), d.size());
    return d;
}

} // namespace udf
} // namespace bdforge
