#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/bdmixinfo_p.h>
#include <bdforge/authoring/buildprogress_p.h>

#include <QThread>

#include <cmath>

QVector<CostStage> clipCostStages(const QString& what, const QString& file, qint64 bytes,
                                  bool subtitled, bool copied) {
    using namespace buildcost;
    const double size = double(qMax<qint64>(0, bytes));
    QVector<CostStage> stages;
    CostStage stage;
    stage.item = file;
    if (subtitled) {
        stage.text = QStringLiteral("adding subtitles to %1").arg(what);
        stage.seconds = size / kMuxBytesPerSecond;
        stages << stage;
    }
    if (copied) {
        // The scan and the copy read the file side by side: one stage's time,
        // shared between the two.
        const double both = qMax(size / kCopyBytesPerSecond, size / kScanBytesPerSecond);
        stage.text = QStringLiteral("copying %1").arg(what);
        stage.seconds = both / 2;
        stages << stage;
        stage.besideScan = true;
        stages << stage;
    } else {
        stage.text = QStringLiteral("reading %1").arg(what);
        stage.seconds = size / kScanBytesPerSecond;
        stages << stage;
    }
    return stages;
}

BuildProgress& BuildProgress::of(CBDMixInfo& job) {
    return *job.d->buildProgress;
}

void BuildProgress::plan(const QVector<CostStage>& stages, int finishingBefore,
                         double finishingSeconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stages = stages;
    m_finishingIndex = qBound(0, finishingBefore, int(stages.size()));
    CostStage finishing;
    finishing.text = QStringLiteral("writing the menus and navigation files");
    finishing.seconds = finishingSeconds;
    m_stages.insert(m_finishingIndex, finishing);
    m_inFinishing = false;
    m_finished = false;
    m_rebaseFraction = 0;
    m_rebaseDone = 0;
    m_lastStage = -1;
    m_lastPercent = 0;
    m_lastFraction = 0;
    m_emittedSeq = m_seq; // reports of an earlier build still queued are dropped
}

int BuildProgress::costIndexLocked() const {
    if (m_inFinishing)
        return m_finishingIndex;
    const int index = qMax(0, m_job.dispositionIndex());
    // Byte stages from the finishing one on come after it.
    return index < m_finishingIndex ? index : index + 1;
}

// Seconds of stage `stage` done at `percent` of it.
double BuildProgress::shareLocked(int stage, double percent) const {
    if (stage < 0 || stage >= m_stages.size())
        return 0;
    const double p = std::isfinite(percent) ? qBound(0.0, percent, 100.0) : 0.0;
    return p / 100.0 * m_stages[stage].seconds;
}

// Seconds done (at `percent` of cost stage `costIndex`) and in all.
void BuildProgress::secondsLocked(int costIndex, double percent, double& done,
                                  double& total) const {
    total = 0;
    done = 0;
    for (int i = 0; i < m_stages.size(); ++i) {
        total += m_stages[i].seconds;
        if (i < costIndex)
            done += m_stages[i].seconds;
    }
    done += shareLocked(costIndex, percent);
    // A copy beside its scan: the sum of both shares.
    if (std::isfinite(percent) && percent > 100.0 && costIndex + 1 < m_stages.size() &&
        m_stages[costIndex + 1].besideScan)
        done += shareLocked(costIndex + 1, percent - 100.0);
}

// Since the last re-estimate the rest of the figure follows the new costs, so
// it goes on from where it stood instead of leaping.
double BuildProgress::fractionLocked(int costIndex, double percent) const {
    double done = 0;
    double total = 0;
    secondsLocked(costIndex, percent, done, total);
    if (total <= 0)
        return costIndex >= m_stages.size() ? 1.0 : 0.0;
    const double left = total - m_rebaseDone;
    if (left <= 0)
        return 1.0;
    return qBound(m_rebaseFraction,
                  m_rebaseFraction + (1.0 - m_rebaseFraction) * (done - m_rebaseDone) / left, 1.0);
}

void BuildProgress::finishing(double percent) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFinishing = !m_finished;
    }
    // onProgress has said 100 already: only the stages report.
    report(0, percent, false);
    if (percent >= 100.0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFinishing = false;
        m_finished = true;
    }
}

void BuildProgress::measuredSpeed(double speed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int k = m_lastStage;
    if (!(speed > 0) || !std::isfinite(speed) || k < 0 || k >= m_stages.size())
        return;
    CostStage& stage = m_stages[k];
    // The first moments of an encode say little of its speed.
    if (stage.mediaSeconds <= 0 || stage.secondsPerSecond <= 0 || m_lastPercent < 2.0 ||
        m_lastPercent >= 100.0)
        return;
    const double before = fractionLocked(k, m_lastPercent);
    const double measured = 1.0 / speed;
    stage.seconds = stage.mediaSeconds * measured;
    // Later conversions run on the same machine: they follow in proportion.
    const double ratio = measured / stage.secondsPerSecond;
    for (int i = k + 1; i < m_stages.size(); ++i) {
        CostStage& later = m_stages[i];
        if (later.mediaSeconds > 0 && later.secondsPerSecond > 0)
            later.seconds = later.mediaSeconds * later.secondsPerSecond * ratio;
    }
    double total = 0;
    secondsLocked(k, m_lastPercent, m_rebaseDone, total);
    m_rebaseFraction = before;
}

void BuildProgress::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emittedSeq = m_seq;
    m_inFinishing = false;
}

void BuildProgress::report(double overall, double percent, bool withOverall) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Figures f;
    f.overall = overall;
    f.withOverall = withOverall;
    f.seq = ++m_seq;
    if (!m_stages.isEmpty()) {
        const int k = costIndexLocked();
        f.fraction = fractionLocked(k, percent);
        // Past the last stage: the last one has ended.
        const CostStage& stage = m_stages[qMin(k, int(m_stages.size()) - 1)];
        f.text = stage.text;
        f.item = stage.item;
        m_lastStage = k;
        m_lastPercent = percent;
    }
    if (QThread::currentThread() == m_job.thread()) {
        lock.unlock();
        emitFigures(f);
        return;
    }
    // From a worker: the newest figures wait for the job's thread.
    m_pending = f;
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(
            &m_job, [this] { flush(); }, Qt::QueuedConnection);
    }
}

void BuildProgress::flush() {
    Figures f;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_flushPosted = false;
        if (m_pending.seq <= m_emittedSeq)
            return;
        f = m_pending;
    }
    emitFigures(f);
}

void BuildProgress::emitFigures(const Figures& f) {
    bool withStages = false;
    double fraction = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (f.seq <= m_emittedSeq)
            return;
        m_emittedSeq = f.seq;
        withStages = !m_stages.isEmpty();
        m_lastFraction = qMax(m_lastFraction, f.fraction);
        fraction = m_lastFraction;
    }
    if (f.withOverall)
        emit m_job.onProgress(f.overall);
    if (withStages)
        emit m_job.onBuildProgress(fraction, f.text, f.item);
}
