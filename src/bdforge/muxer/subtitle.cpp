#include <bdforge/muxer/subtitle.h>

#include <bdforge/muxer/eventwait_p.h>
#include <bdforge/muxer/metafile.h>
#include <bdforge/util/textutil.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
const int kWaitSliceMs = 50;
}

SubtitleThread::SubtitleThread(QObject* parent, const QString& targetFile,
                               const QStringList& metaLines)
    : QThread(parent), m_targetFile(targetFile), m_metaLines(metaLines) {}

SubtitleThread::~SubtitleThread() {
    // Destroying a running thread aborts the host; let tsMuxeR end first.
    if (isRunning()) {
        if (m_process)
            m_process->kill();
        wait();
    }
    delete m_process;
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

    m_program = tsMuxerProgram();
    if (!QFile::exists(m_program)) {
        m_errorString.append(QStringLiteral("SubtitleThread tsMuxeR is not exist."));
        m_exitCode = -1;
        return;
    }

    if (!m_process) {
        // Made on the worker's thread; the error text is collected there too.
        m_process = new QProcess();
        // Only the error text is used; progress lines would pile up unread.
        m_process->setStandardOutputFile(QProcess::nullDevice());
        connect(m_process, &QProcess::readyReadStandardError, this,
                &SubtitleThread::slotStandardError, Qt::DirectConnection);
    }
}

void SubtitleThread::run() {
    prepare();
    if (m_exitCode != 0)
        return;
    m_process->start(m_program, m_arguments, QIODevice::ReadWrite);
    if (!m_process->waitForStarted(-1)) {
        m_exitCode = -1;
        m_errorString.append(QStringLiteral("SubtitleThread: can not start tsMuxeR"));
    } else {
        m_process->waitForFinished(-1);
        slotStandardError(); // whatever came after the last notification
        m_exitCode = m_process->exitCode();
        // A crash leaves no error text of tsMuxeR's own, and its code is the signal's.
        if (m_process->exitStatus() == QProcess::CrashExit) {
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
    if (!m_process)
        return;
    QByteArray bytes = m_process->readAllStandardError();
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

int Subtitle::execute() {
    m_exitCode = 0;
    m_errorString.clear();

    m_worker = new SubtitleThread(nullptr, m_targetFile, m_metaLines);
    m_worker->start();
    while (!m_worker->isFinished()) {
        bdforge::waitForThreadSlice(m_worker, kWaitSliceMs);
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
    if (m_exitCode == 0) {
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
