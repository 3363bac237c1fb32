#ifndef BDFORGE_PREPARE_P_H
#define BDFORGE_PREPARE_P_H

// Pieces shared by the planner and the preparation run.

#include <bdforge/prepare/mediaplan.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace prep {

// What converted audio becomes.
struct AudioTarget {
    AVCodecID codec = AV_CODEC_ID_AC3;
    int sampleRate = 48000;
    AVChannelLayout layout = AV_CHANNEL_LAYOUT_STEREO;
    int bitRate = 448000; // AC-3 only
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_FLTP;
    // LPCM only: the source's channels keep their order and samples under
    // `layout`, a name for the same speakers (surround as side, not back).
    bool relabel = false;
};

// Whether the codec is uncompressed PCM of any kind (which a disc keeps as LPCM).
bool isPcm(AVCodecID id);
AudioTarget audioTarget(const AVCodecParameters* par, const PrepareSettings& settings);
// What becomes of PCM samples on the way to `t` ("resampled to 48 kHz", ...);
// empty when the disc gets the very same samples.
std::string lpcmChanges(const AVCodecParameters* par, const AudioTarget& t);
std::string describeAudioTarget(const AudioTarget& t);
// Bits per second of the converted stream.
int64_t audioTargetBitRate(const AudioTarget& t);

// The frame rate a container gives for a video stream (average, else the base rate).
AVRational streamRate(const AVStream* st);
bool isInterlaced(const AVCodecParameters* par);

std::string avError(int code);
// "23.976", "25"
std::string rateText(double fps);

// Opens a local file for reading media: the file protocol only, its name taken
// as it is (never as a pattern), no other file opened on its behalf, and a file
// declaring absurdly many tracks refused before FFmpeg reads them. 0 with `fmt`
// set, else a BD_PREPARE_* code with `message`.
int openInput(const std::string& path, AVFormatContext** fmt, std::string* message);

// openInput with the streams' parameters read; nullptr with `message` and `code` set.
AVFormatContext* openMedia(const std::string& path, std::string* message, int* code);

} // namespace prep

#endif
