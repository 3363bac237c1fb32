#ifndef BDFORGE_UDFIMAGE_H
#define BDFORGE_UDFIMAGE_H

/// \file
/// UDF 2.50 disc images (the file system of BD-ROM and BD-R): a read-only
/// volume with one physical partition and a metadata partition whose metadata
/// file and mirror file each hold the file set, the directories and the file
/// entries. File data is contiguous per file, in 2,048-byte sectors; files
/// under BDMV/STREAM come last, one after another.
///
/// The writer works on plain file descriptors and a progress callback; it
/// never touches an event loop.

#include <bdforge/util/bdforge_global.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One file or folder of the image.
struct UdfImageEntry {
    std::string path;   ///< below the root, '/'-separated UTF-8: "BDMV/STREAM/00000.m2ts"
    std::string source; ///< local file holding the bytes (files only)
    uint64_t size = 0;  ///< bytes the image takes from source
    bool directory = false;
};

/// What the image carries besides its files.
struct UdfImageOptions {
    std::string label;         ///< volume label, UTF-8
    int64_t recordingTime = 0; ///< seconds since 1970-01-01 UTC; every time stamp of the image
    uint64_t mediaBlocks = 0;  ///< pad the image to this many sectors; 0 pads to the sector only
};

/// Results of the image writer.
enum UDF_IMAGE_RESULT_E {
    UDF_IMAGE_OK = 0,
    UDF_IMAGE_BAD_TREE = 1,     ///< a name, path, label or size the file system cannot hold
    UDF_IMAGE_TOO_BIG = 2,      ///< the image is larger than the media it is padded to
    UDF_IMAGE_READ_FAILED = 3,  ///< a source file cannot be read, or is not the size given
    UDF_IMAGE_WRITE_FAILED = 4, ///< the image cannot be written (disk full, I/O error)
    UDF_IMAGE_STOPPED = 5,      ///< the progress callback asked to stop
};

/// Bytes written so far and in all; returning false stops the writer.
typedef bool (*UdfProgressCallback)(void* context, uint64_t done, uint64_t total);

/// Longest file or folder name in bytes of OSTA compressed Unicode (one byte of
/// compression id, then one byte per character up to U+00FF, else two).
constexpr int kUdfMaxNameBytes = 255;
/// Longest path, the same way counted, separators included.
constexpr int kUdfMaxPathBytes = 1023;
/// Sector size of the image.
constexpr uint32_t kUdfSectorSize = 2048;

/// The layout of one image: planned once from its entries, then written.
class BDFORGE_EXPORT UdfImagePlan {
public:
    UdfImagePlan();
    ~UdfImagePlan();
    UdfImagePlan(const UdfImagePlan&) = delete;
    UdfImagePlan& operator=(const UdfImagePlan&) = delete;

    /// Lays out the tree: folders named by paths need no entry of their own.
    /// UDF_IMAGE_BAD_TREE or UDF_IMAGE_TOO_BIG with a message, else UDF_IMAGE_OK.
    /// The size is known even when the image is too big for its media.
    int plan(const std::vector<UdfImageEntry>& entries, const UdfImageOptions& options,
             std::string* message);

    /// Size of the image in bytes (a multiple of 2,048), and the part of it that
    /// is written rather than left as a hole (zeros).
    uint64_t imageSize() const;
    uint64_t writtenSize() const;

    /// Writes the planned image into fd, an empty regular file opened for
    /// writing, from offset 0. A result code, with a message on failure naming
    /// the file that failed.
    int write(int fd, const std::string& imageName, UdfProgressCallback progress, void* context,
              std::string* message) const;

    struct Layout;

private:
    std::unique_ptr<Layout> d;
};

#endif
