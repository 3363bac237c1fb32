#ifndef BDFORGE_SUBTITLE_H
#define BDFORGE_SUBTITLE_H

/// \file
/// Subtitle streams muxed by tsMuxeR.

#include <bdforge/util/bdforge_global.h>
#include <bdforge/util/progress.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class QProcess;

/// Runs tsMuxeR once on a meta text on its own thread. tsMuxeR writes next to the
/// target (the target name with "_subtitle" before its last five characters);
/// the meta file is "subtitle.meta" in the target's folder. Files or links found
/// at those two names are removed first, never written through. tsMuxeR runs in
/// a process group of its own and dies with the worker's thread.
class BDFORGE_EXPORT SubtitleThread : public QThread {
    Q_OBJECT
public:
    SubtitleThread(QObject* parent, const QString& targetFile, const QStringList& metaLines);
    ~SubtitleThread() override;

    /// Saves the meta file and finds tsMuxeR; -1 in exitCode() when either fails.
    void prepare();
    bool saveMetaLinesToFile(const QString& path, const QStringList& lines);

    int exitCode() const { return m_exitCode; }
    QString errorString() const { return m_errorString; }

    /// Kills tsMuxeR and whatever it started, now or as soon as it has started;
    /// the run then ends with -3. May be called from any thread.
    void stop();

    /// Where tsMuxeR writes for a given target.
    static QString temporaryFileFor(const QString& targetFile);

public slots:
    void slotStandardError();

protected:
    void run() override;

private:
    QString m_targetFile;
    QStringList m_metaLines;
    QString m_metaFile;
    int m_exitCode = 0;
    QString m_errorString;
    std::atomic<QProcess*> m_process{nullptr}; ///< read by stop() from other threads
    std::atomic<bool> m_stopRequested{false};
    QStringList m_arguments;
    QString m_program;
};

/// One tsMuxeR job whose output takes the place of the target file, and only
/// when tsMuxeR reports success. execute() blocks but keeps the caller's event
/// loop running, and reports the temporary output's size against the expected
/// total as a percentage (0 when the total is 0 or less; it may pass 100).
///
/// Exit codes: 0 success; tsMuxeR's own code; -1 the meta file cannot be saved,
/// tsMuxeR is missing or does not start; -3 stopped by terminate(); -4 tsMuxeR
/// reported success but its output could not take the target's place.
class BDFORGE_EXPORT Subtitle : public QObject {
    Q_OBJECT
public:
    Subtitle(const QString& targetFile, const QStringList& metaLines, void* context,
             ProgressCallback callback, long long totalSize);
    ~Subtitle() override;

    int execute();
    int exitCode() const { return m_exitCode; }
    QString errorString() const { return m_errorString; }

    const QString& targetFile() const { return m_targetFile; }
    const QString& temporaryFile() const { return m_temporaryFile; }

public slots:
    /// Stops a running execute() (called from the caller's events while it
    /// waits): tsMuxeR is killed, the target stays as it was, and execute()
    /// returns -3. Before or after a run it does nothing.
    void terminate();

private:
    QString m_targetFile;
    QString m_temporaryFile;
    QStringList m_metaLines;
    long long m_totalSize;
    ProgressCallback m_callback;
    void* m_context;
    int m_exitCode = 0;
    QString m_errorString;
    SubtitleThread* m_worker = nullptr;
    bool m_stopRequested = false;
};

#endif
