// The whole clip-information maker on arbitrary bytes: FFmpeg's view of the
// stream, the entry-point scan and the .clpi writer, with the result read back
// by libbluray. Without a companion file the map libbluray reads must hold the
// reference scan's entry points for every video stream. Some inputs also carry a
// companion .clpi beside the stream, whose program information the maker takes
// over; that file is arbitrary bytes too.

#include "fuzz_support.h"
#include "m2ts_reference.h"

#include <bdforge/clpimaker/mkclpi.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

QTemporaryDir* workDir() {
    // Memory-backed where the machine has it: every input is written twice.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz_clpi_file-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz_clpi_file-XXXXXX"));
    return &dir;
}

void writeFile(const QString& path, const uint8_t* data, size_t size) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate), path);
    FUZZ_CHECK(f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), path);
}

const CLPI_PROG_STREAM* streamOf(const CLPI_CL* cl, unsigned pid) {
    if (cl->program.num_prog < 1)
        return nullptr;
    const CLPI_PROG& prog = cl->program.progs[0];
    for (int k = 0; k < prog.num_streams; ++k)
        if (prog.streams[k].pid == pid)
            return &prog.streams[k];
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET); // the maker prints the format of every input
    bd_set_debug_mask(0);           // and libbluray every flaw of a companion file
    FUZZ_CHECK(workDir()->isValid(), QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Last byte: bit 0 asks for a companion file, whose size is the two bytes
    // before it; it takes that many bytes from the end. Bit 1 gives the stream as
    // 188-byte transport packets: each gets its sync byte and an arrival time
    // stamp, and the last one is filled up, so that mutations keep a stream the
    // maker accepts as source packets. Otherwise the rest is the file as it is.
    if (size < 1)
        return 0;
    const bool withCompanion = data[size - 1] & 1;
    const bool transportPackets = data[size - 1] & 2;
    --size;
    size_t companion = 0;
    if (withCompanion && size >= 2) {
        companion = ((size_t(data[size - 2]) << 8) | data[size - 1]);
        size -= 2;
        companion = qMin(companion, size);
    }
    std::vector<uint8_t> file(data, data + size - companion);
    if (transportPackets) {
        const size_t packets = (file.size() + 187) / 188;
        std::vector<uint8_t> source(packets * 192, 0xFF);
        for (size_t i = 0; i < packets; ++i) {
            uint8_t* p = source.data() + 192 * i;
            const uint32_t ats = static_cast<uint32_t>(i * 1000);
            p[0] = uint8_t(ats >> 24);
            p[1] = uint8_t(ats >> 16);
            p[2] = uint8_t(ats >> 8);
            p[3] = uint8_t(ats);
            std::memcpy(p + 4, file.data() + 188 * i, qMin<size_t>(188, file.size() - 188 * i));
            p[4] = 0x47;
        }
        file.swap(source);
    }
    const size_t streamSize = file.size();

    const QString dir = workDir()->path();
    const QString m2ts = dir + QStringLiteral("/00001.m2ts");
    const QString besides = dir + QStringLiteral("/00001.clpi");
    const QString out = dir + QStringLiteral("/out.clpi");
    writeFile(m2ts, file.data(), streamSize);
    QFile::remove(besides);
    if (withCompanion)
        writeFile(besides, data + size - companion, companion);
    QFile::remove(out);

    ClpiFile maker(nullptr, nullptr, 100);
    const int result = maker.create_clpi_file(m2ts, out);
    FUZZ_CHECK(result == 0 || result == -1, QString::number(result));
    fuzz::print(QStringLiteral("result %1 %2").arg(result).arg(maker.error_string()));
    if (result != 0) {
        FUZZ_CHECK(!QFile::exists(out), QStringLiteral("a failed clip leaves its file"));
        return 0;
    }

    CLPI_CL* cl = bd_read_clpi(QFile::encodeName(out).constData());
    FUZZ_CHECK(cl != nullptr, QStringLiteral("libbluray cannot read the clip information"));
    FUZZ_CHECK(cl->clip.num_source_packets == streamSize / 192,
               QString::number(cl->clip.num_source_packets));
    FUZZ_CHECK(cl->cpi.type == 1 && cl->sequence.num_atc_seq == 1, QString());
    if (!withCompanion) {
        for (int k = 0; k < cl->cpi.num_stream_pid; ++k) {
            const CLPI_EP_MAP_ENTRY& e = cl->cpi.entry[k];
            const CLPI_PROG_STREAM* ps = streamOf(cl, e.pid);
            FUZZ_CHECK(
                ps &&
                    (ps->coding_type == 0x02 || ps->coding_type == 0x1B || ps->coding_type == 0xEA),
                QStringLiteral("map of PID 0x%1 without its video stream").arg(e.pid, 0, 16));
            const std::vector<fuzz::RefEntry> ref =
                fuzz::refScan(file.data(), streamSize, e.pid, ps->coding_type);
            fuzz::print(QStringLiteral("PID 0x%1, type 0x%2: %3 entry points")
                            .arg(e.pid, 0, 16)
                            .arg(ps->coding_type, 0, 16)
                            .arg(e.num_ep_fine));
            const QString mismatch = fuzz::epMapMismatch(e, ref);
            FUZZ_CHECK(mismatch.isEmpty(), mismatch);
        }
    }
    bd_free_clpi(cl);
    return 0;
}
