#ifndef BDFORGE_CLI_STOPSIGNALS_H
#define BDFORGE_CLI_STOPSIGNALS_H

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace bdcli {

// While it lives, SIGINT, SIGTERM and SIGHUP reach the event loop through a pipe
// and call `stop`, so that the work under way ends on its own path and cleans up.
// Guards nest: the innermost one's `stop` is called, and every live guard
// records the signal; the outermost restores the default actions.
class StopOnSignals {
public:
    explicit StopOnSignals(std::function<void()> stop);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The first signal that came while the guard lived; 0 when none came.
    int signal() const { return m_signal; }
    // Lets pending signals through first (they arrive by the event loop).
    int signalNow();

private:
    void deliver(int number);

    std::function<void()> m_stop;
    StopOnSignals* m_outer = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier; // the outermost guard's
    int m_signal = 0;
};

} // namespace bdcli

#endif
