/*
 * Answers questions about an input file from kept results as long as the file still looks as it
 * did when it was read. Each lookup stamps the file first, then compares that stamp with the kept
 * one under the store's lock. On a miss the analysis runs without the lock, the file is stamped
 * again, and the result is stored only if both stamps agree. Plans are found by path bytes plus
 * settings, probes by file name alone. Failures are kept like successes, with their code and
 * message.
 */
#include <bdforge/authoring/inputanalyses.h>

#include <bdforge/authoring/inputanalyses_p.h>

#include <bdforge/muxer/srtcues.h>
#include <bdforge/probe/mediaprobe.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace {

// One file as it is now; `exists` false for a file that is not there.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0; // nanoseconds
    long long changed = 0;  // nanoseconds: a rewrite that keeps the modification time shows here

    // Two missing files compare equal because both keep the default fields. A clip information
    // file that was absent and still is therefore does not spoil a match.
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// Whole seconds and the remainder are joined, so 2 s and 5 ns give 2000000005. Two writes within
// one second can then still be told apart.
long long nanoseconds(const struct timespec& t) {
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// stat follows links, so the stamp describes the target and changes when a link is pointed
// elsewhere. An empty name or a failing stat gives the default stamp, with `exists` false.
FileStamp stampOf(const QByteArray& name) {
    FileStamp s;
    struct stat st;
    if (name.isEmpty() || ::stat(name.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    return s;
}

// The file and, for the probe, the clip information it may take its languages
// from (CLIPINF/<name>.clpi beside its folder, <name>.clpi beside it).
std::vector<FileStamp> stampsOf(const QString& path, bool withClipInfo) {
    // The file itself has to come first: keepable() looks at the front stamp to see whether there
    // was a file at all.
    std::vector<FileStamp> stamps{stampOf(QFile::encodeName(path))};
    if (withClipInfo) {
        // baseName() ends at the first dot. For /disc/BDMV/STREAM/00001.m2ts the two candidates
        // are /disc/BDMV/CLIPINF/00001.clpi and /disc/BDMV/STREAM/00001.clpi.
        const QFileInfo media(path);
        const QString base = media.baseName() + QLatin1String(".clpi");
        stamps.push_back(stampOf(QFile::encodeName(
            QDir(media.absolutePath()).filePath(QStringLiteral("../CLIPINF/") + base))));
        stamps.push_back(stampOf(QFile::encodeName(QDir(media.absolutePath()).filePath(base))));
    }
    return stamps;
}

// Only a regular file that stayed as it was while it was read is kept.
bool keepable(const std::vector<FileStamp>& before, const std::vector<FileStamp>& after) {
    // A result for a missing file is not kept, so the next call looks for the file again.
    return !before.empty() && before.front().exists && before == after;
}

struct PlanEntry {
    std::vector<FileStamp> stamps;
    PrepareSettings settings;
    bool requireVideo = true;
    bool withClip = false; // the extras hold the clip view
    int code = 0;
    MediaPlan plan;
    std::string message;
    prep::PlanExtras extras;
};

struct ProbeEntry {
    std::vector<FileStamp> stamps;
    int code = 0;
    std::vector<CodecInfo> tracks;
    QString message;
};

} // namespace

// One lock guards both maps. The plans need a multimap because one path can be planned under
// different settings, or with and without the demand for video.
struct InputAnalyses::Store {
    mutable std::mutex lock;
    std::multimap<std::string, PlanEntry> plans; // by path, one per settings
    std::map<QString, ProbeEntry> probes;
};

InputAnalyses::InputAnalyses() : d(new Store) {}

// Defined here because unique_ptr needs the complete Store to delete it, and the header only
// declares it.
InputAnalyses::~InputAnalyses() = default;

int InputAnalyses::plan(const std::string& path, const PrepareSettings& settings, bool requireVideo,
                        MediaPlan* plan, std::string* message) {
    return InputAnalysesAccess::planWith(this, path, settings, requireVideo, false, plan, message,
                                         nullptr);
}

int InputAnalysesAccess::planWithClipView(InputAnalyses* analyses, const std::string& path,
                                          const PrepareSettings& settings, bool requireVideo,
                                          MediaPlan* plan, std::string* message,
                                          prep::ClipView* clip) {
    prep::PlanExtras extras;
    const int code = planWith(analyses, path, settings, requireVideo, true, plan, message, &extras);
    *clip = extras.clip;
    return code;
}

// The plan kept for `path`, or planned now and kept; a kept plan without the
// clip view is planned again when the view is wanted.
int InputAnalysesAccess::planWith(InputAnalyses* analyses, const std::string& path,
                                  const PrepareSettings& settings, bool requireVideo, bool wantClip,
                                  MediaPlan* plan, std::string* message, prep::PlanExtras* extras) {
    // Without a store the planner is called directly. It still needs somewhere to put its extras
    // when the caller wants none, hence the local one.
    if (!analyses) {
        prep::PlanExtras own;
        return prep::planMediaWithExtras(path, settings, requireVideo, plan, message,
                                         extras ? extras : &own, wantClip);
    }
    InputAnalyses::Store& d = *analyses->d;
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    // Stamped before planning starts, so that a change during the read shows as a difference
    // afterwards.
    const std::vector<FileStamp> before = stampsOf(name, false);
    {
        // The lock covers the search only. Planning can take long, and holding the lock through it
        // would make other threads wait for unrelated files.
        std::lock_guard<std::mutex> guard(d.lock);
        const auto range = d.plans.equal_range(path);
        for (auto it = range.first; it != range.second; ++it) {
            const PlanEntry& e = it->second;
            if (e.settings != settings || e.requireVideo != requireVideo)
                continue;
            // The storing loop below keeps at most one entry per settings and requireVideo, so
            // once that entry turns out stale or lacks the clip view, searching on is pointless.
            if (e.stamps != before || (wantClip && !e.withClip))
                break;
            *plan = e.plan;
            if (e.code != 0)
                *message = e.message;
            if (extras)
                *extras = e.extras;
            return e.code;
        }
    }
    std::string text;
    PlanEntry entry;
    // The text goes to a local first, so the caller's message is written only on failure, just as
    // for a kept plan.
    const int code = prep::planMediaWithExtras(path, settings, requireVideo, plan, &text,
                                               &entry.extras, wantClip);
    if (code != 0)
        *message = text;
    if (extras)
        *extras = entry.extras;
    // The caller still gets this result when the file changed meanwhile; it is just not stored.
    if (!keepable(before, stampsOf(name, false)))
        return code;
    entry.stamps = before;
    entry.settings = settings;
    entry.requireVideo = requireVideo;
    entry.withClip = wantClip;
    entry.code = code;
    entry.plan = *plan;
    entry.message = text;
    std::lock_guard<std::mutex> guard(d.lock);
    // Searched again because another thread may have stored the same plan while the lock was free.
    // Replacing in place keeps one entry per settings and requireVideo.
    const auto range = d.plans.equal_range(path);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.settings == settings && it->second.requireVideo == requireVideo) {
            // A plan made beside this one with the clip view is not replaced by one without.
            if (!(it->second.withClip && !wantClip && it->second.stamps == entry.stamps))
                it->second = entry;
            return code;
        }
    }
    d.plans.emplace(path, entry);
    return code;
}

qint64 InputAnalysesAccess::lengthMs(InputAnalyses* analyses, const QString& path) {
    // A kept plan read the file with the same analysis; relative names are left
    // to FFmpeg's own reading of them.
    if (analyses && path.startsWith(QLatin1Char('/'))) {
        InputAnalyses::Store& d = *analyses->d;
        // Encoded like the path bytes that plan() is given, otherwise the key would not match.
        const std::string key = QFile::encodeName(path).toStdString();
        const std::vector<FileStamp> now = stampsOf(path, false);
        std::lock_guard<std::mutex> guard(d.lock);
        const auto range = d.plans.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            const PlanEntry& e = it->second;
            // The settings are not compared: the length belongs to the file, so a successful plan
            // under other settings serves as well.
            if (e.code != 0 || e.stamps != now)
                continue;
            const int64_t duration = e.extras.duration;
            // Microseconds to milliseconds: 90500000 becomes 90500. An unknown or non-positive
            // duration gives -1 at once, without reading the file again.
            return duration != AV_NOPTS_VALUE && duration > 0
                       ? av_rescale(duration, 1000, AV_TIME_BASE)
                       : -1;
        }
    }
    return mediaLengthMs(path);
}

int InputAnalyses::probe(TitleObject* title, const QString& fileName, QString& message) {
    const std::vector<FileStamp> before = stampsOf(fileName, true);
    {
        std::lock_guard<std::mutex> guard(d->lock);
        const auto it = d->probes.find(fileName);
        if (it != d->probes.end() && it->second.stamps == before) {
            // The title gets new copies, so the kept tracks stay untouched by what is done to the
            // title later.
            for (const CodecInfo& track : it->second.tracks)
                title->addCodecInfo(new CodecInfo(track));
            if (it->second.code != 0)
                message = it->second.message;
            return it->second.code;
        }
    }
    // The title may already hold tracks of other files. With 2 there before and 3 found now, only
    // indexes 2 to 4 are kept for this file.
    const int first = title->codecInfoCount();
    const int code = parseMedia(title, fileName, message);
    // Without MediaInfo there is nothing found to keep.
    if (code == MEDIA_PROBE_NO_MEDIAINFO || !keepable(before, stampsOf(fileName, true)))
        return code;
    ProbeEntry entry;
    entry.stamps = before;
    entry.code = code;
    for (int i = first; i < title->codecInfoCount(); ++i)
        entry.tracks.push_back(*title->codecInfo(i));
    if (code != 0)
        entry.message = message;
    std::lock_guard<std::mutex> guard(d->lock);
    // If two threads probed the same file at once, the later result replaces the earlier one.
    d->probes[fileName] = entry;
    return code;
}

// A file that was both planned and probed counts twice, and so does one planned under two
// settings.
int InputAnalyses::size() const {
    std::lock_guard<std::mutex> guard(d->lock);
    return int(d->plans.size() + d->probes.size());
}

void InputAnalyses::clear() {
    std::lock_guard<std::mutex> guard(d->lock);
    d->plans.clear();
    d->probes.clear();
}
