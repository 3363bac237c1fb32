#ifndef BDFORGE_SHELLPROCESS_H
#define BDFORGE_SHELLPROCESS_H

/// \file
/// Outside programs run on a thread of their own.

#include <bdforge/util/bdforge_global.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

/// Runs one outside program on a thread of its own and collects what it printed.
/// Start it, keep the calling thread's event loop going until it has finished,
/// then read the lists and the exit code.
class BDFORGE_EXPORT ShellProcess : public QThread {
    Q_OBJECT
public:
    enum CatchMode {
        CatchBySignals = 0, ///< read the channels while the program writes
        CatchToFiles = 1    ///< redirect the channels into files, read them afterwards
    };

    /// The file names are used in the file mode only.
    ShellProcess(const QString& program, const QStringList& arguments, CatchMode mode,
                 const QString& outputFile = QString(), const QString& errorFile = QString());
    ~ShellProcess() override;

    /// The exit code when it is not 0, else the process's own exit code (0 before any run).
    int processReturnValue();
    QStringList& procStdOutput() { return m_stdOutput; }
    QStringList& procStdError() { return m_stdError; }
    /// The error lines joined with "\r\n".
    QString errors() const;

    /// Kills the running program and whatever it started (it runs in a process
    /// group of its own, and dies with the thread that runs it); may be called
    /// from any thread. Does nothing before the first run.
    void stop();
    QProcess* proc() const { return m_process.load(); }

    void setProcessExitCode(int code) { m_exitCode = code; }
    bool needFilterError() const { return m_needFilterError; }
    void setNeedFilterError(bool on) { m_needFilterError = on; }

    void prepare();
    void connectSignalToSlots();
    void disconnectSignalToSlots();
    void stringToList(const QString& text, QStringList& list);
    void parseError(const QString& text);
    void checkConsoleError();

public slots:
    void readFromStdout();
    void readFromStderr();
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessError(QProcess::ProcessError error);

protected:
    void run() override;

private:
    void readFileLines(const QString& path, QStringList& list);

    std::atomic<QProcess*> m_process{nullptr}; ///< read by stop() from other threads
    std::atomic<bool> m_stopRequested{false};  ///< a kill of stop() is no crash
    int m_exitCode = 0;
    QProcess::ExitStatus m_exitStatus = QProcess::NormalExit;
    QStringList m_stdOutput;
    QStringList m_stdError;
    QString m_program;
    QStringList m_arguments;
    QString m_outputFile;
    QString m_errorFile;
    bool m_needFilterError = false;
    CatchMode m_mode;
};

#endif
