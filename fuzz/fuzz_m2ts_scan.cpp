// The M2TS scanner's entry-point scan and its packet helpers on arbitrary
// bytes: the input is the stream file (192-byte source packets, whatever their
// content), kept in memory and opened by its /proc path. A packet without its
// sync byte fails the scan; otherwise the entry points found are held against a
// plain reference scan, and the coarse and fine tables must give every entry
// point back.

#include "fuzz_support.h"
#include "m2ts_reference.h"

#include <bdforge/clpimaker/mkclpi.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

const unsigned char kCodingTypes[] = {0x1B, 0x02, 0xEA};

// One in-memory file for the whole run, rewritten for every input.
int memFile() {
    static const int fd = memfd_create("fuzz_m2ts_scan", 0);
    return fd;
}

void writeStream(const uint8_t* data, size_t size) {
    const int fd = memFile();
    FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0, QString());
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0, QString());
        done += static_cast<size_t>(n);
    }
}

// The packet helpers stay inside the packet whatever it holds.
void checkPacketHelpers(const uint8_t* pkt, unsigned char codingType) {
    FUZZ_CHECK(ClpiFile::get_pid(pkt) <= 0x1FFF, QString());
    const unsigned char* data = nullptr;
    const int len = ClpiFile::get_ts_data(pkt, &data);
    FUZZ_CHECK(len >= 0 && len <= 184, QString::number(len));
    if (len == 0)
        return;
    FUZZ_CHECK(data >= pkt + 8 && data + len == pkt + 192, QString::number(len));
    (void)ClpiFile::is_pes_header(data, len, codingType);
    (void)ClpiFile::get_dts(data, len);
    const unsigned char* payload = nullptr;
    const int n = ClpiFile::get_pes_payload(data, len, &payload);
    FUZZ_CHECK(n >= 0 && n <= len, QString::number(n));
    if (n > 0)
        FUZZ_CHECK(payload > data && payload + n == data + len, QString::number(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last byte picks the coding type and the PID; the rest is the file.
    if (size < 1)
        return 0;
    const uint8_t control = data[size - 1];
    --size;
    const unsigned char codingType = kCodingTypes[control % 3];
    unsigned int pid = 0x1011;
    if (control & 0x80 && size >= 192)
        pid = ClpiFile::get_pid(data); // the first packet's PID, whatever it is

    // The intra-frame tests on the whole input as one gathered frame.
    const std::vector<uint8_t> whole(data, data + size);
    FUZZ_CHECK(ClpiFile::detect_idr_frame(data, static_cast<int>(size)) ==
                   fuzz::refQualifies(whole, 0x1B),
               QString());
    FUZZ_CHECK(ClpiFile::detect_mpeg2_intra_frame(data, static_cast<int>(size)) ==
                   fuzz::refQualifies(whole, 0x02),
               QString());
    FUZZ_CHECK(ClpiFile::detect_vc1_frame(data, static_cast<int>(size)) ==
                   fuzz::refQualifies(whole, 0xEA),
               QString());

    for (size_t i = 0; i + 192 <= size; i += 192)
        checkPacketHelpers(data + i, codingType);

    writeStream(data, size);
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(memFile());
    ClpiFile clpi(nullptr, nullptr, 100);
    CLPI_EP_MAP_ENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    const int result = clpi.find_m2ts_entry_point(path, pid, codingType, &entry, 100);
    // Bytes that are no transport packet fail the scan, named by the first of them.
    size_t bad = 0;
    while (bad + 192 <= size && data[bad + 4] == 0x47)
        bad += 192;
    if (bad + 192 <= size) {
        FUZZ_CHECK(result == -1 && clpi.error_string() ==
                                       QStringLiteral("find_m2ts_entry_point: file_name is not a "
                                                      "transport stream from source packet %1 on "
                                                      "(byte offset %2):filename='%3'")
                                           .arg(bad / 192)
                                           .arg(bad)
                                           .arg(path),
                   clpi.error_string());
        return 0;
    }
    FUZZ_CHECK(result == 0, clpi.error_string());
    FUZZ_CHECK(entry.pid == pid && entry.ep_stream_type == 1, QString());

    const std::vector<fuzz::RefEntry> ref = fuzz::refScan(data, size, pid, codingType);
    fuzz::print(QStringLiteral("PID 0x%1, type 0x%2: %3 entry points, %4 coarse entries")
                    .arg(pid, 0, 16)
                    .arg(codingType, 0, 16)
                    .arg(entry.num_ep_fine)
                    .arg(entry.num_ep_coarse));
    const QString mismatch = fuzz::epMapMismatch(entry, ref);
    FUZZ_CHECK(mismatch.isEmpty(),
               mismatch +
                   QStringLiteral(" (pid 0x%1, type 0x%2)").arg(pid, 0, 16).arg(codingType, 0, 16));
    std::free(entry.coarse);
    std::free(entry.fine);
    return 0;
}
