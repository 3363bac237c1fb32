/*
 * Runs one disc build at a time on a worker thread. A start() stores the order in Private and
 * launch() starts the Worker, whose run() builds and leaves result and message there; the queued
 * ended() then drops the worker and emits finished(). Apart from the two atomics, Private's fields
 * have no lock: they are filled in before the thread starts, and the outcome is reported after it
 * has been waited for.
 */
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/buildjob.h>
#include <bdforge/project/project.h>
#include <bdforge/project/projectbuild.h>

#include <QPointer>
#include <QThread>

#include <atomic>

struct BuildJob::Private {
    // What to build.
    CBDMixInfo* hostJob = nullptr;
    // When set, run() builds this with a job of its own, otherwise hostJob; each start() clears
    // the other one.
    std::unique_ptr<bdforge::Project> project;
    Target target = Folder;
    QString path;
    QVector<QStringList> subtitles;
    DISC_MEDIA_E media = DISC_MEDIA_NONE;
    bool pad = false;
    QString label;

    std::unique_ptr<Worker> worker;
    std::atomic<bool> cancelled{false};
    std::atomic<CBDMixInfo*> building{nullptr}; // the job while it builds
    QThread* owner = nullptr;                   // where the host's job goes back to
    int result = 0;
    QString message;
};

// The build on its own thread; the job's reports reach the BuildJob queued.
class BuildJob::Worker : public QThread {
public:
    explicit Worker(BuildJob* build) : m_build(build) {}

protected:
    void run() override {
        Private& d = *m_build->d;
        std::unique_ptr<CBDMixInfo> own;
        CBDMixInfo* job = d.hostJob;
        if (!job) {
            own.reset(new CBDMixInfo);
            job = own.get();
        }
        const QMetaObject::Connection relay = QObject::connect(
            job, &CBDMixInfo::onBuildProgress, m_build, &BuildJob::progress, Qt::QueuedConnection);
        // Published before `cancelled` is read, while cancel() sets `cancelled` before it reads
        // `building`. Whichever thread goes first, at least one of them sees the other's write and
        // calls terminate().
        d.building = job;
        // A cancel that came before (or while the build was being set up).
        if (d.cancelled.exchange(false))
            job->terminate();
        int result = 0;
        if (d.target == Image) {
            DiscImage image;
            image.setMedia(d.media);
            image.setPadToMedia(d.pad);
            // Only a project build gets a default name here; an empty label for a host's job is
            // passed on as it is.
            image.setVolumeLabel(
                d.label.isEmpty() && d.project ? bdforge::defaultVolumeLabel(*d.project) : d.label);
            result = d.project ? bdforge::buildProjectImage(*d.project, d.path, image, job)
                               : job->createBDImage(d.path, image, d.subtitles);
        } else {
            result = d.project ? bdforge::buildProject(*d.project, d.path, job)
                               : job->createBDMovie(d.path, d.subtitles);
        }
        d.building = nullptr;
        // A stop that came too late to be used by the build is not kept.
        d.cancelled = false;
        // A host's job outlives this run, so a relay left connected would forward its later builds
        // too and double the progress of the next one started here.
        QObject::disconnect(relay);
        d.result = result;
        d.message = job->errorMessage();
        // An object can only be pushed to another thread from the one it lives in, so the worker
        // itself must hand the job back.
        if (d.hostJob)
            d.hostJob->moveToThread(d.owner);
    }

private:
    BuildJob* m_build;
};

BuildJob::BuildJob(QObject* parent) : QObject(parent), d(new Private) {}

BuildJob::~BuildJob() {
    // run() uses this object and its Private up to its last line, so the thread must have ended
    // before they are destroyed.
    if (d->worker) {
        cancel();
        d->worker->wait();
    }
}

void BuildJob::setImageMedia(DISC_MEDIA_E media, bool padToMedia) {
    d->media = media;
    d->pad = padToMedia;
}

void BuildJob::setVolumeLabel(const QString& label) {
    d->label = label;
}

bool BuildJob::start(CBDMixInfo* job, Target target, const QString& path,
                     const QVector<QStringList>& subtitles) {
    if (isRunning()) {
        d->message = QStringLiteral("A build of this job is running already.");
        return false;
    }
    if (!job || job->parent() || job->thread() != QThread::currentThread() || job->isBuilding()) {
        d->message = QStringLiteral("The disc job cannot be built on a thread of its own: it "
                                    "has a parent, lives on another thread or is building.");
        return false;
    }
    d->project.reset();
    d->hostJob = job;
    d->target = target;
    d->path = path;
    d->subtitles = subtitles;
    return launch();
}

bool BuildJob::start(const bdforge::Project& project, Target target, const QString& path) {
    if (isRunning()) {
        d->message = QStringLiteral("A build of this job is running already.");
        return false;
    }
    d->hostJob = nullptr;
    d->project.reset(new bdforge::Project(project));
    d->target = target;
    d->path = path;
    d->subtitles.clear();
    return launch();
}

bool BuildJob::launch() {
    d->worker.reset(new Worker(this));
    d->owner = QThread::currentThread();
    d->result = 0;
    d->message.clear();
    if (d->hostJob)
        d->hostJob->moveToThread(d->worker.get());
    // Queued, because the signal is emitted on the worker thread while ended() deletes the Worker
    // and must run on this object's thread.
    connect(d->worker.get(), &QThread::finished, this, &BuildJob::ended, Qt::QueuedConnection);
    d->worker->start();
    return true;
}

void BuildJob::ended() {
    if (!d->worker || !d->worker->isFinished())
        return;
    // The finished signal comes while the thread is still winding down; wait() lets it end before
    // its QThread is deleted. With the worker gone, isRunning() is already false when finished()
    // is emitted.
    d->worker->wait();
    d->worker.reset();
    d->hostJob = nullptr;
    emit finished(d->result, d->message);
}

// Goes by the pointer, not the thread: a build whose thread has ended still counts as running
// until ended() has been delivered.
bool BuildJob::isRunning() const {
    return d->worker != nullptr;
}

int BuildJob::result() const {
    return d->result;
}

QString BuildJob::errorMessage() const {
    return d->message;
}

void BuildJob::cancel() {
    // terminate() may be called from any thread; a build not yet begun takes
    // the stop at its start.
    d->cancelled = true;
    if (CBDMixInfo* job = d->building.load()) {
        // The stop goes straight to the running job, so the flag is taken back and does not stop
        // the next build as well.
        d->cancelled = false;
        job->terminate();
    }
}
