#include <bdforge/util/filemode_p.h>

#include <QByteArray>
#include <QFile>
#include <QList>

namespace {

// The process's file creation mask, read without changing it (which would
// race with other threads creating files).
mode_t processUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

} // namespace

mode_t newFileMode() {
    return 0666 & ~processUmask();
}
