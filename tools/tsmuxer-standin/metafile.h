#ifndef STANDIN_METAFILE_H
#define STANDIN_METAFILE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// The first line of a meta file: how the output is to be written.
struct MuxOptions {
    std::string folderOption; // "--blu-ray", "--avchd" or "--demux": the output is a folder
    bool cbr = false;
    double cbrBitrateKbps = 0;
    std::vector<std::string> unsupported; // options understood but not carried out here
};

// One track line: `CODEC, "file1"+"file2", key=value, flag, ...`.
struct TrackLine {
    int lineNo = 0;
    std::string codec;
    std::vector<std::string> files;
    bool hasTrack = false;
    int track = 0;
    std::string lang;
    int64_t timeshiftUs = 0;
    // Every option after the file list except track, lang and timeshift, in line order;
    // flags have an empty value.
    std::vector<std::pair<std::string, std::string>> options;

    bool hasOption(const std::string& key) const;
    std::string option(const std::string& key) const;
};

struct MetaFile {
    MuxOptions mux;
    std::vector<TrackLine> tracks;
};

// Parses the text of a meta file. Lines starting with "#" (switched-off tracks) and
// blank lines are skipped. Returns false with a message naming the line on a syntax error.
bool parseMetaText(const std::string& text, MetaFile& out, std::string& error);

// Reads a number written with a point or a comma as decimal separator; false when the
// whole text is not a number.
bool parseDecimal(const std::string& text, double& value);

} // namespace standin

#endif
