/*
 * Turns times, text and small records into the byte layouts that the descriptor functions build
 * on. The put functions append to the caller's BitWriter and return nothing, so the order of calls
 * is the order on the disc. Text goes through cs0_encode(), either directly for file names or by
 * way of dstring_put() for fixed fields. The three entity wrappers differ in their suffix and
 * share entity_put().
 */
#include <bdforge/udf/udf_p.h>

#include <cstring>

namespace bdforge {
namespace udf {

namespace {

const char kCharsetInfo[] = "OSTA Compressed Unicode";
const char kImplementationId[] = "*bdforge";

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t days, int& year, int& month, int& day) {
    // Counts from 0000-03-01, so that a leap day ends its year. Day 0 becomes 719468: era 4, day
    // 135080 of it, year 369, day 306 from March, mp 10, hence 1970-01-01.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

} // namespace

Timestamp timestamp_from_unix(int64_t seconds) {
    Timestamp t;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 gives day 0, rest -1,
    // and then day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    civilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// The first byte tells the width, 8 or 16 bits, for the whole text: "A" becomes 08 41, U+0100
// becomes 10 01 00. Empty text gives no bytes, not even the width.
std::vector<uint8_t> cs0_encode(const std::u16string& text) {
    std::vector<uint8_t> out;
    if (text.empty())
        return out;
    bool wide = false;
    for (char16_t c : text) {
        if (c > 0xFF)
            wide = true;
    }
    out.reserve(1 + text.size() * (wide ? 2 : 1));
    out.push_back(wide ? 16 : 8);
    for (char16_t c : text) {
        if (wide)
            out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

// The last byte of the field holds the used length, width byte included. A 32-byte field thus
// takes 31 bytes: 30 narrow characters or 15 wide ones. Empty text leaves the field zero.
void dstring_put(BitWriter& w, const std::u16string& text, size_t fieldLength) {
    std::vector<uint8_t> bytes = cs0_encode(text);
    if (bytes.size() > fieldLength - 1) {
        // Cut at a whole character.
        const size_t unit = bytes[0] == 16 ? 2 : 1;
        bytes.resize(1 + (fieldLength - 2) / unit * unit);
    }
    w.putBytes(bytes.data(), bytes.size());
    w.putZeros(fieldLength - 1 - bytes.size());
    w.put8(static_cast<uint32_t>(bytes.size()));
}

void charspec_put(BitWriter& w) {
    w.put8(0); // CS0
    const size_t n = sizeof kCharsetInfo - 1;
    w.putBytes(kCharsetInfo, n);
    w.putZeros(63 - n);
}

// Fills 32 bytes: flags, 23 for the identifier, 8 for the suffix. An identifier over 23 characters
// would make 23 - n wrap around.
void entity_put(BitWriter& w, const char* identifier, const uint8_t suffix[8]) {
    w.put8(0); // flags
    const size_t n = std::strlen(identifier);
    w.putBytes(identifier, n);
    w.putZeros(23 - n);
    w.putBytes(suffix, 8);
}

void domain_entity_put(BitWriter& w) {
    // Revision, then domain flags: no write protection is claimed.
    const uint8_t suffix[8] = {kUdfRevision & 0xFF, kUdfRevision >> 8, 0, 0, 0, 0, 0, 0};
    entity_put(w, "*OSTA UDF Compliant", suffix);
}

void udf_entity_put(BitWriter& w, const char* identifier) {
    const uint8_t suffix[8] = {
        kUdfRevision & 0xFF, kUdfRevision >> 8, kOsClass, kOsIdentifier, 0, 0, 0, 0};
    entity_put(w, identifier, suffix);
}

void implementation_entity_put(BitWriter& w) {
    const uint8_t suffix[8] = {kOsClass, kOsIdentifier, 0, 0, 0, 0, 0, 0};
    entity_put(w, kImplementationId, suffix);
}

void timestamp_put(BitWriter& w, const Timestamp& t) {
    // Type 1 (local time) with a zone offset of 0 minutes: UTC.
    w.put16le(0x1000);
    w.put16le(static_cast<uint32_t>(t.year));
    w.put8(static_cast<uint32_t>(t.month));
    w.put8(static_cast<uint32_t>(t.day));
    w.put8(static_cast<uint32_t>(t.hour));
    w.put8(static_cast<uint32_t>(t.minute));
    w.put8(static_cast<uint32_t>(t.second));
    w.put8(static_cast<uint32_t>(t.centiseconds));
    w.put8(0); // hundreds of microseconds
    w.put8(0); // microseconds
}

void extent_ad_put(BitWriter& w, uint32_t length, uint32_t location) {
    w.put32le(length);
    w.put32le(location);
}

void short_ad_put(BitWriter& w, uint32_t length, uint32_t position) {
    // Extent type 0 (recorded and allocated) in the top two bits.
    w.put32le(length & 0x3FFFFFFF);
    w.put32le(position);
}

// Takes 16 bytes, the size efe_make() counts for a long descriptor. The mask keeps the length out
// of the two type bits.
void long_ad_put(BitWriter& w, uint32_t length, uint32_t block, uint16_t partition,
                 uint32_t uniqueId) {
    w.put32le(length & 0x3FFFFFFF);
    w.put32le(block);
    w.put16le(partition);
    w.put16le(0); // flags
    w.put32le(uniqueId);
}

} // namespace udf
} // namespace bdforge
