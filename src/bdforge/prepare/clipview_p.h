#ifndef BDFORGE_CLIPVIEW_P_H
#define BDFORGE_CLIPVIEW_P_H

// FFmpeg's view of a transport stream as the clip-information maker will have
// it, read by the planner in the pass it makes anyway, or on its own.

#include <bdforge/prepare/mediaplan.h>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace prep {

struct ClipView {
    bool read = false;       // false: not (fully) looked at; the planner reads it for disc streams
    bool opened = false;     // FFmpeg read the file and its streams
    bool hasProgram = false; // a program map, which clip information needs
    struct LeftOut {
        int pid = 0;
        std::string codec; // FFmpeg's codec name
    };
    // Audio and video streams clip information cannot describe, in stream order.
    std::vector<LeftOut> leftOut;
    // The first video stream's frame rate as the clip information takes it
    // (field-coded pictures count as frames); 0 when unknown or without video.
    double rate = 0;
    // The widest spacing between keyframes of that video over its first minute,
    // and where it starts (90 kHz ticks from its first picture).
    int64_t widestGap = 0;
    int64_t widestGapAt = 0;

    // Keyframes further apart than players read ahead for a picture to start from.
    bool keyframesTooFar() const;
};

// Reads the clip view from an analysed context and the packets of one pass
// over the file from its first packet on. `view` is read once the streams
// tell all (no program, no video) or the pass has covered the first minute or
// ended.
class ClipKeyframes {
public:
    ClipKeyframes(AVFormatContext* ctx, ClipView* view);
    // Takes the next packet read; false once no more are needed.
    bool add(const AVPacket* pkt);
    // The pass reached the end of the file.
    void ended();
    bool done() const { return m_done; }

private:
    ClipView* m_view;
    AVStream* m_stream = nullptr;
    int m_video = -1;
    int64_t m_first = AV_NOPTS_VALUE;
    int64_t m_last = AV_NOPTS_VALUE;
    bool m_done = false;
};

// Whether the file starts with 192-byte source packets, as disc streams do.
bool isSourcePacketFile(const std::string& path);

// The clip view of `path` read on its own (a stream analysis and a minute of packets).
ClipView readClipView(const QString& path);

// planMedia with what else its pass found: the file's duration as FFmpeg gives
// it (AV_NOPTS_VALUE when unknown) and, when `clip` is given, the clip view of
// a disc stream (source packets of a transport stream), whose keyframes are
// read in the same pass as the planner's own scan.
struct PlanExtras {
    int64_t duration = AV_NOPTS_VALUE; // in AV_TIME_BASE units
    ClipView clip;
};
int planMediaWithExtras(const std::string& path, const PrepareSettings& settings, bool requireVideo,
                        MediaPlan* plan, std::string* message, PlanExtras* extras, bool wantClip);

} // namespace prep

#endif
