/*
 * Lists what a disc will hold, clip by clip, and turns the list into a size estimate or into video
 * rates that fill a target. projectSizeInput and quickSizeInput build the list with the titles
 * first; the fit functions let fitVideoRates write rates into it and read the titles' back by
 * position, while the estimate functions hand it to estimateDiscSize. applyProjectFit and
 * checkProjectFit both go through fitProjectRates, so a build job and a check get their answer the
 * same way. The code keeps no state between calls; a project's input plans come through `analyses`
 * where one is given.
 */
#include <bdforge/project/discfit.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/project/prepareinputs.h>
#include <bdforge/project/quickplan.h>
#include <bdforge/project/tracks.h>
#include <bdforge/subtitles/textsubtitles.h>

#include <algorithm>

#include <QFile>
#include <QFileInfo>

namespace bdforge {

namespace {

// Plans one input, through `analyses` when there is one and directly when it is null. Returns 0 on
// success; `error` is written only on failure.
int plan(InputAnalyses* analyses, const QString& path, const PrepareSettings& settings,
         bool requireVideo, MediaPlan* plan, QString* error) {
    std::string message;
    const std::string name = QFile::encodeName(path).toStdString();
    const int rc = analyses ? analyses->plan(name, settings, requireVideo, plan, &message)
                            : planMedia(name, settings, requireVideo, plan, &message);
    if (rc != 0)
        *error = QString::fromStdString(message);
    return rc;
}

// Text subtitles of a file drawn into PGS pictures: measured on the library's
// own drawing at 1080 lines, about 830 bytes of pictures per character and 930
// per cue (the display sets and their palettes), fewer in proportion on smaller
// pictures (the text is drawn at a share of the height); in source packets.
qint64 drawnTextBytes(const QString& file, const QString& charset, int height) {
    TextSubtitles cues;
    QString unused;
    if (!readTextSubtitleFile(file, charset, &cues, &unused))
        return 0; // the check reports it
    qint64 characters = 0;
    for (int i = 0; i < cues.count(); ++i)
        characters += cues.cue(i).text.size();
    // Pictures taller than 1080 lines count as 1080, and an unknown height (0) as full scale.
    const double scale = height > 0 ? double(std::min(height, 1080)) / 1080.0 : 1.0;
    // Only the characters' share is scaled, not the cues'. 1000 characters in 40 cues at 1080
    // lines give 830000 + 37200 = 867200 bytes, and 904904 once each 184 bytes of payload take a
    // 192-byte source packet.
    return qint64((830.0 * double(characters) * scale + 930.0 * cues.count()) * 192.0 / 184.0);
}

// A title's chosen tracks as its clip carries them: the input's tracks left
// out are not counted, and those of other files are (text files by what their
// drawing takes; the input's own text tracks are left aside, as counting them
// means reading the whole video).
bool addChosenTracks(const Project& project, int title, InputAnalyses* analyses,
                     const PrepareSettings& settings, DiscClipInput* clip, QString* error) {
    const TrackSelection selection = titleTrackSelection(project, title);
    // With nothing to prepare, the plan stays as the input gave it and all its streams count.
    if (!tracksNeedPreparation(clip->plan, selection))
        return true;
    QVector<PlannedTrack> tracks;
    QStringList problems;
    // A list that cannot be carried is the check's to report.
    if (!planTitleTracks(project, title, clip->plan, &tracks, &problems))
        return true;
    clip->plan.discReady = false;
    // Encoded as the planned tracks' file names are, so that the comparison below is byte for
    // byte. A second spelling of the same path would count as another file.
    const std::string video = QFile::encodeName(project.titles[title].video).toStdString();
    QVector<int> carried;
    for (const PlannedTrack& t : std::as_const(tracks)) {
        if (t.file == video) {
            // These streams are in the clip's plan already, so only their indices are noted, for
            // the loop at the end that drops the others.
            carried << t.stream;
            continue;
        }
        const QString file = QFile::decodeName(QByteArray::fromStdString(t.file));
        // Whatever is not audio is counted in bytes here: text that gets drawn by its estimate,
        // anything else by the size of its file.
        if (t.kind != StreamKind::Audio) {
            clip->addedBytes += t.drawn ? drawnTextBytes(file, QString::fromStdString(t.charset),
                                                         clip->plan.videoFormat.height)
                                        : QFileInfo(file).size();
            continue;
        }
        MediaPlan audio;
        // No video is required, as the file may hold sound alone.
        if (plan(analyses, file, settings, false, &audio, error) != 0)
            return false;
        // The first audio stream that is kept decides how the file is counted; a file without one
        // adds nothing.
        const auto first =
            std::find_if(audio.streams.begin(), audio.streams.end(), [](const StreamPlan& s) {
                return s.kind == StreamKind::Audio && s.action != StreamAction::Drop;
            });
        if (first == audio.streams.end())
            continue;
        // A stream that is converted, or whose rate is known, is passed on as a plan. For a copied
        // stream of unknown rate the file's size is the only measure left.
        if (first->action == StreamAction::Convert || first->sourceBitRate > 0)
            clip->addedAudio << audio;
        else
            clip->addedBytes += QFileInfo(file).size();
    }
    // Video and other kinds keep their action. With audio streams 1 and 2, subtitle stream 3 and
    // only 2 carried, streams 1 and 3 are dropped.
    for (StreamPlan& s : clip->plan.streams)
        if ((s.kind == StreamKind::Audio || s.kind == StreamKind::Subtitle) &&
            !carried.contains(s.index))
            s.action = StreamAction::Drop;
    return true;
}

// A quick disc's text button, before it is drawn.
const qint64 kQuickButtonPixels = 600 * 80;

// Widened before multiplying, so the product is worked out in 64 bits.
qint64 pixels(const ButtonPicture& picture) {
    return qint64(picture.width()) * picture.height();
}

} // namespace

// Clip j must be title j, as fitProjectRates reads the rates back by that index; menus and the
// first play clip therefore come after all titles. The first input that cannot be planned ends the
// work and leaves `input` partly filled.
bool projectSizeInput(const Project& project, InputAnalyses* analyses, DiscSizeInput* input,
                      QString* error) {
    *input = DiscSizeInput();
    input->settings = prepareSettings(project);
    input->titles = int(project.titles.size());
    input->menus = int(project.menus.size());
    for (int j = 0; j < project.titles.size(); ++j) {
        DiscClipInput clip;
        clip.where = QStringLiteral("titles[%1].video").arg(j);
        clip.fileBytes = QFileInfo(project.titles[j].video).size();
        if (plan(analyses, project.titles[j].video, input->settings, true, &clip.plan, error) != 0)
            return false;
        if (!addChosenTracks(project, j, analyses, input->settings, &clip, error))
            return false;
        input->clips << clip;
    }
    for (int m = 0; m < project.menus.size(); ++m) {
        const MenuSpec& menu = project.menus[m];
        DiscClipInput clip;
        clip.where = QStringLiteral("menus[%1].%2")
                         .arg(m)
                         .arg(menu.background.isEmpty() ? QStringLiteral("video")
                                                        : QStringLiteral("background"));
        clip.menu = true;
        clip.keepInputAudio = menu.keepBackgroundAudio;
        // A still background wins over a video when a menu has both. It is not planned as an
        // input: its length comes from the menu's seconds.
        if (!menu.background.isEmpty()) {
            clip.still = true;
            clip.stillSeconds = menu.seconds;
        } else {
            clip.fileBytes = QFileInfo(menu.video).size();
            if (plan(analyses, menu.video, input->settings, true, &clip.plan, error) != 0)
                return false;
        }
        for (const QString& audio : menu.audio) {
            MediaPlan music;
            if (plan(analyses, audio, input->settings, false, &music, error) != 0)
                return false;
            // Music is converted into the clip over the background's length.
            if (clip.still)
                music.duration = clip.stillSeconds;
            // Over a video background the music keeps the duration it was planned with.
            clip.music << music;
        }
        // All three states count: a button with three pictures of 300x100 adds 90000 pixels.
        for (const ButtonSpec& b : menu.buttons)
            clip.buttonPixels +=
                pixels(b.normalImage) + pixels(b.selectedImage) + pixels(b.activatedImage);
        input->clips << clip;
    }
    if (!project.firstPlay.isEmpty()) {
        DiscClipInput clip;
        clip.where = QStringLiteral("firstPlay");
        clip.firstPlay = true;
        clip.fileBytes = QFileInfo(project.firstPlay).size();
        if (plan(analyses, project.firstPlay, input->settings, true, &clip.plan, error) != 0)
            return false;
        input->clips << clip;
    }
    return true;
}

bool fitProjectRates(const Project& project, InputAnalyses* analyses, QVector<int>* titleKbps,
                     QString* error) {
    // Cleared first, so a failure leaves the list empty rather than with rates from an earlier
    // call.
    titleKbps->clear();
    DiscFitTarget target;
    if (project.fit.isEmpty()) {
        *error = QStringLiteral("the project has no fit");
        return false;
    }
    if (!parseDiscFitTarget(project.fit, &target, error))
        return false;
    DiscSizeInput input;
    if (!projectSizeInput(project, analyses, &input, error))
        return false;
    if (!fitVideoRates(&input, target.bytes, error))
        return false;
    // Stops after the titles; the clips behind them belong to menus and first play.
    for (int j = 0; j < input.titles; ++j)
        *titleKbps << input.clips[j].videoKbps;
    return true;
}

bool estimateProjectSize(const Project& project, InputAnalyses* analyses, DISC_MEDIA_E media,
                         DiscSizeEstimate* estimate, QString* error) {
    DiscSizeInput input;
    if (!projectSizeInput(project, analyses, &input, error))
        return false;
    DiscFitTarget target;
    QString why;
    const bool fit = !project.fit.isEmpty() && parseDiscFitTarget(project.fit, &target, &why);
    // `fit` stays true even when the rates are refused, so without a given medium the plain
    // estimate is still checked against the fit's target.
    if (fit) {
        // A refused fit is the check's to report; the estimate is then the plain one.
        if (!fitVideoRates(&input, target.bytes, &why)) {
            // Clears any rates the refused fit may have left behind.
            for (DiscClipInput& clip : input.clips)
                clip.videoKbps = 0;
        }
    }
    // Checked against --media where given, else against the fit's target.
    *estimate = fit && media == DISC_MEDIA_NONE ? estimateDiscSize(input, target)
                                                : estimateDiscSize(input, media);
    return true;
}

// Built in a local and copied out at the end, so a failure leaves `result` untouched.
bool quickSizeInput(const QuickDisc& quick, DiscSizeInput* result, QString* error) {
    DiscSizeInput input;
    input.settings.ultraHd = quick.ultraHd();
    input.titles = int(quick.titles().size());
    input.menus = 1;
    for (int j = 0; j < quick.titles().size(); ++j) {
        const QuickTitle& t = quick.titles()[j];
        if (t.planCode != 0) {
            *error = QStringLiteral("%1 cannot be planned").arg(t.video);
            return false;
        }
        DiscClipInput clip;
        clip.where = QStringLiteral("title %1").arg(j + 1);
        clip.fileBytes = QFileInfo(t.video).size();
        clip.plan = t.plan;
        // A title with no rate set on the disc gets 0.
        clip.videoKbps = quick.titleVideoBitrates().value(j);
        input.clips << clip;
    }
    // The menu: its still background and a text button per title, in three states.
    DiscClipInput menu;
    menu.where = QStringLiteral("menu");
    menu.menu = true;
    menu.still = true;
    menu.stillSeconds = QuickDisc::kBackgroundSeconds;
    // For 5 titles: 5 * 3 * 48000 = 720000 pixels.
    menu.buttonPixels = qint64(quick.titles().size()) * 3 * kQuickButtonPixels;
    input.clips << menu;
    *result = input;
    return true;
}

// The rates are only returned. The quick disc keeps its own until the caller sets these on it, and
// estimateQuickSize sees them only after that.
bool fitQuickRates(const QuickDisc& quick, const QString& fit, QVector<int>* titleKbps,
                   QString* error) {
    titleKbps->clear();
    DiscFitTarget target;
    if (!parseDiscFitTarget(fit, &target, error))
        return false;
    DiscSizeInput input;
    if (!quickSizeInput(quick, &input, error))
        return false;
    if (!fitVideoRates(&input, target.bytes, error))
        return false;
    for (int j = 0; j < input.titles; ++j)
        *titleKbps << input.clips[j].videoKbps;
    return true;
}

// Runs no fit: `fit` serves only as the target the result is checked against.
bool estimateQuickSize(const QuickDisc& quick, const QString& fit, DiscSizeEstimate* estimate,
                       QString* error) {
    DiscSizeInput input;
    if (!quickSizeInput(quick, &input, error))
        return false;
    DiscFitTarget target;
    QString why;
    // A fit that cannot be read leaves the target unset; it is refused before this.
    if (!fit.isEmpty())
        parseDiscFitTarget(fit, &target, &why);
    *estimate = estimateDiscSize(input, target);
    return true;
}

void applyProjectFit(const Project& project, CBDMixInfo* job) {
    if (project.fit.isEmpty())
        return;
    QVector<int> rates;
    QString error;
    // Any failure becomes the job's refusal, including a fit that cannot be read or an input that
    // cannot be planned.
    if (fitProjectRates(project, job->inputAnalyses(), &rates, &error))
        job->setTitleVideoBitrates(rates);
    else
        job->setFitRefusal(error);
}

bool checkProjectFit(const Project& project, InputAnalyses* analyses, QStringList* problems) {
    if (project.fit.isEmpty())
        return true;
    QVector<int> rates;
    QString error;
    // The rates are worked out only to learn whether they exist, then discarded.
    if (fitProjectRates(project, analyses, &rates, &error))
        return true;
    problems->append(QStringLiteral("fit: ") + error);
    return false;
}

} // namespace bdforge
