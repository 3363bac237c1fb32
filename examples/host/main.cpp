// A small host of the bdforge library: loads a project, checks it, builds its
// disc with progress, then opens the disc as a player would and, when asked,
// draws its menus as a player shows them.
//   example_host PROJECT.json OUTDIR [TSMUXER [PREVIEWDIR]]
// Exit codes: 0 a playable disc, 1 the build failed or the disc has problems,
// 2 usage, 3 the project cannot be built.
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/buildresult.h>
#include <bdforge/authoring/inputanalyses.h>
#include <bdforge/discview/discverify.h>
#include <bdforge/discview/menupreview.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/util/log.h>
#include <bdforge/util/textutil.h>
#include <bdforge/util/version.h>

#include <QGuiApplication>
#include <QThread>

#include <cstdio>

namespace {

void print(const QStringList& lines) {
    for (const QString& line : lines)
        std::fprintf(stderr, "  %s\n", qPrintable(line));
}

// FFmpeg's, libx264's and libbluray's warnings and errors. Called on whatever
// thread the line comes from, one call at a time.
void logLine(int level, const char* text, void*) {
    std::fprintf(stderr, "%s: %s\n", level == BDFORGE_LOG_ERROR ? "error" : "warning", text);
}

} // namespace

int main(int argc, char** argv) {
    // Text buttons are drawn with fonts, which need a GUI application (no window:
    // QT_QPA_PLATFORM=offscreen does without a display).
    QGuiApplication app(argc, argv);
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: example_host PROJECT.json OUTDIR [TSMUXER [PREVIEWDIR]]\n");
        return 2;
    }
    const QString projectPath = QString::fromLocal8Bit(argv[1]);
    const QString outDir = QString::fromLocal8Bit(argv[2]);

    // The library loaded must share the headers' major version (its binary interface).
    int major = 0, minor = 0, patch = 0;
    bdforge_get_version(&major, &minor, &patch);
    if (major != BDFORGE_VERSION_MAJOR) {
        std::fprintf(stderr, "built with bdforge %s, running with %s\n", BDFORGE_VERSION_STRING,
                     bdforge_version());
        return 1;
    }
    bdforge_set_log_level(BDFORGE_LOG_WARNING);
    bdforge_set_log_callback(logLine, nullptr);
    if (argc >= 4) // else tsMuxeR beside this program
        setTsMuxerProgram(QString::fromLocal8Bit(argv[3]));

    // Load and check: every fault the build would refuse, named by its field.
    bdforge::Project project;
    QStringList problems;
    if (!bdforge::loadProject(projectPath, &project, &problems)) {
        std::fprintf(stderr, "%s is not a valid project:\n", qPrintable(projectPath));
        print(problems);
        return 3;
    }
    QVector<bdforge::InputReport> inputs;
    InputAnalyses analyses; // what the check read of the inputs, for the build
    if (!bdforge::checkProject(&project, &inputs, &problems, &analyses)) {
        std::fprintf(stderr, "the build would refuse %s:\n", qPrintable(projectPath));
        print(problems);
        return 3;
    }
    for (const bdforge::InputReport& input : inputs) {
        std::printf("%s: %s\n", qPrintable(input.where), qPrintable(input.file));
        for (const QString& stream : input.streams)
            std::printf("  %s\n", qPrintable(stream));
    }

    CBDMixInfo job;
    job.setInputAnalyses(&analyses);
    // onProgress is also emitted on the build's worker threads. With a context
    // object on this thread and a queued connection, the slot always runs here,
    // while the build turns this thread's event loop.
    int shown = -1;
    double last = -1;
    bool elsewhere = false;
    QObject::connect(
        &job, &CBDMixInfo::onProgress, &app,
        [&](double percent) {
            elsewhere = elsewhere || QThread::currentThread() != app.thread();
            last = percent;
            if (int(percent) / 10 > shown) {
                shown = int(percent) / 10;
                std::printf("%d%%\n", shown * 10);
                std::fflush(stdout);
            }
        },
        Qt::QueuedConnection);
    const int rc = bdforge::buildProject(project, outDir, &job);
    QCoreApplication::processEvents(); // the last reports, still queued
    for (const QString& warning : job.warnings())
        std::fprintf(stderr, "warning: %s\n", qPrintable(warning));
    if (rc != BD_BUILD_OK) {
        std::fprintf(stderr, "the build failed: %d, %s\n", rc, bd_build_result_text(rc));
        print(job.errorMessage().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        return 1;
    }
    if (elsewhere || last != 100.0) {
        std::fprintf(stderr, "progress: last %.1f%%%s\n", last,
                     elsewhere ? ", a report reached another thread" : "");
        return 1;
    }

    // The disc as a player finds it.
    bdforge::DiscReport report;
    if (!bdforge::verifyDisc(outDir, &report)) {
        std::fprintf(stderr, "%s has problems:\n", qPrintable(outDir));
        print(report.problems);
        return 1;
    }
    std::printf("%s: %d title(s), %d playlist(s), %d menu(s), playable\n", qPrintable(outDir),
                int(report.titles.size()), int(report.playlists.size()), int(report.menus.size()));

    // Each menu's page, then each button selected and activated, as PNG files.
    if (argc == 5) {
        QString error;
        const int menus = bdforge::previewMenuCount(outDir, &error);
        if (menus < 0) {
            std::fprintf(stderr, "preview: %s\n", qPrintable(error));
            return 1;
        }
        for (int m = 0; m < menus; ++m) {
            const bdforge::MenuPreviewReport pictures =
                bdforge::writeMenuPreview(outDir, m, QString::fromLocal8Bit(argv[4]));
            if (!pictures.ok) {
                std::fprintf(stderr, "preview of menu %d: %s\n", m, qPrintable(pictures.error));
                return 1;
            }
            std::printf("menu %d: %d picture(s)\n", m, int(pictures.written.size()));
        }
    }
    return 0;
}
