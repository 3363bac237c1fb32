// bdforge: authors a Blu-ray folder tree from a JSON project and checks
// written discs the way a player reads them.

#include "burncmd.h"
#include "discverify.h"
#include "imagecmd.h"
#include "preview.h"
#include "progressprinter.h"
#include "quick.h"
#include "stopsignals.h"

#include <bdforge/project/chapters.h>
#include <bdforge/project/checkreport.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/navcommands.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/project/tracks.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/copyahead.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/authoring/titlestage.h>
#include <bdforge/util/log.h>
#include <bdforge/util/textutil.h>
#include <bdforge/util/version.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTextStream>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <libbluray/bluray.h>
#include <memory>
#include <unistd.h>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// What the commands return to the shell. A build that a signal stops returns a value outside this
// enum, 128 + the signal's number, so the functions below return int and not ExitCode. Scripts
// rely on the numbers, and kUsage and kCommandHelp spell them out by hand: a change here has to be
// made there too.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,  // the build failed, or verify found problems
    ExitUsage = 2,   // wrong command line
    ExitInvalid = 3, // the project or the output folder cannot be used
};

// help() prints this on standard output as an answer, usage() on standard error after a mistake.
const char* kUsage =
    "Usage:\n"
    "  bdforge build PROJECT.json OUTDIR [--fit SIZE]\n"
    "                                      author the disc described by PROJECT.json into OUTDIR\n"
    "  bdforge build PROJECT.json --image IMAGE [--media M] [--pad] [--label TEXT] [--fit SIZE]\n"
    "                [--burn [--device DEV] [--speed N]]\n"
    "                                      author it straight into a UDF 2.50 disc image\n"
    "  bdforge check PROJECT.json [--json] [--media M]\n"
    "                                      check a project, show what it maps to and its size\n"
    "  bdforge burn IMAGE [--device DEV] [--speed N] [--dry-run]\n"
    "                                      write an image to a blank BD-R/RE and read it back\n"
    "  bdforge verify OUTDIR [--json]      open a disc folder (or image) with libbluray and list\n"
    "                                      what a player sees\n"
    "  bdforge image DISCFOLDER IMAGE [--media bd25|bd50|bd66|bd100|none] [--pad]\n"
    "                [--label TEXT]       write a UDF 2.50 disc image of a disc folder\n"
    "  bdforge commands                    list the navigation commands and their arguments\n"
    "  bdforge preview OUTDIR [--menu N] [--out DIR]\n"
    "                                      pictures of each menu as a player shows it\n"
    "  bdforge quick OUTDIR VIDEO... [--title TEXT]... [--disc-title TEXT]\n"
    "                [--chapter-every SECONDS] [--menu-background PICTURE]\n"
    "                [--write-project FILE] [--uhd]\n"
    "                                      a disc with menus of thumbnails, scenes and\n"
    "                                      languages\n"
    "  bdforge help [COMMAND]              this text, or what COMMAND does\n"
    "  bdforge --version                   versions of bdforge and of the libraries it runs on\n"
    "\n"
    "Options: --tsmuxer PATH   the tsMuxeR program to run (default: tsMuxeR beside bdforge)\n"
    "         -v, --verbose    show what FFmpeg, libx264 and libbluray report (stream dumps,\n"
    "                          encoder statistics, reader warnings) on standard error\n"
    "         -q, --quiet      no progress and no account of the work: only warnings, errors\n"
    "                          and the reports of check and verify\n"
    "         --json           (check, verify) the report as JSON, described in bdforge(1)\n"
    "\n"
    "Exit codes: 0 success, 1 build failed or disc has problems, 2 usage, 3 invalid project or\n"
    "output folder; a build stopped by a signal exits with 128 + the signal's number.\n";

// What `bdforge help COMMAND` prints.
struct CommandHelp {
    // Compared exactly with the word the user typed, so it must be spelled as main() spells the
    // command.
    const char* name;
    // Null when the usage text lives beside the command's own code; commandsOwn must then be set,
    // because help() follows it without a test.
    const char* text;
    // The address of the other file's variable, not its value: the table can be filled in whatever
    // order the globals of the program are initialised, and the text is read when help() runs.
    const char* const* commandsOwn = nullptr; // the command's own usage text, when it has one
};

// Searched from top to bottom by help(). A new command needs an entry here as well as its branch
// in main(); without one, `bdforge help COMMAND` and `bdforge COMMAND --help` answer that the
// command is unknown.
const CommandHelp kCommandHelp[] = {
    {"build",
     "Usage: bdforge build PROJECT.json OUTDIR\n"
     "       bdforge build PROJECT.json --image IMAGE [--media M] [--pad] [--label TEXT]\n"
     "                     [--burn [--device DEV] [--speed N]]\n"
     "       with either: [--fit SIZE]\n"
     "  Checks the whole project first and lists every fault with the field it is in, then\n"
     "  authors the disc into OUTDIR: its BDMV and CERTIFICATE folders are made anew, nothing\n"
     "  else in OUTDIR is touched. With --image the disc goes straight into a UDF 2.50 disc\n"
     "  image instead (the options as for bdforge image). Shows a progress bar on a terminal,\n"
     "  plain NN% lines when the output goes to a file or a pipe. The project format is in\n"
     "  examples/README.md and, for editors, in examples/project.schema.json.\n"
     "  Exit codes: 0 disc written, 1 the build failed, 2 usage, 3 the project or the output\n"
     "  folder cannot be used; a build stopped by a signal exits with 128 + its number.\n"
     "  --fit SIZE (bd25, bd50, bd66, bd100 or a size such as 23G or 700M; the project's\n"
     "  \"fit\" otherwise) converts titles at the video rates, in two passes, that fill at\n"
     "  most 95% of it; a disc whose copied streams alone do not fit is refused (exit 3).\n"
     "  --burn writes the image to a blank BD-R/RE afterwards (as bdforge burn does).\n"},
    {"check",
     "Usage: bdforge check PROJECT.json [--json] [--media bd25|bd50|bd66|bd100]\n"
     "  Checks the project as build does and shows what it maps to: the titles, the menus,\n"
     "  each button's composition record and its navigation commands, then the disc's size\n"
     "  (streams copied as they are exactly, converted video from its rate: with a quality\n"
     "  setting the typical rate of its format, an estimate) and whether it fits --media\n"
     "  (default: the smallest disc that holds it; with a \"fit\", that size). Writes nothing.\n"
     "  With --json the same as one JSON object on standard output (see bdforge(1)).\n"
     "  Exit codes: 0 valid, 2 usage, 3 not a valid project.\n"},
    {"verify",
     "Usage: bdforge verify OUTDIR [--json]\n"
     "  Opens the disc folder with libbluray the way a player does and lists its titles,\n"
     "  playlists, clips, streams, marks and navigation commands, then the problems found.\n"
     "  OUTDIR may also be a disc image (a UDF image as bdforge image writes it). With\n"
     "  --json the report is one JSON object on standard output (see bdforge(1)).\n"
     "  Exit codes: 0 playable, 1 problems found, 2 usage.\n"},
    {"image",
     "Usage: bdforge image DISCFOLDER IMAGE [--media bd25|bd50|bd66|bd100|none] [--pad]\n"
     "                     [--label TEXT]\n"
     "  Writes a UDF 2.50 image of the disc folder to IMAGE, ready to burn. --media checks\n"
     "  that it fits that disc, --pad (with --media) fills it to the disc's size, --label\n"
     "  names the volume.\n"
     "  Exit codes: 0 written, 1 the image could not be written or a file not read, 2 usage,\n"
     "  3 no disc folder, or it does not fit the disc (nothing written).\n"},
    {"commands",
     "Usage: bdforge commands\n"
     "  Lists the navigation commands a button can run (the \"cmd\" names of a project) with\n"
     "  their arguments and the largest value of each.\n"},
    {"preview", nullptr, &bdcli::kPreviewUsage},
    {"burn", nullptr, &bdcli::kBurnUsage},
    {"quick", nullptr, &bdcli::kQuickUsage},
    {"help", "Usage: bdforge help [COMMAND]\n"
             "  Shows the commands, or what COMMAND does.\n"},
};

// One buffered stream for the whole program, made at its first use. Text waits in the buffer until
// a flush or the stream's destruction at exit, so code that also writes to err() flushes in
// between to keep the two in order on a terminal. help() and version() write to this one alone and
// leave the flush to the exit.
QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

// The counterpart of out() for problems, warnings and notes, which keeps standard output free for
// reports that a script may read.
QTextStream& err() {
    static QTextStream s(stderr);
    return s;
}

// Set once by main() before a command runs. It silences status() and both printNotes(); errors and
// warnings are printed without looking at it.
bool quiet = false; // -q

// What a command tells of its work (what it builds, where it wrote it): nowhere
// with -q.
QTextStream& status() {
    if (!quiet)
        return out();
    // Declared before the stream that writes to it. Statics are destroyed in reverse order, so the
    // stream still has its device when it flushes for the last time at exit.
    static QFile null(QStringLiteral("/dev/null"));
    if (!null.isOpen())
        null.open(QIODevice::WriteOnly);
    static QTextStream s(&null);
    return s;
}

// The first argument that looks like an option although no option took it.
QString unknownOption(const QStringList& args) {
    for (const QString& a : args) {
        // The size test lets a lone "-" pass as an ordinary argument. The caller has to take the
        // options it knows out of the list first, since whatever starts with a dash here counts as
        // unknown.
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')))
            return a;
    }
    return QString();
}

// Returns the exit code as well as printing, so that a caller can leave with `return usage(...)`.
// Without a problem it prints the usage text alone.
int usage(const QString& problem = QString()) {
    if (!problem.isEmpty())
        err() << "bdforge: " << problem << "\n";
    err() << kUsage;
    err().flush();
    return ExitUsage;
}

int help(const QStringList& args) {
    if (args.isEmpty()) {
        out() << kUsage;
        return ExitOk;
    }
    if (args.size() > 1)
        return usage(QStringLiteral("help takes one command"));
    // `bdforge help --help` arrives here, because main() looks for the command "help" before it
    // looks for a trailing --help. The call goes one level deep: "help" matches neither spelling.
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))
        return help(QStringList{QStringLiteral("help")});
    for (const CommandHelp& c : kCommandHelp) {
        if (args.first() == QLatin1String(c.name)) {
            out() << (c.text ? c.text : *c.commandsOwn);
            return ExitOk;
        }
    }
    return usage(QStringLiteral("unknown command \"%1\"").arg(args.first()));
}

// The CLI's own version, then those of the libraries it has loaded.
int version() {
    // The program's own version is a constant compiled in, while the others are asked of functions
    // as it runs, so the two bdforge numbers can show a program running with a library of another
    // version.
    int major = 0, minor = 0, micro = 0;
    bd_get_version(&major, &minor, &micro);
    out() << "bdforge " << BDFORGE_VERSION_STRING << "\n"
          << "library " << bdforge_version() << ", Qt " << qVersion() << ", libbluray " << major
          << "." << minor << "." << micro << ", FFmpeg " << av_version_info() << "\n";
    return ExitOk;
}

void printNotes(const QStringList& notes) {
    if (quiet)
        return;
    for (const QString& n : notes)
        err() << "bdforge: note: " << n << "\n";
    err().flush();
}

// Prints the faults itself, each on its own line, so on false the caller has only to return
// ExitInvalid. The project's notes are shown only when it loaded.
bool load(const QString& path, bdforge::Project* project) {
    QStringList errors;
    if (bdforge::loadProject(path, project, &errors)) {
        printNotes(project->notes);
        return true;
    }
    err() << "bdforge: " << QDir::toNativeSeparators(path) << " is not a valid project:\n";
    for (const QString& e : errors)
        err() << "  " << e << "\n";
    err().flush();
    return false;
}

void printProblems(const QString& heading, const QStringList& problems) {
    err() << "bdforge: " << heading << "\n";
    for (const QString& p : problems)
        err() << "  " << p << "\n";
    err().flush();
}

// What the user should know of the inputs before a build ("cut short: ..."),
// from the same checks `check` shows.
void printNotes(const QVector<bdforge::InputReport>& reports) {
    if (quiet)
        return;
    // A report's stream lines are meant for `check`; a build picks out those with this prefix and
    // drops the prefix. "note: cut short" thus becomes "bdforge: WHERE (FILE): cut short", and
    // lines without it are passed over.
    const QString prefix = QStringLiteral("note: ");
    for (const bdforge::InputReport& report : reports) {
        for (const QString& line : report.streams) {
            if (line.startsWith(prefix))
                err() << "bdforge: " << report.where << " ("
                      << QDir::toNativeSeparators(report.file) << "): " << line.mid(prefix.size())
                      << "\n";
        }
    }
    err().flush();
}

// Goes on as far as the project allows. One that cannot be loaded ends with its faults; one that
// loads gets its full report and warnings even if the build would refuse it, then the reasons.
// "OK" is printed for a valid project alone.
int check(const QString& path, DISC_MEDIA_E media) {
    const bdforge::CheckReportText r = bdforge::checkReportText(path, media);
    if (!r.loaded) {
        err() << "bdforge: " << QDir::toNativeSeparators(path) << " is not a valid project:\n";
        for (const QString& e : r.problems)
            err() << "  " << e << "\n";
        err().flush();
        return ExitInvalid;
    }
    printNotes(r.notes);
    QTextStream& o = out();
    for (const QString& line : r.report)
        o << line << "\n";
    // Without this flush the warnings on standard error could appear ahead of the report they
    // belong to.
    o.flush();
    for (const QString& w : r.warnings)
        err() << "bdforge: warning: " << w << "\n";
    err().flush();
    if (!r.valid) {
        printProblems(QStringLiteral("the build would refuse this project:"), r.problems);
        return ExitInvalid;
    }
    o << "OK\n";
    o.flush();
    return ExitOk;
}

int listCommands() {
    for (const bdforge::NavCommand& c : bdforge::navCommands()) {
        QStringList args;
        // Each argument is shown with its range: one named "page" with a maximum of 255 gives
        // "page 0..255". A command with no arguments keeps an empty pair of brackets.
        for (int i = 0; i < c.argCount; ++i)
            args
                << QStringLiteral("%1 0..%2").arg(QLatin1String(c.args[i].name)).arg(c.args[i].max);
        out() << c.name << "(" << args.join(QStringLiteral(", ")) << ")\n";
    }
    // The plain commands, written {"cmd": "playTitle", "title": N}.
    out() << "playTitle(title)   VM_Branch_JumpTitle(title, 0, 0)\n";
    out() << "showMenu(menu)     VM_Set_Move(menu, 0, 0, 101), VM_Branch_JumpTitle(65535, 0, 0)\n";
    out() << "playAll()                      every title in order, then the menu\n";
    out() << "playChapter(title, chapter)    title from that chapter (both from 0)\n";
    out()
        << "setAudio(language | stream)    audio of the titles played next (\"fra\", or from 1)\n";
    out() << "setSubtitle(language | stream | off)  subtitles of the titles played next\n";
    out() << "resume()                       back to the title left with the Top Menu key\n";
    out() << "showPage(page)                 another button page of the menu (from 0)\n";
    out().flush();
    return ExitOk;
}

// Inputs that are not Blu-ray streams are prepared by the build, in its work
// folder; each gets a line, its rate and time left go beside the percentage.
void showPreparation(CBDMixInfo& job, bdcli::ProgressPrinter& progress) {
    // The name of the input last reported. The connected function outlives this call and needs the
    // name from one report to the next, so it holds a share of it, which is freed with the
    // connection. As `progress` is the connection's context object, the connection ends when
    // `progress` is destroyed, and the reference captured here is not used after that.
    auto preparing = std::make_shared<QString>();
    QObject::connect(
        &job, &CBDMixInfo::onPrepareProgress, &progress,
        [preparing, &progress](const QString& input, double percent, double speed, double left) {
            // A change of name marks the start of another input. The name is empty at first, so
            // the first input gets its line too, and further reports on the same input do not
            // repeat it.
            if (input != *preparing) {
                *preparing = input;
                progress.note(QStringLiteral("Preparing %1").arg(QDir::toNativeSeparators(input)));
            }
            if (percent >= 100)
                progress.note(QStringLiteral("  prepared at %1x real time").arg(speed, 0, 'f', 1));
            // At speed 2.5 with 40 seconds left this shows "2.5x, 40 s left". A negative time
            // left, or an input that has reached 100 percent, clears the detail, so that no old
            // figure stays beside the percentage.
            progress.setDetail(
                left >= 0 && percent < 100
                    ? QStringLiteral("%1x, %2 s left").arg(speed, 0, 'f', 1).arg(left, 0, 'f', 0)
                    : QString());
        });
}

// Runs one build with SIGINT, SIGTERM and SIGHUP turned into a clean stop and says
// how it ended: ExitOk, 128 + the signal's number, or ExitFailed with the
// library's messages. `result` gets the build's own result code. A signal that
// `outer` (a guard of the caller's) took just before counts too.
int runBuild(CBDMixInfo& job, bdcli::ProgressPrinter& progress, const std::function<int()>& build,
             const char* whatIsLeft, int& result, const bdcli::StopOnSignals* outer = nullptr) {
    int stopSignal = 0;
    {
        // The guard covers just the build and the events after it. Its signal has to be read
        // inside this block, before the guard is gone.
        bdcli::StopOnSignals stop([&job] { job.terminate(); });
        result = build();
        // Progress reports from worker threads are queued for this thread. Those still waiting are
        // delivered here, before progress.finish() closes the display.
        QCoreApplication::processEvents();
        stopSignal = stop.signal();
    }
    // The guard around the build itself has precedence; the caller's is asked only when the inner
    // one saw no signal.
    if (stopSignal == 0 && outer)
        stopSignal = outer->signal();
    progress.finish();
    for (const QString& w : job.warnings())
        err() << "bdforge: warning: " << w << "\n";
    err().flush();
    // Both conditions are needed: a signal that came too late to stop the build leaves result at
    // 0, and the finished disc counts as a success. Otherwise the code follows the shell's custom,
    // so SIGINT (2) gives 130 and SIGTERM (15) gives 143.
    if (stopSignal != 0 && result != 0) {
        err() << "bdforge: the build was stopped by signal " << stopSignal << "; " << whatIsLeft
              << "\n";
        err().flush();
        return 128 + stopSignal;
    }
    if (result != 0) {
        err() << "bdforge: the build failed (result code " << result << "):\n";
        // The library joins its messages with CR LF. Empty parts are skipped, so a trailing
        // separator prints no blank line.
        const QStringList lines =
            job.errorMessage().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        for (const QString& line : lines)
            err() << "  " << line << "\n";
        err().flush();
        return ExitFailed;
    }
    return ExitOk;
}

// `build PROJECT --image IMAGE`: the disc goes straight into a disc image.
int buildImage(bdforge::Project& project, const bdcli::ImageOptions& options) {
    const QString imagePath = QDir::cleanPath(QDir::current().absoluteFilePath(options.image));
    // A path that does not exist yet passes, as isDir() is false for it; an existing folder is
    // refused before the inputs are read.
    if (options.image.isEmpty() || QFileInfo(imagePath).isDir()) {
        err() << "bdforge: " << QDir::toNativeSeparators(imagePath)
              << " is not an image file name\n";
        return ExitInvalid;
    }
    QStringList problems;
    QVector<bdforge::InputReport> reports;
    // What the checks read of the inputs, handed to the build.
    InputAnalyses analyses;
    // Runs before the job is made, so a refused project leaves nothing to stop or take back.
    // build() works differently for a folder, where copying starts beside the checks.
    if (!bdforge::checkProject(&project, &reports, &problems, &analyses)) {
        printProblems(QStringLiteral("the build would refuse this project:"), problems);
        return ExitInvalid;
    }
    printNotes(reports);
    CBDMixInfo job;
    // The job is given an address. The analyses are declared before the job and so are destroyed
    // after it, which keeps the address good for the job's whole life.
    job.setInputAnalyses(&analyses);
    DiscImage image;
    image.setMedia(options.media);
    image.setPadToMedia(options.pad);
    // A label from the command line wins; otherwise one is derived from the project.
    image.setVolumeLabel(!options.label.isEmpty() ? options.label
                                                  : bdforge::defaultVolumeLabel(project));
    // The second argument tells whether standard output is a terminal, which decides between a
    // progress bar and plain percentage lines.
    bdcli::ProgressPrinter progress(stdout, isatty(fileno(stdout)) != 0);
    QObject::connect(&job, &CBDMixInfo::onProgress, &progress, &bdcli::ProgressPrinter::show);
    showPreparation(job, progress);
    status() << "Building the image " << QDir::toNativeSeparators(imagePath) << " (label \""
             << image.volumeLabel() << "\")\n";
    status().flush();
    int result = 0;
    const int exit = runBuild(
        job, progress, [&] { return bdforge::buildProjectImage(project, imagePath, image, &job); },
        "no image was written", result);
    // An image too big for its disc is the project's fault and not a failed build, so ExitFailed
    // becomes ExitInvalid, the code the help gives for a disc that does not fit. The library's
    // messages have been printed by then, and a signal's 128 + number passes through unchanged.
    if (exit != ExitOk)
        return exit == ExitFailed && result == BD_BUILD_IMAGE_TOO_BIG ? ExitInvalid : exit;
    status() << "Image written to " << QDir::toNativeSeparators(imagePath) << " ("
             << QFileInfo(imagePath).size() << " bytes)\n";
    status().flush();
    return ExitOk;
}

// Behind both `build` and `quick`. With an image name in the options the disc goes into that image
// and outArg is not looked at; otherwise outArg is the output folder. Returns the exit code of the
// whole command, burning included.
int build(const QString& projectPath, const QString& outArg, const bdcli::ImageOptions& options,
          bool linkStreams = false, const QString& fit = QString(),
          const bdcli::BurnOptions& burn = bdcli::BurnOptions()) {
    bdforge::Project project;
    if (!load(projectPath, &project))
        return ExitInvalid;
    // Replaces the project's own "fit" before anything is checked, so the checks and the build
    // both work with the size from the command line.
    if (!fit.isEmpty())
        project.fit = fit;
    if (!options.image.isEmpty()) {
        const int built = buildImage(project, options);
        // Burning starts only from an image that was written completely; a failed or stopped build
        // returns its own code.
        if (built != ExitOk || !burn.burn)
            return built;
        return bdcli::burnImage(QDir::current().absoluteFilePath(options.image), burn, status(),
                                err());
    }

    // An empty name would quietly mean the current folder.
    if (outArg.isEmpty()) {
        err() << "bdforge: the output folder name is empty\n";
        return ExitInvalid;
    }
    const QString outDir = QDir::cleanPath(QDir::current().absoluteFilePath(outArg));
    const QFileInfo outInfo(outDir);
    // A folder that does not exist yet is accepted. Only something else of that name, such as a
    // file, is refused.
    if (outInfo.exists() && !outInfo.isDir()) {
        err() << "bdforge: " << QDir::toNativeSeparators(outDir) << " is not a folder\n";
        return ExitInvalid;
    }
    QStringList problems;
    // Has to come before startBuildAhead(), which begins to put copies in the work folder: up to
    // this point a refusal can simply return.
    if (!bdforge::checkOutputFolder(project, outDir, &problems)) {
        err() << "bdforge: the project's files cannot be used with this output folder:\n";
        for (const QString& p : problems)
            err() << "  " << p << "\n";
        return ExitInvalid;
    }

    // Everything that can be refused is refused before the disc is put in place;
    // the titles' copies into the build's work folder run beside the checks, and
    // a refusal takes them back.
    CBDMixInfo job;
    job.setLinkStreams(linkStreams);
    // Declared after the job, so it is destroyed first and its handler cannot reach a job that is
    // gone. It stays in force until build() returns and so covers the copying, the checks and the
    // time before runBuild() sets its own guard.
    bdcli::StopOnSignals stopAhead([&job] { job.terminate(); });
    // From here until the build runs, each early return has to call dropCopiesAhead() first;
    // otherwise copies of the streams would stay behind for a disc that is not made.
    bdforge::startBuildAhead(project, outDir, &job);
    QVector<bdforge::InputReport> reports;
    // What the checks read of the inputs, handed to the build.
    InputAnalyses analyses;
    const bool checked = bdforge::checkProject(&project, &reports, &problems, &analyses);
    // Asked before `checked`, so that a stop during the checks is reported as a stop, with 128 +
    // the signal's number, even if the checks ended in a refusal as well.
    if (const int stopped = stopAhead.signalNow()) {
        dropCopiesAhead(&job);
        err() << "bdforge: the build was stopped by signal " << stopped
              << "; the output folder is as it was\n";
        return 128 + stopped;
    }
    if (!checked) {
        dropCopiesAhead(&job);
        printProblems(QStringLiteral("the build would refuse this project:"), problems);
        return ExitInvalid;
    }
    printNotes(reports);
    // Given to the job only once the checks have filled them. They stay in scope until runBuild()
    // has returned.
    job.setInputAnalyses(&analyses);

    bdcli::ProgressPrinter progress(stdout, isatty(fileno(stdout)) != 0);
    // Reports from worker threads arrive queued, on this thread.
    QObject::connect(&job, &CBDMixInfo::onProgress, &progress, &bdcli::ProgressPrinter::show);
    status() << "Building " << QDir::toNativeSeparators(outDir) << "\n";
    status().flush();
    showPreparation(job, progress);
    int result = 0;
    // stopAhead goes along as the outer guard: a signal that arrived after signalNow() was asked,
    // but before runBuild() set its own guard, would otherwise make the build look like a plain
    // failure.
    const int exit = runBuild(
        job, progress, [&] { return bdforge::buildProject(project, outDir, &job); },
        "the output folder is as it was", result, &stopAhead);
    if (exit != ExitOk)
        return exit;
    status() << "Disc written to " << QDir::toNativeSeparators(outDir) << "\n";
    status().flush();
    return ExitOk;
}

// --fit SIZE: the project's fit, checked as the project's is.
bool takeFit(QStringList* args, QString* fit, QString* problem) {
    // Takes the option and its value out of the list, so that the caller finds just its positional
    // arguments there. Without --fit it returns true and leaves `fit` as it was; on false,
    // `problem` holds the text for usage().
    const int at = args->indexOf(QStringLiteral("--fit"));
    if (at < 0)
        return true;
    if (at + 1 >= args->size()) {
        *problem = QStringLiteral("--fit needs a medium (bd25, bd50, bd66, bd100) or a size");
        return false;
    }
    // Parsed only to refuse a bad size as a usage error. What is handed on is the text itself,
    // since the project's fit is kept as text.
    DiscFitTarget target;
    if (!parseDiscFitTarget(args->at(at + 1), &target, problem)) {
        *problem = QStringLiteral("--fit: ") + *problem;
        return false;
    }
    *fit = args->at(at + 1);
    // The value goes before the option: removing the option first would move the value down one
    // place, and the second index would be wrong.
    args->removeAt(at + 1);
    args->removeAt(at);
    return true;
}

// The callback main() gives the library for -v. It writes to stderr directly and leaves the shared
// buffer of err() alone; the two unnamed parameters are there for the signature and are not used.
void printLogLine(int, const char* text, void*) {
    std::fprintf(stderr, "%s\n", text);
}

// The handler that was in force before quietGuiStart(), which passes on to it whatever it does not
// hold back.
QtMessageHandler previousHandler = nullptr;

// Starting a GUI application without a session (no XDG_RUNTIME_DIR, as under cron or
// in a container) makes Qt warn about a folder the command never uses.
void quietGuiStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Both the type and the prefix must match, so other Qt warnings, and graver messages with the
    // same prefix, still reach the previous handler.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

// The order matters here: the kind of application is chosen from the raw argv, because Qt's
// argument list is read only once an application exists. Then the options valid for all commands
// are taken out of the list, wherever they stand, and the first argument left is the command.
int main(int argc, char** argv) {
    // A closed output pipe is a failed write, not the end of a build half done.
    ::signal(SIGPIPE, SIG_IGN);
    // Text buttons are drawn with fonts, which need a GUI application; it never opens
    // a window, so it needs no display either. Commands that draw nothing keep to a
    // plain one.
    // The command is the first argument that is no option (-q, -v and --tsmuxer PATH
    // may come before it).
    const char* first = nullptr;
    for (int i = 1; i < argc && !first; ++i) {
        // The extra step passes over the option's value, which would otherwise be taken for the
        // command. With `bdforge -q --tsmuxer /opt/tsMuxeR build p.json out` the loop skips -q,
        // then the option and its path, and stops at "build".
        if (qstrcmp(argv[i], "--tsmuxer") == 0)
            ++i;
        else if (argv[i][0] != '-')
            first = argv[i];
    }
    const bool draws = first && (qstrcmp(first, "build") == 0 || qstrcmp(first, "check") == 0 ||
                                 qstrcmp(first, "quick") == 0);
    // Qt picks its platform plugin while the GUI application is constructed, so this must be set
    // before that. A value the user has set is kept.
    if (draws && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed ahead of the application, because the warning it holds back comes while that
    // starts.
    if (draws)
        previousHandler = qInstallMessageHandler(quietGuiStart);
    std::unique_ptr<QCoreApplication> app(draws ? new QGuiApplication(argc, argv)
                                                : new QCoreApplication(argc, argv));
    QCoreApplication::setApplicationName(QStringLiteral("bdforge"));
    // Without the program's own name, so that args.first() is the command once the common options
    // are gone.
    QStringList args = QCoreApplication::arguments().mid(1);
    // -v: the lines of FFmpeg, libx264 and libbluray, which the library keeps to
    // itself otherwise, go to standard error.
    if (args.removeAll(QStringLiteral("--verbose")) + args.removeAll(QStringLiteral("-v")) > 0)
        bdforge_set_log_callback(printLogLine, nullptr);
    // The two counts are added and not joined with ||, which would stop at the first spelling
    // found and leave the other in the list as an unknown option.
    quiet = args.removeAll(QStringLiteral("--quiet")) + args.removeAll(QStringLiteral("-q")) > 0;
    bdcli::ProgressPrinter::setQuiet(quiet);
    // --tsmuxer PATH: the tsMuxeR program to run instead of the one beside bdforge.
    const int tsmuxer = args.indexOf(QStringLiteral("--tsmuxer"));
    // A relative path is taken from the current folder and made absolute. It is tested here, so
    // that a wrong path ends the command at once and not in the middle of a build.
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
        // Value first, then option, so that the index of the option stays right.
        args.removeAt(tsmuxer + 1);
        args.removeAt(tsmuxer);
    }
    // Reached with no arguments at all, or with nothing but common options such as -q.
    if (args.isEmpty())
        return usage();
    const QString command = args.first();
    if (command == QLatin1String("-h") || command == QLatin1String("--help"))
        return help(QStringList());
    if (command == QLatin1String("help"))
        return help(args.mid(1));
    // Has to stand before the test for a leading dash, which would refuse --version as an unknown
    // option.
    if (command == QLatin1String("--version"))
        return args.size() == 1 ? version() : usage(QStringLiteral("--version takes no arguments"));
    if (command.startsWith(QLatin1Char('-')))
        return usage(QStringLiteral("unknown option %1").arg(command));
    // `bdforge COMMAND --help` is `bdforge help COMMAND`.
    if (args.size() == 2 &&
        (args.at(1) == QLatin1String("--help") || args.at(1) == QLatin1String("-h")))
        return help(QStringList{command});
    if (command == QLatin1String("build")) {
        // Each step below takes the options it knows, with their values, out of this list.
        // Whatever still starts with a dash afterwards is unknown, and the remainder is the
        // project file and perhaps the output folder. The tests for unknown options and for the
        // count therefore come last.
        QStringList rest = args.mid(1);
        const bool link = rest.removeAll(QStringLiteral("--link")) > 0;
        bdcli::ImageOptions options;
        QString problem;
        if (!bdcli::takeImageOptions(&rest, true, &options, &problem))
            return usage(problem);
        QString fit;
        if (!takeFit(&rest, &fit, &problem))
            return usage(problem);
        bdcli::BurnOptions burn;
        if (!bdcli::takeBurnOptions(&rest, true, &burn, &problem))
            return usage(problem);
        // Options that would have no effect are refused and not ignored: someone who gives
        // --device but forgets --burn learns of it before a long build, not after.
        if ((burn.dryRun || !burn.device.isEmpty() || burn.speed > 0) && !burn.burn)
            return usage(QStringLiteral("--device, --speed and --dry-run go with --burn"));
        if (burn.burn && options.image.isEmpty())
            return usage(QStringLiteral("--burn goes with --image: the image is what is burned"));
        if (!unknownOption(rest).isEmpty())
            return usage(QStringLiteral("unknown option %1").arg(unknownOption(rest)));
        const bool image = !options.image.isEmpty();
        if (image && link)
            return usage(QStringLiteral("--link makes no sense with --image: the image holds "
                                        "the streams"));
        // The same rule for the image options: in a folder build they would change nothing, so
        // they are an error there.
        if (!image && (options.media != DISC_MEDIA_NONE || options.pad || !options.label.isEmpty()))
            return usage(QStringLiteral("--media, --pad and --label go with --image"));
        // With --image one argument must be left, the project file; without it two. `build p.json
        // --image d.iso` leaves only p.json, while a further folder name is refused because it
        // would go unused.
        if (rest.size() != (image ? 1 : 2) || (!rest.isEmpty() && rest.first().startsWith("--")))
            return usage(image ? QStringLiteral("build --image takes a project file and no "
                                                "output folder")
                               : QStringLiteral("build takes a project file and an output folder"));
        return build(rest.at(0), image ? QString() : rest.at(1), options, link, fit, burn);
    }
    // The two commands share their parsing. --media is taken for `check` alone; given to `verify`
    // it stays in the list and is reported as an unknown option.
    if (command == QLatin1String("check") || command == QLatin1String("verify")) {
        QStringList rest = args.mid(1);
        const bool json = rest.removeAll(QStringLiteral("--json")) > 0;
        DISC_MEDIA_E media = DISC_MEDIA_NONE;
        const int mediaAt = rest.indexOf(QStringLiteral("--media"));
        if (mediaAt >= 0 && command == QLatin1String("check")) {
            if (mediaAt + 1 >= rest.size() ||
                !DiscImage::mediaFromName(rest.at(mediaAt + 1), &media))
                return usage(QStringLiteral("--media takes bd25, bd50, bd66, bd100 or none"));
            // Again the later index first.
            rest.removeAt(mediaAt + 1);
            rest.removeAt(mediaAt);
        }
        if (!unknownOption(rest).isEmpty())
            return usage(QStringLiteral("unknown option %1").arg(unknownOption(rest)));
        if (rest.size() != 1)
            return usage(command == QLatin1String("check")
                             ? QStringLiteral("check takes a project file")
                             : QStringLiteral("verify takes a disc folder or image"));
        // Standard output gets the JSON object and nothing else, not even the "OK" of the plain
        // form, so a script can parse it whole; validity is also told by the exit code.
        if (command == QLatin1String("check") && json) {
            bool valid = false;
            const QJsonObject report = bdforge::checkReportJson(rest.at(0), &valid, media);
            out() << QJsonDocument(report).toJson(QJsonDocument::Indented);
            out().flush();
            return valid ? ExitOk : ExitInvalid;
        }
        if (command == QLatin1String("check"))
            return check(rest.at(0), media);
        // Returns the number of problems, 0 for a playable disc. The closing message goes to
        // standard error, which keeps the JSON form on standard output parseable.
        const int problems = bdcli::verifyDisc(rest.at(0), out(), json);
        if (problems != 0)
            err() << "bdforge: " << QDir::toNativeSeparators(rest.at(0))
                  << " is not a playable disc (see " << (json ? "\"problems\"" : "Problems above")
                  << ")\n";
        return problems == 0 ? ExitOk : ExitFailed;
    }
    // `quick` gets build() as a function to call, so the project it makes passes the same checks
    // and signal handling as one written by hand. The default options mean a folder, no image, no
    // burning and no --fit.
    if (command == QLatin1String("quick"))
        return bdcli::quickCommand(args.mid(1), status(), err(),
                                   [](const QString& project, const QString& outDir) {
                                       return build(project, outDir, bdcli::ImageOptions());
                                   });
    if (command == QLatin1String("image"))
        return bdcli::imageCommand(args.mid(1), status(), err());
    if (command == QLatin1String("burn"))
        return bdcli::burnCommand(args.mid(1), status(), err());
    if (command == QLatin1String("preview"))
        return bdcli::previewCommand(args.mid(1), status(), err());
    if (command == QLatin1String("commands")) {
        // Tested before the count, so that a mistyped option is named and not answered with the
        // general message about arguments.
        if (!unknownOption(args.mid(1)).isEmpty())
            return usage(QStringLiteral("unknown option %1").arg(unknownOption(args.mid(1))));
        return args.size() == 1 ? listCommands()
                                : usage(QStringLiteral("commands takes no arguments"));
    }
    return usage(QStringLiteral("unknown command \"%1\"").arg(command));
}
