// Writing half of the clip-information maker: the .clpi layout as libbluray reads it.

#include <bdforge/clpimaker/mkclpi.h>

#include <bdforge/bdnav/clpi_write_p.h>
#include <bdforge/util/bitwriter.h>

#include <QByteArray>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <libbluray/bluray.h>
#include <new>
#include <sys/stat.h>
#include <utility>

namespace {

namespace clpi = bdforge::clpi;

// Initial size of the output; it grows for clips with very large entry-point maps.
const size_t kClipBufferSize = 1024 * 1024;

// The on-disc entry-point map counts coarse entries in 16 bits and fine ones in 18.
bool fits_ep_map(const CLPI_CPI& cpi) {
    for (int k = 0; k < cpi.num_stream_pid; ++k)
        if (cpi.entry[k].num_ep_coarse > 0xFFFF || cpi.entry[k].num_ep_fine > 0x3FFFF)
            return false;
    return true;
}

} // namespace

void ClpiFile::write_isrc(bdforge::BitWriter& bs) {
    bs.putBytes(clpi::kIsrcUnset, sizeof clpi::kIsrcUnset);
}

void ClpiFile::write_ts_type_info(bdforge::BitWriter& bs, const CLPI_CL*) {
    clpi::writeTsTypeInfo(bs);
}

void ClpiFile::write_clip_info(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    clpi::writeClipInfo(bs, cl->clip);
}

void ClpiFile::write_sequence_info(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    uint32_t startTime = 0, endTime = 0;
    if (cl->sequence.num_atc_seq > 0 && cl->sequence.atc_seq &&
        cl->sequence.atc_seq[0].num_stc_seq > 0 && cl->sequence.atc_seq[0].stc_seq) {
        startTime = cl->sequence.atc_seq[0].stc_seq[0].presentation_start_time;
        endTime = cl->sequence.atc_seq[0].stc_seq[0].presentation_end_time;
    }
    clpi::writeSequenceInfo(bs, startTime, endTime);
}

void ClpiFile::write_stream_coding_info(bdforge::BitWriter& bs, const CLPI_PROG_STREAM* ps) {
    clpi::writeStreamAttributes(bs, *ps, clpi::kIsrcUnset);
}

void ClpiFile::write_program_info(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    const CLPI_PROG* prog =
        cl->program.num_prog > 0 && cl->program.progs ? &cl->program.progs[0] : nullptr;
    const int streams = prog && prog->streams ? prog->num_streams : 0;
    clpi::writeProgramInfo(bs, streams ? prog->streams : nullptr, streams, clpi::kIsrcUnset);
}

void ClpiFile::write_cpi(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    clpi::writeCpi(bs, &cl->cpi);
}

// Title clips carry no clip marks: that address stays 0 and the block is left out.
void ClpiFile::write_clpi(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    clpi::writeHeader(bs, cl->type_indicator2);
    write_clip_info(bs, cl);
    clpi::markBlock(bs, clpi::Block::SequenceInfo);
    write_sequence_info(bs, cl);
    clpi::markBlock(bs, clpi::Block::ProgramInfo);
    write_program_info(bs, cl);
    clpi::markBlock(bs, clpi::Block::Cpi);
    write_cpi(bs, cl);
    clpi::align(bs, 4);
}

int ClpiFile::create_clpi_file(const QString& m2ts_name, const QString& clpi_name) {
    if (m2ts_name.isEmpty() || clpi_name.isEmpty()) {
        m_error += QStringLiteral("create_clpi_file: m2ts_name or clpi_name is empty");
        return -1;
    }
    bdforge::BitWriter bs;
    try {
        bs = bdforge::BitWriter(kClipBufferSize);
    } catch (const std::bad_alloc&) {
        m_error += QStringLiteral("create_clpi_file: malloc for clip failed");
        return -1;
    }
    CLPI_CL* cl = static_cast<CLPI_CL*>(std::calloc(1, sizeof(CLPI_CL)));
    if (!cl) {
        m_error += QStringLiteral("create_clpi_file: malloc for clip failed");
        return -1;
    }
    // The target is made only once there is something to put in it: a failed
    // scan leaves no empty clip information behind.
    const int scanned = get_m2ts_info(m2ts_name, cl);
    if (scanned != 0) {
        clpi_free(cl);
        return scanned;
    }

    // tsMuxeR leaves clip information beside every clip it makes; its program
    // information describes the streams better than FFmpeg's view of them.
    QByteArray companion = m2ts_name.toUtf8();
    if (companion.size() >= 4) {
        companion.replace(companion.size() - 4, 4, "clpi");
        // A target in the companion's place is this run's output, not tsMuxeR's.
        const QFileInfo beside(QString::fromUtf8(companion));
        const bool own = beside.absoluteFilePath() == QFileInfo(clpi_name).absoluteFilePath();
        CLPI_CL* parsed = !own && beside.exists() ? bd_read_clpi(companion.constData()) : nullptr;
        if (parsed) {
            std::swap(cl->program.num_prog, parsed->program.num_prog);
            std::swap(cl->program.progs, parsed->program.progs);
            bd_free_clpi(parsed);
        }
    }

    if (!fits_ep_map(cl->cpi)) {
        clpi_free(cl);
        m_error += QStringLiteral("create_clpi_file: too many entry points for clpi_name");
        return -1;
    }
    try {
        write_clpi(bs, cl);
    } catch (const std::bad_alloc&) {
        m_error += QStringLiteral("create_clpi_file: malloc for clip failed");
        clpi_free(cl);
        return -1;
    }
    clpi_free(cl);
    const QByteArray target = clpi_name.toUtf8();
    FILE* out = std::fopen(target.constData(), "wb");
    if (!out) {
        m_error += QStringLiteral("create_clpi_file: open clpi_name failed");
        return -1;
    }
    // Only a plain file is taken away again: the target may be a device.
    struct stat st;
    const bool plain = fstat(fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    bool written = std::fwrite(bs.data(), 1, bs.size(), out) == bs.size();
    if (std::fclose(out) != 0)
        written = false;
    if (!written) {
        if (plain)
            std::remove(target.constData()); // a cut file would read as a broken clip
        m_error += QStringLiteral("create_clpi_file: write clpi_name failed");
        return -1;
    }
    return 0;
}
