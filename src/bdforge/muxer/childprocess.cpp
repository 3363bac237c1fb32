#include <bdforge/muxer/childprocess_p.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
void prepareChild(pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above took effect.
    if (::getppid() != parent)
        ::_exit(127);
    // An ignored SIGPIPE (the CLI ignores it) would be inherited through exec.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace

namespace bdforge {

ChildProcess::ChildProcess() : m_parent(::getpid()) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const pid_t parent = pid_t(m_parent);
    setChildProcessModifier([parent] { prepareChild(parent); });
#endif
    // The group is the program's own pid; remembered, since processId() is 0
    // once it has ended.
    connect(
        this, &QProcess::started, this, [this] { m_group = processId(); }, Qt::DirectConnection);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void ChildProcess::setupChildProcess() {
    prepareChild(pid_t(m_parent));
}
#endif

void ChildProcess::killGroup() {
    const qint64 group = m_group.load();
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL);
    kill();
}

} // namespace bdforge
