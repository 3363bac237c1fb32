#ifndef BDFORGE_TSMUXER_H
#define BDFORGE_TSMUXER_H

/// \file
/// The tsMuxeR controller: probing, muxing and copying with progress.

#include <bdforge/muxer/codecinfo.h>
#include <bdforge/muxer/titleobject.h>
#include <bdforge/util/bdforge_global.h>
#include <bdforge/util/progress.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class ShellProcess;

/// Drives tsMuxeR for the host: keeps the titles and the current one, probes
/// media files into tracks, muxes the current title with progress, copies files
/// with progress and cancel, and collects error messages.
///
/// Threads: its runs and copies block the calling thread and turn its event
/// loop while tsMuxeR works (a copy once per 512 KiB chunk); their progress
/// callbacks run on the calling thread. One thread at a time uses a TSMuxer.
///
/// Results of the tsMuxeR runs: 0 success; tsMuxeR's own exit code; -1 no
/// current title; -2 tsMuxeR cannot be started (or no scratch folder can be
/// made for its output); -3 stopped by terminate();
/// 11 (execute) the meta file cannot be written.
class BDFORGE_EXPORT TSMuxer : public QObject {
    Q_OBJECT
public:
    TSMuxer();
    /// Forgets the titles without destroying them.
    ~TSMuxer() override;

    /// Folder in which each run keeps its captured console output, in a private
    /// folder of its own that goes after the run (the system's temporary folder
    /// when none is set).
    void setTemporaryDir(const QString& dir) { m_temporaryDir = dir; }
    const QString& temporaryDir() const { return m_temporaryDir; }

    /// A new title owned by the controller; it does not become current.
    TitleObject* addTitleObject();
    void setCurrentTitleObject(TitleObject* title) { m_currentTitleObject = title; }
    TitleObject* currentTitleObject() const { return m_currentTitleObject; }
    /// Destroys the title and forgets it; does not reset the current title.
    void deleteTitleObject(TitleObject* title);
    const QList<TitleObject*>& titleObjects() const { return m_titleObjects; }
    /// Forgets every title without destroying it.
    void clear() { m_titleObjects.clear(); }

    /// Empties the output lines and the error list.
    void prepare();

    bool saveMetaLinesToFile(const QString& path, const QStringList& lines);

    /// Copies in chunks of 512 KiB, letting the event loop run between chunks.
    /// Progress goes to `callback` whenever it has grown by more than one point,
    /// and 100 once more at the end; false from the callback cancels the copy.
    /// False on cancel or on any read or write failure; a partial target stays.
    bool myCopyFile(const QString& source, const QString& target, void* context,
                    ProgressCallback callback);

    QStringList& errorMesage() { return m_errorList; }
    void addError(const QString& message) { m_errorList.append(message); }

    /// Stops the tsMuxeR runs under way (called from the host while a run lets
    /// its event loop work); each of them then returns -3.
    void terminate();

    /// Probes a file with tsMuxeR and adds its video, audio and subtitle tracks
    /// to the current title; audio without a language gets `language`.
    int addVideo(const QString& file, const QString& language);
    /// As addVideo; the title's last track then gets the language and the delay (ms).
    int addSubtitle(const QString& file, const QString& language, int delay);
    /// Parses the last probe report into new tracks (the caller owns them).
    void getCodecInfo(QVector<CodecInfo*>& infos);
    /// Gives the parsed tracks their source file and picture or audio properties.
    void continueAddFile(QVector<CodecInfo*>& infos);
    /// Inserts `newName` after the first entry `existingName` of every track's file list.
    void doAppendInt(QVector<CodecInfo*>& infos, const QString& newName,
                     const QString& existingName);

    /// Muxes the current title into `output` (a file or a folder, as the title's
    /// output kind asks). Progress is the output's size against `totalSize`
    /// (0 when `totalSize` is 0 or less); the callback cannot stop the run.
    int execute(const QString& output, void* context, long long totalSize,
                ProgressCallback callback);
    /// Runs a program, collecting its output lines and, on failure, its error lines.
    int shellAndCatchOutput(const QString& program, QStringList arguments,
                            ProgressCallback callback);

    const QStringList& outputLines() const { return m_outputLines; }
    const QStringList& reportedFiles() const { return m_reportedFiles; }
    void* progressContext() const { return m_progressContext; }

private:
    QString tsMuxerPath() const;
    /// Starts the runner and keeps the event loop going until it has finished;
    /// `tick` runs after every slice. Returns the run's result.
    template <typename Tick> int runToEnd(ShellProcess* runner, Tick tick);

    struct ActiveRun {
        ShellProcess* runner;
        bool stopRequested;
    };

    QStringList m_reportedFiles;
    QStringList m_outputLines;
    QStringList m_errorList;
    QString m_currentFile;
    TitleObject* m_currentTitleObject = nullptr;
    QList<TitleObject*> m_titleObjects;
    void* m_progressContext = nullptr;
    QString m_temporaryDir;
    QList<ActiveRun> m_activeRuns; ///< innermost last; host calls may nest runs
};

/// The process-wide controller, made on the first call (from any thread) and
/// never destroyed. It is the host's: the disc build never uses it, and it lives
/// on the thread that called first, so one thread at a time uses it. Builds and
/// the host's own runs each make a TSMuxer of their own where they need one.
BDFORGE_EXPORT TSMuxer* GetTSMuxer();
/// The controller GetTSMuxer made; null before the first call.
BDFORGE_EXPORT extern TSMuxer* tsMuxer;

#endif
