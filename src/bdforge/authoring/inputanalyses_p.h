#ifndef BDFORGE_INPUTANALYSES_P_H
#define BDFORGE_INPUTANALYSES_P_H

// What the library's own checks take from a store beside the plans and probes.

#include <bdforge/authoring/inputanalyses.h>

#include <bdforge/prepare/clipview_p.h>

#include <QString>

struct InputAnalysesAccess {
    // InputAnalyses::plan, and the clip view of a disc stream read in the same
    // pass (`clip->read` false where the planner did not read it). `analyses`
    // may be null: then nothing is kept.
    static int planWithClipView(InputAnalyses* analyses, const std::string& path,
                                const PrepareSettings& settings, bool requireVideo, MediaPlan* plan,
                                std::string* message, prep::ClipView* clip);
    // mediaLengthMs(path), from a plan of the file kept in `analyses` (may be
    // null) where there is one.
    static qint64 lengthMs(InputAnalyses* analyses, const QString& path);
    // InputAnalyses::plan, with the extras of the pass (the clip view when `wantClip`).
    static int planWith(InputAnalyses* analyses, const std::string& path,
                        const PrepareSettings& settings, bool requireVideo, bool wantClip,
                        MediaPlan* plan, std::string* message, prep::PlanExtras* extras);
};

#endif
