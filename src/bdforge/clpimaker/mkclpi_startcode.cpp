// Intra-frame tests on a whole gathered frame, for hosts; the scan feeds the
// same search piece by piece.

#include <bdforge/clpimaker/mkclpi.h>

#include "mkclpi_startcode_p.h"

using bdforge::mkclpi::FrameScan;

bool ClpiFile::detect_idr_frame(const unsigned char* frame, int len) {
    if (len <= 4)
        return false;
    FrameScan scan(BD_CODING_H264, static_cast<uint32_t>(len));
    scan.feed(frame, static_cast<size_t>(len));
    return scan.qualifies();
}

bool ClpiFile::detect_mpeg2_intra_frame(const unsigned char* frame, int len) {
    if (len <= 4)
        return false;
    FrameScan scan(BD_CODING_MPEG2_VIDEO, static_cast<uint32_t>(len));
    scan.feed(frame, static_cast<size_t>(len));
    return scan.qualifies();
}

bool ClpiFile::detect_vc1_frame(const unsigned char* frame, int len) {
    if (len <= 4)
        return false;
    FrameScan scan(BD_CODING_VC1, static_cast<uint32_t>(len));
    scan.feed(frame, static_cast<size_t>(len));
    return scan.qualifies();
}
