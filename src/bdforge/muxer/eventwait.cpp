#include <bdforge/muxer/eventwait_p.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace bdforge {

void waitForThreadSlice(QThread* thread, int ms) {
    if (!QCoreApplication::instance()) {
        thread->wait(ms); // no event loop to keep alive
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    // Checked after connecting, so an end in between still wakes the loop.
    if (thread->isFinished())
        return;
    timer.start(ms);
    loop.exec();
}

} // namespace bdforge
