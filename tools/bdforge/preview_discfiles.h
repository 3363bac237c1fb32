#ifndef BDFORGE_CLI_PREVIEW_DISCFILES_H
#define BDFORGE_CLI_PREVIEW_DISCFILES_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>

#include <libbluray/filesystem.h>

namespace bdcli {
namespace menuplay {

// Serves the disc folder to libbluray, with some files replaced by bytes held
// here (the movie objects of a preview that starts in another menu).
class DiscFiles {
public:
    explicit DiscFiles(const QString& root) : m_root(root) {}
    void replace(const QString& relPath, const QByteArray& bytes) {
        m_replaced.insert(relPath, bytes);
    }

    static BD_FILE_H* openFile(void* handle, const char* relPath);
    static BD_DIR_H* openDir(void* handle, const char* relPath);

private:
    static QString clean(const char* relPath) {
        QString rel = QDir::cleanPath(QFile::decodeName(relPath));
        while (rel.startsWith(QLatin1Char('/')))
            rel.remove(0, 1);
        return rel;
    }

    QString m_root;
    QHash<QString, QByteArray> m_replaced;
};

} // namespace menuplay
} // namespace bdcli

#endif
