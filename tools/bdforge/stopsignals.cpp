/*
 * Turns asynchronous stop signals into ordinary calls made from the event loop. The handler writes
 * the signal's number as one byte into a non-blocking pipe; a notifier reads it back and hands it
 * to the innermost guard. Guards form a stack linked through m_outer, so they must be destroyed in
 * reverse order of creation.
 */
#include "stopsignals.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace bdcli {

namespace {

int g_signalPipe[2] = {-1, -1};
StopOnSignals* g_innermost = nullptr;
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Runs in signal context: write() is async-signal-safe, and errno is restored for the interrupted
// code.
void onStopSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(g_signalPipe[1], &number, 1);
    errno = saved;
}

} // namespace

StopOnSignals::StopOnSignals(std::function<void()> stop) : m_stop(std::move(stop)) {
    m_outer = g_innermost;
    g_innermost = this;
    if (m_outer)
        return;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier.reset(new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read));
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
        unsigned char number = 0;
        // One activation may stand for several signals, so this reads until the pipe is empty.
        while (::read(g_signalPipe[0], &number, 1) == 1) {
            if (g_innermost)
                g_innermost->deliver(number);
        }
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
}

StopOnSignals::~StopOnSignals() {
    g_innermost = m_outer;
    if (m_outer)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int signal : kStopSignals)
        ::sigaction(signal, &action, nullptr);
    // The notifier must go before the descriptor it watches is closed.
    m_notifier.reset();
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int StopOnSignals::signalNow() {
    QCoreApplication::processEvents();
    return m_signal;
}

void StopOnSignals::deliver(int number) {
    for (StopOnSignals* guard = this; guard; guard = guard->m_outer) {
        // The first signal stays: SIGINT (2) followed by SIGTERM (15) leaves 2.
        if (guard->m_signal == 0)
            guard->m_signal = number;
    }
    if (m_stop)
        m_stop();
}

} // namespace bdcli
