#ifndef STANDIN_CODECS_H
#define STANDIN_CODECS_H

#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace standin {

enum class Kind { Video, Audio, Pgs, Text };

// A codec identifier of a meta file track line and what it accepts.
struct CodecEntry {
    const char* id;
    Kind kind;
    AVCodecID codecs[3]; // accepted source codecs, AV_CODEC_ID_NONE-terminated
};

// The entry of a codec identifier, or null when the identifier is unknown.
const CodecEntry* findCodec(const std::string& id);
bool codecAccepts(const CodecEntry& entry, AVCodecID codec);

// How the probe report names a stream: "Stream type" (short name) and "Stream ID"
// (the identifier to write in a meta file).
struct StreamLabel {
    std::string type;
    std::string id;
    Kind kind = Kind::Video;
};

// False for streams that cannot be muxed; `why` then says what the stream is.
bool labelStream(const AVStream* st, StreamLabel& label, std::string& why);

// True for DTS streams that carry an HD extension (high resolution, master audio, express).
bool isDtsHd(const AVCodecParameters* par);

// Text of a frame rate as a number: 23.976, 29.97, 25, 59.94.
std::string frameRateText(AVRational rate);

// The "Stream info" text of the probe report.
std::string streamInfo(const AVStream* st, const StreamLabel& label);

} // namespace standin

#endif
