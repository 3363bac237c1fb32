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

// The first packets of a stream: the presentation time of its first packet, and the first
// decoding time the demuxer gives, on the packet numbered `dtsIndex` (containers that
// reorder frames give none for the first few). Times in the stream's time base,
// AV_NOPTS_VALUE when not found. The demuxer's own start time is no substitute for a
// stream it has seen no packet of: it then copies the file's start time.
struct StreamStart {
    int64_t firstPts = AV_NOPTS_VALUE;
    int64_t firstDts = AV_NOPTS_VALUE;
    int dtsIndex = 0;
};

// Reads packets of the wanted streams (others are skipped unparsed) from the current
// position until each has both times or `maxBytes` of the file have been read. Leaves the
// file read on: callers open it again to read it from the start.
std::vector<StreamStart> readStreamStarts(AVFormatContext* fmt, const std::vector<bool>& wanted,
                                          int64_t maxBytes);

} // namespace standin

#endif
