#include <bdforge/udf/udf_p.h>

#include <cstring>

namespace bdforge {
namespace udf {

// Volume structure descriptor: type 0, the five-letter identifier, version 1;
// with 2048-byte sectors each takes a sector of its own.
std::vector<uint8_t> vrs_make(const char* identifier) {
    BitWriter w(kBlockSize);
    w.put8(0);
    w.putBytes(identifier, 5);
    w.put8(1);
    w.putZeros(kBlockSize - 7);
    return w.take();
}

} // namespace udf
} // namespace bdforge
