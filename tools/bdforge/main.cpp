// bdforge: authors a Blu-ray folder tree from a JSON project and checks
// written discs the way a player reads them.

#include "chapters.h"
#include "discverify.h"
#include "imagecmd.h"
#include "navcommands.h"
#include "prepareinputs.h"
#include "preview.h"
#include "progressprinter.h"
#include "project.h"
#include "projectcheck.h"
#include "quick.h"

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/util/textutil.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,  // the build failed, or verify found problems
    ExitUsage = 2,   // wrong command line
    ExitInvalid = 3, // the project or the output folder cannot be used
};

const char* Usage =
    "Usage:\n"
    "  bdforge build PROJECT.json OUTDIR   author the disc described by PROJECT.json into OUTDIR\n"
    "  bdforge check PROJECT.json          check a project and show what it maps to\n"
    "  bdforge verify OUTDIR               open a disc folder with libbluray and list what a\n"
    "                                      player sees\n"
    "  bdforge image DISCFOLDER IMAGE [--media bd25|bd50|bd66|bd100|none] [--pad]\n"
    "                [--label TEXT]       write a UDF 2.50 disc image of a disc folder\n"
    "  bdforge commands                    list the navigation commands and their arguments\n"
    "  bdforge preview OUTDIR [--menu N] [--out DIR]\n"
    "                                      pictures of each menu as a player shows it\n"
    "  bdforge quick OUTDIR VIDEO... [--title TEXT]... [--menu-background PICTURE]\n"
    "                [--write-project FILE]\n"
    "                                      a disc with one menu listing the videos\n"
    "\n"
    "Options: --tsmuxer PATH   the tsMuxeR program to run (default: tsMuxeR beside bdforge)\n"
    "\n"
    "Exit codes: 0 success, 1 build failed or disc has problems, 2 usage, 3 invalid project or\n"
    "output folder; a build stopped by a signal exits with 128 + the signal's number.\n";

QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

QTextStream& err() {
    static QTextStream s(stderr);
    return s;
}

int usage(const QString& problem = QString()) {
    if (!problem.isEmpty())
        err() << "bdforge: " << problem << "\n";
    err() << Usage;
    err().flush();
    return ExitUsage;
}

void printNotes(const QStringList& notes) {
    for (const QString& n : notes)
        err() << "bdforge: note: " << n << "\n";
    err().flush();
}

bool load(const QString& path, bdcli::Project* project) {
    QStringList errors;
    if (bdcli::loadProject(path, project, &errors)) {
        printNotes(project->notes);
        return true;
    }
    err() << "bdforge: " << QDir::toNativeSeparators(path) << " is not a valid project:\n";
    for (const QString& e : errors)
        err() << "  " << e << "\n";
    err().flush();
    return false;
}

QString hex(const unsigned char* bytes, int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
    return s;
}

void printProblems(const QString& heading, const QStringList& problems) {
    err() << "bdforge: " << heading << "\n";
    for (const QString& p : problems)
        err() << "  " << p << "\n";
    err().flush();
}

// What the disc will carry of an input, as the checks found it.
void printStreams(QTextStream& o, const QVector<bdcli::InputReport>& reports,
                  const QString& where) {
    for (const bdcli::InputReport& report : reports) {
        if (report.where != where)
            continue;
        for (const QString& stream : report.streams)
            o << "    " << stream << "\n";
    }
}

int check(const QString& path) {
    bdcli::Project project;
    if (!load(path, &project))
        return ExitInvalid;
    QVector<bdcli::InputReport> reports;
    QStringList problems;
    const bool ok = bdcli::checkProject(&project, &reports, &problems);

    QTextStream& o = out();
    o << "Project: " << QDir::toNativeSeparators(project.file) << "\n";
    o << "Titles: " << project.titles.size() << "\n";
    for (int j = 0; j < project.titles.size(); ++j) {
        o << "  title " << j << ": " << QDir::toNativeSeparators(project.titles[j].video) << "\n";
        printStreams(o, reports, QStringLiteral("titles[%1].video").arg(j));
        for (const QString& line : bdcli::subtitleStageLines(project.titles[j]))
            o << "    subtitle: " << line << "\n";
        if (!project.titles[j].chapters.isEmpty()) {
            QStringList times;
            for (qint64 ms : project.titles[j].chapters)
                times << bdcli::clockText(ms);
            o << "    chapters: " << times.join(QStringLiteral(", ")) << "\n";
        }
    }
    o << "Menus: " << project.menus.size() << "\n";
    // The records as the build gets them: state fields filled from the pictures present.
    CBDMixInfo job;
    QVector<QStringList> subtitles;
    QStringList titleVideos;
    for (const bdcli::TitleSpec& t : project.titles)
        titleVideos << t.video;
    bdcli::applyProject(project, titleVideos, &job, &subtitles);
    for (int m = 0; m < project.menus.size(); ++m) {
        const bdcli::MenuSpec& menu = project.menus[m];
        o << "  menu " << m << ": "
          << QDir::toNativeSeparators(menu.background.isEmpty() ? menu.video : menu.background)
          << ", " << menu.buttons.size() << " button(s), enters on button " << menu.defaultButton
          << (menu.keepSelection ? ", keeps the selection while the background repeats"
                                 : ", selects it again whenever the background repeats")
          << (menu.opacityFromImages ? "" : ", half-opaque colours") << "\n";
        printStreams(o, reports, QStringLiteral("menus[%1].video").arg(m));
        for (int b = 0; b < menu.buttons.size(); ++b) {
            const bdcli::ButtonSpec& btn = menu.buttons[b];
            const unsigned char* header = job.menu(m)->button(b)->buttonHeader();
            o << "    button " << b << ": " << btn.selectedImage.width() << "x"
              << btn.selectedImage.height() << " at (" << btn.x << ", " << btn.y
              << "), select value " << btn.selectValue << (btn.autoAction ? ", auto action" : "")
              << ", up " << btn.up << " down " << btn.down << " left " << btn.left << " right "
              << btn.right << "\n";
            if (!btn.label.isEmpty())
                o << "      label: \"" << btn.label << "\" in " << btn.style.font << " "
                  << btn.style.size << " px\n";
            o << "      header: " << hex(header, CBDButton::HeaderSize) << "\n";
            for (const BD_COMMAND& c : btn.commands)
                o << "      command: " << hex(c.bytes, 12) << "  " << bdcli::describeCommand(c)
                  << "\n";
        }
    }
    o << "Disc layout:\n";
    for (const QString& line : bdcli::discLayout(project))
        o << "  " << line << "\n";
    if (!ok) {
        o.flush();
        printProblems(QStringLiteral("the build would refuse this project:"), problems);
        return ExitInvalid;
    }
    o << "OK\n";
    o.flush();
    return ExitOk;
}

int listCommands() {
    for (const bdcli::NavCommand& c : bdcli::navCommands()) {
        QStringList args;
        for (int i = 0; i < c.argCount; ++i)
            args
                << QStringLiteral("%1 0..%2").arg(QLatin1String(c.args[i].name)).arg(c.args[i].max);
        out() << c.name << "(" << args.join(QStringLiteral(", ")) << ")\n";
    }
    // The plain commands, written {"cmd": "playTitle", "title": N}.
    out() << "playTitle(title)   VM_Branch_JumpTitle(title, 0, 0)\n";
    out() << "showMenu(menu)     VM_Set_Move(menu, 0, 0, 101), VM_Branch_JumpTitle(65535, 0, 0)\n";
    out().flush();
    return ExitOk;
}

// SIGINT, SIGTERM and SIGHUP during a build reach the event loop through a
// pipe, so that the build stops on the library's own path and cleans up.
int g_signalPipe[2] = {-1, -1};

void onStopSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(g_signalPipe[1], &number, 1);
    errno = saved;
}

class StopOnSignals {
public:
    explicit StopOnSignals(CBDMixInfo& job) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_notifier.reset(new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read));
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, &job] {
            unsigned char number = 0;
            while (::read(g_signalPipe[0], &number, 1) == 1) {
                if (m_signal == 0)
                    m_signal = number;
            }
            job.terminate();
        });
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }
    ~StopOnSignals() {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            ::sigaction(signal, &action, nullptr);
        m_notifier.reset();
        for (int& fd : g_signalPipe) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The first signal that stopped the build; 0 when none came.
    int signal() const { return m_signal; }

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

int build(const QString& projectPath, const QString& outArg) {
    bdcli::Project project;
    if (!load(projectPath, &project))
        return ExitInvalid;

    // An empty name would quietly mean the current folder.
    if (outArg.isEmpty()) {
        err() << "bdforge: the output folder name is empty\n";
        return ExitInvalid;
    }
    const QString outDir = QDir::cleanPath(QDir::current().absoluteFilePath(outArg));
    const QFileInfo outInfo(outDir);
    if (outInfo.exists() && !outInfo.isDir()) {
        err() << "bdforge: " << QDir::toNativeSeparators(outDir) << " is not a folder\n";
        return ExitInvalid;
    }
    QStringList problems;
    if (!bdcli::checkOutputFolder(project, outDir, &problems)) {
        err() << "bdforge: the project's files cannot be used with this output folder:\n";
        for (const QString& p : problems)
            err() << "  " << p << "\n";
        return ExitInvalid;
    }

    // Everything that can be refused is refused before anything is made.
    if (!bdcli::checkProject(&project, nullptr, &problems)) {
        printProblems(QStringLiteral("the build would refuse this project:"), problems);
        return ExitInvalid;
    }

    // The build never writes its inputs: subtitled titles are remuxed into the output folder.
    QStringList titleVideos;
    for (const bdcli::TitleSpec& t : project.titles)
        titleVideos << t.video;

    CBDMixInfo job;
    QVector<QStringList> subtitles;
    bdcli::applyProject(project, titleVideos, &job, &subtitles);
    // Inputs that are not Blu-ray streams are prepared by the build, in its work folder.
    job.setPrepareInputs(true);
    job.setPrepareSettings(bdcli::prepareSettings(project.prepare));

    bdcli::ProgressPrinter progress(stdout, isatty(fileno(stdout)) != 0);
    // Reports from worker threads arrive queued, on this thread.
    QObject::connect(&job, &CBDMixInfo::onProgress, &progress, &bdcli::ProgressPrinter::show);
    out() << "Building " << QDir::toNativeSeparators(outDir) << "\n";
    out().flush();
    QString preparing;
    QObject::connect(
        &job, &CBDMixInfo::onPrepareProgress,
        [&](const QString& input, double percent, double speed, double left) {
            if (input != preparing) {
                preparing = input;
                progress.note(QStringLiteral("Preparing %1").arg(QDir::toNativeSeparators(input)));
            }
            if (percent >= 100)
                progress.note(QStringLiteral("  prepared at %1x real time").arg(speed, 0, 'f', 1));
            progress.setDetail(
                left >= 0
                    ? QStringLiteral("%1x, %2 s left").arg(speed, 0, 'f', 1).arg(left, 0, 'f', 0)
                    : QString());
        });
    int result = 0;
    int stopSignal = 0;
    {
        StopOnSignals stop(job);
        result = job.createBDMovie(outDir, subtitles);
        QCoreApplication::processEvents();
        stopSignal = stop.signal();
    }
    progress.finish();

    if (stopSignal != 0 && result != 0) {
        err() << "bdforge: the build was stopped by signal " << stopSignal
              << "; the output folder is as it was\n";
        err().flush();
        return 128 + stopSignal;
    }
    if (result != 0) {
        err() << "bdforge: the build failed (result code " << result << "):\n";
        const QStringList lines =
            job.errorMessage().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (const QString& line : lines)
            err() << "  " << line << "\n";
        err().flush();
        return ExitFailed;
    }
    out() << "Disc written to " << QDir::toNativeSeparators(outDir) << "\n";
    out().flush();
    return ExitOk;
}

QtMessageHandler previousHandler = nullptr;

// Starting a GUI application without a session (no XDG_RUNTIME_DIR, as under cron or
// in a container) makes Qt warn about a folder the command never uses.
void quietGuiStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    // A closed output pipe is a failed write, not the end of a build half done.
    ::signal(SIGPIPE, SIG_IGN);
    // Text buttons are drawn with fonts, which need a GUI application; it never opens
    // a window, so it needs no display either. Commands that draw nothing keep to a
    // plain one.
    const bool draws =
        argc > 1 && (qstrcmp(argv[1], "build") == 0 || qstrcmp(argv[1], "check") == 0 ||
                     qstrcmp(argv[1], "quick") == 0);
    if (draws && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (draws)
        previousHandler = qInstallMessageHandler(quietGuiStart);
    std::unique_ptr<QCoreApplication> app(draws ? new QGuiApplication(argc, argv)
                                                : new QCoreApplication(argc, argv));
    // FFmpeg's stream dumps of every clip would drown the command's own output.
    av_log_set_level(AV_LOG_ERROR);
    QCoreApplication::setApplicationName(QStringLiteral("bdforge"));
    QStringList args = QCoreApplication::arguments().mid(1);
    // --tsmuxer PATH: the tsMuxeR program to run instead of the one beside bdforge.
    const int tsmuxer = args.indexOf(QStringLiteral("--tsmuxer"));
    if (tsmuxer >= 0) {
        if (tsmuxer + 1 >= args.size())
            return usage(QStringLiteral("--tsmuxer takes the path of the tsMuxeR program"));
        const QFileInfo program(QDir::current().absoluteFilePath(args.at(tsmuxer + 1)));
        if (!program.isFile() || !program.isExecutable()) {
            err() << "bdforge: --tsmuxer: " << QDir::toNativeSeparators(program.filePath())
                  << " is not an executable program\n";
            return ExitUsage;
        }
        setTsMuxerProgram(program.absoluteFilePath());
        args.remove(tsmuxer, 2);
    }
    if (args.isEmpty())
        return usage();
    const QString command = args.first();
    if (command == QLatin1String("-h") || command == QLatin1String("--help") ||
        command == QLatin1String("help")) {
        out() << Usage;
        return ExitOk;
    }
    if (command == QLatin1String("build")) {
        if (args.size() != 3)
            return usage(QStringLiteral("build takes a project file and an output folder"));
        return build(args.at(1), args.at(2));
    }
    if (command == QLatin1String("check")) {
        if (args.size() != 2)
            return usage(QStringLiteral("check takes a project file"));
        return check(args.at(1));
    }
    if (command == QLatin1String("verify")) {
        if (args.size() != 2)
            return usage(QStringLiteral("verify takes a disc folder"));
        const int problems = bdcli::verifyDisc(args.at(1), out());
        if (problems != 0)
            err() << "bdforge: " << QDir::toNativeSeparators(args.at(1))
                  << " is not a playable disc (see Problems above)\n";
        return problems == 0 ? ExitOk : ExitFailed;
    }
    if (command == QLatin1String("quick"))
        return bdcli::quickCommand(args.mid(1), out(), err(), build);
    if (command == QLatin1String("image"))
        return bdcli::imageCommand(args.mid(1), out(), err());
    if (command == QLatin1String("preview"))
        return bdcli::previewCommand(args.mid(1), out(), err());
    if (command == QLatin1String("commands") && args.size() == 1)
        return listCommands();
    return usage(QStringLiteral("unknown command \"%1\"").arg(command));
}
