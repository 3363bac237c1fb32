// The entry-point scan: one pass over the source packets of a video stream,
// reassembling its PES packets and testing each frame for an entry point.

#include <bdforge/clpimaker/mkclpi.h>

#include "mkclpi_epmap_p.h"
#include "mkclpi_packet_p.h"
#include "mkclpi_startcode_p.h"
#include "mkclpi_timeline_p.h"

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <vector>

using namespace bdforge::mkclpi;

namespace {

// Packets per read (192 KiB): reads this large keep the scan bound by the file
// system, and the block stays in one core's own cache while the kernel fills it
// and the scan reads it, so it costs no memory bandwidth beside a copy of the
// same file.
const size_t kReadPackets = 1024;

} // namespace

// ---- source packets -------------------------------------------------------

unsigned int ClpiFile::get_pid(const unsigned char* packet) {
    return pid_of(packet);
}

int ClpiFile::get_ts_adaption_field_ctrl(const unsigned char* packet) {
    return adaptation_control_of(packet);
}

int ClpiFile::get_ts_data(const unsigned char* packet, const unsigned char** data) {
    return payload_of(packet, data);
}

bool ClpiFile::is_pes_header(const unsigned char* data, int len, unsigned char coding_type) {
    return starts_pes(data, len, pes_stream_id(coding_type));
}

// Reads the stamp at bytes 9 to 13, which is the PTS field; a separate DTS at byte 14 is read by
// pes_decode_time instead.
uint64_t ClpiFile::get_dts(const unsigned char* pes, int len) {
    return pes_pts(pes, len);
}

int ClpiFile::get_pes_payload(const unsigned char* pes, int len, const unsigned char** payload) {
    return pes_payload(pes, len, payload);
}

bool ClpiFile::is_mpeg_vide(const unsigned char* pes) {
    return pes[3] == 0xE0;
}

int ClpiFile::get_pts_dts_flag(const unsigned char* pes) {
    return pes[7] >> 6;
}

int ClpiFile::get_audio_format(const QString& text) {
    return text.contains(QLatin1String("stereo")) ? 3 : 6;
}

// ---- entry-point scan -----------------------------------------------------

int ClpiFile::find_m2ts_entry_point(const QString& file_name, unsigned int pid,
                                    unsigned char coding_type, CLPI_EP_MAP_ENTRY* entry,
                                    int share) {
    return scan_video_stream(file_name, pid, coding_type, entry, share, nullptr);
}

// Gathers frames by PES start: a header on the wanted PID closes the frame before it and opens the
// next, and the payloads up to the following header are fed to FrameScan. Frames that qualify
// become entry points, from which the tables in `entry` are built at the end. Returns 0, or -1
// with a text added to m_error; `entry` is not touched before the whole file has been read.
// `facts` may be null.
int ClpiFile::scan_video_stream(const QString& file_name, unsigned int pid,
                                unsigned char coding_type, CLPI_EP_MAP_ENTRY* entry, int share,
                                ScanFacts* facts) {
    // Page-aligned like the page cache it is copied from: some CPUs copy several
    // times slower into a buffer that starts a few bytes past a page boundary.
    const size_t blockBytes = kReadPackets * kSourcePacket; // a whole number of pages
    // aligned_alloc wants a size that is a multiple of the alignment: 4096 packets of 192 bytes
    // are 786432 bytes, or 192 pages.
    unsigned char* block = static_cast<unsigned char*>(std::aligned_alloc(4096, blockBytes));
    if (!block) {
        m_error += QStringLiteral("find_m2ts_entry_point: malloc failed");
        return -1;
    }
    const QByteArray name = file_name.toUtf8();
    FILE* f = std::fopen(name.constData(), "rb");
    if (!f) {
        std::free(block);
        m_error += QStringLiteral("find_m2ts_entry_point: open file_name failed");
        return -1;
    }
    // Has to come before the first operation on the stream, as the C library requires of setvbuf.
    std::setvbuf(f, nullptr, _IONBF, 0); // whole blocks go straight into `block`
#ifdef POSIX_FADV_SEQUENTIAL
    posix_fadvise(fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    int64_t fileSize = 0;
    if (fseeko(f, 0, SEEK_END) == 0)
        fileSize = ftello(f);
    fseeko(f, 0, SEEK_SET);
    // The division leaves out an incomplete packet at the end: 400 bytes count as 2 packets. An
    // empty file, or one whose size cannot be found, gives 0 and skips the loop.
    const uint64_t total = fileSize > 0 ? static_cast<uint64_t>(fileSize) / kSourcePacket : 0;

    // Rounded up, so that a last, partly filled stretch has its report too. With a share of 10 and
    // 4 reports the step is 2.5, and the loop reports 0, 2.5, 5 and 7.5.
    const uint64_t reports = (total + ProgressPackets - 1) / ProgressPackets;
    const double step = reports ? static_cast<double>(share) / static_cast<double>(reports) : 0.0;

    std::vector<EntryPoint> eps;
    FrameScan frame(coding_type, FrameBufferSize);
    uint32_t framePacket = 0;
    uint64_t framePts = 0;
    // Works on the packet number and PTS of the frame being closed, so it must run before the next
    // header overwrites them.
    auto finishFrame = [&]() {
        if (!frame.empty() && frame.qualifies())
            eps.push_back({framePacket, frame.size(), framePts});
    };

    const unsigned char streamId = pes_stream_id(coding_type);
    ScanFacts local;
    // Lets the loop record time stamps without a null test; without a caller's facts they go into
    // a local that is dropped.
    ScanFacts& seen = facts ? *facts : local;
    bool readFailed = false;
    int64_t badSync = -1;
    uint64_t i = 0;
    uint64_t nextReport = 0;
    while (i < total) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadPackets, total - i));
        const size_t got = std::fread(block, kSourcePacket, want, f);
        // `want` never exceeds the packets left by the measured size, so a short read here is a
        // failure and not the normal end of the file.
        if (got != want) {
            readFailed = true;
            break;
        }
        const unsigned char* pkt = block;
        for (const unsigned char* end = block + got * kSourcePacket; pkt < end;
             pkt += kSourcePacket, ++i) {
            // Bytes that are no transport packet cannot be described; a player
            // that meets them loses the stream.
            if (pkt[4] != 0x47) {
                badSync = static_cast<int64_t>(i);
                // Leaves the inner loop only; the test of badSync after it ends the outer one.
                break;
            }
            if (pid_of(pkt) == pid) {
                const unsigned char* data;
                const int len = payload_of(pkt, &data);
                if (len > 0) {
                    if (starts_pes(data, len, streamId)) {
                        finishFrame();
                        frame.reset();
                        framePacket = static_cast<uint32_t>(i);
                        framePts = pes_pts(data, len);
                        uint64_t stamp;
                        // Headers without a time stamp are passed over, so the time line compares
                        // neighbouring stamps even when pictures without one lie between them.
                        if (pes_decode_time(data, len, &stamp))
                            seen.timeline.add(stamp, i);
                        const unsigned char* payload;
                        const int n = pes_payload(data, len, &payload);
                        // A header that fills its packet gives a null payload and n = 0, which
                        // feed ignores; the frame then starts with the next packet's bytes.
                        frame.feed(payload, static_cast<size_t>(n));
                    } else {
                        frame.feed(data, static_cast<size_t>(len));
                    }
                }
            }
            // i grows by one per packet and nextReport starts at 0, so the equality is met once
            // for every ProgressPackets packets.
            if (i == nextReport) {
                progress(step * static_cast<double>(i / ProgressPackets));
                nextReport += ProgressPackets;
            }
        }
        if (badSync >= 0)
            break;
    }
    // The file and the block are released before the failures are looked at, so that the returns
    // below have nothing to clean up.
    std::fclose(f);
    std::free(block);
    if (readFailed) {
        m_error += QStringLiteral("find_m2ts_entry_point: read file_name failed");
        return -1;
    }
    if (badSync >= 0) {
        m_error += QStringLiteral("find_m2ts_entry_point: file_name is not a transport stream "
                                  "from source packet %1 on (byte offset %2):filename='%3'")
                       .arg(badSync)
                       .arg(badSync * kSourcePacket)
                       .arg(file_name);
        return -1;
    }

    progress(m_weight);
    // The last frame has no header after it to close it, so it is tested here.
    finishFrame();

    entry->pid = static_cast<uint16_t>(pid);
    entry->ep_stream_type = 1;
    if (!build_ep_tables(eps, entry)) {
        m_error += QStringLiteral("find_m2ts_entry_point: malloc failed");
        return -1;
    }
    return 0;
}
