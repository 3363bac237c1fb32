#ifndef BDFORGE_CHILDPROCESS_P_H
#define BDFORGE_CHILDPROCESS_P_H

#include <QProcess>

#include <atomic>

namespace bdforge {

// An outside program that cannot outlive the library's run of it: the program
// gets a process group of its own, which killGroup() ends with everything the
// program started, and it is killed by the system when the thread that started
// it dies (with the host, say), so it never goes on writing after the build.
class ChildProcess : public QProcess {
public:
    ChildProcess();

    // Kills the program and every process in its group; may be called from any
    // thread, also after the program has ended (its stragglers then go).
    void killGroup();

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override;
#endif

private:
    qint64 m_parent;
    std::atomic<qint64> m_group{0};
};

} // namespace bdforge

#endif
