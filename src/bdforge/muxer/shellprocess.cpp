/*
 * Runs an outside program on a thread of its own and gathers its output, error lines and exit
 * code. run() prepares the child process, starts it and blocks until it ends; output arrives
 * meanwhile through directly connected slots or, in CatchToFiles mode, is read from two files
 * afterwards. stop() acts from another thread through the process pointer and the stop flag, which
 * run() checks once the program has started.
 */
#include <bdforge/muxer/shellprocess.h>

#include <bdforge/muxer/childprocess_p.h>
#include <bdforge/muxer/matchstring.h>

#include <QFile>
#include <QTextStream>

ShellProcess::ShellProcess(const QString& program, const QStringList& arguments, CatchMode mode,
                           const QString& outputFile, const QString& errorFile)
    : QThread(nullptr), m_program(program), m_arguments(arguments), m_mode(mode) {
    if (mode == CatchToFiles) {
        m_outputFile = outputFile;
        m_errorFile = errorFile;
    }
}

ShellProcess::~ShellProcess() {
    // Destroying a running thread aborts the host; end the program first.
    if (isRunning()) {
        stop();
        wait();
    }
    // The thread is no longer running here, so run() cannot still be using the process.
    delete m_process.exchange(nullptr);
}

// A code stored by run() or the slots comes first, such as -2 for a program that did not start;
// the process is asked only when that code is 0. Before the first run the result is 0.
int ShellProcess::processReturnValue() {
    if (m_exitCode != 0)
        return m_exitCode;
    QProcess* process = m_process.load();
    return process ? process->exitCode() : 0;
}

QString ShellProcess::errors() const {
    return m_stdError.join(QStringLiteral("\r\n"));
}

// A stop that comes while the program is starting (its group not known yet)
// is kept and carried out by run() once the start is through.
void ShellProcess::stop() {
    // Set before the kill: if killGroup() finds no group yet, run() still sees the flag after the
    // start.
    m_stopRequested = true;
    if (QProcess* process = m_process.load())
        static_cast<bdforge::ChildProcess*>(process)->killGroup();
}

// The process object is created once and reused by later runs, while the collected lines start
// afresh each time.
void ShellProcess::prepare() {
    if (!m_process.load())
        m_process.store(new bdforge::ChildProcess()); // created here: it lives on this thread
    m_stdOutput.clear();
    m_stdError.clear();
    QProcess* process = m_process.load();
    if (m_mode == CatchToFiles) {
        process->setStandardOutputFile(m_outputFile, QIODevice::Truncate);
        process->setStandardErrorFile(m_errorFile, QIODevice::Truncate);
    } else {
        // On a second run the old connections still exist; without this each chunk of output would
        // be handled twice.
        disconnectSignalToSlots();
        connectSignalToSlots();
    }
}

void ShellProcess::connectSignalToSlots() {
    QProcess* process = m_process.load();
    if (!process)
        return;
    // Direct: the slots run on the runner's thread while it waits for the program.
    connect(process, &QProcess::readyReadStandardOutput, this, &ShellProcess::readFromStdout,
            Qt::DirectConnection);
    connect(process, &QProcess::readyReadStandardError, this, &ShellProcess::readFromStderr,
            Qt::DirectConnection);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ShellProcess::onProcessFinished, Qt::DirectConnection);
    connect(process, &QProcess::errorOccurred, this, &ShellProcess::onProcessError,
            Qt::DirectConnection);
}

// Drops only the connections whose receiver is this object. The one ChildProcess made to itself,
// which records the process group, stays in place.
void ShellProcess::disconnectSignalToSlots() {
    if (QProcess* process = m_process.load())
        disconnect(process, nullptr, this, nullptr);
}

void ShellProcess::run() {
    prepare();
    QProcess* process = m_process.load();
    m_exitCode = 0;
    m_exitStatus = QProcess::NormalExit;
    m_stopRequested = false;
    process->start(m_program, m_arguments, QIODevice::ReadWrite);
    // Waits without a time limit. On failure -2 replaces any code onProcessError() has stored.
    if (!process->waitForStarted(-1)) {
        m_stdError.append(QStringLiteral("CAN NOT RUN %1").arg(m_program));
        m_exitCode = -2;
        if (m_mode == CatchToFiles)
            checkConsoleError();
        return;
    }
    if (m_stopRequested)
        static_cast<bdforge::ChildProcess*>(process)->killGroup();
    process->waitForFinished(-1);
    // Whatever the program left running in its group goes with it.
    static_cast<bdforge::ChildProcess*>(process)->killGroup();
    // Read again from the process so that both modes end with the same values; in the signal mode
    // this overwrites what the slots stored.
    m_exitCode = process->exitCode();
    m_exitStatus = process->exitStatus();
    if (m_mode == CatchToFiles) {
        checkConsoleError();
        // The signal mode learns of a crash through its slot; here nothing else
        // would tell it from an ordinary failure.
        if (m_exitStatus == QProcess::CrashExit && !m_stopRequested)
            m_stdError.append(QStringLiteral("Process crashed: \"%1\"").arg(m_program));
    }
    // A crash is never a success, whatever code the process layer gives for it.
    if (m_exitStatus == QProcess::CrashExit && m_exitCode == 0)
        m_exitCode = int(QProcess::Crashed) + 1;
}

// Adds the non-empty lines of a file to the list; a file that cannot be opened adds nothing. With
// the error filter on, the list stays untouched and only matching lines are kept, in m_stdError,
// whichever file they came from.
void ShellProcess::readFileLines(const QString& path, QStringList& list) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 streams default to UTF-8; this matches the local 8-bit decoding of the signal mode.
    stream.setEncoding(QStringConverter::System);
#endif
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty())
            continue;
        if (m_needFilterError)
            parseError(line);
        else
            list.append(line);
    }
}

// Standard output goes first, so with the filter on its error lines precede those of standard
// error.
void ShellProcess::checkConsoleError() {
    readFileLines(m_outputFile, m_stdOutput);
    readFileLines(m_errorFile, m_stdError);
}

// The added line feed lets an unterminated last line match: "a\n\nb" gives "a" and "b", the blank
// line being dropped by MatchString().
void ShellProcess::stringToList(const QString& text, QStringList& list) {
    MatchString(text + QLatin1Char('\n'), QRegExp(QStringLiteral("([^\n]*\n)")), list);
}

// Collects the text from each marker to the end of its line, so "x ERR: bad" yields "ERR: bad".
// All "ERR:" matches of a text come before its "**ERROR:" matches, whatever their order in it.
void ShellProcess::parseError(const QString& text) {
    const QString all = text + QLatin1Char('\n');
    MatchString(all, QRegExp(QStringLiteral("(ERR:[^\n]+\n)")), m_stdError);
    MatchString(all, QRegExp(QStringLiteral("(\\*\\*ERROR:[^\n]+\n)")), m_stdError);
}

void ShellProcess::readFromStdout() {
    QProcess* process = m_process.load();
    if (!process)
        return;
    const QString text = QString::fromLocal8Bit(process->readAllStandardOutput());
    // Standard output is kept in full even when the filter also copies its error lines to
    // m_stdError.
    stringToList(text, m_stdOutput);
    if (m_needFilterError)
        parseError(text);
}

void ShellProcess::readFromStderr() {
    QProcess* process = m_process.load();
    if (!process)
        return;
    const QString text = QString::fromLocal8Bit(process->readAllStandardError());
    // Here the filter replaces the full text: lines without a marker are dropped.
    if (m_needFilterError)
        parseError(text);
    else
        stringToList(text, m_stdError);
}

void ShellProcess::onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    m_exitCode = exitCode;
    m_exitStatus = exitStatus;
}

void ShellProcess::onProcessError(QProcess::ProcessError error) {
    // The shift by one keeps FailedToStart, whose value is 0, from reading as success; Crashed (1)
    // becomes 2, the same code run() gives a crash that reports 0.
    m_exitCode = int(error) + 1;
    const char* text = nullptr;
    switch (error) {
    case QProcess::FailedToStart:
        text = "Failed to start process: \"%1\"";
        break;
    case QProcess::Crashed:
        text = "Process crashed: \"%1\"";
        break;
    case QProcess::Timedout:
        text = "Process timeout: \"%1\"";
        break;
    case QProcess::ReadError:
        text = "Process reading error: \"%1\"";
        break;
    case QProcess::WriteError:
        text = "Process writing error: \"%1\"";
        break;
    case QProcess::UnknownError:
        text = "Process unknown error: \"%1\"";
        break;
    }
    if (text)
        m_stdError.append(QString::fromLatin1(text).arg(m_program));
}
