/*
 * Converts between NavInstruction and the 12 command bytes, stored as three big-endian words:
 * header, destination, source. Encoding and decoding pass different visitors to headerFields(), so
 * a change to its order or widths alters both together.
 */
#include <bdforge/bdnav/navinsn.h>

#include <cstring>
#include <type_traits>

namespace bdforge {
namespace {

// The first 32 bits of a command, first field first, as (width, field) pairs;
// `reserved` stands for the bits that are zero on the disc. Both directions
// walk this one list.
template <class Insn, class Visit> void headerFields(Insn& i, Visit&& visit) {
    // Passed by reference like the real fields: encoding reads zeros from it, and decoding drops
    // the disc's reserved bits into it.
    uint8_t reserved = 0;
    visit(3, i.opCount);
    visit(2, i.group);
    visit(3, i.subGroup);
    visit(1, i.immOp1);
    visit(1, i.immOp2);
    visit(2, reserved);
    visit(4, i.branchOpt);
    visit(4, reserved);
    visit(4, i.cmpOpt);
    visit(3, reserved);
    visit(5, i.setOpt);
}

void put32(unsigned char* p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

void encodeNavInstruction(const NavInstruction& insn, unsigned char* out) {
    uint32_t header = 0;
    int used = 0;
    headerFields(insn, [&](int bits, auto& field) {
        header = header << bits | (uint32_t(field) & ((1u << bits) - 1));
        used += bits;
    });
    static_assert(sizeof(BD_COMMAND) == 12, "header, destination, source");
    // The widths add up to 32, so this shift is 0. With opCount 2, group 2, subGroup 1, immOp2 and
    // setOpt 1, the header is 0x51400001.
    put32(out, header << (32 - used));
    put32(out + 4, insn.dst);
    put32(out + 8, insn.src);
}

NavInstruction decodeNavInstruction(const unsigned char* bytes) {
    NavInstruction insn;
    const uint32_t header = get32(bytes);
    int at = 32;
    headerFields(insn, [&](int bits, auto& field) {
        at -= bits;
        using Field = std::remove_reference_t<decltype(field)>;
        field = static_cast<Field>((header >> at) & ((1u << bits) - 1));
    });
    insn.dst = get32(bytes + 4);
    insn.src = get32(bytes + 8);
    return insn;
}

} // namespace bdforge
