#include "probe.h"

#include "codecs.h"
#include "source.h"
#include "version.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace standin {

namespace {

struct ProbedTrack {
    int index;
    StreamLabel label;
};

std::string durationText(int64_t us) {
    if (us < 0)
        us = 0;
    const int64_t ms = us / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", (long long)(ms / 3600000),
                  (long long)(ms / 60000 % 60), (long long)(ms / 1000 % 60),
                  (long long)(ms % 1000));
    return buf;
}

double seconds(int64_t ts, const AVStream* st) {
    return ts == AV_NOPTS_VALUE ? NAN : ts * av_q2d(st->time_base);
}

} // namespace

int runProbe(const std::string& path) {
    std::printf("%s\n", kBanner);
    std::string error;
    AVFormatContext* fmt = openSource(path, error);
    if (!fmt) {
        std::printf("Error: %s\n", error.c_str());
        return 1;
    }

    std::vector<ProbedTrack> tracks;
    std::vector<std::string> skipped;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO &&
            type != AVMEDIA_TYPE_SUBTITLE)
            continue; // data and attachments are not tracks
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        if (isTrueHdCore(fmt, static_cast<int>(i)))
            continue;
        StreamLabel label;
        std::string why;
        if (labelStream(st, label, why))
            tracks.push_back({static_cast<int>(i), label});
        else
            skipped.push_back("stream " + std::to_string(trackNumber(fmt, static_cast<int>(i))) +
                              " (" + why + ") cannot be muxed and is left out");
    }

    // Where each track begins: video at the demuxer's start time (the earliest frame shown,
    // which need not come first); everything else at its first packet, which for graphics
    // may lie far into the file.
    std::vector<bool> wanted(fmt->nb_streams, false);
    for (const ProbedTrack& t : tracks)
        wanted[t.index] =
            t.label.kind != Kind::Video || fmt->streams[t.index]->start_time == AV_NOPTS_VALUE;
    constexpr int64_t kMaxScan = int64_t(2) << 30;
    const std::vector<StreamStart> starts = isSupFile(fmt)
                                                ? std::vector<StreamStart>(fmt->nb_streams)
                                                : readStreamStarts(fmt, wanted, kMaxScan);
    auto startSeconds = [&](const AVStream* st) {
        const int64_t first = starts[st->index].firstPts;
        const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        return seconds(video && st->start_time != AV_NOPTS_VALUE ? st->start_time : first, st);
    };

    // Delays are the offsets of each track from the first video track (from the earliest
    // stream when there is none); a mux with them as time shifts keeps the tracks in step.
    // Subtitle files carry times from the start of the film, so they have no delay.
    double reference = NAN;
    for (const ProbedTrack& t : tracks)
        if (t.label.kind == Kind::Video && !std::isnan(startSeconds(fmt->streams[t.index]))) {
            reference = startSeconds(fmt->streams[t.index]);
            break;
        }
    if (std::isnan(reference))
        for (const ProbedTrack& t : tracks) {
            const double s = startSeconds(fmt->streams[t.index]);
            if (!std::isnan(s) && (std::isnan(reference) || s < reference))
                reference = s;
        }

    std::printf("Tracks found: %zu\n\n", tracks.size());
    for (const ProbedTrack& t : tracks) {
        const AVStream* st = fmt->streams[t.index];
        std::printf("Track ID:    %d\n", trackNumber(fmt, t.index));
        std::printf("Stream type: %s\n", t.label.type.c_str());
        std::printf("Stream ID:   %s\n", t.label.id.c_str());
        std::printf("Stream info: %s\n", streamInfo(st, t.label).c_str());
        const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
        if (lang && lang->value[0] && std::string(lang->value) != "und")
            std::printf("Stream lang: %s\n", lang->value);
        const double start = startSeconds(st);
        if (!isSupFile(fmt) && !std::isnan(start) && !std::isnan(reference)) {
            const long long delay = std::llround((start - reference) * 1000.0);
            if (delay != 0)
                std::printf("Stream delay: %lld\n", delay);
        }
        std::printf("\n");
    }
    for (const std::string& s : skipped)
        std::printf("Error: %s\n", s.c_str());
    if (fmt->duration != AV_NOPTS_VALUE)
        std::printf("Duration: %s\n", durationText(fmt->duration).c_str());

    int rc = 0;
    if (tracks.empty()) {
        std::printf("Error: \"%s\" holds no track that can be muxed\n", path.c_str());
        rc = 1;
    }
    closeSource(fmt);
    std::fflush(stdout);
    return rc;
}

} // namespace standin
