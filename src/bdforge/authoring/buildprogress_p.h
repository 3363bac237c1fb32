#ifndef BDFORGE_BUILDPROGRESS_P_H
#define BDFORGE_BUILDPROGRESS_P_H

#include <QString>
#include <QVector>

#include <mutex>

class CBDMixInfo;

// Expected seconds of work of the build's steps, before any is measured.
namespace buildcost {
// Seconds of encoding per second of video at 1920 x 1080 with x264's "medium"
// preset; other sizes scale by their pixels.
const double kEncodeSecondsPerSecond1080 = 0.5;
// A still menu background: every frame is the same picture.
const double kStillEncodeSecondsPerSecond1080 = 0.05;
// Audio alone converted, per second of it.
const double kAudioSecondsPerSecond = 0.01;
// Bytes per second of copies, remuxes, tsMuxeR runs, scans and the image.
const double kCopyBytesPerSecond = 200e6;
const double kRemuxBytesPerSecond = 150e6;
const double kMuxBytesPerSecond = 100e6;
const double kScanBytesPerSecond = 400e6;
// Menu streams and navigation files.
const double kFinishingSeconds = 0.05;
const double kFinishingSecondsPerMenu = 0.2;
} // namespace buildcost

// One progress stage as a person reads it: what it costs (expected seconds),
// what it is ("converting title 2") and the file it works on.
struct CostStage {
    double seconds = 0;
    QString text;
    QString item;
    // A conversion whose cost follows the encoder's measured speed: its video's
    // seconds, and the expected encoding seconds per second of it.
    double mediaSeconds = 0;
    double secondsPerSecond = 0;
    // A copy beside the scan of the stage before it: their shares come summed
    // (0 to 200 percent of the scan's stage).
    bool besideScan = false;
};

// The stages of one clip of the build: `what` names it ("title 2", "menu 1"),
// `bytes` its video file's size; `subtitled` adds the tsMuxeR run first and
// `copied` the copy into the folder after the scan.
QVector<CostStage> clipCostStages(const QString& what, const QString& file, qint64 bytes,
                                  bool subtitled, bool copied);

// The build's progress weighed by expected time, beside the byte-weighted
// figure of onProgress. The byte stages (the job's stage list, in running
// order) map one to one onto cost stages; the finishing stage (menu streams and
// navigation files) has no byte stage and is entered on its own.
//
// Reports from worker threads are queued to the job's thread: both signals
// are emitted there only, newest report first, and a report overtaken by one
// emitted meanwhile is dropped, so the figures never run backwards.
class BuildProgress {
public:
    explicit BuildProgress(CBDMixInfo& job) : m_job(job) {}
    static BuildProgress& of(CBDMixInfo& job);

    // Sets the stages of a build: `stages` aligned with the job's byte stages,
    // then the finishing stage inserted before byte stage `finishingBefore`
    // (the stage count for none after it).
    void plan(const QVector<CostStage>& stages, int finishingBefore, double finishingSeconds);
    // The finishing stage begins (percent 0) or reports.
    void finishing(double percent);
    // A conversion's measured speed (seconds of video per second): its stage's
    // cost and that of the conversions after it follow.
    void measuredSpeed(double speed);
    // Drops reports still queued from workers; the build ends.
    void close();

    // Called by updateProgress with the byte-weighted overall figure.
    void report(double overall, double percent, bool withOverall = true);

private:
    struct Figures {
        double overall = 0;
        bool withOverall = true;
        double fraction = 0;
        QString text;
        QString item;
        quint64 seq = 0;
    };
    int costIndexLocked() const;
    double shareLocked(int stage, double percent) const;
    void secondsLocked(int costIndex, double percent, double& done, double& total) const;
    double fractionLocked(int costIndex, double percent) const;
    void emitFigures(const Figures& f);
    void flush();

    CBDMixInfo& m_job;
    std::mutex m_mutex;
    QVector<CostStage> m_stages; // finishing stage included
    int m_finishingIndex = -1;
    bool m_inFinishing = false;
    bool m_finished = false;
    // Where the figure stood at the last re-estimate, and the seconds done
    // then by the new estimates.
    double m_rebaseFraction = 0;
    double m_rebaseDone = 0;
    int m_lastStage = -1; // cost stage and percent of the last report
    double m_lastPercent = 0;
    double m_lastFraction = 0; // emitted last
    quint64 m_seq = 0;
    quint64 m_emittedSeq = 0;
    Figures m_pending;
    bool m_flushPosted = false;
};

#endif
