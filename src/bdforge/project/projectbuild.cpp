#include <bdforge/project/projectbuild.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/copyahead.h>
#include <bdforge/prepare/clipview_p.h>
#include <bdforge/project/discfit.h>
#include <bdforge/project/prepareinputs.h>

#include <QFile>
#include <QFileInfo>

namespace bdforge {

void setUpBuild(const Project& project, CBDMixInfo* job, QVector<QStringList>* subtitles) {
    applyProject(project, job, subtitles);
    job->setPrepareInputs(true);
    job->setPrepareSettings(prepareSettings(project));
    applyProjectFit(project, job);
}

int startBuildAhead(const Project& project, const QString& outDir, CBDMixInfo* job) {
    // Titles that are disc streams already are most likely copied as they are;
    // subtitled ones are muxed first, so their copies are of another file.
    QStringList streams;
    for (const TitleSpec& title : project.titles) {
        if (title.subtitles.isEmpty() && !title.video.isEmpty() &&
            prep::isSourcePacketFile(QFile::encodeName(title.video).toStdString()))
            streams << title.video;
    }
    return startCopiesAhead(job, outDir, streams);
}

int buildProject(const Project& project, const QString& outDir, CBDMixInfo* job) {
    QVector<QStringList> subtitles;
    setUpBuild(project, job, &subtitles);
    QStringList kept{project.file};
    kept.removeAll(QString());
    job->setProtectedFiles(kept);
    return job->createBDMovie(outDir, subtitles);
}

int buildProjectImage(const Project& project, const QString& imagePath, DiscImage& image,
                      CBDMixInfo* job) {
    QVector<QStringList> subtitles;
    setUpBuild(project, job, &subtitles);
    // The image must not take the place of the project or any file it names.
    QStringList kept = QStringList{project.file} + inputFiles(project);
    kept.removeAll(QString());
    job->setProtectedFiles(kept);
    return job->createBDImage(imagePath, image, subtitles);
}

QString defaultVolumeLabel(const Project& project) {
    return !project.volumeLabel.isEmpty()
               ? project.volumeLabel
               : DiscImage::labelFromName(QFileInfo(project.file).completeBaseName());
}

} // namespace bdforge
