#ifndef STANDIN_MUX_H
#define STANDIN_MUX_H

#include <csignal>
#include <string>

namespace standin {

// Set by the signal handlers; a running mux stops, removes its output and fails.
extern volatile std::sig_atomic_t g_stopRequested;

// Muxes the tracks of a meta file into one transport stream file. 0 on success; on any
// failure a message on standard error, no output file left behind, and 1.
int runMux(const std::string& metaPath, const std::string& outputPath);

} // namespace standin

#endif
