/*
 * Remuxes the tracks of a meta file into one transport stream without re-encoding. Mux::run first
 * checks everything, opening each source once to choose streams and measure their start times, and
 * creates the output file only when that has succeeded. A second pass then reads the sources
 * again: tracks with the same file list share a Chain, refill and accept move its packets through
 * an optional bitstream filter, and emit gives them their output times. muxAll merges the chains
 * by decoding time and writes through a TsSink. Errors travel back as false, with the message kept
 * in the Mux object.
 */
#include "mux.h"

#include "codecs.h"
#include "metafile.h"
#include "source.h"
#include "tssink.h"
#include "version.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/opt.h>
}

namespace standin {

// Raised by the signal handler, hence the type. It is polled between packets, and by FFmpeg during
// blocking reads through interruptCallback.
volatile std::sig_atomic_t g_stopRequested = 0;

namespace {

// The clock of MPEG transport streams. Names ending in 90 hold times in these ticks, the common
// scale on which tracks from different containers can be compared.
constexpr AVRational kTb90k = {1, 90000};
constexpr int kMaxPerKind = 32;

// One track's part of one source file: segs[i] belongs to files[i] of the track's chain.
// resolveSources fills it in the first pass, and emit uses it in the second to turn source times
// into output times.
struct Segment {
    int stream = -1;
    AVRational tb = {1, 90000};
    int64_t origin = AV_NOPTS_VALUE; // in tb: the time that maps to the segment's start
    int64_t lead90 = 0;              // how far the first decoding time lies before `origin`
    int64_t firstDts = AV_NOPTS_VALUE;
    int dtsIndex = 0;       // packets before the one carrying `firstDts`
    int64_t frameTicks = 0; // one frame, in tb; 0 for everything but video
    bool reorders = false;  // video whose display order differs from its decoding order
};

// One line of the meta file together with its state. `line` points into meta_.tracks, so that
// vector must stay unchanged once checkTracks has run. `par` and `bsf` are owned and freed by
// Mux::cleanup; both are still null when the struct is copied into tracks_.
struct Track {
    const TrackLine* line = nullptr;
    const CodecEntry* codec = nullptr;
    // An index, not a pointer, because chains_ may move its elements while it grows.
    int chain = -1;
    std::vector<Segment> segs;
    AVCodecParameters* par = nullptr; // as written to the output
    AVCodecID sourceCodec = AV_CODEC_ID_NONE;
    bool trueHdCore = false;
    std::string filterChain; // bitstream filter, "" for none
    AVBSFContext* bsf = nullptr;
    std::string lang;
    int pid = 0;
    int outIndex = -1;
    int64_t shift90 = 0;
    // While muxing.
    int seg = -1;
    // Output time at which the current segment's `origin` lands.
    int64_t segStart90 = 0;
    // Latest end of a packet so far, where the track's next file will begin. INT64_MIN means that
    // nothing has been placed yet.
    int64_t end90 = INT64_MIN;
    int64_t lastDts90 = INT64_MIN;
    int packetsInSeg = 0;
};

// A list of files read once for all the tracks that name it. `ready` owns packets that are already
// timed for the output; `file` is the position in the list, -1 before the first openNextFile;
// bytesBefore sums the sizes of finished files for the progress display.
struct Chain {
    std::vector<std::string> files;
    std::vector<int> tracks;
    std::vector<int64_t> sizes;
    int file = -1;
    AVFormatContext* fmt = nullptr;
    std::map<int, int> streamToTrack;
    std::deque<AVPacket*> ready;
    int64_t bytesBefore = 0;
    bool done = false;
};

// FFmpeg gives up a blocking read when this returns non-zero.
int interruptCallback(void*) {
    return g_stopRequested ? 1 : 0;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lineRef(const TrackLine& t) {
    return "meta file line " + std::to_string(t.lineNo) + " (" + t.codec + "): ";
}

std::string codecName(AVCodecID id) {
    const char* n = avcodec_get_name(id);
    return n ? n : "unknown";
}

// Expects lower case; parseMetaText has already converted the language of a track line.
bool validLanguage(const std::string& lang) {
    if (lang.size() != 3)
        return false;
    for (char c : lang)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

class Mux {
public:
    Mux(const std::string& metaPath, const std::string& outputPath)
        : metaPath_(metaPath), outputPath_(outputPath) {}
    ~Mux() { cleanup(); }

    int run();

private:
    // Keeps the first message, which is closest to the cause, and returns false so that callers
    // can write `return fail(...)`.
    bool fail(const std::string& message) {
        if (error_.empty())
            error_ = message;
        return false;
    }

    bool readMeta();
    bool checkOutputName();
    bool checkTracks();
    bool checkTrackOptions(Track& t, const AVStream* st);
    bool resolveSources();
    bool resolveStream(Track& t, AVFormatContext* fmt, const std::string& file, Segment& seg);
    bool createOutput();
    bool openOutputFile();
    bool muxAll();
    bool openNextFile(Chain& c);
    bool refill(Chain& c);
    bool accept(Track& t, AVPacket* pkt);
    bool emit(Track& t, AVPacket* pkt);
    void progress(bool final);
    void cleanup();

    std::string metaPath_;
    std::string outputPath_;
    std::string error_;
    MetaFile meta_;
    int packetSize_ = 192;
    std::vector<Track> tracks_;
    std::vector<Chain> chains_;
    // Offset added to all tracks alike, so that the earliest decoding time or shifted start does
    // not fall below zero.
    int64_t base90_ = 0;
    AVFormatContext* out_ = nullptr;
    TsSink* sink_ = nullptr;
    int fd_ = -1;
    // Tells run() whether there is a partial output to delete.
    bool outputCreated_ = false;
    int64_t totalBytes_ = 0;
    std::map<int, int64_t> packetsOut_; // by output stream
    double lastPercent_ = -1;
    std::chrono::steady_clock::time_point lastPrint_;
};

bool Mux::readMeta() {
    std::ifstream in(metaPath_, std::ios::binary);
    if (!in)
        return fail("cannot read meta file \"" + metaPath_ + "\"");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    if (!parseMetaText(ss.str(), meta_, err))
        return fail(err);
    // One unsupported option is enough to refuse the file, since ignoring it would produce
    // something other than what was asked for.
    if (!meta_.mux.unsupported.empty())
        return fail("MUXOPT: " + meta_.mux.unsupported.front());
    if (!meta_.mux.folderOption.empty())
        return fail("MUXOPT " + meta_.mux.folderOption +
                    " asks for a folder output, which this tsMuxeR stand-in does not write; "
                    "leave the option out and give an output name ending in .m2ts");
    if (meta_.mux.cbr && meta_.mux.cbrBitrateKbps <= 0)
        return fail("MUXOPT --cbr needs --bitrate=");
    if (meta_.tracks.empty())
        return fail("the meta file lists no track");
    return true;
}

// The ending alone selects the packet format: 192 bytes for .m2ts and .mts, which put four bytes
// before each 188-byte packet, and 188 for .ts. The comparison ignores case, but the path itself
// is used as given.
bool Mux::checkOutputName() {
    const std::string name = lower(outputPath_);
    if (endsWith(name, ".m2ts") || endsWith(name, ".mts"))
        packetSize_ = 192;
    else if (endsWith(name, ".ts"))
        packetSize_ = 188;
    else
        return fail("output \"" + outputPath_ +
                    "\" names a folder output (no .m2ts, .mts or .ts at its end), which this "
                    "tsMuxeR stand-in does not write");
    struct stat sb;
    if (::stat(outputPath_.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode))
        return fail("output \"" + outputPath_ + "\" is a folder");
    return true;
}

bool Mux::checkTracks() {
    // Indexed by Kind, which has four values.
    int perKind[4] = {0, 0, 0, 0};
    for (const TrackLine& line : meta_.tracks) {
        Track t;
        t.line = &line;
        t.codec = findCodec(line.codec);
        if (!t.codec)
            return fail(lineRef(line) + "unknown codec identifier");
        if (t.codec->kind == Kind::Text)
            return fail(lineRef(line) +
                        "text subtitles would have to be rendered into bitmaps, which this "
                        "tsMuxeR stand-in does not do; give them as a PGS (.sup) file instead");
        if (!line.lang.empty() && !validLanguage(line.lang))
            return fail(lineRef(line) + "language \"" + line.lang +
                        "\" is not a three-letter ISO 639-2 code");
        // The limit also keeps the PID ranges handed out in createOutput apart: 32 video tracks
        // from 0x1011 end at 0x1030, well below the first audio PID 0x1100.
        if (++perKind[static_cast<int>(t.codec->kind)] > kMaxPerKind)
            return fail(lineRef(line) + "more than 32 tracks of one kind");
        // Microseconds to 90 kHz ticks: a shift of -120 ms is -120000 * 9 / 100 = -10800.
        t.shift90 = line.timeshiftUs * 9 / 100;
        tracks_.push_back(t);
    }
    // Tracks with the same file list are read together, in one pass over the files.
    for (size_t i = 0; i < tracks_.size(); ++i) {
        Track& t = tracks_[i];
        // The lists must match name for name and in the same order to share a chain.
        for (size_t c = 0; c < chains_.size(); ++c)
            if (chains_[c].files == t.line->files)
                t.chain = static_cast<int>(c);
        if (t.chain < 0) {
            chains_.emplace_back();
            chains_.back().files = t.line->files;
            t.chain = static_cast<int>(chains_.size() - 1);
        }
        chains_[t.chain].tracks.push_back(static_cast<int>(i));
        // Known only now that the line's file list has been tied to its track.
        if (t.codec->kind == Kind::Pgs && t.line->files.size() > 1)
            return fail(lineRef(*t.line) + "joining subtitle files is not supported");
    }
    return true;
}

// Chooses the stream of one file for a track and records its index and time base in `seg`. With a
// track number, the stream must exist and suit the codec; without one, the first suitable stream
// is taken. AC-3 cores are passed over in both searches and come in only through the TrueHD branch
// below.
bool Mux::resolveStream(Track& t, AVFormatContext* fmt, const std::string& file, Segment& seg) {
    const TrackLine& line = *t.line;
    const bool ts = isTransportStream(fmt);
    int found = -1;
    if (line.hasTrack) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            if (trackNumber(fmt, static_cast<int>(i)) == line.track &&
                !isTrueHdCore(fmt, static_cast<int>(i))) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0)
            return fail(lineRef(line) + "track " + std::to_string(line.track) + " not found in \"" +
                        file + "\"");
        if (!codecAccepts(*t.codec, fmt->streams[found]->codecpar->codec_id))
            return fail(lineRef(line) + "track " + std::to_string(line.track) + " of \"" + file +
                        "\" is " + codecName(fmt->streams[found]->codecpar->codec_id) +
                        ", not a stream for " + line.codec);
    } else {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            if (!isTrueHdCore(fmt, static_cast<int>(i)) &&
                codecAccepts(*t.codec, fmt->streams[i]->codecpar->codec_id)) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0)
            return fail(lineRef(line) + "\"" + file + "\" has no stream for " + line.codec);
    }
    // A TrueHD PID of a transport stream may carry an AC-3 core, which is read as a second
    // stream with the same PID (present, without parameters, even when there is no core);
    // the two cannot be written back into one PID here.
    if (ts && fmt->streams[found]->codecpar->codec_id == AV_CODEC_ID_TRUEHD) {
        // A sample rate tells a real core from the empty placeholder stream.
        int core = -1;
        for (unsigned i = found + 1; i < fmt->nb_streams; ++i)
            if (isTrueHdCore(fmt, static_cast<int>(i)) &&
                fmt->streams[i]->id == fmt->streams[found]->id &&
                fmt->streams[i]->codecpar->sample_rate > 0)
                core = static_cast<int>(i);
        if (core >= 0) {
            if (!line.hasOption("down-to-ac3"))
                return fail(lineRef(line) + "TrueHD with an AC-3 core cannot be remuxed by this "
                                            "tsMuxeR stand-in; add down-to-ac3 to keep the core");
            // From here on the track is the AC-3 core. Its codec id is then AC-3, so
            // checkTrackOptions accepts down-to-ac3 without adding a filter.
            found = core;
            t.trueHdCore = true;
        }
    }
    // Tracks of one chain resolve file by file in the same order, so the others' segments
    // for this file are already there.
    const size_t fileIndex = t.segs.size();
    // Catches, for example, two A_AC3 lines without a track number, which would both pick the
    // first Dolby stream.
    for (const Track& other : tracks_)
        if (&other != &t && other.chain == t.chain && other.segs.size() > fileIndex &&
            other.segs[fileIndex].stream == found)
            return fail(lineRef(line) + "the same stream of \"" + file + "\" is listed twice");
    seg.stream = found;
    seg.tb = fmt->streams[found]->time_base;
    return true;
}

// Checks a track's options against the stream of its first file. An option is ignored because it
// changes nothing here, confirmed against the stream, turned into a bitstream filter, or refused;
// unknown ones are refused too, so that a misspelt option does not pass unnoticed.
bool Mux::checkTrackOptions(Track& t, const AVStream* st) {
    const TrackLine& line = *t.line;
    const AVCodecParameters* par = st->codecpar;
    const Kind kind = t.codec->kind;
    std::vector<std::string> filters;
    for (const auto& opt : line.options) {
        const std::string& key = opt.first;
        const std::string& value = opt.second;
        if (kind == Kind::Video && (key == "insertSEI" || key == "contSPS")) {
            // Parameter sets stay in the stream (and are put before every key frame when a
            // source keeps them apart); no timing SEI is added.
        } else if (kind == Kind::Pgs && key == "fps") {
            // Graphics are timed by their own time stamps.
        } else if (kind == Kind::Video && key == "fps") {
            double want = 0;
            if (!parseDecimal(value, want) || want <= 0)
                return fail(lineRef(line) + "invalid frame rate \"" + value + "\"");
            AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            // The option may confirm the rate but not change it. The 0.5 % margin lets 24 stand
            // for 23.976 (0.024 apart, 0.12 allowed) and refuses 25 (1.024 apart, 0.125 allowed).
            if (r.num > 0 && r.den > 0 && std::fabs(av_q2d(r) - want) > 0.005 * want)
                return fail(lineRef(line) + "the stream runs at " + frameRateText(r) +
                            " frames per second; changing it to " + value +
                            " is not supported by this tsMuxeR stand-in");
        } else if (kind == Kind::Video && key == "level") {
            double want = 0;
            if (!parseDecimal(value, want) || want <= 0)
                return fail(lineRef(line) + "invalid level \"" + value + "\"");
            // H.264 stores the level times ten, so "4.1" becomes 41. Rounding guards against a
            // product just below the whole number.
            const int idc = static_cast<int>(std::lround(want * 10));
            if (par->codec_id == AV_CODEC_ID_H264) {
                if (idc != par->level)
                    filters.push_back("h264_metadata=level=" + std::to_string(idc));
            } else {
                return fail(lineRef(line) + "setting the level of " + codecName(par->codec_id) +
                            " video is not supported by this tsMuxeR stand-in");
            }
        } else if (kind == Kind::Video && key == "ar") {
            // Takes "16:9" or a plain number such as "1.85"; anything unreadable leaves 0 and is
            // refused.
            double want = 0;
            const size_t colon = value.find(':');
            double a = 0, b = 0;
            if (colon != std::string::npos && parseDecimal(value.substr(0, colon), a) &&
                parseDecimal(value.substr(colon + 1), b) && b > 0)
                want = a / b;
            else if (!parseDecimal(value, want))
                want = 0;
            if (want <= 0)
                return fail(lineRef(line) + "invalid aspect ratio \"" + value + "\"");
            AVRational sar =
                par->sample_aspect_ratio.num > 0 ? par->sample_aspect_ratio : AVRational{1, 1};
            // Display shape is pixel shape times picture size: 720x576 with 64:45 pixels gives
            // 1.778, which matches 16:9 within the 2 % margin.
            const double have = par->height > 0 ? av_q2d(sar) * par->width / par->height : 0;
            if (have <= 0 || std::fabs(have - want) > 0.02 * want)
                return fail(lineRef(line) + "changing the aspect ratio is not supported by this "
                                            "tsMuxeR stand-in");
        } else if (kind == Kind::Audio && key == "down-to-dts") {
            if (par->codec_id != AV_CODEC_ID_DTS)
                return fail(lineRef(line) + "down-to-dts needs a DTS stream");
            // A plain DTS stream already is its own core and passes unfiltered.
            if (isDtsHd(par))
                filters.push_back("dca_core");
        } else if (kind == Kind::Audio && key == "down-to-ac3") {
            // The filter is chosen from the codec id alone; whether the stream really has a core
            // shows in emit, which looks at the filtered packets.
            if (par->codec_id == AV_CODEC_ID_EAC3)
                filters.push_back("eac3_core");
            else if (par->codec_id == AV_CODEC_ID_TRUEHD && !t.trueHdCore)
                return fail(lineRef(line) + "this TrueHD stream has no AC-3 core");
            else if (par->codec_id != AV_CODEC_ID_AC3 && par->codec_id != AV_CODEC_ID_TRUEHD)
                return fail(lineRef(line) + "down-to-ac3 needs a Dolby stream");
        } else if (key == "delPulldown" || key == "restoreCrop") {
            return fail(lineRef(line) + key + " is not supported by this tsMuxeR stand-in");
        } else if (key == "mplsFile") {
            return fail(lineRef(line) +
                        "reading tracks through a playlist (mplsFile) is not supported by this "
                        "tsMuxeR stand-in");
        } else {
            return fail(lineRef(line) + "option \"" + key +
                        "\" is unknown or does not apply to "
                        "this track");
        }
    }
    // Commas separate the filters in the form that av_bsf_list_parse_str reads.
    for (const std::string& f : filters)
        t.filterChain += (t.filterChain.empty() ? "" : ",") + f;
    return true;
}

// First pass over the sources: picks streams, checks options and measures start times, then closes
// each file. The second pass reopens them and relies on the stream indexes found here, so all the
// files of a chain are resolved before any packet is written.
bool Mux::resolveSources() {
    struct stat outStat;
    const bool outExists = ::stat(outputPath_.c_str(), &outStat) == 0;
    for (size_t ci = 0; ci < chains_.size(); ++ci) {
        Chain& c = chains_[ci];
        for (size_t fi = 0; fi < c.files.size(); ++fi) {
            const std::string& file = c.files[fi];
            struct stat sb;
            // Device and inode are compared because one file can be reached by several names.
            // Opening the output truncates it, which would destroy the source.
            if (outExists && ::stat(file.c_str(), &sb) == 0 && sb.st_dev == outStat.st_dev &&
                sb.st_ino == outStat.st_ino)
                return fail("the output \"" + outputPath_ + "\" is the source file \"" + file +
                            "\"; it would be overwritten");
            std::string err;
            AVFormatContext* fmt = openSource(file, err);
            if (!fmt) {
                const Track& first = tracks_[c.tracks.front()];
                return fail(lineRef(*first.line) + err);
            }
            // An unknown size counts as 0, so it adds nothing to the progress total.
            c.sizes.push_back(avio_size(fmt->pb) > 0 ? avio_size(fmt->pb) : 0);
            totalBytes_ += c.sizes.back();
            std::vector<bool> wanted(fmt->nb_streams, false);
            // Errors inside the loop set this flag instead of returning, so that closeSource below
            // still runs.
            bool ok = true;
            for (int ti : c.tracks) {
                Track& t = tracks_[ti];
                Segment seg;
                if (!resolveStream(t, fmt, file, seg)) {
                    ok = false;
                    break;
                }
                const AVStream* st = fmt->streams[seg.stream];
                // The first file decides options, language and parameters for the whole track;
                // later files only have to carry the same codec.
                if (fi == 0) {
                    t.sourceCodec = st->codecpar->codec_id;
                    if (!checkTrackOptions(t, st)) {
                        ok = false;
                        break;
                    }
                    // The language of the track line comes first, then a valid three-letter tag of
                    // the source. "und", meaning undetermined, is treated as no language.
                    const AVDictionaryEntry* l = av_dict_get(st->metadata, "language", nullptr, 0);
                    t.lang = !t.line->lang.empty()            ? t.line->lang
                             : (l && validLanguage(l->value)) ? std::string(l->value)
                                                              : std::string();
                    if (t.lang == "und")
                        t.lang.clear();
                    // A copy is needed because the source is closed before the output is set up.
                    t.par = avcodec_parameters_alloc();
                    avcodec_parameters_copy(t.par, st->codecpar);
                } else if (st->codecpar->codec_id != t.sourceCodec) {
                    fail(lineRef(*t.line) + "\"" + file + "\" holds " +
                         codecName(st->codecpar->codec_id) + " where the first file holds " +
                         codecName(t.sourceCodec) + "; joined files must match");
                    ok = false;
                    break;
                }
                // Subtitle files count from the start of the film; every other track is
                // placed by its time shift, which the probe reports as its delay.
                if (isSupFile(fmt))
                    seg.origin = 0;
                if (t.codec->kind == Kind::Video) {
                    AVRational r =
                        st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
                    // Without a known rate, 25 frames per second stands in.
                    if (r.num <= 0 || r.den <= 0)
                        r = {25, 1};
                    // One frame in source ticks: at 25 fps, 40 in milliseconds or 3600 at 90 kHz.
                    // The minimum of 1 matters because a value above 0 marks a video segment in
                    // the code below.
                    seg.frameTicks = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(r), seg.tb));
                    seg.reorders = st->codecpar->video_delay > 0;
                    // Only video needs the scan for decoding times; the other tracks take their
                    // origin from the first packet in emit.
                    wanted[seg.stream] = true;
                }
                // Appended in file order, so that segs[fi] is this file's segment.
                t.segs.push_back(seg);
            }
            if (ok) {
                // Video begins at the demuxer's start time, the earliest frame shown; every
                // other track at its first packet, found while muxing.
                constexpr int64_t kMaxScan = 64 * 1024 * 1024;
                const std::vector<StreamStart> starts = readStreamStarts(fmt, wanted, kMaxScan);
                for (int ti : c.tracks) {
                    Segment& seg = tracks_[ti].segs[fi];
                    const StreamStart& s = starts[seg.stream];
                    if (seg.frameTicks > 0 && seg.origin == AV_NOPTS_VALUE)
                        seg.origin = fmt->streams[seg.stream]->start_time != AV_NOPTS_VALUE
                                         ? fmt->streams[seg.stream]->start_time
                                         : s.firstPts;
                    // Estimates the very first decoding time when the source leaves it out. With
                    // millisecond ticks, firstDts 0 on the third packet (dtsIndex 2) and 40 ticks
                    // a frame, decoding starts at 0 - 2 * 40 = -80. With origin 0 that is a lead
                    // of 80 ms, or 7200 ticks at 90 kHz.
                    if (s.firstDts != AV_NOPTS_VALUE && seg.frameTicks > 0) {
                        seg.firstDts = s.firstDts;
                        seg.dtsIndex = s.dtsIndex;
                        const int64_t first = s.firstDts - s.dtsIndex * seg.frameTicks;
                        if (seg.origin != AV_NOPTS_VALUE && first < seg.origin)
                            seg.lead90 = av_rescale_q(seg.origin - first, seg.tb, kTb90k);
                    }
                }
            }
            closeSource(fmt);
            if (!ok)
                return false;
        }
    }
    // A track begins at base + shift and decodes from `lead` before that, so the base must be at
    // least lead - shift for each track. A video lead of 7200 and an audio shift of -10800 give a
    // base of 10800: audio starts at 0 and video decoding at 3600.
    for (const Track& t : tracks_)
        base90_ = std::max(base90_, t.segs.front().lead90 - t.shift90);
    return true;
}

// Prepares the muxer, the filters and the output streams in memory; no file is touched yet, so a
// failure here leaves an existing output as it was.
bool Mux::createOutput() {
    int ret = avformat_alloc_output_context2(&out_, nullptr, "mpegts", nullptr);
    if (ret < 0 || !out_)
        return fail("cannot set up the transport stream writer (" + avErrorText(ret) + ")");
    av_dict_set(&out_->metadata, "service_provider", "bdforge", 0);
    av_dict_set(&out_->metadata, "service_name", "tsMuxeR stand-in", 0);
    // In microseconds: packets wait at most about a second's worth for a stream that has none, as
    // happens with sparse subtitles.
    out_->max_interleave_delta = 1000000;
    // Room between clock and decoding times for the decoder buffers, as players expect.
    out_->max_delay = 700000;
    // Next free PID, indexed by Kind. Three entries are enough, since checkTracks has turned text
    // tracks away.
    int next[3] = {0x1011, 0x1100, 0x1200};
    // Streams are created by kind, not in meta file order, so a track's outIndex can differ from
    // its place in tracks_.
    for (Kind kind : {Kind::Video, Kind::Audio, Kind::Pgs}) {
        for (Track& t : tracks_) {
            if (t.codec->kind != kind)
                continue;
            if (!t.filterChain.empty()) {
                ret = av_bsf_list_parse_str(t.filterChain.c_str(), &t.bsf);
                if (ret >= 0) {
                    // The filter reads its input parameters and time base during av_bsf_init, so
                    // they have to be set first; par_out is valid only afterwards.
                    avcodec_parameters_copy(t.bsf->par_in, t.par);
                    t.bsf->time_base_in = t.segs.front().tb;
                    ret = av_bsf_init(t.bsf);
                }
                if (ret < 0)
                    return fail(lineRef(*t.line) + "cannot set up the filter \"" + t.filterChain +
                                "\" (" + avErrorText(ret) + ")");
                // The output must describe the filtered stream. The two corrections below make the
                // parameters name the extracted core, which also stops openOutputFile from
                // announcing DTS-HD.
                avcodec_parameters_copy(t.par, t.bsf->par_out);
                if (t.filterChain.find("eac3_core") != std::string::npos)
                    t.par->codec_id = AV_CODEC_ID_AC3;
                if (t.filterChain.find("dca_core") != std::string::npos)
                    t.par->profile = FF_PROFILE_DTS;
            }
            AVStream* st = avformat_new_stream(out_, nullptr);
            if (!st)
                return fail("out of memory");
            avcodec_parameters_copy(st->codecpar, t.par);
            // A tag belongs to the source container; 0 lets the muxer choose its own.
            st->codecpar->codec_tag = 0;
            st->time_base = kTb90k;
            t.pid = next[static_cast<int>(kind)]++;
            st->id = t.pid;
            t.outIndex = st->index;
            if (!t.lang.empty())
                av_dict_set(&st->metadata, "language", t.lang.c_str(), 0);
        }
    }
    return true;
}

bool Mux::openOutputFile() {
    fd_ = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return fail("cannot create \"" + outputPath_ + "\": " + std::strerror(errno));
    // Set as soon as the file exists, so that a failure from here on removes it.
    outputCreated_ = true;
    sink_ = new TsSink(fd_, packetSize_);
    for (const Track& t : tracks_) {
        if (t.codec->kind != Kind::Video && !t.lang.empty())
            sink_->setLanguage(t.pid, t.lang);
        // In the 192-byte format DTS-HD gets a stream type of its own, 0x86 for the master audio
        // profile and 0x85 for the other two. A track reduced by dca_core carries the plain
        // profile by now and is left out.
        if (packetSize_ == 192 && isDtsHd(t.par))
            sink_->setStreamType(t.pid, t.par->profile == FF_PROFILE_DTS_HD_MA ? 0x86 : 0x85);
    }
    const int bufSize = 192 * 1024;
    // FFmpeg may replace or free this buffer, so it must come from av_malloc. Once the I/O context
    // exists it owns the buffer, and cleanup frees whatever the context then holds.
    unsigned char* buf = static_cast<unsigned char*>(av_malloc(bufSize));
    if (!buf)
        return fail("out of memory");
    out_->pb = avio_alloc_context(buf, bufSize, 1, sink_, nullptr, &TsSink::write, nullptr);
    if (!out_->pb) {
        av_free(buf);
        return fail("out of memory");
    }
    // Marks the I/O context as supplied by us, which leaves closing it to cleanup.
    out_->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "mpegts_m2ts_mode", packetSize_ == 192 ? "1" : "0", 0);
    av_dict_set(&opts, "mpegts_pmt_start_pid", "256", 0);
    // Kilobits to bits per second: 35000 becomes 35000000. Without --cbr the muxer is given no
    // fixed rate.
    if (meta_.mux.cbr)
        av_dict_set_int(&opts, "muxrate", std::llround(meta_.mux.cbrBitrateKbps * 1000.0), 0);
    const int ret = avformat_write_header(out_, &opts);
    // avformat_write_header leaves unused options in the dictionary, so it has to be freed
    // whatever the result.
    av_dict_free(&opts);
    if (ret < 0)
        return fail("cannot start the output (" + avErrorText(ret) + ")");
    return true;
}

// Moves a chain to its next file, or marks it done behind the last one. Since `file` starts at -1,
// the first call opens file 0.
bool Mux::openNextFile(Chain& c) {
    closeSource(c.fmt);
    if (c.file >= 0)
        c.bytesBefore += c.sizes[c.file];
    ++c.file;
    c.streamToTrack.clear();
    if (c.file >= static_cast<int>(c.files.size())) {
        c.done = true;
        return true;
    }
    std::string err;
    c.fmt = openSource(c.files[c.file], err);
    if (!c.fmt)
        return fail(err);
    c.fmt->interrupt_callback.callback = interruptCallback;
    for (int ti : c.tracks) {
        Track& t = tracks_[ti];
        const Segment& seg = t.segs[c.file];
        // The index comes from the first pass, and the file may have been replaced since then.
        if (seg.stream >= static_cast<int>(c.fmt->nb_streams))
            return fail("\"" + c.files[c.file] + "\" changed while it was being muxed");
        c.streamToTrack[seg.stream] = ti;
        // emit compares this count with dtsIndex, which is also counted from the start of a file.
        t.packetsInSeg = 0;
        // A track goes on where its part of the previous file ended.
        t.seg = c.file;
        // The first file starts at the common base plus the track's shift. Later files start at
        // the track's own end, or again at the base if nothing has been placed so far.
        t.segStart90 = c.file == 0 ? base90_ + t.shift90
                                   : (t.end90 == INT64_MIN ? base90_ + t.shift90 : t.end90);
        // refill has told the filter that its stream ended; a flush makes it take packets again.
        if (t.bsf)
            av_bsf_flush(t.bsf);
    }
    return true;
}

// Puts a source packet of a track, timed for the output, into the chain's queue.
bool Mux::emit(Track& t, AVPacket* pkt) {
    Segment& seg = t.segs[t.seg];
    // Counted for each packet that arrives, even one dropped below, so that it stays in step with
    // the scan of the first pass.
    const int index = t.packetsInSeg++;
    // The core filter passes E-AC-3 that has no AC-3 core through as it is.
    if (t.filterChain.find("eac3_core") != std::string::npos &&
        (pkt->size < 6 || pkt->data[0] != 0x0B || pkt->data[1] != 0x77 || (pkt->data[5] >> 3) > 10))
        return fail(lineRef(*t.line) + "this E-AC-3 stream has no AC-3 core for down-to-ac3");
    // With firstDts 0, dtsIndex 2 and 40 ticks a frame, packets 0 and 1 get the decoding times -80
    // and -40, the same estimate on which lead90 rests.
    const bool video = t.codec->kind == Kind::Video;
    // Containers that reorder frames leave the first decoding times out: count them back
    // from the first one given, a frame apart.
    if (pkt->dts == AV_NOPTS_VALUE && video && seg.firstDts != AV_NOPTS_VALUE &&
        index < seg.dtsIndex)
        pkt->dts = seg.firstDts - (seg.dtsIndex - index) * seg.frameTicks;
    // Audio and subtitles are shown in decoding order, so one time can serve for both.
    if (pkt->dts == AV_NOPTS_VALUE && !video)
        pkt->dts = pkt->pts;
    if (pkt->pts == AV_NOPTS_VALUE)
        pkt->pts = pkt->dts;
    // Distance used when a time has to be invented: one frame for video, 3600 ticks at 25 fps, and
    // a single tick for anything else.
    const int64_t step =
        video ? std::max<int64_t>(1, av_rescale_q(seg.frameTicks, seg.tb, kTb90k)) : 1;
    int64_t dts, pts;
    // From here on the times are output times. Three cases follow: video without usable times, a
    // packet without a time amid timed ones, and the normal case.
    if (pkt->pts == AV_NOPTS_VALUE && video && (seg.firstDts == AV_NOPTS_VALUE || index == 0)) {
        // Raw video streams carry no times: frames follow one another, which gives the
        // display times only where no frame is reordered.
        if (seg.reorders)
            return fail(lineRef(*t.line) + "\"" + chains_[t.chain].files[t.seg] +
                        "\" carries no time stamps and reorders its frames; give it in a "
                        "container such as .m2ts, .mkv or .mp4");
        // The first frame goes to the segment's start and each further one a frame later; a joined
        // file carries on from the last decoding time.
        dts = pts = t.lastDts90 == INT64_MIN ? t.segStart90 : t.lastDts90 + step;
    } else if (pkt->pts == AV_NOPTS_VALUE) {
        if (t.lastDts90 == INT64_MIN)
            return true; // nothing to place it by before the first timed packet
        dts = pts = t.lastDts90 + step;
    } else {
        // Tracks without an origin start with their first timed packet, whatever its time in the
        // source.
        if (seg.origin == AV_NOPTS_VALUE)
            seg.origin = pkt->pts;
        // With millisecond ticks, origin 1000, segStart90 7200 and a packet at 1040, the 40 ms
        // become 3600 and the output time is 10800.
        pts = av_rescale_q(pkt->pts - seg.origin, seg.tb, kTb90k) + t.segStart90;
        if (pkt->dts != AV_NOPTS_VALUE)
            dts = av_rescale_q(pkt->dts - seg.origin, seg.tb, kTb90k) + t.segStart90;
        else
            dts = t.lastDts90 != INT64_MIN ? t.lastDts90 + step : pts;
    }
    // Keep decoding times rising: the muxer refuses anything else. Graphics segments of one
    // display set share their time.
    const bool sub = t.codec->kind == Kind::Pgs;
    // A time that does not rise is moved to one tick after the last; for graphics an equal time is
    // allowed, and a smaller one is raised to the last.
    if (t.lastDts90 != INT64_MIN && (sub ? dts < t.lastDts90 : dts <= t.lastDts90))
        dts = sub ? t.lastDts90 : t.lastDts90 + 1;
    if (dts < 0)
        dts = 0;
    // A frame cannot be shown before it is decoded, and the adjustments above may have pushed dts
    // past pts.
    if (pts < dts)
        pts = dts;
    t.lastDts90 = dts;
    const int64_t duration = pkt->duration > 0 ? av_rescale_q(pkt->duration, seg.tb, kTb90k) : 0;
    // The maximum is needed because, with reordered video, the last packet decoded need not be the
    // last one shown.
    t.end90 = std::max(t.end90, pts + duration);

    Chain& c = chains_[t.chain];
    // Copies a slice of the packet into a packet of its own with the times worked out above, so
    // the pieces of one display set share them.
    auto push = [&](const uint8_t* data, int size) -> bool {
        AVPacket* o = av_packet_alloc();
        if (!o || av_new_packet(o, size) < 0) {
            av_packet_free(&o);
            return fail("out of memory");
        }
        std::memcpy(o->data, data, size);
        o->flags = pkt->flags;
        o->stream_index = t.outIndex;
        o->dts = dts;
        o->pts = pts;
        o->duration = duration;
        o->time_base = kTb90k;
        c.ready.push_back(o);
        return true;
    };
    if (sub && pkt->size > 3) {
        // One graphics segment per packet, as a disc player expects them; some containers
        // store a whole display set in one block.
        std::vector<std::pair<int, int>> parts;
        int off = 0;
        // Each segment has a type byte, a two-byte big-endian length and its payload. Length bytes
        // 00 13 (hex) make 3 + 19 = 22 bytes.
        while (off + 3 <= pkt->size) {
            const int len = 3 + ((pkt->data[off + 1] << 8) | pkt->data[off + 2]);
            if (off + len > pkt->size)
                break;
            parts.emplace_back(off, len);
            off += len;
        }
        // Split only when the segments fill the packet exactly; otherwise the data is passed on
        // whole.
        if (off == pkt->size && parts.size() > 1) {
            for (const auto& p : parts)
                if (!push(pkt->data + p.first, p.second))
                    return false;
            return true;
        }
    }
    AVPacket* o = av_packet_alloc();
    if (!o)
        return fail("out of memory");
    // Moves the data without copying and leaves pkt blank, so the caller's unref does no harm. The
    // output fields are set afterwards because the move overwrites them all.
    av_packet_move_ref(o, pkt);
    o->stream_index = t.outIndex;
    o->dts = dts;
    o->pts = pts;
    o->duration = duration;
    o->time_base = kTb90k;
    c.ready.push_back(o);
    return true;
}

// Sends a packet to emit, through the track's filter if it has one. A filter may hold a packet
// back or return several, so its output is read until it asks for more input.
bool Mux::accept(Track& t, AVPacket* pkt) {
    if (!t.bsf)
        return emit(t, pkt);
    int ret = av_bsf_send_packet(t.bsf, pkt);
    if (ret < 0)
        return fail(lineRef(*t.line) + "filter \"" + t.filterChain + "\" failed (" +
                    avErrorText(ret) + ")");
    AVPacket* f = av_packet_alloc();
    if (!f)
        return fail("out of memory");
    bool ok = true;
    while ((ret = av_bsf_receive_packet(t.bsf, f)) >= 0) {
        ok = emit(t, f);
        av_packet_unref(f);
        if (!ok)
            break;
    }
    av_packet_free(&f);
    // EAGAIN and end of stream are the normal ways for the loop to stop; other codes are real
    // errors.
    if (ok && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        return fail(lineRef(*t.line) + "filter \"" + t.filterChain + "\" failed (" +
                    avErrorText(ret) + ")");
    return ok;
}

// Reads until the chain has a packet ready or has run out of files. This is what lets muxAll
// compare the chains: after it, an empty queue means a finished chain.
bool Mux::refill(Chain& c) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return fail("out of memory");
    bool ok = true;
    while (ok && c.ready.empty() && !c.done) {
        // A signal becomes an ordinary failure here, so run() cleans up and removes the partial
        // output.
        if (g_stopRequested) {
            ok = fail("interrupted");
            break;
        }
        const int ret = av_read_frame(c.fmt, pkt);
        // A read error at the end of the data counts as the end of the file.
        if (ret == AVERROR_EOF || (ret < 0 && avio_feof(c.fmt->pb))) {
            for (int ti : c.tracks) {
                Track& t = tracks_[ti];
                if (t.bsf) {
                    // The null packet makes the filter give up what it still holds. This has to
                    // happen before openNextFile, because emit places these packets by the old
                    // segment.
                    av_bsf_send_packet(t.bsf, nullptr);
                    AVPacket* f = av_packet_alloc();
                    while (ok && f && av_bsf_receive_packet(t.bsf, f) >= 0) {
                        ok = emit(t, f);
                        av_packet_unref(f);
                    }
                    av_packet_free(&f);
                }
            }
            if (ok)
                ok = openNextFile(c);
            continue;
        }
        if (ret < 0) {
            ok = fail("reading \"" + c.files[c.file] + "\" failed (" + avErrorText(ret) + ")");
            break;
        }
        // Packets of streams that no track asked for are dropped here.
        const auto it = c.streamToTrack.find(pkt->stream_index);
        if (it != c.streamToTrack.end())
            ok = accept(tracks_[it->second], pkt);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return ok;
}

void Mux::progress(bool final) {
    int64_t done = 0;
    for (const Chain& c : chains_) {
        done += c.bytesBefore;
        if (c.fmt && c.fmt->pb)
            done += std::max<int64_t>(0, avio_tell(c.fmt->pb));
    }
    double percent = final ? 100.0 : totalBytes_ > 0 ? 100.0 * done / totalBytes_ : 0.0;
    // Held at 99.9 until the final call, so that "100.0%" appears only after the output has been
    // closed.
    percent = std::min(percent, final ? 100.0 : 99.9);
    const auto now = std::chrono::steady_clock::now();
    if (!final && (now - lastPrint_ < std::chrono::milliseconds(250) ||
                   std::floor(percent * 10) <= std::floor(lastPercent_ * 10)))
        return;
    lastPrint_ = now;
    lastPercent_ = percent;
    std::printf("%.1f%% complete\n", percent);
    std::fflush(stdout);
}

// Merges the chains: each needs a packet at the front, then the one with the earliest decoding
// time is written. Within a chain the queue order is kept, and FFmpeg interleaves the streams
// further.
bool Mux::muxAll() {
    for (Chain& c : chains_)
        if (!openNextFile(c))
            return false;
    std::printf("0.0%% complete\n");
    std::fflush(stdout);
    AVPacket* pkt = nullptr;
    while (true) {
        for (Chain& c : chains_)
            if (!refill(c))
                return false;
        Chain* next = nullptr;
        // All times are in 90 kHz ticks by now and compare directly; on a tie the earlier chain
        // goes first.
        for (Chain& c : chains_)
            if (!c.ready.empty() && (!next || c.ready.front()->dts < next->ready.front()->dts))
                next = &c;
        if (!next)
            break;
        pkt = next->ready.front();
        next->ready.pop_front();
        // Counted before writing, because av_interleaved_write_frame takes over the packet's
        // contents and leaves it blank.
        ++packetsOut_[pkt->stream_index];
        const int ret = av_interleaved_write_frame(out_, pkt);
        av_packet_free(&pkt);
        if (ret < 0)
            return fail("writing \"" + outputPath_ + "\" failed (" +
                        avErrorText(sink_->error() ? AVERROR(sink_->error()) : ret) + ")");
        progress(false);
    }
    // A subtitle track may rightly be empty; video or audio without a single packet is an error.
    for (const Track& t : tracks_)
        if (t.codec->kind != Kind::Pgs && packetsOut_[t.outIndex] == 0)
            return fail(lineRef(*t.line) + "no data of this track could be read");
    // The data passes through three stages, each emptied in turn: the muxer by the trailer,
    // FFmpeg's buffer by avio_flush, and the sink by its own flush.
    int ret = av_write_trailer(out_);
    if (ret >= 0)
        avio_flush(out_->pb);
    if (ret < 0 || out_->pb->error < 0 || !sink_->flush())
        return fail("writing \"" + outputPath_ + "\" failed (" +
                    (sink_->error() ? std::string(std::strerror(sink_->error()))
                                    : avErrorText(ret < 0 ? ret : out_->pb->error)) +
                    ")");
    // EINVAL and EROFS mean that the target does not support syncing, not that data was lost.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        return fail("writing \"" + outputPath_ + "\" failed (" + std::strerror(errno) + ")");
    // Forgotten before closing, so that cleanup does not close the same number again. The result
    // of close matters, as some file systems report write errors only then.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        return fail("writing \"" + outputPath_ + "\" failed (" + std::strerror(errno) + ")");
    progress(true);
    return true;
}

// Runs after a failure and again from the destructor, so what it releases is also reset. The order
// matters: the I/O context refers to the sink, and the sink to the descriptor.
void Mux::cleanup() {
    for (Chain& c : chains_) {
        closeSource(c.fmt);
        for (AVPacket* p : c.ready)
            av_packet_free(&p);
        c.ready.clear();
    }
    for (Track& t : tracks_) {
        av_bsf_free(&t.bsf);
        avcodec_parameters_free(&t.par);
    }
    if (out_) {
        if (out_->pb) {
            // Frees the context's current buffer, which need not be the one allocated in
            // openOutputFile.
            av_freep(&out_->pb->buffer);
            avio_context_free(&out_->pb);
        }
        avformat_free_context(out_);
        out_ = nullptr;
    }
    delete sink_;
    sink_ = nullptr;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Runs the steps in their required order, each building on the one before, and returns the exit
// status: 0 on success, 1 after a failure with its message on standard error.
int Mux::run() {
    std::printf("%s\n", kBanner);
    bool ok =
        readMeta() && checkOutputName() && checkTracks() && resolveSources() && createOutput();
    if (ok) {
        // Lists which PID each track received, in meta file order.
        for (const Track& t : tracks_) {
            std::string files;
            for (const std::string& f : t.line->files)
                files += (files.empty() ? "\"" : "+\"") + f + "\"";
            std::printf("%s, %s -> PID 0x%04X%s%s\n", t.line->codec.c_str(), files.c_str(), t.pid,
                        t.lang.empty() ? "" : ", language ", t.lang.c_str());
        }
        std::fflush(stdout);
        lastPrint_ = std::chrono::steady_clock::now();
        ok = openOutputFile() && muxAll();
    }
    if (!ok) {
        // Releases the descriptor before the file is deleted. If the output was never opened, a
        // file already at that path is left alone.
        cleanup();
        if (outputCreated_)
            ::unlink(outputPath_.c_str());
        std::fprintf(stderr, "%s\n", error_.c_str());
        return 1;
    }
    std::printf("Muxing finished: \"%s\"\n", outputPath_.c_str());
    return 0;
}

} // namespace

// A Mux object serves one run; on success its destructor releases what is still held.
int runMux(const std::string& metaPath, const std::string& outputPath) {
    Mux mux(metaPath, outputPath);
    return mux.run();
}

} // namespace standin
