#ifndef BDFORGE_SUBTITLES_PGSSEGMENTS_P_H
#define BDFORGE_SUBTITLES_PGSSEGMENTS_P_H

// The segments of one PGS display set with their decoding times, in the .sup
// layout ("PG", PTS, DTS before each segment).

#include <bdforge/igmenu/rle.h>

#include <QByteArray>
#include <QRect>
#include <QVector>

#include <cstdint>
#include <vector>

namespace bdforge {
namespace subs {

enum {
    PGS_SEGMENT_PDS = 0x14,
    PGS_SEGMENT_ODS = 0x15,
    PGS_SEGMENT_PCS = 0x16,
    PGS_SEGMENT_WDS = 0x17,
    PGS_SEGMENT_END = 0x80,
    PGS_MAX_OBJECTS = 2, // objects, and windows, of one composition
};

struct PgsObject {
    int id = 0;
    int window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool forced = false;
    std::vector<uint8_t> rle; // run-length coded pixels
};

struct PgsDisplaySet {
    qint64 pts = 0; // 90 kHz: when it is shown
    int width = 1920;
    int height = 1080;
    int frameRateCode = 1;
    int compositionNumber = 0;
    bool epochStart = false;
    bool paletteless = false; // no palette, no objects: clears the windows
    QVector<QRect> windows;
    PG_PALETTE palette{};
    QVector<PgsObject> objects;
};

// Decoder model, in 90 kHz ticks (rounded up): the graphics plane is cleared at
// an epoch's start and windows are drawn at 32 MB/s, objects decoded at 16 MB/s.
qint64 pgsPlaneInitTicks(int width, int height);
qint64 pgsWindowDrawTicks(qint64 pixels);
qint64 pgsDecodeTicks(qint64 pixels);

// The frame-rate field of the composition for a rate (23.976 when not a disc rate).
int pgsFrameRateCode(int num, int den);

// Appends the display set's segments to `out`; *presented is the set's PTS (the
// decoder is busy until then).
void pgsDisplaySetMake(const PgsDisplaySet& set, QByteArray* out, qint64* presented);

} // namespace subs
} // namespace bdforge

#endif
