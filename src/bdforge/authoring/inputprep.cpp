#include <bdforge/authoring/buildstop_p.h>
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

qint64 sizeOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

} // namespace

InputPreparation::~InputPreparation() {
    if (!m_changed)
        return;
    for (int j = 0; j < m_titles.size() && j < m_job.videoCount(); ++j)
        m_job.video(j) = m_titles[j];
    for (int m = 0; m < m_menuVideos.size() && m < m_job.menuCount(); ++m) {
        m_job.menu(m)->setVideoFile(m_menuVideos[m]);
        m_job.menu(m)->audioFiles() = m_menuAudio[m];
    }
}

int InputPreparation::plan(QString& message) {
    m_tasks.clear();
    const PrepareSettings& settings = m_job.prepareSettings();
    std::string text;
    // The titles are planned side by side (planning only reads them); their
    // plans are taken in title order, so the first failing title is reported.
    const int titles = m_job.videoCount();
    std::vector<MediaPlan> plans(size_t(qMax(0, titles)));
    std::vector<int> codes(plans.size(), 0);
    std::vector<std::string> texts(plans.size());
    std::vector<std::string> inputs;
    for (int j = 0; j < titles; ++j)
        inputs.push_back(local(m_job.video(j)));
    bdforge::forEachIndex(titles, m_job.parallelTitles(), [&](int j) {
        const size_t k = size_t(j);
        codes[k] = planMedia(inputs[k], settings, true, &plans[k], &texts[k]);
    });
    std::vector<BdVideoFormat> formats;
    for (int j = 0; j < titles; ++j) {
        const MediaPlan& plan = plans[size_t(j)];
        const int code = codes[size_t(j)];
        if (code != 0) {
            message = QString::fromStdString(texts[size_t(j)]);
            return code;
        }
        formats.push_back(plan.videoFormat);
        if (!plan.needsPreparation())
            continue;
        Task t;
        t.title = j;
        t.input = m_job.video(j);
        t.weight = sizeOf(t.input);
        m_tasks << t;
    }
    m_stillFormat = stillFormatForTitles(formats);
    for (int m = 0; m < m_job.menuCount(); ++m) {
        CBDMenu* menu = m_job.menu(m);
        Task t;
        t.menu = m;
        t.input = menu->videoFile();
        t.seconds = menu->stillSeconds();
        for (const auto& audio : menu->audioFiles())
            t.audio << audio.first;
        t.keepVideoAudio = menu->keepBackgroundAudio();
        t.still = isStillPicture(local(t.input));
        bool needed = t.still || !t.audio.isEmpty();
        if (!t.still) {
            MediaPlan plan;
            const int code = planMedia(local(t.input), settings, true, &plan, &text);
            if (code != 0) {
                message = QString::fromStdString(text);
                return code;
            }
            needed = needed || plan.needsPreparation();
        }
        for (const QString& audio : t.audio) {
            MediaPlan plan;
            const int code = planMedia(local(audio), settings, false, &plan, &text);
            if (code != 0) {
                message = QString::fromStdString(text);
                return code;
            }
        }
        if (!needed)
            continue;
        t.weight = sizeOf(t.input);
        for (const QString& audio : t.audio)
            t.weight += sizeOf(audio);
        m_tasks << t;
    }
    return 0;
}

QVector<qint64> InputPreparation::stages() const {
    QVector<qint64> weights;
    for (const Task& t : m_tasks)
        weights << t.weight;
    return weights;
}

int InputPreparation::runTask(const Task& task, const QString& output, QString& message) {
    MediaPreparer preparer;
    preparer.setInput(task.input);
    preparer.setAudioInputs(task.audio);
    preparer.setKeepInputAudio(task.keepVideoAudio);
    preparer.setOutput(output);
    preparer.setSettings(m_job.prepareSettings());
    if (task.still)
        preparer.setStill(task.seconds, m_stillFormat);
    CBDMixInfo* job = &m_job;
    const QString input = task.input;
    // Reports arrive queued, on this thread, while the loop below turns.
    QObject::connect(&preparer, &MediaPreparer::progress, job,
                     [job, input](double percent, double speed, double left) {
                         job->updateProgress(percent);
                         emit job->onPrepareProgress(input, percent, speed, left);
                     });
    preparer.start();
    while (!preparer.wait(50)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (buildStopped(job))
            preparer.cancel();
    }
    QCoreApplication::processEvents();
    const int code = preparer.exitCode();
    if (code == BD_PREPARE_CANCELLED && buildStopped(job)) {
        message = buildStoppedMessage();
        return BD_BUILD_STOPPED;
    }
    if (code != 0)
        message = preparer.errorString();
    return code;
}

int InputPreparation::run(const QString& folder, QString& message) {
    if (m_tasks.isEmpty())
        return 0;
    if (!m_changed) {
        for (int j = 0; j < m_job.videoCount(); ++j)
            m_titles << m_job.video(j);
        for (int m = 0; m < m_job.menuCount(); ++m) {
            m_menuVideos << m_job.menu(m)->videoFile();
            m_menuAudio << m_job.menu(m)->audioFiles();
        }
        m_changed = true;
    }
    for (const Task& t : m_tasks) {
        const QString output = QDir(folder).filePath(
            t.menu >= 0 ? QStringLiteral("prepared-menu%1.m2ts").arg(t.menu)
                        : QStringLiteral("prepared-title%1.m2ts").arg(t.title));
        const int code = runTask(t, output, message);
        if (code != 0)
            return code;
        if (t.menu >= 0) {
            // The audio is in the clip now.
            m_job.menu(t.menu)->setVideoFile(output);
            m_job.menu(t.menu)->audioFiles().clear();
        } else {
            m_job.video(t.title) = output;
        }
        m_job.setDispositionIndex(m_job.dispositionIndex() + 1);
    }
    return 0;
}
