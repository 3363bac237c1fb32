// Scanner and writer of the clip-information maker on hand-made streams and records.

#include "epmap.h"
#include "tsbuilder.h"
#include <bdforge/clpimaker/mkclpi.h>
#include <bdforge/util/bitwriter.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <libbluray/bluray.h>

extern "C" {
#include <libavcodec/codec_par.h>
}

using tsb::TsBuilder;

namespace {

// Tests ClpiFile in three layers: its packet and frame helpers on short byte arrays,
// find_m2ts_entry_point on streams from TsBuilder, and write_clpi on records from makeRecord. Scan
// keeps the outcome of one scan, and epmap::reconstruct turns its tables back into packet numbers
// and times. Written records go through bd_read_clpi and are compared field by field in
// compareWithRecord. The last tests run create_clpi_file on whole clips with a PAT and PMT, intact
// and damaged. The files share one temporary folder, so a reused name has to be rewritten or
// removed first.
const int kVideoPid = 0x1011;

// The packet numbers count from the start of the stream and have to rise, with room for the frame
// before: padTo adds nothing when the stream is already past the number, and the frame would then
// start later than the row says.
struct Frame {
    int packet; // where the PES starts; null packets fill the gap
    uint64_t pts;
    QByteArray es;
};

// Takes int values so that bytes from 0x80 up can be written plainly; in a list of signed char
// they would be narrowing errors.
QByteArray bytes(std::initializer_list<int> list) {
    QByteArray a;
    for (int b : list)
        a.append(char(b));
    return a;
}

// Scans a hand-made stream of the given frames on the video PID.
struct Scan {
    int result = -1;
    QString error;
    // The scan allocates the coarse and fine tables inside this entry, and the destructor frees
    // them.
    CLPI_EP_MAP_ENTRY entry;
    QVector<double> progress;

    // With zeroed pointers the destructor may free the tables even if no scan has filled them.
    Scan() { std::memset(&entry, 0, sizeof(entry)); }
    ~Scan() {
        std::free(entry.coarse);
        std::free(entry.fine);
    }
    // A copy would hold the same table pointers, and they would be freed twice.
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // ClpiFile takes a plain function and a context pointer, so this is static and finds its
    // object through ctx.
    static bool record(void* ctx, double value) {
        static_cast<Scan*>(ctx)->progress.append(value);
        return true;
    }

    void run(const QString& path, unsigned char codingType, int share = 100, int weight = 100) {
        ClpiFile clpi(&Scan::record, this, weight);
        result = clpi.find_m2ts_entry_point(path, kVideoPid, codingType, &entry, share);
        // The text is copied out because the ClpiFile ends with this call.
        error = clpi.error_string();
    }
};

void buildFrames(TsBuilder& ts, const QVector<Frame>& frames, int streamId = 0xE0) {
    // Each frame becomes one PES packet on the video PID, so the packet it starts in is the number
    // the entry-point map should give.
    for (const Frame& f : frames) {
        ts.padTo(f.packet);
        ts.pes(kVideoPid, streamId, f.pts, f.es);
    }
}

CLPI_PROG_STREAM stream(int pid, int type, int format, int rate, const char* lang = "",
                        int aspect = 0) {
    CLPI_PROG_STREAM s;
    // Zeroing first ends the three-letter language with a zero and leaves char_code at 0;
    // compareWithRecord reads both.
    std::memset(&s, 0, sizeof(s));
    s.pid = static_cast<uint16_t>(pid);
    s.coding_type = static_cast<uint8_t>(type);
    s.format = static_cast<uint8_t>(format);
    s.rate = static_cast<uint8_t>(rate);
    s.aspect = static_cast<uint8_t>(aspect);
    for (int i = 0; i < 3 && lang[i]; ++i) // three letters, no terminating zero
        s.lang[i] = lang[i];
    return s;
}

// A record as the scanner builds it, with chosen streams and entry-point tables.
CLPI_CL* makeRecord(const QVector<CLPI_PROG_STREAM>& streams, int coarse, int fine) {
    // calloc leaves each field that is not set below at zero. The caller owns the record and its
    // tables and hands them to clpi_free.
    CLPI_CL* cl = static_cast<CLPI_CL*>(std::calloc(1, sizeof(CLPI_CL)));
    // Four characters are packed with the first in the highest byte, so that they come out in
    // reading order as HDMV0200.
    cl->type_indicator = ('H' << 24) | ('D' << 16) | ('M' << 8) | 'V';
    cl->type_indicator2 = ('0' << 24) | ('2' << 16) | ('0' << 8) | '0';
    cl->clip.clip_stream_type = 1;
    cl->clip.application_type = 1;
    cl->clip.ts_recording_rate = 4500000;
    cl->clip.num_source_packets = 123456;
    cl->sequence.num_atc_seq = 1;
    cl->sequence.atc_seq = static_cast<CLPI_ATC_SEQ*>(std::calloc(1, sizeof(CLPI_ATC_SEQ)));
    cl->sequence.atc_seq[0].num_stc_seq = 1;
    cl->sequence.atc_seq[0].stc_seq =
        static_cast<CLPI_STC_SEQ*>(std::calloc(1, sizeof(CLPI_STC_SEQ)));
    // The writer does not take this value over: compareWithRecord expects 0x1001 as the PCR PID in
    // the file.
    cl->sequence.atc_seq[0].stc_seq[0].pcr_pid = 0x1011;
    cl->sequence.atc_seq[0].stc_seq[0].presentation_start_time = 54000;
    cl->sequence.atc_seq[0].stc_seq[0].presentation_end_time = 2754000;
    cl->program.num_prog = 1;
    cl->program.progs = static_cast<CLPI_PROG*>(std::calloc(1, sizeof(CLPI_PROG)));
    cl->program.progs[0].program_map_pid = 0x100;
    cl->program.progs[0].num_streams = static_cast<uint8_t>(streams.size());
    // At least one element is asked for, since calloc may return null for a size of zero.
    cl->program.progs[0].streams = static_cast<CLPI_PROG_STREAM*>(
        std::calloc(qMax(1, streams.size()), sizeof(CLPI_PROG_STREAM)));
    for (int k = 0; k < streams.size(); ++k)
        cl->program.progs[0].streams[k] = streams[k];
    cl->cpi.type = 1;
    cl->cpi.num_stream_pid = 1;
    cl->cpi.entry = static_cast<CLPI_EP_MAP_ENTRY*>(std::calloc(1, sizeof(CLPI_EP_MAP_ENTRY)));
    CLPI_EP_MAP_ENTRY& e = cl->cpi.entry[0];
    e.pid = kVideoPid;
    e.ep_stream_type = 1;
    e.num_ep_coarse = coarse;
    e.num_ep_fine = fine;
    e.coarse = static_cast<CLPI_EP_COARSE*>(std::calloc(qMax(1, coarse), sizeof(CLPI_EP_COARSE)));
    e.fine = static_cast<CLPI_EP_FINE*>(std::calloc(qMax(1, fine), sizeof(CLPI_EP_FINE)));
    for (int c = 0; c < coarse; ++c) {
        // Spreads the fine entries evenly over the coarse ones: 3 coarse and 10 fine give 0, 3 and
        // 6. The product needs 64 bits, as 49,999 * 200,000 is about 10^10 in the largest record.
        e.coarse[c].ref_ep_fine_id = static_cast<int>(static_cast<int64_t>(c) * fine / coarse);
        // The mask keeps the value within the 14 bits of the field, so it starts again after a
        // while in the large record.
        e.coarse[c].pts_ep = (c * 7) & 0x3FFF;
        // Unsigned arithmetic matters: with 50,000 entries the last value is 3,276,734,481, beyond
        // a signed 32-bit number but still below 2^32.
        e.coarse[c].spn_ep = 0x10000u * static_cast<uint32_t>(c) + 17;
    }
    // The values are patterns that fill their fields, 3 bits of size code, 11 of time and 17 of
    // packet number. They do not describe a playable map, so these records test the layout and not
    // reconstruct.
    for (int f = 0; f < fine; ++f) {
        e.fine[f].is_angle_change_point = f % 5 == 0;
        e.fine[f].i_end_position_offset = static_cast<uint8_t>(f % 8);
        e.fine[f].pts_ep = (f * 13) & 0x7FF;
        e.fine[f].spn_ep = (f * 101) & 0x1FFFF;
    }
    return cl;
}

QByteArray writeRecord(const CLPI_CL* cl) {
    bdforge::BitWriter bs;
    ClpiFile::write_clpi(bs, cl);
    // The bytes are copied, as the writer that owns them ends here.
    return QByteArray(reinterpret_cast<const char*>(bs.data()), static_cast<int>(bs.size()));
}

uint32_t be32(const QByteArray& a, int pos) {
    // Each char goes through uint8_t first, because a signed char of 0x80 or more would set all
    // the higher bits when widened.
    return (uint32_t(uint8_t(a[pos])) << 24) | (uint32_t(uint8_t(a[pos + 1])) << 16) |
           (uint32_t(uint8_t(a[pos + 2])) << 8) | uint32_t(uint8_t(a[pos + 3]));
}

// Compares what libbluray reads back with the record that was written.
void compareWithRecord(const CLPI_CL* got, const CLPI_CL* want) {
    // A failed check returns from this helper alone; the calling test goes on to release its
    // records.
    QVERIFY(got);
    QCOMPARE(got->clip.clip_stream_type, want->clip.clip_stream_type);
    QCOMPARE(got->clip.application_type, want->clip.application_type);
    QCOMPARE(got->clip.ts_recording_rate, want->clip.ts_recording_rate);
    QCOMPARE(got->clip.num_source_packets, want->clip.num_source_packets);
    // The record leaves this field at zero, so the writer has to supply the identifier itself.
    QCOMPARE(QByteArray(got->clip.ts_type_info.format_id), QByteArray("HDMV"));
    QCOMPARE(int(got->sequence.num_atc_seq), 1);
    QCOMPARE(int(got->sequence.atc_seq[0].num_stc_seq), 1);
    const CLPI_STC_SEQ& stc = got->sequence.atc_seq[0].stc_seq[0];
    QCOMPARE(int(stc.pcr_pid), 0x1001);
    QCOMPARE(stc.presentation_start_time,
             want->sequence.atc_seq[0].stc_seq[0].presentation_start_time);
    QCOMPARE(stc.presentation_end_time, want->sequence.atc_seq[0].stc_seq[0].presentation_end_time);
    QCOMPARE(int(got->program.num_prog), 1);
    const CLPI_PROG& gp = got->program.progs[0];
    const CLPI_PROG& wp = want->program.progs[0];
    QCOMPARE(int(gp.program_map_pid), 0x100);
    QCOMPARE(gp.num_streams, wp.num_streams);
    // The counts were found equal above, so an index from the wanted record is valid in the one
    // read back too.
    for (int k = 0; k < wp.num_streams; ++k) {
        const CLPI_PROG_STREAM& g = gp.streams[k];
        const CLPI_PROG_STREAM& w = wp.streams[k];
        QCOMPARE(g.pid, w.pid);
        QCOMPARE(g.coding_type, w.coding_type);
        QCOMPARE(g.format, w.format);
        QCOMPARE(g.rate, w.rate);
        QCOMPARE(g.aspect, w.aspect);
        QCOMPARE(g.char_code, w.char_code);
        QCOMPARE(QByteArray(g.lang), QByteArray(w.lang));
    }
    QCOMPARE(int(got->cpi.type), 1);
    QCOMPARE(got->cpi.num_stream_pid, want->cpi.num_stream_pid);
    // The loops run over the wanted counts, and each count is compared before its table is
    // indexed.
    for (int k = 0; k < want->cpi.num_stream_pid; ++k) {
        const CLPI_EP_MAP_ENTRY& g = got->cpi.entry[k];
        const CLPI_EP_MAP_ENTRY& w = want->cpi.entry[k];
        QCOMPARE(g.pid, w.pid);
        QCOMPARE(g.ep_stream_type, w.ep_stream_type);
        QCOMPARE(g.num_ep_coarse, w.num_ep_coarse);
        QCOMPARE(g.num_ep_fine, w.num_ep_fine);
        for (int c = 0; c < w.num_ep_coarse; ++c) {
            QCOMPARE(g.coarse[c].ref_ep_fine_id, w.coarse[c].ref_ep_fine_id);
            QCOMPARE(g.coarse[c].pts_ep, w.coarse[c].pts_ep);
            QCOMPARE(g.coarse[c].spn_ep, w.coarse[c].spn_ep);
        }
        for (int f = 0; f < w.num_ep_fine; ++f) {
            QCOMPARE(g.fine[f].is_angle_change_point, w.fine[f].is_angle_change_point);
            QCOMPARE(g.fine[f].i_end_position_offset, w.fine[f].i_end_position_offset);
            QCOMPARE(g.fine[f].pts_ep, w.fine[f].pts_ep);
            QCOMPARE(g.fine[f].spn_ep, w.fine[f].spn_ep);
        }
    }
}

} // namespace

// Lets the frame lists travel through the test table's QVariant. The macro has to stand outside
// any namespace and after Frame is complete.
Q_DECLARE_METATYPE(QVector<Frame>)

class TestMkClpi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void payloadOfPacket_data();
    void payloadOfPacket();
    void pesFields();
    void frameTests_data();
    void frameTests();
    void gcdReduce_data();
    void gcdReduce();
    void codingTypes_data();
    void codingTypes();
    void interlacedScan_data();
    void interlacedScan();

    void entryTables_data();
    void entryTables();
    void progressSteps_data();
    void progressSteps();
    void oversizedFrame();
    void startCodeAcrossPackets_data();
    void startCodeAcrossPackets();
    void vc1Frames();
    void scanOpenFails();

    void layoutOffsets();
    void codingInfoByType_data();
    void codingInfoByType();
    void mapBeyondOneMiB();

    void handMadeClipsEndToEnd_data();
    void handMadeClipsEndToEnd();
    void tooManyEntryPoints();
    void damagedStreams_data();
    void damagedStreams();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // One folder serves the whole run and is deleted with the test object.
    QTemporaryDir m_dir;
};

void TestMkClpi::initTestCase() {
    // When this fails, Qt Test runs none of the other tests, which would have nowhere to put their
    // files.
    QVERIFY(m_dir.isValid());
}

// ---- packet functions -------------------------------------------------------

void TestMkClpi::payloadOfPacket_data() {
    // Offsets count from the start of the 192-byte source packet: 4 bytes of arrival time and 4 of
    // header put the payload at 8. An adaptation field adds its length byte and its length, so 182
    // gives 8 + 1 + 182 = 191 with one byte left, and 183 gives 192 with none. An offset of -1
    // means no payload.
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("adaptationLength");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::newRow("payload only") << 1 << 0 << 8 << 184;
    QTest::newRow("empty adaptation field") << 3 << 0 << 9 << 183;
    QTest::newRow("one payload byte") << 3 << 182 << 191 << 1;
    QTest::newRow("adaptation field fills the packet") << 3 << 183 << -1 << 0;
    QTest::newRow("adaptation only") << 2 << 183 << -1 << 0;
    QTest::newRow("reserved control") << 0 << 0 << -1 << 0;
}

void TestMkClpi::payloadOfPacket() {
    QFETCH(int, control);
    QFETCH(int, adaptationLength);
    QFETCH(int, offset);
    QFETCH(int, length);
    unsigned char p[192];
    std::memset(p, 0xFF, sizeof(p));
    p[4] = 0x47;
    // The byte becomes 0xF0. Its low five bits are 0x10, which with the next byte make PID 0x1011.
    p[5] = 0x40 | 0x10 | 0xE0; // unit start, and bits above the PID that must be ignored
    p[6] = 0x11;
    // The control field is in the upper half. The 5 below it is a continuity counter that must not
    // leak into the result.
    p[7] = static_cast<unsigned char>((control << 4) | 0x05);
    // In the payload-only row this byte is already the first payload byte, and its value must not
    // be read as a length.
    p[8] = static_cast<unsigned char>(adaptationLength);
    QCOMPARE(ClpiFile::get_pid(p), 0x1011u);
    QCOMPARE(ClpiFile::get_ts_adaption_field_ctrl(p), control);
    const unsigned char* data = nullptr;
    QCOMPARE(ClpiFile::get_ts_data(p, &data), length);
    if (offset < 0)
        QVERIFY(!data);
    else
        QCOMPARE(data - p, ptrdiff_t(offset));
}

void TestMkClpi::pesFields() {
    // The last value has all 33 bits set, so each of the three groups into which the header splits
    // the time stamp is tested at its full width.
    for (uint64_t pts : {uint64_t(0), uint64_t(1), uint64_t(0x12345678), (uint64_t(1) << 33) - 1}) {
        const QByteArray h = TsBuilder::pesHeader(0xE0, pts) + "xyz";
        const auto* d = reinterpret_cast<const unsigned char*>(h.constData());
        // The header carries a PTS and no DTS, so get_dts has to return the PTS.
        QCOMPARE(ClpiFile::get_dts(d, h.size()), pts);
        const unsigned char* payload = nullptr;
        // The header takes 14 bytes, which leaves the three letters as payload.
        QCOMPARE(ClpiFile::get_pes_payload(d, h.size(), &payload), 3);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(payload), 3), QByteArray("xyz"));
    }
    const QByteArray video = TsBuilder::pesHeader(0xE0, 0);
    const QByteArray vc1 = TsBuilder::pesHeader(0xFD, 0);
    const auto* v = reinterpret_cast<const unsigned char*>(video.constData());
    const auto* w = reinterpret_cast<const unsigned char*>(vc1.constData());
    // The stream id has to suit the coding type: 0xE0 belongs to H.264 and MPEG-2, 0xFD to VC-1,
    // and neither passes for the other.
    QVERIFY(ClpiFile::is_pes_header(v, video.size(), 0x1B));
    QVERIFY(ClpiFile::is_pes_header(v, video.size(), 0x02));
    QVERIFY(!ClpiFile::is_pes_header(v, video.size(), 0xEA));
    QVERIFY(ClpiFile::is_pes_header(w, vc1.size(), 0xEA));
    QVERIFY(!ClpiFile::is_pes_header(w, vc1.size(), 0x1B));
    // a header cut short never reads past its bytes
    QCOMPARE(ClpiFile::get_dts(v, 13), uint64_t(0));
    const unsigned char* payload = nullptr;
    // Twelve bytes are fewer than the 14 of the header, so there is no payload to give out.
    QCOMPARE(ClpiFile::get_pes_payload(v, 12, &payload), 0);
}

void TestMkClpi::frameTests_data() {
    QTest::addColumn<int>("codingType");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("qualifies");
    // Each piece is 8 bytes: a start code, the header byte and four filler bytes. The low five
    // bits of the header are the NAL type, so 0x67 is 7, 0x68 is 8 and 0x65 is 5.
    const QByteArray sps = tsb::nal(0x67), pps = tsb::nal(0x68), idr = tsb::nal(0x65);
    QTest::newRow("h264 sps pps idr") << 0x1B << tsb::h264Idr() << true;
    // The IDR slice comes first here, so the detector must not demand the parameter sets ahead of
    // it.
    QTest::newRow("h264 any order") << 0x1B << idr + sps + pps + tsb::filler(4) << true;
    QTest::newRow("h264 idr without sps") << 0x1B << pps + idr + tsb::filler(8) << false;
    QTest::newRow("h264 non-idr slice") << 0x1B << sps + pps + tsb::nal(0x41) << false;
    // 0x25 and 0x65 share the type 5 in their low five bits and differ in the reference bits
    // above.
    QTest::newRow("h264 nal_ref_idc ignored") << 0x1B << sps + pps + tsb::nal(0x25) << true;
    QTest::newRow("h264 four-byte start codes")
        << 0x1B << QByteArray(1, '\0') + sps + QByteArray(1, '\0') + pps + QByteArray(1, '\0') + idr
        << true;
    // the last start code counts only with one byte after its code byte
    QTest::newRow("h264 last code at length-5")
        << 0x1B << sps + pps + bytes({0, 0, 1, 0x65, 0xAA}) << true;
    QTest::newRow("h264 last code at length-4")
        << 0x1B << sps + pps + bytes({0, 0, 1, 0x65}) << false;
    QTest::newRow("mpeg2 sequence header") << 0x02 << bytes({0, 0, 1, 0xB3, 0x2D, 0}) << true;
    QTest::newRow("mpeg2 picture only") << 0x02 << bytes({0, 0, 1, 0x00, 0x2D, 0}) << false;
    // The header follows 100 filler bytes, so a test of the frame's first bytes alone would miss
    // it.
    QTest::newRow("mpeg2 header late")
        << 0x02 << tsb::filler(100) + bytes({0, 0, 1, 0xB3, 1}) << true;
    QTest::newRow("vc1 sequence header") << 0xEA << bytes({0, 0, 1, 0x0F, 0xC8}) << true;
    QTest::newRow("vc1 frame only") << 0xEA << bytes({0, 0, 1, 0x0D, 0xC8}) << false;
    // once picture data has begun without them, no header can make the frame an entry
    QTest::newRow("h264 idr after a non-idr slice")
        << 0x1B << sps + pps + tsb::nal(0x41) + idr << false;
    QTest::newRow("mpeg2 sequence header after a picture")
        << 0x02 << bytes({0, 0, 1, 0x00, 0x2D}) + bytes({0, 0, 1, 0xB3, 1}) << false;
    QTest::newRow("vc1 sequence header after a frame")
        << 0xEA << bytes({0, 0, 1, 0x0D, 0xC8}) + bytes({0, 0, 1, 0x0F, 0xC8}) << false;
    // Types 9 and 6 are not picture data and must not end the search for the headers behind them.
    QTest::newRow("h264 sei and aud before")
        << 0x1B << tsb::nal(0x09) + tsb::nal(0x06) + sps + pps + idr << true;
    // The start code is whole, but no byte follows its code byte, which the rule above demands.
    QTest::newRow("four bytes never") << 0x02 << bytes({0, 0, 1, 0xB3}) << false;
    QTest::newRow("empty") << 0xEA << QByteArray() << false;
}

void TestMkClpi::frameTests() {
    QFETCH(int, codingType);
    QFETCH(QByteArray, frame);
    QFETCH(bool, qualifies);
    const auto* d = reinterpret_cast<const unsigned char*>(frame.constData());
    bool got = false;
    // The coding type picks the detector, and any value other than 0x1B and 0x02 goes to the VC-1
    // one.
    if (codingType == 0x1B)
        got = ClpiFile::detect_idr_frame(d, frame.size());
    else if (codingType == 0x02)
        got = ClpiFile::detect_mpeg2_intra_frame(d, frame.size());
    else
        got = ClpiFile::detect_vc1_frame(d, frame.size());
    QCOMPARE(got, qualifies);
}

void TestMkClpi::gcdReduce_data() {
    QTest::addColumn<qint64>("num");
    QTest::addColumn<qint64>("den");
    QTest::addColumn<qint64>("rnum");
    QTest::addColumn<qint64>("rden");
    QTest::newRow("1080 square") << qint64(1920) << qint64(1080) << qint64(16) << qint64(9);
    // A pixel aspect of 64:45 on 720 x 576 gives 46080:25920. The common divisor is 2880, which
    // leaves 16:9.
    QTest::newRow("576 16:9") << qint64(64 * 720) << qint64(45 * 576) << qint64(16) << qint64(9);
    // The common divisor of 0 and 1080 is 1080, so the zero stays and the other number becomes 1.
    QTest::newRow("unknown sar") << qint64(0) << qint64(1080) << qint64(0) << qint64(1);
    // The common divisor is 0 here. The pair has to come back unchanged, without a division by it.
    QTest::newRow("both zero") << qint64(0) << qint64(0) << qint64(0) << qint64(0);
}

void TestMkClpi::gcdReduce() {
    QFETCH(qint64, num);
    QFETCH(qint64, den);
    QFETCH(qint64, rnum);
    QFETCH(qint64, rden);
    int64_t n = num, d = den;
    // The pair is reduced in place through the two pointers.
    ClpiFile::my_av_reduce(&n, &d);
    QCOMPARE(qint64(n), rnum);
    QCOMPARE(qint64(d), rden);
}

void TestMkClpi::codingTypes_data() {
    QTest::addColumn<int>("mediaType");
    QTest::addColumn<int>("codec");
    QTest::addColumn<uint>("tag");
    QTest::addColumn<int>("codingType");
    const int video = AVMEDIA_TYPE_VIDEO, audio = AVMEDIA_TYPE_AUDIO, sub = AVMEDIA_TYPE_SUBTITLE;
    QTest::newRow("mpeg2") << video << int(AV_CODEC_ID_MPEG2VIDEO) << 0u << 0x02;
    QTest::newRow("h264") << video << int(AV_CODEC_ID_H264) << 0u << 0x1B;
    QTest::newRow("vc1") << video << int(AV_CODEC_ID_VC1) << 0u << 0xEA;
    QTest::newRow("hevc") << video << int(AV_CODEC_ID_HEVC) << 0u << 0x24;
    QTest::newRow("lpcm") << audio << int(AV_CODEC_ID_PCM_BLURAY) << 0u << 0x80;
    QTest::newRow("ac3") << audio << int(AV_CODEC_ID_AC3) << 0u << 0x81;
    QTest::newRow("truehd") << audio << int(AV_CODEC_ID_TRUEHD) << 0u << 0x83;
    QTest::newRow("eac3") << audio << int(AV_CODEC_ID_EAC3) << 0u << 0x84;
    // The codec id does not tell the DTS kinds apart, so the coding type has to come from the tag,
    // here the stream type out of the PMT.
    QTest::newRow("dts-hd ma by stream type") << audio << int(AV_CODEC_ID_DTS) << 0x86u << 0x86;
    QTest::newRow("dts without stream type") << audio << int(AV_CODEC_ID_DTS) << 0u << 0;
    // The tag is more than one byte and so no stream type. Cut to eight bits it would come out as
    // 0x44 instead of 0.
    QTest::newRow("dts with a fourcc") << audio << int(AV_CODEC_ID_DTS) << 0x20535444u << 0;
    // A stream type in the tag is not passed on for a codec that has no coding type here.
    QTest::newRow("mp2") << audio << int(AV_CODEC_ID_MP2) << 3u << 0;
    QTest::newRow("pgs") << sub << int(AV_CODEC_ID_HDMV_PGS_SUBTITLE) << 0u << 0x90;
    QTest::newRow("text subtitle") << sub << int(AV_CODEC_ID_HDMV_TEXT_SUBTITLE) << 0u << 0x92;
    QTest::newRow("dvb subtitle") << sub << int(AV_CODEC_ID_DVB_SUBTITLE) << 0u << 0;
    QTest::newRow("data") << int(AVMEDIA_TYPE_DATA) << int(AV_CODEC_ID_NONE) << 0u << 0;
    // The codec alone would give 0x81; the media type has to agree with it.
    QTest::newRow("ac3 said to be video") << video << int(AV_CODEC_ID_AC3) << 0u << 0;
}

void TestMkClpi::codingTypes() {
    QFETCH(int, mediaType);
    QFETCH(int, codec);
    QFETCH(uint, tag);
    QFETCH(int, codingType);
    AVCodecParameters par;
    // Fields that the row does not set are zero and not left over from the stack.
    std::memset(&par, 0, sizeof(par));
    par.codec_type = static_cast<AVMediaType>(mediaType);
    par.codec_id = static_cast<AVCodecID>(codec);
    par.codec_tag = tag;
    QCOMPARE(int(ClpiFile::get_code_type(&par)), codingType);
}

// A VC-1 advanced-profile sequence header: profile 3, level 3, 4:2:0, the
// postprocessing fields, 1920x1080 as coded size minus one, then PULLDOWN and
// INTERLACE; bits after those are zero.
QByteArray vc1SequenceHeader(bool interlace) {
    // The start code with the code byte 0x0F. The fields follow it directly.
    QByteArray h = QByteArray::fromHex("0000010f");
    uint64_t bits = 0; // 48 bits, most significant first
    // Places a value of n bits right behind those already written: the first one, 2 bits wide, is
    // shifted by 48 - 0 - 2 = 46. The fields add up to 42 bits, so the last six of the 48 stay
    // zero.
    auto put = [&](uint64_t value, int n, int& pos) {
        bits |= value << (48 - pos - n);
        pos += n;
    };
    int pos = 0;
    put(3, 2, pos);    // profile
    put(3, 3, pos);    // level
    put(1, 2, pos);    // colour difference format
    put(0, 3, pos);    // frame-rate quantizer
    put(0, 5, pos);    // bit-rate quantizer
    put(0, 1, pos);    // postprocessing
    put(959, 12, pos); // (1920 / 2) - 1
    put(539, 12, pos); // (1080 / 2) - 1
    put(1, 1, pos);    // pulldown
    // This is bit 41 counted from 0, so it falls in the sixth field byte, which is byte 9 of the
    // whole header.
    put(interlace ? 1 : 0, 1, pos);
    // The 48 bits go out as six bytes, highest first.
    for (int k = 5; k >= 0; --k)
        h.append(char((bits >> (8 * k)) & 0xFF));
    h.append(QByteArray(4, '\0'));
    return h;
}

// The H.264 and MPEG-2 rows are decided by the field order FFmpeg reports. In the VC-1 rows that
// is unknown, so the answer has to come from the flag in the extradata.
void TestMkClpi::interlacedScan_data() {
    QTest::addColumn<int>("codec");
    QTest::addColumn<int>("fieldOrder");
    QTest::addColumn<QByteArray>("extradata");
    QTest::addColumn<bool>("interlaced");
    const QByteArray none;
    QTest::newRow("H.264 top first") << int(AV_CODEC_ID_H264) << int(AV_FIELD_TT) << none << true;
    QTest::newRow("H.264 bottom first")
        << int(AV_CODEC_ID_H264) << int(AV_FIELD_BB) << none << true;
    QTest::newRow("MPEG-2 top coded first, bottom shown first")
        << int(AV_CODEC_ID_MPEG2VIDEO) << int(AV_FIELD_TB) << none << true;
    QTest::newRow("progressive") << int(AV_CODEC_ID_H264) << int(AV_FIELD_PROGRESSIVE) << none
                                 << false;
    QTest::newRow("unknown") << int(AV_CODEC_ID_MPEG2VIDEO) << int(AV_FIELD_UNKNOWN) << none
                             << false;
    QTest::newRow("VC-1 interlace flag")
        << int(AV_CODEC_ID_VC1) << int(AV_FIELD_UNKNOWN) << vc1SequenceHeader(true) << true;
    QTest::newRow("VC-1 progressive flag")
        << int(AV_CODEC_ID_VC1) << int(AV_FIELD_UNKNOWN) << vc1SequenceHeader(false) << false;
    // Another start code and two bytes come first, so the sequence header has to be searched for
    // and not expected at offset 0.
    QTest::newRow("VC-1 header after other data")
        << int(AV_CODEC_ID_VC1) << int(AV_FIELD_UNKNOWN)
        << QByteArray::fromHex("00000001aa55") + vc1SequenceHeader(true) << true;
    // Nine bytes end just before byte 9, the one with the interlace flag, so the answer has to be
    // false without reading beyond the data.
    QTest::newRow("VC-1 cut short") << int(AV_CODEC_ID_VC1) << int(AV_FIELD_UNKNOWN)
                                    << vc1SequenceHeader(true).left(9) << false;
    // The flag of another codec's header means nothing.
    QTest::newRow("H.264 with a VC-1 header")
        << int(AV_CODEC_ID_H264) << int(AV_FIELD_UNKNOWN) << vc1SequenceHeader(true) << false;
}

void TestMkClpi::interlacedScan() {
    QFETCH(int, codec);
    QFETCH(int, fieldOrder);
    QFETCH(QByteArray, extradata);
    AVCodecParameters par;
    std::memset(&par, 0, sizeof(par));
    par.codec_type = AVMEDIA_TYPE_VIDEO;
    par.codec_id = static_cast<AVCodecID>(codec);
    par.field_order = static_cast<AVFieldOrder>(fieldOrder);
    // The parameters only borrow the local array, which outlives the call. They must not be given
    // to an FFmpeg function that frees extradata.
    par.extradata = extradata.isEmpty() ? nullptr : reinterpret_cast<uint8_t*>(extradata.data());
    par.extradata_size = extradata.size();
    QTEST(ClpiFile::is_interlaced(&par), "interlaced");
}

// ---- entry-point scan ---------------------------------------------------------

void TestMkClpi::entryTables_data() {
    QTest::addColumn<QVector<Frame>>("frames");
    // For each coarse entry expected, the index of the first fine entry that it covers. Only IDR
    // pictures count in these indexes.
    QTest::addColumn<QVector<int>>("coarseRefs");
    const QByteArray idr = tsb::h264Idr();
    // The last picture opens no coarse entry. Its number comes back from the one at 140000: the
    // high part 131072 plus the fine part 68928 is 200000.
    QTest::newRow("packet blocks") << QVector<Frame>{{10, 1000, idr},
                                                     {70000, 2000, idr},
                                                     {140000, 3000, idr},
                                                     {200000, 4000, idr}}
                                   << QVector<int>{0, 1, 2};
    // PTS bits 32..19 change between entries of one packet block: the fine
    // entries alone cannot carry that
    QTest::newRow("pts crosses 2^19 within a block") << QVector<Frame>{{140000, 0x7FF00, idr},
                                                                       {150000, 0x80100, idr},
                                                                       {160000, 0x80200, idr},
                                                                       {170000, 0x100000, idr},
                                                                       {180000, 0x1FFFFFFFF, idr}}
                                                     << QVector<int>{0, 1, 3, 4};
    // The packet number jumps over whole blocks of 131072 at once. The last picture uses the
    // coarse entry at 310000: 262144 + 67856 = 330000.
    QTest::newRow("blocks skipped")
        << QVector<Frame>{{10, 0, idr}, {300000, 100, idr}, {310000, 200, idr}, {330000, 300, idr}}
        << QVector<int>{0, 1, 2};
    // The plain frame gets no fine entry, so the picture at 140000 has index 1 and not 2.
    QTest::newRow("plain frames between")
        << QVector<Frame>{{5, 900, idr}, {6, 4500, tsb::h264Plain()}, {140000, 8100, idr}}
        << QVector<int>{0, 1};
}

void TestMkClpi::entryTables() {
    QFETCH(QVector<Frame>, frames);
    QFETCH(QVector<int>, coarseRefs);
    TsBuilder ts;
    buildFrames(ts, frames);
    ts.nullPackets(3);
    const QString file = path(QStringLiteral("tables.m2ts"));
    QVERIFY(ts.save(file));

    Scan scan;
    scan.run(file, 0x1B);
    QCOMPARE(scan.result, 0);
    QCOMPARE(int(scan.entry.pid), kVideoPid);
    QCOMPARE(int(scan.entry.ep_stream_type), 1);

    // Picks the pictures that the scan should enter by comparing their bytes, so that positions in
    // this list match the fine entries.
    QVector<Frame> idrs;
    for (const Frame& f : frames)
        if (f.es == tsb::h264Idr())
            idrs.append(f);
    QCOMPARE(scan.entry.num_ep_fine, idrs.size());
    QVector<int> refs;
    // A coarse entry holds the full packet number and the time bits 32 to 19 of its first picture:
    // 0x80100 gives 1, and 0x1FFFFFFFF gives 0x3FFF, all 14 bits.
    for (int c = 0; c < scan.entry.num_ep_coarse; ++c) {
        refs.append(scan.entry.coarse[c].ref_ep_fine_id);
        const Frame& f = idrs[scan.entry.coarse[c].ref_ep_fine_id];
        QCOMPARE(scan.entry.coarse[c].spn_ep, uint32_t(f.packet));
        QCOMPARE(scan.entry.coarse[c].pts_ep, int((f.pts >> 19) & 0x3FFF));
    }
    QCOMPARE(refs, coarseRefs);

    const QVector<epmap::Point> points = epmap::reconstruct(scan.entry);
    QCOMPARE(points.size(), idrs.size());
    for (int j = 0; j < idrs.size(); ++j) {
        // A fine entry keeps the low 17 bits only, 8928 for packet 140000.
        QCOMPARE(scan.entry.fine[j].spn_ep, idrs[j].packet & 0x1FFFF);
        QCOMPARE(points[j].packet, uint32_t(idrs[j].packet));
        // The map drops the low nine bits of the time, so 1000 comes back as 512.
        QCOMPARE(points[j].pts, epmap::mapPts(idrs[j].pts));
        // These pictures fill one packet each, far below the 0x20000 bytes up to which the size
        // code is 1.
        QCOMPARE(points[j].iEnd, 1);
    }
}

void TestMkClpi::progressSteps_data() {
    QTest::addColumn<int>("share");
    QTest::addColumn<QVector<double>>("expected");
    // The start, two steps and the end are reported, and a report too many or too few fails the
    // size check.
    QTest::newRow("whole weight") << 100 << QVector<double>{0, 100.0 / 3, 200.0 / 3, 100};
    // a stream's share sets the steps; the end always reports the whole weight
    QTest::newRow("half share") << 50 << QVector<double>{0, 50.0 / 3, 100.0 / 3, 100};
}

void TestMkClpi::progressSteps() {
    QFETCH(int, share);
    QFETCH(QVector<double>, expected);
    const QString file = path(QStringLiteral("progress.m2ts"));
    // The stream is 48,000,000 bytes long, so the first row makes it and the second reuses it.
    if (!QFileInfo::exists(file)) {
        TsBuilder ts;
        ts.nullPackets(250000);
        QVERIFY(ts.save(file));
    }
    Scan scan;
    scan.run(file, 0x1B, share);
    // A stream without a single video packet is no error for the scan; it ends with an empty
    // table, as the last check confirms.
    QCOMPARE(scan.result, 0);
    QCOMPARE(scan.progress.size(), expected.size());
    // The thirds are not exact in binary, so the values are compared with a small tolerance.
    for (int k = 0; k < expected.size(); ++k)
        QVERIFY2(qAbs(scan.progress[k] - expected[k]) < 1e-9,
                 qPrintable(QStringLiteral("report %1: %2").arg(k).arg(scan.progress[k])));
    QCOMPARE(scan.entry.num_ep_fine, 0);
}

void TestMkClpi::oversizedFrame() {
    const int big = 5 * 1024 * 1024;
    TsBuilder ts;
    // kept head qualifies: entry at its start, byte count held at the buffer size
    ts.pes(kVideoPid, 0xE0, 90000, tsb::h264Idr(big));
    // A short picture without headers right behind the large one. It must start a frame of its own
    // and must not be entered.
    ts.pes(kVideoPid, 0xE0, 93600, tsb::h264Plain());
    // SPS and PPS at the head, the IDR slice only past the buffer: not an entry
    ts.pes(kVideoPid, 0xE0, 97200,
           tsb::nal(0x67) + tsb::nal(0x68) + tsb::filler(ClpiFile::FrameBufferSize) +
               tsb::nal(0x65) + tsb::filler(1000));
    // the scan goes on after both
    const int last = ts.packetCount();
    // 300,000 bytes lie between 0x40000 and 0x60000, so iEndCode gives 3 for this picture.
    ts.pes(kVideoPid, 0xE0, 100800, tsb::h264Idr(300000));
    const QString file = path(QStringLiteral("oversized.m2ts"));
    QVERIFY(ts.save(file));

    Scan scan;
    scan.run(file, 0x1B);
    QCOMPARE(scan.result, 0);
    // Four pictures go in and two come out: the first, whose headers are all at its start, and the
    // last.
    QCOMPARE(scan.entry.num_ep_fine, 2);
    const QVector<epmap::Point> points = epmap::reconstruct(scan.entry);
    QCOMPARE(points[0].packet, 0u);
    // 7 is the code for everything from 0x140000 bytes up, so the capped byte count still gives
    // the right one.
    QCOMPARE(points[0].iEnd, 7);
    QCOMPARE(points[1].packet, uint32_t(last));
    QCOMPARE(points[1].pts, epmap::mapPts(100800));
    QCOMPARE(points[1].iEnd, epmap::iEndCode(300000));
}

void TestMkClpi::startCodeAcrossPackets_data() {
    QTest::addColumn<int>("bytesInFirst");
    QTest::addColumn<int>("adaptation");
    // From no byte to all four in the first packet, so the code is cut at each place where it can
    // be, and left whole on either side.
    for (int k = 0; k <= 4; ++k) {
        QTest::addRow("%d bytes of 00 00 01 65 in the first packet", k) << k << 0;
        QTest::addRow("%d bytes, short packets", k) << k << 1;
    }
}

void TestMkClpi::startCodeAcrossPackets() {
    QFETCH(int, bytesInFirst);
    QFETCH(int, adaptation);
    // SPS and PPS first, then the IDR start code cut by a packet boundary
    const QByteArray head = tsb::nal(0x67) + tsb::nal(0x68);
    // The first packet holds 184 bytes less the 14 of the PES header, so 170 of the stream. With
    // 60 its payload is only 74 bytes, and packet() fills up with an adaptation field that the
    // scan has to step over.
    const int firstEs = adaptation ? 60 : 184 - 14;
    // The filler puts the code so that bytesInFirst of its bytes end the first packet. For 2 of
    // 170: 16 bytes of head and 152 of filler, so the code covers bytes 168 to 171 and the cut
    // comes after 169.
    QByteArray es = head + tsb::filler(firstEs - head.size() - bytesInFirst) +
                    bytes({0, 0, 1, 0x65}) + tsb::filler(adaptation ? 20 : 400);
    TsBuilder ts;
    ts.pes(kVideoPid, 0xE0, 4500, es, firstEs);
    ts.pes(kVideoPid, 0xE0, 8100, tsb::h264Plain());
    const QString file = path(QStringLiteral("across.m2ts"));
    QVERIFY(ts.save(file));

    Scan scan;
    scan.run(file, 0x1B);
    QCOMPARE(scan.result, 0);
    // The only place where the IDR type can be seen is the code that was cut, so one entry means
    // that it was put together again.
    QCOMPARE(scan.entry.num_ep_fine, 1);
    QCOMPARE(scan.entry.fine[0].spn_ep, 0);
}

void TestMkClpi::vc1Frames() {
    TsBuilder ts;
    // The sequence header stands before the frame, so this picture is an entry.
    ts.pes(kVideoPid, 0xFD, 1000,
           bytes({0, 0, 1, 0x0F, 0xC8}) + tsb::filler(300) + bytes({0, 0, 1, 0x0D}) +
               tsb::filler(50));
    // A frame without a sequence header gives no entry.
    ts.pes(kVideoPid, 0xFD, 5000, bytes({0, 0, 1, 0x0D, 0xC8}) + tsb::filler(100));
    // a video stream id does not start a VC-1 frame: its bytes, sequence header
    // and all, join the frame before, which began with picture data
    ts.pes(kVideoPid, 0xE0, 9000, bytes({0, 0, 1, 0x0F, 0xC8}) + tsb::filler(10));
    const int third = ts.packetCount();
    // The header comes after 200 filler bytes, and therefore in the second packet of the picture.
    ts.pes(kVideoPid, 0xFD, 13000, tsb::filler(200) + bytes({0, 0, 1, 0x0F, 0xC8, 0x00}));
    const QString file = path(QStringLiteral("vc1.m2ts"));
    QVERIFY(ts.save(file));

    Scan scan;
    scan.run(file, 0xEA);
    QCOMPARE(scan.result, 0);
    const QVector<epmap::Point> points = epmap::reconstruct(scan.entry);
    // Of the four PES packets only the first and the last count as entries.
    QCOMPARE(points.size(), 2);
    QCOMPARE(points[0].packet, 0u);
    QCOMPARE(points[0].pts, epmap::mapPts(1000));
    QCOMPARE(points[1].packet, uint32_t(third));
    QCOMPARE(points[1].pts, epmap::mapPts(13000));
}

void TestMkClpi::scanOpenFails() {
    Scan scan;
    scan.run(path(QStringLiteral("missing.m2ts")), 0x1B);
    QCOMPARE(scan.result, -1);
    // The result starts at -1 in Scan, so this text is what shows that the opening was tried and
    // failed.
    QCOMPARE(scan.error, QStringLiteral("find_m2ts_entry_point: open file_name failed"));
}

// ---- writer -------------------------------------------------------------------

void TestMkClpi::layoutOffsets() {
    // Three streams, 3 coarse and 10 fine entries settle the size of each part, and the offsets
    // below follow from these counts.
    CLPI_CL* cl = makeRecord({stream(0x1011, 0x1B, 6, 1, "", 3), stream(0x1100, 0x81, 3, 1, "eng"),
                              stream(0x1101, 0x80, 6, 4, "fra")},
                             3, 10);
    const QByteArray file = writeRecord(cl);
    QCOMPARE(file.left(8), QByteArray("HDMV0200"));
    // 40 bytes of header, a length of four bytes and the 176 bytes it announces: 40 + 4 + 176 =
    // 220.
    QCOMPARE(be32(file, 8), 220u);
    QCOMPARE(be32(file, 12), 246u);
    // A length does not count its own four bytes. The part is 14 bytes plus 24 for each stream, 14
    // + 3 * 24 = 86.
    QCOMPARE(be32(file, 246), 86u - 4);
    // The part before it starts at 246 and is 86 bytes long.
    QCOMPARE(be32(file, 16), 332u);
    QCOMPARE(be32(file, 20), 0u);
    QCOMPARE(be32(file, 24), 0u);
    QCOMPARE(be32(file, 40), 176u);
    QCOMPARE(be32(file, 338 + 2 + 8), 14u); // tables of the one stream, from the map's start
    QCOMPARE(be32(file, 352), 28u);         // fine table, from the same point
    // The tables take 4 bytes for the fine table's address, 3 * 8 for the coarse entries and 10 *
    // 4 for the fine ones, 68 in all.
    QCOMPARE(file.size(), 352 + 68);
    QCOMPARE(file.size() % 4, 0);

    // libbluray parses a file by its path, so the bytes have to be on disk and the file closed
    // before it reads them.
    const QString target = path(QStringLiteral("layout.clpi"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    CLPI_CL* parsed = bd_read_clpi(QFile::encodeName(target).constData());
    compareWithRecord(parsed, cl);
    bd_free_clpi(parsed);
    // Each record goes back to the side that knows it: the parsed one to libbluray, the built one
    // to ClpiFile.
    ClpiFile(nullptr, nullptr, 100).clpi_free(cl);
}

void TestMkClpi::codingInfoByType_data() {
    QTest::addColumn<int>("type");
    // The length byte in front of a stream's coding information: 21 for the types the writer
    // knows, 1 when nothing but the type byte follows.
    QTest::addColumn<int>("length");
    QTest::newRow("mpeg2 video") << 0x02 << 21;
    QTest::newRow("vc1") << 0xEA << 21;
    QTest::newRow("dts-hd ma") << 0x86 << 21;
    QTest::newRow("secondary audio") << 0xA1 << 21;
    QTest::newRow("presentation graphics") << 0x90 << 21;
    QTest::newRow("interactive graphics") << 0x91 << 21;
    QTest::newRow("text subtitle") << 0x92 << 21;
    QTest::newRow("outside the table") << 0x06 << 1;
}

void TestMkClpi::codingInfoByType() {
    QFETCH(int, type);
    QFETCH(int, length);
    // the stream under test sits between two others, which must still read right
    CLPI_PROG_STREAM s = stream(0x1200, type, 0, 0, "", 0);
    // Video types get format, rate and aspect, audio types format and rate, graphics and text none
    // of them. 0xEA is above 0x80, so this test has to come before the one for audio.
    if (type == 0x02 || type == 0xEA) {
        s.format = 7;
        s.rate = 3;
        s.aspect = 2;
    } else if (type >= 0x80 && type != 0x90 && type != 0x91 && type != 0x92) {
        s.format = 6;
        s.rate = 5;
    }
    // VC-1 is excluded by hand, since its type is above 0x80 although it is video and has no
    // language.
    if (type >= 0x80 && type != 0xEA)
        std::strncpy(s.lang, "jpn", 4);
    if (type == 0x92)
        s.char_code = 0; // the scanner's value
    CLPI_CL* cl =
        makeRecord({stream(0x1011, 0x1B, 6, 3, "", 3), s, stream(0x1100, 0x84, 6, 1, "deu")}, 1, 1);
    const QByteArray file = writeRecord(cl);
    // From the start of the program part: 14 bytes before the streams, 24 for the first stream and
    // 2 for the PID of the second.
    const int info = int(be32(file, 12)) + 14 + 24 + 2; // length byte of the second stream
    QCOMPARE(int(uint8_t(file[info])), length);
    QCOMPARE(int(uint8_t(file[info + 1])), type);
    QCOMPARE(file.size() % 4, 0);
    // The last 16 of the 21 bytes begin with twelve characters '0', which are ASCII digits and not
    // zero bytes.
    if (length == 21)
        QCOMPARE(file.mid(info + 1 + length - 16, 12), QByteArray(12, '0'));

    const QString target = path(QStringLiteral("coding.clpi"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    CLPI_CL* parsed = bd_read_clpi(QFile::encodeName(target).constData());
    compareWithRecord(parsed, cl);
    bd_free_clpi(parsed);
    ClpiFile(nullptr, nullptr, 100).clpi_free(cl);
}

void TestMkClpi::mapBeyondOneMiB() {
    // 50,000 coarse and 200,000 fine entries need 1.2 MB of tables
    CLPI_CL* cl = makeRecord({stream(0x1011, 0x1B, 6, 3, "", 3)}, 50000, 200000);
    const QByteArray file = writeRecord(cl);
    const int cpi = int(be32(file, 16));
    // Length, two fields of 2 bytes, the 12-byte stream entry and the fine table's address make 24
    // bytes. The tables add 400,000 and 800,000, so the size comes to cpi + 1,200,024.
    QCOMPARE(file.size(), cpi + 4 + 2 + 2 + 12 + 4 + 50000 * 8 + 200000 * 4);
    // Confirms that the record is still large enough to test what the method is named for, should
    // the counts be changed.
    QVERIFY(file.size() > 1024 * 1024);

    const QString target = path(QStringLiteral("big.clpi"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    CLPI_CL* parsed = bd_read_clpi(QFile::encodeName(target).constData());
    compareWithRecord(parsed, cl);
    bd_free_clpi(parsed);
    ClpiFile(nullptr, nullptr, 100).clpi_free(cl);
}

// ---- whole clips made by hand -------------------------------------------------

void TestMkClpi::handMadeClipsEndToEnd_data() {
    QTest::addColumn<int>("streamType");
    QTest::addColumn<int>("entries");
    // The number of successive entries that share PTS bits 32 to 19, and with them one coarse
    // entry.
    QTest::addColumn<int>("ptsGroup");
    // The packet at which the PMT is written. With 1 it follows the PAT directly, since padTo then
    // has nothing to add.
    QTest::addColumn<int>("pmtAt");
    // FFmpeg has no VC-1 encoder: the stream type and sequence headers are made here
    QTest::newRow("vc1") << 0xEA << 40 << 1 << 1;
    // 15,625 coarse entries (PTS bits 32..19 change every 16th entry, the time
    // stamps stay below 2^33) and 250,000 fine ones: the file outgrows the first
    // 1 MiB of output
    QTest::newRow("map beyond 1 MiB") << 0x1B << 250000 << 16 << 1;
    // FFmpeg only meets the PMT after opening, while analysing the streams
    QTest::newRow("late pmt") << 0x1B << 30 << 1 << 40000;
}

void TestMkClpi::handMadeClipsEndToEnd() {
    QFETCH(int, streamType);
    QFETCH(int, entries);
    QFETCH(int, ptsGroup);
    QFETCH(int, pmtAt);
    const bool vc1 = streamType == 0xEA;
    TsBuilder ts;
    ts.pat();
    ts.padTo(pmtAt);
    ts.pmt({{kVideoPid, streamType}});
    ts.padTo(0x20000); // beyond FFmpeg's probe: it only learns the stream from the PMT
    QVector<uint32_t> packets;
    for (int j = 0; j < entries; ++j) {
        // Taken before the picture is added, so it is the number of the packet in which its PES
        // starts.
        packets.append(uint32_t(ts.packetCount()));
        // The group number goes into bits 32 to 19. 0x400 lies above the nine bits that the map
        // drops, so it has to come back in the fine entry. The largest group, 15624, gives
        // 8,191,475,712, still below 2^33.
        const uint64_t pts = (uint64_t(j / ptsGroup) << 19 | 0x400) & 0x1FFFFFFFFull;
        ts.pes(kVideoPid, vc1 ? 0xFD : 0xE0, pts,
               vc1 ? bytes({0, 0, 1, 0x0F, 0xC8, 0, 0, 1, 0x0D}) + tsb::filler(4000)
                   : tsb::h264Idr());
        // A frame without a sequence header 0.04 s later. It must not be entered, or the count of
        // fine entries below would be doubled.
        if (vc1)
            ts.pes(kVideoPid, 0xFD, pts + 3600, bytes({0, 0, 1, 0x0D, 0xC8}) + tsb::filler(2000));
    }
    const QString file = path(QStringLiteral("handmade.m2ts"));
    const QString target = path(QStringLiteral("handmade.clpi"));
    QVERIFY(ts.save(file));

    ClpiFile clpi(nullptr, nullptr, 100);
    QCOMPARE(clpi.create_clpi_file(file, target), 0);
    QCOMPARE(clpi.error_string(), QString());
    if (entries > 100000)
        QVERIFY(QFileInfo(target).size() > 1024 * 1024);
    CLPI_CL* parsed = bd_read_clpi(QFile::encodeName(target).constData());
    QVERIFY(parsed);
    // Null packets used as padding are counted as well.
    QCOMPARE(parsed->clip.num_source_packets, uint32_t(ts.packetCount()));
    QCOMPARE(int(parsed->program.num_prog), 1);
    QCOMPARE(int(parsed->program.progs[0].num_streams), 1);
    QCOMPARE(int(parsed->program.progs[0].streams[0].pid), kVideoPid);
    QCOMPARE(int(parsed->program.progs[0].streams[0].coding_type), streamType);
    QCOMPARE(int(parsed->cpi.num_stream_pid), 1);
    const CLPI_EP_MAP_ENTRY& e = parsed->cpi.entry[0];
    QCOMPARE(e.num_ep_fine, entries);
    // Rounds up, so that an incomplete last group counts: 250,000 in groups of 16 give 15,625, and
    // groups of 1 give one coarse entry for each picture.
    QCOMPARE(e.num_ep_coarse, (entries + ptsGroup - 1) / ptsGroup);
    const QVector<epmap::Point> points = epmap::reconstruct(e);
    QCOMPARE(points.size(), entries);
    for (int j = 0; j < entries; ++j) {
        QCOMPARE(points[j].packet, packets[j]);
        // No mask for 33 bits is needed here, as mapPts applies it.
        QCOMPARE(points[j].pts, epmap::mapPts((uint64_t(j / ptsGroup) << 19) | 0x400));
    }
    bd_free_clpi(parsed);
    // The stream of the large row has over 73 MB, so it is not left for the rest of the run.
    QFile::remove(file);
}

void TestMkClpi::tooManyEntryPoints() {
    // one more fine entry than the map's 18-bit count can hold
    TsBuilder ts;
    // Laid out as in the test before, with the pictures starting at packet 0x20000.
    ts.patPmt({{kVideoPid, 0x1B}});
    ts.padTo(0x20000);
    // The picture and its header are 78 bytes and fit one packet, so it is built once and then
    // copied, not run through TsBuilder for each entry.
    const QByteArray pes = [] {
        TsBuilder one;
        one.pes(kVideoPid, 0xE0, 1000, tsb::h264Idr());
        return one.data();
    }();
    QByteArray all = ts.data();
    // 0x40000 is 262,144, while 18 bits end at 262,143.
    for (int j = 0; j < 0x40000; ++j) {
        all.append(pes);
        // Byte 7 of the packet just added. The copies all carry counter 0 and have to count on
        // like a real stream. The 3 in the upper half stays, as the packet has an adaptation field
        // before its payload.
        all[all.size() - 192 + 7] = char(0x30 | (j & 0x0F)); // continuity counter
    }
    const QString file = path(QStringLiteral("crowded.m2ts"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(all), qint64(all.size()));
    f.close();
    // Gives back some 75 MB before the clip is analysed.
    all.clear();

    ClpiFile clpi(nullptr, nullptr, 100);
    QCOMPARE(clpi.create_clpi_file(file, path(QStringLiteral("crowded.clpi"))), -1);
    // The words file_name and clpi_name are literal parts of these messages; where a path is
    // reported, it follows after filename=.
    QCOMPARE(clpi.error_string(),
             QStringLiteral("create_clpi_file: too many entry points for clpi_name"));
    QFile::remove(file);
}

// ---- damaged and unusual streams ---------------------------------------------

namespace {

// ZeroTail takes where as the number of zero packets to append, BadSyncAt as the index of the
// packet to change. The others do not use it.
enum Damage { Intact, ZeroTail, BadSyncAt, NoPmt, AudioOnly };

// A clip of IDR pictures at the given times (90 kHz), one every 40 packets.
QByteArray damagedClip(const QVector<uint64_t>& times, Damage damage, int where) {
    TsBuilder ts;
    // Only the PAT is written here. The other kinds have a PMT too, so their pictures begin at
    // packet 2.
    if (damage == NoPmt)
        ts.pat();
    else if (damage == AudioOnly)
        ts.patPmt({{0x1100, 0x81}});
    else
        ts.patPmt({{kVideoPid, 0x1B}});
    for (uint64_t t : times) {
        // The mask brings a time past 2^33 back to the start of the clock, which is how the
        // wrapping row gets its small values.
        ts.pes(kVideoPid, 0xE0, t & 0x1FFFFFFFFull, tsb::h264Idr());
        // One packet of picture and 39 null packets make 40, so the third picture is at 2 + 2 * 40
        // = 82. The expected messages depend on this spacing.
        ts.nullPackets(39);
    }
    QByteArray data = ts.data();
    if (damage == ZeroTail)
        data.append(QByteArray(where * 192, '\0'));
    // Byte 4, after the arrival time, is the sync byte. 0x46 for 0x47 differs in a single bit.
    if (damage == BadSyncAt)
        data[where * 192 + 4] = char(0x46);
    return data;
}

} // namespace

void TestMkClpi::damagedStreams_data() {
    QTest::addColumn<QVector<uint64_t>>("times");
    QTest::addColumn<int>("damage");
    QTest::addColumn<int>("where");
    QTest::addColumn<QString>("error"); // %1 the stream's path; empty: the clip is made
    const uint64_t second = 90000;
    // Twenty pictures 0.04 s apart, beginning at one second.
    QVector<uint64_t> steady;
    for (int k = 0; k < 20; ++k)
        steady.append(second + k * 3600);
    QTest::newRow("intact") << steady << int(Intact) << 0 << QString();
    // A few frames back, as reordered pictures without a DTS of their own go
    QTest::newRow("small steps back")
        << QVector<uint64_t>{second, second + 7200, second + 3600, second + 14400} << int(Intact)
        << 0 << QString();
    // The good part is 2 + 20 * 40 = 802 packets, so the first zero packet has index 802 and
    // begins at byte 802 * 192 = 153984.
    QTest::newRow("zeros after a good head")
        << steady << int(ZeroTail) << 50
        << QStringLiteral("find_m2ts_entry_point: file_name is not a transport stream from source "
                          "packet 802 on (byte offset 153984):filename='%1'");
    // Packets before and after it are sound, and still a single one is enough to refuse the clip:
    // 500 * 192 = 96000.
    QTest::newRow("one packet without its sync byte")
        << steady << int(BadSyncAt) << 500
        << QStringLiteral("find_m2ts_entry_point: file_name is not a transport stream from source "
                          "packet 500 on (byte offset 96000):filename='%1'");
    // Times are printed in seconds: 93600 / 90000 is 1.040. The jump is placed at the third
    // picture, packet 82, byte 82 * 192 = 15744.
    QTest::newRow("two clips joined")
        << QVector<uint64_t>{second, second + 3600, 600 * second, 600 * second + 3600}
        << int(Intact) << 0
        << QStringLiteral("get_m2ts_info: time jumps in file_name from 1.040 s to 600.000 s at "
                          "source packet 82 (byte offset 15744):filename='%1', pid=0x1011");
    QTest::newRow("time runs back")
        << QVector<uint64_t>{600 * second, 600 * second + 3600, second, second + 3600}
        << int(Intact) << 0
        << QStringLiteral("get_m2ts_info: time jumps in file_name from 600.040 s to 1.000 s at "
                          "source packet 82 (byte offset 15744):filename='%1', pid=0x1011");
    const uint64_t wrap = uint64_t(1) << 33;
    // The third time is 2^33 itself and is written as 0, so the break is at packet 82 again, but
    // it is named as a wrap and not as a jump.
    QTest::newRow("clock wraps past 2^33")
        << QVector<uint64_t>{wrap - 7200, wrap - 3600, wrap, wrap + 3600} << int(Intact) << 0
        << QStringLiteral("get_m2ts_info: time stamps wrap around in file_name at source packet 82 "
                          "(byte offset 15744):filename='%1', pid=0x1011");
    QTest::newRow("PAT without a PMT") << steady << int(NoPmt) << 0
                                       << QStringLiteral("get_m2ts_info: no usable PMT in "
                                                         "file_name:filename='%1'");
    // The pictures are still in the stream on the video PID. What counts is that the PMT lists
    // nothing but audio.
    QTest::newRow("no video stream in the PMT")
        << steady << int(AudioOnly) << 0
        << QStringLiteral("get_m2ts_info: no video stream in file_name:filename='%1'");
}

void TestMkClpi::damagedStreams() {
    QFETCH(QVector<uint64_t>, times);
    QFETCH(int, damage);
    QFETCH(int, where);
    QFETCH(QString, error);
    const QString file = path(QStringLiteral("damaged.m2ts"));
    const QString target = path(QStringLiteral("damaged.clpi"));
    QFile f(file);
    // The rows share one file name, so what the row before wrote has to be cut off.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damagedClip(times, Damage(damage), where));
    f.close();
    // A file left by an earlier row that succeeded would spoil the last check.
    QFile::remove(target);

    ClpiFile clpi(nullptr, nullptr, 100);
    const int result = clpi.create_clpi_file(file, target);
    if (error.isEmpty()) {
        // Compared before the result, so that a failure shows the message and not just -1.
        QCOMPARE(clpi.error_string(), QString());
        QCOMPARE(result, 0);
        CLPI_CL* parsed = bd_read_clpi(QFile::encodeName(target).constData());
        QVERIFY(parsed);
        QCOMPARE(parsed->cpi.entry[0].num_ep_fine, times.size());
        bd_free_clpi(parsed);
        return;
    }
    // The rows leave %1 where the path belongs, because they are built without knowing the folder.
    QCOMPARE(clpi.error_string(), error.arg(file));
    QCOMPARE(result, -1);
    // Nothing is left that a player could take for the clip's information.
    QVERIFY(!QFileInfo::exists(target));
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestMkClpi)
#include "tst_mkclpi.moc"
