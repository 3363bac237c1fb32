/*
 * Builds the binary segments of a menu stream: composition, palette, objects and end marker. Each
 * maker fills a BitWriter and passes it to handOut, which copies the bytes into a buffer the
 * caller frees. Segments share a 3-byte header, a type and a 16-bit length that leaves the header
 * out, so compositions and objects too long for one PES packet are cut into several complete
 * segments laid back to back. ig_segment_size reads those headers again to step from one segment
 * to the next. No state is kept between calls.
 */
#include <bdforge/igmenu/ig_segments.h>

#include <bdforge/igmenu/ig_menu.h>
#include <bdforge/igmenu/rle_code_p.h>

#include <bdforge/util/bitwriter.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using bdforge::BitWriter;

namespace {

// Relies on put16 writing just the low 16 bits of v, since the top byte has already gone out.
void put24(BitWriter& w, uint32_t v) {
    w.put8(v >> 16);
    w.put16(v);
}

void handOut(const BitWriter& w, unsigned char** buffer, unsigned int* size) {
    const size_t n = w.size();
    // At least one byte is requested, so a null result means that allocation failed, not that the
    // writer was empty; the caller then gets a null buffer and size 0.
    unsigned char* out = static_cast<unsigned char*>(std::calloc(n ? n : 1, 1));
    if (out && n)
        std::memcpy(out, w.data(), n);
    if (buffer)
        *buffer = out;
    else
        std::free(out);
    if (size)
        *size = out ? static_cast<unsigned int>(n) : 0;
}

// The record's command count has 16 bits. The size total, the count field and the command loop all
// take their number from here, so they agree even for a longer list.
int commandsOf(const IgButton& button) {
    return int(qMin(button.commands.size(), size_t(0xFFFF)));
}

// The 35-byte button record, field by field.
void putButtonRecord(BitWriter& w, const IgButton& b, int commands) {
    w.put16(b.id);
    w.put16(b.numericSelectValue);
    w.put8(b.flags);
    w.put16(b.x);
    w.put16(b.y);
    w.put16(b.upper);
    w.put16(b.lower);
    w.put16(b.left);
    w.put16(b.right);
    w.put16(b.normalStart);
    w.put16(b.normalEnd);
    w.put8(b.normalFlags);
    w.put8(b.selectedSound);
    w.put16(b.selectedStart);
    w.put16(b.selectedEnd);
    w.put8(b.selectedFlags);
    w.put8(b.activatedSound);
    w.put16(b.activatedStart);
    w.put16(b.activatedEnd);
    w.put16(uint32_t(commands));
}

// Bytes one run code takes, to match what rle_put_code emits: colour 0 needs 2 bytes up to length
// 63 and 3 beyond, other colours 1 byte for a single pixel, 3 up to 63 and 4 beyond.
unsigned int runSize(unsigned int length, unsigned int color) {
    if (color != 0)
        return length <= 1 ? 1 : length <= 63 ? 3 : 4;
    return length <= 63 ? 2 : 3;
}

// Runs longer than a run code can carry go out as several codes of the same colour.
template <typename F> void forEachCode(const QVector<PG_RLE_ELEM*>& runs, F f) {
    for (const PG_RLE_ELEM* e : runs) {
        if (!e)
            continue;
        unsigned int length = e->len;
        // A run of exactly PG_RLE_MAX_RUN stays one code; one of PG_RLE_MAX_RUN + 5 becomes a full
        // code and one of 5.
        while (length > PG_RLE_MAX_RUN) {
            f(unsigned(PG_RLE_MAX_RUN), unsigned(e->color));
            length -= PG_RLE_MAX_RUN;
        }
        f(length, unsigned(e->color));
    }
}

} // namespace

void igCompositionMake(unsigned char** buffer, unsigned int* size, const IgMenu& menu) {
    const int buttons = int(qMin(menu.buttons.size(), size_t(ICS_MAX_BUTTONS)));
    const int pages = igPageCount(menu);
    // Each page lists its buttons in order; a button on no page is left out.
    std::vector<std::vector<int>> onPage(static_cast<size_t>(pages));
    for (int b = 0; b < buttons; ++b) {
        // With a single page the button's own page number is ignored, so no button is dropped for
        // it.
        const int page = pages == 1 ? 0 : menu.buttons[size_t(b)].page;
        if (page < pages)
            onPage[size_t(page)].push_back(b);
    }
    // The size is summed before writing because both length fields come ahead of the data. One
    // page holding one button with two commands gives 20 + 21 + 38 + 24 = 103 bytes, so the
    // segment length is 100 and the composition length 88. A field added below must be counted
    // here too.
    uint32_t total = 15 + 4 + 1;
    for (int p = 0; p < pages; ++p) {
        total += 21;
        for (int b : onPage[size_t(p)])
            total += 38 + 12 * uint32_t(commandsOf(menu.buttons[size_t(b)]));
    }

    BitWriter w(total);
    w.put8(IG_SEGMENT_ICS);
    w.put16(total - 3); // rewritten per fragment when the composition is split
    // video descriptor
    w.put16(uint32_t(menu.width));
    w.put16(uint32_t(menu.height));
    w.put8((unsigned(menu.frameRate) & 0x0F) << 4);
    // composition descriptor: number 0, epoch start; one complete sequence
    w.put16(0);
    w.put8(0x80);
    w.put8(0xC0);
    put24(w, total - 15);
    // Stream model out of mux (no composition or selection time-outs follow);
    // the user-interface model is always-on or pop-up.
    w.put8(menu.popup ? 0xC0 : 0x80);
    put24(w, menu.userTimeout & 0xFFFFFF);
    w.put8(uint32_t(pages));
    for (int p = 0; p < pages; ++p) {
        const std::vector<int>& list = onPage[size_t(p)];
        w.put8(uint32_t(p)); // page id
        w.put8(0);           // page version
        w.putZeros(8);       // user-operation mask
        w.put16(0);          // in-effects: no windows, no effects
        w.put16(0);          // out-effects
        w.put8(0);           // animation frame rate
        // Page 0 takes the menu's own default; the defaultSelected of pages[0] is not read.
        w.put16(p == 0 || menu.pages.empty() ? menu.defaultSelected
                                             : menu.pages[size_t(p)].defaultSelected);
        w.put16(0xFFFF); // no default activated button
        w.put8(0);       // palette id
        w.put8(uint32_t(list.size()));
        for (int b : list) {
            const IgButton& button = menu.buttons[size_t(b)];
            const int commands = commandsOf(button);
            // The group's default valid button; one-page menus keep naming it by
            // its index, as they always have.
            w.put16(!button.shownAtStart ? 0xFFFFu : pages == 1 ? uint32_t(b) : button.id);
            // The group holds one button.
            w.put8(1);
            putButtonRecord(w, button, commands);
            for (int i = 0; i < commands; ++i)
                w.putBytes(button.commands[size_t(i)].bytes, sizeof(BD_COMMAND));
        }
    }
    if (w.size() <= IG_SEGMENT_MAX_IN_PES) {
        handOut(w, buffer, size);
        return;
    }
    // Too long for one PES packet: fragments repeating the video and composition
    // descriptors, each carrying the next part of the composition data.
    const size_t dataStart = 12, chunk = IG_SEGMENT_MAX_IN_PES - dataStart;
    BitWriter parts(w.size() + (w.size() / chunk + 1) * dataStart);
    for (size_t done = dataStart; done < w.size();) {
        const size_t taken = qMin(chunk, w.size() - done);
        // A composition of 100,000 bytes gives a first fragment with 65,510 data bytes, flagged
        // 0x80, and a last one with 34,478, flagged 0x40.
        const bool first = done == dataStart, last = done + taken == w.size();
        parts.put8(IG_SEGMENT_ICS);
        parts.put16(uint32_t(dataStart - 3 + taken));
        parts.putBytes(w.data() + 3, 8);
        parts.put8((first ? 0x80 : 0x00) | (last ? 0x40 : 0x00));
        parts.putBytes(w.data() + done, taken);
        done += taken;
    }
    handOut(parts, buffer, size);
}

void pds_buffer_make(unsigned char** buffer, unsigned int* size, PG_PALETTE* palette) {
    // A null palette is written as all-zero entries, with id and version 0.
    PG_PALETTE empty;
    std::memset(&empty, 0, sizeof empty);
    const PG_PALETTE* p = palette ? palette : &empty;
    BitWriter w(1280);
    w.put8(IG_SEGMENT_PDS);
    w.put16(1277);
    w.put8(p->id);
    w.put8(p->version);
    // 255 entries of 5 bytes plus id and version make the 1,277 above; entry 255 is not written.
    for (int k = 0; k <= 254; ++k) {
        w.put8(k);
        w.put8(p->entry[k].Y);
        w.put8(p->entry[k].Cr);
        w.put8(p->entry[k].Cb);
        w.put8(p->entry[k].T);
    }
    handOut(w, buffer, size);
}

unsigned int ods_rle_size(const QVector<PG_RLE_ELEM*>& runs) {
    // Summed in 64 bits and capped, so a huge run list reports the largest value instead of
    // wrapping to a small one.
    unsigned long long total = 0;
    forEachCode(runs, [&](unsigned int l, unsigned int c) { total += runSize(l, c); });
    return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned int>(total);
}

void ods_buffer_make(unsigned char** buffer, unsigned int* size, QVector<PG_RLE_ELEM*> runs,
                     int width, int height, int id) {
    std::vector<uint8_t> data;
    data.reserve(ods_rle_size(runs));
    forEachCode(runs, [&](unsigned int l, unsigned int c) { rle_put_code(data, l, c); });
    ods_buffer_make_from_data(buffer, size, data.data(), data.size(), width, height, id);
}

void ods_buffer_make_from_data(unsigned char** buffer, unsigned int* size, const uint8_t* data,
                               size_t dataSize, int width, int height, int id) {
    const size_t r = dataSize;
    BitWriter w(r + 14 + 7 * (r / ODS_MAX_NEXT_FRAGMENT + 1));
    // For 70,000 run bytes the first fragment takes 65,508 and a second the other 4,492. The cut
    // goes by byte count alone and may fall inside a run code, so the runs are readable only once
    // the fragments are joined.
    size_t taken = r <= ODS_MAX_FIRST_FRAGMENT ? r : size_t(ODS_MAX_FIRST_FRAGMENT);
    const bool last = taken == r;
    w.put8(IG_SEGMENT_ODS);
    w.put16(uint32_t(11 + taken));
    w.put16(id);
    w.put8(0);                  // object version
    w.put8(last ? 0xC0 : 0x80); // first, and last when whole
    // The length covers the whole object, not this fragment, plus 4 bytes for width and height;
    // dataSize must not exceed ODS_MAX_RLE_SIZE for it to fit 24 bits.
    put24(w, uint32_t(r + 4));
    w.put16(width);
    w.put16(height);
    w.putBytes(data, taken);

    size_t done = taken;
    while (done < r) {
        taken = qMin(r - done, size_t(ODS_MAX_NEXT_FRAGMENT));
        const bool end = done + taken == r;
        w.put8(IG_SEGMENT_ODS);
        w.put16(uint32_t(4 + taken));
        w.put16(id);
        w.put8(0);
        w.put8(end ? 0x40 : 0x00);
        w.putBytes(data + done, taken);
        done += taken;
    }
    handOut(w, buffer, size);
}

void endofdisplay_buffer_make(unsigned char** buffer, unsigned int* size) {
    BitWriter w(3);
    w.put8(IG_SEGMENT_END);
    w.put16(0);
    handOut(w, buffer, size);
}

// The result is not compared with left, so a caller has to check that the whole segment is there.
// A palette's header 14 04 FD gives 3 + 1,277 = 1,280.
unsigned int ig_segment_size(const unsigned char* data, unsigned int left) {
    if (!data || left < 3)
        return 0;
    return 3u + ((unsigned(data[1]) << 8) | data[2]);
}
