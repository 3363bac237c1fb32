/*
 * Writes a menu as a transport stream of interactive-graphics segments and checks beforehand
 * whether a menu fits the format. igWriteMenuStream sends fixed tables, composition, palette,
 * objects and end of display, then padding. Its segments pass through packetize, whose
 * IG_PACKETIZER carries the continuity counter, arrival time and timestamps along, so they must be
 * made in the order they are written. pds_packet_make and ics_ods_packet_make do the same packet
 * work on exported globals. igValidateMenu takes its object ids from menuObjects, as the writer
 * does, so both agree on them.
 */
#include <bdforge/igmenu/ig_m2ts.h>

#include <bdforge/igmenu/ig_menu.h>
#include <bdforge/igmenu/ig_segments.h>
#include <bdforge/igmenu/quantize.h>
#include <bdforge/igmenu/rle.h>
#include <bdforge/igmenu/rle_code_p.h>
#include <bdforge/util/bitwriter.h>
#include <bdforge/util/parallel.h>

#include <QSet>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// State of pds_packet_make and ics_ods_packet_make, which carries on from one call to the next.
// Nothing guards it, so those two must not run in several threads at once.
int packet_no = 0;
unsigned int packet_flags = IG_ATS_START;
unsigned char pts_value[5] = {0x31, 0x00, 0x3F, 0xFF, 0xE1};
unsigned char dts_value[5] = {0x11, 0x00, 0x3F, 0x6D, 0x47};

// PAT (program 1 mapped on PID 0x0100, network PID 0x001F), PMT (PCR on 0x1001, one
// interactive-graphics stream on 0x1400), selection information table with a partial
// transport stream descriptor, and a PCR-only packet whose PCR equals its arrival time.
const unsigned char COMMON_PACKET[4][48] = {
    {0x11, 0x08, 0x67, 0xAC, 0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11,
     0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x1F, 0x00, 0x01, 0xE1,
     0x00, 0x24, 0xAC, 0x48, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x11, 0x08, 0x6A, 0xFA, 0x47, 0x41, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x12,
     0x00, 0x01, 0xC1, 0x00, 0x00, 0xF0, 0x01, 0xF0, 0x00, 0x91, 0xF4, 0x00,
     0xF0, 0x00, 0x2D, 0xB2, 0x15, 0x96, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x11, 0x08, 0x6E, 0x48, 0x47, 0x40, 0x1F, 0x10, 0x00, 0x7F, 0xF0, 0x19,
     0xFF, 0xFF, 0xC1, 0x00, 0x00, 0xF0, 0x0A, 0x63, 0x08, 0xC1, 0xD4, 0xC0,
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00, 0x03, 0x00, 0x38,
     0x6D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x11, 0x08, 0x71, 0x96, 0x47, 0x10, 0x01, 0x20, 0xB7, 0x10, 0x00, 0x07,
     0x44, 0x74, 0xFE, 0x8A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

namespace {

// A transport packet of 188 bytes less its 4-byte header.
const int kTsPayload = 184;
const int kNullPid = 0x1FFF;
// Largest object size the width and height fields can describe.
const int kMaxObjectSide = 0xFFFF;
// A state's first object that names none.
const int kNoObject = 0xFFFF;

// Cuts one segment into packets: the first carries the PES header and the rest only data, and a
// packet the data does not fill is stuffed. The array comes from calloc, and the caller releases
// it with std::free.
void packetize(IG_PACKETIZER& st, DATA_PACKET** packets, int* count, const unsigned char* segment,
               int size, unsigned int pid, bool withPts, bool withDts) {
    // An empty segment still gives one packet, holding the PES header and stuffing.
    if (!segment || size < 0)
        size = 0;
    withDts = withDts && withPts; // a DTS never stands without a PTS
    // Nine fixed bytes and five for each timestamp. With both timestamps the header takes 19
    // bytes, which leaves 165 of the first packet's 184 for data.
    const int header = 9 + (withPts ? 5 : 0) + (withDts ? 5 : 0);
    const int first = kTsPayload - header;
    // With 165 bytes of room in the first packet, 165 bytes need one packet, 166 to 349 need two,
    // and 350 need three.
    const int n = size <= first ? 1 : (size - first - 1) / kTsPayload + 2;

    DATA_PACKET* out = static_cast<DATA_PACKET*>(std::calloc(size_t(n), sizeof(DATA_PACKET)));
    // The state has not been touched yet, so a failed allocation leaves no gap in the counter or
    // the arrival times.
    if (!out) {
        if (packets)
            *packets = nullptr;
        if (count)
            *count = 0;
        return;
    }
    int done = 0;
    for (int i = 0; i < n; ++i) {
        bdforge::BitWriter w(sizeof(DATA_PACKET));
        w.put32(st.packet_flags);
        st.packet_flags += IG_ATS_STEP;
        w.put8(0x47);
        // Only the first packet has the unit-start bit, which tells a reader that a PES header
        // begins there.
        w.put8((i == 0 ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
        w.put8(pid & 0xFF);
        const int capacity = i == 0 ? first : kTsPayload;
        const int taken = qMin(capacity, size - done);
        const int stuffing = capacity - taken;
        // 0x30 announces an adaptation field before the payload, 0x10 payload alone. The counter
        // has four bits and runs on across segments.
        w.put8((stuffing > 0 ? 0x30 : 0x10) | (st.packet_no & 0x0F));
        st.packet_no = (st.packet_no + 1) % 16;
        if (stuffing > 0) {
            // Stuffing goes into the adaptation field, ahead of the data. Its length byte does not
            // count itself: one byte of stuffing is a lone 0, and five are the length 4, a zero
            // flag byte and three 0xFF.
            w.put8(stuffing - 1);
            if (stuffing >= 2) {
                w.put8(0x00);
                for (int k = 0; k < stuffing - 2; ++k)
                    w.put8(0xFF);
            }
        }
        if (i == 0) {
            w.put32(0x000001BD);
            // The length leaves out the six bytes up to and including itself: a 100-byte segment
            // with both timestamps gives 113. The field has 16 bits, so with both timestamps a
            // segment may have at most 65522 bytes.
            w.put16(uint32_t(size + header - 6));
            w.put8(0x84); // data alignment
            w.put8(withDts ? 0xC0 : withPts ? 0x80 : 0x00);
            // Bytes of timestamps that follow: 10, 5 or 0, in step with the flags before it.
            w.put8(header - 9);
            if (withPts)
                w.putBytes(st.pts_value, 5);
            if (withDts)
                w.putBytes(st.dts_value, 5);
        }
        w.putBytes(segment + done, size_t(taken));
        done += taken;
        std::memcpy(out[i].data, w.data(), sizeof(DATA_PACKET));
    }
    // A caller that passes no place for the packets still moves the counter and the arrival time
    // on.
    if (packets)
        *packets = out;
    else
        std::free(out);
    if (count)
        *count = n;
}

// The output file with a running byte count; a failed write is remembered.
struct Sink {
    FILE* file = nullptr;
    unsigned long long written = 0;
    bool ok = true;

    void write(const void* data, size_t n) {
        if (n && std::fwrite(data, 1, n, file) != n)
            ok = false;
        // The count grows even after a failed write, so the padding loop in igWriteMenuStream
        // still reaches its end.
        written += n;
    }
};

void writeSegment(Sink& sink, IG_PACKETIZER& st, unsigned char* segment, unsigned int size,
                  bool withDts) {
    // No packets back means that the allocation failed, which counts as a failed write.
    DATA_PACKET* packets = nullptr;
    int count = 0;
    packetize(st, &packets, &count, segment, int(size), IG_MENU_PID, true, withDts);
    if (packets)
        sink.write(packets, sizeof(DATA_PACKET) * size_t(count));
    else
        sink.ok = false;
    std::free(packets);
}

// A segment buffer may hold several fragments, each carried in its own PES packet.
void writeSegments(Sink& sink, IG_PACKETIZER& st, unsigned char* buffer, unsigned int size,
                   bool withDts) {
    unsigned int offset = 0;
    while (offset < size) {
        // The fragment's own length says where the next one starts. A length of 0 would never move
        // on and one past the end would read outside the buffer, so both stop the loop. All
        // fragments of a buffer carry the same timestamps, as packetize leaves those alone.
        const unsigned int part = ig_segment_size(buffer + offset, size - offset);
        if (part == 0 || part > size - offset)
            break;
        writeSegment(sink, st, buffer + offset, part, withDts);
        offset += part;
    }
}

// Copies of a ButtonPicture share their pixels, so a list of these adds no second set of them.
struct MenuObject {
    int id;
    ButtonPicture picture; // unpacked only while it is counted or encoded
};

// With a reduced palette, `data` first holds the picture's own colour codes; rle_recolor turns
// them into the menu's entries before anything is written.
struct EncodedObject {
    int id = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data;  // run-length bytes
    std::vector<uint8_t> order; // colours of data as the picture first shows them
    bool tooLarge = false;
};

// One picture as run codes of its reduced colours: palette index i becomes colour
// i + 1 and kept pixels the transparent entry, until the menu's entries are known.
void encodeReduced(const QImage& image, MenuColorQuantizer::Mapper& mapper,
                   std::vector<uint8_t>& line, EncodedObject& e) {
    const QImage argb = image.format() == QImage::Format_ARGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32);
    e.width = image.width();
    e.height = image.height();
    if (argb.isNull())
        return;
    const int width = argb.width(), height = argb.height();
    line.resize(size_t(width));
    // Kept over all lines, because `order` lists the colours of the whole picture and not of each
    // line.
    bool met[256] = {};
    for (int y = 0; y < height; ++y) {
        mapper.mapLine(reinterpret_cast<const unsigned int*>(argb.constScanLine(y)), width,
                       line.data());
        // The kept pixel has to be tested before adding 1, or it would become an ordinary colour.
        // colours[c - 1] in igWriteMenuStream undoes the shift.
        for (uint8_t& c : line)
            c = c == MenuColorQuantizer::KeptPixel ? uint8_t(PG_PALETTE_TRANSPARENT)
                                                   : uint8_t(c + 1);
        rle_put_line(e.data, line.data(), width, met, e.order);
    }
}

bool usableImage(const ButtonPicture& picture) {
    return !picture.isNull() && picture.width() <= kMaxObjectSide &&
           picture.height() <= kMaxObjectSide;
}

// One object per button image present: the object id follows from the button and the
// state alone, so a missing image never moves the others. Normal pictures come after
// all selected and activated ones, so menus without them keep their ids and bytes.
QVector<MenuObject> menuObjects(const IgMenu& menu) {
    QVector<MenuObject> objects;
    const int buttons = int(menu.buttons.size());
    // Ids stop at 0xFFFE because 0xFFFF means that a state shows nothing. In a menu of three
    // buttons, button 1 has object 2 selected, 3 activated and 7 normal.
    for (int b = 0; b < buttons && igActivatedObject(b) <= 0xFFFE; ++b) {
        const IgButton& button = menu.buttons[size_t(b)];
        if (usableImage(button.selected))
            objects.append(MenuObject{igSelectedObject(b), button.selected});
        if (usableImage(button.activated))
            objects.append(MenuObject{igActivatedObject(b), button.activated});
    }
    for (int b = 0; b < buttons && igNormalObject(buttons, b) <= 0xFFFE; ++b) {
        const IgButton& button = menu.buttons[size_t(b)];
        if (usableImage(button.normal))
            objects.append(MenuObject{igNormalObject(buttons, b), button.normal});
    }
    return objects;
}

} // namespace

// Spreads the low 33 bits over five bytes as 3, 15 and 15 bits, each group closed by a marker bit;
// larger values wrap. The prefix is 2 for a PTS alone, 3 for a PTS that a DTS follows and 1 for
// that DTS. With prefix 2, 90000 ticks give 21 00 05 BF 21 in hexadecimal.
void pes_timestamp_make(unsigned char field[5], int prefix, long long ticks) {
    const unsigned long long t = static_cast<unsigned long long>(ticks) & 0x1FFFFFFFFull;
    field[0] = static_cast<unsigned char>(((prefix & 0x0F) << 4) | ((t >> 29) & 0x0E) | 1);
    field[1] = static_cast<unsigned char>(t >> 22);
    field[2] = static_cast<unsigned char>(((t >> 14) & 0xFE) | 1);
    field[3] = static_cast<unsigned char>(t >> 7);
    field[4] = static_cast<unsigned char>(((t << 1) & 0xFE) | 1);
}

// Must run before the first segment. The timestamps it sets are those of the composition; for
// later segments the caller replaces them, while the counter and arrival time run on.
void ig_packetizer_init(IG_PACKETIZER* packetizer) {
    if (!packetizer)
        return;
    packetizer->packet_no = 0;
    packetizer->packet_flags = IG_ATS_START;
    pes_timestamp_make(packetizer->pts_value, 3, IG_ICS_PTS);
    pes_timestamp_make(packetizer->dts_value, 1, IG_ICS_DTS);
}

void ig_packetizer_make(IG_PACKETIZER* packetizer, DATA_PACKET** packets, int* count,
                        const unsigned char* segment, int size, unsigned int pid, int withPts,
                        int withDts) {
    // Without a state nothing is made, and the outputs are cleared so that a caller can still free
    // and count them.
    if (!packetizer) {
        if (packets)
            *packets = nullptr;
        if (count)
            *count = 0;
        return;
    }
    packetize(*packetizer, packets, count, segment, size, pid, withPts != 0, withDts != 0);
}

namespace {

// The plain packetizers work on the exported state, copied in and back.
void packetizeGlobal(DATA_PACKET** packets, int* count, const unsigned char* segment, int size,
                     unsigned int pid, bool withPts, bool withDts) {
    IG_PACKETIZER st;
    st.packet_no = packet_no;
    st.packet_flags = packet_flags;
    std::memcpy(st.pts_value, pts_value, sizeof st.pts_value);
    std::memcpy(st.dts_value, dts_value, sizeof st.dts_value);
    packetize(st, packets, count, segment, size, pid, withPts, withDts);
    // The timestamps need no copying back, since packetize only reads them.
    packet_no = st.packet_no;
    packet_flags = st.packet_flags;
}

} // namespace

// The five bytes of pts_value go out as they stand, so a caller has to give them the prefix of a
// PTS without a DTS first.
void pds_packet_make(DATA_PACKET** packets, int* count, unsigned char* segment, int size,
                     unsigned int pid, int withPts) {
    packetizeGlobal(packets, count, segment, size, pid, withPts != 0, false);
}

void ics_ods_packet_make(DATA_PACKET** packets, int* count, unsigned char* segment, int size,
                         unsigned int pid, int withPts, int withDts) {
    packetizeGlobal(packets, count, segment, size, pid, withPts != 0, withDts != 0);
}

// Returns 0, or -1 when the file could not be opened or a write failed. It does not call
// igValidateMenu itself. A failed write does not stop the work but shows in the result at the end.
int igWriteMenuStream(const char* path, const IgMenu& menu, unsigned int* size) {
    IG_PACKETIZER st;
    ig_packetizer_init(&st);
    if (size)
        *size = 0;
    Sink sink;
    sink.file = path ? std::fopen(path, "wb") : nullptr;
    if (!sink.file)
        return -1;

    // The table holds the first 48 bytes of each packet; the rest of the packet is filled with
    // 0xFF.
    for (const unsigned char* row : COMMON_PACKET) {
        unsigned char packet[sizeof(DATA_PACKET)];
        std::memset(packet, 0xFF, sizeof packet);
        std::memcpy(packet, row, 48);
        sink.write(packet, sizeof packet);
    }

    unsigned char* segment = nullptr;
    unsigned int segmentSize = 0;
    // The composition leads the stream though it is shown last: it keeps the timestamps from
    // ig_packetizer_init, and the objects after it are timed to be ready by then.
    igCompositionMake(&segment, &segmentSize, menu);
    writeSegments(sink, st, segment, segmentSize, true);
    std::free(segment);

    // Objects: colours reduced over the whole menu when they outnumber the palette.
    const bool withAlpha = menu.opacityFromImages;
    const PG_MATRIX_E matrix = palette_matrix_for_height(menu.height);
    // Pictures are unpacked one at a time (a few, one per worker, while encoding).
    QVector<MenuObject> objects = menuObjects(menu);
    // What matters is only whether the colours outnumber the palette, so no more pictures are
    // unpacked once the counter is full.
    MenuColorCounter counter(withAlpha, PG_PALETTE_MAX_COLORS);
    for (int k = 0; k < objects.size() && !counter.full(); ++k)
        counter.add(objects[k].picture.image());
    std::unique_ptr<MenuColorQuantizer> quantizer;
    if (counter.count() > PG_PALETTE_MAX_COLORS) {
        quantizer.reset(new MenuColorQuantizer(withAlpha));
        // The quantizer has to see all pictures before build(), as one palette serves the whole
        // menu.
        for (const MenuObject& o : objects)
            quantizer->addImage(o.picture.image());
        quantizer->build(PG_PALETTE_MAX_COLORS);
    }

    // Each object goes straight into its run-length bytes; the palette must be complete
    // before the first object is written, so all are encoded first and each buffer is
    // released once its segments are out. Reduced pictures are encoded side by side in
    // colours of their own, which become the menu's entries in the order the objects
    // first show them, as if encoded one after the other.
    // The palette and its colour list belong to this stream alone.
    PG_PALETTE palette;
    std::memset(&palette, 0, sizeof palette);
    QVector<unsigned int> colourList;
    const int paletteMatrix = withAlpha ? int(matrix) : 0;
    std::vector<EncodedObject> encoded(size_t(objects.size()));
    if (quantizer) {
        // Each worker, with lookup tables of its own, takes the next picture until
        // none is left.
        const int workers = std::min(int(objects.size()), bdforge::probeWidth());
        // The atomic counter gives each index to one worker, and a worker writes only to
        // encoded[k] of its own index, so no lock is needed.
        std::atomic<int> next(0);
        bdforge::forEachIndex(workers, workers, [&](int) {
            MenuColorQuantizer::Mapper mapper(*quantizer);
            std::vector<uint8_t> line;
            for (int k = next++; k < objects.size(); k = next++)
                encodeReduced(objects[k].picture.image(), mapper, line, encoded[size_t(k)]);
        });
        if (!objects.isEmpty())
            palette_open(&palette);
        // Zero marks a colour that has no entry yet. The transparent code maps to itself from the
        // start, so kept pixels add no colour. Going through the objects in order on one thread
        // makes the palette independent of which worker finished first.
        uint8_t entries[256] = {};
        entries[PG_PALETTE_TRANSPARENT] = PG_PALETTE_TRANSPARENT;
        const QVector<unsigned int>& colours = quantizer->palette();
        for (const EncodedObject& e : encoded)
            for (uint8_t c : e.order)
                if (entries[c] == 0)
                    entries[c] = uint8_t(
                        palette_add_color(&palette, colourList, colours[c - 1], paletteMatrix));
        for (EncodedObject& e : encoded)
            rle_recolor(e.data, entries);
    } else {
        // Here the pictures are encoded one after the other because each adds its colours to the
        // shared palette.
        for (int k = 0; k < objects.size(); ++k) {
            EncodedObject& e = encoded[size_t(k)];
            rle_encode_image(objects[k].picture.image(), &palette, colourList, paletteMatrix,
                             e.data, e.width, e.height);
        }
    }
    for (int k = 0; k < objects.size(); ++k) {
        EncodedObject& e = encoded[size_t(k)];
        // The id is copied while both lists still match by index; the removal below shifts the
        // encoded objects.
        e.id = objects[k].id;
        // An object too large for its 24-bit data length is left out rather than cut.
        e.tooLarge = e.data.size() > size_t(ODS_MAX_RLE_SIZE);
        if (e.tooLarge)
            std::vector<uint8_t>().swap(e.data);
        else
            e.data.shrink_to_fit();
    }
    encoded.erase(std::remove_if(encoded.begin(), encoded.end(),
                                 [](const EncodedObject& e) { return e.tooLarge; }),
                  encoded.end());
    // The pictures and the quantizer are no longer needed, so their memory goes before the
    // segments are built.
    objects.clear();
    quantizer.reset();
    palette_complete(&palette);

    // Prefix 2, because the palette is written with a PTS and no DTS.
    pes_timestamp_make(st.pts_value, 2, IG_ICS_DTS);
    pds_buffer_make(&segment, &segmentSize, &palette);
    writeSegment(sink, st, segment, segmentSize, false);
    std::free(segment);

    // Every object is decoded before the composition is shown: the step shrinks when
    // the usual one would push the last object past the composition's time.
    const long long n = encoded.size();
    // n counts the objects left after the removal, so a dropped one takes no time. With 1000 ticks
    // to spend and a step of 300, four objects would need 1200, so the step becomes 250. The test
    // for n > 0 also guards the division.
    long long step = IG_OBJECT_STEP;
    if (n > 0 && IG_ICS_DTS + step * n > IG_ICS_PTS)
        step = (IG_ICS_PTS - IG_ICS_DTS) / n;
    for (int k = 0; k < int(encoded.size()); ++k) {
        EncodedObject& e = encoded[size_t(k)];
        // Object k is decoded from step k to step k + 1, so its PTS is the DTS of the next one.
        pes_timestamp_make(st.pts_value, 3, IG_ICS_DTS + step * (k + 1));
        pes_timestamp_make(st.dts_value, 1, IG_ICS_DTS + step * k);
        ods_buffer_make_from_data(&segment, &segmentSize, e.data.data(), e.data.size(), e.width,
                                  e.height, e.id);
        std::vector<uint8_t>().swap(e.data);
        writeSegments(sink, st, segment, segmentSize, true);
        std::free(segment);
    }
    encoded.clear();

    // The end of display shares the PTS of the last object, or stands at IG_ICS_DTS when there are
    // no objects.
    pes_timestamp_make(st.pts_value, 2, IG_ICS_DTS + step * n);
    endofdisplay_buffer_make(&segment, &segmentSize);
    writeSegment(sink, st, segment, segmentSize, false);
    std::free(segment);

    // Null packets up to the next aligned unit.
    const unsigned long long target =
        ((sink.written - 1) / IG_ALIGNED_UNIT + 1) * (unsigned long long)IG_ALIGNED_UNIT;
    // The 1 taken off before dividing keeps a stream that already ends on a boundary from growing
    // by a unit. For a unit of 6144 bytes, 6144 written stays as it is and 6336 is filled up to
    // 12288.
    while (sink.written < target) {
        bdforge::BitWriter w(sizeof(DATA_PACKET));
        w.put32(st.packet_flags);
        st.packet_flags += IG_ATS_STEP;
        w.put8(0x47);
        w.put8(0x00 | (kNullPid >> 8));
        w.put8(kNullPid & 0xFF);
        // The counter field stays 0 and st.packet_no is not used, since continuity does not apply
        // to null packets.
        w.put8(0x10);
        for (int i = 0; i < kTsPayload; ++i)
            w.put8(0xFF);
        sink.write(w.data(), w.size());
    }

    if (size)
        *size = static_cast<unsigned int>(sink.written);
    // Closing flushes what is still buffered, so a full disk may show only here; the result has to
    // wait for it.
    if (std::fclose(sink.file) != 0)
        sink.ok = false;
    return sink.ok ? 0 : -1;
}

// Adds up the composition's size without building it: 41 bytes with the first page, 21 for each
// further page, 38 for each button and 12 for each command. Two pages and three buttons with one
// command each give 212. The sums have to follow the layout igCompositionMake writes.
QString igValidateCommands(const IgMenu& menu) {
    unsigned long long composition = 41 + 21ull * (unsigned(igPageCount(menu)) - 1);
    for (size_t b = 0; b < menu.buttons.size(); ++b) {
        const size_t commands = menu.buttons[b].commands.size();
        if (commands > 0xFFFF)
            return QStringLiteral("Button %1 has %2 navigation commands; a button holds at "
                                  "most 65535.")
                .arg(b)
                .arg(commands);
        composition += 38 + 12ull * commands;
    }
    // The limit is that of a 24-bit length, which leaves out 15 of the bytes counted: 212 bytes
    // make a length of 197.
    if (composition - 15 > 0xFFFFFF)
        return QStringLiteral("The menu's buttons carry too many navigation commands "
                              "(%1 bytes of composition).")
            .arg(composition);
    return QString();
}

// Returns the first problem found, or an empty string for a menu that passes.
QString igValidateMenu(const IgMenu& menu) {
    const int buttons = int(menu.buttons.size());
    if (buttons == 0)
        return QStringLiteral("The menu has no buttons.");
    if (buttons > ICS_MAX_BUTTONS)
        return QStringLiteral("The menu has %1 buttons; a menu holds at most %2.")
            .arg(buttons)
            .arg(int(ICS_MAX_BUTTONS));
    if (menu.width <= 0 || menu.height <= 0 || menu.width > kMaxObjectSide ||
        menu.height > kMaxObjectSide)
        return QStringLiteral("The menu has no valid picture size (%1 x %2).")
            .arg(menu.width)
            .arg(menu.height);

    const QString commands = igValidateCommands(menu);
    if (!commands.isEmpty())
        return commands;
    if (menu.pages.size() > 255)
        return QStringLiteral("The menu has %1 pages; a menu holds at most 255.")
            .arg(menu.pages.size());
    // The time-out is a 24-bit count of 90 kHz ticks: 16777215 / 90000 is about 186 seconds.
    if (menu.userTimeout > 0xFFFFFF)
        return QStringLiteral("The menu's time-out is longer than a menu can hold (186 s).");
    // A menu without a page list skips this check, so its buttons' page numbers are not looked at
    // here.
    for (int b = 0; b < buttons && !menu.pages.empty(); ++b)
        if (menu.buttons[size_t(b)].page >= menu.pages.size())
            return QStringLiteral("Button %1 is on page %2; the menu has %3 pages.")
                .arg(b)
                .arg(menu.buttons[size_t(b)].page)
                .arg(menu.pages.size());

    QSet<int> present;
    for (int b = 0; b < buttons; ++b) {
        const IgButton& button = menu.buttons[size_t(b)];
        // A null picture is passed over below, so a problem noted for it has to be reported here.
        if (!button.pictureProblem.isEmpty())
            return QStringLiteral("Button %1: %2").arg(b).arg(button.pictureProblem);
        const struct {
            const char* name;
            const ButtonPicture& image;
        } pictures[] = {{"normal", button.normal},
                        {"selected", button.selected},
                        {"activated", button.activated}};
        for (const auto& picture : pictures) {
            const ButtonPicture& image = picture.image;
            if (image.isNull())
                continue;
            if (image.width() > menu.width || image.height() > menu.height)
                return QStringLiteral("Button %1: the %2 image (%3 x %4) is larger than the "
                                      "menu (%5 x %6).")
                    .arg(b)
                    .arg(QLatin1String(picture.name))
                    .arg(image.width())
                    .arg(image.height())
                    .arg(menu.width)
                    .arg(menu.height);
        }
    }
    // Only ids with a usable picture get in, so a button without one leaves a gap that the ranges
    // below may not touch.
    for (const MenuObject& o : menuObjects(menu))
        present.insert(o.id);

    // Each state names a range of objects; 0xFFFF means it shows none.
    for (int b = 0; b < buttons; ++b) {
        const IgButton& button = menu.buttons[size_t(b)];
        const struct {
            const char* name;
            int first;
            int last;
        } states[] = {{"normal", button.normalStart, button.normalEnd},
                      {"selected", button.selectedStart, button.selectedEnd},
                      {"activated", button.activatedStart, button.activatedEnd}};
        for (const auto& s : states) {
            const int first = s.first;
            const int last = s.last;
            if (first == kNoObject)
                continue;
            if (last < first || last == kNoObject)
                return QStringLiteral("Button %1: its %2 state names objects %3 to %4, which "
                                      "is not a valid range.")
                    .arg(b)
                    .arg(QLatin1String(s.name))
                    .arg(first)
                    .arg(last);
            // The whole range is tested, not only its ends: in a menu of three buttons, a normal
            // state naming 6 to 7 needs the normal images of buttons 0 and 1.
            for (int id = first; id <= last; ++id)
                if (!present.contains(id))
                    return QStringLiteral("Button %1: its %2 state shows object %3, which has "
                                          "no image (object 2b is the selected image of button "
                                          "b, 2b + 1 its activated image, and 2B + b its normal "
                                          "image in a menu of B buttons with normal images).")
                        .arg(b)
                        .arg(QLatin1String(s.name))
                        .arg(id);
        }
    }
    return QString();
}
