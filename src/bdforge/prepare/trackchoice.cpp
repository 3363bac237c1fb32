/*
 * Decides which audio and subtitle tracks a clip carries and how each is made. planTracks runs
 * planKind for audio, then for subtitles, appending to one list; planKind takes the input's own
 * streams or the caller's choices, and fileTrack resolves a choice that names another file. Stream
 * numbers and PIDs follow from the final position within a kind, so they are given last.
 * trackStreams works from the selection alone and counts list positions the same way, which makes
 * its numbers match the planned ones for listed kinds.
 */
#include <bdforge/prepare/trackchoice.h>

#include <bdforge/util/bdcodes.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Takes unsigned char because std::tolower is undefined for negative values, which bytes of
// non-ASCII names can be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string suffixOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "disc.v2/film" has no suffix, while
    // "disc.v2/film.SRT" gives "srt".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return lower(path.substr(dot + 1));
}

// Names a list entry in messages, counted from 0 as the caller wrote it: entry("audio", 2) is
// "audio[2]".
std::string entry(const char* list, size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

// The input's streams of one kind, in its order.
std::vector<const StreamPlan*> streamsOf(const MediaPlan& plan, StreamKind kind) {
    std::vector<const StreamPlan*> out;
    for (const StreamPlan& s : plan.streams)
        if (s.kind == kind)
            out.push_back(&s);
    return out;
}

// `sourceTrack` is the position among the input's streams of this kind, or -1 for a stream of
// another file. A subtitle stream planned as Convert is text, hence drawn.
PlannedTrack fromStream(const MediaPlan& plan, const StreamPlan& s, int sourceTrack) {
    PlannedTrack t;
    t.kind = s.kind;
    t.file = plan.path;
    t.stream = s.index;
    t.sourceTrack = sourceTrack;
    t.action = s.action;
    t.drawn = s.kind == StreamKind::Subtitle && s.action == StreamAction::Convert;
    t.source = s.source;
    t.result = s.result;
    t.language = s.language;
    t.name = s.name;
    return t;
}

// The track of another file a choice names; 0 or a BD_PREPARE_* code.
int fileTrack(const TrackChoice& c, StreamKind kind, const PrepareSettings& settings,
              const std::string& where, PlannedTrack* t, std::string* message) {
    t->kind = kind;
    t->file = c.file;
    if (kind == StreamKind::Subtitle && isTextSubtitleFile(c.file)) {
        // Text files are settled by their ending without being opened, so an unreadable one shows
        // up when it is drawn, not here. `stream` keeps its -1, and .ass and .ssa are both named
        // "ASS".
        const std::string suffix = suffixOf(c.file);
        t->action = StreamAction::Convert;
        t->drawn = true;
        // Named as the planner names the same formats inside media files.
        t->source = suffix == "srt" ? "SRT" : suffix == "vtt" ? "WebVTT" : "ASS";
        t->result = "PGS pictures";
        return 0;
    }
    MediaPlan plan;
    std::string why;
    const int code = planMedia(c.file, settings, false, &plan, &why);
    if (code != 0) {
        *message = where + ": " + why;
        return code;
    }
    // The first stream of the wanted kind decides: it is either taken or refused, and later ones
    // are not tried in its place.
    for (const StreamPlan& s : plan.streams) {
        if (s.kind != kind)
            continue;
        // Subtitles from another media file must be copyable as they are; text streams inside one,
        // planned as Convert, are refused here. Audio may be converted.
        if (s.action == StreamAction::Drop ||
            (kind == StreamKind::Subtitle && s.action != StreamAction::Copy)) {
            *message = where + ": \"" + c.file + "\": its " +
                       (kind == StreamKind::Audio ? "audio " : "subtitles ") + s.source +
                       " cannot be carried (" + s.reason + ")";
            return kind == StreamKind::Audio ? BD_PREPARE_BAD_AUDIO : BD_PREPARE_NOT_MEDIA;
        }
        *t = fromStream(plan, s, -1);
        return 0;
    }
    *message = where + ": \"" + c.file + "\" holds no " +
               (kind == StreamKind::Audio ? "audio stream" : "PGS subtitles (a .sup file)");
    return kind == StreamKind::Audio ? BD_PREPARE_BAD_AUDIO : BD_PREPARE_NOT_MEDIA;
}

// Appends the tracks of one kind to `out`. Nothing is appended on failure, because they are
// gathered in a local list and numbered at the end.
int planKind(const MediaPlan& input, StreamKind kind, bool listed,
             const std::vector<TrackChoice>& choices, const std::string& defaultStyle,
             const PrepareSettings& settings, std::vector<PlannedTrack>* out,
             std::string* message) {
    const char* list = kind == StreamKind::Audio ? "audio" : "subtitles";
    // Holds the streams that cannot be carried too, so that a choice's `source` counts all of the
    // input's tracks of this kind.
    const std::vector<const StreamPlan*> own = streamsOf(input, kind);
    std::vector<PlannedTrack> tracks;
    if (!listed) {
        for (size_t i = 0; i < own.size(); ++i) {
            // Dropped streams leave a gap in the source numbers but not in the stream numbers: if
            // track 0 is dropped, source track 1 becomes stream number 1.
            if (own[i]->action == StreamAction::Drop)
                continue;
            tracks.push_back(fromStream(input, *own[i], int(i)));
            tracks.back().style = defaultStyle;
        }
    } else {
        for (size_t i = 0; i < choices.size(); ++i) {
            const TrackChoice& c = choices[i];
            const std::string where = entry(list, i);
            PlannedTrack t;
            if (c.file.empty()) {
                // The sign is checked before the cast, as -1 would turn into a huge size_t. With
                // two tracks, sources 0 and 1 pass and 2 is refused.
                if (c.source < 0 || size_t(c.source) >= own.size()) {
                    *message = where + ".source: \"" + input.path + "\" has " +
                               std::to_string(own.size()) + " " +
                               (kind == StreamKind::Audio ? "audio" : "subtitle") + " track" +
                               (own.size() == 1 ? "" : "s") +
                               (own.empty() ? std::string()
                                            : " (0 to " + std::to_string(own.size() - 1) + ")") +
                               ", so there is no track " + std::to_string(c.source);
                    return BD_PREPARE_NOT_MEDIA;
                }
                const StreamPlan& s = *own[size_t(c.source)];
                // Left out silently when nothing is listed, but a track asked for by number is an
                // error with the planner's reason.
                if (s.action == StreamAction::Drop) {
                    *message = where + ".source: track " + std::to_string(c.source) + " (" +
                               s.source + ") cannot be carried: " + s.reason;
                    return kind == StreamKind::Audio ? BD_PREPARE_BAD_AUDIO : BD_PREPARE_NOT_MEDIA;
                }
                t = fromStream(input, s, c.source);
            } else {
                const int code = fileTrack(c, kind, settings, where, &t, message);
                if (code != 0)
                    return code;
            }
            // An empty choice keeps the language found in the source.
            if (!c.language.empty())
                t.language = c.language;
            t.isDefault = c.isDefault;
            t.forced = c.forced;
            t.offsetMs = c.offsetMs;
            t.charset = c.charset;
            // The entry's own style replaces the selection's style as a whole; their fields are
            // not merged.
            t.style = c.style.empty() ? defaultStyle : c.style;
            tracks.push_back(t);
        }
    }
    // Numbers count from 1 and PIDs from the kind's base, so the second audio track gets number 2
    // and base + 1. Both start afresh for subtitles.
    const int first = kind == StreamKind::Audio ? BD_PID_AUDIO : BD_PID_PG;
    for (size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].number = int(i) + 1;
        tracks[i].pid = first + int(i);
        out->push_back(tracks[i]);
    }
    return 0;
}

} // namespace

bool isTextSubtitleFile(const std::string& path) {
    const std::string s = suffixOf(path);
    return s == "srt" || s == "ass" || s == "ssa" || s == "vtt";
}

int planTracks(const MediaPlan& input, const TrackSelection& selection,
               const PrepareSettings& settings, std::vector<PlannedTrack>* tracks,
               std::string* message) {
    tracks->clear();
    // Audio goes first because both calls append to the same list, and its order is the stream
    // order of the clip.
    int code = planKind(input, StreamKind::Audio, selection.audioListed, selection.audio,
                        selection.style, settings, tracks, message);
    if (code == 0)
        code = planKind(input, StreamKind::Subtitle, selection.subtitlesListed, selection.subtitles,
                        selection.style, settings, tracks, message);
    // Audio may already be in the list when the subtitles fail; clearing it keeps callers from
    // using half a plan.
    if (code != 0)
        tracks->clear();
    return code;
}

bool tracksNeedPreparation(const MediaPlan& input, const TrackSelection& selection) {
    // A list counts even when it is empty or repeats the input's order; it is not compared with
    // the input's tracks.
    if (selection.anyListed())
        return true;
    for (const StreamPlan& s : input.streams)
        if (s.kind == StreamKind::Subtitle && s.action == StreamAction::Convert)
            return true;
    return false;
}

std::string describeTrack(const PlannedTrack& t, const std::string& input) {
    char head[64];
    std::snprintf(head, sizeof head, "%s %d (PID 0x%04x)",
                  t.kind == StreamKind::Audio ? "audio" : "subtitle", t.number, t.pid);
    std::string line = head;
    line += " " + (t.language.empty() ? std::string("und") : t.language);
    if (!t.name.empty())
        line += " \"" + t.name + "\"";
    if (t.isDefault)
        line += ", default";
    if (t.forced)
        line += ", forced";
    line += ": ";
    // Both conditions matter: a choice that names the input's path as its `file` has source track
    // -1 and is shown by path instead.
    const std::string from = t.file == input && t.sourceTrack >= 0
                                 ? std::string("the input's ") +
                                       (t.kind == StreamKind::Audio ? "audio" : "subtitle") +
                                       " track " + std::to_string(t.sourceTrack)
                                 : "\"" + t.file + "\"";
    // Tested before Convert, since drawn tracks carry that action as well.
    if (t.drawn)
        line += "draw " + t.source + " from " + from + " into PGS pictures";
    else if (t.action == StreamAction::Convert)
        line += "convert " + t.source + " from " + from + " to " + t.result;
    else
        line += "copy " + t.source + " from " + from;
    // The sign becomes a word: 250 reads "250 ms later", -250 "250 ms earlier", and 0 adds
    // nothing.
    if (t.offsetMs > 0)
        line += ", " + std::to_string(t.offsetMs) + " ms later";
    else if (t.offsetMs < 0)
        line += ", " + std::to_string(-t.offsetMs) + " ms earlier";
    return line;
}

TrackStreams trackStreams(const TrackSelection& selection) {
    TrackStreams s;
    if (selection.audioListed) {
        // Stops at the first default, as s.audio is then no longer 0. Without one, or without a
        // list, it stays 0 and no audio stream is chosen.
        for (size_t i = 0; i < selection.audio.size() && !s.audio; ++i)
            if (selection.audio[i].isDefault)
                s.audio = int(i) + 1;
    }
    if (selection.subtitlesListed) {
        // A default anywhere in the list beats a forced track before it: with entry 0 forced and
        // entry 1 default, subtitle 2 is chosen and shown.
        for (size_t i = 0; i < selection.subtitles.size() && !s.subtitle; ++i) {
            if (selection.subtitles[i].isDefault) {
                s.subtitle = int(i) + 1;
                s.showSubtitles = true;
            }
        }
        // Runs just when no default was found. The first forced track is selected while
        // showSubtitles stays false.
        for (size_t i = 0; i < selection.subtitles.size() && !s.subtitle; ++i)
            if (selection.subtitles[i].forced)
                s.subtitle = int(i) + 1;
    }
    return s;
}
