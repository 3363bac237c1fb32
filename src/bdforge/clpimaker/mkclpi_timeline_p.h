#ifndef BDFORGE_MKCLPI_TIMELINE_P_H
#define BDFORGE_MKCLPI_TIMELINE_P_H

#include <cstdint>

namespace bdforge {
namespace mkclpi {

// Whether the decoding times of one stream run on as one time line: followed
// from PES packet to PES packet in file order, modulo 2^33 as the 90 kHz clock
// counts. The first wrap of the counter and the first jump are kept.
class Timeline {
public:
    // A step back of more than a second, or ahead by more than ten, is a jump:
    // reordered pictures move a few frames at most.
    static const int64_t MaxStepBack = 90000;
    static const int64_t MaxStepAhead = 10 * 90000;

    void add(uint64_t stamp, uint64_t packet) {
        stamp &= kMask;
        if (m_have) {
            // The shorter way round the 33-bit circle
            int64_t step = static_cast<int64_t>((stamp - m_last) & kMask);
            if (step >= static_cast<int64_t>(kHalf))
                step -= static_cast<int64_t>(kMask) + 1;
            if (step < -MaxStepBack || step > MaxStepAhead) {
                if (!m_jumped) {
                    m_jumped = true;
                    m_jumpPacket = packet;
                    m_jumpFrom = m_last;
                    m_jumpTo = stamp;
                }
            } else if (step > 0 && stamp < m_last && !m_wrapped) {
                m_wrapped = true;
                m_wrapPacket = packet;
            }
        }
        m_have = true;
        m_last = stamp;
    }

    bool wrapped() const { return m_wrapped; }
    uint64_t wrapPacket() const { return m_wrapPacket; }
    bool jumped() const { return m_jumped; }
    uint64_t jumpPacket() const { return m_jumpPacket; }
    uint64_t jumpFrom() const { return m_jumpFrom; }
    uint64_t jumpTo() const { return m_jumpTo; }

private:
    static const uint64_t kMask = (uint64_t(1) << 33) - 1;
    static const uint64_t kHalf = uint64_t(1) << 32;

    bool m_have = false;
    uint64_t m_last = 0;
    bool m_wrapped = false;
    uint64_t m_wrapPacket = 0;
    bool m_jumped = false;
    uint64_t m_jumpPacket = 0, m_jumpFrom = 0, m_jumpTo = 0;
};

// What one scan learnt of the stream beside its entry points.
struct ScanFacts {
    Timeline timeline; // of the scanned PID
};

} // namespace mkclpi
} // namespace bdforge

#endif
