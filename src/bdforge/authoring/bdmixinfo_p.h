#ifndef BDFORGE_BDMIXINFO_P_H
#define BDFORGE_BDMIXINFO_P_H

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/builderror.h>
#include <bdforge/authoring/buildprogress_p.h>

#include <QHash>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

struct CopyAheadState;

struct CBDMixInfo::Private {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> building{false};
    bool linkStreams = false;
    int parallelTitles = 1;
    bool ultraHd = false;
    QHash<int, QVector<qint64>> chapters;
    QHash<int, QStringList> subtitleLines;
    QHash<int, TrackSelection> tracks;
    QHash<int, CBDMenu*> popups; // by title, owned
    QHash<int, int> titleAfter;  // BD_TITLE_AFTER_E by title; absent: the menu
    QString firstPlay;           // the clip played before the menu; empty: none
    bool prepareInputs = false;
    PrepareSettings prepareSettings;
    QVector<int> titleVideoBitrates;
    QString fitRefusal;
    InputAnalyses* inputAnalyses = nullptr;
    QStringList protectedFiles;
    QVector<ButtonSound> buttonSounds;
    QStringList warnings;
    QVector<BuildError> errors; // beside the error list, one for each of its messages
    std::unique_ptr<BuildProgress> buildProgress; // stages by cost, reports queued from workers
    // Stream copies started before the build (copyahead.h); last, so that it goes
    // first, while the stop its copies look at is still there.
    std::shared_ptr<CopyAheadState> copyAhead;
};

#endif
