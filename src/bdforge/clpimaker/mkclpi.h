#ifndef BDFORGE_MKCLPI_H
#define BDFORGE_MKCLPI_H

/// \file
/// The parts of the clip-information maker: stream scan, entry-point map and
/// the CLPI writer.

#include <bdforge/util/bdforge_global.h>
#include <bdforge/util/progress.h>

#include <QString>
#include <cstdint>
#include <libbluray/clpi_data.h>

struct AVFormatContext;
struct AVCodecParameters;
struct AVDictionary;
struct AVDictionaryEntry;

namespace bdforge {
class BitWriter;
namespace mkclpi {
struct ScanFacts;
}
} // namespace bdforge

/// Frame rates by clip-information rate code (index); 0.0 marks unused codes.
BDFORGE_EXPORT extern const double g_videoRate[12];
/// Sample rates by clip-information sampling-frequency code.
BDFORGE_EXPORT extern const int g_audioRate[16];

/// Makes the clip information (.clpi) of one BDMV transport stream of 192-byte
/// source packets: FFmpeg supplies programs, streams and duration, an own packet
/// scan supplies the entry-point map of every video stream.
///
/// Records built here are plain malloc/calloc trees released with clpi_free();
/// records read by libbluray are released with bd_free_clpi().
class BDFORGE_EXPORT ClpiFile {
public:
    /// Bytes of one frame that are kept for the intra-frame test; the rest of a
    /// larger frame is skipped.
    enum { FrameBufferSize = 4 * 1024 * 1024 };
    /// Progress is reported once per this many source packets.
    enum { ProgressPackets = 100000 };

    /// `weight` is the progress value reported when the job is complete.
    ClpiFile(ProgressCallback callback, void* context, int weight);

    /// Scans `m2ts_name` and writes its clip information to `clpi_name`.
    /// 0 on success, otherwise -1 or the scanner's result; messages go to error_string().
    int create_clpi_file(const QString& m2ts_name, const QString& clpi_name);

    /// Opens the file with FFmpeg and reads its stream information; null on failure.
    /// Release the result with avformat_close_input().
    AVFormatContext* get_video_file_info(const QString& file_name);
    /// Fills a zeroed record from the stream. 0 or -1.
    int get_m2ts_info(const QString& file_name, CLPI_CL* cl);
    /// Builds the entry-point map of one video stream by a packet scan. `share` is
    /// this stream's part of the progress weight. 0 or -1.
    int find_m2ts_entry_point(const QString& file_name, unsigned int pid, unsigned char coding_type,
                              CLPI_EP_MAP_ENTRY* entry, int share);

    /// Releases a record built here, with everything it points to.
    void clpi_free(CLPI_CL* cl);

    QString error_string() const { return m_error; }

    /// Source-packet helpers; `packet` is one 192-byte source packet.
    static unsigned int get_pid(const unsigned char* packet);
    static int get_ts_adaption_field_ctrl(const unsigned char* packet);
    /// Payload of the packet; returns its length, 0 (data null) when there is none.
    static int get_ts_data(const unsigned char* packet, const unsigned char** data);

    /// PES helpers on a packet payload of `len` bytes.
    static bool is_pes_header(const unsigned char* data, int len, unsigned char coding_type);
    /// The first time stamp of the PES header (bytes 9..13, the PTS), 90 kHz; 0 when too short.
    static uint64_t get_dts(const unsigned char* pes, int len);
    /// Bytes after the PES header; returns their count.
    static int get_pes_payload(const unsigned char* pes, int len, const unsigned char** payload);

    /// Intra-frame tests on one gathered frame.
    static bool detect_idr_frame(const unsigned char* frame, int len);
    static bool detect_mpeg2_intra_frame(const unsigned char* frame, int len);
    static bool detect_vc1_frame(const unsigned char* frame, int len);

    /// Stream coding type of the clip information; 0 when the stream has none.
    static unsigned char get_code_type(const AVCodecParameters* codec);
    /// Whether a video stream is coded as fields (FFmpeg's field order; for VC-1
    /// without one, the sequence header's interlace flag). Unknown is progressive.
    static bool is_interlaced(const AVCodecParameters* codec);
    static AVDictionaryEntry* my_av_dict_get(const AVDictionary* dict, const char* key);
    static int64_t gcd(int64_t a, int64_t b);
    static void my_av_reduce(int64_t* num, int64_t* den);

    /// Inspectors kept for hosts; the scan does not use them.
    static bool is_mpeg_vide(const unsigned char* pes);
    static int get_pts_dts_flag(const unsigned char* pes);
    static int get_audio_format(const QString& text);

    /// Block writers; each appends one block at the writer's current position.
    /// write_clpi writes a whole file into an empty writer (addresses count from its start).
    static void write_clpi(bdforge::BitWriter& bs, const CLPI_CL* cl);
    static void write_clip_info(bdforge::BitWriter& bs, const CLPI_CL* cl);
    static void write_ts_type_info(bdforge::BitWriter& bs, const CLPI_CL* cl);
    static void write_sequence_info(bdforge::BitWriter& bs, const CLPI_CL* cl);
    static void write_program_info(bdforge::BitWriter& bs, const CLPI_CL* cl);
    static void write_stream_coding_info(bdforge::BitWriter& bs, const CLPI_PROG_STREAM* ps);
    static void write_isrc(bdforge::BitWriter& bs);
    static void write_cpi(bdforge::BitWriter& bs, const CLPI_CL* cl);

private:
    void progress(double value);
    /// The scan behind find_m2ts_entry_point; `facts` (if given) learns the rest.
    int scan_video_stream(const QString& file_name, unsigned int pid, unsigned char coding_type,
                          CLPI_EP_MAP_ENTRY* entry, int share, bdforge::mkclpi::ScanFacts* facts);

    ProgressCallback m_callback;
    void* m_context;
    int m_weight;
    QString m_error;
};

#endif
