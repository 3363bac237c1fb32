// A stand-in for the muxing program tsMuxeR, for machines where it cannot be installed.
// It keeps the command lines, probe report and meta file syntax that callers of tsMuxeR
// rely on, and remuxes with FFmpeg's libraries:
//   tsMuxeR <media file>                probe report on standard output
//   tsMuxeR <meta file> <output.m2ts>   mux the meta file's tracks into one stream file

#include "mux.h"
#include "probe.h"
#include "version.h"

#include <csignal>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void onSignal(int) {
    standin::g_stopRequested = 1;
}

void installSignalHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    installSignalHandlers();
    if (argc == 2)
        return standin::runProbe(argv[1]);
    if (argc == 3)
        return standin::runMux(argv[1], argv[2]);
    std::fprintf(stderr,
                 "%s\n"
                 "usage: %s <media file>                 print the tracks of a media file\n"
                 "       %s <meta file> <output.m2ts>    mux the tracks of a meta file\n",
                 standin::kBanner, argv[0], argv[0]);
    return 2;
}
