#include <bdforge/udf/udf_p.h>

namespace bdforge {
namespace udf {

namespace {

std::vector<uint8_t> finished(BitWriter& w) {
    std::vector<uint8_t> d = w.take();
    tag_finish(d.data(), d.size());
    return d;
}

// Type 1 map of the physical partition: partition 0 of volume 1.
void type1_map_put(BitWriter& w) {
    w.put8(1);
    w.put8(6);
    w.put16le(1); // volume sequence number
    w.put16le(0); // partition number
}

// Type 2 map of the metadata partition, which lives in the metadata file of
// partition 0; the duplicate flag says the mirror file holds its own copy.
void metadata_map_put(BitWriter& w, const VolumeInfo& v) {
    w.put8(2);
    w.put8(64);
    w.putZeros(2);
    udf_entity_put(w, "*UDF Metadata Partition");
    w.put16le(1); // volume sequence number
    w.put16le(0); // partition number
    w.put32le(v.metadataFile);
    w.put32le(v.metadataMirrorFile);
    w.put32le(0xFFFFFFFF);        // no bitmap file: the volume is read-only
    w.put32le(v.alignmentBlocks); // allocation unit
    w.put16le(v.alignmentBlocks); // alignment unit
    w.put8(1);                    // flags: duplicate metadata
    w.putZeros(5);
}

} // namespace

// Primary volume descriptor: volume identifier, volume set identifier, time.
std::vector<uint8_t> pvd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v) {
    BitWriter w(512);
    tag_put(w, TAG_PVD, location);
    w.put32le(sequenceNumber);
    w.put32le(0); // primary volume descriptor number
    dstring_put(w, v.volumeId, 32);
    w.put16le(1); // volume sequence number
    w.put16le(1); // maximum volume sequence number
    w.put16le(2); // interchange level: a single volume
    w.put16le(3); // maximum interchange level
    w.put32le(1); // character set list: CS0
    w.put32le(1);
    dstring_put(w, v.volumeSetId, 128);
    charspec_put(w);              // descriptor character set
    charspec_put(w);              // explanatory character set
    extent_ad_put(w, 0, 0);       // volume abstract
    extent_ad_put(w, 0, 0);       // volume copyright notice
    implementation_entity_put(w); // application identifier
    timestamp_put(w, v.recorded);
    implementation_entity_put(w);
    w.putZeros(64); // implementation use
    w.put32le(0);   // predecessor volume descriptor sequence location
    w.put16le(1);   // flags: the volume set identifier is common to the set
    w.putZeros(22);
    return finished(w);
}

// Implementation use volume descriptor carrying the "LV Info" of UDF.
std::vector<uint8_t> iuvd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v) {
    BitWriter w(512);
    tag_put(w, TAG_IUVD, location);
    w.put32le(sequenceNumber);
    udf_entity_put(w, "*UDF LV Info");
    charspec_put(w);
    dstring_put(w, v.logicalVolumeId, 128);
    dstring_put(w, std::u16string(), 36); // LV info 1-3
    dstring_put(w, std::u16string(), 36);
    dstring_put(w, std::u16string(), 36);
    implementation_entity_put(w);
    w.putZeros(128);
    return finished(w);
}

// Partition descriptor of the one physical partition: read-only, no space
// bitmaps (the partition header descriptor stays zero).
std::vector<uint8_t> pd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v) {
    BitWriter w(512);
    tag_put(w, TAG_PD, location);
    w.put32le(sequenceNumber);
    w.put16le(1); // flags: allocated
    w.put16le(0); // partition number
    const uint8_t noSuffix[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    entity_put(w, "+NSR03", noSuffix);
    w.putZeros(128); // partition header descriptor
    w.put32le(1);    // access type: read-only
    w.put32le(v.partitionStart);
    w.put32le(v.partitionBlocks);
    implementation_entity_put(w);
    w.putZeros(128);
    w.putZeros(156);
    return finished(w);
}

// Logical volume descriptor: the label, block size, domain, where the file set
// descriptor is, the integrity sequence and the two partition maps.
std::vector<uint8_t> lvd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v) {
    BitWriter w(512);
    tag_put(w, TAG_LVD, location);
    w.put32le(sequenceNumber);
    charspec_put(w);
    dstring_put(w, v.logicalVolumeId, 128);
    w.put32le(kBlockSize);
    domain_entity_put(w);
    long_ad_put(w, kBlockSize, v.fileSetBlock, kMetadataPartition); // contents use
    w.put32le(6 + 64);                                              // map table length
    w.put32le(2);                                                   // number of partition maps
    implementation_entity_put(w);
    w.putZeros(128);
    extent_ad_put(w, v.integrityBlocks * kBlockSize, v.integrityLocation);
    type1_map_put(w);
    metadata_map_put(w, v);
    return finished(w);
}

// Unallocated space descriptor: no volume space is left outside the partition
// for later use.
std::vector<uint8_t> usd_make(uint32_t location, uint32_t sequenceNumber) {
    BitWriter w(24);
    tag_put(w, TAG_USD, location);
    w.put32le(sequenceNumber);
    w.put32le(0); // number of allocation descriptors
    return finished(w);
}

std::vector<uint8_t> td_make(uint32_t location) {
    BitWriter w(512);
    tag_put(w, TAG_TD, location);
    w.putZeros(496);
    return finished(w);
}

} // namespace udf
} // namespace bdforge
