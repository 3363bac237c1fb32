#ifndef BDFORGE_INPUTANALYSES_H
#define BDFORGE_INPUTANALYSES_H

/// \file
/// Results of reading the inputs, kept between a check and the builds after it.

#include <bdforge/muxer/titleobject.h>
#include <bdforge/prepare/mediaplan.h>
#include <bdforge/util/bdforge_global.h>

#include <QString>

#include <memory>
#include <string>

/// What has been found out about input files (planMedia's plan, the MediaInfo
/// probe of parseMedia), kept by a host and handed to the builds that follow
/// (CBDMixInfo::setInputAnalyses), so that a file checked before the build is
/// not read again by it. Each result holds for the file as it was when it was
/// read: the same path text, and the same device, inode, size, modification
/// and change time (and for the probe the same clip information beside it). A
/// file changed since, or replaced, is read afresh and its new result kept. A
/// result is kept only when the file did not change while it was read.
///
/// Results are the ones the plain calls give, messages included. The object
/// may be used from several threads at once. It holds nothing process-wide:
/// each store is its own, and a build without one reads every input itself.
class BDFORGE_EXPORT InputAnalyses {
public:
    InputAnalyses();
    ~InputAnalyses();
    InputAnalyses(const InputAnalyses&) = delete;
    InputAnalyses& operator=(const InputAnalyses&) = delete;

    /// planMedia(path, settings, requireVideo, plan, message), taken from the
    /// store when a result for the same path, settings and requireVideo holds.
    int plan(const std::string& path, const PrepareSettings& settings, bool requireVideo,
             MediaPlan* plan, std::string* message);
    /// parseMedia(title, fileName, message): the tracks are appended to `title`
    /// as the probe would append them.
    int probe(TitleObject* title, const QString& fileName, QString& message);

    /// How many results are kept.
    int size() const;
    /// Forgets every result.
    void clear();

private:
    friend struct InputAnalysesAccess;
    struct Store;
    std::unique_ptr<Store> d;
};

#endif
