/*
 * Takes the Ultra HD facts from the raw bytes of a disc index and words them for people.
 * readUltraHdIndex fills a DiscUltraHd from fixed offsets and from a table of extension entries,
 * and ultraHdLine makes one line of it. dynamicRangeSuffix does the like for a single stream, and
 * both share rangeName.
 */
#include "ultrahdview_p.h"

#include <bdforge/util/bdcodes.h>

#include <QStringList>

namespace bdforge {
namespace discview {

namespace {

// Big-endian. There is no bounds check, so the caller must make sure that at + 3 lies inside. The
// casts to uint8_t keep a byte of 0x80 or more from being sign-extended.
uint32_t be32(const QByteArray& b, int at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

QString rangeName(int range) {
    switch (range) {
    case BD_DYNAMIC_RANGE_SDR:
        return QStringLiteral("SDR");
    case BD_DYNAMIC_RANGE_HDR10:
        return QStringLiteral("HDR10");
    case BD_DYNAMIC_RANGE_DOLBY_VISION:
        return QStringLiteral("Dolby Vision");
    default:
        return QStringLiteral("dynamic range %1").arg(range);
    }
}

} // namespace

DiscUltraHd readUltraHdIndex(const QByteArray& index) {
    DiscUltraHd u;
    // 46 bytes cover the fixed offsets read below. The version is compared as text, so "0240" is
    // turned away and "0300" accepted.
    if (index.size() < 46 || index.mid(4, 4) < QByteArray("0300"))
        return u;
    u.present = true;
    u.version = QString::fromLatin1(index.mid(4, 4));
    // The application information's flags: the initial dynamic range in bits 8..11.
    u.initialDynamicRange = uint8_t(index[44]) & 0x0F;
    // Leaving after this check keeps `present` and the version but not `extension`, which
    // ultraHdLine words as a missing extension.
    const int start = int(be32(index, 12));
    if (start <= 0 || start + 12 > index.size())
        return u;
    // Entries are 12 bytes each from start + 12. With start at 100, entry 1 fills bytes 124 to
    // 135, so the index needs 136 bytes; a table cut short ends the loop early.
    const int entries = uint8_t(index[start + 11]);
    for (int e = 0; e < entries && start + 24 + 12 * e <= index.size(); ++e) {
        const int at = start + 12 + 12 * e;
        const int id1 = (uint8_t(index[at]) << 8) | uint8_t(index[at + 1]);
        const int id2 = (uint8_t(index[at + 2]) << 8) | uint8_t(index[at + 3]);
        // The entry's offset counts from the start of the extension data, not from the start of
        // the file.
        const int data = start + int(be32(index, at + 4));
        if (id1 != 3 || id2 != 1 || data < 0 || data + 8 > index.size())
            continue;
        u.extension = true;
        // One byte holds both: 0x21 gives disc type 2 with the 4K bit set.
        u.discType = uint8_t(index[data + 4]) >> 4;
        u.has4k = (uint8_t(index[data + 4]) & 1) != 0;
        u.hdrFlags = uint8_t(index[data + 6]) & 0x1F;
    }
    return u;
}

QString ultraHdLine(const DiscUltraHd& u) {
    QStringList parts;
    if (!u.extension) {
        parts << QStringLiteral("no Ultra HD extension in index.bdmv");
    } else {
        if (u.has4k)
            parts << QStringLiteral("4K");
        QStringList ranges;
        if (u.hdrFlags & BD_DISC_HAS_HDR10_PLUS)
            ranges << QStringLiteral("HDR10+");
        if (u.hdrFlags & BD_DISC_HAS_DOLBY_VISION)
            ranges << QStringLiteral("Dolby Vision");
        if (u.hdrFlags & BD_DISC_HAS_HDR10)
            ranges << QStringLiteral("HDR10");
        if (u.hdrFlags & BD_DISC_HAS_SDR)
            ranges << QStringLiteral("SDR");
        if (!ranges.isEmpty())
            parts << ranges.join(QStringLiteral(" and "));
        parts << QStringLiteral("starts in ") + rangeName(u.initialDynamicRange);
    }
    // The two-argument arg() fills both places in one pass, so a percent sign in the version read
    // from the disc is not taken for a marker.
    return QStringLiteral("Ultra HD Blu-ray (%1): %2")
        .arg(u.version, parts.join(QStringLiteral(", ")));
}

QString dynamicRangeSuffix(const VerifyStream& s) {
    if (s.codingType != BD_CODING_HEVC || s.dynamicRange < 0)
        return QString();
    const QString space = s.colorSpace == BD_COLOR_SPACE_BT2020 ? QStringLiteral("BT.2020")
                          : s.colorSpace == BD_COLOR_SPACE_BT709
                              ? QStringLiteral("BT.709")
                              : QStringLiteral("colour space %1").arg(s.colorSpace);
    // The leading space lets a caller append the result as it is, empty or not.
    return QStringLiteral(" %1 %2").arg(rangeName(s.dynamicRange), space);
}

} // namespace discview
} // namespace bdforge
