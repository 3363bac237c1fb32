#include <bdforge/bdnav/navfile_p.h>

#include <QFile>

namespace bdforge {

int writeNavFile(const QString& path, const BitWriter& bytes) {
    if (path.isEmpty())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    const auto size = static_cast<qint64>(bytes.size());
    bool ok = file.write(reinterpret_cast<const char*>(bytes.data()), size) == size;
    ok = file.flush() && ok;
    file.close();
    // close() records a failing flush or close of the descriptor as the file's error.
    if (file.error() != QFileDevice::NoError)
        ok = false;
    return ok ? 0 : -1;
}

int writeNavFile(const char* path, const BitWriter& bytes) {
    if (!path)
        return -1;
    return writeFileStdio(path, bytes.data(), bytes.size()) ? 0 : -1;
}

} // namespace bdforge
