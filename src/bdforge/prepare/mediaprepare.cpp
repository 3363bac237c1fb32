/*
 * Turns one media file, or one still picture, plus extra audio and subtitle inputs into a single
 * Blu-ray transport stream. A run plans the streams, opens the inputs, builds a list of tracks,
 * starts the output, and then reads packets from whichever input is furthest behind. Each packet
 * is first put on its input's continuous time line. It is then either copied on the 90 kHz clock
 * or sent through decoder, filter graph and encoder, and both ways end in one writer. The first
 * failure is kept in the object and stops the later steps, and a failed run deletes the output it
 * created.
 */
#include <bdforge/prepare/mediaprepare.h>

#include "m2tssink_p.h"
#include "prepare_p.h"
#include "subtitledraw_p.h"
#include "ultrahdvideo_p.h"

#include <bdforge/util/bdcodes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

using namespace prep;

namespace {

// Packets reach writePacket() with their times already in this base; its error message divides by
// 90000 to give seconds.
constexpr AVRational kTb90k = {1, 90000};
// The disc's limits for video: 40 Mb/s peak out of a 30 Mbit buffer.
const int kMaxVideoKbps = 40000;
// At the peak rate this buffer holds 30000 / 40000 = 0.75 s of video.
const int kVideoBufferKbit = 30000;
// A stream's time may step back a little (reordered pictures without decoding
// times) or pause; beyond these it has jumped (joined files, damage) and the
// input is put back on one continuous time line. Microseconds.
const int64_t kMaxStepBack = 500000;
// Also the largest lead of presentation time over decoding time that restamp() believes.
const int64_t kMaxStepAhead = 5000000;

// Tracks are copied into m_tracks and moved about by the sort in openOutput(), so the pointers
// here are plain and have no destructor behind them. cleanup() frees the decoder, encoder and
// graph once; `in` belongs to the input's context and `out` to the output's.
struct Track {
    int input = 0;   // 0 the main input, then the audio inputs
    int source = -1; // stream number in its input
    StreamKind kind = StreamKind::Other;
    bool copy = true;
    int pid = 0;
    std::string language;
    bool forced = false; // PGS: every composition object shown with subtitles off
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    int64_t offset = 0; // subtracted from the input's times (in the stream's time base)

    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    AudioTarget audio;
    int64_t firstSample = 0; // converted audio starts here (an audio file given an offset)
    // Copied video: times put on the frame grid, which containers with coarse
    // clocks (Matroska's milliseconds) only approximate.
    double frameTicks = 0; // one frame in 90 kHz ticks; 0 to keep the times
    // Origin of the frame grid, taken from the first copied packet that has a time, in 90 kHz
    // ticks after the offset was removed.
    int64_t gridStart = AV_NOPTS_VALUE;
    bool flushed = false;
    // The input's time line as this stream follows it: the part of the input it
    // is in (Input::shifts) and where its next packet is due, in microseconds.
    size_t segment = 0;
    int64_t nextTime = AV_NOPTS_VALUE;
    int64_t lastDts = AV_NOPTS_VALUE; // copied streams, 90 kHz, as written
    // Decoded frames: the last one's time and length in the filter's time base.
    int64_t framePts = AV_NOPTS_VALUE;
    // Together with framePts this gives the end of the stream, which flushTrack() passes to the
    // filter. Audio counts both in samples, video in the input stream's time base.
    int64_t frameDuration = 0;
};

// Copied by value into m_inputs, so it has no destructor that closes `fmt`; cleanup() does that.
// Its position in m_inputs is the number that Track::input refers to, with 0 as the main input.
struct Input {
    std::string path;
    AVFormatContext* fmt = nullptr;
    std::vector<int> trackOf; // stream number -> track, -1 for streams left out
    // Only grows, and only through packets of streams that became tracks. process() compares it
    // between inputs to decide which one is read next.
    double time = 0;          // seconds reached
    bool done = false;
    // Stays 0 where the size is unknown; used only to measure progress in bytes.
    int64_t size = 0;
    // Microseconds added to the times of each part of the input: a new part
    // begins where a stream's time jumps, and every stream joins it at its own
    // jump, so sound and picture stay together.
    std::vector<int64_t> shifts{0};
    // An index into m_tracks, so it is valid only after openOutput() has sorted them. It stays -1
    // for an input that gives subtitles alone.
    int lead = -1; // track whose time line the others are held against: video, else audio
};

// Gives the disc's coding type for a stream, or 0 for a codec with no entry. openOutput() passes
// the input's parameters for copied tracks and the encoder's for converted ones.
uint8_t discStreamType(const AVCodecParameters* par) {
    switch (par->codec_id) {
    case AV_CODEC_ID_H264:
        return BD_CODING_H264;
    case AV_CODEC_ID_HEVC:
        return BD_CODING_HEVC;
    case AV_CODEC_ID_MPEG2VIDEO:
        return BD_CODING_MPEG2_VIDEO;
    case AV_CODEC_ID_VC1:
        return BD_CODING_VC1;
    case AV_CODEC_ID_PCM_BLURAY:
        return BD_CODING_LPCM;
    case AV_CODEC_ID_AC3:
        return BD_CODING_AC3;
    case AV_CODEC_ID_DTS:
        // The DTS family shares one codec id, so only the profile tells the kinds apart; a profile
        // other than these two counts as plain DTS.
        return par->profile == FF_PROFILE_DTS_HD_MA    ? BD_CODING_DTSHD_MASTER
               : par->profile == FF_PROFILE_DTS_HD_HRA ? BD_CODING_DTSHD
                                                       : BD_CODING_DTS;
    case AV_CODEC_ID_TRUEHD:
        return BD_CODING_TRUEHD;
    case AV_CODEC_ID_EAC3:
        return BD_CODING_EAC3;
    case AV_CODEC_ID_HDMV_PGS_SUBTITLE:
        return BD_CODING_PG;
    default:
        return 0;
    }
}

// Sets the forced flag of every composition object when `segment` (type,
// 16-bit length, body; `size` bytes in all) is a presentation composition.
void markForced(uint8_t* segment, int size) {
    // The body's length without type and length field. copyPacket() cuts segments of at least 3
    // bytes, so it is never negative here.
    const int length = size - 3;
    uint8_t* body = segment + 3;
    // Picture size, rate, number, state, palette update and id, object count.
    if (segment[0] != 0x16 || length < 11)
        return;
    const int objects = body[10];
    int at = 11;
    // Both limits matter: a count larger than the body can hold ends at the body's end. With a
    // cropped first object the second starts at 11 + 16 = 27, with an uncropped one at 11 + 8 =
    // 19.
    for (int i = 0; i < objects && at + 8 <= length; ++i) {
        // The flags byte follows the 16-bit object id and the 8-bit window id; 0x40 marks the
        // object as forced and 0x80, tested below, as cropped.
        body[at + 3] |= 0x40;
        at += (body[at + 3] & 0x80) ? 16 : 8; // cropped objects carry their crop
    }
}

// One second in frames, rounded up: 23.976 gives 24 and 29.97 gives 30. Taking off 0.01 first
// keeps a rate that comes out a hair above a whole number, such as 25.000001, at 25 instead of 26.
int keyframeInterval(const BdVideoFormat& f) {
    return int(std::ceil(f.fps() - 0.01));
}

// Holds the state of one run and is meant to be used for one. It keeps a reference to the job,
// which must therefore outlive the object. Steps report errors through fail(), and run() looks at
// failed() between them instead of at each return value.
class Preparation {
public:
    Preparation(const PrepareJob& job, PrepareProgressCallback callback, void* context,
                const std::atomic<bool>* cancel)
        : m_job(job), m_callback(callback), m_context(context), m_cancel(cancel) {}
    // After run() this finds null pointers and empty lists, because cleanup() resets what it
    // frees, so the second call does nothing.
    ~Preparation() { cleanup(); }

    int run(std::string* message);

private:
    // Only the first failure counts, and the code returned is that one, not necessarily the one
    // passed in. When drainFilter() reports a cancelled run, for instance, the "Filtering failed"
    // that flushTrack() then adds changes neither code nor message.
    int fail(int code, const std::string& message) {
        if (m_message.empty()) {
            m_message = message;
            m_code = code;
        }
        return m_code;
    }
    bool failed() const { return m_code != 0; }

    int openInputs();
    int addTracks(const MediaPlan& plan, int input);
    int chooseTracks(const MediaPlan& plan);
    int addChosenTracks(const MediaPlan& plan);
    std::string drawnPath(size_t track) const;
    void removeDrawn();
    int openOutput();
    int setupVideoEncoder(Track& t, const AVFrame* frame);
    int setupVideoFilter(Track& t, const AVFrame* frame);
    int setupAudio(Track& t);
    int process();
    int readPacket(Input& in);
    void restamp(Input& in, Track& t, AVPacket* pkt);
    void keepOnTimeLine(Track& t, AVFrame* frame, AVRational tb, int64_t length);
    // Without a cancel flag the run can still be stopped by the progress callback returning false.
    bool stopped() const { return m_cancel && m_cancel->load(); }
    int copyPacket(Track& t, AVPacket* pkt);
    int decodePacket(Track& t, const AVPacket* pkt);
    int filterFrame(Track& t, AVFrame* frame);
    int drainFilter(Track& t);
    int encodeFrame(Track& t, AVFrame* frame);
    int stillFrame();
    int encodeStill(Track& t);
    int flushTrack(Track& t);
    int writePacket(const Track& t, AVPacket* pkt);
    bool reportProgress(bool final);
    void cleanup();

    const PrepareJob& m_job;
    PrepareProgressCallback m_callback;
    void* m_context;
    const std::atomic<bool>* m_cancel;

    int m_code = 0;
    std::string m_message;
    std::vector<Input> m_inputs;
    std::vector<Track> m_tracks;
    // Chosen tracks (job.tracks): planned in stream order, each from its input.
    bool m_chosen = false;
    std::vector<PlannedTrack> m_planned;
    // Entry k becomes m_inputs[k + 1], since the main input is opened first; chooseTracks() counts
    // on this before anything is opened.
    std::vector<std::string> m_extraInputs; // opened after the main input
    std::vector<int> m_plannedInput;        // per planned track: its input
    std::vector<int64_t> m_plannedStart;    // its times' zero: microseconds, kOwnStart, kMainStart
    std::string m_drawFolder;               // drawn subtitles, removed at the end
    AVFormatContext* m_out = nullptr;
    // The output's I/O context holds a bare pointer to the sink, so it must live until cleanup()
    // has freed that context.
    std::unique_ptr<M2tsSink> m_sink;
    // The open output file, or -1. process() closes it on success and cleanup() after a failure.
    int m_fd = -1;
    // Set only once the output was newly created, so that a failed run does not delete a file that
    // was there before.
    bool m_created = false;
    bool m_headerWritten = false;
    VideoTarget m_target;  // converted video
    int m_rotation = 0;    // clockwise degrees that stand the source's picture upright
    double m_duration = 0; // of the main input, seconds
    double m_audioEnd = 0; // audio inputs end here; 0 for no limit
    // Sum of the input sizes, the measure of progress where no usable duration is known.
    int64_t m_totalBytes = 0;

    // Still pictures: the scaled picture is coded once as one closed group of
    // pictures (and a shorter one for the frames a whole number of groups
    // leaves over), whose packets are then sent again, later by their length.
    AVFrame* m_still = nullptr;
    // Length of the clip in frames, at least 1. m_stillSent counts those already written, and
    // divided by the frame rate it is the picture's place on the time line.
    int64_t m_stillFrames = 0;
    int64_t m_stillSent = 0;
    int64_t m_stillGop = 0;                // frames in the repeated group
    std::vector<AVPacket*> m_stillPackets; // decoding order, encoder time base

    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastReport;
    // Video frames handed to the encoder, or for a still the repeated packets sent. It stays 0
    // when the video is copied.
    int64_t m_framesEncoded = 0;
    // The last percentage reported, the floor for the next one.
    double m_percent = 0;
};

// Opens the main input first and then the extra ones, in an order that fixes their numbers. On a
// failure the inputs opened so far are already in m_inputs, where cleanup() finds and closes them.
int Preparation::openInputs() {
    std::vector<std::string> paths{m_job.input};
    const std::vector<std::string>& more = m_chosen ? m_extraInputs : m_job.audioInputs;
    paths.insert(paths.end(), more.begin(), more.end());
    for (size_t i = 0; i < paths.size(); ++i) {
        Input in;
        in.path = paths[i];
        int code = 0;
        std::string message;
        in.fmt = openMedia(paths[i], &message, &code);
        if (!in.fmt)
            return fail(code, message);
        // A negative answer means the size is unknown and is taken as 0, so it does not reduce the
        // total.
        in.size = in.fmt->pb ? std::max<int64_t>(0, avio_size(in.fmt->pb)) : 0;
        m_totalBytes += in.size;
        // Streams count as left out until a track claims them.
        in.trackOf.assign(in.fmt->nb_streams, -1);
        m_inputs.push_back(in);
    }
    AVFormatContext* main = m_inputs[0].fmt;
    // 0 stands for an unknown duration; it switches progress to bytes and lifts the end limit for
    // added audio.
    m_duration = main->duration > 0 ? double(main->duration) / AV_TIME_BASE : 0;
    return 0;
}

// Makes tracks from one input's plan when no tracks were chosen by the caller. The main input
// gives all its kept streams, an audio input only its first kept audio stream. PIDs are left for
// openOutput().
int Preparation::addTracks(const MediaPlan& plan, int input) {
    Input& in = m_inputs[size_t(input)];
    // Times start at 0: the main input's streams keep their relation, every audio
    // input starts with the video.
    const int64_t start = in.fmt->start_time != AV_NOPTS_VALUE ? in.fmt->start_time : 0;
    bool audioTaken = false;
    for (const StreamPlan& s : plan.streams) {
        if (s.action == StreamAction::Drop)
            continue;
        // Text subtitles are drawn only for chosen tracks.
        if (s.kind == StreamKind::Subtitle && s.action != StreamAction::Copy)
            continue;
        if (input > 0 && (s.kind != StreamKind::Audio || audioTaken))
            continue;
        // Audio inputs replace the main input's own sound unless the job asks to keep it.
        if (input == 0 && s.kind == StreamKind::Audio && !m_job.audioInputs.empty() &&
            !m_job.keepInputAudio)
            continue;
        Track t;
        t.input = input;
        t.source = s.index;
        t.kind = s.kind;
        t.copy = s.action == StreamAction::Copy;
        t.language = s.language;
        t.in = in.fmt->streams[s.index];
        // The start is in microseconds and has to go into the stream's own units: 1.4 s is 1400000
        // here and 126000 in a 1/90000 time base.
        t.offset = av_rescale_q(start, AVRational{1, AV_TIME_BASE}, t.in->time_base);
        if (s.kind == StreamKind::Audio)
            t.audio = audioTarget(t.in->codecpar, m_job.settings);
        // Only coarse clocks need the grid; a transport stream's times stay as they are.
        const AVRational rate = streamRate(t.in);
        // Matroska's 1/1000 passes this test (1000 < 90000), while a transport stream's 1/90000
        // does not. At 24000/1001 pictures a second a frame is 90000 * 1001 / 24000 = 3753.75
        // ticks, which is why the length is kept as a double.
        if (s.kind == StreamKind::Video && t.copy && rate.num > 0 &&
            t.in->time_base.den < 90000 * t.in->time_base.num)
            t.frameTicks = 90000.0 / av_q2d(rate);
        // Provisional: openOutput() sorts the tracks and writes these numbers anew.
        in.trackOf[size_t(s.index)] = int(m_tracks.size());
        m_tracks.push_back(t);
        audioTaken = audioTaken || s.kind == StreamKind::Audio;
    }
    // The main input may lack sound, but a file given for its sound may not.
    if (input > 0 && !audioTaken)
        return fail(BD_PREPARE_BAD_AUDIO, "No audio stream in media file \"" + in.path + "\".");
    return 0;
}

// Where a chosen track's times start, besides a time in microseconds.
const int64_t kOwnStart = -1;  // its input's own start (an audio file starts with the video)
// Both markers are negative and so cannot be mistaken for the time 0, which chooseTracks() stores
// beside them.
const int64_t kMainStart = -2; // the main input's (drawn from one of its tracks)

// Plans the caller's tracks and decides which input each is read from, drawing text subtitles into
// files on the way. It must run before openInputs(), which opens the m_extraInputs gathered here.
// m_plannedInput and m_plannedStart get one entry per planned track, in the same order as
// m_planned.
int Preparation::chooseTracks(const MediaPlan& plan) {
    std::string message;
    const int code = planTracks(plan, m_job.tracks, m_job.settings, &m_planned, &message);
    if (code != 0)
        return fail(code, message);
    m_chosen = true;
    // The input's text tracks to draw, read in one pass over it rather than one
    // pass per track.
    std::vector<int> embedded;
    std::string embeddedFile;
    // Gathers the different text streams of one file, that of the first match. A stream wanted
    // twice is listed once.
    for (const PlannedTrack& t : m_planned)
        if (t.drawn && t.sourceTrack >= 0 &&
            std::find(embedded.begin(), embedded.end(), t.stream) == embedded.end() &&
            (embeddedFile.empty() || embeddedFile == t.file)) {
            embedded.push_back(t.stream);
            embeddedFile = t.file;
        }
    EmbeddedTextTracks read;
    // For a single track there is nothing to share, so `read` goes on to drawTextTrack() empty.
    if (embedded.size() > 1) {
        const int code = readEmbeddedTextTracks(embeddedFile, embedded, &read, &message);
        if (code != 0)
            return fail(code, message);
    }
    // Input::trackOf leads from a stream to one track only, so the main input can serve each of
    // its streams once. This list records those already taken; a second use needs the file opened
    // again.
    std::vector<int> mainTaken;
    for (size_t i = 0; i < m_planned.size(); ++i) {
        const PlannedTrack& t = m_planned[i];
        const bool own = t.sourceTrack >= 0;
        // The defaults fit a track read from the main input, whose own start is the main start.
        int input = 0;
        int64_t start = kOwnStart;
        if (t.drawn) {
            // The folder is made for the first drawn track and shared by the others. mkdtemp()
            // writes the final name over the X's, hence the writable, null-terminated copy of the
            // string.
            if (m_drawFolder.empty()) {
                std::string name = m_job.output + ".subtitles-XXXXXX";
                std::vector<char> buf(name.begin(), name.end());
                buf.push_back('\0');
                if (!::mkdtemp(buf.data()))
                    return fail(BD_PREPARE_FAILED, "Can not create a folder beside \"" +
                                                       m_job.output + "\" (" +
                                                       std::strerror(errno) + ").");
                m_drawFolder = buf.data();
            }
            // The name carries the planned track's number, so two tracks drawn from the same
            // stream do not share a file.
            const std::string sup = drawnPath(i);
            const int drawn =
                drawTextTrack(t, own, plan.videoFormat, sup, m_job.warnings, &message, &read);
            if (drawn != 0)
                return fail(drawn, message);
            m_extraInputs.push_back(sup);
            // The size after the push is the input's number, because input 0 is not in the list.
            input = int(m_extraInputs.size());
            // Text from the main file keeps that file's times, so its start has to be taken off as
            // it is for the video. Text from a separate file counts from 0 already.
            start = own ? kMainStart : 0;
        } else if (!own) {
            m_extraInputs.push_back(t.file);
            input = int(m_extraInputs.size());
            // PGS pictures are timed from the video's start as they are.
            start = t.kind == StreamKind::Audio ? kOwnStart : 0;
        } else if (std::find(mainTaken.begin(), mainTaken.end(), t.stream) != mainTaken.end()) {
            // The same track twice (in two languages, say): read a second time.
            m_extraInputs.push_back(m_job.input);
            input = int(m_extraInputs.size());
            start = kMainStart;
        } else {
            mainTaken.push_back(t.stream);
        }
        m_plannedInput.push_back(input);
        m_plannedStart.push_back(start);
    }
    return 0;
}

// Counterpart of addTracks() for chosen tracks: the video comes from the media plan, sound and
// subtitles from m_planned. It needs the inputs opened, and their numbers must match those
// chooseTracks() gave out.
int Preparation::addChosenTracks(const MediaPlan& plan) {
    Input& main = m_inputs[0];
    const int64_t mainStart = main.fmt->start_time != AV_NOPTS_VALUE ? main.fmt->start_time : 0;
    if (plan.videoStream >= 0) {
        const StreamPlan* v = nullptr;
        for (const StreamPlan& s : plan.streams)
            if (s.index == plan.videoStream)
                v = &s;
        Track t;
        t.source = plan.videoStream;
        t.kind = StreamKind::Video;
        // A video stream the plan does not list is converted.
        t.copy = v && v->action == StreamAction::Copy;
        t.pid = BD_PID_VIDEO;
        t.in = main.fmt->streams[plan.videoStream];
        t.offset = av_rescale_q(mainStart, AVRational{1, AV_TIME_BASE}, t.in->time_base);
        const AVRational rate = streamRate(t.in);
        if (t.copy && rate.num > 0 && t.in->time_base.den < 90000 * t.in->time_base.num)
            t.frameTicks = 90000.0 / av_q2d(rate);
        main.trackOf[size_t(t.source)] = int(m_tracks.size());
        m_tracks.push_back(t);
    }
    for (size_t i = 0; i < m_planned.size(); ++i) {
        const PlannedTrack& p = m_planned[i];
        Input& in = m_inputs[size_t(m_plannedInput[i])];
        // A file of its own holds the track as its first stream of the kind.
        int index = !p.drawn && (m_plannedInput[i] == 0 || p.sourceTrack >= 0) ? p.stream : -1;
        const AVMediaType type =
            p.kind == StreamKind::Audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_SUBTITLE;
        // Runs only when no stream number is known yet, and stops at the first stream of the
        // wanted type.
        for (unsigned k = 0; index < 0 && k < in.fmt->nb_streams; ++k)
            if (in.fmt->streams[k]->codecpar->codec_type == type)
                index = int(k);
        // Covers a search that found nothing as well as a planned number that is out of range or
        // names a stream of another type.
        if (index < 0 || unsigned(index) >= in.fmt->nb_streams ||
            in.fmt->streams[index]->codecpar->codec_type != type)
            return fail(BD_PREPARE_NOT_MEDIA,
                        "\"" + in.path + "\" holds no " +
                            (p.kind == StreamKind::Audio ? "audio stream." : "subtitles."));
        Track t;
        t.input = m_plannedInput[i];
        t.source = index;
        t.kind = p.kind;
        // A drawn track is read back from its finished .sup file, so it is copied whatever action
        // was planned.
        t.copy = p.action == StreamAction::Copy || p.drawn;
        t.pid = p.pid;
        t.language = p.language;
        t.forced = p.forced;
        t.in = in.fmt->streams[index];
        const int64_t own = in.fmt->start_time != AV_NOPTS_VALUE ? in.fmt->start_time : 0;
        const int64_t start = m_plannedStart[i] == kOwnStart    ? own
                              : m_plannedStart[i] == kMainStart ? mainStart
                                                                : m_plannedStart[i];
        // The offset is subtracted later, so a delay has to make it smaller: with start 0 and 500
        // ms the offset is -500 in a millisecond time base, and a packet at 0 comes out at 500. A
        // negative offsetMs moves the track earlier.
        t.offset = av_rescale_q(start - int64_t(p.offsetMs) * 1000, AVRational{1, AV_TIME_BASE},
                                t.in->time_base);
        // The delay is also needed in output samples, for the resampler: 250 ms at 48000 Hz is 250
        // * 48000 / 1000 = 12000. Without it the resampler would fill the time before the track
        // with silence.
        if (p.kind == StreamKind::Audio) {
            t.audio = audioTarget(t.in->codecpar, m_job.settings);
            // Later, not silence first: the track starts where it is put.
            if (p.offsetMs > 0)
                t.firstSample = int64_t(p.offsetMs) * t.audio.sampleRate / 1000;
        }
        in.trackOf[size_t(index)] = int(m_tracks.size());
        m_tracks.push_back(t);
    }
    return 0;
}

// Shared by the drawing in chooseTracks() and the deletion in removeDrawn(), which must agree on
// the name.
std::string Preparation::drawnPath(size_t track) const {
    return m_drawFolder + "/track" + std::to_string(track) + ".sup";
}

// Relies on m_planned being unchanged since the drawing. Files that were never written, after an
// early failure, make unlink() fail without consequence, and clearing the name makes a second call
// do nothing.
void Preparation::removeDrawn() {
    if (m_drawFolder.empty())
        return;
    for (size_t i = 0; i < m_planned.size(); ++i)
        if (m_planned[i].drawn)
            ::unlink(drawnPath(i).c_str());
    ::rmdir(m_drawFolder.c_str());
    m_drawFolder.clear();
}

// Builds the chain from decoder through resampler to encoder. It runs before the output header is
// written, because the encoder's parameters go into the output stream. The sink at the end hands
// out pieces the encoder can take; for LPCM at 48000 Hz that is 48000 / 200 = 240 samples.
int Preparation::setupAudio(Track& t) {
    const AVCodec* dec = avcodec_find_decoder(t.in->codecpar->codec_id);
    const AVCodec* enc = avcodec_find_encoder(t.audio.codec);
    if (!dec || !enc)
        return fail(BD_PREPARE_BAD_AUDIO, "No decoder or encoder for the audio of \"" +
                                              m_inputs[size_t(t.input)].path + "\".");
    t.decoder = avcodec_alloc_context3(dec);
    if (!t.decoder || avcodec_parameters_to_context(t.decoder, t.in->codecpar) < 0)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    t.decoder->pkt_timebase = t.in->time_base;
    int ret = avcodec_open2(t.decoder, dec, nullptr);
    if (ret < 0)
        return fail(BD_PREPARE_BAD_AUDIO, "The audio of \"" + m_inputs[size_t(t.input)].path +
                                              "\" cannot be decoded (" + avError(ret) + ").");

    t.encoder = avcodec_alloc_context3(enc);
    if (!t.encoder)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    t.encoder->sample_rate = t.audio.sampleRate;
    t.encoder->sample_fmt = t.audio.sampleFormat;
    av_channel_layout_copy(&t.encoder->ch_layout, &t.audio.layout);
    t.encoder->bit_rate = t.audio.bitRate;
    // One tick per sample, so the times that leave the filter at this rate need no conversion and
    // drainFilter() can divide them by the rate to get seconds.
    t.encoder->time_base = AVRational{1, t.audio.sampleRate};
    // FFmpeg has no 24-bit sample format: such samples travel in 32-bit ones, and the encoder has
    // to be told the real depth.
    if (t.audio.codec == AV_CODEC_ID_PCM_BLURAY)
        t.encoder->bits_per_raw_sample = t.audio.sampleFormat == AV_SAMPLE_FMT_S32 ? 24 : 16;
    ret = avcodec_open2(t.encoder, enc, nullptr);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED,
                    "The audio encoder cannot be set up (" + avError(ret) + ").");

    // Decoded audio is resampled with gaps filled and overlaps cut, so it stays
    // in step with the video.
    t.graph = avfilter_graph_alloc();
    if (!t.graph)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    char layout[128] = {0};
    // The buffer source needs a layout it can name. Where the decoder knows only a channel count,
    // the usual layout for that count is used, stereo for 2.
    AVChannelLayout inLayout{};
    if (t.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, t.decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &t.decoder->ch_layout);
    av_channel_layout_describe(&inLayout, layout, sizeof layout);
    av_channel_layout_uninit(&inLayout);
    // The source's time base is one sample of the decoded rate, the unit into which filterFrame()
    // converts audio times.
    char args[512];
    std::snprintf(args, sizeof args,
                  "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                  t.decoder->sample_rate, t.decoder->sample_rate,
                  av_get_sample_fmt_name(t.decoder->sample_fmt), layout);
    ret = avfilter_graph_create_filter(&t.src, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                       t.graph);
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&t.sink, avfilter_get_by_name("abuffersink"), "out",
                                           nullptr, nullptr, t.graph);
    char outLayout[128] = {0};
    av_channel_layout_describe(&t.audio.layout, outLayout, sizeof outLayout);
    // LPCM channels that only change their names keep their samples.
    std::string relabel;
    // Goes in front of the resampler, which then sees the layout it should put out and has no
    // reason to mix channels.
    if (t.audio.relabel)
        relabel = std::string("channelmap=channel_layout=") + outLayout + ",";
    char chain[640];
    // first_pts fixes the time of the first sample out. With 0, sound that begins 0.2 s in is
    // preceded by 9600 samples of silence at 48000 Hz, and sound before 0 is cut.
    std::snprintf(chain, sizeof chain,
                  "%saresample=%d:async=1:first_pts=%lld,aformat=sample_fmts=%s:sample_rates=%d:"
                  "channel_layouts=%s",
                  relabel.c_str(), t.audio.sampleRate, static_cast<long long>(t.firstSample),
                  av_get_sample_fmt_name(t.audio.sampleFormat), t.audio.sampleRate, outLayout);
    // The names are seen from the chain's ends: the source's open output is labelled "in" because
    // the chain reads from it, and the sink's open input is labelled "out".
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (ret >= 0 && outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = t.src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = t.sink;
        ret = avfilter_graph_parse_ptr(t.graph, chain, &inputs, &outputs, nullptr);
        if (ret >= 0)
            ret = avfilter_graph_config(t.graph, nullptr);
    } else if (ret >= 0) {
        ret = AVERROR(ENOMEM);
    }
    // The parser changes both lists and may leave entries in them, so they are freed on success as
    // well as on failure.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED,
                    "The audio conversion cannot be set up (" + avError(ret) + ").");
    // AC-3 takes whole frames; LPCM goes in 5 ms pieces.
    av_buffersink_set_frame_size(t.sink, t.encoder->frame_size > 0
                                             ? unsigned(t.encoder->frame_size)
                                             : unsigned(t.audio.sampleRate / 200));
    return 0;
}

// Settles the tracks' final order and then starts the output. The order of steps matters: PIDs,
// sorting, the index tables built on the sorted list, audio encoders, streams, file, header. Track
// numbers stored before the sort are void after it.
int Preparation::openOutput() {
    int ret = avformat_alloc_output_context2(&m_out, nullptr, "mpegts", nullptr);
    if (ret < 0 || !m_out)
        return fail(BD_PREPARE_FAILED, "The transport stream writer cannot be set up.");
    // Room between the clock and the decoding times for the players' buffers.
    m_out->max_delay = 700000;

    // Video first, then audio, then subtitles, in the order of their PIDs; the
    // audio inputs' tracks lead the audio, so that players play them.
    int next[3] = {BD_PID_VIDEO, BD_PID_AUDIO, BD_PID_PG};
    // Chosen tracks have their PIDs from the plan.
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Subtitle}) {
        if (m_chosen && kind != StreamKind::Video)
            continue;
        // With one audio input and two kept tracks of the main input, the added sound gets
        // BD_PID_AUDIO and the others the two numbers after it.
        for (bool added : {true, false}) {
            for (Track& t : m_tracks) {
                if (t.kind != kind || (t.input > 0) != added)
                    continue;
                t.pid = next[kind == StreamKind::Video ? 0 : kind == StreamKind::Audio ? 1 : 2]++;
            }
        }
    }
    std::sort(m_tracks.begin(), m_tracks.end(),
              [](const Track& a, const Track& b) { return a.pid < b.pid; });
    // The sort moved the tracks, so the numbers noted while they were added may point at others.
    // The tables are emptied and filled again from the sorted list.
    for (Input& in : m_inputs)
        std::fill(in.trackOf.begin(), in.trackOf.end(), -1);
    for (size_t i = 0; i < m_tracks.size(); ++i)
        m_inputs[size_t(m_tracks[i].input)].trackOf[size_t(m_tracks[i].source)] = int(i);
    // Two passes, so that a video track leads its input even though the audio is looked at as
    // well; audio leads only where there is no video.
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
        for (size_t i = 0; i < m_tracks.size(); ++i) {
            Input& in = m_inputs[size_t(m_tracks[i].input)];
            if (in.lead < 0 && m_tracks[i].kind == kind)
                in.lead = int(i);
        }
    }

    // Streams are created in the sorted order, so the writer's stream i belongs to m_tracks[i].
    for (Track& t : m_tracks) {
        if (t.kind == StreamKind::Audio && !t.copy) {
            if (setupAudio(t) != 0)
                return m_code;
        }
        t.out = avformat_new_stream(m_out, nullptr);
        if (!t.out)
            return fail(BD_PREPARE_FAILED, "Out of memory.");
        t.out->id = t.pid;
        t.out->time_base = kTb90k;
        if (!t.language.empty())
            av_dict_set(&t.out->metadata, "language", t.language.c_str(), 0);
        if (t.copy) {
            avcodec_parameters_copy(t.out->codecpar, t.in->codecpar);
            // The tag belongs to the input's container; with 0 the transport stream writer goes by
            // the codec id alone.
            t.out->codecpar->codec_tag = 0;
        } else if (t.kind == StreamKind::Audio) {
            avcodec_parameters_from_context(t.out->codecpar, t.encoder);
        } else {
            // The encoder opens at the first frame; its parameter sets go in band.
            AVCodecParameters* par = t.out->codecpar;
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = m_target.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
            par->width = m_target.format.width;
            par->height = m_target.format.height;
            par->format = m_target.hevc ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
        }
    }

    // O_EXCL refuses a path that already exists and O_NOFOLLOW a symbolic link at its end, so what
    // is written from here on is a file this run made.
    m_fd = ::open(m_job.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return fail(BD_PREPARE_FAILED,
                    "Can not create \"" + m_job.output + "\" (" + std::strerror(errno) + ").");
    m_created = true;
    m_sink.reset(new M2tsSink(m_fd));
    for (const Track& t : m_tracks) {
        // A copied stream is described by the input's parameters, whose profile discStreamType()
        // needs for DTS.
        const AVCodecParameters* par = t.copy ? t.in->codecpar : t.out->codecpar;
        m_sink->setStream(t.pid, discStreamType(par),
                          t.kind == StreamKind::Subtitle ? t.language : std::string());
    }
    // Room for 1024 packets of 192 bytes, each a 188-byte transport packet with a 4-byte time
    // stamp in front.
    const int bufferSize = 192 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    m_out->pb = avio_alloc_context(
        buffer, bufferSize, 1, m_sink.get(), nullptr,
        [](void* o, uint8_t* d, int n) { return M2tsSink::write(o, d, n); }, nullptr);
    // Only when the context could not be made does the buffer still belong to this method;
    // afterwards the context may replace it, so cleanup() frees the one the context then holds.
    if (!m_out->pb) {
        av_free(buffer);
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    }
    // Tells libavformat that the I/O context is not its own to close; cleanup() takes it down.
    m_out->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    // Selects the 192-byte packets of Blu-ray files in place of the plain 188-byte ones.
    av_dict_set(&opts, "mpegts_m2ts_mode", "1", 0);
    av_dict_set(&opts, "mpegts_pmt_start_pid", "256", 0);
    ret = avformat_write_header(m_out, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED,
                    "The transport stream cannot be started (" + avError(ret) + ").");
    m_headerWritten = true;
    return 0;
}

// Called with the first decoded picture, because the buffer source needs its real size, pixel
// format and pixel shape. The chain runs in the order deinterlace, rotate, scale and pad, frame
// rate, pixel format.
int Preparation::setupVideoFilter(Track& t, const AVFrame* frame) {
    const BdVideoFormat& f = m_target.format;
    t.graph = avfilter_graph_alloc();
    if (!t.graph)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    // A still has a single frame at time 0, so a plain one-second unit does.
    const AVRational tb = m_job.still ? AVRational{1, 1} : t.in->time_base;
    // An unknown pixel shape is given as 0 in the numerator and is taken as square.
    const AVRational sar =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    char args[512];
    std::snprintf(args, sizeof args,
                  "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                  frame->height, frame->format, tb.num, tb.den, sar.num, sar.den);
    int ret = avfilter_graph_create_filter(&t.src, avfilter_get_by_name("buffer"), "in", args,
                                           nullptr, t.graph);
    if (ret >= 0)
        ret = avfilter_graph_create_filter(&t.sink, avfilter_get_by_name("buffersink"), "out",
                                           nullptr, nullptr, t.graph);
    std::string chain;
    // Has to come before a turn: after 90 degrees the two fields would lie in alternate columns,
    // where the deinterlacer does not look.
    if (m_target.deinterlace)
        chain += "yadif=mode=0:parity=auto:deint=all,";
    // Upright before it is scaled into the frame.
    if (m_rotation == 90)
        chain += "transpose=clock,";
    else if (m_rotation == 180)
        chain += "hflip,vflip,";
    else if (m_rotation == 270)
        chain += "transpose=cclock,";
    const bool keepFields = f.interlaced && !m_target.fakeInterlaced;
    char buf[256];
    // Interlaced SD of full width goes through unscaled. "null" changes nothing but gives the
    // filters appended below, which begin with a comma, something to follow.
    if (keepFields && f.width == 720) {
        chain += "null";
    } else {
        // The scaler also makes the YCbCr (pictures come as RGB), with the matrix the
        // stream is marked with: BT.709 for HD, BT.601 for SD.
        std::snprintf(buf, sizeof buf,
                      "scale=%d:%d:flags=bicubic%s:out_color_matrix=%s:out_range=tv,"
                      "format=%s,setsar=1,pad=%d:%d:(ow-iw)/2:(oh-ih)/2:black",
                      m_target.pictureWidth, m_target.pictureHeight, keepFields ? ":interl=1" : "",
                      m_target.hevc     ? hevcScaleMatrix(t.in)
                      : f.height >= 720 ? "bt709"
                                        : "bt601",
                      m_target.hevc ? hevcPixelFormat() : "yuv420p", f.width, f.height);
        // A 1920x800 picture in a 1920x1080 frame gets (1080 - 800) / 2 = 140 black lines above
        // and as many below.
        chain += buf;
    }
    // Brings the pictures to the disc's constant rate by repeating or dropping some. A still is
    // left out, as its one picture is repeated after encoding.
    if (!m_job.still) {
        std::snprintf(buf, sizeof buf, ",fps=%d/%d", f.rateNum, f.rateDen);
        chain += buf;
    }
    // Last in the chain, so the pictures arrive in the pixel format the encoder is opened with.
    chain += m_target.hevc ? std::string(",format=") + hevcPixelFormat() : ",format=yuv420p";
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (ret >= 0 && outputs && inputs) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = t.src;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = t.sink;
        ret = avfilter_graph_parse_ptr(t.graph, chain.c_str(), &inputs, &outputs, nullptr);
        if (ret >= 0)
            ret = avfilter_graph_config(t.graph, nullptr);
    } else if (ret >= 0) {
        ret = AVERROR(ENOMEM);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED,
                    "The video conversion cannot be set up (" + avError(ret) + ").");
    return 0;
}

// Runs at the first filtered picture, since field order and the SD pixel shape are read from it.
// The header has been written by then; the output stream's parameters are brought up to date, but
// the decoder of the finished file gets its parameter sets from the stream itself.
int Preparation::setupVideoEncoder(Track& t, const AVFrame* frame) {
    const BdVideoFormat& f = m_target.format;
    if (m_target.hevc) {
        std::string message;
        const int code =
            openHevcEncoder(&t.encoder, f, t.in, frame, m_job.settings, m_job.still,
                            keyframeInterval(f), m_job.pass, m_job.passStats, &message);
        if (code != 0)
            return fail(code, message);
        avcodec_parameters_from_context(t.out->codecpar, t.encoder);
        return 0;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail(BD_PREPARE_FAILED, "The H.264 encoder libx264 is not available.");
    t.encoder = avcodec_alloc_context3(codec);
    if (!t.encoder)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    AVCodecContext* e = t.encoder;
    e->width = f.width;
    e->height = f.height;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = AVRational{f.rateDen, f.rateNum};
    e->framerate = AVRational{f.rateNum, f.rateDen};
    // SD pictures of 720 samples are usually not square-pixelled and keep the shape the frame
    // states; larger formats are marked square.
    e->sample_aspect_ratio = f.width == 720 ? frame->sample_aspect_ratio : AVRational{1, 1};
    // The marking must match the conversion in setupVideoFilter(): BT.709 from 720 lines up, and
    // below that the 625-line or 525-line variant, whose matrices are both the BT.601 one used
    // there.
    const bool hd = f.height >= 720;
    e->color_primaries = hd                ? AVCOL_PRI_BT709
                         : f.height == 576 ? AVCOL_PRI_BT470BG
                                           : AVCOL_PRI_SMPTE170M;
    e->color_trc = hd ? AVCOL_TRC_BT709 : f.height == 576 ? AVCOL_TRC_GAMMA28 : AVCOL_TRC_SMPTE170M;
    e->colorspace = hd                ? AVCOL_SPC_BT709
                    : f.height == 576 ? AVCOL_SPC_BT470BG
                                      : AVCOL_SPC_SMPTE170M;
    e->color_range = AVCOL_RANGE_MPEG;
    // Only real fields need interlaced coding tools; progressive frames that are merely marked as
    // interlaced do without.
    if (f.interlaced && !m_target.fakeInterlaced)
        e->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (m_job.pass == 1)
        e->flags |= AV_CODEC_FLAG_PASS1;
    else if (m_job.pass == 2)
        e->flags |= AV_CODEC_FLAG_PASS2;

    // Blu-ray compliant stream: level 4.1, the disc's buffer, a keyframe every second,
    // access unit delimiters, four slices, hypothetical reference decoder timing.
    const int keyint = keyframeInterval(f);
    std::string params = "bluray-compat=1:aud=1:nal-hrd=vbr:slices=4:force-cfr=1:ref=4";
    params += ":keyint=" + std::to_string(keyint) + ":min-keyint=1";
    params += ":vbv-maxrate=" + std::to_string(kMaxVideoKbps) +
              ":vbv-bufsize=" + std::to_string(kVideoBufferKbit);
    // An average rate is held below the 40000 peak: 50000 asked for becomes 35000. Without a rate
    // the quality setting decides, still inside the buffer limits set above.
    if (m_job.settings.videoBitrateKbps > 0)
        params += ":bitrate=" + std::to_string(std::min(m_job.settings.videoBitrateKbps, 35000));
    else
        params += ":crf=" + std::to_string(m_job.settings.crf);
    // Progressive frames are coded as top-field-first pictures: every reader then
    // sees the interlaced format the disc allows at these rates.
    if (m_target.fakeInterlaced)
        params += ":tff=1:pic-struct=1";
    else if (f.interlaced)
        params += frame->top_field_first ? ":tff=1" : ":bff=1";
    if (m_job.still)
        params += ":tune=stillimage";

    AVDictionary* opts = nullptr;
    // A still's picture is coded only for one or two groups, so it takes a fixed fast preset in
    // place of the one in the settings.
    av_dict_set(&opts, "preset", m_job.still ? "veryfast" : m_job.settings.preset.c_str(), 0);
    av_dict_set(&opts, "profile", "high", 0);
    av_dict_set(&opts, "level", "4.1", 0);
    av_dict_set(&opts, "x264-params", params.c_str(), 0);
    if (m_job.pass != 0)
        av_dict_set(&opts, "stats", m_job.passStats.c_str(), 0);
    const int ret = avcodec_open2(e, codec, &opts);
    av_dict_free(&opts);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED, "The H.264 encoder cannot be set up (" + avError(ret) +
                                           "); check the \"prepare\" settings (preset \"" +
                                           m_job.settings.preset + "\").");
    avcodec_parameters_from_context(t.out->codecpar, e);
    return 0;
}

// The single way into the file for copied, encoded and repeated packets. Times have to be in 90
// kHz units and stream_index set. The packet's contents are handed over to the writer, so the
// caller is left with an empty packet to free.
int Preparation::writePacket(const Track& t, AVPacket* pkt) {
    // Read before the write, which blanks the packet, so that a failure can still name its time.
    const int64_t at = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    const int ret = av_interleaved_write_frame(m_out, pkt);
    if (ret < 0) {
        // An error kept by the sink means the file could not be written, and that takes precedence
        // over blaming the input's times.
        const int err = m_sink && m_sink->error() ? m_sink->error() : 0;
        if (err)
            return fail(BD_PREPARE_FAILED,
                        "Writing \"" + m_job.output + "\" failed (" + std::strerror(err) + ").");
        // The writer refuses what it cannot order: that is the input's fault.
        char where[64] = "";
        if (at != AV_NOPTS_VALUE)
            std::snprintf(where, sizeof where, " at %.3f s", double(at) / 90000);
        return fail(BD_PREPARE_FAILED, "\"" + m_inputs[size_t(t.input)].path + "\": stream " +
                                           std::to_string(t.source) +
                                           " has times that cannot be put in order" + where + " (" +
                                           avError(ret) + ").");
    }
    return 0;
}

// Writes a packet without recoding it. restamp() has already evened out jumps in its times; here
// the start is removed in the input's units, and the result goes to 90 kHz before any of the
// corrections below.
int Preparation::copyPacket(Track& t, AVPacket* pkt) {
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts -= t.offset;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts -= t.offset;
    av_packet_rescale_ts(pkt, t.in->time_base, kTb90k);
    pkt->stream_index = t.out->index;
    pkt->pos = -1;
    if (t.kind == StreamKind::Video && t.frameTicks > 0) {
        // The first time seen becomes the grid's origin, so a start that is not 0 is kept.
        if (t.gridStart == AV_NOPTS_VALUE)
            t.gridStart = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        auto snap = [&](int64_t ts) {
            if (ts == AV_NOPTS_VALUE || t.gridStart == AV_NOPTS_VALUE)
                return ts;
            // With frames of 3753.75 ticks and the origin at 0, a frame that Matroska puts at 42
            // ms arrives as 3780. That is 1.007 frames, rounded to 1, and gives 3754. Counting
            // from the origin each time keeps rounding errors from adding up.
            const double frames = std::round(double(ts - t.gridStart) / t.frameTicks);
            return t.gridStart + int64_t(std::llround(frames * t.frameTicks));
        };
        pkt->pts = snap(pkt->pts);
        pkt->dts = snap(pkt->dts);
    }
    if (t.kind != StreamKind::Subtitle) {
        // Decoding times rise in a transport stream: one repeated or set back by
        // damage is moved just past the one before.
        if (pkt->dts != AV_NOPTS_VALUE && t.lastDts != AV_NOPTS_VALUE && pkt->dts <= t.lastDts)
            pkt->dts = t.lastDts + 1;
        // Raising the decoding time may have pushed it past the presentation time, and a picture
        // cannot be shown before it is decoded.
        if (pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && pkt->pts < pkt->dts)
            pkt->pts = pkt->dts;
        if (pkt->dts != AV_NOPTS_VALUE)
            t.lastDts = pkt->dts;
        return writePacket(t, pkt);
    }

    // Graphics: decoding time is the presentation time, kept rising; one segment
    // per packet, as players expect (some containers store a display set whole).
    if (pkt->pts == AV_NOPTS_VALUE)
        pkt->pts = pkt->dts;
    // Subtitles without a time, or from before the start, are left out instead of failing the run.
    if (pkt->pts == AV_NOPTS_VALUE || pkt->pts < 0)
        return 0;
    // Equal times are allowed here, unlike above: the segments of one display set share theirs.
    if (t.lastDts != AV_NOPTS_VALUE && pkt->pts < t.lastDts)
        pkt->pts = t.lastDts;
    pkt->dts = pkt->pts;
    t.lastDts = pkt->pts;
    std::vector<std::pair<int, int>> parts;
    int pos = 0;
    while (pos + 3 <= pkt->size) {
        // One byte of type, two of length with the high byte first, then the body: length bytes 00
        // 13 make a segment of 3 + 19 = 22 bytes.
        const int length = 3 + ((pkt->data[pos + 1] << 8) | pkt->data[pos + 2]);
        // A segment that claims more than is left ends the split; `pos` then stays short of the
        // packet's size, and the packet is written whole further down.
        if (pos + length > pkt->size)
            break;
        parts.emplace_back(pos, length);
        pos += length;
    }
    if (t.forced) {
        // The packet's data may be shared with other references, so it gets a copy of its own
        // before bytes are changed.
        if (av_packet_make_writable(pkt) < 0)
            return fail(BD_PREPARE_FAILED, "Out of memory.");
        for (const auto& part : parts)
            markForced(pkt->data + part.first, part.second);
    }
    // A packet with a single segment needs no split, and one that does not divide evenly is passed
    // on as it came.
    if (pos != pkt->size || parts.size() < 2)
        return writePacket(t, pkt);
    for (const auto& part : parts) {
        AVPacket* segment = av_packet_alloc();
        if (!segment || av_new_packet(segment, part.second) < 0) {
            av_packet_free(&segment);
            return fail(BD_PREPARE_FAILED, "Out of memory.");
        }
        std::memcpy(segment->data, pkt->data + part.first, size_t(part.second));
        // The segments keep the packet's one time, and their order in the file is the order in
        // which they are written.
        segment->pts = segment->dts = pkt->pts;
        segment->stream_index = pkt->stream_index;
        segment->time_base = kTb90k;
        const int ret = writePacket(t, segment);
        av_packet_free(&segment);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Sends one frame, or null to drain the encoder, and writes whatever packets come out. A frame
// need not give a packet at once, so the result of one call may belong to earlier frames.
int Preparation::encodeFrame(Track& t, AVFrame* frame) {
    int ret = avcodec_send_frame(t.encoder, frame);
    if (ret < 0 && ret != AVERROR_EOF)
        return fail(BD_PREPARE_FAILED, "Encoding failed (" + avError(ret) + ").");
    if (frame && t.kind == StreamKind::Video)
        ++m_framesEncoded;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    while ((ret = avcodec_receive_packet(t.encoder, pkt)) >= 0) {
        // An AC-3 frame of 1536 samples at 48000 Hz becomes 1536 * 90000 / 48000 = 2880 ticks.
        av_packet_rescale_ts(pkt, t.encoder->time_base, kTb90k);
        pkt->stream_index = t.out->index;
        if (writePacket(t, pkt) != 0)
            break;
    }
    av_packet_free(&pkt);
    // A failed write leaves the loop with `ret` not negative, so it has to be recognised here,
    // ahead of the test of `ret`.
    if (failed())
        return m_code;
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
        return fail(BD_PREPARE_FAILED, "Encoding failed (" + avError(ret) + ").");
    return 0;
}

// Takes what the filter graph has ready and passes it on to the encoder. It returns 0 when the
// graph wants more input or has ended, which are the normal ways out of the loop.
int Preparation::drainFilter(Track& t) {
    AVFrame* out = av_frame_alloc();
    if (!out)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    int ret;
    while ((ret = av_buffersink_get_frame(t.sink, out)) >= 0) {
        // A filter can give many frames for one (the frame rate fills gaps):
        // a stop is looked at before each.
        if (stopped() || !reportProgress(false)) {
            av_frame_unref(out);
            av_frame_free(&out);
            return fail(BD_PREPARE_CANCELLED, "The preparation was cancelled.");
        }
        if (t.kind == StreamKind::Video) {
            // Decoded pictures carry the type they had in the source; left in place, it would
            // force the same type on the encoder.
            out->pict_type = AV_PICTURE_TYPE_NONE;
            if (m_target.fakeInterlaced) {
                out->interlaced_frame = 1;
                out->top_field_first = 1;
            }
            if (!t.encoder && setupVideoEncoder(t, out) != 0)
                break;
            if (m_job.still) {
                // The one picture, shown for the whole clip.
                m_still = av_frame_clone(out);
                av_frame_unref(out);
                break;
            }
        } else if (m_audioEnd > 0 && t.input > 0 &&
                   double(out->pts) / t.audio.sampleRate >= m_audioEnd) {
            // Sound from an added input stops with the video. Times count samples here, so 480000
            // at 48000 Hz is 10 s. The loop goes on, so that the graph is emptied and not left
            // holding frames.
            av_frame_unref(out);
            continue;
        }
        const int sent = encodeFrame(t, out);
        av_frame_unref(out);
        if (sent != 0)
            break;
    }
    av_frame_free(&out);
    if (failed())
        return m_code;
    // The still leaves the loop with a successful `ret`, which is neither of the two usual
    // endings, so it is excepted by name.
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && !(m_job.still && m_still))
        return fail(BD_PREPARE_FAILED, "Filtering failed (" + avError(ret) + ").");
    return 0;
}

// The frame-rate filter fills gaps with repeated pictures: a frame far ahead of
// or behind the one before, which the input's time line did not explain, is
// damage and follows on the one before.
void Preparation::keepOnTimeLine(Track& t, AVFrame* frame, AVRational tb, int64_t length) {
    // `length` is the nominal length of one frame in `tb` and is used when the pictures' own
    // spacing gives none. A frame without a time is left to the filter.
    if (frame->pts == AV_NOPTS_VALUE)
        return;
    if (t.framePts != AV_NOPTS_VALUE) {
        // At 25 frames a second in milliseconds, after a frame at 1000 with length 40, one at 9000
        // is 8 s ahead and is set to 1040. The next at 9040 is again too far off and becomes 1080,
        // so the pictures run on evenly.
        const int64_t step = av_rescale_q(frame->pts - t.framePts, tb, AVRational{1, AV_TIME_BASE});
        if (step > kMaxStepAhead || step < -kMaxStepBack)
            frame->pts = t.framePts + t.frameDuration;
        else if (t.kind == StreamKind::Video && frame->pts > t.framePts)
            length = frame->pts - t.framePts; // the picture's own spacing
    }
    // A small step back is let through but does not move the reference, which would make the next
    // normal frame look further ahead.
    if (t.framePts == AV_NOPTS_VALUE || frame->pts >= t.framePts) {
        t.framePts = frame->pts;
        t.frameDuration = length;
    }
}

// Gives a decoded frame its time on the output's line and pushes it into the graph, then empties
// the graph into the encoder. A null frame marks the end of the stream.
int Preparation::filterFrame(Track& t, AVFrame* frame) {
    if (frame) {
        // The decoder's own estimate is preferred, as it can fill in times that the packets
        // lacked.
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = frame->pts;
        if (pts != AV_NOPTS_VALUE)
            pts -= t.offset;
        if (t.kind == StreamKind::Audio) {
            // Audio goes to units of one sample, the time base setupAudio() gave the graph's
            // source.
            frame->pts = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                               : av_rescale_q(pts, t.in->time_base,
                                                              AVRational{1, frame->sample_rate});
            // A pause in the sound, which the time line let through, is filled
            // with silence.
            if (frame->pts != AV_NOPTS_VALUE) {
                t.framePts = frame->pts;
                t.frameDuration = frame->nb_samples;
            }
        } else {
            frame->pts = m_job.still ? 0 : pts;
            if (!m_job.still) {
                const AVRational rate = streamRate(t.in);
                // One frame at the stream's rate, at least 1 tick: 25 a second is 40 in a
                // millisecond time base. Without a known rate 1 is used until the spacing between
                // frames gives a better value.
                keepOnTimeLine(t, frame, t.in->time_base,
                               rate.num > 0 ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate),
                                                                                t.in->time_base))
                                            : 1);
            }
            if (!t.graph && setupVideoFilter(t, frame) != 0)
                return m_code;
        }
    }
    // The graph takes a reference of its own, since decodePacket() goes on to release and reuse
    // the frame.
    const int ret = av_buffersrc_add_frame_flags(t.src, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED, "Filtering failed (" + avError(ret) + ").");
    return drainFilter(t);
}

// Decodes one packet and filters all frames it yields; null drains the frames the decoder held
// back.
int Preparation::decodePacket(Track& t, const AVPacket* pkt) {
    int ret = avcodec_send_packet(t.decoder, pkt);
    if (ret < 0 && ret != AVERROR_EOF) {
        // A damaged packet costs a frame, not the whole run (decoders give
        // various codes for damage).
        if (ret != AVERROR(ENOMEM))
            return 0;
        return fail(BD_PREPARE_FAILED, "Decoding \"" + m_inputs[size_t(t.input)].path +
                                           "\" failed (" + avError(ret) + ").");
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    while ((ret = avcodec_receive_frame(t.decoder, frame)) >= 0) {
        const int filtered = filterFrame(t, frame);
        av_frame_unref(frame);
        // For a still the first picture is enough, so an animated one or a cover with several
        // frames is not read further.
        if (filtered != 0 || (m_job.still && m_still))
            break;
    }
    av_frame_free(&frame);
    if (failed())
        return m_code;
    // Other endings of the loop, damage among them, are let pass; the next packet is tried
    // instead.
    if (ret == AVERROR(ENOMEM))
        return fail(BD_PREPARE_FAILED, "Decoding \"" + m_inputs[size_t(t.input)].path +
                                           "\" failed (" + avError(ret) + ").");
    return 0;
}

// Empties a converted track from front to back: decoder, then filter, then encoder, as each stage
// can still give frames to the next. Copied tracks hold nothing back. A still's video skips the
// first two stages, and its encoder was already drained by encodeStill(), which encodeFrame()
// takes as a plain end.
int Preparation::flushTrack(Track& t) {
    if (t.copy || t.flushed)
        return 0;
    t.flushed = true;
    if (t.decoder && !(m_job.still && t.kind == StreamKind::Video) && decodePacket(t, nullptr) != 0)
        return m_code;
    if (t.src && !(m_job.still && t.kind == StreamKind::Video)) {
        // The stream ends where its last frame ends, so the frame-rate filter
        // gives that frame too.
        const int ret = t.framePts != AV_NOPTS_VALUE
                            ? av_buffersrc_close(t.src, t.framePts + t.frameDuration, 0)
                            : av_buffersrc_add_frame_flags(t.src, nullptr, 0);
        if (ret < 0 || drainFilter(t) != 0)
            return fail(BD_PREPARE_FAILED, "Filtering failed (" + avError(ret) + ").");
    }
    // Missing where no picture ever came through; process() turns that into an error for the
    // video.
    if (t.encoder)
        return encodeFrame(t, nullptr);
    return 0;
}

// Puts the packet on the input's continuous time line: where its stream's time
// jumps ahead or back, the stream goes on into the input's next part (opened
// by the first stream to get there), shifted to continue where it left off.
void Preparation::restamp(Input& in, Track& t, AVPacket* pkt) {
    const AVRational tb = t.in->time_base;
    const AVRational us = {1, AV_TIME_BASE};
    // A presentation time far from its decoding time is damaged; the decoding
    // time is the better guess.
    if (pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE) {
        const int64_t lead = av_rescale_q(pkt->pts - pkt->dts, tb, us);
        if (lead < 0 || lead > kMaxStepAhead)
            pkt->pts = pkt->dts;
    }
    // Decoding times rise steadily, while presentation times jump about with reordered pictures,
    // so the former are followed where there are any.
    const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE)
        return;
    // The packet's time since the track's zero in microseconds, before any shift, so that tracks
    // with different time bases can be compared.
    const int64_t raw = av_rescale_q(ts - t.offset, tb, us);
    const Track* lead = in.lead >= 0 ? &m_tracks[size_t(in.lead)] : nullptr;
    // Tells whether the packet, placed in the given part, lands near the time at which `line`
    // expects its next packet.
    auto fits = [&](size_t segment, const Track& line) {
        const int64_t step = raw + in.shifts[segment] - line.nextTime;
        return step >= -kMaxStepBack && step <= kMaxStepAhead;
    };
    if (t.kind == StreamKind::Subtitle) {
        // Sparse: far apart by nature; they go with the picture.
        if (lead)
            t.segment = lead->segment;
    } else if (t.nextTime != AV_NOPTS_VALUE && !fits(t.segment, t)) {
        // Parts already opened by another stream are tried first, so that streams which jump at
        // the same place end up with the same shift.
        size_t next = t.segment + 1;
        while (next < in.shifts.size() && !fits(next, t))
            ++next;
        // A pause in the sound while the picture goes on is no jump.
        const bool pause = next == in.shifts.size() && lead && lead != &t &&
                           lead->nextTime != AV_NOPTS_VALUE &&
                           raw + in.shifts[t.segment] > t.nextTime && fits(t.segment, *lead);
        if (pause) {
            // Sound going from 10 s to 30 s while the picture's next time is also near 30 s is a
            // real silence: the packet keeps its time, and the resampler fills the gap.
            next = t.segment;
        } else if (next == in.shifts.size()) {
            // The new shift puts this packet exactly where the last one ended. If the time falls
            // to 0 after 10 s, the shift is 10000000; a second stream that was due at 10.02 s then
            // finds itself 0.02 s off in that part and joins it, which keeps the two in step.
            in.shifts.push_back(t.nextTime - raw);
        }
        t.segment = next;
    }
    const int64_t shift = in.shifts[t.segment];
    const int64_t duration = pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, us) : 0;
    const int64_t end = raw + shift + duration;
    // The maximum keeps reordered pictures without decoding times from pulling the due time back.
    t.nextTime = t.nextTime == AV_NOPTS_VALUE ? end : std::max(t.nextTime, end);
    if (shift == 0)
        return;
    // Both times move by the same amount, so the distance between decoding and showing is kept.
    const int64_t delta = av_rescale_q(shift, us, tb);
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += delta;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += delta;
}

// Moves an input on by one packet, or marks it done at its end. Streams without a track are read
// and dropped.
int Preparation::readPacket(Input& in) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    const int ret = av_read_frame(in.fmt, pkt);
    // A read error at the end of the file counts as the end, so an input that breaks off is used
    // as far as it goes.
    if (ret == AVERROR_EOF || (ret < 0 && avio_feof(in.fmt->pb))) {
        in.done = true;
        av_packet_free(&pkt);
        return 0;
    }
    if (ret < 0) {
        av_packet_free(&pkt);
        return fail(BD_PREPARE_FAILED,
                    "Reading \"" + in.path + "\" failed (" + avError(ret) + ").");
    }
    // Streams can turn up while reading, with numbers past those known when the input was opened;
    // they have no track either.
    const int index = pkt->stream_index >= 0 && size_t(pkt->stream_index) < in.trackOf.size()
                          ? in.trackOf[size_t(pkt->stream_index)]
                          : -1;
    if (index >= 0) {
        Track& t = m_tracks[size_t(index)];
        restamp(in, t, pkt);
        const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        if (ts != AV_NOPTS_VALUE)
            in.time = std::max(in.time, av_q2d(t.in->time_base) * double(ts - t.offset));
        // Added inputs are read one second past the video's end: for a limit of 60 s reading stops
        // at 61 s. The exact cut is made below for copied packets and in drainFilter() for
        // converted sound.
        if (&in != &m_inputs[0] && m_audioEnd > 0 && in.time >= m_audioEnd + 1.0) {
            in.done = true; // past the end of the video: the rest is not needed
        } else if (t.copy) {
            if (&in == &m_inputs[0] || m_audioEnd <= 0 || in.time < m_audioEnd)
                copyPacket(t, pkt);
        } else if (!(m_job.still && t.kind == StreamKind::Video && m_still)) {
            decodePacket(t, pkt);
        }
    }
    av_packet_free(&pkt);
    // The results of copyPacket() and decodePacket() are not looked at above; their failures show
    // in this code.
    return m_code;
}

// Identical pictures give identical groups: the group and the rest are coded
// once, which costs a small part of coding every frame.
int Preparation::encodeStill(Track& t) {
    // At 23.976 frames a second a clip of 100 frames has groups of 24 and a rest of 100 % 24 = 4,
    // so 28 pictures are encoded in place of 100.
    const int64_t keyint = keyframeInterval(m_target.format);
    m_stillGop = std::min<int64_t>(std::max<int64_t>(1, keyint), m_stillFrames);
    // A clip no longer than one group has no rest: the group itself is cut to the clip's length.
    const int64_t rest = m_stillFrames > m_stillGop ? m_stillFrames % m_stillGop : 0;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    int ret = 0;
    // One round more than there are frames: the last sends null, which makes the encoder give out
    // what it still holds.
    for (int64_t i = 0; i <= m_stillGop + rest && ret >= 0; ++i) {
        AVFrame* frame = nullptr;
        if (i < m_stillGop + rest) {
            frame = av_frame_clone(m_still);
            if (!frame) {
                ret = AVERROR(ENOMEM);
                break;
            }
            // Times count frames, which lets stillFrame() shift a packet by adding a number of
            // frames.
            frame->pts = i;
            // Each group opens with its own keyframe.
            frame->pict_type = i == 0 || i == m_stillGop ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            if (m_target.fakeInterlaced) {
                frame->interlaced_frame = 1;
                frame->top_field_first = 1;
            }
        }
        ret = avcodec_send_frame(t.encoder, frame);
        av_frame_free(&frame);
        while (ret >= 0 && (ret = avcodec_receive_packet(t.encoder, pkt)) >= 0) {
            AVPacket* kept = av_packet_clone(pkt);
            av_packet_unref(pkt);
            if (!kept) {
                ret = AVERROR(ENOMEM);
                break;
            }
            m_stillPackets.push_back(kept);
        }
        // Wanting more input and having reached the end are both normal here and must not end the
        // outer loop.
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            ret = 0;
    }
    av_packet_free(&pkt);
    if (ret < 0)
        return fail(BD_PREPARE_FAILED, "Encoding failed (" + avError(ret) + ").");
    // A closed group ends before the next begins in decoding order: one packet
    // a frame, the first group's before the rest's.
    bool ordered = int64_t(m_stillPackets.size()) == m_stillGop + rest;
    // The first m_stillGop packets must be exactly those shown before frame m_stillGop. Otherwise
    // repeating them would mix pictures of the rest into each group.
    for (size_t i = 0; ordered && i < m_stillPackets.size(); ++i)
        ordered = (m_stillPackets[i]->pts < m_stillGop) == (int64_t(i) < m_stillGop);
    if (!ordered)
        return fail(BD_PREPARE_FAILED, "Encoding failed (the picture's frames came out of order).");
    return 0;
}

// Writes the next frame of a still clip, coding the picture at the first call. process() must not
// call it more than m_stillFrames times.
int Preparation::stillFrame() {
    Track* video = nullptr;
    for (Track& t : m_tracks) {
        if (t.kind == StreamKind::Video)
            video = &t;
    }
    if (!video || !m_still || !video->encoder)
        return fail(BD_PREPARE_NOT_MEDIA, "\"" + m_job.input + "\" holds no picture.");
    if (m_stillPackets.empty() && encodeStill(*video) != 0)
        return m_code;
    // The n-th packet in decoding order: the group's, shifted by whole groups;
    // the rest follow the last whole group.
    const int64_t n = m_stillSent++;
    // At least 1, since the group is never longer than the clip.
    const int64_t whole = m_stillFrames / m_stillGop;
    // With 100 frames in groups of 24, packet 95 is in group 3 with index 95 - 72 = 23. Packet 96
    // would open group 4, is held at 3 and gets index 24, the first of the rest; the shift of 72
    // turns its time 24 into 96.
    const int64_t group = std::min(n / m_stillGop, whole - 1);
    const int64_t index = n - group * m_stillGop;
    // A clone, as the stored packet is needed again for later groups and the write empties the one
    // it is given.
    AVPacket* pkt = av_packet_clone(m_stillPackets[size_t(index)]);
    if (!pkt)
        return fail(BD_PREPARE_FAILED, "Out of memory.");
    const int64_t shift = group * m_stillGop;
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += shift;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += shift;
    av_packet_rescale_ts(pkt, video->encoder->time_base, kTb90k);
    pkt->stream_index = video->out->index;
    ++m_framesEncoded;
    const int ret = writePacket(*video, pkt);
    av_packet_free(&pkt);
    return ret;
}

// Calls the progress callback at most every 200 ms, apart from the final report, and returns false
// when the callback asks to stop. The measure is frames for a still, seconds where the duration
// can be relied on, and bytes read otherwise.
bool Preparation::reportProgress(bool final) {
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - m_lastReport < std::chrono::milliseconds(200))
        return true;
    m_lastReport = now;
    PrepareProgress p;
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    double done = 0, total = 0;
    if (m_job.still) {
        done = double(m_stillSent);
        total = double(m_stillFrames);
    } else if (m_duration > 0 && m_inputs[0].shifts.size() == 1) {
        // A time line that jumped makes the length the file gives meaningless.
        done = std::min(m_inputs[0].time, m_duration);
        // An encoder holds many frames back (its look-ahead): the frames it has
        // given out measure a conversion, else its flush would stand at 99.9.
        const double fps = m_target.format.fps();
        if (m_framesEncoded > 0 && fps > 0)
            done = std::min(done, double(m_framesEncoded) / fps);
        total = m_duration;
    } else if (m_totalBytes > 0) {
        // Finished inputs count in full, even when reading stopped early because the video had
        // ended.
        for (const Input& in : m_inputs)
            done += in.done ? double(in.size) : double(std::max<int64_t>(0, avio_tell(in.fmt->pb)));
        total = double(m_totalBytes);
    }
    // 100 is kept for the final report, as flushing and closing still follow the last packet.
    p.percent = final ? 100.0 : total > 0 ? std::min(99.9, 100.0 * done / total) : 0.0;
    // Never back, also where the measure changes to bytes.
    p.percent = std::max(p.percent, m_percent);
    m_percent = p.percent;
    if (elapsed > 0) {
        // Seconds of material finished; divided by the time spent they give the speed, so 60 s
        // made in 20 s is 3.
        const double seconds = m_job.still      ? done / m_job.stillFormat.fps()
                               : m_duration > 0 ? std::min(m_inputs[0].time, done)
                                                : 0;
        p.speed = seconds / elapsed;
        p.framesPerSecond = double(m_framesEncoded) / elapsed;
        // Assumes the pace so far goes on: 30 s spent on 25 of 100 leaves 30 * 75 / 25 = 90 s.
        if (done > 0 && total > 0)
            p.secondsLeft = final ? 0 : elapsed * (total - done) / done;
    }
    if (m_callback && !m_callback(m_context, p))
        return false;
    return true;
}

// The main loop: reads until all inputs are done, flushes the tracks and completes the file. A
// still is decoded before the loop starts, and its frames are then made between the sound's
// packets.
int Preparation::process() {
    m_start = std::chrono::steady_clock::now();
    // Set back so that the first report is not held up by the 200 ms limit.
    m_lastReport = m_start - std::chrono::seconds(1);
    Input& main = m_inputs[0];
    if (m_job.still) {
        // The picture first: its frames are then made as the music goes, so the
        // two are interleaved (picture decoders may keep their frame until flushed).
        while (!main.done && !m_still) {
            if (stopped())
                return fail(BD_PREPARE_CANCELLED, "The preparation was cancelled.");
            if (readPacket(main) != 0)
                return m_code;
        }
        for (Track& t : m_tracks) {
            if (!m_still && t.input == 0 && t.kind == StreamKind::Video && t.decoder &&
                decodePacket(t, nullptr) != 0)
                return m_code;
        }
        if (!m_still)
            return fail(BD_PREPARE_NOT_MEDIA, "\"" + m_job.input + "\" holds no picture.");
        // The picture has been taken, so nothing more is read from its file.
        main.done = true;
    }
    while (true) {
        if ((m_cancel && m_cancel->load()) || !reportProgress(false))
            return fail(BD_PREPARE_CANCELLED, "The preparation was cancelled.");
        // The input furthest behind goes next, so the streams stay interleaved.
        Input* next = nullptr;
        // On equal times the earlier input wins, so the main one goes before those added.
        for (Input& in : m_inputs) {
            if (!in.done && (!next || in.time < next->time))
                next = &in;
        }
        const bool stillDue = m_job.still && m_still && m_stillSent < m_stillFrames;
        const double stillTime = double(m_stillSent) / m_job.stillFormat.fps();
        // The picture is sent when it is not ahead of the sound. With no input left it also fills
        // the clip up to its full length, when the music is shorter.
        if (stillDue && (!next || stillTime <= next->time)) {
            if (stillFrame() != 0)
                return m_code;
            continue;
        }
        if (!next)
            break;
        if (readPacket(*next) != 0)
            return m_code;
    }
    for (Track& t : m_tracks) {
        if (flushTrack(t) != 0)
            return m_code;
        // The encoder opens with the first filtered picture, so one that is still missing after
        // the flush means that no picture came out.
        if (t.kind == StreamKind::Video && !t.copy && !t.encoder)
            return fail(BD_PREPARE_NO_VIDEO,
                        "No picture of the video of \"" + m_job.input + "\" can be decoded.");
    }
    // The trailer first writes the packets the writer was still holding to put in order; then the
    // I/O buffer is emptied into the sink, and the sink itself is flushed last.
    int ret = av_write_trailer(m_out);
    if (ret >= 0)
        avio_flush(m_out->pb);
    if (ret < 0 || m_out->pb->error < 0 || !m_sink->flush())
        return fail(BD_PREPARE_FAILED,
                    "Writing \"" + m_job.output + "\" failed (" +
                        (m_sink->error() ? std::strerror(m_sink->error())
                                         : avError(ret < 0 ? ret : m_out->pb->error)) +
                        ").");
    // The member is cleared before closing, so cleanup() does not close the same number again when
    // close() reports an error. That error is checked because a file system may report a failed
    // write only then.
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return fail(BD_PREPARE_FAILED,
                    "Writing \"" + m_job.output + "\" failed (" + std::strerror(errno) + ").");
    // The answer is ignored: the file is complete, and stopping now would change nothing.
    reportProgress(true);
    return 0;
}

// Releases everything except the output file itself and can be called more than once. Codecs and
// graphs go before the inputs; clearing m_inputs means no track may be used afterwards, as their
// stream pointers are void.
void Preparation::cleanup() {
    for (Track& t : m_tracks) {
        avcodec_free_context(&t.decoder);
        avcodec_free_context(&t.encoder);
        avfilter_graph_free(&t.graph);
    }
    av_frame_free(&m_still);
    removeDrawn();
    for (AVPacket*& pkt : m_stillPackets)
        av_packet_free(&pkt);
    m_stillPackets.clear();
    for (Input& in : m_inputs)
        avformat_close_input(&in.fmt);
    m_inputs.clear();
    if (m_out) {
        if (m_out->pb) {
            // The context may have replaced the buffer it was given, so its current one is freed,
            // not the one allocated in openOutput().
            av_freep(&m_out->pb->buffer);
            avio_context_free(&m_out->pb);
        }
        avformat_free_context(m_out);
        m_out = nullptr;
    }
    // Still open only when the run ended before process() closed it.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Goes through the steps in order, each skipped once one has failed. Returns 0, or the first
// failure's code with its text in `message`, which is otherwise left alone.
int Preparation::run(std::string* message) {
    MediaPlan plan;
    std::string planMessage;
    if (m_job.still) {
        // The picture's size is not known yet, so a 1x1 source is passed just to fill in the
        // target; format and picture size are then set from the job and the opened file.
        m_target = chooseVideoTarget(1, 1, 0, 0, m_job.stillFormat.fps(), false);
        m_target.format = m_job.stillFormat;
    }
    int code = 0;
    if (!m_job.still) {
        code = planMedia(m_job.input, m_job.settings, true, &plan, &planMessage);
        if (code != 0)
            fail(code, planMessage);
        m_target = plan.videoTarget;
        m_rotation = plan.rotation;
    }
    // Must come before openInputs(), because it adds the files to be opened. Jobs with separate
    // audio inputs do not take this way and go through addTracks().
    if (!failed() && !m_job.still && m_job.audioInputs.empty() &&
        (m_job.drawTextSubtitles || m_job.tracks.anyListed()) &&
        tracksNeedPreparation(plan, m_job.tracks))
        chooseTracks(plan);
    if (!failed())
        openInputs();
    if (!failed() && m_job.still) {
        AVFormatContext* fmt = m_inputs[0].fmt;
        int video = -1;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0)
                video = int(i);
        }
        if (video < 0 || !avcodec_find_decoder(fmt->streams[video]->codecpar->codec_id)) {
            fail(BD_PREPARE_NOT_MEDIA,
                 "\"" + m_job.input + "\" is not a picture that can be read.");
        } else {
            // A still has no plan of its own; this one entry lets addTracks() treat it like a
            // video to convert.
            StreamPlan s;
            s.index = video;
            s.kind = StreamKind::Video;
            s.action = StreamAction::Convert;
            plan.streams.push_back(s);
            const AVCodecParameters* par = fmt->streams[video]->codecpar;
            const double aspect = par->height > 0 ? double(par->width) / par->height : 16.0 / 9;
            const BdVideoFormat& f = m_job.stillFormat;
            // Fits the picture inside the frame. A 4000x3000 photo in 1920x1080 has 1.33 against
            // 1.78, so it takes the full height and a width of 1080 * 1.333 = 1440. Sizes are
            // rounded to even numbers, which 4:2:0 colour needs, and are at least 2.
            if (aspect >= double(f.width) / f.height) {
                m_target.pictureWidth = f.width;
                m_target.pictureHeight = std::max(2, int(std::lround(f.width / aspect / 2)) * 2);
            } else {
                m_target.pictureHeight = f.height;
                m_target.pictureWidth = std::max(2, int(std::lround(f.height * aspect / 2)) * 2);
            }
            m_target.fakeInterlaced = f.interlaced;
            // Rounded to the nearest frame: 10 s at 23.976 a second is 239.76, so 240 frames. A
            // very short time still gives one.
            m_stillFrames = std::max<int64_t>(1, std::llround(m_job.stillSeconds * f.fps()));
        }
    }
    if (!failed() && m_chosen)
        addChosenTracks(plan);
    else if (!failed())
        addTracks(plan, 0);
    // Added audio files are planned one by one with the same settings; chosen tracks have all been
    // added above.
    for (size_t i = 1; !failed() && !m_chosen && i < m_inputs.size(); ++i) {
        MediaPlan audio;
        code = planMedia(m_inputs[i].path, m_job.settings, false, &audio, &planMessage);
        if (code != 0)
            fail(code, planMessage);
        else
            addTracks(audio, int(i));
    }
    if (!failed()) {
        m_audioEnd = m_job.still ? m_job.stillSeconds : m_duration;
        // Video decoders are opened before openOutput(), so a video that cannot be decoded fails
        // before an output file exists.
        for (Track& t : m_tracks) {
            if (t.kind == StreamKind::Video && !t.copy) {
                const AVCodec* dec = avcodec_find_decoder(t.in->codecpar->codec_id);
                t.decoder = dec ? avcodec_alloc_context3(dec) : nullptr;
                if (!t.decoder || avcodec_parameters_to_context(t.decoder, t.in->codecpar) < 0) {
                    fail(BD_PREPARE_NO_VIDEO,
                         "The video of \"" + m_job.input + "\" cannot be decoded.");
                    break;
                }
                t.decoder->pkt_timebase = t.in->time_base;
                // 0 lets libavcodec pick the number of threads for the machine.
                t.decoder->thread_count = 0;
                const int ret = avcodec_open2(t.decoder, dec, nullptr);
                if (ret < 0) {
                    fail(BD_PREPARE_NO_VIDEO, "The video of \"" + m_job.input +
                                                  "\" cannot be decoded (" + avError(ret) + ").");
                    break;
                }
            }
        }
    }
    if (!failed())
        openOutput();
    if (!failed())
        process();
    // Comes before the deletion below, so the file is closed by then, and the drawn subtitles go
    // on success and failure alike.
    cleanup();
    if (failed()) {
        // An output that could not be created, for example because the path was taken, is not this
        // run's to delete.
        if (m_created)
            ::unlink(m_job.output.c_str());
        *message = m_message;
        return m_code;
    }
    return 0;
}

} // namespace

// Does the whole job before it returns, so the job, callback context and cancel flag need to stay
// valid only for the call. A null `message` is allowed: the text then goes to a local string.
int prepareMedia(const PrepareJob& job, PrepareProgressCallback callback, void* context,
                 const std::atomic<bool>* cancel, std::string* message) {
    std::string ignored;
    Preparation preparation(job, callback, context, cancel);
    return preparation.run(message ? message : &ignored);
}
