/*
 * Routes the log lines of FFmpeg and libbluray to the one callback a host sets. Both handlers ask
 * wanted() first, turn what they get into lines without breaks and pass them to deliver(), which
 * calls the host under the sink's mutex. The setter takes the same mutex, so it waits for a call
 * running on another thread.
 */
#include <bdforge/util/log.h>

#include <libbluray/log_control.h>

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace {

struct LogSink {
    // Recursive because the callback runs with it held and may itself call the setter or getter,
    // which lock it again.
    std::recursive_mutex mutex;
    BDFORGE_LOG_CALLBACK callback = nullptr;
    void* user = nullptr;
    // Mirrors callback != nullptr, so that wanted() can drop lines without taking the mutex.
    std::atomic<bool> set{false};
    std::atomic<int> level{BDFORGE_LOG_INFO};
};

LogSink& sink() {
    static LogSink s;
    return s;
}

bool wanted(int level) {
    LogSink& s = sink();
    // Relaxed order is enough: deliver() tests the callback again under the mutex.
    return s.set.load(std::memory_order_relaxed) && level <= s.level.load();
}

void deliver(int level, const std::string& text) {
    LogSink& s = sink();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.callback)
        s.callback(level, text.c_str(), s.user);
}

int levelOfFFmpeg(int level) {
    if (level <= AV_LOG_ERROR)
        return BDFORGE_LOG_ERROR;
    if (level <= AV_LOG_WARNING)
        return BDFORGE_LOG_WARNING;
    if (level <= AV_LOG_INFO)
        return BDFORGE_LOG_INFO;
    return BDFORGE_LOG_DEBUG;
}

// FFmpeg hands over pieces of lines; each thread gathers its own until the
// line ends, so lines of different threads never mix.
struct PendingLine {
    std::string text;
    int level = BDFORGE_LOG_DEBUG;
    // FFmpeg's own state between calls: whether the next piece begins a line and needs the prefix.
    int printPrefix = 1;
};

void ffmpegLine(void* avcl, int avLevel, const char* format, va_list args) {
    if (avLevel < 0) // AV_LOG_QUIET: never shown
        return;
    const int level = levelOfFFmpeg(avLevel);
    if (!wanted(level))
        return;
    thread_local PendingLine pending;
    char piece[1024];
    av_log_format_line2(avcl, avLevel, format, args, piece, sizeof piece, &pending.printPrefix);
    pending.text += piece;
    // Lower is more important, so a line gathered from an info piece (2) and a warning piece (1)
    // goes out as a warning.
    pending.level = level < pending.level ? level : pending.level;
    size_t end;
    while ((end = pending.text.find_first_of("\r\n")) != std::string::npos) {
        const std::string line = pending.text.substr(0, end);
        pending.text.erase(0, end + 1);
        if (!line.empty())
            deliver(pending.level, line);
        // Text left over came from this piece and keeps its level; with none left, DEBUG lets the
        // next piece set the level.
        pending.level = pending.text.empty() ? BDFORGE_LOG_DEBUG : level;
    }
}

// libbluray says nothing of how much a line matters; the lines it lets through
// by default are its critical messages and errors.
void blurayLine(const char* message) {
    if (!message || !wanted(BDFORGE_LOG_WARNING))
        return;
    std::string line = std::string("libbluray: ") + message;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    deliver(BDFORGE_LOG_WARNING, line);
}

// Loading the library routes both libraries' lines here.
struct RouteLogs {
    RouteLogs() {
        av_log_set_callback(ffmpegLine);
        bd_set_debug_handler(blurayLine);
    }
} g_routeLogs;

} // namespace

void bdforge_set_log_callback(BDFORGE_LOG_CALLBACK callback, void* user) {
    LogSink& s = sink();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.callback = callback;
    s.user = user;
    s.set = callback != nullptr;
}

BDFORGE_LOG_CALLBACK bdforge_log_callback(void** user) {
    LogSink& s = sink();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (user)
        *user = s.user;
    return s.callback;
}

void bdforge_set_log_level(int level) {
    sink().level = level;
}

int bdforge_log_level(void) {
    return sink().level.load();
}
