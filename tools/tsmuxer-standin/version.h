#ifndef STANDIN_VERSION_H
#define STANDIN_VERSION_H

namespace standin {

// First line of every run's output.
constexpr const char kBanner[] = "tsMuxeR stand-in 1.0 (bdforge; remuxes with FFmpeg libavformat)";

} // namespace standin

#endif
