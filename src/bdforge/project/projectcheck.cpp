/*
 * Decides before a build whether a project can become a disc, and puts what stands in the way into
 * lines for the user. checkProject() drives it: button commands first, then the inputs, then the
 * languages that buttons choose, and the fit on the disc only if all of these passed. Each input
 * is planned as the preparation would do it; one that needs no change is then probed with
 * MediaInfo and FFmpeg. Inputs run in parallel over one shared store of analyses, so that the
 * planning, the probes and the fit need not read a file anew. The input check also writes into the
 * project: it fills the picture of its titles.
 */
#include <bdforge/project/projectcheck.h>

#include <bdforge/project/discfit.h>
#include <bdforge/project/prepareinputs.h>
#include <bdforge/project/tracks.h>

#include <bdforge/authoring/inputanalyses_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/bdnav/navinsn.h>
#include <bdforge/muxer/codecinfo.h>
#include <bdforge/muxer/srtcues.h>
#include <bdforge/muxer/titleobject.h>
#include <bdforge/probe/mediaprobe.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/parallel.h>

#include <bdforge/bdnav/discnumbering.h>
#include <bdforge/project/navcommands.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cstring>
#include <system_error>
#include <thread>

namespace bdforge {
namespace {

// The advice texts here are put in parentheses after an error message by withAdvice(), so they
// start in lower case and end without a full stop.
const char* const kAllowedVideo = "a disc carries H.264, VC-1 or MPEG-2 video; convert it";
const char* const kAllowedAudio =
    "a disc carries AC-3, E-AC-3, DTS, DTS-HD, TrueHD, LPCM or MPEG audio; convert it, AC-3 "
    "at 48 kHz plays everywhere";
const char* const kAllowedSizes = "allowed sizes: 1920x1080, 1280x720, 720x576 and 720x480";
const char* const kAllowedRates =
    "allowed frame rates: 23.976, 24, 25, 29.97, 50 and 59.94, where 25 and 29.97 at 1920x1080 "
    "are interlaced and 50 and 59.94 are for 1280x720; convert the frame rate";
const char* const kAllowedSampleRates =
    "allowed sample rates: 48, 96 and 192 kHz; resample the audio to 48 kHz";

// Branch group, Play sub-group, and the three options that name a playlist.
bool changesPlaylist(const BD_COMMAND& c, const char** name) {
    const NavInstruction d = decodeNavInstruction(c);
    if (!d.playsPlaylist())
        return false;
    // The table has three entries and the index is not checked, so the playsPlaylist() test above
    // has to stay in front of it. The name is set only when the result is true; callers start with
    // a null pointer and use it only then.
    static const char* const names[] = {"VM_Branch_Play_List", "VM_Branch_Play_Item",
                                        "VM_Branch_Play_Mark"};
    *name = names[d.branchOpt];
    return true;
}

// One report line for a track. The format and rate come from the playlist entry, so a describe
// function must have filled the stream first. Any scanning text other than "i", an empty one too,
// is shown as "p".
QString streamLine(const CodecInfo& track, const tagPLAYLIST_STREAM& stream) {
    if (track.codecType() == CODEC_TYPE_VIDEO)
        return QStringLiteral("video %1 %2x%3%4 %5 frames/s (format %6, rate %7)")
            .arg(track.displayName())
            .arg(track.width())
            .arg(track.height())
            .arg(track.scanningText() == QLatin1String("i") ? QStringLiteral("i")
                                                            : QStringLiteral("p"))
            .arg(track.fpsText())
            .arg(stream.format)
            .arg(stream.rate);
    return QStringLiteral("audio %1 %2 channel(s) %3 kHz%4 (format %5, rate %6)")
        .arg(track.displayName())
        .arg(track.channels())
        .arg(track.samplerate())
        .arg(track.lang().isEmpty() ? QString() : QStringLiteral(" ") + track.lang())
        .arg(stream.format)
        .arg(stream.rate);
}

// MediaInfo's view, as the build's first step has it. The disc's playlist then
// takes the frame rate from the clip information (`clipRate`, FFmpeg's reading;
// empty when unknown), which also holds where MediaInfo finds none.
void probeTracks(InputReport& report, Picture* picture, const QString& clipRate,
                 InputAnalyses* analyses, bool ultraHd) {
    // Chosen once, because a video track may be described up to three times below and all of them
    // must follow the same rules.
    auto describeVideo = ultraHd ? describeUltraHdVideoTrack : describeVideoTrack;
    TitleObject title;
    QString message;
    // With a store, the result may be there already from the probe thread that checkInput()
    // starts; without one the file is parsed here.
    const int rc = analyses ? analyses->probe(&title, report.file, message)
                            : parseMedia(&title, report.file, message);
    // Without a probe there are no tracks to describe, so this one refusal is all that MediaInfo's
    // side adds to the report.
    if (rc != 0) {
        report.refusals << withAdvice(rc, message);
        return;
    }
    bool video = false;
    for (int i = 0; i < title.codecInfoCount(); ++i) {
        CodecInfo& track = *title.codecInfo(i);
        const int type = track.codecType();
        if (type != CODEC_TYPE_VIDEO && type != CODEC_TYPE_AUDIO)
            continue;
        tagPLAYLIST_STREAM stream;
        // Cleared for each track, so that streamLine() cannot print leftover values for a field
        // that was not set.
        std::memset(&stream, 0, sizeof stream);
        QString why;
        const int result = type == CODEC_TYPE_VIDEO ? describeVideo(track, stream, why)
                                                    : describeAudioTrack(track, stream, why);
        // A refused track does not end the loop, so that the user sees all bad tracks of a file in
        // one go. It adds neither a stream line nor a language.
        if (result != 0) {
            report.refusals << withAdvice(result, why);
            continue;
        }
        // The rates are compared as text. If the track says "25.000" and the clip information
        // "29.970", the track is described again with "29.970", and the report line and the
        // title's picture then show that rate.
        if (type == CODEC_TYPE_VIDEO && !clipRate.isEmpty() && clipRate != track.fpsText()) {
            const QString probed = track.fpsText();
            track.setFpsText(clipRate);
            // A rate that the describe function refuses is taken back. The second call is needed
            // because the failed one may have left the stream half changed; its result is not
            // looked at, as the same rate passed before.
            if (describeVideo(track, stream, why) != 0) {
                track.setFpsText(probed);
                describeVideo(track, stream, why);
            }
        }
        report.streams << streamLine(track, stream);
        // The disc says "eng" where the source names no language.
        if (type == CODEC_TYPE_AUDIO)
            report.audioLanguages << (track.lang().isEmpty() ? QStringLiteral("eng")
                                                             : track.lang().left(3));
        // Only the first accepted video track gives the title's picture, and only after the rate
        // was settled above. Menus and the first-play clip pass no picture.
        if (type == CODEC_TYPE_VIDEO && !video && picture) {
            picture->width = track.width();
            picture->height = track.height();
            picture->fps = track.fpsText();
        }
        video = video || type == CODEC_TYPE_VIDEO;
    }
    // A refused video track does not count as video, but its own refusal is in the list by then,
    // so this message stays away and the user is not told twice.
    if (title.codecInfoCount() > 0 && !video && report.refusals.isEmpty())
        report.refusals << QStringLiteral("no video stream (a clip needs one; mux the video in)");
}

// FFmpeg's view, as the clip-information maker has it: the streams it can describe,
// and keyframes close enough together over the first minute. Returns the video's
// frame rate as the clip information takes it ("29.970"), empty when unknown.
QString clipLines(InputReport& report, const prep::ClipView& clip) {
    // Both early returns give an empty rate, which leaves probeTracks() with the rate MediaInfo
    // found.
    if (!clip.opened) {
        report.refusals << QStringLiteral("FFmpeg cannot read it as a transport stream, so its "
                                          "clip information cannot be made");
        return QString();
    }
    if (!clip.hasProgram) {
        report.refusals << QStringLiteral("it has no program (PMT), so its clip information "
                                          "cannot be made; remux it as a Blu-ray M2TS");
        return QString();
    }
    // These streams are only mentioned, not refused: the build can go on without them. The PID is
    // padded to four hex digits, so 0x11 is shown as 0x0011.
    for (const prep::ClipView::LeftOut& stream : clip.leftOut)
        report.streams << QStringLiteral("left out: stream 0x%1 (%2), which clip information "
                                         "cannot describe")
                              .arg(stream.pid, 4, 16, QLatin1Char('0'))
                              .arg(QLatin1String(stream.codec.c_str()));
    // Gap and position count ticks of the 90 kHz MPEG clock: a gap of 135000 ticks is shown as
    // 1.500 s.
    if (clip.keyframesTooFar())
        report.refusals << QStringLiteral("keyframes %1 s apart (after %2 s); a disc allows "
                                          "at most one second between them, so re-encode "
                                          "with a keyframe every second")
                               .arg(double(clip.widestGap) / 90000.0, 0, 'f', 3)
                               .arg(double(clip.widestGapAt) / 90000.0, 0, 'f', 3);
    // Three decimals, the same form as the track's rate text, since probeTracks() compares the two
    // as strings.
    return clip.rate > 0 ? QString::number(clip.rate, 'f', 3) : QString();
}

// `clip` is the planner's clip view of the file, read apart where it has none.
InputReport probeInput(const QString& where, const QString& file, Picture* picture,
                       InputAnalyses* analyses, const prep::ClipView& clip, bool ultraHd) {
    InputReport report;
    report.where = where;
    report.file = file;
    // The clip view has to be read first, as probeTracks() needs its rate, yet its lines belong
    // after MediaInfo's. Collecting them in a second report gives that order, and also keeps a
    // clip refusal from hiding the "no video stream" message, which is given only while the first
    // report has no refusals.
    InputReport scanned = report;
    const QString clipRate = clipLines(scanned, clip.read ? clip : prep::readClipView(file));
    probeTracks(report, picture, clipRate, analyses, ultraHd);
    report.streams << scanned.streams;
    report.refusals << scanned.refusals;
    return report;
}

} // namespace

// Adds a hint on what a disc accepts to the message of a build or probe error. Codes without a
// hint return the message unchanged.
QString withAdvice(int code, const QString& message) {
    const char* advice = nullptr;
    switch (code) {
    case BD_BUILD_BAD_VIDEO_CODEC: // also the probe's "Unsupported video stream"
        advice = kAllowedVideo;
        break;
    case BD_BUILD_BAD_AUDIO_CODEC:
        advice = kAllowedAudio;
        break;
    case BD_BUILD_BAD_TEXT:
        advice = "a disc carries PGS or text subtitles; leave the stream out of the M2TS";
        break;
    case BD_BUILD_BAD_VIDEO_FORMAT:
        advice = kAllowedSizes;
        break;
    case BD_BUILD_BAD_FRAME_RATE:
        advice = kAllowedRates;
        break;
    case BD_BUILD_BAD_SAMPLE_RATE:
        advice = kAllowedSampleRates;
        break;
    case BD_BUILD_NO_MEDIAINFO:
        advice = "install MediaInfo (Debian: libmediainfo0v5)";
        break;
    default:
        break;
    }
    // Both texts go in with one arg() call, so a percent sign and digit inside the message, from a
    // file name for example, are not taken for a place marker.
    return advice ? QStringLiteral("%1 (%2)").arg(message, QLatin1String(advice)) : message;
}

// Finds commands that would start a playlist from within a menu. It does not stop at the first
// one: each gets its own line, added to what the list already holds.
bool checkButtonCommands(const Project& project, QStringList* problems) {
    bool ok = true;
    for (int m = 0; m < project.menus.size(); ++m) {
        const MenuSpec& menu = project.menus[m];
        for (int b = 0; b < menu.buttons.size(); ++b) {
            const ButtonSpec& button = menu.buttons[b];
            if (button.generated != GeneratedButton::None)
                continue; // made from the menu's own buttons, checked there
            for (int k = 0; k < button.commands.size(); ++k) {
                const char* name = nullptr;
                if (!changesPlaylist(button.commands[k], &name))
                    continue;
                ok = false;
                // The index reported is the one commandSources holds for command k, or k itself
                // where that list is shorter. With sources 0, 0, 1 the third command is reported
                // as commands[1].
                problems->append(
                    QStringLiteral("menus[%1].buttons[%2].commands[%3]: %4 from a menu button is "
                                   "refused by players (\"playlist change not allowed in "
                                   "interactive composition\"); use {\"cmd\": \"playTitle\", "
                                   "\"title\": N} to play a title, or {\"cmd\": \"showMenu\", "
                                   "\"menu\": N} to show another menu (register 101 set to the "
                                   "menu, then a jump to the Top Menu)")
                        .arg(m)
                        .arg(b)
                        .arg(button.commandSources.value(k, k))
                        .arg(QLatin1String(name)));
            }
        }
    }
    // A pop-up's buttons run over the playing title: a playlist change is refused there too.
    const QVector<ButtonSpec>& popup = project.popup.menu.buttons;
    // The test for a pop-up sits in the loop condition, so a project without one skips the loop
    // whatever its button list holds.
    for (int b = 0; project.popup.present && b < popup.size(); ++b)
        for (int k = 0; k < popup[b].commands.size(); ++k) {
            const char* name = nullptr;
            if (!changesPlaylist(popup[b].commands[k], &name))
                continue;
            ok = false;
            problems->append(QStringLiteral("popup.buttons[%1].commands[%2]: %3 from a pop-up "
                                            "menu is refused by players (\"playlist change not "
                                            "allowed in interactive composition\"); use "
                                            "playChapter for a chapter of the playing title, or "
                                            "playTitle")
                                 .arg(b)
                                 .arg(popup[b].commandSources.value(k, k))
                                 .arg(QLatin1String(name)));
        }
    return ok;
}

// Inputs that are not Blu-ray streams yet are reported as the preparation will
// change them; the others as the build's probes read them.
InputReport checkInput(const QString& where, const QString& file, const QStringList& audio,
                       const QString& background, double seconds, bool keepVideoAudio,
                       const Project& project, Picture* picture, InputAnalyses* analyses,
                       int title) {
    // A background picture makes this a still menu: the plan below is then made from the picture
    // instead of the video file, and there is no clip view to read ahead.
    const bool still = !background.isEmpty();
    // The plan of a video, made with the clip view of a disc stream in the same
    // pass; planInput then takes it from the store.
    prep::ClipView clip;
    if (!still) {
        const std::string name = QFile::encodeName(file).toStdString();
        // A disc stream is most likely taken as it is, and then probed: the probe
        // runs beside the planning, into the store the report takes it from.
        std::thread probe;
        // Without a store the early probe would have nowhere to leave its result, so it is only
        // started when there is one.
        if (analyses && prep::isSourcePacketFile(name)) {
            // If the system gives no further thread, the early probe is simply left out;
            // probeTracks() then does the work itself when it asks the store.
            try {
                // The title and message of this probe are thrown away; what counts is the entry it
                // leaves in the store. The file name is captured by value, so the thread has its
                // own copy.
                probe = std::thread([analyses, file] {
                    TitleObject title;
                    QString message;
                    analyses->probe(&title, file, message);
                });
            } catch (const std::system_error&) {
            }
        }
        MediaPlan ignored;
        std::string message;
        // The plan and message are dropped here because planInput() below asks again and reports
        // any error; this call is made for the store and for the clip view.
        InputAnalysesAccess::planWithClipView(analyses, name, prepareSettings(project), true,
                                              &ignored, &message, &clip);
        // Has to come before the thread object goes out of scope: destroying a std::thread that is
        // still joinable ends the program.
        if (probe.joinable())
            probe.join();
    }
    const InputPlan plan = planInput(where, still ? background : file, audio, still, seconds,
                                     project, keepVideoAudio, analyses, title);
    // A title's languages are those of the tracks its lists give it, in their order.
    auto takeTracks = [&plan, picture](InputReport& report) {
        // Track lists replace the languages found by probing, even if they only led to problems.
        // Without them the languages already in the report stay. Either way the title's picture
        // gets the final lists, so this must run after the report's languages are filled.
        report.tracks = plan.tracks;
        report.trackProblems = plan.trackProblems;
        if (!plan.tracks.isEmpty() || !plan.trackProblems.isEmpty()) {
            report.audioLanguages.clear();
            report.subtitleLanguages.clear();
            for (const PlannedTrack& t : plan.tracks)
                (t.kind == StreamKind::Audio ? report.audioLanguages : report.subtitleLanguages)
                    << (t.language.empty() ? QStringLiteral("eng")
                                           : QString::fromStdString(t.language).left(3));
        }
        if (picture) {
            picture->audioLanguages = report.audioLanguages;
            picture->subtitleLanguages = report.subtitleLanguages;
        }
    };
    // The input goes onto the disc as it is, so it must itself meet the disc's rules, and the
    // probes look for refusals.
    if (plan.code == 0 && !plan.needed) {
        InputReport report = probeInput(where, file, picture, analyses, clip, project.ultraHd);
        takeTracks(report);
        return report;
    }
    InputReport report;
    report.where = where;
    report.file = plan.file;
    // A failed plan has no streams to list; its error becomes the only refusal, and the title's
    // picture stays as probeInputs() reset it.
    if (plan.code != 0) {
        report.refusals << plan.error;
        return report;
    }
    report.streams = plan.lines;
    // Dropped streams do not reach the disc, so their languages must not count as available to a
    // button.
    for (const StreamPlan& s : plan.plan.streams) {
        if (s.action == StreamAction::Drop)
            continue;
        const QString language =
            s.language.empty() ? QStringLiteral("eng") : QString::fromStdString(s.language).left(3);
        if (s.kind == StreamKind::Audio)
            report.audioLanguages << language;
        else if (s.kind == StreamKind::Subtitle)
            report.subtitleLanguages << language;
    }
    takeTracks(report);
    // A converted video has the size of its target, not of its source.
    if (picture && plan.plan.videoConverted) {
        picture->width = plan.plan.videoTarget.format.width;
        picture->height = plan.plan.videoTarget.format.height;
    }
    return report;
}

// Each input is checked on a worker thread of its own, a few at once (the
// checks only read); the reports keep the project's order.
QVector<InputReport> probeInputs(Project* project, InputAnalyses* analyses) {
    // Each input is read once, for its plan and its clip view together.
    InputAnalyses own;
    // The local store lasts for this call only. A caller that passes its own can use the analyses
    // again, as checkProject() does for the fit.
    if (!analyses)
        analyses = &own;
    // What a worker needs for one input. The picture points into the project's titles, so that
    // list must not be resized or reallocated until the loop below has ended. A title of -1 marks
    // an input that is not a title.
    struct Input {
        QString where;
        QString file;
        QStringList audio;
        QString background;
        double seconds;
        Picture* picture;
        bool keepVideoAudio;
        int title;
    };
    QVector<Input> inputs;
    for (int j = 0; j < project->titles.size(); ++j) {
        TitleSpec& title = project->titles[j];
        // Emptied first, so that a check run again after a change does not keep values of the
        // earlier one.
        title.picture = Picture();
        // Titles must stay in front: checkLanguageChoices() takes reports[j] as the report of
        // title j. With two titles, one menu and a first-play clip, the reports are 0 and 1, then
        // 2, then 3.
        inputs << Input{QStringLiteral("titles[%1].video").arg(j),
                        title.video,
                        QStringList(),
                        QString(),
                        0,
                        &title.picture,
                        false,
                        j};
    }
    for (int m = 0; m < project->menus.size(); ++m) {
        const MenuSpec& menu = project->menus[m];
        inputs << Input{QStringLiteral("menus[%1].video").arg(m),
                        menu.video,
                        menu.audio,
                        menu.background,
                        menu.seconds,
                        nullptr,
                        menu.keepBackgroundAudio,
                        -1};
    }
    if (!project->firstPlay.isEmpty())
        inputs << Input{QStringLiteral("firstPlay"),
                        project->firstPlay,
                        QStringList(),
                        QString(),
                        0,
                        nullptr,
                        false,
                        -1};
    // Given its full size before the workers start, so that each one writes only its own element
    // and no lock is needed.
    QVector<InputReport> reports(inputs.size());
    bdforge::forEachIndex(int(inputs.size()), bdforge::probeWidth(), [&](int i) {
        const Input& in = inputs[i];
        reports[i] = checkInput(in.where, in.file, in.audio, in.background, in.seconds,
                                in.keepVideoAudio, *project, in.picture, analyses, in.title);
    });
    return reports;
}

QStringList subtitleWarnings(const Project& project) {
    return subtitleWarnings(project, nullptr);
}

// Warns of cues that do not fit the length of their title. Nothing here fails the check or changes
// a subtitle file; the trimming is done on a copy in memory just to count.
QStringList subtitleWarnings(const Project& project, InputAnalyses* analyses) {
    QStringList warnings;
    for (int j = 0; j < project.titles.size(); ++j) {
        const TitleSpec& title = project.titles[j];
        // -2 stands for "not asked yet", so the length is looked up at most once per title, and
        // only if a subtitle needs it. A negative answer means it is unknown, and the subtitle is
        // passed over.
        qint64 lengthMs = -2;
        for (int k = 0; k < title.subtitles.size(); ++k) {
            const SubtitleSpec& sub = title.subtitles[k];
            // Only a text subtitle with exactly one file and no line of its own is looked at.
            if (!sub.line.isEmpty() || !sub.text || sub.files.size() != 1)
                continue;
            if (lengthMs == -2)
                lengthMs = InputAnalysesAccess::lengthMs(analyses, title.video);
            QFile in(sub.files.first());
            if (lengthMs < 0 || !in.open(QIODevice::ReadOnly))
                continue;
            SrtTrim trim;
            trimSrtCues(in.readAll(), lengthMs, &trim);
            if (trim.dropped > 0 || trim.shortened > 0)
                warnings << QStringLiteral("titles[%1].subtitles[%2]: %3")
                                .arg(j)
                                .arg(k)
                                .arg(srtTrimText(sub.files.first(), trim, title.video, lengthMs));
        }
    }
    return warnings;
}

namespace {

// Takes its list by value because it edits it: "eng", "", "eng", "deu" becomes "eng, deu", and an
// empty list "none".
QString languageList(QStringList languages) {
    languages.removeDuplicates();
    languages.removeAll(QString());
    return languages.isEmpty() ? QStringLiteral("none") : languages.join(QStringLiteral(", "));
}

} // namespace

// Refuses a button that picks a language which no title has. One title is enough: if the first has
// "eng" and the second "deu", a button for "deu" passes. The reports must be in the order of
// probeInputs(), titles first.
bool checkLanguageChoices(const Project& project, const QVector<InputReport>& reports,
                          QStringList* problems) {
    QStringList audio, subtitles;
    for (int j = 0; j < project.titles.size() && j < reports.size(); ++j) {
        audio << reports[j].audioLanguages;
        subtitles << reports[j].subtitleLanguages;
        for (const SubtitleSpec& sub : project.titles[j].subtitles)
            subtitles << subtitleTrackLanguage(sub);
    }
    bool ok = true;
    // The menus, then the pop-up over the titles.
    QVector<QPair<QString, const MenuSpec*>> menus;
    // The name kept beside each menu starts the path in the message, so menus and the pop-up can
    // share the loop below. The pointers are into the project, which is not changed here.
    for (int m = 0; m < project.menus.size(); ++m)
        menus.append({QStringLiteral("menus[%1]").arg(m), &project.menus[m]});
    if (project.popup.present)
        menus.append({QStringLiteral("popup"), &project.popup.menu});
    for (const auto& where : std::as_const(menus)) {
        const MenuSpec& menu = *where.second;
        for (int b = 0; b < menu.buttons.size(); ++b) {
            const QVector<ButtonCommand>& list = menu.buttons[b].commandList;
            for (int k = 0; k < list.size(); ++k) {
                const ButtonCommand& c = list[k];
                const bool isAudio = c.name == QLatin1String("setAudio");
                // Only setAudio and setSubtitle with a choice by language are of interest; other
                // ways of choosing a track name no language to look for.
                if ((!isAudio && c.name != QLatin1String("setSubtitle")) ||
                    c.args.value(0) != NavChoiceLanguage)
                    continue;
                // Room for three letters and the closing zero, the same form as the languages in
                // the reports, which are cut to three letters. An argument that yields no code is
                // passed over.
                char code[4];
                if (!bd_language_code(c.args.value(1), code))
                    continue;
                const QStringList& have = isAudio ? audio : subtitles;
                if (have.contains(QLatin1String(code)))
                    continue;
                ok = false;
                // Marker %4 stands twice in the text, and a single arg() fills both places.
                problems->append(
                    QStringLiteral("%1.buttons[%2].commands[%3].language: no "
                                   "title has %4 in \"%5\" (the titles' %4: %6)")
                        .arg(where.first)
                        .arg(b)
                        .arg(k)
                        .arg(isAudio ? QStringLiteral("audio") : QStringLiteral("subtitles"))
                        .arg(QLatin1String(code))
                        .arg(languageList(have)));
            }
        }
    }
    return ok;
}

bool checkProject(Project* project, QVector<InputReport>* inputs, QStringList* problems,
                  InputAnalyses* analyses) {
    bool ok = checkButtonCommands(*project, problems);
    const QVector<InputReport> reports = probeInputs(project, analyses);
    // The call stands to the left of && so that it runs even if the button check failed; turned
    // round, its problems would be missing from the list.
    ok = checkLanguageChoices(*project, reports, problems) && ok;
    for (const InputReport& report : reports) {
        // Track problems are added as they are, while refusals get the input's place in the
        // project and its file name in front.
        for (const QString& problem : report.trackProblems) {
            problems->append(problem);
            ok = false;
        }
        for (const QString& refusal : report.refusals) {
            problems->append(
                QStringLiteral("%1: %2: %3")
                    .arg(report.where, QDir::toNativeSeparators(report.file), refusal));
            ok = false;
        }
    }
    // A fit that cannot be met is refused before anything is converted.
    if (ok)
        ok = checkProjectFit(*project, analyses, problems);
    // Handed over on failure too, so that a caller can show what was found in the inputs beside
    // the problems.
    if (inputs)
        *inputs = reports;
    return ok;
}

} // namespace bdforge
