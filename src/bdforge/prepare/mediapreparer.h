#ifndef BDFORGE_MEDIAPREPARER_H
#define BDFORGE_MEDIAPREPARER_H

/// \file
/// The preparation of one stream on a worker thread.

#include <bdforge/prepare/mediaprepare.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

/// Prepares one disc stream (prepareMedia) on a worker thread. Set it up, then
/// either call prepare(), which returns when the run is over and keeps the
/// caller's event loop turning meanwhile, or start() it and wait for finished().
/// Progress arrives through the progress signal, from the worker thread.
class BDFORGE_EXPORT MediaPreparer : public QThread {
    Q_OBJECT
public:
    explicit MediaPreparer(QObject* parent = nullptr);
    /// Cancels a run still going and waits for it.
    ~MediaPreparer() override;

    void setInput(const QString& path) { m_input = path; }
    QString input() const { return m_input; }
    void setAudioInputs(const QStringList& paths) { m_audioInputs = paths; }
    QStringList audioInputs() const { return m_audioInputs; }
    /// With audio inputs: keep the input's own audio after them (off: they replace it).
    void setKeepInputAudio(bool keep) { m_keepInputAudio = keep; }
    bool keepInputAudio() const { return m_keepInputAudio; }
    /// The M2TS to create; it must not exist yet.
    void setOutput(const QString& path) { m_output = path; }
    QString output() const { return m_output; }
    /// The audio and subtitle tracks of the result (PrepareJob::tracks).
    void setTracks(const TrackSelection& tracks) { m_tracks = tracks; }
    const TrackSelection& tracks() const { return m_tracks; }
    /// false: text subtitles not listed are left out (PrepareJob::drawTextSubtitles).
    void setDrawTextSubtitles(bool draw) { m_drawTextSubtitles = draw; }
    void setSettings(const PrepareSettings& settings) { m_settings = settings; }
    PrepareSettings settings() const { return m_settings; }
    /// Makes the input a still picture shown for `seconds` in `format`.
    void setStill(double seconds, const BdVideoFormat& format);

    int prepare();

    /// BD_PREPARE_* of the last run, and its message.
    int exitCode() const { return m_exitCode; }
    QString errorString() const { return m_error; }
    /// What the last run changed or left out of text subtitles it drew.
    QStringList warnings() const { return m_warnings; }

public slots:
    /// Stops the run soon; it then ends with BD_PREPARE_CANCELLED, its output removed.
    void cancel() { m_cancel = true; }

signals:
    /// Percent of the input done, seconds of input per second, seconds left (-1 unknown).
    void progress(double percent, double speed, double secondsLeft);

protected:
    void run() override;

private:
    static bool onProgress(void* context, const PrepareProgress& progress);

    QString m_input;
    QStringList m_audioInputs;
    bool m_keepInputAudio = false;
    QString m_output;
    PrepareSettings m_settings;
    TrackSelection m_tracks;
    bool m_drawTextSubtitles = true;
    bool m_still = false;
    double m_stillSeconds = 30;
    BdVideoFormat m_stillFormat;
    std::atomic<bool> m_cancel{false};
    int m_exitCode = 0;
    QString m_error;
    QStringList m_warnings;
};

#endif
