// A host that makes a disc the way the CLI does, in a few library calls: loads a
// project file, checks it, builds it with progress, and says what went wrong.
// Usage: project_host PROJECT.json OUTDIR TSMUXER
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>
#include <bdforge/project/projectcheck.h>
#include <bdforge/util/textutil.h>

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Text buttons are drawn with fonts.
    QGuiApplication app(argc, argv);
    if (argc < 4)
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
    QObject::connect(&job, &CBDMixInfo::onProgress, [&last](double p) { last = p; });
    const int rc = bdforge::buildProject(project, QString::fromLocal8Bit(argv[2]), &job);
    QCoreApplication::processEvents();
    if (rc != 0) {
        std::fprintf(stderr, "build: %d %s\n", rc, qPrintable(job.errorMessage()));
        return 6;
    }
    if (last < 0)
        return 7; // no progress came
    std::puts("project host ok");
    return 0;
}
