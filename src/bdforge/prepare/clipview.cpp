/*
 * Measures how widely the keyframes of a clip's first usable video stream are spaced, and notes
 * the streams that clip information has no code for. The ClipKeyframes constructor settles what
 * the stream headers tell, add() takes packets in file order, and ended() closes the look. They
 * write through a pointer into the caller's ClipView, so the view and the context must stay alive
 * while packets are fed. readClipView runs the whole sequence on one file.
 */
#include <bdforge/prepare/clipview_p.h>

#include <bdforge/clpimaker/mkclpi.h>
#include <bdforge/util/bdcodes.h>

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace prep {
namespace {

// Players read only this far apart for a picture to start from.
const int64_t kMaxKeyframeGap90k = 90090 + 90; // 1.001 s, with a millisecond of slack
// The look at keyframes covers the clip's first minute.
const int64_t kKeyframeLook90k = 60 * 90000;

} // namespace

// The limit is 90180 ticks, and a gap of exactly that passes. With fewer than two keyframes the
// gap stays 0 and the answer is false.
bool ClipView::keyframesTooFar() const {
    return widestGap > kMaxKeyframeGap90k;
}

ClipKeyframes::ClipKeyframes(AVFormatContext* ctx, ClipView* view) : m_view(view) {
    view->opened = true;
    view->hasProgram = ctx->nb_programs > 0;
    if (!view->hasProgram) {
        ended();
        return;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        const unsigned char type = ClpiFile::get_code_type(par);
        if (type == 0 &&
            (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO))
            view->leftOut.push_back({ctx->streams[i]->id, avcodec_get_name(par->codec_id)});
        if (m_video < 0 && (type == BD_CODING_H264 || type == BD_CODING_MPEG2_VIDEO ||
                            type == BD_CODING_VC1 || type == BD_CODING_HEVC))
            m_video = int(i);
    }
    if (m_video < 0) {
        ended();
        return;
    }
    m_stream = ctx->streams[m_video];
    // The guess the clip-information maker codes: field-coded pictures count as frames.
    const AVRational fr = av_guess_frame_rate(ctx, m_stream, nullptr);
    if (fr.num > 0 && fr.den > 0)
        view->rate = av_q2d(fr);
}

bool ClipKeyframes::add(const AVPacket* pkt) {
    if (m_done)
        return false;
    // Skipped packets still return true, or the first audio packet would end the caller's pass.
    if (pkt->stream_index != m_video || pkt->pts == AV_NOPTS_VALUE)
        return true;
    const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t pts = av_rescale_q(pkt->pts, m_stream->time_base, AVRational{1, 90000});
    if (m_first == AV_NOPTS_VALUE)
        m_first = pts;
    if (key) {
        // Strictly wider, so the first of equal gaps keeps its place: keyframes at 0, 90000 and
        // 270000 ticks give a gap of 180000 starting at 90000.
        if (m_last != AV_NOPTS_VALUE && pts - m_last > m_view->widestGap) {
            m_view->widestGap = pts - m_last;
            m_view->widestGapAt = m_last - m_first;
        }
        m_last = pts;
    }
    // Tested after the gap is measured, so a keyframe that crosses the minute still counts.
    if (pts - m_first > kKeyframeLook90k)
        ended();
    return !m_done;
}

void ClipKeyframes::ended() {
    m_done = true;
    m_view->read = true;
}

ClipView readClipView(const QString& path) {
    ClipView view;
    ClpiFile maker(nullptr, nullptr, 0);
    AVFormatContext* ctx = maker.get_video_file_info(path);
    // A file that cannot be opened counts as read, with `opened` left false to tell the two apart.
    view.read = !ctx;
    if (!ctx)
        return view;
    ClipKeyframes keyframes(ctx, &view);
    AVPacket* pkt = keyframes.done() ? nullptr : av_packet_alloc();
    while (pkt && av_read_frame(ctx, pkt) >= 0) {
        const bool more = keyframes.add(pkt);
        av_packet_unref(pkt);
        if (!more)
            break;
    }
    keyframes.ended();
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    return view;
}

} // namespace prep
