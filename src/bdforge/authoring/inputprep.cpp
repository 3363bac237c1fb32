/*
 * Decides which inputs of a build must be remuxed or converted first, and then does it. plan()
 * checks and plans titles, menus and the first-play clip in that order and records a task for each
 * one that needs work. stages() and costStages() describe those tasks for the progress display,
 * and run() carries them out in the same order. The file lists start as the job's own, and run()
 * puts each finished file in place of its input. Planning has to come before the other steps,
 * since they only walk the recorded tasks.
 */
#include <bdforge/authoring/builderror_p.h>
#include <bdforge/authoring/buildstop_p.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/authoring/inputprep_p.h>
#include <bdforge/prepare/mediapreparer.h>
#include <bdforge/util/parallel.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <vector>

namespace {

std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A missing file counts as 0 bytes, so it adds nothing to a weight.
qint64 sizeOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

// The build's result for a failure of planning or preparing: the preparation
// has a result space of its own, whose codes never reach the host as they are.
int buildResult(int prepareCode, bool stopped) {
    switch (prepareCode) {
    case BD_PREPARE_OK:
        return BD_BUILD_OK;
    case BD_PREPARE_NO_VIDEO:
        return BD_BUILD_BAD_VIDEO_CODEC;
    case BD_PREPARE_BAD_AUDIO:
        return BD_BUILD_BAD_AUDIO_CODEC;
    case BD_PREPARE_NOT_MEDIA:
        return BD_BUILD_NOT_MEDIA;
    case BD_PREPARE_DAMAGED:
        return BD_BUILD_INPUT_DAMAGED;
    // A cancelled preparation counts as a stopped build only if the build was asked to stop;
    // otherwise it is an ordinary failure. Planning passes false, so it cannot report a stop from
    // here.
    case BD_PREPARE_CANCELLED:
        return stopped ? BD_BUILD_STOPPED : BD_BUILD_PREPARE_FAILED;
    default:
        return BD_BUILD_PREPARE_FAILED;
    }
}

// A missing or unreadable input is named as such before FFmpeg is asked to read it.
int checkInputFile(const QString& path, BuildError& error) {
    const QFileInfo info(path);
    const QString name = QDir::toNativeSeparators(path);
    // exists() follows links, so a link whose target is gone gives false here although isSymLink()
    // is true. That case goes on to the second check, which can say more precisely what is wrong.
    if (!info.exists() && !info.isSymLink())
        return buildFailure(
            error, BD_BUILD_INPUT_MISSING, "input-missing",
            QCoreApplication::translate("bdforge", "The input file %1 does not exist.").arg(name),
            path);
    QFile file(path);
    // Opening the file is the real test of whether it can be read. It is tried only for a regular
    // file, so errorString() is used only when an open has failed.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        const QString why =
            info.isDir()     ? QCoreApplication::translate("bdforge", "it is a folder")
            : !info.exists() ? QCoreApplication::translate("bdforge", "a link to nothing")
            : !info.isFile() ? QCoreApplication::translate("bdforge", "not a regular file")
                             : file.errorString();
        return buildFailure(
            error, BD_BUILD_INPUT_MISSING, "input-unreadable",
            QCoreApplication::translate("bdforge", "The input file %1 cannot be read (%2).")
                .arg(name, why),
            path);
    }
    return 0;
}

// An input's plan, with its failure as the build reports it.
int planInput(InputAnalyses* analyses, const QString& path, const PrepareSettings& settings,
              bool requireVideo, MediaPlan* plan, BuildError& error) {
    int result = checkInputFile(path, error);
    if (result != 0)
        return result;
    std::string text;
    // Both ways give the same code and text; with a store, a file checked before the build need
    // not be read again.
    const int code = analyses ? analyses->plan(local(path), settings, requireVideo, plan, &text)
                              : planMedia(local(path), settings, requireVideo, plan, &text);
    result = buildResult(code, false);
    if (result != 0)
        buildFailure(error, result, QString::fromStdString(text), path);
    return result;
}

// What preparing an input costs: an encode by its video's length and size, a
// remux by its bytes, converted audio by its length.
CostStage preparationCost(const MediaPlan& plan, qint64 bytes, const QString& what) {
    using namespace buildcost;
    CostStage cost;
    cost.item = QString::fromStdString(plan.path);
    bool converted = plan.videoConverted;
    double audio = 0;
    // Each converted audio stream adds the whole length: two of them in a 100 s input cost 200 s
    // times the constant.
    for (const StreamPlan& stream : plan.streams) {
        if (stream.kind == StreamKind::Audio && stream.action == StreamAction::Convert) {
            converted = true;
            audio += plan.duration * kAudioSecondsPerSecond;
        }
    }
    cost.text = QStringLiteral("%1 %2").arg(
        converted ? QStringLiteral("converting") : QStringLiteral("remuxing"), what);
    // The cost of a plain remux. It stands unless the video is converted with a known length and
    // size.
    cost.seconds = double(bytes) / kRemuxBytesPerSecond + audio;
    const BdVideoFormat& format = plan.videoTarget.format;
    if (plan.videoConverted && plan.duration > 0 && format.width > 0 && format.height > 0) {
        cost.mediaSeconds = plan.duration;
        // Scaled by picture area against 1920x1080: 1280x720 has 921600 of 2073600 pixels, so it
        // takes about 0.44 of the full rate. The factor starts as a double, so the product is not
        // computed in int.
        cost.secondsPerSecond =
            kEncodeSecondsPerSecond1080 * double(format.width) * format.height / (1920.0 * 1080.0);
        // Replaces the byte-based cost, as the encode outweighs the copying; the audio share is
        // kept.
        cost.seconds = cost.mediaSeconds * cost.secondsPerSecond + audio;
    }
    return cost;
}

} // namespace

// Copies the job's files into lists indexed like its titles and menus. run() writes to them by the
// indexes plan() recorded, so titles and menus must not be added or removed in between.
InputPreparation::InputPreparation(CBDMixInfo& job) : m_job(job) {
    for (int j = 0; j < job.videoCount(); ++j)
        m_inputs.titles << job.video(j);
    for (int m = 0; m < job.menuCount(); ++m) {
        m_inputs.menuVideos << job.menu(m)->videoFile();
        QStringList audio;
        for (const auto& file : job.menu(m)->audioFiles())
            audio << file.first;
        // Appended even when empty, so that entry m stays the music of menu m.
        m_inputs.menuAudio << audio;
    }
    m_inputs.firstPlay = job.firstPlay();
}

int InputPreparation::plan(BuildError& error) {
    // Lets plan() be called again without doubling the tasks.
    m_tasks.clear();
    const PrepareSettings& settings = m_job.prepareSettings();
    InputAnalyses* analyses = m_job.inputAnalyses();
    // The titles are planned side by side (planning only reads them); their
    // plans are taken in title order, so the first failing title is reported.
    const int titles = m_job.videoCount();
    // One slot per title, sized before the parallel part. Each call writes only its own slot, so
    // no lock is needed. The qMax keeps a negative count from becoming a huge size.
    std::vector<MediaPlan> plans(size_t(qMax(0, titles)));
    std::vector<int> codes(plans.size(), 0);
    std::vector<BuildError> errors(plans.size());
    std::vector<QString> inputs;
    // The paths are fetched here, on the calling thread, so the parallel calls need not ask the
    // job for them.
    for (int j = 0; j < titles; ++j)
        inputs.push_back(m_job.video(j));
    bdforge::forEachIndex(titles, m_job.parallelTitles(), [&](int j) {
        const size_t k = size_t(j);
        codes[k] = planInput(analyses, inputs[k], settings, true, &plans[k], errors[k]);
    });
    std::vector<BdVideoFormat> formats;
    for (int j = 0; j < titles; ++j) {
        const MediaPlan& plan = plans[size_t(j)];
        const int code = codes[size_t(j)];
        if (code != 0) {
            error = errors[size_t(j)];
            error.title = j;
            return code;
        }
        // Collected for every title, also one that is used as it is, because the still format
        // depends on all of them.
        formats.push_back(plan.videoFormat);
        const TrackSelection tracks = m_job.titleTracks(j);
        // A title whose streams are fine can still need a task when the chosen tracks differ from
        // what the file offers as it stands.
        if (!plan.needsPreparation() && !tracksNeedPreparation(plan, tracks))
            continue;
        // A list that names what is not there fails before anything is made.
        std::vector<PlannedTrack> planned;
        std::string text;
        // Only the code and the text matter here. The planned list is dropped, and the task
        // carries the selection itself.
        const int tracksCode = planTracks(plan, tracks, settings, &planned, &text);
        if (tracksCode != 0) {
            buildFailure(
                error, buildResult(tracksCode, false),
                QStringLiteral("Title %1: %2").arg(j + 1).arg(QString::fromStdString(text)),
                m_job.video(j));
            error.title = j;
            return buildResult(tracksCode, false);
        }
        Task t;
        t.title = j;
        t.tracks = tracks;
        t.input = m_job.video(j);
        t.weight = sizeOf(t.input);
        t.cost = preparationCost(plan, t.weight, QStringLiteral("title %1").arg(j + 1));
        // Fitted to a disc: converted in two passes.
        if (m_job.titleVideoBitrates().value(j) > 0 && plan.videoConverted) {
            // Both figures are doubled so that the total and the rate stay in step. A title that
            // is only remuxed keeps its cost, whatever bitrate is set.
            t.cost.seconds *= 2;
            t.cost.secondsPerSecond *= 2;
        }
        m_tasks << t;
    }
    // Has to follow the title loop and precede the menus: the cost of a still uses this format,
    // and so does runTask().
    m_stillFormat = stillFormatForTitles(formats);
    for (int m = 0; m < m_job.menuCount(); ++m) {
        CBDMenu* menu = m_job.menu(m);
        Task t;
        t.menu = m;
        t.input = menu->videoFile();
        t.seconds = menu->stillSeconds();
        for (const auto& audio : menu->audioFiles())
            t.audio << audio.first;
        // Set ahead of the checks so that each early return below names the menu. It goes back to
        // -1 once the menu has passed, or a later first-play failure would be blamed on it.
        error.menu = m;
        int code = checkInputFile(t.input, error);
        if (code != 0)
            return code;
        t.keepVideoAudio = menu->keepBackgroundAudio();
        t.still = isStillPicture(local(t.input));
        // A still has to become video, and music has to be joined to the background, so either one
        // forces a task even when the background itself is fine.
        bool needed = t.still || !t.audio.isEmpty();
        const QString what = QStringLiteral("the background of menu %1").arg(m + 1);
        // A still picture is not planned as media; only a moving background goes through the
        // planner.
        if (!t.still) {
            MediaPlan plan;
            code = planInput(analyses, t.input, settings, true, &plan, error);
            if (code != 0)
                return code;
            needed = needed || plan.needsPreparation();
            t.cost = preparationCost(plan, sizeOf(t.input), what);
        } else {
            t.cost.item = t.input;
            t.cost.text = QStringLiteral("making %1").arg(what);
            // A negative length counts as 0, so it cannot lower the total cost.
            t.cost.mediaSeconds = qMax(0.0, t.seconds);
            // The still is made beside the titles' format, known once they are planned.
            t.cost.secondsPerSecond = buildcost::kStillEncodeSecondsPerSecond1080 *
                                      double(m_stillFormat.width) * m_stillFormat.height /
                                      (1920.0 * 1080.0);
            t.cost.seconds = t.cost.mediaSeconds * t.cost.secondsPerSecond;
        }
        for (const QString& audio : t.audio) {
            MediaPlan plan;
            // Music needs no video stream, hence false. The plan itself is not used; the call is
            // there to find an unusable file before any work starts.
            code = planInput(analyses, audio, settings, false, &plan, error);
            if (code != 0)
                return code;
        }
        error.menu = -1;
        if (!needed)
            continue;
        t.weight = sizeOf(t.input);
        for (const QString& audio : t.audio) {
            // The music is read too, so its bytes count: a 500 MB background with a 20 MB music
            // file weighs 520 MB.
            t.weight += sizeOf(audio);
            t.cost.seconds += double(sizeOf(audio)) / buildcost::kRemuxBytesPerSecond;
        }
        m_tasks << t;
    }
    return planFirstPlay(analyses, settings, error);
}

// The first-play clip is planned as a title is.
int InputPreparation::planFirstPlay(InputAnalyses* analyses, const PrepareSettings& settings,
                                    BuildError& error) {
    if (m_job.firstPlay().isEmpty())
        return 0;
    MediaPlan plan;
    const int code = planInput(analyses, m_job.firstPlay(), settings, true, &plan, error);
    // Returns the failure, or 0 when the clip can be used as it is.
    if (code != 0 || !plan.needsPreparation())
        return code;
    // Menu and title stay at -1, which makes runTask() use the job's general bitrate and draw no
    // text subtitles.
    Task t;
    t.firstPlay = true;
    t.input = m_job.firstPlay();
    t.weight = sizeOf(t.input);
    t.cost = preparationCost(plan, t.weight, QStringLiteral("the first-play clip"));
    m_tasks << t;
    return 0;
}

// Entry i belongs to task i here and in costStages(), and run() moves on one stage per task, so
// the order must stay the same in all three.
QVector<qint64> InputPreparation::stages() const {
    QVector<qint64> weights;
    for (const Task& t : m_tasks)
        weights << t.weight;
    return weights;
}

QVector<CostStage> InputPreparation::costStages() const {
    QVector<CostStage> costs;
    for (const Task& t : m_tasks)
        costs << t.cost;
    return costs;
}

// Runs one preparation on its own thread and keeps this thread's event loop turning until it ends,
// so that progress is delivered and a stop is noticed.
int InputPreparation::runTask(const Task& task, const QString& output, BuildError& error) {
    MediaPreparer preparer;
    preparer.setInput(task.input);
    preparer.setAudioInputs(task.audio);
    preparer.setKeepInputAudio(task.keepVideoAudio);
    preparer.setOutput(output);
    PrepareSettings settings = m_job.prepareSettings();
    // A title fitted to the disc's size: its own rate, in two passes.
    const int kbps = task.title >= 0 ? m_job.titleVideoBitrates().value(task.title) : 0;
    if (kbps > 0) {
        settings.videoBitrateKbps = kbps;
        settings.twoPass = true;
    }
    preparer.setSettings(settings);
    preparer.setTracks(task.tracks);
    preparer.setDrawTextSubtitles(task.title >= 0);
    // Only a still needs a length and a format from outside; a moving background brings its own.
    if (task.still)
        preparer.setStill(task.seconds, m_stillFormat);
    CBDMixInfo* job = &m_job;
    const QString input = task.input;
    // Reports arrive queued, on this thread, while the loop below turns.
    QObject::connect(&preparer, &MediaPreparer::progress, job,
                     [job, input](double percent, double speed, double left) {
                         BuildProgress::of(*job).measuredSpeed(speed);
                         job->updateProgress(percent);
                         emit job->onPrepareProgress(input, percent, speed, left);
                     });
    preparer.start();
    // Waits in steps of at most 50 ms. After cancel() the loop goes on until the thread has ended,
    // because the preparer is a local object and must not be destroyed while it runs.
    while (!preparer.wait(50)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (buildStopped(job))
            preparer.cancel();
    }
    // Delivers the reports queued after the last turn of the loop, so the final progress arrives
    // before the result is handled.
    QCoreApplication::processEvents();
    const int code = preparer.exitCode();
    for (const QString& warning : preparer.warnings())
        job->addWarning(QStringLiteral("title %1: %2").arg(task.title + 1).arg(warning));
    const int result = buildResult(code, buildStopped(job));
    // A stop is reported as such, without naming the input, since the file is not at fault.
    if (result == BD_BUILD_STOPPED)
        return buildStoppedFailure(error);
    if (result != 0) {
        buildFailure(error, result, preparer.errorString(), task.input);
        error.title = task.title;
        error.menu = task.menu;
    }
    return result;
}

// Stops at the first failure; tasks finished before it have already been put into the lists.
int InputPreparation::run(const QString& folder, BuildError& error) {
    for (const Task& t : m_tasks) {
        // Names are built from the zero-based index, so the first title becomes
        // prepared-title0.m2ts, and no two tasks of a build share a name.
        const QString output = QDir(folder).filePath(
            t.firstPlay   ? QStringLiteral("prepared-firstplay.m2ts")
            : t.menu >= 0 ? QStringLiteral("prepared-menu%1.m2ts").arg(t.menu)
                          : QStringLiteral("prepared-title%1.m2ts").arg(t.title));
        const int code = runTask(t, output, error);
        if (code != 0)
            return code;
        if (t.firstPlay) {
            m_inputs.firstPlay = output;
        } else if (t.menu >= 0) {
            // The audio is in the clip now.
            m_inputs.menuVideos[t.menu] = output;
            m_inputs.menuAudio[t.menu].clear();
        } else {
            m_inputs.titles[t.title] = output;
        }
        // Moves to the next progress stage only after a task has succeeded.
        m_job.setDispositionIndex(m_job.dispositionIndex() + 1);
    }
    return 0;
}
