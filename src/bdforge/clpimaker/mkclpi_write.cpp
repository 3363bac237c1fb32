// Writing half of the clip-information maker: the .clpi layout as libbluray reads it.

#include <bdforge/clpimaker/mkclpi.h>
#include <bdforge/util/bitwriter.h>

#include <QByteArray>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <libbluray/bluray.h>
#include <new>
#include <utility>
#include <vector>

namespace {

// Initial size of the output; it grows for clips with very large entry-point maps.
const size_t kClipBufferSize = 1024 * 1024;

// Offsets count from the start of the writer, which holds the file from its first byte.
void align(bdforge::BitWriter& bs, size_t unit) {
    const size_t rest = bs.size() % unit;
    if (rest)
        bs.putZeros(unit - rest);
}

bool is_video(unsigned char t) {
    return t == 0x02 || t == 0x1B || t == 0xEA;
}

bool is_audio(unsigned char t) {
    return (t >= 0x80 && t <= 0x86) || t == 0xA1 || t == 0xA2;
}

// The on-disc entry-point map counts coarse entries in 16 bits and fine ones in 18.
bool fits_ep_map(const CLPI_CPI& cpi) {
    for (int k = 0; k < cpi.num_stream_pid; ++k)
        if (cpi.entry[k].num_ep_coarse > 0xFFFF || cpi.entry[k].num_ep_fine > 0x3FFFF)
            return false;
    return true;
}

} // namespace

void ClpiFile::write_isrc(bdforge::BitWriter& bs) {
    // country (2), owner (3), year (2), serial (5): all unset
    bs.putString("00");
    bs.putString("000");
    bs.putString("00");
    bs.putString("00000");
}

void ClpiFile::write_ts_type_info(bdforge::BitWriter& bs, const CLPI_CL*) {
    bs.put16(30);
    bs.put8(0x80);
    bs.putString("HDMV");
    bs.putZeros(25);
}

void ClpiFile::write_clip_info(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    const size_t lengthPos = bs.size();
    bs.put32(0);
    bs.put16(0);
    bs.put8(cl->clip.clip_stream_type);
    bs.put8(cl->clip.application_type);
    bs.putBits(0, 31);
    bs.putBits(cl->clip.is_atc_delta, 1);
    bs.put32(cl->clip.ts_recording_rate);
    bs.put32(cl->clip.num_source_packets);
    bs.putZeros(128);
    write_ts_type_info(bs, cl);
    bs.put32At(lengthPos, static_cast<uint32_t>(bs.size() - lengthPos - 4));
}

void ClpiFile::write_sequence_info(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    uint32_t startTime = 0, endTime = 0;
    if (cl->sequence.num_atc_seq > 0 && cl->sequence.atc_seq &&
        cl->sequence.atc_seq[0].num_stc_seq > 0 && cl->sequence.atc_seq[0].stc_seq) {
        startTime = cl->sequence.atc_seq[0].stc_seq[0].presentation_start_time;
        endTime = cl->sequence.atc_seq[0].stc_seq[0].presentation_end_time;
    }
    const size_t lengthPos = bs.size();
    bs.put32(0);
    bs.put8(0);
    bs.put8(1);  // arrival-time sequences
    bs.put32(0); // first source packet
    bs.put8(1);  // system-time sequences
    bs.put8(0);  // offset of the system-time ids
    bs.put16(0x1001);
    bs.put32(0);
    bs.put32(startTime);
    bs.put32(endTime);
    bs.put32At(lengthPos, static_cast<uint32_t>(bs.size() - lengthPos - 4));
}

void ClpiFile::write_stream_coding_info(bdforge::BitWriter& bs, const CLPI_PROG_STREAM* ps) {
    const size_t lengthPos = bs.size();
    bs.put8(0);
    const unsigned char type = ps->coding_type;
    bs.put8(type);
    if (is_video(type)) {
        bs.putBits(ps->format, 4);
        bs.putBits(ps->rate, 4);
        bs.putBits(ps->aspect, 4);
        bs.putBits(0, 2);
        bs.putBits(0, 1); // overscan
        bs.putBits(0, 17);
        write_isrc(bs);
        bs.put32(0);
    } else if (is_audio(type)) {
        bs.putBits(ps->format, 4);
        bs.putBits(ps->rate, 4);
        bs.putBytes(ps->lang, 3);
        write_isrc(bs);
        bs.put32(0);
    } else if (type == 0x90 || type == 0x91) {
        bs.putBytes(ps->lang, 3);
        bs.put8(0);
        write_isrc(bs);
        bs.put32(0);
    } else if (type == 0x92) {
        bs.put8(ps->char_code);
        bs.putBytes(ps->lang, 3);
        write_isrc(bs);
        bs.put32(0);
    }
    bs.data()[lengthPos] = static_cast<uint8_t>(bs.size() - lengthPos - 1);
}

void ClpiFile::write_program_info(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    const CLPI_PROG* prog =
        cl->program.num_prog > 0 && cl->program.progs ? &cl->program.progs[0] : nullptr;
    const int streams = prog && prog->streams ? prog->num_streams : 0;
    const size_t lengthPos = bs.size();
    bs.put32(0);
    bs.put8(0);
    bs.put8(1);  // programs
    bs.put32(0); // first source packet of the program sequence
    bs.put16(0x0100);
    bs.put8(streams);
    bs.put8(0); // groups
    for (int k = 0; k < streams; ++k) {
        bs.put16(prog->streams[k].pid);
        write_stream_coding_info(bs, &prog->streams[k]);
    }
    bs.put32At(lengthPos, static_cast<uint32_t>(bs.size() - lengthPos - 4));
}

void ClpiFile::write_cpi(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    const CLPI_CPI& cpi = cl->cpi;
    const int entries = cpi.entry ? cpi.num_stream_pid : 0;
    const size_t lengthPos = bs.size();
    bs.put32(0);
    bs.putBits(0, 12);
    bs.putBits(1, 4); // entry-point map
    const size_t mapPos = bs.size();
    bs.put8(0);
    bs.put8(entries);
    std::vector<size_t> addressPos(entries);
    for (int k = 0; k < entries; ++k) {
        const CLPI_EP_MAP_ENTRY& e = cpi.entry[k];
        bs.put16(e.pid);
        bs.putBits(0, 10);
        bs.putBits(e.ep_stream_type, 4);
        bs.putBits(static_cast<uint32_t>(e.num_ep_coarse), 16);
        bs.putBits(static_cast<uint32_t>(e.num_ep_fine), 18);
        addressPos[k] = bs.size();
        bs.put32(0);
    }
    align(bs, 4);
    for (int k = 0; k < entries; ++k) {
        const CLPI_EP_MAP_ENTRY& e = cpi.entry[k];
        bs.put32At(addressPos[k], static_cast<uint32_t>(bs.size() - mapPos));
        bs.put32(4 + 8 * static_cast<uint32_t>(e.num_ep_coarse));
        for (int c = 0; c < e.num_ep_coarse; ++c) {
            bs.putBits(static_cast<uint32_t>(e.coarse[c].ref_ep_fine_id), 18);
            bs.putBits(static_cast<uint32_t>(e.coarse[c].pts_ep), 14);
            bs.put32(e.coarse[c].spn_ep);
        }
        for (int f = 0; f < e.num_ep_fine; ++f) {
            bs.putBits(e.fine[f].is_angle_change_point, 1);
            bs.putBits(e.fine[f].i_end_position_offset, 3);
            bs.putBits(static_cast<uint32_t>(e.fine[f].pts_ep), 11);
            bs.putBits(static_cast<uint32_t>(e.fine[f].spn_ep), 17);
        }
    }
    bs.put32At(lengthPos, static_cast<uint32_t>(bs.size() - lengthPos - 4));
}

void ClpiFile::write_clpi(bdforge::BitWriter& bs, const CLPI_CL* cl) {
    bs.putString("HDMV");
    bs.put32(cl->type_indicator2);
    bs.put32(0); // sequence information
    bs.put32(0); // program information
    bs.put32(0); // CPI
    bs.put32(0); // clip marks: none
    bs.put32(0); // extension data: none
    bs.putZeros(12);
    write_clip_info(bs, cl);

    align(bs, 2);
    bs.put32At(8, static_cast<uint32_t>(bs.size()));
    write_sequence_info(bs, cl);
    align(bs, 2);
    bs.put32At(12, static_cast<uint32_t>(bs.size()));
    write_program_info(bs, cl);
    align(bs, 2);
    bs.put32At(16, static_cast<uint32_t>(bs.size()));
    write_cpi(bs, cl);
    align(bs, 2);
    align(bs, 4);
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
    const QByteArray target = clpi_name.toUtf8();
    FILE* out = std::fopen(target.constData(), "wb");
    if (!out) {
        m_error += QStringLiteral("create_clpi_file: open clpi_name failed");
        return -1;
    }
    CLPI_CL* cl = static_cast<CLPI_CL*>(std::calloc(1, sizeof(CLPI_CL)));
    if (!cl) {
        std::fclose(out);
        m_error += QStringLiteral("create_clpi_file: malloc for clip failed");
        return -1;
    }
    const int scanned = get_m2ts_info(m2ts_name, cl);
    if (scanned != 0) {
        std::fclose(out);
        clpi_free(cl);
        return scanned;
    }

    // tsMuxeR leaves clip information beside every clip it makes; its program
    // information describes the streams better than FFmpeg's view of them.
    QByteArray companion = m2ts_name.toUtf8();
    if (companion.size() >= 4) {
        companion.replace(companion.size() - 4, 4, "clpi");
        CLPI_CL* parsed = QFileInfo::exists(QString::fromUtf8(companion))
                              ? bd_read_clpi(companion.constData())
                              : nullptr;
        if (parsed) {
            std::swap(cl->program.num_prog, parsed->program.num_prog);
            std::swap(cl->program.progs, parsed->program.progs);
            bd_free_clpi(parsed);
        }
    }

    if (!fits_ep_map(cl->cpi)) {
        std::fclose(out);
        clpi_free(cl);
        m_error += QStringLiteral("create_clpi_file: too many entry points for clpi_name");
        return -1;
    }
    bool written = false;
    try {
        write_clpi(bs, cl);
        written = std::fwrite(bs.data(), 1, bs.size(), out) == bs.size();
    } catch (const std::bad_alloc&) {
        m_error += QStringLiteral("create_clpi_file: malloc for clip failed");
        std::fclose(out);
        clpi_free(cl);
        return -1;
    }
    if (std::fclose(out) != 0)
        written = false;
    clpi_free(cl);
    if (!written) {
        m_error += QStringLiteral("create_clpi_file: write clpi_name failed");
        return -1;
    }
    return 0;
}
