/*
 * Copies the setters' values into a PrepareJob once the worker thread runs, prepares the clip in
 * one or two passes, and leaves exit code, message and warnings in members. Those members are not
 * locked, so they are set before the start and read after the end; a job under way is reached
 * through the atomic m_cancel.
 */
#include <bdforge/prepare/mediapreparer.h>
#include <bdforge/prepare/twopass.h>

#include <QCoreApplication>
#include <QFile>

MediaPreparer::MediaPreparer(QObject* parent) : QThread(parent) {}

MediaPreparer::~MediaPreparer() {
    // Must finish before the members go, since run() on the worker still uses them.
    m_cancel = true;
    wait();
}

void MediaPreparer::setStill(double seconds, const BdVideoFormat& format) {
    m_still = true;
    m_stillSeconds = seconds;
    m_stillFormat = format;
}

bool MediaPreparer::onProgress(void* context, const PrepareProgress& p) {
    auto* self = static_cast<MediaPreparer*>(context);
    emit self->progress(p.percent, p.speed, p.secondsLeft);
    // False, once cancel() has set the flag, tells the running job to stop.
    return !self->m_cancel;
}

void MediaPreparer::run() {
    PrepareJob job;
    job.input = QFile::encodeName(m_input).toStdString();
    for (const QString& a : m_audioInputs)
        job.audioInputs.push_back(QFile::encodeName(a).toStdString());
    job.keepInputAudio = m_keepInputAudio;
    job.output = QFile::encodeName(m_output).toStdString();
    job.settings = m_settings;
    job.tracks = m_tracks;
    job.drawTextSubtitles = m_drawTextSubtitles;
    job.still = m_still;
    job.stillSeconds = m_stillSeconds;
    job.stillFormat = m_stillFormat;
    std::string message;
    std::vector<std::string> warnings;
    job.warnings = &warnings;
    // Two passes need a bitrate to aim at: with twoPass set but videoBitrateKbps 0, or with a
    // still picture, one pass runs.
    m_exitCode =
        m_settings.twoPass && m_settings.videoBitrateKbps > 0 && !m_still
            ? prepareMediaTwoPass(job, &MediaPreparer::onProgress, this, &m_cancel, &message)
            : prepareMedia(job, &MediaPreparer::onProgress, this, &m_cancel, &message);
    m_error = QString::fromStdString(message);
    m_warnings.clear();
    for (const std::string& w : warnings)
        m_warnings << QString::fromStdString(w);
}

int MediaPreparer::prepare() {
    // Cleared before the start, so that an earlier cancel does not stop this run and one arriving
    // during the loop below is kept.
    m_cancel = false;
    start();
    // The caller's events (progress, a cancel from its user interface) go on.
    while (!wait(50))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Delivers progress signals still queued for this thread when the worker ended.
    QCoreApplication::processEvents();
    return m_exitCode;
}
