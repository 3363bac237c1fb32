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
};

AudioTarget audioTarget(const AVCodecParameters* par, const PrepareSettings& settings);
std::string describeAudioTarget(const AudioTarget& t);

// The frame rate a container gives for a video stream (average, else the base rate).
AVRational streamRate(const AVStream* st);
bool isInterlaced(const AVCodecParameters* par);

std::string avError(int code);
// "23.976", "25"
std::string rateText(double fps);

// Opens a file for reading media with quiet probing; nullptr with `message` set.
AVFormatContext* openMedia(const std::string& path, std::string* message, int* code);

} // namespace prep

#endif
