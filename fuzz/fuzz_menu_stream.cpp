// Button graphics, interactive-graphics segments and the menu stream on
// arbitrary images and menus. Sizes, pixels, image formats, button records and
// commands come from the input (images stay small). What is written is read back
// with readers of the formats: runs into pixels, segments into fields, packets
// into PES packets and segments, the whole stream packet by packet.

#include "fuzz_support.h"
#include "ig_reader.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/igmenu/ig_m2ts.h>
#include <bdforge/igmenu/ig_segments.h>
#include <bdforge/igmenu/rle.h>
#include <bdforge/igmenu/rle_code_p.h>

#include <QHash>
#include <QImage>
#include <QSet>
#include <QVector>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// takeImage paints in ARGB32 and then converts to one of these. The first entry is what an
// exhausted input picks, because FuzzedDataProvider then returns the lower bound of a range, so
// such an image needs no conversion.
const QImage::Format kFormats[] = {
    QImage::Format_ARGB32,
    QImage::Format_RGB32,
    QImage::Format_ARGB32_Premultiplied,
    QImage::Format_RGB888,
    QImage::Format_Indexed8,
    QImage::Format_Grayscale8,
    QImage::Format_Mono,
    QImage::Format_RGB16,
    QImage::Format_RGBA8888,
    QImage::Format_ARGB4444_Premultiplied,
};

// Bounds the height of ordinary images: width 96 allows up to 4096 / 96 = 42 rows, width 1 up to
// 4096. Wide images don't follow it and reach 20000 x 2 pixels.
const int kMaxPixels = 4096;

// The top byte is masked off, so 0x00FFFFFF and 0xFFFFFFFF both count as white, whatever their
// alpha.
bool isWhite(unsigned int argb) {
    return (argb & 0x00FFFFFFu) == 0x00FFFFFFu;
}

// An image of the input: a few colours or any 32-bit values, in any format. Now
// and then a wide one of a single colour, so that runs pass the longest code.
QImage takeImage(FuzzedDataProvider& in) {
    const bool wide = in.ConsumeIntegralInRange<int>(0, 15) == 15; // never once the input runs out
    const int w =
        wide ? in.ConsumeIntegralInRange<int>(16000, 20000) : in.ConsumeIntegralInRange<int>(1, 96);
    const int h = wide ? in.ConsumeIntegralInRange<int>(1, 2)
                       : in.ConsumeIntegralInRange<int>(1, qMax(1, kMaxPixels / w));
    // About half the draws give opaque white, so that the encoder's transparent index meets
    // ordinary colours within one image.
    unsigned int colors[4];
    for (unsigned int& c : colors)
        c = in.ConsumeBool() ? 0xFFFFFFFFu : in.ConsumeIntegral<uint32_t>();
    // Raw pixels cost four input bytes each, against two bits for a pixel picked from the four
    // colours. A wide image skips this draw, since it has a single colour.
    const bool raw = !wide && in.ConsumeBool();
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        unsigned int* line = reinterpret_cast<unsigned int*>(image.scanLine(y));
        uint8_t bits = 0;
        for (int x = 0; x < w; ++x) {
            if (wide) {
                line[x] = colors[0];
            } else if (raw) {
                line[x] = in.ConsumeIntegral<uint32_t>();
            } else {
                // One byte serves four pixels, lowest bits first: 0xE4 gives colours 0, 1, 2, 3.
                // Each row starts with a fresh byte, so a row of 5 pixels takes two bytes and
                // leaves six bits unused.
                if (x % 4 == 0)
                    bits = in.ConsumeIntegral<uint8_t>();
                line[x] = colors[(bits >> (2 * (x % 4))) & 3];
            }
        }
    }
    const QImage::Format format =
        kFormats[in.ConsumeIntegralInRange<size_t>(0, std::size(kFormats) - 1)];
    // The conversion may change colours, for instance down to two in Format_Mono, so the checks
    // compare with the converted image and not with what was painted here.
    return format == QImage::Format_ARGB32 ? image : image.convertToFormat(format);
}

// The pixels as the encoder is meant to read them.
QImage asArgb(const QImage& image) {
    // Both formats hold 32 bits a pixel, so checkRuns can read their rows as unsigned int without
    // a conversion; the other formats have to be converted first.
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Turns a run list into rows of palette indexes, the common form in which checkRuns compares with
// the image and checkObject with the decoded segment. A row is stored when its end marker comes,
// so pixels after the last marker would be missing from the result.
QVector<QVector<uint8_t>> expandRuns(const QVector<PG_RLE_ELEM*>& runs) {
    // A non-zero colour with length 0 or 1 is one pixel; length 0 with colour 0 ends a line.
    QVector<QVector<uint8_t>> lines;
    QVector<uint8_t> line;
    for (const PG_RLE_ELEM* e : runs) {
        if (e->len == 0 && e->color == 0) {
            lines.append(line);
            line.clear();
        } else {
            // Appends the run at the end of the row. Colour 9 with length 0 gives one pixel of 9,
            // while colour 0 with length 5 gives five pixels of index 0.
            line.insert(line.size(), e->color != 0 ? qMax<int>(1, e->len) : e->len, e->color);
        }
    }
    return lines;
}

// Runs of one image against its pixels and the menu palette so far.
void checkRuns(const QImage& image, const QVector<PG_RLE_ELEM*>& runs, const PG_PALETTE& palette,
               int width, int height) {
    // The caller starts both at -1, so this also shows that the encoder has set them.
    FUZZ_CHECK(width == image.width() && height == image.height(), QString());
    const QImage argb = asArgb(image);
    // Stricter than expandRuns: the encoder must not write a colour with length 0, though the run
    // lists made up in mode 1 may hold one.
    for (const PG_RLE_ELEM* e : runs)
        FUZZ_CHECK(e->len <= PG_RLE_MAX_RUN && (e->len > 0 || e->color == 0),
                   QStringLiteral("run %1 of colour %2").arg(e->len).arg(e->color));
    const QVector<QVector<uint8_t>> lines = expandRuns(runs);
    // By the check above a run of length 0 has colour 0, so a last run of length 0 is an end
    // marker and no row is left open.
    FUZZ_CHECK(lines.size() == height && !runs.isEmpty() && runs.last()->len == 0,
               QStringLiteral("%1 lines for %2").arg(lines.size()).arg(height));
    // rgbColors is shared by the images of a menu and already includes this image's colours. A
    // colour may therefore be missing from it only when the table is full.
    const bool full = rgbColors.size() >= PG_PALETTE_MAX_COLORS;
    // Filled from the back so that the lowest position overwrites later ones: a colour at
    // positions 2 and 5 maps to 2, the one expected from the encoder.
    QHash<unsigned int, int> firstIndex;
    for (int k = rgbColors.size() - 1; k >= 0; --k)
        firstIndex.insert(rgbColors[k], k);
    for (int y = 0; y < height; ++y) {
        FUZZ_CHECK(lines[y].size() == width,
                   QStringLiteral("line %1: %2 pixels").arg(y).arg(lines[y].size()));
        const unsigned int* px = reinterpret_cast<const unsigned int*>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const int idx = lines[y][x];
            const int known = firstIndex.value(px[x], -1);
            // Index 0 lies outside rgbColors, hence the shift by one: rgbColors[0] is palette
            // index 1. The lookup comes before the white test, so white that has a place in the
            // table must use that place. A colour that found no room may take any used index from
            // 1 up.
            if (known >= 0 && known < PG_PALETTE_MAX_COLORS)
                FUZZ_CHECK(idx == known + 1, QStringLiteral("pixel %1,%2").arg(x).arg(y));
            else if (isWhite(px[x]))
                FUZZ_CHECK(idx == PG_PALETTE_TRANSPARENT,
                           QStringLiteral("white %1,%2").arg(x).arg(y));
            else
                FUZZ_CHECK(full && idx >= 1 && idx < palette.count,
                           QStringLiteral("pixel %1,%2 -> %3").arg(x).arg(y).arg(idx));
        }
    }
    // The count includes entry 0: three colours give 4. Colours beyond PG_PALETTE_MAX_COLORS don't
    // raise it.
    FUZZ_CHECK(palette.count >= 1 && palette.count <= 255 &&
                   palette.count == qMin(rgbColors.size(), int(PG_PALETTE_MAX_COLORS)) + 1,
               QString::number(palette.count));
    FUZZ_CHECK(palette.entry[0].T == 127 && palette.entry[0].Y == 0, QString());
    // Entry k is worked out again from rgbColors[k - 1], which shows that later images left the
    // entries of earlier ones alone.
    for (int k = 1; k < palette.count; ++k) {
        const PG_PALETTE_ENTRY e = rgb_to_palette_entry(rgbColors[k - 1]);
        FUZZ_CHECK(std::memcmp(&e, &palette.entry[k], 4) == 0, QString::number(k));
    }
}

// An object segment (possibly in fragments) read back into its fields and pixels.
void checkObject(const unsigned char* buf, unsigned int size, const QVector<PG_RLE_ELEM*>& runs,
                 int width, int height, int id) {
    QByteArray data;
    unsigned int off = 0, declared = 0;
    int fragments = 0;
    bool ended = false;
    while (off < size) {
        // Fragments lie back to back, and each segment's size leads to the next one. At least 7
        // bytes are required before the bytes up to s[6] are read.
        const unsigned int seg = ig_segment_size(buf + off, size - off);
        FUZZ_CHECK(seg >= 7 && seg <= size - off && seg - 3 <= IG_SEGMENT_MAX_IN_PES, QString());
        const unsigned char* s = buf + off;
        FUZZ_CHECK(s[0] == IG_SEGMENT_ODS && ((s[3] << 8) | s[4]) == (id & 0xFFFF) && s[5] == 0,
                   QString());
        // The two top bits of s[6] mark the first and the last fragment, so an object in one piece
        // has 0xC0. The next check wants the first mark on the first fragment alone and nothing
        // after the last one.
        const bool first = s[6] & 0x80, last = s[6] & 0x40;
        FUZZ_CHECK(first == (fragments == 0) && (s[6] & 0x3F) == 0 && !ended, QString());
        unsigned int head = 7;
        // The first fragment has seven more bytes before its data: a length in three bytes, then
        // width and height in two each, high byte first. Later fragments start their data at byte
        // 7.
        if (first) {
            FUZZ_CHECK(seg >= 14, QString());
            declared = (s[7] << 16) | (s[8] << 8) | s[9];
            FUZZ_CHECK(((s[10] << 8) | s[11]) == (width & 0xFFFF) &&
                           ((s[12] << 8) | s[13]) == (height & 0xFFFF),
                       QString());
            head = 14;
        }
        data.append(reinterpret_cast<const char*>(s + head), int(seg - head));
        ended = last;
        ++fragments;
        off += seg;
    }
    // The declared length covers the four bytes of width and height as well as the run data of all
    // fragments: 100 bytes of runs are declared as 104.
    FUZZ_CHECK(ended && declared == unsigned(data.size()) + 4 &&
                   unsigned(data.size()) == ods_rle_size(runs),
               QStringLiteral("%1 bytes, %2 declared").arg(data.size()).arg(declared));
    // Compared with the run list and not with width and height, because in mode 1 those are drawn
    // apart from the runs and needn't fit them.
    QVector<QVector<uint8_t>> lines;
    const QString error =
        fuzz::decodeRle(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), lines);
    FUZZ_CHECK(error.isEmpty(), error);
    FUZZ_CHECK(lines == expandRuns(runs), QStringLiteral("decoded pixels differ"));
}

// One segment through a packetizer and back.
void checkPacketizer(const unsigned char* segment, int size, bool pts, bool dts) {
    DATA_PACKET* packets = nullptr;
    int count = 0;
    // The packetizers work on global state, so it is set anew for each call: the counter from
    // which readPes expects 0 below, the first arrival stamp, and the two time stamps.
    packet_no = 0;
    packet_flags = IG_ATS_START;
    // The second argument is the four-bit prefix MPEG-2 puts before a time stamp: 2 for a PTS
    // alone, 3 for a PTS followed by a DTS, 1 for that DTS. The DTS is 18765 ticks before the PTS.
    pes_timestamp_make(pts_value, dts ? 3 : 2, 1048560);
    pes_timestamp_make(dts_value, 1, 1029795);
    if (dts)
        ics_ods_packet_make(&packets, &count, const_cast<unsigned char*>(segment), size,
                            IG_MENU_PID, pts, 1);
    else
        pds_packet_make(&packets, &count, const_cast<unsigned char*>(segment), size, IG_MENU_PID,
                        pts);
    FUZZ_CHECK(packets && count >= 1, QString());
    int cc = 0;
    QVector<fuzz::PesPacket> pes;
    // Reads count packets in a row from the address of the first, so the array must hold them
    // without gaps.
    const QString error = fuzz::readPes(packets[0].data, count, IG_MENU_PID, cc, pes);
    FUZZ_CHECK(error.isEmpty(), error);
    // The segment must come back whole in a single PES packet, an empty one included.
    FUZZ_CHECK(pes.size() == 1 &&
                   pes[0].payload == QByteArray(reinterpret_cast<const char*>(segment), size),
               QStringLiteral("%1 PES packets").arg(pes.size()));
    // A DTS needs a PTS beside it: with dts asked for but not pts, the header must carry neither.
    FUZZ_CHECK(pes[0].hasPts == pts && pes[0].hasDts == (pts && dts), QString());
    if (pts)
        FUZZ_CHECK(fuzz::timestampOf(pes[0].pts) == 1048560, QString());
    for (int i = 0; i < count; ++i) {
        const unsigned char* p = packets[i].data;
        const unsigned int ats = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        // Stamps rise by a fixed step: packet 2 must have IG_ATS_START + 2 * IG_ATS_STEP.
        FUZZ_CHECK(ats == IG_ATS_START + unsigned(i) * IG_ATS_STEP, QString::number(i));
    }
    std::free(packets);
}

// Created on first use and kept for the whole run. m2ts_build gets it as a /proc/self/fd path, so
// the stream is written to memory and not to a disk.
int memFile() {
    static const int fd = memfd_create("fuzz_menu_stream", 0);
    return fd;
}

// Takes the length from the end of the file, then reads with pread from offset 0, so the position
// lseek leaves behind doesn't matter.
QByteArray readMemFile() {
    const int fd = memFile();
    const off_t size = lseek(fd, 0, SEEK_END);
    QByteArray bytes(int(size), '\0');
    FUZZ_CHECK(pread(fd, bytes.data(), size_t(size), 0) == size, QString());
    return bytes;
}

// The whole menu clip, packet by packet: fixed packets, then the segments of the
// menu's own makers in their order, then null packets up to an aligned unit.
QByteArray checkStream(CBDMenu* menu, QSet<int>& objectIds) {
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(memFile());
    unsigned int size = 0;
    FUZZ_CHECK(m2ts_build(path.toLocal8Bit().constData(), menu, &size) == 0, QString());
    const QByteArray file = readMemFile();
    // The file is reused, so a longer stream of an earlier input would show here as a file size
    // above the reported one.
    FUZZ_CHECK(unsigned(file.size()) == size && size % IG_ALIGNED_UNIT == 0 && size >= 6 * 192,
               QString::number(size));
    const uint8_t* d = reinterpret_cast<const uint8_t*>(file.constData());
    const int packets = int(size / 192);
    for (int i = 0; i < packets; ++i) {
        const uint8_t* p = d + 192 * i;
        const unsigned int ats = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        FUZZ_CHECK(ats == 0x110867ACu + unsigned(i) * IG_ATS_STEP, QString::number(i));
        // The four fixed packets carry 48 bytes from COMMON_PACKET and are filled up to 192 with
        // 0xFF.
        if (i < 4) {
            FUZZ_CHECK(std::memcmp(p, COMMON_PACKET[i], 48) == 0, QString::number(i));
            for (int k = 48; k < 192; ++k)
                FUZZ_CHECK(p[k] == 0xFF, QString::number(i));
        }
    }
    // The reader starts behind the four fixed packets, so the firstPacket values it gives count
    // from there; the loop below adds the 4 back.
    int cc = 0;
    QVector<fuzz::PesPacket> pes;
    const QString error = fuzz::readPes(d + 4 * 192, packets - 4, IG_MENU_PID, cc, pes);
    FUZZ_CHECK(error.isEmpty(), error);
    // Everything after the last menu packet is null packets with counter 0.
    const int lastPes = pes.isEmpty() ? 0 : pes.last().firstPacket;
    // Set at the first null packet, after which no menu packet may follow. The loop starts at the
    // first packet of the last PES packet, which may itself span several.
    bool nulls = false;
    for (int i = 4 + lastPes; i < packets; ++i) {
        const uint8_t* p = d + 192 * i;
        const unsigned pid = ((p[5] & 0x1F) << 8) | p[6];
        if (pid == 0x1FFF) {
            nulls = true;
            // Four bytes of arrival stamp come first, so p[7] is the last byte of the transport
            // header: payload only, counter 0.
            FUZZ_CHECK(p[7] == 0x10, QString());
        } else {
            FUZZ_CHECK(!nulls && pid == IG_MENU_PID, QString::number(i));
        }
    }

    // Segments in order: composition (maybe in fragments), palette, objects, end.
    int k = 0;
    QByteArray composition;
    while (k < pes.size() && !pes[k].payload.isEmpty() &&
           uint8_t(pes[k].payload[0]) == IG_SEGMENT_ICS)
        composition += pes[k++].payload;
    // The expected bytes come from the menu's own maker, run again after the build. The buffer is
    // freed here.
    unsigned char* ics = nullptr;
    unsigned int icsSize = 0;
    ics_buffer_make(&ics, &icsSize, menu);
    FUZZ_CHECK(composition == QByteArray(reinterpret_cast<const char*>(ics), int(icsSize)),
               QStringLiteral("composition differs"));
    std::free(ics);
    // 1280 bytes are 5 before the entries and 255 entries of 5 bytes. The palette must carry no
    // DTS, unlike the objects after it.
    FUZZ_CHECK(k < pes.size() && pes[k].payload.size() == 1280 &&
                   uint8_t(pes[k].payload[0]) == IG_SEGMENT_PDS && !pes[k].hasDts,
               QString());
    ++k;
    const uint64_t icsPts = 1048560;
    // Starts below 0 so that object 0 passes. Ids may repeat, since the fragments of one object
    // share its id, but must not fall.
    int lastId = -1;
    for (; k < pes.size() && pes[k].payload.size() >= 14 &&
           uint8_t(pes[k].payload[0]) == IG_SEGMENT_ODS;
         ++k) {
        const fuzz::PesPacket& o = pes[k];
        FUZZ_CHECK(o.hasPts && o.hasDts, QString());
        // Every object is decoded before the composition shows.
        FUZZ_CHECK(fuzz::timestampOf(o.dts) < fuzz::timestampOf(o.pts) &&
                       fuzz::timestampOf(o.pts) <= icsPts,
                   QStringLiteral("object at %1").arg(k));
        const int id = (uint8_t(o.payload[3]) << 8) | uint8_t(o.payload[4]);
        FUZZ_CHECK(id >= lastId, QString::number(id));
        lastId = id;
        // Added to the caller's set without clearing it; the caller uses it to look up the objects
        // its buttons name.
        objectIds.insert(id);
    }
    // The end segment is a type byte and a zero length. It must be the last PES packet, so a
    // segment of another kind, which stops the loop above early, fails here.
    FUZZ_CHECK(k == pes.size() - 1 && pes[k].payload == QByteArray("\x80\x00\x00", 3) &&
                   !pes[k].hasDts,
               QStringLiteral("segment %1 of %2").arg(k).arg(pes.size()));
    return file;
}

// Builds a menu that needn't be valid: sizes may be 0 and the button records are arbitrary bytes.
// The caller has to delete it.
CBDMenu* takeMenu(FuzzedDataProvider& in) {
    CBDMenu* menu = new CBDMenu;
    menu->setWidth(in.ConsumeIntegralInRange<int>(0, 2000));
    menu->setHeight(in.ConsumeIntegralInRange<int>(0, 1200));
    menu->setFrameRate(static_cast<BD_VIDEO_RATE_E>(in.ConsumeIntegralInRange<int>(0, 7)));
    const int buttons = in.ConsumeIntegralInRange<int>(0, 4);
    for (int b = 0; b < buttons; ++b) {
        CBDButton* button = menu->createButton();
        // A short input gives fewer bytes than asked for, and the rest of the record then keeps
        // what createButton left there. The test for empty avoids a memcpy from a possibly null
        // pointer.
        const std::vector<uint8_t> header = in.ConsumeBytes<uint8_t>(CBDButton::HeaderSize);
        if (!header.empty())
            std::memcpy(button->buttonHeader(), header.data(), header.size());
        const int commands = in.ConsumeIntegralInRange<int>(0, 3);
        for (int c = 0; c < commands; ++c) {
            BD_COMMAND cmd;
            // Zeroed first, so that a command cut short by the end of the input has defined bytes
            // throughout.
            std::memset(&cmd, 0, sizeof cmd);
            const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof cmd.bytes);
            if (!bytes.empty())
                std::memcpy(cmd.bytes, bytes.data(), bytes.size());
            button->addCommand(cmd);
        }
        if (in.ConsumeBool())
            button->setSelectedImage(takeImage(in));
        if (in.ConsumeBool())
            button->setActivatedImage(takeImage(in));
    }
    return menu;
}

} // namespace

// Mode 0 checks images through the encoder, mode 1 made-up runs and segments, mode 2 a whole menu.
// FuzzedDataProvider takes numbers from the end of the input and byte strings from its front, so
// the last byte picks the mode: 4 gives 4 % 3 = 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);

    if (mode == 0) {
        // Images of one menu through the encoder, objects and palette segment.
        PG_PALETTE palette;
        // One palette serves all the images of this input, as in a menu. checkRuns holds its count
        // against the global rgbColors, so the two must stay in step from here on.
        palette_reset(&palette);
        const int images = in.ConsumeIntegralInRange<int>(1, 4);
        for (int i = 0; i < images && in.remaining_bytes() > 0; ++i) {
            const QImage image = takeImage(in);
            QVector<PG_RLE_ELEM*> runs;
            int width = -1, height = -1;
            extractPaletteAndRLE(image, &palette, runs, width, height);
            fuzz::print(QStringLiteral("image %1 x %2 (format %3): %4 runs, %5 colours so far")
                            .arg(width)
                            .arg(height)
                            .arg(int(image.format()))
                            .arg(runs.size())
                            .arg(rgbColors.size()));
            checkRuns(image, runs, palette, width, height);
            unsigned char* ods = nullptr;
            unsigned int odsSize = 0;
            const int id = in.ConsumeIntegralInRange<int>(0, 0xFFFF);
            ods_buffer_make(&ods, &odsSize, runs, width, height, id);
            checkObject(ods, odsSize, runs, width, height, id);
            // The packetizer treats the segment as plain bytes, so cutting a long object at the
            // limit of one PES packet does no harm to this check.
            checkPacketizer(ods, int(qMin(odsSize, unsigned(IG_SEGMENT_MAX_IN_PES))), true, true);
            std::free(ods);
            rle_free(runs);
        }
        palette_complete(&palette);
        unsigned char* pds = nullptr;
        unsigned int pdsSize = 0;
        pds_buffer_make(&pds, &pdsSize, &palette);
        // The length field counts what follows the three bytes of type and length: 0x04FD = 1277 =
        // 1280 - 3.
        FUZZ_CHECK(pdsSize == 1280 && pds[0] == IG_SEGMENT_PDS && pds[1] == 0x04 && pds[2] == 0xFD,
                   QString());
        for (int k = 0; k <= 254; ++k) {
            // Entry k starts at byte 5 + 5 * k with its index, then its four bytes. Entry 254
            // begins at 1275 and ends the segment at 1279.
            FUZZ_CHECK(pds[5 + 5 * k] == k &&
                           std::memcmp(pds + 6 + 5 * k, &palette.entry[k], 4) == 0,
                       QString::number(k));
            if (k >= palette.count)
                FUZZ_CHECK(palette.entry[k].T == 0, QString::number(k));
        }
        std::free(pds);
    } else if (mode == 1) {
        // Any run list as an object, and any bytes through the packetizers.
        QVector<PG_RLE_ELEM*> runs;
        const int count = in.ConsumeIntegralInRange<int>(0, 64);
        for (int i = 0; i < count; ++i) {
            PG_RLE_ELEM* e = static_cast<PG_RLE_ELEM*>(std::calloc(1, sizeof(PG_RLE_ELEM)));
            const uint16_t length = in.ConsumeIntegral<uint16_t>();
            // Half the lengths are kept to 63 and the others to 16383, so that both the short and
            // the long length codes of the format come up.
            e->len = length & (in.ConsumeBool() ? 0x3F : 0x3FFF);
            e->color = in.ConsumeIntegral<uint8_t>();
            runs.append(e);
        }
        // The decoder needs every line ended.
        runs.append(static_cast<PG_RLE_ELEM*>(std::calloc(1, sizeof(PG_RLE_ELEM))));
        // Drawn without regard to the runs: they only have to return from the header as they were
        // given.
        const int width = in.ConsumeIntegral<uint16_t>(), height = in.ConsumeIntegral<uint16_t>();
        unsigned char* ods = nullptr;
        unsigned int odsSize = 0;
        ods_buffer_make(&ods, &odsSize, runs, width, height, 7);
        checkObject(ods, odsSize, runs, width, height, 7);
        std::free(ods);
        rle_free(runs);
        const bool pts = in.ConsumeBool(), dts = in.ConsumeBool();
        std::vector<uint8_t> segment = in.ConsumeRemainingBytes<uint8_t>();
        // Cut to what one PES packet can hold, since checkPacketizer expects exactly one.
        if (segment.size() > IG_SEGMENT_MAX_IN_PES)
            segment.resize(IG_SEGMENT_MAX_IN_PES);
        checkPacketizer(segment.data(), int(segment.size()), pts, dts);
    } else {
        // A whole menu stream; built twice now and then: same bytes, and the menu
        // left as it was.
        const bool twice = in.ConsumeBool();
        CBDMenu* menu = takeMenu(in);
        // A copy of the button records from before the build, compared again at the end.
        QByteArray headers;
        for (int b = 0; b < menu->buttonCount(); ++b)
            headers.append(reinterpret_cast<const char*>(menu->button(b)->buttonHeader()),
                           CBDButton::HeaderSize);
        // Asked before the build, so that the answer describes the menu as it was handed in. An
        // invalid menu is still built and its stream checked.
        const bool valid = validateMenuGraphics(menu).isEmpty();
        QSet<int> ids;
        const QByteArray first = checkStream(menu, ids);
        fuzz::print(QStringLiteral("%1 buttons, %2 objects, %3 bytes; %4")
                        .arg(menu->buttonCount())
                        .arg(ids.size())
                        .arg(first.size())
                        .arg(valid ? QStringLiteral("valid") : validateMenuGraphics(menu)));
        if (twice)
            FUZZ_CHECK(checkStream(menu, ids) == first, QStringLiteral("a second build differs"));
        // A menu passed as buildable shows only objects the stream carries.
        if (valid) {
            for (int b = 0; b < menu->buttonCount(); ++b) {
                const CBDButton* button = menu->button(b);
                const BD_BUTTON_FIELD_E states[][2] = {
                    {BD_BUTTON_NORMAL_FIRST, BD_BUTTON_NORMAL_LAST},
                    {BD_BUTTON_SELECTED_FIRST, BD_BUTTON_SELECTED_LAST},
                    {BD_BUTTON_ACTIVATED_FIRST, BD_BUTTON_ACTIVATED_LAST}};
                for (const auto& state : states) {
                    // Each state names a range of objects: first 3 and last 5 need 3, 4 and 5 in
                    // the stream. A first word of BD_BUTTON_NO_OBJECT means the state shows
                    // nothing, and the last word is then ignored.
                    const int firstId = button->word(state[0]);
                    const int lastId = button->word(state[1]);
                    if (firstId == BD_BUTTON_NO_OBJECT)
                        continue;
                    for (int id = firstId; id <= lastId; ++id)
                        FUZZ_CHECK(ids.contains(id),
                                   QStringLiteral("button %1 shows object %2").arg(b).arg(id));
                }
            }
        }
        QByteArray after;
        for (int b = 0; b < menu->buttonCount(); ++b)
            after.append(reinterpret_cast<const char*>(menu->button(b)->buttonHeader()),
                         CBDButton::HeaderSize);
        FUZZ_CHECK(after == headers, QStringLiteral("button records changed"));
        delete menu;
    }
    return 0;
}
