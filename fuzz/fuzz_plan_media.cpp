// The preparation planner on damaged media files: planMedia reads the file by
// its path, so every input is written to a file of its own in a private folder.
// The first byte picks the file's suffix (FFmpeg weighs it where the content
// alone says little) and the planner's settings; the rest is the file. Whatever
// the bytes, the planner ends with one of its result codes, and a plan it
// returns holds together: one video stream kept, PIDs unique and given to the
// kept streams only, a converted video in a format the disc carries.

#include "fuzz_support.h"

#include <bdforge/prepare/mediaplan.h>
#include <bdforge/util/bdcodes.h>

#include <QDir>
#include <QSet>

extern "C" {
#include <libavutil/log.h>
}

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The suffix index is the first byte masked with 7, so the table needs exactly eight entries; the
// empty last one leaves the file without a suffix.
const char* const kSuffixes[] = {".mp4", ".mkv", ".ts", ".m2ts", ".png", ".jpg", ".mov", ""};

// A folder only this process can enter; memory-backed where the machine has it.
const std::string& workDir() {
    // The lambda runs once, on the first call, and later calls return the same string. The folder
    // is therefore made once per process and shared by all inputs.
    static const std::string dir = [] {
        std::string pattern =
            (QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm"
                                                       : QDir::tempPath().toStdString()) +
            "/fuzz_plan_media-XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer, and the pattern is the real folder name afterwards.
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, QString::fromLocal8Bit(std::strerror(errno)));
        return pattern;
    }();
    return dir;
}

// One write may take only part of the data, so the loop moves on by what was taken until nothing
// is left. A size of zero succeeds without writing.
bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too: retrying a write that makes no progress could loop for
        // ever.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

QString text(const std::string& s) {
    return fuzz::visible(QString::fromStdString(s));
}

void checkPlan(const MediaPlan& plan, const std::string& path, bool requireVideo) {
    FUZZ_CHECK(plan.path == path, text(plan.path));
    FUZZ_CHECK(!plan.container.empty(), QString());
    FUZZ_CHECK(std::isfinite(plan.duration) && plan.duration >= 0, QString::number(plan.duration));
    QSet<int> pids;
    int kept = 0;
    for (size_t i = 0; i < plan.streams.size(); ++i) {
        const StreamPlan& s = plan.streams[i];
        // The index has to match the position, because videoStream is compared with positions here
        // and later used to subscript the list.
        FUZZ_CHECK(s.index == int(i), QString::number(s.index));
        FUZZ_CHECK(!s.reason.empty(), QStringLiteral("stream %1 without a reason").arg(i));
        FUZZ_CHECK(s.language.empty() || s.language.size() == 3, text(s.language));
        if (s.action == StreamAction::Drop) {
            FUZZ_CHECK(s.pid == 0,
                       QStringLiteral("dropped stream %1 has PID %2").arg(i).arg(s.pid));
            FUZZ_CHECK(int(i) != plan.videoStream, QStringLiteral("the kept video is dropped"));
            continue;
        }
        ++kept;
        FUZZ_CHECK(s.kind != StreamKind::Other, QStringLiteral("stream %1 kept").arg(i));
        FUZZ_CHECK(!s.result.empty(), QStringLiteral("stream %1 kept as nothing").arg(i));
        // PIDs have 13 bits; 0 belongs to the program association table and 0x1FFF to null
        // packets, so neither can carry a kept stream.
        FUZZ_CHECK(s.pid > 0 && s.pid < 0x1FFF && !pids.contains(s.pid),
                   QStringLiteral("stream %1: PID 0x%2").arg(i).arg(s.pid, 0, 16));
        pids.insert(s.pid);
        // Only one position can equal videoStream, so a second kept video fails here even if its
        // PID is unique.
        if (s.kind == StreamKind::Video)
            FUZZ_CHECK(int(i) == plan.videoStream && s.pid == BD_PID_VIDEO,
                       QStringLiteral("a second video stream %1 is kept").arg(i));
    }
    if (requireVideo)
        FUZZ_CHECK(plan.videoStream >= 0, QStringLiteral("no video, and still planned"));
    // A negative videoStream means the plan has no video, which is accepted only when the caller
    // did not require one.
    if (plan.videoStream >= 0) {
        FUZZ_CHECK(size_t(plan.videoStream) < plan.streams.size() &&
                       plan.streams[size_t(plan.videoStream)].kind == StreamKind::Video,
                   QString::number(plan.videoStream));
        const StreamPlan& v = plan.streams[size_t(plan.videoStream)];
        FUZZ_CHECK(plan.videoConverted == (v.action == StreamAction::Convert), QString());
        const BdVideoFormat& f = plan.videoFormat;
        // Only a converted video must have a legal format here; a copied one keeps its own. The
        // picture may be smaller than the frame: 1440x1080 fits in 1920x1080, while 1920x1088
        // fails on its height.
        if (plan.videoConverted)
            FUZZ_CHECK(isLegalVideoFormat(f.width, f.height, f.fps(), f.interlaced) &&
                           plan.videoTarget.pictureWidth > 0 &&
                           plan.videoTarget.pictureWidth <= f.width &&
                           plan.videoTarget.pictureHeight > 0 &&
                           plan.videoTarget.pictureHeight <= f.height,
                       QStringLiteral("converted to %1x%2 at %3 (picture %4x%5)")
                           .arg(f.width)
                           .arg(f.height)
                           .arg(f.fps())
                           .arg(plan.videoTarget.pictureWidth)
                           .arg(plan.videoTarget.pictureHeight));
        // This runs for copied videos as well, so the still format must be legal whatever format
        // the source has.
        const BdVideoFormat still = stillFormatFor(f);
        FUZZ_CHECK(isLegalVideoFormat(still.width, still.height, still.fps(), still.interlaced),
                   QStringLiteral("still format at %1").arg(still.fps()));
    } else {
        FUZZ_CHECK(!plan.videoConverted, QString());
    }
    if (plan.discReady) {
        // Converted streams count as kept too, so the comparison of counts rules out dropped
        // streams only.
        FUZZ_CHECK(kept == int(plan.streams.size()) && plan.container == "mpegts",
                   QStringLiteral("disc-ready with streams to change"));
        FUZZ_CHECK(!plan.needsPreparation(), QString());
    }
    for (const std::string& note : plan.notes)
        FUZZ_CHECK(!note.empty(), QStringLiteral("an empty note"));

    const std::vector<std::string> lines = describePlan(plan);
    // Each stream and each note gets one line: three streams and two notes make five.
    FUZZ_CHECK(lines.size() == plan.streams.size() + plan.notes.size(),
               QString::number(lines.size()));
    for (const std::string& line : lines) {
        fuzz::print(QString::fromStdString(line));
        FUZZ_CHECK(line.find(": ") != std::string::npos, text(line));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET); // FFmpeg names every flaw of every input
    // The folder string must exist before the exit handler is registered. Exit work runs in
    // reverse order, so the handler still finds the string alive.
    workDir();
    // rmdir removes only an empty folder, so this depends on every run unlinking its input file.
    std::atexit([] { ::rmdir(workDir().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // First byte: bits 0-2 the suffix, bit 3 a title (video required), bit 4
    // keepLongGop, bit 5 LPCM audio.
    if (size < 1)
        return 0;
    const uint8_t head = data[0];
    // For example, 0x1A gives index 2, ".ts", with video required and keepLongGop set, but LPCM
    // audio off.
    const std::string suffix = kSuffixes[head & 7];
    std::string path = workDir() + "/input-XXXXXX" + suffix;
    // mkstemps needs the suffix length to find the X characters in front of it; it fills them in
    // place, so path then names the created file.
    const int fd = mkstemps(&path[0], int(suffix.size()));
    FUZZ_CHECK(fd >= 0, QString::fromLocal8Bit(std::strerror(errno)));
    // A one-byte input writes nothing, and the planner gets an empty file.
    FUZZ_CHECK(writeAll(fd, data + 1, size - 1), QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);

    PrepareSettings settings;
    settings.keepLongGop = head & 0x10;
    settings.lpcmAudio = head & 0x20;
    const bool requireVideo = head & 0x08;
    MediaPlan plan;
    std::string message;
    const int code = planMedia(path, settings, requireVideo, &plan, &message);
    fuzz::print(QStringLiteral("%1 %2: %3").arg(text(suffix)).arg(code).arg(text(message)));
    FUZZ_CHECK(code == BD_PREPARE_OK || code == BD_PREPARE_NO_VIDEO ||
                   code == BD_PREPARE_BAD_AUDIO || code == BD_PREPARE_NOT_MEDIA ||
                   code == BD_PREPARE_FAILED || code == BD_PREPARE_DAMAGED,
               QString::number(code));
    if (code != BD_PREPARE_OK)
        FUZZ_CHECK(!message.empty(), QStringLiteral("result %1 without a message").arg(code));
    else
        checkPlan(plan, path, requireVideo);
    // The still-picture test runs on every input, even one the planner refused, and its answer is
    // ignored. It takes the path, so it has to come before the unlink.
    isStillPicture(path);
    ::unlink(path.c_str());
    return 0;
}
