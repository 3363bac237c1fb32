// Source-packet and PES fields the scan reads. Inline, so that the scan loop
// gets them without a call per packet.

#ifndef BDFORGE_MKCLPI_PACKET_P_H
#define BDFORGE_MKCLPI_PACKET_P_H

#include <bdforge/util/bdcodes.h>

#include <cstdint>

namespace bdforge {
namespace mkclpi {

// A source packet is a 188-byte transport packet behind 4 extra bytes, so the offsets below count
// from those: sync byte at 4, PID in bytes 5 and 6, payload from byte 8.
const int kSourcePacket = 192;

inline unsigned int pid_of(const unsigned char* packet) {
    return ((packet[5] & 0x1F) << 8) | packet[6];
}

inline int adaptation_control_of(const unsigned char* packet) {
    return (packet[7] >> 4) & 0x03;
}

// Returns the payload's length and points `data` at it; control values 0 and 2 carry none and give
// 0 with a null pointer. With an adaptation field of 7 bytes the payload starts at byte 16 and is
// 176 bytes long.
inline int payload_of(const unsigned char* packet, const unsigned char** data) {
    switch (adaptation_control_of(packet)) {
    case 1:
        *data = packet + 8;
        return 184;
    case 3: {
        const int l = packet[8];
        // At 183 the field fills the packet, and a larger value would make the length negative.
        if (l >= 183)
            break;
        *data = packet + 9 + l;
        return 183 - l;
    }
    default:
        break;
    }
    *data = nullptr;
    return 0;
}

inline bool starts_pes(const unsigned char* data, int len, unsigned char streamId) {
    return len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == streamId;
}

inline unsigned char pes_stream_id(unsigned char codingType) {
    return (codingType == BD_CODING_MPEG2_VIDEO || codingType == BD_CODING_H264 ||
            codingType == BD_CODING_HEVC)
               ? 0xE0
               : 0xFD;
}

inline uint64_t pes_pts(const unsigned char* pes, int len) {
    if (len < 14)
        return 0;
    // The 33 bits lie as 3, 8, 7, 8 and 7 bits, with marker bits between them that the shifts
    // drop.
    return (static_cast<uint64_t>((pes[9] >> 1) & 0x07) << 30) |
           (static_cast<uint64_t>(pes[10]) << 22) | (static_cast<uint64_t>(pes[11] >> 1) << 15) |
           (static_cast<uint64_t>(pes[12]) << 7) | (static_cast<uint64_t>(pes[13]) >> 1);
}

inline uint64_t time_stamp_at(const unsigned char* f) {
    return (static_cast<uint64_t>((f[0] >> 1) & 0x07) << 30) | (static_cast<uint64_t>(f[1]) << 22) |
           (static_cast<uint64_t>(f[2] >> 1) << 15) | (static_cast<uint64_t>(f[3]) << 7) |
           (static_cast<uint64_t>(f[4]) >> 1);
}

// The decoding time of a PES packet: its DTS, or its PTS where the two are one.
// False when the header carries neither.
inline bool pes_decode_time(const unsigned char* pes, int len, uint64_t* stamp) {
    if (len < 9)
        return false;
    const int flags = pes[7] >> 6;
    // Each stamp takes 5 bytes, PTS at 9 and DTS at 14, hence 19.
    if (flags == 3 && len >= 19) {
        *stamp = time_stamp_at(pes + 14);
        return true;
    }
    if (flags >= 2 && len >= 14) {
        *stamp = time_stamp_at(pes + 9);
        return true;
    }
    return false;
}

inline int pes_payload(const unsigned char* pes, int len, const unsigned char** payload) {
    // Byte 8 counts the header bytes after the ninth: a value of 10 in 184 bytes leaves 165 of
    // payload.
    const int skip = len >= 9 ? 9 + pes[8] : len;
    if (skip >= len) {
        *payload = nullptr;
        return 0;
    }
    *payload = pes + skip;
    return len - skip;
}

} // namespace mkclpi
} // namespace bdforge

#endif
