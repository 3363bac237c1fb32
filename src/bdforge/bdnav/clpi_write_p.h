#ifndef BDFORGE_BDNAV_CLPI_WRITE_P_H
#define BDFORGE_BDNAV_CLPI_WRITE_P_H

// Blocks of a clip-information file, written from libbluray's clip records so that
// what is written reads back field for field. The menu clip and the title clips
// share these; each writer composes the blocks its files hold.

#include <bdforge/util/bitwriter.h>

#include <cstdint>
#include <libbluray/clpi_data.h>

namespace bdforge {
namespace clpi {

// Header fields holding the start of a block, in file order.
enum class Block { SequenceInfo, ProgramInfo, Cpi, ClipMark, ExtensionData };

// ISRC text written for a stream without one.
extern const char kIsrcUnset[12];
// Twelve zero bytes: the menu clip's stream leaves its ISRC empty.
extern const char kIsrcEmpty[12];

// Coding types whose attributes carry a video format, rate and aspect ratio, and
// those carrying an audio format, rate and language.
bool hasVideoAttributes(unsigned char codingType);
bool hasAudioAttributes(unsigned char codingType);

// "HDMV", the version (four characters as one big-endian word) and the block
// addresses, all 0 until markBlock sets them. Starts an empty writer.
void writeHeader(BitWriter& w, uint32_t version);
// Pads to an even offset and stores it as the start of `block`.
void markBlock(BitWriter& w, Block block);
// Pads to a multiple of `unit` bytes; offsets count from the file's first byte.
void align(BitWriter& w, size_t unit);

void writeClipInfo(BitWriter& w, const CLPI_CLIP_INFO& clip);
void writeTsTypeInfo(BitWriter& w);
// One arrival-time sequence with one system-time sequence on the PCR PID, from
// `start` to `end` (45 kHz).
void writeSequenceInfo(BitWriter& w, uint32_t start, uint32_t end);
// One program on the PMT PID with `count` streams; `isrc` is written for each.
void writeProgramInfo(BitWriter& w, const CLPI_PROG_STREAM* streams, int count, const char* isrc);
void writeStreamAttributes(BitWriter& w, const CLPI_PROG_STREAM& stream, const char* isrc);
// The entry-point map of every listed stream; null writes an empty block (no CPI).
void writeCpi(BitWriter& w, const CLPI_CPI* cpi);
// A clip-mark block without marks.
void writeEmptyClipMarks(BitWriter& w);

} // namespace clpi
} // namespace bdforge

#endif
