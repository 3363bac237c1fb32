#include <bdforge/prepare/twopass.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct PassProgress {
    PrepareProgressCallback callback;
    void* context;
    int pass;
};

// Each pass is half the run.
bool passProgress(void* context, const PrepareProgress& progress) {
    auto* p = static_cast<PassProgress*>(context);
    if (!p->callback)
        return true;
    PrepareProgress whole = progress;
    whole.percent = (p->pass - 1) * 50.0 + progress.percent / 2;
    if (progress.secondsLeft >= 0 && progress.speed > 0 && p->pass == 1)
        whole.secondsLeft = progress.secondsLeft * 2 + 1;
    return p->callback(p->context, whole);
}

// Removes the folder and the files the encoder and the first pass left in it
// (no folders are made there).
void removeFolder(const std::string& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            ::unlink((folder + "/" + name).c_str());
    }
    ::rmdir(folder.c_str());
}

} // namespace

int prepareMediaTwoPass(const PrepareJob& job, PrepareProgressCallback callback, void* context,
                        const std::atomic<bool>* cancel, std::string* message) {
    const size_t slash = job.output.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : job.output.substr(0, slash);
    // A folder of this run's own (mode 0700, a name no other run has), so that no
    // statistics file is shared or reached through a link someone placed.
    std::string pattern = parent + "/twopass-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) {
        if (message)
            *message = "The folder for the first pass cannot be made in \"" + parent + "\" (" +
                       std::strerror(errno) + ").";
        return BD_PREPARE_FAILED;
    }
    const std::string folder = name.data();

    PrepareJob first = job;
    first.output = folder + "/pass1.m2ts";
    first.pass = 1;
    first.passStats = folder + "/video.stats";
    // The first pass measures the video alone: no subtitles drawn, no sound.
    first.tracks = TrackSelection();
    first.tracks.audioListed = true;
    first.tracks.subtitlesListed = true;
    first.warnings = nullptr;
    PassProgress progress{callback, context, 1};
    int rc = prepareMedia(first, &passProgress, &progress, cancel, message);
    if (rc == BD_PREPARE_OK) {
        ::unlink(first.output.c_str());
        PrepareJob second = job;
        second.pass = 2;
        second.passStats = first.passStats;
        progress.pass = 2;
        rc = prepareMedia(second, &passProgress, &progress, cancel, message);
    }
    removeFolder(folder);
    return rc;
}
