// A host that makes a disc the way the CLI does, in a few library calls: loads a
// project file, checks it, builds it with progress, verifies it and writes the
// pictures of its menus, and says what went wrong.
// Usage: project_host PROJECT.json OUTDIR TSMUXER PREVIEWDIR
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/inspect/discverify.h>
#include <bdforge/inspect/menupreview.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/util/textutil.h>

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Text buttons are drawn with fonts.
    QGuiApplication app(argc, argv);
    if (argc < 5)
        return 2;
    setTsMuxerProgram(QString::fromLocal8Bit(argv[3]));

    bdforge::Project project;
    QStringList errors;
    if (!bdforge::loadProject(QString::fromLocal8Bit(argv[1]), &project, &errors)) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join('\n')));
        return 3;
    }
    QVector<bdforge::InputReport> inputs;
    if (!bdforge::checkProject(&project, &inputs, &errors)) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join('\n')));
        return 4;
    }
    if (inputs.size() != project.titles.size() + project.menus.size())
        return 5;

    CBDMixInfo job;
    double last = -1;
    QObject::connect(&job, &CBDMixInfo::onProgress, &job, [&last](double p) { last = p; });
    const int rc = bdforge::buildProject(project, QString::fromLocal8Bit(argv[2]), &job);
    QCoreApplication::processEvents();
    if (rc != 0) {
        std::fprintf(stderr, "build: %d %s\n", rc, qPrintable(job.errorMessage()));
        return 6;
    }
    if (last < 0)
        return 7; // no progress came

    const QString disc = QString::fromLocal8Bit(argv[2]);
    bdforge::DiscReport report;
    if (!bdforge::verifyDisc(disc, &report)) {
        std::fprintf(stderr, "verify: %s\n", qPrintable(report.problems.join('\n')));
        return 8;
    }
    if (report.menus.size() != project.menus.size())
        return 9;
    QString error;
    const int menus = bdforge::previewMenuCount(disc, &error);
    if (menus != project.menus.size()) {
        std::fprintf(stderr, "preview: %s\n", qPrintable(error));
        return 10;
    }
    for (int m = 0; m < menus; ++m) {
        const bdforge::MenuPreviewReport pictures =
            bdforge::writeMenuPreview(disc, m, QString::fromLocal8Bit(argv[4]));
        // The page, then each button selected and activated.
        if (!pictures.ok ||
            pictures.written.size() != 1 + 2 * project.menus[m].buttons.size()) {
            std::fprintf(stderr, "preview of menu %d: %s\n", m, qPrintable(pictures.error));
            return 11;
        }
    }
    std::puts("project host ok");
    return 0;
}
