// Builds that fail or are stopped part way, through the library (terminate())
// and through the command line (signals, a second build, a closed pipe). After
// each one every input, every file outside the destination and the earlier disc
// in it are as they were byte for byte, and no process the build started is
// still running.

#include "badinputs.h"
#include "support/discfixture.h"
#include "support/supfile.h"
#include <bdforge/authoring/bdfolders.h>
#include <bdforge/authoring/bdmixinfo.h>

#include <libbluray/bluray.h>
#include <libbluray/log_control.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace badinput;

namespace {

const QString kStopped = QStringLiteral("The build was stopped.");

// Whether a process has ended: gone, or a zombie nobody reaps (in a container
// the first process may not).
bool processEnded(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) == 'Z' ||
           text.at(close + 2) == 'X';
}

// The processes in `pidFile` (one per line) that are still running a moment after.
QStringList runningProcesses(const QString& pidFile) {
    const QList<QByteArray> lines = readFile(pidFile).split('\n');
    QStringList running;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& line : lines) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        if (!ok)
            continue;
        // A kill is delivered, not waited for.
        while (!processEnded(pid) && timer.elapsed() < 3000)
            QTest::qWait(20);
        if (!processEnded(pid)) {
            running << QString::number(pid);
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    return running;
}

bool waitForFile(const QString& path, int ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(path)) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

int playableTitles(const QString& root) {
    BLURAY* bd = bd_open(QFile::encodeName(root).constData(), nullptr);
    if (!bd)
        return -1;
    const BLURAY_DISC_INFO* info = bd_get_disc_info(bd);
    const int titles = info && info->bluray_detected ? int(info->num_titles) : -1;
    bd_close(bd);
    return titles;
}

// How a case ends the build.
enum Ending {
    StopInSubtitleJob, // terminate() while tsMuxeR writes
    StopInClipInfo,    // terminate() while the clip information is made
    StopInCopy,        // terminate() while the title is copied into the tree
    StopAtTheEnd,      // terminate() queued when the last stage has reached 100 %
    TsMuxerFails,      // tsMuxeR ends with an error
    SecondTitleBroken, // the second title is no transport stream
    TsMuxerOutputCut,  // tsMuxeR's output ends inside a source packet
    SignalInt,         // the CLI gets SIGINT while tsMuxeR writes
    SignalTerm,        // the CLI gets SIGTERM
    SignalHup,         // the CLI gets SIGHUP
    SecondBuild,       // a second CLI build into the same folder while the first runs
    CliKilled,         // the CLI is killed outright (SIGKILL)
};

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestStopBuild : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void library_data();
    void library();
    void commandLine_data();
    void commandLine();
    void signalWhileConverting_data();
    void signalWhileConverting();
    void closedOutputPipe();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The title clip copied under `name` into the work folder.
    QString copyOfClip(const QString& name);
    // A tsMuxeR that records its process and the one it starts, writes part of
    // its output, says so in a file and then waits; `exec` makes it wait as
    // itself, with no process of its own.
    QByteArray slowScript(bool exec) const;
    QString readyFile() const { return m_pids->filePath(QStringLiteral("ready")); }
    QString pidFile() const { return m_pids->filePath(QStringLiteral("pids")); }
    QString writeProject(const QStringList& titles, const QString& subtitled);
    QProcess* startCli(const QStringList& args);

    QString m_clip, m_standIn, m_cli;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_pids; // outside the folder whose every byte counts
    QList<QProcess*> m_clis;
};

void TestStopBuild::initTestCase() {
    bd_set_debug_mask(DBG_CRIT);
    QVERIFY2(runsFromOwnFolder(QStringLiteral("tst_stopbuild")),
             "this test must run from a folder of its own");
#ifdef BDFORGE_STANDIN
    m_standIn = QStringLiteral(BDFORGE_STANDIN);
#endif
    QVERIFY2(QFileInfo(m_standIn).isExecutable(), "the tsMuxeR stand-in is not built");
    QVERIFY(installFakeTsMuxer());
    // The command line runs tsMuxeR from its own folder: a copy of it sits beside the fake.
    QString cli;
#ifdef BDFORGE_CLI
    cli = QStringLiteral(BDFORGE_CLI);
#endif
    QVERIFY2(QFileInfo(cli).isExecutable(), "the bdforge command line is not built");
    m_cli = QCoreApplication::applicationDirPath() + QStringLiteral("/bdforge");
    QFile::remove(m_cli);
    QVERIFY(QFile::copy(cli, m_cli));
    QVERIFY(QFile::setPermissions(m_cli, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_clip = testclips::h264Ac3(QStringLiteral("badinput_title.m2ts"), 720, 576,
                                QStringLiteral("25"), 1.0);
    QVERIFY(!m_clip.isEmpty());
}

void TestStopBuild::init() {
    m_dir.reset(new QTemporaryDir);
    m_pids.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid() && m_pids->isValid());
    QVERIFY(setMuxScript(standInScript(m_standIn)));
}

void TestStopBuild::cleanup() {
    for (QProcess* cli : std::as_const(m_clis)) {
        if (cli->state() != QProcess::NotRunning) {
            cli->kill();
            cli->waitForFinished(-1);
        }
        delete cli;
    }
    m_clis.clear();
    if (m_pids)
        runningProcesses(pidFile());
    m_dir.reset();
    m_pids.reset();
}

QString TestStopBuild::copyOfClip(const QString& name) {
    const QString file = path(name);
    QDir().mkpath(QFileInfo(file).absolutePath());
    return QFile::copy(m_clip, file) ? file : QString();
}

QByteArray TestStopBuild::slowScript(bool exec) const {
    const QByteArray pids = QFile::encodeName(pidFile());
    QByteArray script = "echo $$ >> '" + pids + "'\n" + "[ $# -eq 2 ] || exec '" +
                        QFile::encodeName(m_standIn) + "' \"$@\"\n" + "head -c 200000 '" +
                        QFile::encodeName(m_clip) + "' > \"$2\"\n" + "touch '" +
                        QFile::encodeName(readyFile()) + "'\n";
    if (exec)
        return script + "exec sleep 300\n";
    return script + "sleep 300 &\necho $! >> '" + pids + "'\nwait\n";
}

QString TestStopBuild::writeProject(const QStringList& titles, const QString& subtitled) {
    QStringList entries;
    for (const QString& title : titles) {
        QString entry = QStringLiteral("{\"video\": \"%1\"").arg(title);
        if (title == subtitled)
            entry += QStringLiteral(", \"subtitles\": [\"S_HDMV/PGS, \\\"%1\\\", lang=fre\"]")
                         .arg(path(QStringLiteral("inputs/subs.sup")));
        entries << entry + QLatin1Char('}');
    }
    const QString project = path(QStringLiteral("project.json"));
    writeFile(
        project,
        QStringLiteral("{\"titles\": [%1]}").arg(entries.join(QStringLiteral(", "))).toUtf8());
    return project;
}

QProcess* TestStopBuild::startCli(const QStringList& args) {
    QProcess* cli = new QProcess;
    m_clis << cli;
    cli->start(m_cli, args);
    return cli;
}

void TestStopBuild::library_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // empty: tsMuxeR's or the clip's own words
    QTest::newRow("stopped while tsMuxeR writes") << StopInSubtitleJob << 19 << kStopped;
    QTest::newRow("stopped while the clip information is made") << StopInClipInfo << 19 << kStopped;
    QTest::newRow("stopped while the title is copied") << StopInCopy << 19 << kStopped;
    QTest::newRow("stopped as the last file is written") << StopAtTheEnd << 19 << kStopped;
    QTest::newRow("tsMuxeR fails") << TsMuxerFails << 10 << "Bad subtitle file";
    QTest::newRow("the second title is broken") << SecondTitleBroken << 10 << "";
}

// A build that the host stops or that fails leaves the earlier disc, the inputs
// and everything else as it was, and no tsMuxeR behind.
void TestStopBuild::library() {
    QFETCH(Ending, ending);
    QFETCH(int, code);
    QFETCH(QString, message);

    const QString first = copyOfClip(QStringLiteral("inputs/first.m2ts"));
    const QString second = copyOfClip(QStringLiteral("inputs/second.m2ts"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(supfile::write(path(QStringLiteral("inputs/subs.sup")), 720, 576, 0.2, 0.8));
    if (ending == SecondTitleBroken)
        QVERIFY(makeInput(HeadersOnly, m_clip, second + QStringLiteral(".cut")) &&
                QFile::remove(second) && QFile::rename(second + QStringLiteral(".cut"), second));
    const QString dest = path(QStringLiteral("disc"));
    QVERIFY(writeEarlierDisc(dest));
    const bool subtitled = ending == StopInSubtitleJob || ending == TsMuxerFails;
    if (ending == StopInSubtitleJob)
        QVERIFY(setMuxScript(slowScript(false)));
    else if (ending == TsMuxerFails)
        QVERIFY(setMuxScript("echo $$ >> '" + QFile::encodeName(pidFile()) +
                             "'\nprintf 'Bad subtitle file' >&2\nexit 2\n"));
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    CBDMixInfo job;
    job.addVideo(first);
    job.addVideo(second);
    QVector<QStringList> subtitles;
    if (subtitled)
        subtitles.append({second, QStringLiteral("S_HDMV/PGS, \"%1\", lang=fre")
                                      .arg(path(QStringLiteral("inputs/subs.sup")))});

    // The stop comes from the host's events while the build runs: the first
    // title's clip information is stage 0, and its copy runs beside it.
    QObject receiver;
    bool stopped = false;
    auto stopAt = [&](int stage) {
        if (!stopped && job.dispositionIndex() == stage) {
            stopped = true;
            job.terminate();
        }
    };
    QTimer poll;
    if (ending == StopInSubtitleJob) {
        QObject::connect(&poll, &QTimer::timeout, &receiver, [&] {
            if (!stopped && QFileInfo::exists(readyFile())) {
                stopped = true;
                job.terminate();
            }
        });
        poll.start(10);
    } else if (ending == StopAtTheEnd) {
        // As a signal notifier would: the stop arrives with the next turn of the event loop.
        QObject::connect(&job, &CBDMixInfo::onProgress, &receiver, [&](double percent) {
            if (!stopped && percent >= 100.0) {
                stopped = true;
                QMetaObject::invokeMethod(&job, &CBDMixInfo::terminate, Qt::QueuedConnection);
            }
        });
    } else if (ending == StopInClipInfo) {
        QObject::connect(&job, &CBDMixInfo::onProgress, &receiver, [&] { stopAt(0); });
    } else if (ending == StopInCopy) {
        // The copy runs beside the scan: stop once its file is on its way.
        QObject::connect(&job, &CBDMixInfo::onProgress, &receiver, [&] {
            const QString work = discfixture::buildWorkFolder(dest);
            if (!stopped && !work.isEmpty() &&
                QFileInfo(work + QStringLiteral("/BDMV/STREAM/00000.m2ts")).size() > 0) {
                stopped = true;
                job.terminate();
            }
        });
    }

    const int result = job.createBDMovie(dest, subtitles);
    QCOMPARE(result, code);
    if (ending == StopInSubtitleJob || ending == StopInClipInfo || ending == StopInCopy ||
        ending == StopAtTheEnd)
        QVERIFY(stopped);
    if (!message.isEmpty())
        QCOMPARE(job.errorMessage(), message);
    else
        QVERIFY(!job.errorMessage().isEmpty());
    QCOMPARE(snapshot(m_dir->path()), before);
    QCOMPARE(runningProcesses(pidFile()), QStringList());
    if (subtitled)
        QVERIFY(QFileInfo::exists(pidFile())); // tsMuxeR did run
    // Outside a build, terminate() leaves the next build alone.
    job.terminate();
    QVERIFY(setMuxScript(standInScript(m_standIn)));
    CBDMixInfo again;
    again.addVideo(first);
    QVector<QStringList> none;
    QCOMPARE(again.createBDMovie(dest, none), 0);
    QCOMPARE(playableTitles(dest), 1);
}

void TestStopBuild::commandLine_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // in what the command printed on standard error
    const QString stopped = QStringLiteral("the build was stopped by signal %1; the output folder "
                                           "is as it was");
    QTest::newRow("SIGINT while tsMuxeR writes") << SignalInt << 130 << stopped.arg(SIGINT);
    QTest::newRow("SIGTERM while tsMuxeR writes") << SignalTerm << 143 << stopped.arg(SIGTERM);
    QTest::newRow("SIGHUP while tsMuxeR writes") << SignalHup << 129 << stopped.arg(SIGHUP);
    QTest::newRow("tsMuxeR fails") << TsMuxerFails << 1 << "Bad subtitle file";
    QTest::newRow("tsMuxeR's output is cut short")
        << TsMuxerOutputCut << 1 << "the build failed (result code 10)";
    QTest::newRow("a second build into the same folder")
        << SecondBuild << 1 << "is in use by another build (process %1)";
    QTest::newRow("killed outright while tsMuxeR writes") << CliKilled << -1 << "";
}

// The same through the command line: the exit code and message say what
// happened, and the earlier disc, the inputs and the project stay as they were.
void TestStopBuild::commandLine() {
    QFETCH(Ending, ending);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString first = copyOfClip(QStringLiteral("inputs/first.m2ts"));
    const QString second = copyOfClip(QStringLiteral("inputs/second.m2ts"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(supfile::write(path(QStringLiteral("inputs/subs.sup")), 720, 576, 0.2, 0.8));
    const QString dest = path(QStringLiteral("disc"));
    QVERIFY(writeEarlierDisc(dest));
    const QString project = writeProject({first, second}, second);
    if (ending == TsMuxerFails)
        QVERIFY(setMuxScript("echo $$ >> '" + QFile::encodeName(pidFile()) +
                             "'\nprintf 'Bad subtitle file' >&2\nexit 2\n"));
    else if (ending == TsMuxerOutputCut)
        QVERIFY(setMuxScript("head -c 100000 '" + QFile::encodeName(m_clip) + "' > \"$2\"\n"));
    else
        QVERIFY(setMuxScript(slowScript(ending == CliKilled)));
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    QProcess* cli = startCli({QStringLiteral("build"), project, dest});
    QVERIFY(cli->waitForStarted());
    QString err;
    int code = -1;
    const bool waits = ending != TsMuxerFails && ending != TsMuxerOutputCut;
    if (waits)
        QVERIFY2(waitForFile(readyFile()), "tsMuxeR did not start");
    switch (ending) {
    case SignalInt:
        ::kill(pid_t(cli->processId()), SIGINT);
        break;
    case SignalTerm:
        ::kill(pid_t(cli->processId()), SIGTERM);
        break;
    case SignalHup:
        ::kill(pid_t(cli->processId()), SIGHUP);
        break;
    case CliKilled:
        ::kill(pid_t(cli->processId()), SIGKILL);
        break;
    case SecondBuild: {
        // The first build holds the folder; the second fails at once and names it.
        QProcess second;
        second.start(m_cli, {QStringLiteral("build"), project, dest});
        QVERIFY(second.waitForFinished(60000));
        code = second.exitCode();
        err = QString::fromLocal8Bit(second.readAllStandardError());
        message = message.arg(cli->processId());
        ::kill(pid_t(cli->processId()), SIGTERM);
        break;
    }
    default:
        break;
    }
    QVERIFY(cli->waitForFinished(60000));
    if (ending != SecondBuild) {
        code = cli->exitStatus() == QProcess::NormalExit ? cli->exitCode() : -1;
        err = QString::fromLocal8Bit(cli->readAllStandardError());
    } else {
        QCOMPARE(cli->exitCode(), 128 + SIGTERM);
    }
    QCOMPARE(code, exitCode);
    QVERIFY2(err.contains(message), qPrintable(err));
    QCOMPARE(runningProcesses(pidFile()), QStringList());

    if (ending == CliKilled) {
        // Nothing could clean up: the lock file and the work folder stay, and
        // nothing else changed. The next build clears them.
        QMap<QString, QByteArray> after = snapshot(m_dir->path());
        for (const QString& key : after.keys()) {
            if (key.startsWith(QStringLiteral("disc/.bdforge")))
                after.remove(key);
        }
        QCOMPARE(after, before);
        QVERIFY(setMuxScript(standInScript(m_standIn)));
        QProcess rerun;
        rerun.start(m_cli, {QStringLiteral("build"), project, dest});
        QVERIFY(rerun.waitForFinished(120000));
        QCOMPARE(rerun.exitCode(), 0);
        QCOMPARE(playableTitles(dest), 2);
        QCOMPARE(discfixture::topLevelEntries(dest),
                 (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE"),
                              QStringLiteral("notes.txt")}));
        return;
    }
    QCOMPARE(snapshot(m_dir->path()), before);
}

void TestStopBuild::signalWhileConverting_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A signal that comes while a title is converted ends the command within a
// moment, however much of the conversion is left, and leaves everything as it was.
void TestStopBuild::signalWhileConverting() {
    QFETCH(int, signal);
    // MPEG-4 part 2 is no disc format: the title is converted with x264, which
    // takes far longer than the stop may.
    const QString source = testclips::generate(
        QStringLiteral("badinput_convert.mp4"),
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=30"), QStringLiteral("-c:v"),
         QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("10")});
    QVERIFY(!source.isEmpty());
    const QString title = path(QStringLiteral("inputs/film.mp4"));
    QDir().mkpath(QFileInfo(title).absolutePath());
    QVERIFY(QFile::copy(source, title));
    const QString dest = path(QStringLiteral("disc"));
    QVERIFY(writeEarlierDisc(dest));
    const QString project = writeProject({title}, QString());
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    QProcess* cli = startCli({QStringLiteral("build"), project, dest});
    QVERIFY(cli->waitForStarted());
    // The conversion is under way once its output has grown in the work folder.
    QElapsedTimer waited;
    waited.start();
    bool converting = false;
    while (!converting && waited.elapsed() < 60000 && cli->state() == QProcess::Running) {
        QDirIterator it(dest, {QStringLiteral("*.m2ts")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.contains(QStringLiteral("/.bdforge-work-")) && QFileInfo(file).size() > 0)
                converting = true;
        }
        QTest::qWait(20);
    }
    QVERIFY2(converting, "the conversion did not start");
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(cli->processId()), signal);
    QVERIFY(cli->waitForFinished(60000));
    const qint64 took = sinceSignal.elapsed();
    QCOMPARE(cli->exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli->exitCode(), 128 + signal);
    QVERIFY2(took < 2000, qPrintable(QStringLiteral("the stop took %1 ms").arg(took)));
    QCOMPARE(snapshot(m_dir->path()), before);
}

// With its output pipe closed, the command carries on to a complete disc.
void TestStopBuild::closedOutputPipe() {
    const QString title = copyOfClip(QStringLiteral("inputs/title.m2ts"));
    QVERIFY(!title.isEmpty());
    const QString dest = path(QStringLiteral("disc"));
    const QString project = writeProject({title}, QString());
    const QString status = m_pids->filePath(QStringLiteral("status"));
    QProcess shell;
    // The reader is gone before the command writes its first progress line.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("(\"$0\" build \"$1\" \"$2\"; echo $? > \"$3\") "
                                "| true"),
                 m_cli, project, dest, status});
    QVERIFY(shell.waitForFinished(120000));
    QCOMPARE(readFile(status).trimmed(), QByteArray("0"));
    QCOMPARE(playableTitles(dest), 1);
    QCOMPARE(discfixture::topLevelEntries(dest),
             (QStringList{QStringLiteral("BDMV"), QStringLiteral("CERTIFICATE")}));
}

QTEST_MAIN(TestStopBuild)
#include "tst_stopbuild.moc"
