/*
 * Reads disc images back so that tests can compare them with what was meant to be written. One
 * half turns an image, through libudfread, and a disk folder into maps of path to SHA-1 with the
 * same kind of keys, so that the two compare directly. The other half works on the raw bytes of an
 * image held in memory: a walk lists descriptors with the tag each should carry, and a separate
 * check tests one listed entry against the bytes. The walk lists an entry before it follows it, so
 * a bad pointer still reaches the check.
 */
#ifndef BDFORGE_TESTS_IMAGEREADER_H
#define BDFORGE_TESTS_IMAGEREADER_H

// Readers of disc images for the tests: libudfread (the UDF reader libbluray
// uses) for the tree and the file bytes, and a small walker of our own that
// finds every tagged descriptor, following the pointers a reader follows.

#include <udfread/udfread.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>
#include <cstring>

namespace imagereader {

// ---- libudfread

struct Udf {
    // The object owns this handle until its destructor closes it. Pass `udf` on to functions such
    // as udfTree() and do not copy the struct, because each copy would close the same handle.
    udfread* udf = udfread_init();
    bool open(const QString& image) {
        return udf && udfread_open(udf, QFile::encodeName(image)) >= 0;
    }
    ~Udf() {
        if (udf)
            udfread_close(udf);
    }
};

// Every file below `dir` of the image with its SHA-1 (directories end in '/').
inline void udfTree(udfread* udf, const QString& dir, QMap<QString, QByteArray>* out) {
    // An empty `dir` means the root, and the keys below it then have no leading slash, just as in
    // folderTree().
    UDFDIR* d = udfread_opendir(udf, dir.isEmpty() ? "/" : QFile::encodeName(dir).constData());
    if (!d)
        return;
    udfread_dirent entry;
    // Subdirectories are kept for later and visited once this directory is closed, so one
    // directory handle is open at a time however deep the tree goes.
    QStringList subdirs;
    while (udfread_readdir(d, &entry)) {
        const QString name = QString::fromUtf8(entry.d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString path = dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
        if (entry.d_type == UDF_DT_DIR) {
            out->insert(path + QLatin1Char('/'), QByteArray());
            subdirs << path;
            continue;
        }
        UDFFILE* f = udfread_file_open(udf, QFile::encodeName(path).constData());
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (f) {
            QByteArray buf(1 << 20, 0);
            for (;;) {
                const ssize_t n = udfread_file_read(f, buf.data(), size_t(buf.size()));
                // Zero means the end of the file and a negative value an error. Both end the loop,
                // and the digest covers the bytes read up to then.
                if (n <= 0)
                    break;
                hash.addData(QByteArray::fromRawData(buf.constData(), int(n)));
            }
            udfread_file_close(f);
            out->insert(path, hash.result());
        } else {
            // These 11 bytes can never equal a 20-byte SHA-1, so an unreadable file shows up as a
            // difference when the maps are compared.
            out->insert(path, QByteArray("cannot open"));
        }
    }
    udfread_closedir(d);
    for (const QString& s : subdirs)
        udfTree(udf, s, out);
}

// The same for a folder on disk, limited to the named top-level entries.
inline QMap<QString, QByteArray> folderTree(const QString& root, const QStringList& tops) {
    QMap<QString, QByteArray> out;
    for (const QString& top : tops) {
        const QString base = root + QLatin1Char('/') + top;
        if (!QFileInfo(base).isDir())
            continue;
        // The iterator below returns what lies inside `base` but not `base` itself, so the top
        // entry is added by hand.
        out.insert(top + QLatin1Char('/'), QByteArray());
        QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(root).relativeFilePath(path);
            if (it.fileInfo().isDir()) {
                out.insert(rel + QLatin1Char('/'), QByteArray());
                continue;
            }
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha1);
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
            out.insert(rel, hash.result());
        }
    }
    return out;
}

// ---- descriptors

// CRC-ITU-T computed bit by bit, apart from the writer's table.
inline uint16_t crcBitwise(const uint8_t* p, size_t n) {
    // The register starts at 0 and takes each byte from its high bit down. For the single byte
    // 0x01 it holds 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the top bit
    // and leaves 0x1021.
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

inline uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t le32(const uint8_t* p) {
    // The upper half is widened before the shift; as a plain int, a value of 0x8000 or more would
    // be shifted into the sign bit.
    return uint32_t(le16(p)) | (uint32_t(le16(p + 2)) << 16);
}
inline uint64_t le64(const uint8_t* p) {
    return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32);
}

// One descriptor found in the image: what it is, where it lies (byte offset),
// the tag identifier and the location its tag must name.
struct Descriptor {
    QString what;
    qint64 offset = 0;
    uint16_t tagId = 0;
    // Counted from different origins: sectors of the image for the anchors and the volume and
    // integrity descriptors, blocks of the partition for the two metadata file entries, and blocks
    // within the metadata for the file set and the tree. That is why `offset` is kept separately.
    uint32_t location = 0;
};

// Problems of a descriptor's tag: identifier, checksum, CRC, location.
inline QString tagProblem(const QByteArray& image, const Descriptor& d) {
    // The 16 tag bytes must lie inside the image before any of them is read. The checks run in
    // order and the first that fails is reported; an empty result means none did.
    if (d.offset < 0 || d.offset + 16 > image.size())
        return QStringLiteral("outside the image");
    const auto* p = reinterpret_cast<const uint8_t*>(image.constData() + d.offset);
    if (le16(p) != d.tagId)
        return QStringLiteral("tag identifier %1, not %2").arg(le16(p)).arg(d.tagId);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        // Byte 4 holds the checksum itself and stays out of the sum, which is then taken modulo
        // 256: a sum of 300 must be stored as 44.
        if (i != 4)
            sum += p[i];
    }
    if (uint8_t(sum) != p[4])
        return QStringLiteral("checksum %1, bytes sum to %2").arg(p[4]).arg(sum & 0xFF);
    const uint16_t crcLength = le16(p + 10);
    // The length comes from the image, so it is checked before the CRC reads that many bytes after
    // the tag.
    if (d.offset + 16 + crcLength > image.size())
        return QStringLiteral("CRC length %1 runs past the image").arg(crcLength);
    const uint16_t crc = crcBitwise(p + 16, crcLength);
    if (crc != le16(p + 8))
        return QStringLiteral("CRC %1, computed %2").arg(le16(p + 8)).arg(crc);
    if (le32(p + 12) != d.location)
        return QStringLiteral("tag location %1, not %2").arg(le32(p + 12)).arg(d.location);
    if (le16(p + 2) != 3)
        return QStringLiteral("descriptor version %1").arg(le16(p + 2));
    return QString();
}

// Every descriptor of an image, found from the anchors on as a reader finds
// them. `problems` gets what could not be followed.
inline QVector<Descriptor> walkDescriptors(const QByteArray& image, QStringList* problems) {
    QVector<Descriptor> out;
    const qint64 sector = 2048;
    const qint64 sectors = image.size() / sector;
    auto at = [&](qint64 offset) {
        return reinterpret_cast<const uint8_t*>(image.constData() + offset);
    };
    auto fits = [&](qint64 offset, qint64 n) { return offset >= 0 && offset + n <= image.size(); };
    // With 258 sectors the last one is 257, so the anchor at 256 and the one at the end are
    // different sectors.
    if (sectors < 258) {
        problems->append(QStringLiteral("image too small"));
        return out;
    }
    out.append({QStringLiteral("anchor at 256"), 256 * sector, 2, 256});
    out.append({QStringLiteral("anchor at the last sector"), (sectors - 1) * sector, 2,
                uint32_t(sectors - 1)});

    uint32_t partitionStart = 0, metadataFile = 0, mirrorFile = 0, fsdBlock = 0;
    uint32_t integrity = 0;
    const uint8_t* avdp = at(256 * sector);
    const struct {
        const char* name;
        uint32_t start;
        uint32_t length;
    } sequences[] = {{"main", le32(avdp + 20), le32(avdp + 16)},
                     {"reserve", le32(avdp + 28), le32(avdp + 24)}};
    for (const auto& seq : sequences) {
        // The extent length is in bytes: 32768 gives 16 sectors. The walk ends earlier at a
        // terminating descriptor (tag 8) or at an unexpected tag.
        for (uint32_t s = seq.start; s < seq.start + seq.length / sector; ++s) {
            if (!fits(s * sector, sector))
                break;
            const uint8_t* p = at(s * sector);
            const uint16_t id = le16(p);
            static const char* names[] = {"",   "PVD", "AVDP", "VDP", "IUVD",
                                          "PD", "LVD", "USD",  "TD"};
            // This also guards the lookup in `names`, which has entries for 0 to 8.
            if (id == 0 || id > 8) {
                problems->append(
                    QStringLiteral("%1 sequence: tag %2 at %3").arg(seq.name).arg(id).arg(s));
                break;
            }
            out.append({QStringLiteral("%1 %2").arg(seq.name, names[id]), s * sector, id, s});
            if (id == 5)
                partitionStart = le32(p + 188);
            if (id == 6) {
                // The reserve sequence is walked after the main one, so where both hold this
                // descriptor the reserve's pointers are the ones used below.
                integrity = le32(p + 436);
                fsdBlock = le32(p + 252);
                // The partition maps start at byte 440. A 6-byte type 1 map comes first, then the
                // metadata partition map, with the file location at its byte 40 and the mirror's
                // at 44.
                metadataFile = le32(p + 440 + 6 + 40);
                mirrorFile = le32(p + 440 + 6 + 44);
            }
            if (id == 8)
                break;
        }
    }
    out.append({QStringLiteral("integrity LVID"), integrity * sector, 9, integrity});
    out.append({QStringLiteral("integrity TD"), (integrity + 1) * sector, 8, integrity + 1});

    const qint64 partition = qint64(partitionStart) * sector;
    out.append({QStringLiteral("metadata file entry"), partition + metadataFile * sector, 266,
                metadataFile});
    out.append({QStringLiteral("metadata mirror file entry"), partition + mirrorFile * sector, 266,
                mirrorFile});
    // Both metadata files: short descriptors into the physical partition.
    qint64 metaStart[2] = {0, 0};
    for (int m = 0; m < 2; ++m) {
        const qint64 fe = partition + (m == 0 ? metadataFile : mirrorFile) * sector;
        if (!fits(fe, sector)) {
            problems->append(QStringLiteral("metadata file entry outside the image"));
            return out;
        }
        const uint8_t* p = at(fe);
        // Allocation descriptors follow the extended attributes, whose length is at byte 208, and
        // the position is 4 bytes into the first one. Only that first extent is used, so metadata
        // blocks are taken to be contiguous. With the partition at sector 300 and a position of
        // 32, the metadata starts at sector 332.
        metaStart[m] = partition + qint64(le32(p + 216 + le32(p + 208) + 4)) * sector;
    }

    // The file set and the tree, in both copies of the metadata.
    for (int m = 0; m < 2; ++m) {
        const qint64 meta = metaStart[m];
        const QString copy = m == 0 ? QString() : QStringLiteral("mirror ");
        out.append({copy + QStringLiteral("FSD"), meta + fsdBlock * sector, 256, fsdBlock});
        if (!fits(meta + fsdBlock * sector, 512))
            return out;
        const uint32_t root = le32(at(meta + fsdBlock * sector) + 400 + 4);
        // A queue of directory paths, each ending in '/', with the block of their file entry; the
        // tree is walked level by level.
        QVector<QPair<QString, uint32_t>> dirs{{QStringLiteral("/"), root}};
        while (!dirs.isEmpty()) {
            const auto dir = dirs.takeFirst();
            const qint64 fe = meta + dir.second * sector;
            out.append({copy + QStringLiteral("EFE %1").arg(dir.first), fe, 266, dir.second});
            if (!fits(fe, sector))
                return out;
            const uint8_t* e = at(fe);
            const uint64_t length = le64(e + 56);
            const uint8_t* ad = e + 216 + le32(e + 208);
            const uint32_t dataBlock = le32(ad + 4);
            const qint64 data = meta + qint64(dataBlock) * sector;
            qint64 pos = 0;
            while (pos < qint64(length) && fits(data + pos, 38)) {
                const uint8_t* f = at(data + pos);
                const uint8_t flags = f[18];
                const int nameLength = f[19];
                const uint32_t icb = le32(f + 20 + 4);
                // The first identifier byte is the compression identifier, so the name starts one
                // byte later and is one shorter. A parent entry has length 0, which qMax keeps
                // from becoming -1.
                const QByteArray name(reinterpret_cast<const char*>(f + 38 + le16(f + 36) + 1),
                                      qMax(0, nameLength - 1));
                const QString child = dir.first + QString::fromLatin1(name);
                // A tag names the block in which its descriptor begins: an entry at byte 2060 of
                // the directory belongs to block `dataBlock` + 1.
                out.append({copy + QStringLiteral("FID %1 in %2")
                                       .arg((flags & 8) ? QStringLiteral("parent")
                                                        : QString::fromLatin1(name),
                                            dir.first),
                            data + pos, 257, uint32_t(dataBlock + pos / sector)});
                // Bit 3 marks the entry for the parent directory. It is listed but not followed,
                // since following it would lead back up and never end.
                if (!(flags & 8)) {
                    if (flags & 2)
                        dirs.append({child + QLatin1Char('/'), icb});
                    else
                        out.append({copy + QStringLiteral("EFE %1").arg(child),
                                    meta + qint64(icb) * sector, 266, icb});
                }
                // Entries are padded to a multiple of 4 bytes. The name "BDMV" takes 5 bytes with
                // its compression identifier, so 38 + 5 = 43 becomes 44.
                pos += (38 + nameLength + le16(f + 36) + 3) / 4 * 4;
            }
        }
    }
    return out;
}

} // namespace imagereader

#endif
