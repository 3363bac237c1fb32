#ifndef BDFORGE_MKCLPI_STARTCODE_P_H
#define BDFORGE_MKCLPI_STARTCODE_P_H

#include <bdforge/util/bdcodes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bdforge {
namespace mkclpi {

// Start-code search over the pieces of one frame, fed in arrival order, so that a
// frame is tested where its payloads lie in the read block instead of being copied.
// Only the first `limit` bytes of a frame take part. A start code 00 00 01 at
// position p counts when p <= size - 5, as in a scan over the gathered frame.
//
// The search ends as soon as the answer is known: when every wanted header has
// been met, or when picture data begins before them (an H.264 slice of a non-IDR
// picture, an HEVC slice of a picture that is no random-access point, an MPEG-2
// picture or a VC-1 frame start code), since in a conforming
// access unit no intra picture or sequence header can follow. The rest of the
// frame is only counted, which keeps the scan as fast as reading the file.
class FrameScan {
public:
    FrameScan(unsigned char codingType, uint32_t limit) : m_limit(limit) {
        switch (codingType) {
        case BD_CODING_H264: // SPS, PPS and an IDR slice, in any order
            m_want[0] = 7;
            m_want[1] = 8;
            m_want[2] = 5;
            m_wanted = 3;
            m_nalMask = 0x1F;
            m_picFirst = 1; // non-IDR slice and its data partitions
            m_picLast = 4;
            break;
        case BD_CODING_HEVC: // VPS, SPS, PPS and a slice of an IRAP picture (types 16 to 23)
            m_want[0] = 32;
            m_want[1] = 33;
            m_want[2] = 34;
            m_want[3] = 16;
            m_wantLast[3] = 23;
            m_wanted = 4;
            m_nalShift = 1;
            m_nalMask = 0x3F;
            m_picFirst = 0; // slices of trailing and leading pictures
            m_picLast = 9;
            break;
        case BD_CODING_MPEG2_VIDEO: // sequence header
            m_want[0] = 0xB3;
            m_wanted = 1;
            m_picFirst = m_picLast = 0x00; // picture start code
            break;
        default: // VC-1: sequence header
            m_want[0] = 0x0F;
            m_wanted = 1;
            m_picFirst = 0x0B; // slice, field and frame start codes
            m_picLast = 0x0D;
            break;
        }
        reset();
    }

    void reset() {
        m_size = 0;
        m_prev1 = m_prev2 = 0xFF;
        m_pending = false;
        m_searching = true;
        m_met = 0;
        for (uint32_t& f : m_first)
            f = UINT32_MAX;
    }

    bool empty() const { return m_size == 0; }
    uint32_t size() const { return m_size; }

    bool qualifies() const {
        if (m_met < m_wanted || m_size < 5)
            return false;
        for (int k = 0; k < m_wanted; ++k)
            if (m_first[k] > m_size - 5)
                return false;
        return true;
    }

    void feed(const unsigned char* p, size_t n) {
        if (m_size >= m_limit || n == 0)
            return;
        n = std::min<size_t>(n, m_limit - m_size);
        if (m_searching) {
            search(p, n, m_size);
            if (n >= 2) {
                m_prev2 = p[n - 2];
                m_prev1 = p[n - 1];
            } else {
                m_prev2 = m_prev1;
                m_prev1 = p[0];
            }
        }
        m_size += static_cast<uint32_t>(n);
    }

private:
    void search(const unsigned char* p, size_t n, uint32_t base) {
        if (m_pending) {
            m_pending = false;
            found(m_pendingPos, p[0]);
        }
        size_t i = 0;
        while (m_searching && i < n) {
            const void* hit = std::memchr(p + i, 0x01, n - i);
            if (!hit)
                break;
            const size_t k = static_cast<const unsigned char*>(hit) - p;
            const unsigned char b1 = k >= 1 ? p[k - 1] : m_prev1;
            const unsigned char b2 = k >= 2 ? p[k - 2] : (k == 1 ? m_prev1 : m_prev2);
            if (b1 == 0 && b2 == 0 && base + k >= 2) {
                const uint32_t pos = static_cast<uint32_t>(base + k - 2);
                if (k + 1 < n) {
                    found(pos, p[k + 1]);
                } else {
                    m_pending = true;
                    m_pendingPos = pos;
                }
            }
            i = k + 1;
        }
    }

    void found(uint32_t pos, unsigned char code) {
        const unsigned char value = (code >> m_nalShift) & m_nalMask;
        for (int k = 0; k < m_wanted; ++k) {
            const unsigned char last = m_wantLast[k] ? m_wantLast[k] : m_want[k];
            if (m_first[k] == UINT32_MAX && value >= m_want[k] && value <= last) {
                m_first[k] = pos;
                ++m_met;
            }
        }
        if (m_met == m_wanted || (value >= m_picFirst && value <= m_picLast))
            m_searching = false;
    }

    uint32_t m_limit;
    uint32_t m_size = 0;
    unsigned char m_prev1 = 0xFF, m_prev2 = 0xFF; // last two bytes fed
    bool m_pending = false; // a start code ended a piece; its code byte comes next
    bool m_searching = true;
    uint32_t m_pendingPos = 0;
    unsigned char m_want[4] = {0, 0, 0, 0};
    unsigned char m_wantLast[4] = {0, 0, 0, 0}; // a range of wanted codes, 0 for one code
    unsigned char m_nalShift = 0;
    unsigned char m_nalMask = 0xFF;
    unsigned char m_picFirst = 0, m_picLast = 0;
    int m_wanted = 0;
    int m_met = 0;
    uint32_t m_first[4];
};

} // namespace mkclpi
} // namespace bdforge

#endif
