// PGS segments of one display set: composition, windows, palette, objects (in
// fragments as large objects need), end; each behind its .sup header.

#include <bdforge/subtitles/pgssegments_p.h>

#include <bdforge/igmenu/ig_segments.h>
#include <bdforge/igmenu/rle_code_p.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/bitwriter.h>

#include <cstdlib>

namespace bdforge {
namespace subs {
namespace {

// Builds the bytes of one display set and works out when the decoder must start on each part. Byte
// counts become 90 kHz ticks, rounded up so that no step is given too little time.
// pgsDisplaySetMake adds up the plane, decoding and drawing times, counts back from the
// presentation time to a start, and then appends composition, windows, palette, objects and end in
// that order. Composition, window and end segments are written here; palette and object segments
// come from the menu code's makers and get their headers added one by one.
qint64 ticksAt(qint64 bytes, qint64 bitsPerSecond) {
    return (bytes * 8 * 90000 + bitsPerSecond - 1) / bitsPerSecond;
}

// Both times are big-endian 32-bit values. A set shown near zero can have a start before it, so
// negative times become 0 rather than wrapping to huge ones.
void header(QByteArray* out, qint64 pts, qint64 dts) {
    const quint32 p = quint32(pts < 0 ? 0 : pts), d = quint32(dts < 0 ? 0 : dts);
    const char h[10] = {'P',     'G',           char(p >> 24), char(p >> 16), char(p >> 8),
                        char(p), char(d >> 24), char(d >> 16), char(d >> 8),  char(d)};
    out->append(h, 10);
}

void segment(QByteArray* out, qint64 pts, qint64 dts, const BitWriter& body) {
    header(out, pts, dts);
    out->append(reinterpret_cast<const char*>(body.data()), int(body.size()));
}

// Segments made by the menu writers (type, length, body), each given the header.
void segments(QByteArray* out, qint64 pts, qint64 dts, unsigned char* data, unsigned int size) {
    for (unsigned int at = 0; at < size;) {
        const unsigned int n = ig_segment_size(data + at, size - at);
        // A size of zero would loop forever and one past the end would read outside the buffer, so
        // either ends the walk.
        if (n == 0 || at + n > size)
            break;
        header(out, pts, dts);
        out->append(reinterpret_cast<const char*>(data + at), int(n));
        at += n;
    }
    // Takes over the buffer; the caller must not use or free it afterwards.
    std::free(data);
}

} // namespace

// One byte a pixel: 1920 x 1080 is 2073600 bytes, or 5832 ticks.
qint64 pgsPlaneInitTicks(int width, int height) {
    return ticksAt(qint64(width) * height, 256000000);
}

qint64 pgsWindowDrawTicks(qint64 pixels) {
    return ticksAt(pixels, 256000000);
}

qint64 pgsDecodeTicks(qint64 pixels) {
    return ticksAt(pixels, 128000000);
}

int pgsFrameRateCode(int num, int den) {
    const double fps = den > 0 ? double(num) / den : 0;
    struct {
        double fps;
        int code;
    } const kRates[] = {{24000.0 / 1001, BD_VIDEO_RATE_24000_1001},
                        {24, BD_VIDEO_RATE_24},
                        {25, BD_VIDEO_RATE_25},
                        {30000.0 / 1001, BD_VIDEO_RATE_30000_1001},
                        {50, BD_VIDEO_RATE_50},
                        {60000.0 / 1001, BD_VIDEO_RATE_60000_1001}};
    // The tolerance must stay below 0.024, the gap between 23.976 and 24, or the two would be
    // confused. A zero denominator gives rate 0, which matches nothing and takes the fallback.
    for (const auto& r : kRates)
        if (qAbs(fps - r.fps) < 0.01)
            return r.code;
    return BD_VIDEO_RATE_24000_1001;
}

void pgsDisplaySetMake(const PgsDisplaySet& set, QByteArray* out, qint64* presented) {
    qint64 windowPixels = 0;
    for (const QRect& w : set.windows)
        windowPixels += qint64(w.width()) * w.height();
    const qint64 plane = set.epochStart ? pgsPlaneInitTicks(set.width, set.height) : 0;
    const qint64 draw = pgsWindowDrawTicks(windowPixels);
    QVector<qint64> decode;
    qint64 decodeAll = 0;
    for (const PgsObject& o : set.objects) {
        decode.append(pgsDecodeTicks(qint64(o.width) * o.height));
        decodeAll += decode.last();
    }
    // For a 1080p epoch start with one 1920 x 100 window and object: 5832 to clear, 1080 to decode
    // and 540 to draw, so work starts 7452 ticks before the PTS.
    const qint64 start = set.pts - (plane + decodeAll + draw);

    BitWriter pcs(64);
    pcs.put8(PGS_SEGMENT_PCS);
    pcs.put16(0); // length, set below
    pcs.put16(uint32_t(set.width));
    pcs.put16(uint32_t(set.height));
    pcs.put8(uint32_t(set.frameRateCode & 0x0F) << 4);
    pcs.put16(uint32_t(set.compositionNumber));
    pcs.put8(set.epochStart ? 0x80 : 0x00);
    pcs.put8(0); // no palette-only update
    pcs.put8(0); // palette 0
    pcs.put8(uint32_t(set.objects.size()));
    for (const PgsObject& o : set.objects) {
        pcs.put16(uint32_t(o.id));
        pcs.put8(uint32_t(o.window));
        pcs.put8(o.forced ? 0x40 : 0x00);
        pcs.put16(uint32_t(o.x));
        pcs.put16(uint32_t(o.y));
    }
    // The length leaves out the type byte and the length field itself: 11 bytes, plus 8 for each
    // object.
    pcs.put16At(1, uint32_t(pcs.size() - 3));
    segment(out, set.pts, start, pcs);

    BitWriter wds(64);
    wds.put8(PGS_SEGMENT_WDS);
    wds.put16(uint32_t(1 + 9 * set.windows.size()));
    wds.put8(uint32_t(set.windows.size()));
    for (int i = 0; i < set.windows.size(); ++i) {
        const QRect& w = set.windows[i];
        // A window's id is its place in the list, so an object's window field must be an index
        // into set.windows.
        wds.put8(uint32_t(i));
        wds.put16(uint32_t(w.x()));
        wds.put16(uint32_t(w.y()));
        wds.put16(uint32_t(w.width()));
        wds.put16(uint32_t(w.height()));
    }
    // Stamped with the latest moment drawing can begin and still finish by the PTS.
    segment(out, set.pts - draw, start, wds);

    qint64 end = start;
    if (!set.paletteless) {
        unsigned char* buffer = nullptr;
        unsigned int size = 0;
        // A copy, because the set is const and the maker takes a plain pointer.
        PG_PALETTE palette = set.palette;
        pds_buffer_make(&buffer, &size, &palette);
        segments(out, start, start, buffer, size);
        // Objects are decoded one after another once the plane is cleared, each starting when the
        // one before is done. In the example above the object runs from 1620 to 540 ticks before
        // the PTS.
        qint64 at = start + plane;
        for (int i = 0; i < set.objects.size(); ++i) {
            const PgsObject& o = set.objects[i];
            buffer = nullptr;
            size = 0;
            ods_buffer_make_from_data(&buffer, &size, o.rle.data(), o.rle.size(), o.width, o.height,
                                      o.id);
            segments(out, at + decode[i], at, buffer, size);
            at += decode[i];
        }
        end = at;
    }
    BitWriter stop(3);
    stop.put8(PGS_SEGMENT_END);
    stop.put16(0);
    // The end segment carries the time the last object is decoded, or the start when palette and
    // objects are left out.
    segment(out, end, end, stop);
    if (presented)
        *presented = set.pts;
}

} // namespace subs
} // namespace bdforge
