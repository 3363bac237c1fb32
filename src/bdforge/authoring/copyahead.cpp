#include <bdforge/authoring/copyahead.h>
#include <bdforge/authoring/copyahead_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/bdmixinfo_p.h>
#include <bdforge/muxer/tsmuxer.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <cstdio>
#include <sys/stat.h>

namespace {

// How long a waiting build sleeps between looks at a copy's progress.
const int kLookMs = 5;

QString destinationKey(const QString& destination) {
    return QDir::cleanPath(QDir::current().absoluteFilePath(destination));
}

bool statPath(const QString& path, struct stat* st) {
    return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

// The file at the path is the one that was copied, unchanged since.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

// One source's copy into the work folder, made by one of the state's workers.
struct AheadCopy {
    QString source;
    QString file; // in the work folder
    struct stat before {};
    const std::atomic<bool>* jobStop = nullptr;
    std::atomic<int> percent{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> taken{false};
    // Who makes the copy: 0 nobody yet, 1 a worker, 2 the build itself (it came first).
    std::atomic<int> claim{0};
    bool ok = false; // read once `done`
    bool done = false;
    std::mutex lock;
    std::condition_variable finished;

    static bool onCopy(void* context, double p) {
        AheadCopy* copy = static_cast<AheadCopy*>(context);
        copy->percent = int(p);
        return !copy->cancel.load() && !(copy->jobStop && copy->jobStop->load());
    }
    void run() {
        bool copied = false;
        int nobody = 0;
        if (claim.compare_exchange_strong(nobody, 1) && !cancel && !(jobStop && jobStop->load())) {
            TSMuxer muxer;
            copied = muxer.myCopyFile(source, file, this, &AheadCopy::onCopy);
        }
        std::lock_guard<std::mutex> guard(lock);
        ok = copied;
        done = true;
        finished.notify_all();
    }
    // Waits at most `ms` for the copy to end; whether it has.
    bool waitFor(int ms) {
        std::unique_lock<std::mutex> guard(lock);
        return finished.wait_for(guard, std::chrono::milliseconds(ms), [this] { return done; });
    }
    // Stops the copy and waits for its end.
    void stop() {
        cancel = true;
        std::unique_lock<std::mutex> guard(lock);
        finished.wait(guard, [this] { return done; });
    }
};

// The copies of one job made ahead, in the order given by a few workers (as
// many as the job's titles side by side), and the work area they go into until
// the build takes it. Going, it stops every copy and removes what was not taken
// (and, with the area, the work folder, the lock and a destination it made).
struct CopyAheadState {
    QString destination;
    std::unique_ptr<BuildArea> area;
    std::vector<std::unique_ptr<AheadCopy>> copies;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;

    void work() {
        for (size_t i = next++; i < copies.size(); i = next++)
            copies[i]->run();
    }
    ~CopyAheadState() {
        for (auto& copy : copies)
            copy->cancel = true;
        for (std::thread& worker : workers)
            worker.join();
        // Copies no worker came to end here.
        for (size_t i = next; i < copies.size(); ++i)
            copies[i]->run();
        for (auto& copy : copies) {
            if (!copy->taken)
                QFile::remove(copy->file);
        }
    }
};

int CopyAhead::start(CBDMixInfo* job, const QString& destination, const QStringList& files) {
    if (!job)
        return 0;
    drop(*job);
    if (job->linkStreams() || job->isBuilding() || files.isEmpty() || destination.isEmpty())
        return 0;
    std::shared_ptr<CopyAheadState> state = std::make_shared<CopyAheadState>();
    state->destination = destinationKey(destination);
    state->area.reset(new BuildArea);
    BuildError error;
    if (state->area->open(state->destination, error) != 0)
        return 0; // the build reports why
    QStringList seen;
    for (const QString& source : files) {
        struct stat st;
        if (source.isEmpty() || seen.contains(source) || !statPath(source, &st) ||
            !S_ISREG(st.st_mode))
            continue;
        seen << source;
        std::unique_ptr<AheadCopy> copy(new AheadCopy);
        copy->source = source;
        copy->file = QStringLiteral("%1/copy-ahead-%2.m2ts")
                         .arg(state->area->workFolder())
                         .arg(state->copies.size());
        copy->before = st;
        copy->jobStop = &job->d->stopRequested;
        state->copies.push_back(std::move(copy));
    }
    const size_t width = qBound(size_t(1), size_t(job->parallelTitles()), state->copies.size());
    for (size_t i = 0; i < width && !state->copies.empty(); ++i) {
        CopyAheadState* running = state.get();
        try {
            state->workers.emplace_back([running] { running->work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    if (state->workers.empty())
        return 0;
    job->d->copyAhead = state;
    return int(state->copies.size());
}

void CopyAhead::drop(CBDMixInfo& job) {
    job.d->copyAhead.reset();
}

std::unique_ptr<BuildArea> CopyAhead::takeArea(CBDMixInfo& job, const QString& destination) {
    const std::shared_ptr<CopyAheadState> state = job.d->copyAhead;
    if (!state)
        return nullptr;
    if (!state->area || state->destination != destinationKey(destination)) {
        drop(job);
        return nullptr;
    }
    return std::move(state->area);
}

int CopyAhead::place(const CBDMixInfo* job, const QString& source, const QString& target,
                     void* context, bool (*callback)(void*, double)) {
    if (!job)
        return 0;
    // Built before the build's threads start and dropped after they end.
    const std::shared_ptr<CopyAheadState> state = job->d->copyAhead;
    if (!state || state->area)
        return 0; // not taken by a build: not this one's
    AheadCopy* copy = nullptr;
    for (auto& c : state->copies) {
        if (c->source == source && !c->taken.exchange(true)) {
            copy = c.get();
            break;
        }
    }
    if (!copy)
        return 0;
    // A copy no worker has begun yet is quicker made at once by the build.
    int nobody = 0;
    if (copy->claim.compare_exchange_strong(nobody, 2))
        return 0;
    const bool turnEvents =
        QCoreApplication::instance() && QThread::currentThread() == job->thread();
    int last = 0;
    while (!copy->waitFor(kLookMs)) {
        if (turnEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, kLookMs);
        const int p = copy->percent;
        if (callback && p - last > 1) {
            if (!callback(context, p)) {
                copy->stop();
                QFile::remove(copy->file);
                return -1;
            }
            last = p;
        }
    }
    struct stat now;
    // A copy that broke off, or of a file that changed meanwhile, is made again.
    if (!copy->ok || !statPath(source, &now) || !sameFile(now, copy->before) ||
        std::rename(QFile::encodeName(copy->file).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        QFile::remove(copy->file);
        return 0;
    }
    if (callback)
        callback(context, 100.0);
    return 1;
}

bool CopyAhead::copyIntoTree(const CBDMixInfo* job, const QString& source, const QString& target,
                             void* context, bool (*callback)(void*, double)) {
    const int ahead = place(job, source, target, context, callback);
    if (ahead != 0)
        return ahead > 0;
    TSMuxer muxer;
    return muxer.myCopyFile(source, target, context, callback);
}

int startCopiesAhead(CBDMixInfo* job, const QString& destination, const QStringList& files) {
    return CopyAhead::start(job, destination, files);
}

void dropCopiesAhead(CBDMixInfo* job) {
    if (job)
        CopyAhead::drop(*job);
}

int CopyAhead::count(const CBDMixInfo* job) {
    if (!job || !job->d->copyAhead)
        return 0;
    int n = 0;
    for (const auto& copy : job->d->copyAhead->copies)
        n += copy->taken ? 0 : 1;
    return n;
}

int copiesAheadCount(const CBDMixInfo* job) {
    return CopyAhead::count(job);
}
