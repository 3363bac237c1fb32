#include <bdforge/authoring/titlestage.h>
#include <bdforge/authoring/titlestage_p.h>

#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/authoring/builderror_p.h>
#include <bdforge/authoring/buildstop_p.h>
#include <bdforge/authoring/copyahead_p.h>
#include <bdforge/authoring/inputanalyses_p.h>
#include <bdforge/clpimaker/clpimaker.h>
#include <bdforge/muxer/codecinfo.h>
#include <bdforge/muxer/eventwait_p.h>
#include <bdforge/muxer/srtcues.h>
#include <bdforge/muxer/subtitle.h>
#include <bdforge/muxer/titleobject.h>
#include <bdforge/muxer/tsmuxer.h>
#include <bdforge/probe/mediainfolib_p.h>
#include <bdforge/probe/mediaprobe.h>
#include <bdforge/util/bdcodes.h>
#include <bdforge/util/filemode_p.h>
#include <bdforge/util/videotables.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <mutex>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kWaitSliceMs = 50;

// ---- video

bool videoCodingType(const QString& name, unsigned char& type) {
    if (name == QLatin1String("H.264"))
        type = BD_CODING_H264;
    else if (name == QLatin1String("VC-1"))
        type = BD_CODING_VC1;
    else if (name == QLatin1String("MPEG-2"))
        type = BD_CODING_MPEG2_VIDEO;
    else if (name.contains(QLatin1String("MPEG")))
        type = BD_CODING_MPEG1_VIDEO;
    else
        return false;
    return true;
}

// Frame-rate code of a frame-rate text: the ratios MediaInfo and tsMuxeR print,
// else a decimal number (point or comma) within 0.002 of a Blu-ray rate.
unsigned char frameRateCode(const QString& text) {
    int count = 0;
    const BD_FRAME_RATE* rates = bd_frame_rates(&count);
    for (int i = 0; i < count; ++i) {
        if (rates[i].disc && text == QLatin1String(rates[i].ratio))
            return rates[i].code;
    }

    QString number = text;
    number.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    for (int i = 0; i < count; ++i) {
        if (rates[i].disc && std::fabs(value - rates[i].value) <= 0.002)
            return rates[i].code;
    }
    return 0;
}

// ---- audio

bool audioCodingType(const QString& name, unsigned char& type) {
    struct Codec {
        const char* name;
        unsigned char type;
    };
    static const Codec codecs[] = {{"LPCM", BD_CODING_LPCM},
                                   {"AC3", BD_CODING_AC3},
                                   {"DTS", BD_CODING_DTS},
                                   {"TRUE-HD", BD_CODING_TRUEHD},
                                   {"AC3-PLUS", BD_CODING_EAC3},
                                   {"DTS-HD", BD_CODING_DTSHD},
                                   {"DTS-HD-MASTER", BD_CODING_DTSHD_MASTER},
                                   {"MPEG", BD_CODING_MPEG1_AUDIO},
                                   {"MPEG-Audio", BD_CODING_MPEG2_AUDIO},
                                   {"EAC3", BD_CODING_EAC3_SECONDARY}};
    for (const Codec& c : codecs) {
        if (name == QLatin1String(c.name)) {
            type = c.type;
            return true;
        }
    }
    return false;
}

// Presentation type from the channel count: mono, stereo, else multi-channel.
unsigned char audioFormat(int channels) {
    if (channels == 1)
        return BD_AUDIO_FORMAT_MONO;
    if (channels == 2)
        return BD_AUDIO_FORMAT_STEREO;
    return BD_AUDIO_FORMAT_MULTI;
}

// Sampling-frequency code of a rate in kHz; 97 stands for 96 kHz with a 48 kHz core.
unsigned char audioRateCode(int kHz) {
    switch (kHz) {
    case 48:
        return BD_AUDIO_RATE_48;
    case 96:
        return BD_AUDIO_RATE_96;
    case 97:
        return BD_AUDIO_RATE_96_COMBO;
    case 192:
        return BD_AUDIO_RATE_192;
    default:
        return 0;
    }
}

// Picture size that the subtitles are placed on: the title's first video track.
void pictureSize(const TitleObject& title, int& width, int& height) {
    width = 1920;
    height = 1080;
    for (int i = 0; i < title.codecInfoCount(); ++i) {
        const CodecInfo* track = title.codecInfo(i);
        if (track->codecType() == CODEC_TYPE_VIDEO) {
            width = track->width();
            height = track->height();
            return;
        }
    }
}

// ---- the stage's own bookkeeping

void endStage(void* context) {
    if (CBDMixInfo* job = static_cast<CBDMixInfo*>(context))
        job->setDispositionIndex(job->dispositionIndex() + 1);
}

// Appends one zeroed stream record; null when memory runs out.
tagPLAYLIST_STREAM* appendStream(tagPLAYLIST_VIDEO* video) {
    const size_t count = size_t(video->stream_count) + 1;
    tagPLAYLIST_STREAM* streams =
        video->streams
            ? static_cast<tagPLAYLIST_STREAM*>(
                  std::realloc(video->streams, count * sizeof(tagPLAYLIST_STREAM)))
            : static_cast<tagPLAYLIST_STREAM*>(std::calloc(1, sizeof(tagPLAYLIST_STREAM)));
    if (!streams)
        return nullptr;
    video->streams = streams;
    video->stream_count = static_cast<unsigned short>(count);
    tagPLAYLIST_STREAM* added = &streams[count - 1];
    std::memset(added, 0, sizeof *added);
    return added;
}

// One record per video and audio track, in the title's order.
int describeTracks(const TitleObject& title, tagPLAYLIST_VIDEO* video, BuildError& error,
                   bool ultraHd) {
    for (int i = 0; i < title.codecInfoCount(); ++i) {
        const CodecInfo& track = *title.codecInfo(i);
        const int type = track.codecType();
        if (type != CODEC_TYPE_VIDEO && type != CODEC_TYPE_AUDIO)
            continue;
        tagPLAYLIST_STREAM* stream = appendStream(video);
        if (!stream)
            return buildFailure(
                error, BD_BUILD_JOB_FAILED, "out-of-memory",
                QCoreApplication::translate(
                    "bdforge", "Not enough memory to describe the streams of the clip."));
        QString message;
        const int result = type != CODEC_TYPE_VIDEO ? describeAudioTrack(track, *stream, message)
                           : ultraHd ? describeUltraHdVideoTrack(track, *stream, message)
                                     : describeVideoTrack(track, *stream, message);
        if (result != 0)
            return buildFailure(error, result, message);
    }
    return 0;
}

// A clip the probe could read but that has no video has no picture for a player
// to show (and a menu no page); a file the probe cannot read is left to the
// clip-information maker, which tells why.
bool lacksVideo(const TitleObject& title) {
    if (title.codecInfoCount() == 0)
        return false;
    for (int i = 0; i < title.codecInfoCount(); ++i) {
        if (title.codecInfo(i)->codecType() == CODEC_TYPE_VIDEO)
            return false;
    }
    return true;
}

// Probes every input file into the title; the first failure ends the probe.
// With `analyses` a probe the host has already made stands for its own.
int probeFiles(TitleObject* title, const QStringList& files, BuildError& error,
               InputAnalyses* analyses = nullptr) {
    for (const QString& file : files) {
        QString message;
        const int result =
            analyses ? analyses->probe(title, file, message) : parseMedia(title, file, message);
        if (result != 0)
            return buildFailure(error, result, message, file);
    }
    return 0;
}

// Progress of the scan and the copy running side by side: their sum (0 to 200
// percent of the clip stage, whose next stage is the copy's and weighs the same)
// goes out in rising order only. The scan reports from its worker thread; until
// its clip's stage takes it (attach) it reports nothing.
struct SideBySide {
    const CBDMixInfo* job = nullptr;
    const ClpiMaker* maker = nullptr;
    void* context = nullptr;
    bool (*callback)(void*, double) = nullptr;
    std::atomic<int> scan{0};         // per mille
    std::atomic<int> copy{0};         // per mille
    std::atomic<bool> dropped{false}; // a copy ahead of its turn is to stop
    std::mutex reporting;
    int reported = -1;

    bool report() {
        std::lock_guard<std::mutex> lock(reporting);
        if (!callback)
            return !stopped();
        const int sum = scan.load() + copy.load();
        if (sum <= reported)
            return !stopped();
        reported = sum;
        return callback(context, sum / 10.0);
    }
    void attach(void* stageContext, bool (*stageCallback)(void*, double)) {
        {
            std::lock_guard<std::mutex> lock(reporting);
            context = stageContext;
            callback = stageCallback;
        }
        report(); // the stage has begun
    }
    bool stopped() const { return job && job->stopRequested(); }
    static int perMille(double percent) {
        return std::isfinite(percent) ? int(qBound(0.0, percent, 100.0) * 10.0) : 0;
    }
    // The scan's last step, writing its file, follows its last report: its share
    // is full only once it has finished.
    static bool onScan(void* self, double percent) {
        SideBySide* s = static_cast<SideBySide*>(self);
        s->scan = qMax(s->scan.load(), qMin(perMille(percent), 999));
        return s->report();
    }
    static bool onCopy(void* self, double percent) {
        SideBySide* s = static_cast<SideBySide*>(self);
        s->copy = qMax(s->copy.load(), perMille(percent));
        // A failed scan fails the clip: the copy need not go on.
        if (s->dropped || (s->maker && s->maker->isFinished() && s->maker->exitCode() != 0))
            return false;
        return s->report();
    }
};

// Removes a file the build wrote; anything else at that name (a device, a
// folder, a link put there meanwhile) stays.
void removeRegularFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(name.constData());
}

// A clip's copy into the tree on a worker thread of its own, beside the clip's
// scan, while earlier titles take their turn.
class ClipCopy : public QThread {
public:
    ClipCopy(const QString& source, const QString& target, SideBySide* progress)
        : m_source(source), m_target(target), m_progress(progress) {}
    ~ClipCopy() override { wait(); }
    ClipCopy(const ClipCopy&) = delete;
    ClipCopy& operator=(const ClipCopy&) = delete;

    const QString& target() const { return m_target; }
    // Whether the stream is complete at its target, once the thread has finished.
    bool placed() const { return m_placed; }

protected:
    void run() override {
        // A link at the stream's place is replaced, never written through.
        if (QFileInfo(m_target).isSymLink())
            QFile::remove(m_target);
        m_placed = CopyAhead::copyIntoTree(m_progress->job, m_source, m_target, m_progress,
                                           &SideBySide::onCopy);
    }

private:
    QString m_source;
    QString m_target;
    SideBySide* m_progress;
    bool m_placed = false;
};

} // namespace

// One clip's clip-information scan on its own worker thread, and its copy
// beside it when the pool starts one.
class ClipScan {
public:
    ClipScan(const QString& source, const QString& clipInfoPath, const CBDMixInfo* job)
        : m_source(source),
          m_maker(nullptr, source, clipInfoPath, &m_progress, &SideBySide::onScan, 100) {
        m_progress.job = job;
        m_progress.maker = &m_maker;
    }
    ~ClipScan() { dropCopy(); }
    ClipScan(const ClipScan&) = delete;
    ClipScan& operator=(const ClipScan&) = delete;

    const QString& source() const { return m_source; }
    // Copies the clip to `target` on a thread of its own, beside the scan.
    void startCopy(const QString& target) {
        m_copy.reset(new ClipCopy(m_source, target, &m_progress));
        m_copy->start(QThread::InheritPriority);
    }
    bool copiesTo(const QString& target) const { return m_copy && m_copy->target() == target; }
    // Waits for the copy, keeping this thread's event loop turning; true when
    // the stream is complete. The file is then the caller's.
    bool finishCopy() {
        while (!m_copy->isFinished())
            bdforge::waitForThreadSlice(m_copy.get(), kWaitSliceMs);
        m_copy->wait();
        const bool placed = m_copy->placed();
        m_copy.reset();
        return placed;
    }
    // Asks a copy not yet taken to stop at its next chunk.
    void stopCopy() {
        if (m_copy)
            m_progress.dropped = true;
    }
    // Stops a copy not yet taken and removes what it wrote. It reported
    // nothing (its clip's stage had not begun), so its share starts again.
    void dropCopy() {
        if (!m_copy)
            return;
        stopCopy();
        m_copy->wait();
        removeRegularFile(m_copy->target());
        m_copy.reset();
        m_progress.copy = 0;
        m_progress.dropped = false;
    }
    void start() { m_maker.start(QThread::InheritPriority); }
    bool finished() const { return m_maker.isFinished(); }
    bool failed() const { return m_maker.isFinished() && m_maker.exitCode() != 0; }
    SideBySide& progress() { return m_progress; }
    // Keeps this thread's event loop turning until the scan has finished.
    void waitInSlices() {
        while (!m_maker.isFinished())
            bdforge::waitForThreadSlice(&m_maker, kWaitSliceMs);
        m_maker.wait();
    }
    QString failure() const {
        const QString message = m_maker.errorString();
        return message.isEmpty() ? QCoreApplication::translate(
                                       "bdforge", "The clip information of %1 cannot be made.")
                                       .arg(QDir::toNativeSeparators(m_source))
                                 : message;
    }

private:
    QString m_source;
    SideBySide m_progress; // outlives the maker and the copy, whose threads report to it
    ClpiMaker m_maker;
    std::unique_ptr<ClipCopy> m_copy;
};

// One title's MediaInfo probe on its own worker thread. MediaInfo keeps no state
// shared between handles once it is loaded; loading is left to the calling
// thread, before any probe starts.
class TitleProbe : public QThread {
public:
    TitleProbe(const QString& source, InputAnalyses* analyses)
        : m_source(source), m_analyses(analyses) {}
    ~TitleProbe() override { wait(); }
    TitleProbe(const TitleProbe&) = delete;
    TitleProbe& operator=(const TitleProbe&) = delete;

    const TitleObject& title() const { return m_title; }
    // The probe's result, once it has finished (waitInSlices).
    int result(BuildError& error) const {
        if (m_result != 0)
            error = m_error;
        return m_result;
    }
    void waitInSlices() {
        while (!isFinished())
            bdforge::waitForThreadSlice(this, kProbeSliceMs);
        wait();
    }

protected:
    void run() override { m_result = probeFiles(&m_title, {m_source}, m_error, m_analyses); }

private:
    static const int kProbeSliceMs = 5;
    QString m_source;
    InputAnalyses* m_analyses;
    TitleObject m_title;
    int m_result = 0;
    BuildError m_error;
};

namespace {

// A file the build made itself (a prepared input in the build's private work
// folder, which holds the tree being written) needs no copy: it becomes the
// stream under a second name. A host's own files are always copied.
bool isBuildFile(const QString& source, const QString& streamPath) {
    // The stream lies in <work folder>/BDMV/STREAM.
    QDir work = QFileInfo(streamPath).absoluteDir();
    if (!work.cdUp() || !work.cdUp() || !work.dirName().startsWith(QLatin1String(".bdforge-work-")))
        return false;
    return QFileInfo(source).absoluteFilePath().startsWith(work.absolutePath() + QLatin1Char('/'));
}

} // namespace

TitleScans::TitleScans(const CBDMixInfo* job, int width) : m_job(job), m_width(qMax(1, width)) {}

TitleScans::~TitleScans() {
    // Copies not taken are of a build that failed or stopped: all of them stop
    // first, then each is waited for.
    for (Entry& entry : m_entries) {
        if (entry.scan)
            entry.scan->stopCopy();
    }
    for (Entry& entry : m_entries) {
        if (entry.probe)
            entry.probe->waitInSlices();
        if (entry.scan)
            entry.scan->waitInSlices();
    }
}

void TitleScans::add(int title, const QString& source, const QString& clipInfoPath,
                     const QString& streamPath) {
    if (title < 0)
        return;
    if (size_t(title) >= m_entries.size())
        m_entries.resize(size_t(title) + 1);
    Entry& entry = m_entries[size_t(title)];
    entry.source = source;
    entry.clipInfoPath = clipInfoPath;
    // A stream that becomes the source under a second name is linked in its turn.
    entry.madeByBuild = isBuildFile(source, streamPath);
    const bool linked = (m_job && m_job->linkStreams()) || entry.madeByBuild;
    entry.streamPath = linked ? QString() : streamPath;
}

void TitleScans::dropCopiesAfter(int title) {
    for (size_t t = size_t(qMax(0, title + 1)); t < m_entries.size(); ++t) {
        if (m_entries[t].scan)
            m_entries[t].scan->stopCopy();
    }
    for (size_t t = size_t(qMax(0, title + 1)); t < m_entries.size(); ++t) {
        if (m_entries[t].scan)
            m_entries[t].scan->dropCopy();
    }
}

void TitleScans::startFrom(int title) {
    if (m_job && m_job->stopRequested())
        return;
    const int first = qMax(0, title);
    const int last = qMin(int(m_entries.size()) - 1, title + m_width - 1);
    std::vector<Entry*> started;
    for (int t = first; t <= last; ++t) {
        Entry& entry = m_entries[size_t(t)];
        if (entry.started || entry.source.isEmpty())
            continue;
        entry.started = true;
        started.push_back(&entry);
        // Copies and scans first: they take the longest.
        entry.scan.reset(new ClipScan(entry.source, entry.clipInfoPath, m_job));
        if (!entry.streamPath.isEmpty())
            entry.scan->startCopy(entry.streamPath);
        entry.scan->start();
    }
    // MediaInfo is loaded here, before its probes start on their threads;
    // without it the titles are probed in their turn, where the failure is
    // reported.
    if (started.empty() || !mediainfo::load())
        return;
    for (Entry* entry : started) {
        // Files the build made itself are nobody's to keep results of.
        InputAnalyses* analyses = m_job && !entry->madeByBuild ? m_job->inputAnalyses() : nullptr;
        entry->probe.reset(new TitleProbe(entry->source, analyses));
        entry->probe->start(QThread::InheritPriority);
    }
}

std::unique_ptr<TitleProbe> TitleScans::takeProbe(int title, const QString& source) {
    if (title < 0 || size_t(title) >= m_entries.size())
        return nullptr;
    Entry& entry = m_entries[size_t(title)];
    if (!entry.probe || entry.source != source)
        return nullptr;
    return std::move(entry.probe);
}

std::unique_ptr<ClipScan> TitleScans::take(int title, const QString& source,
                                           const QString& clipInfoPath) {
    if (title < 0 || size_t(title) >= m_entries.size())
        return nullptr;
    Entry& entry = m_entries[size_t(title)];
    if (!entry.scan || entry.source != source || entry.clipInfoPath != clipInfoPath)
        return nullptr;
    return std::move(entry.scan);
}

namespace {

// The scan alone: nothing else reads the file.
int scanAlone(ClipScan& scan, void* context, bool (*callback)(void*, double), BuildError& error) {
    scan.progress().attach(context, callback);
    scan.waitInSlices();
    if (scan.failed())
        return buildFailure(error, BD_BUILD_JOB_FAILED, "clip-info-failed", scan.failure(),
                            scan.source());
    scan.progress().scan = 1000;
    scan.progress().report();
    return 0;
}

// The stage's private scratch folder: made exclusively (a folder, a file or a
// link already at that name is an error, never reused) and readable by this
// user only; removed with whatever is left in it however the stage ends. Links
// in it are removed as links.
class ScratchFolder {
public:
    explicit ScratchFolder(const QString& path) : m_path(path) {
        m_made = !path.isEmpty() && ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
    }
    ~ScratchFolder() {
        if (m_made)
            QDir(m_path).removeRecursively();
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return m_made; }
    QString file(const QString& name) const {
        return QDir::toNativeSeparators(m_path + QLatin1Char('/') + name);
    }

private:
    QString m_path;
    bool m_made = false;
};

// Text subtitle lines whose SRT runs past the end of `video` get a copy in the
// scratch folder without the cues past it (they would stretch the title). The
// job gets a warning for each file cut. 0, or a result code with `error` set.
int trimTextSubtitles(QStringList& lines, const QString& video, const ScratchFolder& scratch,
                      void* context, BuildError& error) {
    static const QString codec = QStringLiteral("S_TEXT/UTF8");
    qint64 lengthMs = -2; // read once, when a line needs it
    for (int i = 0; i < lines.size(); ++i) {
        QString& line = lines[i];
        if (!line.trimmed().startsWith(codec))
            continue;
        const int open = line.indexOf(QLatin1Char('"'));
        const int close = open < 0 ? -1 : line.indexOf(QLatin1Char('"'), open + 1);
        if (close < 0)
            continue;
        const QString file = line.mid(open + 1, close - open - 1);
        if (!file.endsWith(QLatin1String(".srt"), Qt::CaseInsensitive) ||
            file.contains(QLatin1Char('+')))
            continue;
        if (lengthMs == -2) {
            // From the plan the check or the build made of the title, where there is one.
            CBDMixInfo* job = static_cast<CBDMixInfo*>(context);
            lengthMs = InputAnalysesAccess::lengthMs(job ? job->inputAnalyses() : nullptr, video);
        }
        if (lengthMs < 0)
            return 0;
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            continue; // tsMuxeR reports it
        SrtTrim trim;
        const QByteArray trimmed = trimSrtCues(in.readAll(), lengthMs, &trim);
        if (trim.dropped == 0 && trim.shortened == 0)
            continue;
        const QString copy = scratch.file(QStringLiteral("subtitle%1.srt").arg(i));
        QFile out(copy);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            out.write(trimmed) != trimmed.size() || !out.flush())
            return buildFailure(
                error, BD_BUILD_SCRATCH_FAILED, "subtitles-not-written",
                QCoreApplication::translate("bdforge", "Can not write the trimmed subtitles %1.")
                    .arg(QDir::toNativeSeparators(copy)),
                file);
        out.close();
        line.replace(open + 1, close - open - 1, copy);
        if (CBDMixInfo* job = static_cast<CBDMixInfo*>(context))
            job->addWarning(srtTrimText(file, trim, video, lengthMs));
    }
    return 0;
}

// The stage's own muxer and title, released however the stage ends.
class StageTitle {
public:
    explicit StageTitle(const QString& temporaryDir) {
        m_muxer.setTemporaryDir(temporaryDir);
        renew();
    }
    ~StageTitle() { m_muxer.deleteTitleObject(m_title); }
    StageTitle(const StageTitle&) = delete;
    StageTitle& operator=(const StageTitle&) = delete;

    TitleObject* title() const { return m_title; }
    // Drops the title and its tracks and starts a new, empty one.
    void renew() {
        if (m_title)
            m_muxer.deleteTitleObject(m_title);
        m_title = m_muxer.addTitleObject();
        m_muxer.setCurrentTitleObject(m_title);
    }
    bool copyFile(const QString& source, const QString& target, void* context,
                  bool (*callback)(void*, double)) {
        return m_muxer.myCopyFile(source, target, context, callback);
    }
    // A copy into the tree of the build `job`: one made ahead when there is one.
    bool copyIntoTree(const CBDMixInfo* job, const QString& source, const QString& target,
                      void* context, bool (*callback)(void*, double)) {
        const int ahead = CopyAhead::place(job, source, target, context, callback);
        return ahead != 0 ? ahead > 0 : copyFile(source, target, context, callback);
    }

private:
    TSMuxer m_muxer;
    TitleObject* m_title = nullptr;
};

// tsMuxeR makes its output with a mode of its own choosing; in the disc it
// gets the mode of every other file there.
bool placeMuxedStream(const QString& scratch, const QString& target) {
    QFile::remove(target);
    if (!QFile::rename(scratch, target))
        return false;
    ::chmod(QFile::encodeName(target).constData(), newFileMode());
    return true;
}

// The subtitled stream lies in the scratch folder: move it into BDMV/STREAM.
// Should the two places lie on different file systems, copy instead.
bool moveStreamFile(StageTitle& stage, const QString& scratch, const QString& target, void* context,
                    bool (*callback)(void*, double)) {
    if (placeMuxedStream(scratch, target)) {
        if (callback)
            callback(context, 100.0);
        return true;
    }
    const bool copied = stage.copyFile(scratch, target, context, callback);
    QFile::remove(scratch);
    return copied;
}

// Where source and destination share a file system, the stream can be the
// source itself under a second name.
bool linkStreamFile(const QString& source, const QString& target) {
    if (QFileInfo(target).isSymLink())
        QFile::remove(target);
    return ::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) ==
           0;
}

// The clip-information scan on its worker thread while this thread copies the
// same file into the disc: the slower reader finds the faster one's pages in
// the cache, so the file is read from disk once. The first failure is the one
// reported: a scan that fails stops the copy, whose partial file is removed; a
// copy that breaks off while writing (a full disk) is named even when the scan
// then fails too for want of room.
int scanWhileCopying(StageTitle& stage, ClipScan& scan, const QString& streamPath, void* context,
                     bool (*callback)(void*, double), BuildError& error, bool& placed,
                     TitleScans* scans, int title) {
    SideBySide& progress = scan.progress();
    progress.attach(context, callback);
    if (scan.copiesTo(streamPath)) {
        placed = scan.finishCopy();
        // Copied ahead of its turn, beside later titles, the stream may have
        // lost a race for room with them: once they are gone, it is copied
        // again as it would have been with the titles one after the other.
        if (!placed && !scan.failed() && !progress.stopped()) {
            if (scans)
                scans->dropCopiesAfter(title);
            placed = stage.copyIntoTree(static_cast<const CBDMixInfo*>(context), scan.source(),
                                        streamPath, &progress, &SideBySide::onCopy);
        }
    } else {
        placed = stage.copyIntoTree(static_cast<const CBDMixInfo*>(context), scan.source(),
                                    streamPath, &progress, &SideBySide::onCopy);
    }
    // A source that cannot be read fails the scan too, which tells why; a copy
    // that broke off while writing failed first.
    const bool copyFailedFirst =
        !placed && !scan.failed() && !progress.stopped() && QFileInfo(streamPath).size() > 0;
    scan.waitInSlices();
    if (copyFailedFirst)
        return 0; // the caller reports the copy
    if (scan.failed()) {
        QFile::remove(streamPath);
        placed = false;
        return buildFailure(error, BD_BUILD_JOB_FAILED, "clip-info-failed", scan.failure(),
                            scan.source());
    }
    progress.scan = 1000;
    progress.report();
    return 0;
}

// The scan the pool started for this title, or one started now. A scan of
// its own reports to the stage from its start, so its first figure is the
// stage's beginning however fast the scan runs.
std::unique_ptr<ClipScan> clipScan(TitleScans* scans, int title, const QString& source,
                                   const QString& clipInfoPath, void* context,
                                   bool (*callback)(void*, double)) {
    std::unique_ptr<ClipScan> scan = scans ? scans->take(title, source, clipInfoPath) : nullptr;
    if (!scan) {
        scan.reset(new ClipScan(source, clipInfoPath, static_cast<const CBDMixInfo*>(context)));
        scan->progress().attach(context, callback);
        scan->start();
    }
    return scan;
}

} // namespace

// ---- subtitle lines

QString turnBottomOffset(QString line, int height) {
    static const QString key = QStringLiteral("bottom-offset=");
    const int start = line.indexOf(key);
    if (start < 0)
        return line;
    const int valueStart = start + key.size();
    const int comma = line.indexOf(QLatin1Char(','), valueStart);
    if (comma < 0)
        return line;
    bool ok = false;
    const int value = line.mid(valueStart, comma - valueStart).trimmed().toInt(&ok);
    if (!ok)
        return line;
    line.replace(valueStart, comma - valueStart, QString::number(height - value));
    return line;
}

namespace {

int describeVideo(const CodecInfo& track, tagPLAYLIST_STREAM& stream, QString& message,
                  bool ultraHd) {
    // HEVC, and 2160 lines with it, only an Ultra HD disc carries.
    const bool hevc = ultraHd && track.displayName() == QLatin1String("HEVC");
    if (hevc)
        stream.coding_type = BD_CODING_HEVC;
    if (!hevc && !videoCodingType(track.displayName(), stream.coding_type)) {
        message = QCoreApplication::translate("bdforge", "Unknown video codec(%1).")
                      .arg(track.displayName());
        return BD_BUILD_BAD_VIDEO_CODEC;
    }
    stream.width = static_cast<unsigned int>(track.width());
    stream.height = static_cast<unsigned int>(track.height());
    // 720 pixels wide at a height other than 480 or 576 has no format code
    // either; a playlist cannot describe it, so it fails like any other size.
    // Only a scan known to be interlaced gets the interlaced code, as in the
    // clip information, so that playlist and clip agree on unknown scans.
    const bool interlaced = track.scanningText() == QLatin1String("i");
    stream.format = hevc ? bd_video_format_code_uhd(track.width(), track.height(), interlaced)
                         : bd_video_format_code(track.width(), track.height(), interlaced);
    if (stream.format == 0) {
        message = QCoreApplication::translate("bdforge", "Unknown video format(%1x%2).")
                      .arg(track.width())
                      .arg(track.height());
        return BD_BUILD_BAD_VIDEO_FORMAT;
    }
    stream.rate = frameRateCode(track.fpsText());
    if (stream.rate == 0) {
        message = QCoreApplication::translate("bdforge", "Unknown video framerate(%1)")
                      .arg(track.fpsText());
        return BD_BUILD_BAD_FRAME_RATE;
    }
    return 0;
}

} // namespace

int describeVideoTrack(const CodecInfo& track, tagPLAYLIST_STREAM& stream, QString& message) {
    return describeVideo(track, stream, message, false);
}

int describeUltraHdVideoTrack(const CodecInfo& track, tagPLAYLIST_STREAM& stream,
                              QString& message) {
    return describeVideo(track, stream, message, true);
}

int describeAudioTrack(const CodecInfo& track, tagPLAYLIST_STREAM& stream, QString& message) {
    if (!audioCodingType(track.displayName(), stream.coding_type)) {
        message = QCoreApplication::translate("bdforge", "Unknown audio codec(%1)")
                      .arg(track.displayName());
        return BD_BUILD_BAD_AUDIO_CODEC;
    }
    stream.format = audioFormat(track.channels());
    stream.rate = audioRateCode(track.samplerate());
    if (stream.rate == 0) {
        message = QCoreApplication::translate("bdforge", "Unknown audio samplerate(%1)")
                      .arg(track.samplerate());
        return BD_BUILD_BAD_SAMPLE_RATE;
    }
    const QByteArray lang =
        track.lang().isEmpty() ? QByteArrayLiteral("eng") : track.lang().toLatin1().left(3);
    std::memset(stream.lang, 0, sizeof stream.lang);
    std::memcpy(stream.lang, lang.constData(), size_t(lang.size()));
    return 0;
}

QStringList fillSubtitleSize(const QStringList& lines, int width, int height) {
    const QString widthField = QStringLiteral("video-width=%1,").arg(width);
    const QString heightField = QStringLiteral("video-height=%1,").arg(height);
    QStringList filled;
    filled.reserve(lines.size());
    for (QString line : lines) {
        line.replace(QLatin1String("video-width=,"), widthField);
        line.replace(QLatin1String("video-height=,"), heightField);
        filled.append(line);
    }
    return filled;
}

QStringList fillSubtitlePlaceholders(const QStringList& lines, int width, int height) {
    QStringList filled = fillSubtitleSize(lines, width, height);
    for (QString& line : filled)
        line = turnBottomOffset(line, height);
    return filled;
}

int createTempBDMovieAndGetClpiM2ts(const QString& scratchPath,
                                    QVector<QPair<QString, QString>>& files,
                                    const QString& clipInfoPath, const QString& streamPath,
                                    tagPLAYLIST_VIDEO* video, void* context,
                                    bool (*callback)(void*, double), QString& message,
                                    QStringList& subtitles) {
    ClipStage clip;
    clip.scratchPath = scratchPath;
    for (const auto& file : files)
        clip.inputs.append(file.first);
    clip.hostSubtitles = subtitles;
    clip.clipInfoPath = clipInfoPath;
    clip.streamPath = streamPath;
    clip.video = video;
    clip.context = context;
    clip.callback = callback;
    const int result = bringClipIntoTree(clip);
    message = clip.error.text;
    return result;
}

namespace {

enum class Placement { Named, MovedForImage, Moved, Linked, Copied };

// The stage's work on one clip: its scratch folder, its own muxer and title,
// and the clip's video file as it goes from input to stream file.
class ClipRun {
public:
    explicit ClipRun(ClipStage& clip)
        : m_clip(clip), m_scratch(clip.scratchPath),
          m_stage(QFileInfo(clip.scratchPath).absoluteFilePath()), m_inputs(clip.inputs),
          m_videoFile(clip.inputs.value(0)) {}

    int run();

private:
    CBDMixInfo* job() const { return static_cast<CBDMixInfo*>(m_clip.context); }
    int stopped() { return buildStoppedFailure(m_clip.error); }
    int probe();
    int addSubtitles();
    Placement placement() const;
    int scanAndPlace(Placement how);

    ClipStage& m_clip;
    ScratchFolder m_scratch;
    StageTitle m_stage;
    QStringList m_inputs;
    QString m_videoFile;
    // The probe the pool ran for this title, if any, stands for the stage's own.
    std::unique_ptr<TitleProbe> m_early;
    bool m_subtitled = false; // the video file is the stream muxed in the scratch folder

    const TitleObject& probed() const {
        return m_early && !m_subtitled ? m_early->title() : *m_stage.title();
    }
};

int ClipRun::probe() {
    ClipStage& c = m_clip;
    if (c.scans && m_inputs.size() == 1 && !c.hasSubtitles())
        m_early = c.scans->takeProbe(c.title, m_videoFile);
    int result = 0;
    if (m_early) {
        m_early->waitInSlices();
        result = m_early->result(c.error);
    } else {
        // A file the build made itself is nobody's to keep results of.
        const CBDMixInfo* build = job();
        result = probeFiles(
            m_stage.title(), m_inputs, c.error,
            build && !isBuildFile(m_videoFile, c.streamPath) ? build->inputAnalyses() : nullptr);
    }
    if (result == 0 && buildStopped(c.context))
        return stopped();
    if (result != 0)
        return result;
    if (lacksVideo(probed())) {
        return buildFailure(
            c.error, BD_BUILD_BAD_VIDEO_CODEC, "no-video-stream",
            QCoreApplication::translate("bdforge", "No video stream in media file \"%1\".")
                .arg(QDir::toNativeSeparators(m_videoFile)),
            m_videoFile);
    }
    return 0;
}

// tsMuxeR writes the subtitled title into the scratch folder, never over the
// input; the ".m2ts" ending makes it write one stream file. From then on the
// clip is that stream, probed afresh.
int ClipRun::addSubtitles() {
    ClipStage& c = m_clip;
    const QString scratchStream =
        m_scratch.file(QFileInfo(c.streamPath).completeBaseName() + QStringLiteral(".m2ts"));
    QStringList meta = m_stage.title()->getMetaLines();
    if (!meta.isEmpty())
        meta[0].remove(QStringLiteral(" --blu-ray"));
    int width = 0;
    int height = 0;
    pictureSize(*m_stage.title(), width, height);
    // The job's own lines first, then the host's of the call.
    QStringList lines = c.subtitles + c.hostSubtitles;
    int result = trimTextSubtitles(lines, m_videoFile, m_scratch, c.context, c.error);
    if (result != 0)
        return result;
    meta += fillSubtitleSize(lines.mid(0, c.subtitles.size()), width, height);
    meta += fillSubtitlePlaceholders(lines.mid(c.subtitles.size()), width, height);

    Subtitle muxing(scratchStream, meta, c.context, c.callback, QFileInfo(m_videoFile).size());
    if (CBDMixInfo* build = job())
        QObject::connect(build, &CBDMixInfo::stopping, &muxing, &Subtitle::terminate);
    if (muxing.execute() != 0) {
        if (buildStopped(c.context))
            return stopped();
        return buildFailure(c.error, BD_BUILD_JOB_FAILED, "subtitle-job-failed",
                            muxing.errorString(), m_videoFile);
    }
    m_subtitled = true;
    endStage(c.context);

    m_videoFile = muxing.targetFile();
    m_inputs.first() = m_videoFile;
    m_stage.renew();
    return probeFiles(m_stage.title(), m_inputs, c.error);
}

// How the video file becomes the stream file: an image build only names it
// (a subtitled stream, made by the build, still takes its place in the tree);
// a subtitled stream is moved out of the scratch folder; a stream the job links
// is the input under a second name; any other is copied beside its scan.
Placement ClipRun::placement() const {
    const ClipStage& c = m_clip;
    if (c.sources)
        return m_subtitled ? Placement::MovedForImage : Placement::Named;
    if (m_subtitled)
        return Placement::Moved;
    const CBDMixInfo* build = job();
    if (((build && build->linkStreams()) || isBuildFile(m_videoFile, c.streamPath)) &&
        linkStreamFile(m_videoFile, c.streamPath))
        return Placement::Linked;
    return Placement::Copied;
}

int ClipRun::scanAndPlace(Placement how) {
    ClipStage& c = m_clip;
    bool placed = false;
    const std::unique_ptr<ClipScan> scan =
        clipScan(m_subtitled ? nullptr : c.scans, c.title, m_videoFile, c.clipInfoPath, c.context,
                 c.callback);
    int result = 0;
    if (how == Placement::Copied) {
        result = scanWhileCopying(m_stage, *scan, c.streamPath, c.context, c.callback, c.error,
                                  placed, c.scans, c.title);
    } else {
        // Moving, linking or leaving the stream to the image reads nothing: the
        // scan runs alone.
        result = scanAlone(*scan, c.context, c.callback, c.error);
    }
    // The scan cannot be broken off; a stop asked for meanwhile lands here.
    if (buildStopped(c.context))
        return stopped();
    if (result != 0)
        return result;
    endStage(c.context);

    const auto failure = [&] {
        return buildFailure(
            c.error, BD_BUILD_STREAM_FILE_FAILED, "stream-file-failed",
            QCoreApplication::translate("bdforge", "Can not copy the stream file %1 to %2.")
                .arg(QDir::toNativeSeparators(m_videoFile), QDir::toNativeSeparators(c.streamPath)),
            c.streamPath);
    };
    switch (how) {
    case Placement::Named:
        c.sources->files.append(qMakePair(c.streamPath, m_videoFile));
        return 0;
    case Placement::MovedForImage:
        // The scratch folder goes when the stage ends: a rename, no copy, and
        // the image takes the stream with the tree. No progress stage of its own.
        if (!placeMuxedStream(m_videoFile, c.streamPath))
            return failure();
        return 0;
    case Placement::Moved:
        placed = moveStreamFile(m_stage, m_videoFile, c.streamPath, c.context, c.callback);
        break;
    case Placement::Linked:
        placed = true;
        if (c.callback)
            c.callback(c.context, 100.0);
        break;
    case Placement::Copied:
        break;
    }
    if (buildStopped(c.context))
        return stopped();
    if (!placed)
        return failure();
    endStage(c.context);
    return 0;
}

int ClipRun::run() {
    ClipStage& c = m_clip;
    if (!m_scratch.made()) {
        return buildFailure(
            c.error, BD_BUILD_SCRATCH_FAILED, "scratch-failed",
            QCoreApplication::translate("bdforge", "Can not make the scratch folder %1.")
                .arg(QDir::toNativeSeparators(c.scratchPath)),
            c.scratchPath);
    }
    int result = probe();
    if (result == 0 && c.hasSubtitles())
        result = addSubtitles();
    if (result == 0)
        result = describeTracks(probed(), c.video, c.error, c.ultraHd);
    if (result != 0 && c.error.file.isEmpty())
        c.error.file = m_inputs.value(0);
    if (result != 0)
        return result;

    // A link at the stream's place is replaced, never written through.
    if (QFileInfo(c.streamPath).isSymLink())
        QFile::remove(c.streamPath);
    return scanAndPlace(placement());
}

} // namespace

int bringClipIntoTree(ClipStage& clip) {
    if (clip.inputs.isEmpty() || !clip.video) {
        return buildFailure(clip.error, BD_BUILD_BAD_VIDEO_CODEC, "no-video-file",
                            QCoreApplication::translate("bdforge", "No video file is given for %1.")
                                .arg(QDir::toNativeSeparators(clip.streamPath)));
    }
    if (buildStopped(clip.context)) {
        return buildStoppedFailure(clip.error);
    }
    ClipRun run(clip);
    return run.run();
}
