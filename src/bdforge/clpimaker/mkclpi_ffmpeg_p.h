#ifndef BDFORGE_MKCLPI_FFMPEG_P_H
#define BDFORGE_MKCLPI_FFMPEG_P_H

#include <bdforge/bdnav/clpi_write_p.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <libbluray/clpi_data.h>
#include <vector>

struct AVFormatContext;
struct AVProgram;

namespace bdforge {
namespace mkclpi {

const unsigned char kCodeNone = 0;

// The streams the clip information describes as video (with an entry-point map)
// and as audio.
inline bool is_video_type(unsigned char t) {
    return clpi::hasVideoAttributes(t);
}

inline bool is_audio_type(unsigned char t) {
    return clpi::hasAudioAttributes(t);
}

struct VideoStream {
    unsigned int pid;
    unsigned char codingType;
};

inline bool operator==(const VideoStream& a, const VideoStream& b) {
    return a.pid == b.pid && a.codingType == b.codingType;
}

// The name is a local file: the "file:" prefix and the protocol list keep a name
// that looks like a URL or a protocol from being opened as one.
QByteArray input_url(const QString& file_name);
// Opens without reading stream information; null on failure.
AVFormatContext* open_input(const QByteArray& url);
// Video streams of the first program, in its order, as far as FFmpeg knows them.
std::vector<VideoStream> video_streams(const AVFormatContext* ctx);

// The record's blocks from FFmpeg's view of the stream; the two that allocate
// return false when memory runs out.
void fill_clip_info(CLPI_CLIP_INFO& clip, int64_t fileSize, int64_t duration);
bool fill_sequence_info(CLPI_SEQ_INFO& seq, const AVProgram* program, int64_t start,
                        int64_t duration);
// Streams of the first program, in its order. A stream without a coding type
// cannot be described in clip information and is left out.
bool fill_program_info(CLPI_PROG_INFO& info, AVFormatContext* ctx, const AVProgram* program,
                       std::vector<VideoStream>& videos);

} // namespace mkclpi
} // namespace bdforge

#endif
