#ifndef STANDIN_PROBE_H
#define STANDIN_PROBE_H

#include <string>

namespace standin {

// Prints the probe report of one media file on standard output; 0 when the file could be
// read and holds at least one track that can be muxed.
int runProbe(const std::string& path);

} // namespace standin

#endif
