#ifndef STANDIN_SOURCE_H
#define STANDIN_SOURCE_H

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace standin {

// Opens a media file for reading, as a plain local file only: no protocol prefixes, no
// formats that pull in further files or URLs (playlists, concat lists, image sequences).
// Returns null with a message when the file is missing or cannot be read as media.
AVFormatContext* openSource(const std::string& path, std::string& error);
void closeSource(AVFormatContext*& fmt);

bool isTransportStream(const AVFormatContext* fmt);
bool isSupFile(const AVFormatContext* fmt);

// The track number of a stream as the probe reports it and track= selects it:
// the PID in a transport stream, the stream index + 1 elsewhere.
int trackNumber(const AVFormatContext* fmt, int streamIndex);

// In a transport stream, the AC-3 core of a TrueHD PID shows up as a second stream
// with the same PID; it is not a track of its own.
bool isTrueHdCore(const AVFormatContext* fmt, int streamIndex);

std::string avErrorText(int err);

// Where a stream begins. `start` is the first presentation time (the demuxer's start time,
// or the first packet's when the demuxer does not know it); `firstDts` the first decoding
// time the demuxer gives, on the packet numbered `dtsIndex` (containers that reorder
// frames give none for the first few). Times in the stream's time base, AV_NOPTS_VALUE
// when not found.
struct StreamStart {
    int64_t start = AV_NOPTS_VALUE;
    int64_t firstDts = AV_NOPTS_VALUE;
    int dtsIndex = 0;
};

// Reads packets from the beginning of an opened file until every wanted stream has both
// times, or a bounded amount of the file has been read. Leaves the file read on: callers
// open it again to read it from the start.
std::vector<StreamStart> readStreamStarts(AVFormatContext* fmt, const std::vector<bool>& wanted);

} // namespace standin

#endif
