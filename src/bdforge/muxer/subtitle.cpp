#include <bdforge/muxer/subtitle.h>

#include <bdforge/muxer/childprocess_p.h>
#include <bdforge/muxer/eventwait_p.h>
#include <bdforge/muxer/metafile.h>
#include <bdforge/util/textutil.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
const int kWaitSliceMs = 50;

QString terminated() {
    return QStringLiteral("tsMuxeR was terminated.");
}

// A file or link left at a name the run writes goes first; a link is removed,
// not followed. A folder there stays, and the run fails on it.
void clearName(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
}

bdforge::ChildProcess* child(QProcess* process) {
    return static_cast<bdforge::ChildProcess*>(process);
}
} // namespace

SubtitleThread::SubtitleThread(QObject* parent, const QString& targetFile,
                               const QStringList& metaLines)
    : QThread(parent), m_targetFile(targetFile), m_metaLines(metaLines) {}

SubtitleThread::~SubtitleThread() {
    // Destroying a running thread aborts the host; let tsMuxeR end first.
    if (isRunning()) {
        stop();
        wait();
    }
    delete m_process.exchange(nullptr);
}

void SubtitleThread::stop() {
    m_stopRequested = true;
    if (QProcess* process = m_process.load())
        child(process)->killGroup();
}

QString SubtitleThread::temporaryFileFor(const QString& targetFile) {
    QString path = targetFile;
    path.insert(qMax(0, path.length() - 5), QStringLiteral("_subtitle"));
    return path;
}

bool SubtitleThread::saveMetaLinesToFile(const QString& path, const QStringList& lines) {
    return saveMetaLines(path, lines);
}

void SubtitleThread::prepare() {
    m_exitCode = 0;
    m_errorString.clear();
    m_arguments.clear();

    m_metaFile = QDir::toNativeSeparators(QFileInfo(m_targetFile).absolutePath() +
                                          QStringLiteral("/subtitle.meta"));
    if (!saveMetaLinesToFile(m_metaFile, m_metaLines)) {
        m_errorString.append(QStringLiteral("SubtitleThread can't save meta info to file."));
        m_exitCode = -1;
        return;
    }
    m_arguments << m_metaFile << temporaryFileFor(m_targetFile);
    clearName(temporaryFileFor(m_targetFile));

    m_program = tsMuxerProgram();
    if (!QFile::exists(m_program)) {
        m_errorString.append(QStringLiteral("SubtitleThread tsMuxeR is not exist."));
        m_exitCode = -1;
        return;
    }

    if (!m_process.load()) {
        // Made on the worker's thread; the error text is collected there too.
        QProcess* process = new bdforge::ChildProcess();
        // Only the error text is used; progress lines would pile up unread.
        process->setStandardOutputFile(QProcess::nullDevice());
        connect(process, &QProcess::readyReadStandardError, this,
                &SubtitleThread::slotStandardError, Qt::DirectConnection);
        m_process = process;
    }
}

void SubtitleThread::run() {
    prepare();
    if (m_exitCode != 0)
        return;
    QProcess* process = m_process.load();
    process->start(m_program, m_arguments, QIODevice::ReadWrite);
    if (!process->waitForStarted(-1)) {
        m_exitCode = -1;
        m_errorString.append(QStringLiteral("SubtitleThread: can not start tsMuxeR"));
    } else {
        // A stop that came while tsMuxeR was starting lands now.
        if (m_stopRequested)
            child(process)->killGroup();
        process->waitForFinished(-1);
        // Whatever tsMuxeR left running in its group goes with it.
        child(process)->killGroup();
        slotStandardError(); // whatever came after the last notification
        m_exitCode = process->exitCode();
        if (m_stopRequested) {
            m_exitCode = -3;
            if (!m_errorString.isEmpty() && !m_errorString.endsWith(QLatin1Char('\n')))
                m_errorString.append(QLatin1Char('\n'));
            m_errorString.append(terminated());
        } else if (process->exitStatus() == QProcess::CrashExit) {
            // A crash leaves no error text of tsMuxeR's own, and its code is the signal's.
            if (m_exitCode == 0)
                m_exitCode = -1;
            if (!m_errorString.isEmpty() && !m_errorString.endsWith(QLatin1Char('\n')))
                m_errorString.append(QLatin1Char('\n'));
            m_errorString.append(QStringLiteral("SubtitleThread: tsMuxeR crashed"));
        }
    }
    QFile::remove(m_metaFile);
}

void SubtitleThread::slotStandardError() {
    QProcess* process = m_process.load();
    if (!process)
        return;
    QByteArray bytes = process->readAllStandardError();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    m_errorString.append(QString::fromLocal8Bit(bytes));
}

Subtitle::Subtitle(const QString& targetFile, const QStringList& metaLines, void* context,
                   ProgressCallback callback, long long totalSize)
    : QObject(nullptr), m_targetFile(QDir::toNativeSeparators(targetFile)),
      m_temporaryFile(SubtitleThread::temporaryFileFor(m_targetFile)), m_metaLines(metaLines),
      m_totalSize(totalSize), m_callback(callback), m_context(context) {}

Subtitle::~Subtitle() {
    delete m_worker;
}

void Subtitle::terminate() {
    if (!m_worker)
        return;
    m_stopRequested = true;
    m_worker->stop();
}

int Subtitle::execute() {
    m_exitCode = 0;
    m_errorString.clear();
    m_stopRequested = false;

    m_worker = new SubtitleThread(nullptr, m_targetFile, m_metaLines);
    m_worker->start();
    while (!m_worker->isFinished()) {
        bdforge::waitForThreadSlice(m_worker, kWaitSliceMs);
        // Repeated until it lands: the worker may not have started tsMuxeR yet.
        if (m_stopRequested)
            m_worker->stop();
        if (m_callback) {
            const QFileInfo out(m_temporaryFile);
            if (out.exists()) {
                // Without an expected size there is nothing to measure against.
                const double percent =
                    m_totalSize > 0 ? double(out.size()) / double(m_totalSize) * 100.0 : 0.0;
                m_callback(m_context, percent);
            }
        }
    }
    m_worker->wait();

    m_exitCode = m_worker->exitCode();
    if (m_stopRequested && m_exitCode != -3) {
        // Stopped before tsMuxeR was started, or after it had ended: the target stays.
        m_exitCode = -3;
        m_errorString = terminated();
        QFile::remove(m_temporaryFile);
    } else if (m_exitCode == 0) {
        // The target goes only once there is something to take its place.
        if (!QFileInfo(m_temporaryFile).isFile()) {
            m_exitCode = -4;
            m_errorString = QStringLiteral("SubtitleThread: tsMuxeR wrote no output file.");
        } else {
            QFile::remove(m_targetFile);
            if (!QFile::rename(m_temporaryFile, m_targetFile)) {
                // The output stays under its temporary name rather than being lost.
                m_exitCode = -4;
                m_errorString = QStringLiteral("SubtitleThread can't move tsMuxeR output to %1.")
                                    .arg(m_targetFile);
            }
        }
    } else {
        m_errorString = m_worker->errorString();
        QFile::remove(m_temporaryFile);
    }

    delete m_worker;
    m_worker = nullptr;
    return m_exitCode;
}
