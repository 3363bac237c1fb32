#ifndef BDFORGE_UDF_P_H
#define BDFORGE_UDF_P_H

// Byte writers of the UDF 2.50 volume and file structures. Every multi-byte
// field is little-endian; every descriptor starts with a 16-byte tag whose CRC
// and checksum are filled in last (tag_finish).

#include <bdforge/util/bitwriter.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bdforge {
namespace udf {

constexpr uint32_t kBlockSize = 2048;
constexpr uint16_t kUdfRevision = 0x0250;
// Descriptor version of NSR03 volumes.
constexpr uint16_t kDescriptorVersion = 3;
// Longest extent an allocation descriptor holds: 30 bits, whole blocks.
constexpr uint32_t kMaxExtentLength = 0x40000000u - kBlockSize;
// The identifier suffix, OS class and identifier this writer records (UNIX, Linux).
constexpr uint8_t kOsClass = 4;
constexpr uint8_t kOsIdentifier = 5;

enum TagId : uint16_t {
    TAG_PVD = 1,
    TAG_AVDP = 2,
    TAG_IUVD = 4,
    TAG_PD = 5,
    TAG_LVD = 6,
    TAG_USD = 7,
    TAG_TD = 8,
    TAG_LVID = 9,
    TAG_FSD = 256,
    TAG_FID = 257,
    TAG_EFE = 266,
};

// ICB file types.
enum FileType : uint8_t {
    FILE_TYPE_DIRECTORY = 4,
    FILE_TYPE_REGULAR = 5,
    FILE_TYPE_METADATA = 250,
    FILE_TYPE_METADATA_MIRROR = 251,
};

// Allocation descriptor forms (ICB tag flags, bits 0-2).
enum AdType : uint16_t {
    AD_SHORT = 0,
    AD_LONG = 1,
};

// A recording time in UTC.
struct Timestamp {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int centiseconds = 0;
};

// Seconds since 1970-01-01 UTC as a Timestamp.
Timestamp timestamp_from_unix(int64_t seconds);

// ---- tags (udf_tag.cpp)

// CRC of ECMA-167 tags: CRC-ITU-T (x^16 + x^12 + x^5 + 1), initial value 0.
uint16_t tag_crc(const uint8_t* data, size_t size);
// The 16-byte tag with checksum and CRC left zero.
void tag_put(BitWriter& w, TagId id, uint32_t location);
// Fills the CRC of bytes 16..length and then the tag checksum.
void tag_finish(uint8_t* descriptor, size_t length);

// ---- basic fields (udf_fields.cpp)

// d-characters in OSTA compressed Unicode: compression id 8 when every unit fits
// in a byte, else 16 with big-endian units.
std::vector<uint8_t> cs0_encode(const std::u16string& text);
// Fixed-length dstring: CS0 bytes, zero padding, used length in the last byte.
// Text that does not fit is cut (callers check lengths first).
void dstring_put(BitWriter& w, const std::u16string& text, size_t fieldLength);
// Character set of every name and identifier: CS0, "OSTA Compressed Unicode".
void charspec_put(BitWriter& w);
// Entity identifiers: flags, 23 identifier bytes, 8 suffix bytes.
void entity_put(BitWriter& w, const char* identifier, const uint8_t suffix[8]);
void domain_entity_put(BitWriter& w);                      // "*OSTA UDF Compliant", revision 2.50
void udf_entity_put(BitWriter& w, const char* identifier); // UDF identifier suffix
void implementation_entity_put(BitWriter& w);              // this writer
void timestamp_put(BitWriter& w, const Timestamp& t);
void extent_ad_put(BitWriter& w, uint32_t length, uint32_t location);
void short_ad_put(BitWriter& w, uint32_t length, uint32_t position);
// Long allocation descriptor; the implementation use carries the UDF unique id
// (lower 32 bits) as file identifiers want it.
void long_ad_put(BitWriter& w, uint32_t length, uint32_t block, uint16_t partition,
                 uint32_t uniqueId = 0);

// ---- volume recognition (udf_vrs.cpp)

// One volume structure descriptor sector ("BEA01", "NSR03", "TEA01").
std::vector<uint8_t> vrs_make(const char* identifier);

// ---- the volume (udf_volume.cpp, udf_anchor.cpp, udf_lvid.cpp)

struct VolumeInfo {
    std::u16string logicalVolumeId; // the label
    std::u16string volumeId;        // primary volume identifier (shorter field)
    std::u16string volumeSetId;     // starts with 16 hex digits, unique per image
    Timestamp recorded;
    uint32_t volumeBlocks = 0;      // sectors of the whole image
    uint32_t mainSequence = 0;      // first sector of the main descriptor sequence
    uint32_t reserveSequence = 0;   // and of its reserve copy
    uint32_t sequenceBlocks = 0;    // sectors set aside for each sequence
    uint32_t integrityLocation = 0; // logical volume integrity sequence
    uint32_t integrityBlocks = 0;
    uint32_t partitionStart = 0; // physical partition, in sectors
    uint32_t partitionBlocks = 0;
    uint32_t metadataFile = 0; // metadata file entries, partition blocks
    uint32_t metadataMirrorFile = 0;
    uint32_t metadataBlocks = 0;  // size of the metadata partition
    uint32_t alignmentBlocks = 0; // allocation and alignment unit of the metadata
    uint32_t fileSetBlock = 0;    // file set descriptor, metadata partition block
    uint32_t freeBlocks = 0;      // unused blocks of the physical partition
    uint32_t files = 0;
    uint32_t directories = 0;
    uint64_t nextUniqueId = 0;
};

std::vector<uint8_t> avdp_make(uint32_t location, const VolumeInfo& v);
std::vector<uint8_t> pvd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v);
std::vector<uint8_t> iuvd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v);
std::vector<uint8_t> pd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v);
std::vector<uint8_t> lvd_make(uint32_t location, uint32_t sequenceNumber, const VolumeInfo& v);
std::vector<uint8_t> usd_make(uint32_t location, uint32_t sequenceNumber);
std::vector<uint8_t> td_make(uint32_t location);
std::vector<uint8_t> lvid_make(uint32_t location, const VolumeInfo& v);

// Partition reference numbers of the logical volume's two partition maps.
constexpr uint16_t kPhysicalPartition = 0;
constexpr uint16_t kMetadataPartition = 1;

// ---- the file set (udf_fileset.cpp)

std::vector<uint8_t> fsd_make(uint32_t location, const VolumeInfo& v, uint32_t rootBlock);

// ---- file entries (udf_fentry.cpp)

struct Extent {
    uint32_t length = 0; // bytes
    uint32_t block = 0;  // in the partition the descriptor names
};

struct FileEntryInfo {
    uint32_t location = 0; // block of the entry in its own partition
    FileType type = FILE_TYPE_REGULAR;
    AdType adType = AD_LONG;
    uint16_t adPartition = kPhysicalPartition; // for long descriptors
    uint64_t size = 0;
    uint64_t uniqueId = 0;
    uint16_t linkCount = 1;
    Timestamp time;
    std::vector<Extent> extents;
};

// Most allocation descriptors an extended file entry of one block holds.
constexpr size_t kMaxLongAds = (kBlockSize - 216) / 16;

// Extended file entry, at most one block.
std::vector<uint8_t> efe_make(const FileEntryInfo& e);
// The extents of `size` bytes starting at `block`, each below 1 GiB.
std::vector<Extent> extents_of(uint64_t size, uint32_t block);

// ---- directories (udf_fid.cpp)

enum FidFlags : uint8_t {
    FID_DIRECTORY = 0x02,
    FID_PARENT = 0x08,
};

// Bytes a file identifier descriptor for a name of nameBytes CS0 bytes takes.
size_t fid_length(size_t nameBytes);
// Appends one file identifier descriptor to a directory's data; `dataBlock` is
// the metadata block where the directory's data starts (tags name their block).
void fid_put(BitWriter& dir, uint32_t dataBlock, uint8_t characteristics,
             const std::vector<uint8_t>& name, uint32_t icbBlock, uint64_t uniqueId);

} // namespace udf
} // namespace bdforge

#endif
