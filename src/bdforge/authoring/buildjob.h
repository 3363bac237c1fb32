#ifndef BDFORGE_AUTHORING_BUILDJOB_H
#define BDFORGE_AUTHORING_BUILDJOB_H

#include <bdforge/udf/discimage.h>
#include <bdforge/util/bdforge_global.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

/// \file
/// BuildJob: a disc build on a thread of its own, for hosts.

class CBDMixInfo;
class QThread;

namespace bdforge {
struct Project;
}

/// A disc build that runs on a worker thread of its own, so that a host needs
/// none: start() returns at once, the build turns its own thread's event loop,
/// and progress() and finished() arrive on the thread the BuildJob lives on
/// (queued; the host's event loop must run). One build at a time per BuildJob;
/// several BuildJobs may build at once (into distinct destinations).
///
/// A build of a host's CBDMixInfo takes the job over until finished(): the job
/// is moved to the worker thread for the build (it must have no parent and
/// live on the thread that calls start()) and moved back before finished().
/// Meanwhile the host must neither change nor delete it; its signals then come
/// on the worker thread (receivers in other threads get them queued). A build
/// of a project (copied at start()) uses a job of its own.
///
///     BuildJob build;
///     connect(&build, &BuildJob::progress, bar, [bar](double f) { bar->setValue(f * 100); });
///     connect(&build, &BuildJob::finished, this, &Host::built);
///     build.start(project, BuildJob::Folder, outDir);
///     ... cancelButton -> build.cancel()
class BDFORGE_EXPORT BuildJob : public QObject {
    Q_OBJECT
public:
    enum Target {
        Folder, ///< the BDMV tree into a folder (CBDMixInfo::createBDMovie)
        Image   ///< a UDF disc image file (CBDMixInfo::createBDImage)
    };

    explicit BuildJob(QObject* parent = nullptr);
    /// Stops a build under way and waits for its end; finished() is not emitted.
    ~BuildJob() override;
    BuildJob(const BuildJob&) = delete;
    BuildJob& operator=(const BuildJob&) = delete;

    /// Settings of an image build: media to fit on (and be padded to), volume
    /// label (empty: from the image's or project's name).
    void setImageMedia(DISC_MEDIA_E media, bool padToMedia = false);
    void setVolumeLabel(const QString& label);

    /// Starts building `job` (with the subtitle lists createBDMovie takes) or
    /// `project` into `path`, a folder or an image file. False, with nothing
    /// started and no finished() to come, when a build of this BuildJob runs or
    /// `job` cannot be taken over (errorMessage() says why). A cancel() that
    /// came before is kept: that build stops before it touches anything.
    bool start(CBDMixInfo* job, Target target, const QString& path,
               const QVector<QStringList>& subtitles = QVector<QStringList>());
    bool start(const bdforge::Project& project, Target target, const QString& path);

    bool isRunning() const;
    /// The last build's result code (BD_BUILD_RESULT_E) and messages, once
    /// finished() has come; a refused start() sets the message only.
    int result() const;
    QString errorMessage() const;

public slots:
    /// Stops the build under way (it ends with BD_BUILD_STOPPED, the earlier
    /// disc as it was); before start() it stops the next build at its start.
    void cancel();

signals:
    /// The build's progress (CBDMixInfo::onBuildProgress): fraction 0 to 1 of
    /// its expected time, what runs ("converting title 2"), the file it works on.
    void progress(double fraction, const QString& stage, const QString& item);
    /// The build has ended: its result code (0: written) and its messages.
    void finished(int result, const QString& message);

private:
    struct Private;
    class Worker;
    bool launch();
    void ended();
    std::unique_ptr<Private> d;
};

#endif
