/*
 * Plans how titles, menu backgrounds and menu music will be prepared, and puts the result into
 * words for display. planInput takes a still, or else plans the video and a title's tracks, and
 * then plans the separate audio files. stillFormat plans the title videos to choose the format a
 * still is described in. Both use the same project settings and take plans from `analyses` when it
 * is given.
 */
#include <bdforge/project/prepareinputs.h>

#include <bdforge/project/tracks.h>
#include <bdforge/util/parallel.h>

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace bdforge {

// ultraHd keeps its default here, as the section alone does not know the disc; the Project
// overload fills it in.
PrepareSettings prepareSettings(const PrepareSpec& section) {
    PrepareSettings s;
    s.crf = section.crf;
    s.videoBitrateKbps = section.bitrateKbps;
    s.preset = section.preset.toStdString();
    s.keepLongGop = section.keepLongGop;
    s.lpcmAudio = section.lpcm;
    return s;
}

PrepareSettings prepareSettings(const Project& project) {
    PrepareSettings s = prepareSettings(project.prepare);
    s.ultraHd = project.ultraHd;
    return s;
}

namespace {

QStringList lines(const MediaPlan& plan) {
    QStringList out;
    for (const std::string& line : describePlan(plan))
        out << QString::fromStdString(line);
    return out;
}

} // namespace

// Whole rates print without decimals and others with three: 25 interlaced ends in "25i",
// 24000/1001 progressive in "23.976p".
QString videoFormatText(const BdVideoFormat& f) {
    const double fps = f.fps();
    return QStringLiteral("%1x%2 %3%4")
        .arg(f.width)
        .arg(f.height)
        .arg(QString::number(fps, 'f', fps == int(fps) ? 0 : 3))
        .arg(f.interlaced ? "i" : "p");
}

// On failure the returned plan has `code` and `error` set and keeps whatever was filled in before,
// so check `code` first.
InputPlan planInput(const QString& where, const QString& file, const QStringList& audio, bool still,
                    double seconds, const Project& project, bool keepVideoAudio,
                    InputAnalyses* analyses, int title) {
    InputPlan p;
    p.where = where;
    p.file = file;
    p.audio = audio;
    p.still = still;
    const PrepareSettings settings = prepareSettings(project);
    std::string message;
    // Both the video and the audio files go through this lambda, which leaves its error text in
    // the shared `message`.
    auto plan = [analyses, &settings, &message](const QString& path, bool requireVideo,
                                                MediaPlan* out) {
        const std::string name = QFile::encodeName(path).toStdString();
        return analyses ? analyses->plan(name, settings, requireVideo, out, &message)
                        : planMedia(name, settings, requireVideo, out, &message);
    };
    // A still has no media plan, so p.plan stays empty. Naming its format makes stillFormat plan
    // every title's video.
    if (still) {
        p.needed = true;
        p.lines << QStringLiteral("convert picture to H.264 %1 for %2 s, letterboxed: a still "
                                  "background becomes a clip")
                       .arg(videoFormatText(stillFormat(project, analyses)))
                       .arg(seconds);
    } else {
        p.code = plan(file, true, &p.plan);
        if (p.code != 0) {
            p.error = QString::fromStdString(message);
            return p;
        }
        // Separate audio has to be muxed into the clip, so it forces preparation even when the
        // video could be used as it is.
        p.needed = p.plan.needsPreparation() || !audio.isEmpty();
        if (title >= 0) {
            p.needed =
                p.needed || tracksNeedPreparation(p.plan, titleTrackSelection(project, title));
            // Runs whether or not preparation is needed, so the track list and its problems are
            // filled in for each title whose video could be planned.
            planTitleTracks(project, title, p.plan, &p.tracks, &p.trackProblems);
        }
        // The changes below go into a copy that only feeds the displayed lines; p.plan keeps the
        // planner's own actions.
        MediaPlan shown = p.plan;
        for (StreamPlan& s : shown.streams) {
            if (title < 0 && s.kind == StreamKind::Subtitle && s.action == StreamAction::Convert) {
                s.action = StreamAction::Drop;
                s.reason = "a menu's background shows no text subtitles";
            }
            // A stream already dropped keeps its original reason instead of being blamed on the
            // menu's music.
            if (s.kind != StreamKind::Audio || audio.isEmpty() || keepVideoAudio ||
                s.action == StreamAction::Drop)
                continue;
            s.action = StreamAction::Drop;
            s.reason = "the menu's music takes its place (keepBackgroundAudio keeps both)";
        }
        if (p.needed)
            p.lines << lines(shown);
    }
    for (const QString& a : audio) {
        MediaPlan audioPlan;
        // No video is required here, since these files only supply sound.
        const int code = plan(a, false, &audioPlan);
        if (code != 0) {
            p.code = code;
            p.error = QString::fromStdString(message);
            return p;
        }
        bool found = false;
        for (const StreamPlan& s : audioPlan.streams) {
            // Only the first audio stream of each file is described; later ones are passed over.
            if (s.kind != StreamKind::Audio || found)
                continue;
            found = true;
            p.lines << QStringLiteral("%1 menu audio %2 from %3: %4")
                           .arg(s.action == StreamAction::Copy ? "copy" : "convert",
                                QString::fromStdString(s.action == StreamAction::Copy
                                                           ? s.source
                                                           : s.source + " to " + s.result),
                                QDir::toNativeSeparators(a), QString::fromStdString(s.reason));
        }
        // The file could be planned but holds no sound, so the error is set here rather than taken
        // from `message`.
        if (!found) {
            p.code = BD_PREPARE_BAD_AUDIO;
            p.error = QStringLiteral("No audio stream in media file \"%1\".").arg(a);
            return p;
        }
    }
    return p;
}

BdVideoFormat stillFormat(const Project& project, InputAnalyses* analyses) {
    // One slot per title is allocated up front, so parallel calls write to separate elements and
    // never resize the vector.
    std::vector<BdVideoFormat> formats(size_t(project.titles.size()));
    bdforge::forEachIndex(int(formats.size()), bdforge::probeWidth(), [&](int j) {
        MediaPlan plan;
        std::string message;
        const std::string name = QFile::encodeName(project.titles[j].video).toStdString();
        const PrepareSettings settings = prepareSettings(project);
        // A title that cannot be planned leaves its slot default-constructed and does not stop the
        // others; its error text is discarded.
        if ((analyses ? analyses->plan(name, settings, true, &plan, &message)
                      : planMedia(name, settings, true, &plan, &message)) == 0)
            formats[size_t(j)] = plan.videoFormat;
    });
    return stillFormatForTitles(formats);
}

} // namespace bdforge
