#ifndef BDFORGE_INPUTPREP_P_H
#define BDFORGE_INPUTPREP_P_H

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/builderror.h>
#include <bdforge/authoring/buildprogress_p.h>

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The files the build makes each clip from: the job's own, or for a prepared
// input the file made in its place (which then holds a menu's music too).
struct ClipInputs {
    QStringList titles;             // title j's video
    QStringList menuVideos;         // menu m's background
    QVector<QStringList> menuAudio; // menu m's music files
    QString firstPlay;              // the first-play clip's video; empty: none
};

// The titles and menu backgrounds of a build that are prepared (remuxed or
// converted into Blu-ray M2TS) before their clips are made. The job is left as
// the host made it; the build takes its files from inputs().
class InputPreparation {
public:
    explicit InputPreparation(CBDMixInfo& job);
    InputPreparation(const InputPreparation&) = delete;
    InputPreparation& operator=(const InputPreparation&) = delete;

    // Decides for every title and menu whether it is prepared. 0, or a result
    // code with `error` set (an input that is not media, no video stream).
    int plan(BuildError& error);
    // Progress weights of the preparations in running order (the inputs' sizes),
    // and their expected costs.
    QVector<qint64> stages() const;
    QVector<CostStage> costStages() const;
    // Prepares into `folder` (the build's private work folder), one progress
    // stage each. 0, or a result code with `error` set.
    int run(const QString& folder, BuildError& error);
    // The clips' files: the job's, with the prepared ones in place once run.
    const ClipInputs& inputs() const { return m_inputs; }

private:
    struct Task {
        int menu = -1; // menu index, or -1 for a title
        int title = -1;
        bool firstPlay = false; // the first-play clip (menu and title -1)
        QString input;
        QStringList audio;
        bool still = false;
        bool keepVideoAudio = false; // the background's own sound after the music
        double seconds = 30;
        TrackSelection tracks; // a title's
        qint64 weight = 0;
        CostStage cost;
    };
    int runTask(const Task& task, const QString& output, BuildError& error);
    int planFirstPlay(InputAnalyses* analyses, const PrepareSettings& settings, BuildError& error);

    CBDMixInfo& m_job;
    QVector<Task> m_tasks;
    BdVideoFormat m_stillFormat = {1920, 1080, 24000, 1001, false};
    ClipInputs m_inputs;
};

#endif
