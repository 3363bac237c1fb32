#ifndef BDFORGE_COPYAHEAD_P_H
#define BDFORGE_COPYAHEAD_P_H

// What the build takes of the copies started ahead of it.

#include <bdforge/authoring/buildarea_p.h>

#include <QString>
#include <QStringList>

#include <memory>

class CBDMixInfo;

struct CopyAhead {
    // startCopiesAhead().
    static int start(CBDMixInfo* job, const QString& destination, const QStringList& files);
    // The work area of the copies made ahead into `destination`, for the build to
    // work in; null when there is none for that destination (copies for another
    // one are dropped).
    static std::unique_ptr<BuildArea> takeArea(CBDMixInfo& job, const QString& destination);
    // Puts the copy of `source` made ahead at `target` (in the work folder), waiting
    // for it while reporting its progress as TSMuxer::myCopyFile does (this
    // thread's events turn meanwhile). 1: placed; 0: there is none for that file,
    // or it broke off, or the file changed since: copy it as usual; -1: the
    // callback asked to stop.
    static int place(const CBDMixInfo* job, const QString& source, const QString& target,
                     void* context, bool (*callback)(void*, double));
    // Copies `source` to `target` for the build: the copy made ahead when there is
    // one, else TSMuxer::myCopyFile.
    static bool copyIntoTree(const CBDMixInfo* job, const QString& source, const QString& target,
                             void* context, bool (*callback)(void*, double));
    // copiesAheadCount().
    static int count(const CBDMixInfo* job);
    // Stops and removes what the build did not take.
    static void drop(CBDMixInfo& job);
};

// Drops the copies made ahead that a build did not take, when it ends.
class CopyAheadScope {
public:
    explicit CopyAheadScope(CBDMixInfo& job) : m_job(job) {}
    ~CopyAheadScope() { CopyAhead::drop(m_job); }
    CopyAheadScope(const CopyAheadScope&) = delete;
    CopyAheadScope& operator=(const CopyAheadScope&) = delete;

private:
    CBDMixInfo& m_job;
};

#endif
