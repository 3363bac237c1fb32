/*
 * Builds a UDF 2.50 image in two stages: plan() turns a list of paths into a tree and gives every
 * block its place, and write() puts the bytes there. Both share a Layout whose nodes refer to one
 * another by index, so plan() has to succeed before write() is called. The descriptors are built
 * in memory from that layout at write time, while file contents are streamed from their sources by
 * the Writer. Errors travel as a result code plus an optional message, and the first failure ends
 * the work.
 */
#include <bdforge/udf/udf_p.h>
#include <bdforge/udf/udfimage.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using bdforge::BitWriter;
using namespace bdforge::udf;

namespace {

// Where the volume structures go, in sectors. Sectors 0-15 are the system area.
constexpr uint32_t kVrsStart = 16;
// The areas adjoin without overlap: 32 + 16 = 48 begins the reserve sequence, 48 + 16 = 64 the
// integrity sequence, which ends at 68, well before the anchor at 256. Changing one start or
// length means checking its neighbours.
constexpr uint32_t kMainSequence = 32;
constexpr uint32_t kReserveSequence = 48;
constexpr uint32_t kSequenceBlocks = 16;
constexpr uint32_t kIntegrity = 64;
constexpr uint32_t kIntegrityBlocks = 4;
// Readers look for an anchor at sector 256 and at the end of the volume, so this one can not move;
// write() adds the other in the last sector.
constexpr uint32_t kAnchor = 256;
// The partition starts on a 64 KiB boundary (the error-correction cluster of a
// Blu-ray disc) after the first anchor; so does the metadata file in it.
constexpr uint32_t kPartitionStart = 288;
constexpr uint32_t kAlignBlocks = 32;
// Partition blocks of the metadata file entries and of the metadata itself.
constexpr uint32_t kMetadataEntry = 0;
constexpr uint32_t kMirrorEntry = 1;
// Counted from the partition start, so the metadata begins at sector 288 + 32 = 320, again a
// multiple of 32. Blocks 2-31 of the partition stay unused.
constexpr uint32_t kMetadataStart = kAlignBlocks;
// Metadata blocks of the file set descriptor and its terminator.
constexpr uint32_t kFileSetBlock = 0;
constexpr uint32_t kFileSetEnd = 1;
// Unique ids 1-15 are reserved; the root has 0.
constexpr uint64_t kFirstUniqueId = 16;

// Upper bound of one copy step: it sizes the fallback buffer and limits how much data is copied
// between two progress calls.
constexpr size_t kCopyChunk = size_t(8) << 20;

// Rounds up to whole blocks: 0 bytes take 0 blocks, 2048 take 1 and 2049 take 2. An empty file
// therefore occupies no data block.
uint64_t blocksOf(uint64_t bytes) {
    return (bytes + kBlockSize - 1) / kBlockSize;
}

// Rounds a block number or count up to a multiple of 32: 32 stays 32, 33 becomes 64. It works
// relative to the partition, which is enough because the partition itself starts on a multiple of
// 32.
uint64_t alignUp(uint64_t blocks) {
    return (blocks + kAlignBlocks - 1) / kAlignBlocks * kAlignBlocks;
}

// UTF-8 to UTF-16 within the Basic Multilingual Plane, which is what compressed
// Unicode holds; false for bytes that are not UTF-8 or characters beyond it.
bool utf8ToBmp(const std::string& in, std::u16string* out) {
    // On failure the output may hold the characters decoded so far, so callers must look at the
    // result first.
    out->clear();
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t extra;
        // The lead byte gives the sequence length and its top bits. C3 A9, for example, starts
        // with 3 and one byte to follow, and ends as (3 << 6) | 0x29 = U+00E9.
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            // Reached by a continuation byte without a lead and by the leads of four-byte
            // sequences, whose characters lie beyond U+FFFF.
            return false;
        }
        // The sequence would run past the end of the text. This check keeps the loop below within
        // the string.
        if (i + extra >= in.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses characters written longer than needed, and surrogates. C0 AF would otherwise
        // decode to 0x2F, a slash inside a name that was already split at slashes.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out->push_back(static_cast<char16_t>(cp));
        i += extra + 1;
    }
    return true;
}

std::string describeErrno(int error) {
    return std::strerror(error);
}

// Loops because pwrite may write less than asked. It takes an explicit offset, so the file
// position of fd plays no part; on failure *error holds an errno value.
bool writeAll(int fd, const uint8_t* data, size_t size, uint64_t offset, int* error) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        // No progress without an error would repeat forever, so it is reported as an I/O error.
        if (n == 0) {
            *error = EIO;
            return false;
        }
        data += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Copies a descriptor, or the several blocks of a folder's data, to a block of the area. Nothing
// is checked here: the caller must have sized the area to hold it.
void place(std::vector<uint8_t>& area, uint64_t block, const std::vector<uint8_t>& descriptor) {
    std::memcpy(area.data() + block * kBlockSize, descriptor.data(), descriptor.size());
}

} // namespace

// The finished plan. Nodes are addressed by index and not by pointer, since the vector moves its
// elements as it grows while the tree is built.
struct UdfImagePlan::Layout {
    struct Node {
        std::u16string name;
        std::vector<uint8_t> cs0;
        bool directory = false;
        std::string source;
        std::string path;  // as given, for messages
        uint64_t size = 0; // files: bytes; folders: bytes of their identifiers
        // The root keeps 0 and so is its own parent, which is what its parent identifier has to
        // say.
        int parent = 0;
        std::vector<int> children;
        uint64_t uniqueId = 0;
        uint32_t entryBlock = 0; // metadata partition
        uint32_t dataBlock = 0;  // metadata partition for folders, physical for files
        uint16_t childFolders = 0;
    };

    std::vector<Node> nodes;  // 0 is the root
    std::vector<int> folders; // depth-first, parents first
    std::vector<int> files;   // depth-first
    // Indexes of the files in the order their data lies on the disc: ordinary files first, then
    // stream files. write() copies in this order, so offsets go upwards.
    std::vector<int> dataOrder;
    VolumeInfo volume;
    // Partition block where the second copy of the metadata starts, after the file data.
    uint32_t mirrorStart = 0;
    uint64_t imageSize = 0;
    // Bytes expected to be written, as the total for progress; imageSize also counts gaps and
    // unused media space.
    uint64_t writtenSize = 0;

    // Linear search by exact UTF-16 name, case included; -1 when there is no such child. It works
    // before walk() has sorted the children.
    int child(int parent, const std::u16string& name) const {
        for (int c : nodes[size_t(parent)].children) {
            if (nodes[size_t(c)].name == name)
                return c;
        }
        return -1;
    }

    // Depth first, children by name; unique ids in that order.
    void walk(int n, uint64_t* uniqueId) {
        Node& node = nodes[size_t(n)];
        // Compares UTF-16 units, so "B" sorts before "a". Sorting first makes ids and block
        // numbers independent of the order in which the entries were given.
        std::sort(node.children.begin(), node.children.end(),
                  [this](int a, int b) { return nodes[size_t(a)].name < nodes[size_t(b)].name; });
        if (n != 0)
            node.uniqueId = (*uniqueId)++;
        if (node.directory)
            folders.push_back(n);
        else
            files.push_back(n);
        // A folder is listed before its descendants. The recursion is as deep as the tree, which
        // the path length limit in plan() bounds.
        for (size_t i = 0; i < nodes[size_t(n)].children.size(); ++i)
            walk(nodes[size_t(n)].children[i], uniqueId);
    }

    std::vector<uint8_t> fileEntry(const Node& node) const;
    std::vector<uint8_t> folderData(const Node& node) const;
    std::vector<uint8_t> metadataArea() const;
    std::vector<uint8_t> volumeArea() const;
};

// Constructor and destructor are defined here, where Layout is a complete type, because destroying
// d needs its definition.
UdfImagePlan::UdfImagePlan() = default;
UdfImagePlan::~UdfImagePlan() = default;

// 0 until plan() has got as far as computing the sizes.
uint64_t UdfImagePlan::imageSize() const {
    return d ? d->imageSize : 0;
}

uint64_t UdfImagePlan::writtenSize() const {
    return d ? d->writtenSize : 0;
}

// Checks the label and names, builds the tree, numbers it, then lays out metadata and file data in
// that order, since each step needs the sizes from the one before. The sources are not opened
// here; their sizes are taken from the entries.
int UdfImagePlan::plan(const std::vector<UdfImageEntry>& entries, const UdfImageOptions& options,
                       std::string* message) {
    // Starts afresh, so a second call drops the earlier plan.
    d.reset(new Layout);
    Layout& l = *d;
    auto fail = [&](const std::string& text) {
        if (message)
            *message = text;
        return UDF_IMAGE_BAD_TREE;
    };

    std::u16string label;
    // Readers hand the label on as a C string: a NUL would cut it short.
    if (!utf8ToBmp(options.label, &label) || label.find(u'\0') != std::u16string::npos)
        return fail("The volume label \"" + options.label +
                    "\" holds characters a UDF volume label cannot hold.");
    // The label field has 128 bytes, the last of which holds the used length. Of the 127 left, one
    // is the compression id, leaving 126 one-byte or 63 two-byte characters.
    if (cs0_encode(label).size() > 127)
        return fail("The volume label \"" + options.label + "\" is longer than a UDF volume " +
                    "label can be (126 characters, 63 beyond U+00FF).");

    l.nodes.emplace_back();
    l.nodes[0].directory = true;
    for (const UdfImageEntry& entry : entries) {
        int at = 0;
        size_t pathBytes = 0;
        size_t start = 0;
        if (entry.path.empty())
            return fail("An image entry has no path.");
        // The bound is inclusive so that a trailing slash yields one more, empty part: for "a/"
        // start becomes 2, equal to the size, and the part is refused below. A leading or doubled
        // slash fails the same way.
        while (start <= entry.path.size()) {
            size_t end = entry.path.find('/', start);
            if (end == std::string::npos)
                end = entry.path.size();
            const std::string part = entry.path.substr(start, end - start);
            const bool last = end == entry.path.size();
            start = end + 1;
            if (part.empty() || part == "." || part == "..")
                return fail("The path \"" + entry.path + "\" is not a path below the root.");
            std::u16string name;
            if (!utf8ToBmp(part, &name) || name.find(u'\0') != std::u16string::npos)
                return fail("The name \"" + part + "\" holds characters UDF cannot hold.");
            std::vector<uint8_t> cs0 = cs0_encode(name);
            if (cs0.size() > size_t(kUdfMaxNameBytes))
                return fail("The name \"" + part + "\" is longer than UDF allows (" +
                            std::to_string(cs0.size()) + " bytes, at most " +
                            std::to_string(kUdfMaxNameBytes) + ").");
            // Adds the encoded name, compression id included, and one byte per separator:
            // "BDMV/STREAM" counts 5 + 1 + 7 = 13.
            pathBytes += cs0.size() + (pathBytes > 0 ? 1 : 0);
            if (pathBytes > size_t(kUdfMaxPathBytes))
                return fail("The path \"" + entry.path + "\" is longer than UDF allows (at most " +
                            std::to_string(kUdfMaxPathBytes) + " bytes).");

            // Parts before the last are folders whatever the entry says, so missing parent folders
            // are created on the way.
            const bool folder = !last || entry.directory;
            int n = l.child(at, name);
            if (n >= 0) {
                // Meeting an existing node is fine only when both are folders. A folder may thus
                // be listed again or after its contents, but a file may not be repeated.
                if (!folder || !l.nodes[size_t(n)].directory)
                    return fail("The path \"" + entry.path + "\" is given twice, or as a file " +
                                "and as a folder.");
            } else {
                n = int(l.nodes.size());
                Layout::Node node;
                node.name = name;
                node.cs0 = std::move(cs0);
                node.directory = folder;
                node.parent = at;
                node.path = entry.path.substr(0, end);
                if (!folder) {
                    node.source = entry.source;
                    node.size = entry.size;
                }
                l.nodes.push_back(std::move(node));
                // Looks the parent up again by index, as the push_back above may have moved the
                // nodes.
                l.nodes[size_t(at)].children.push_back(n);
            }
            at = n;
            if (last)
                break;
        }
    }

    // walk() leaves this at the next unused id, which the integrity descriptor records.
    uint64_t uniqueId = kFirstUniqueId;
    l.walk(0, &uniqueId);

    // Folder data: the parent's identifier, then one per child.
    for (int f : l.folders) {
        Layout::Node& folder = l.nodes[size_t(f)];
        // The parent's identifier has no name, hence length 0. This sum must match what
        // folderData() writes, as the blocks are reserved from it; even an empty folder has data.
        folder.size = fid_length(0);
        for (int c : folder.children) {
            folder.size += fid_length(l.nodes[size_t(c)].cs0.size());
            if (l.nodes[size_t(c)].directory)
                ++folder.childFolders;
        }
    }

    // Metadata partition: file set, its terminator, each folder's entry and
    // data, then the file entries.
    uint64_t meta = kFileSetEnd + 1;
    // With one small file in the root, the root's entry is block 2, its data block 3, the file's
    // entry block 4, and the 5 blocks are rounded up to 32.
    for (int f : l.folders) {
        Layout::Node& folder = l.nodes[size_t(f)];
        folder.entryBlock = uint32_t(meta++);
        folder.dataBlock = uint32_t(meta);
        meta += blocksOf(folder.size);
    }
    for (int f : l.files)
        l.nodes[size_t(f)].entryBlock = uint32_t(meta++);
    const uint64_t metadataBlocks = alignUp(meta);
    // volumeArea() describes the metadata with a single extent, which holds at most 524,287 whole
    // blocks, just under 1 GiB.
    if (metadataBlocks > kMaxExtentLength / kBlockSize)
        return fail("The tree has more files and folders than the image's metadata can hold.");

    // Physical partition: metadata file entries, the metadata, file data with
    // the stream files last, the mirror of the metadata. Each stream file
    // starts on a 64 KiB boundary (an error-correction cluster of the disc;
    // page-aligned, which also lets the kernel copy it at full speed).
    auto isStream = [&l](int f) { return l.nodes[size_t(f)].path.rfind("BDMV/STREAM/", 0) == 0; };
    // Two passes split the files into the two groups and keep the depth-first order within each.
    for (int f : l.files) {
        if (!isStream(f))
            l.dataOrder.push_back(f);
    }
    for (int f : l.files) {
        if (isStream(f))
            l.dataOrder.push_back(f);
    }
    uint64_t block = kMetadataStart + metadataBlocks;
    uint64_t dataBytes = 0;
    for (int f : l.dataOrder) {
        Layout::Node& file = l.nodes[size_t(f)];
        // A file entry is one block and has room for (2048 - 216) / 16 = 114 descriptors of up to
        // 524,287 blocks, about 114 GiB in total.
        if (blocksOf(file.size) > kMaxLongAds * uint64_t(kMaxExtentLength / kBlockSize))
            return fail("The file \"" + file.path + "\" is larger than one UDF file entry of " +
                        "this image can describe.");
        // With 32 metadata blocks the data starts at block 64. A 5000-byte file takes 64-66, and a
        // stream file after it moves from 67 to 96.
        if (isStream(f))
            block = alignUp(block);
        file.dataBlock = uint32_t(block);
        block += blocksOf(file.size);
        dataBytes += file.size;
        // Tested for each file so that the sum is stopped before later block numbers are cut to 32
        // bits.
        if (block > 0xFFFFFFF0u)
            return fail("The files do not fit in a UDF partition.");
    }
    l.mirrorStart = uint32_t(alignUp(block));
    const uint64_t usedBlocks = uint64_t(l.mirrorStart) + metadataBlocks;

    uint64_t partitionBlocks = usedBlocks;
    // The extra block is the closing anchor, which lies outside the partition.
    uint64_t volumeBlocks = kPartitionStart + partitionBlocks + 1;
    // A larger medium is filled: the partition grows up to the sector before the last anchor. With
    // 128 blocks used the volume needs 288 + 128 + 1 = 417; on a medium of 1000 it becomes 1000
    // and the partition 711.
    if (options.mediaBlocks > volumeBlocks) {
        volumeBlocks = options.mediaBlocks;
        partitionBlocks = volumeBlocks - 1 - kPartitionStart;
    }
    if (volumeBlocks > 0xFFFFFFFFu)
        return fail("The image is larger than a UDF volume of 2,048-byte sectors can be.");

    VolumeInfo& v = l.volume;
    v.logicalVolumeId = label;
    v.volumeId = label;
    v.recorded = timestamp_from_unix(options.recordingTime);
    {
        // Sixteen hex digits of the recording time make the set identifier unique.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX",
                      static_cast<unsigned long long>(options.recordingTime));
        v.volumeSetId = std::u16string(hex, hex + 16);
        // One compression for the whole field: a label beyond U+00FF stays out.
        if (label.empty() || cs0_encode(label)[0] == 8)
            v.volumeSetId += label;
    }
    v.volumeBlocks = uint32_t(volumeBlocks);
    v.mainSequence = kMainSequence;
    v.reserveSequence = kReserveSequence;
    v.sequenceBlocks = kSequenceBlocks;
    v.integrityLocation = kIntegrity;
    v.integrityBlocks = kIntegrityBlocks;
    v.partitionStart = kPartitionStart;
    v.partitionBlocks = uint32_t(partitionBlocks);
    v.metadataFile = kMetadataEntry;
    v.metadataMirrorFile = kMirrorEntry;
    v.metadataBlocks = uint32_t(metadataBlocks);
    v.alignmentBlocks = kAlignBlocks;
    v.fileSetBlock = kFileSetBlock;
    // Two metadata file entries and two copies of the metadata, then the file data. Alignment gaps
    // are counted as free: with 128 partition blocks, 32 of metadata and 3 of data, 128 - 69
    // leaves 59.
    uint64_t allocated = 2 + 2 * metadataBlocks;
    for (int f : l.files)
        allocated += blocksOf(l.nodes[size_t(f)].size);
    v.freeBlocks = uint32_t(partitionBlocks - allocated);
    v.files = uint32_t(l.files.size());
    v.directories = uint32_t(l.folders.size());
    v.nextUniqueId = uniqueId;

    l.imageSize = volumeBlocks * kBlockSize;
    // Sectors 0-289 from volumeArea(), both metadata copies and the last anchor, plus file data in
    // bytes, not whole blocks, since copying reports bytes.
    l.writtenSize = uint64_t(kPartitionStart + 2 + 2 * metadataBlocks + 1) * kBlockSize + dataBytes;

    // A limit of 0 means none. The test comes last so that imageSize() already tells how much room
    // the tree needs.
    if (options.mediaBlocks > 0 && volumeBlocks > options.mediaBlocks) {
        if (message)
            *message = "The image needs " + std::to_string(l.imageSize) + " bytes; the media " +
                       "holds " + std::to_string(options.mediaBlocks * kBlockSize) + ".";
        return UDF_IMAGE_TOO_BIG;
    }
    return UDF_IMAGE_OK;
}

// The same routine serves both kinds, but folder data lies in the metadata partition and file data
// in the physical one, so the block numbers count from different starts.
std::vector<uint8_t> UdfImagePlan::Layout::fileEntry(const Node& node) const {
    FileEntryInfo e;
    e.location = node.entryBlock;
    e.uniqueId = node.uniqueId;
    e.time = volume.recorded;
    e.size = node.size;
    if (node.directory) {
        e.type = FILE_TYPE_DIRECTORY;
        // The descriptors must name the partition that dataBlock counts in; see plan().
        e.adPartition = kMetadataPartition;
        // Named by its parent's identifier and by each subfolder's parent entry.
        e.linkCount = static_cast<uint16_t>(1 + node.childFolders);
    } else {
        e.type = FILE_TYPE_REGULAR;
        e.adPartition = kPhysicalPartition;
    }
    e.extents = extents_of(node.size, node.dataBlock);
    return efe_make(e);
}

// Writes the parent first and then the children in sorted order, the sequence plan() measured.
// Identifiers point to the entry blocks, so these must be assigned already.
std::vector<uint8_t> UdfImagePlan::Layout::folderData(const Node& node) const {
    BitWriter w(size_t(node.size));
    const Node& parent = nodes[size_t(node.parent)];
    fid_put(w, node.dataBlock, FID_DIRECTORY | FID_PARENT, std::vector<uint8_t>(),
            parent.entryBlock, parent.uniqueId);
    for (int c : node.children) {
        const Node& child = nodes[size_t(c)];
        fid_put(w, node.dataBlock, child.directory ? FID_DIRECTORY : 0, child.cs0, child.entryBlock,
                child.uniqueId);
    }
    return w.take();
}

// Block numbers here are relative to the metadata partition. The buffer is zero-filled, so the
// padding after each descriptor and the alignment tail are zeros.
std::vector<uint8_t> UdfImagePlan::Layout::metadataArea() const {
    std::vector<uint8_t> area(size_t(volume.metadataBlocks) * kBlockSize, 0);
    place(area, kFileSetBlock, fsd_make(kFileSetBlock, volume, nodes[0].entryBlock));
    place(area, kFileSetEnd, td_make(kFileSetEnd));
    for (int f : folders) {
        const Node& folder = nodes[size_t(f)];
        place(area, folder.entryBlock, fileEntry(folder));
        place(area, folder.dataBlock, folderData(folder));
    }
    for (int f : files)
        place(area, nodes[size_t(f)].entryBlock, fileEntry(nodes[size_t(f)]));
    return area;
}

// Covers sectors 0 to 289: the volume structures and the first two partition blocks, which hold
// the metadata file entries.
std::vector<uint8_t> UdfImagePlan::Layout::volumeArea() const {
    std::vector<uint8_t> area(size_t(kPartitionStart + 2) * kBlockSize, 0);
    place(area, kVrsStart, vrs_make("BEA01"));
    place(area, kVrsStart + 1, vrs_make("NSR03"));
    place(area, kVrsStart + 2, vrs_make("TEA01"));
    // Both sequences carry the same five descriptors and a terminator. They are built twice, not
    // copied, because each tag records its own sector: the first is 32 in one and 48 in the other.
    for (uint32_t start : {kMainSequence, kReserveSequence}) {
        place(area, start, pvd_make(start, 1, volume));
        place(area, start + 1, iuvd_make(start + 1, 2, volume));
        place(area, start + 2, pd_make(start + 2, 3, volume));
        place(area, start + 3, lvd_make(start + 3, 4, volume));
        place(area, start + 4, usd_make(start + 4, 5));
        place(area, start + 5, td_make(start + 5));
    }
    place(area, kIntegrity, lvid_make(kIntegrity, volume));
    place(area, kIntegrity + 1, td_make(kIntegrity + 1));
    place(area, kAnchor, avdp_make(kAnchor, volume));

    // The metadata file and its mirror, at the start of the partition.
    for (uint32_t entry : {kMetadataEntry, kMirrorEntry}) {
        FileEntryInfo e;
        e.location = entry;
        e.type = entry == kMetadataEntry ? FILE_TYPE_METADATA : FILE_TYPE_METADATA_MIRROR;
        // Short descriptors name no partition; their positions count in the one that holds the
        // entry, here the physical partition.
        e.adType = AD_SHORT;
        e.size = uint64_t(volume.metadataBlocks) * kBlockSize;
        e.time = volume.recorded;
        // The cast keeps the full size because plan() limits the metadata to one extent. The two
        // entries differ in type and in the copy they point to.
        e.extents.push_back(
            Extent{uint32_t(e.size), entry == kMetadataEntry ? kMetadataStart : mirrorStart});
        place(area, kPartitionStart + entry, efe_make(e));
    }
    return area;
}

namespace {

// State of one write() call. It keeps a reference to the image name and does not own fd, so both
// must outlive it; message and progress may be null.
struct Writer {
    Writer(int fd, const std::string& imageName, UdfProgressCallback progress, void* context,
           std::string* message)
        : fd(fd), imageName(imageName), progress(progress), context(context), message(message) {}

    int fd;
    const std::string& imageName;
    UdfProgressCallback progress;
    void* context;
    std::string* message;
    uint64_t done = 0;
    uint64_t total = 0;
    // Cleared at the first copy_file_range that does not succeed, and left so for the remaining
    // files.
    bool copyRange = true;
    // Allocated when the fallback first needs it, then reused between files.
    std::vector<uint8_t> buffer;

    int writeFailed(int error, uint64_t offset) {
        if (message)
            *message = "Can not write the image " + imageName + " at byte " +
                       std::to_string(offset) + ": " + describeErrno(error) + ".";
        return UDF_IMAGE_WRITE_FAILED;
    }

    int readFailed(const std::string& source, const std::string& why) {
        if (message)
            *message = "Can not read " + source + ": " + why + ".";
        return UDF_IMAGE_READ_FAILED;
    }

    // Called after the bytes are dealt with, skipped holes included. A callback that returns false
    // ends the write with UDF_IMAGE_STOPPED.
    int advance(uint64_t bytes) {
        done += bytes;
        if (progress && !progress(context, done, total)) {
            if (message)
                *message = "The image " + imageName + " was stopped before it was complete.";
            return UDF_IMAGE_STOPPED;
        }
        return UDF_IMAGE_OK;
    }

    int put(const std::vector<uint8_t>& data, uint64_t offset) {
        int error = 0;
        if (!writeAll(fd, data.data(), data.size(), offset, &error))
            return writeFailed(error, offset);
        return advance(data.size());
    }

    // Copies size bytes of source to offset: in the kernel where it can, by
    // reading and writing otherwise (which also tells which side failed).
    int copy(const std::string& source, uint64_t size, uint64_t offset) {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return readFailed(source, describeErrno(errno));
        struct stat st;
        // Only a regular file has a size that can be relied on for the layout.
        if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(in);
            return readFailed(source, "not a regular file");
        }
        // The blocks were reserved from the planned size. A longer file would run into the next
        // one's blocks, and a shorter one would leave zeros at its end.
        if (uint64_t(st.st_size) != size) {
            ::close(in);
            return readFailed(source, "its size changed from " + std::to_string(size) + " to " +
                                          std::to_string(uint64_t(st.st_size)) + " bytes");
        }
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        int result = copyOpen(in, source, size, offset);
        // A file cut or grown while it was read would leave a wrong image.
        if (result == UDF_IMAGE_OK && (::fstat(in, &st) != 0 || uint64_t(st.st_size) != size))
            result = readFailed(source, "it changed while it was read");
        ::close(in);
        return result;
    }

    // Holes of a sparse source stay holes: the image file starts empty, so
    // what is not written reads as zeros.
    int copyOpen(int in, const std::string& source, uint64_t size, uint64_t offset) {
        uint64_t at = 0;
        uint64_t dataEnd = 0; // end of the data run that `at` lies in
        while (at < size) {
            // Finds the next data run. With data at 0-1 and 9-10 MiB of a 10 MiB file, the first
            // run ends at 1 MiB, then 8 MiB are skipped and the second run ends at 10, as the end
            // of the file counts as a hole.
            if (at >= dataEnd) {
                const off_t data = ::lseek(in, off_t(at), SEEK_DATA);
                // SEEK_HOLE is tried only after SEEK_DATA succeeded, so errno below still belongs
                // to the first call. These seeks do not disturb the copying, which passes its own
                // offsets.
                const off_t hole = data >= 0 ? ::lseek(in, data, SEEK_HOLE) : -1;
                if (data < 0 && errno == ENXIO) {
                    // Nothing but a hole up to the end.
                    const int r = advance(size - at);
                    if (r != UDF_IMAGE_OK)
                        return r;
                    at = size;
                    break;
                }
                if (data < 0 || hole < 0) {
                    dataEnd = size; // no hole information: copy everything
                } else {
                    if (uint64_t(data) > at) {
                        // Skipped bytes count as progress too, or the total would not be reached
                        // for sparse files. The limit to size covers a source that grew meanwhile.
                        const int r = advance(std::min<uint64_t>(uint64_t(data), size) - at);
                        if (r != UDF_IMAGE_OK)
                            return r;
                        at = std::min<uint64_t>(uint64_t(data), size);
                    }
                    dataEnd = std::min<uint64_t>(uint64_t(hole), size);
                    // Back to the loop test, because the skip may have reached the end of the
                    // file.
                    continue;
                }
            }
            const size_t chunk = size_t(std::min<uint64_t>(dataEnd - at, kCopyChunk));
            size_t got = 0;
            if (copyRange) {
                // Local copies, since the call moves both offsets itself; `at` advances below by
                // what was really copied.
                loff_t inOffset = loff_t(at);
                loff_t outOffset = loff_t(offset + at);
                const ssize_t n = ::copy_file_range(in, &inOffset, fd, &outOffset, chunk, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // Not possible between these files, or failed: reading and
                    // writing finds out which (and an early end of the source).
                    copyRange = false;
                    continue;
                }
                got = size_t(n);
            } else {
                if (buffer.empty())
                    buffer.resize(kCopyChunk);
                const ssize_t n = ::pread(in, buffer.data(), chunk, off_t(at));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    return readFailed(source, describeErrno(errno));
                // The source ended early. Stopping here also keeps the loop from reading nothing
                // again and again.
                if (n == 0)
                    return readFailed(source, "it ended after " + std::to_string(at) + " of " +
                                                  std::to_string(size) + " bytes");
                int error = 0;
                if (!writeAll(fd, buffer.data(), size_t(n), offset + at, &error))
                    return writeFailed(error, offset + at);
                got = size_t(n);
            }
            at += got;
            const int r = advance(got);
            if (r != UDF_IMAGE_OK)
                return r;
        }
        return UDF_IMAGE_OK;
    }
};

} // namespace

// Writes in rising offsets: volume structures, metadata, file data, metadata mirror, last anchor.
// The plan is not changed. After a failure or a stop the image stays incomplete; nothing is
// removed here.
int UdfImagePlan::write(int fd, const std::string& imageName, UdfProgressCallback progress,
                        void* context, std::string* message) const {
    if (!d) {
        if (message)
            *message = "The image was not planned.";
        return UDF_IMAGE_BAD_TREE;
    }
    const Layout& l = *d;
    Writer w(fd, imageName, progress, context, message);
    w.total = l.writtenSize;
    // What is not written must read as zeros: a regular file starts empty. An
    // empty one is left alone: on ext4 a truncation to zero makes the close
    // wait for the whole image to reach the disk.
    struct stat st;
    // The length is adjusted, here and at the end, only for a regular file, as ftruncate does not
    // apply to devices.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
        return w.writeFailed(errno, 0);

    int r = w.put(l.volumeArea(), 0);
    // Built once and written twice, so the mirror is byte for byte the same as the main copy.
    const std::vector<uint8_t> metadata = l.metadataArea();
    const uint64_t partition = uint64_t(kPartitionStart) * kBlockSize;
    if (r == UDF_IMAGE_OK)
        r = w.put(metadata, partition + uint64_t(kMetadataStart) * kBlockSize);
    for (int f : l.dataOrder) {
        if (r != UDF_IMAGE_OK)
            break;
        const Layout::Node& file = l.nodes[size_t(f)];
        // Empty files have an entry but no data, so their sources are not even opened.
        if (file.size > 0)
            r = w.copy(file.source, file.size, partition + uint64_t(file.dataBlock) * kBlockSize);
    }
    if (r == UDF_IMAGE_OK)
        r = w.put(metadata, partition + uint64_t(l.mirrorStart) * kBlockSize);
    if (r == UDF_IMAGE_OK) {
        const uint32_t last = l.volume.volumeBlocks - 1;
        // Built anew for the last sector, because the tag records where the anchor lies.
        r = w.put(avdp_make(last, l.volume), uint64_t(last) * kBlockSize);
    }
    // Sets the exact planned length, whole last sector included, however short the final
    // descriptor is.
    if (r == UDF_IMAGE_OK && regular && ::ftruncate(fd, off_t(l.imageSize)) != 0)
        r = w.writeFailed(errno, l.imageSize);
    return r;
}
