#ifndef BDFORGE_TEST_PROJECTFIXTURE_H
#define BDFORGE_TEST_PROJECTFIXTURE_H

// Small project texts for the tests of the project reader, through the library
// and through the command line.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QString>
#include <QtTest>

namespace projectfixture {

inline void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

// Every file of a disc tree with its digest, to compare two builds.
inline QMap<QString, QByteArray> digests(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(QDir(root).relativeFilePath(path),
                       QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return out;
}

inline QImage solid(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// Two buttons on two titles; "%BUTTONS%" and "%TITLES%" are replaced per case.
const char* const kBaseProject = R"({
  "titles": %TITLES%,
  "menus": [{ "video": "menu.m2ts", "buttons": %BUTTONS% }]
})";

const char* const kTwoTitles = R"([{ "video": "t1.m2ts" }, { "video": "t2.m2ts" }])";

inline QString button(const QString& extra = QString(),
                      const QString& commands = QStringLiteral("[]")) {
    return QStringLiteral(R"({ "selectedImage": "sel.png", "activatedImage": "act.png",
                               "x": 100, "y": 100, "commands": %1 %2 })")
        .arg(commands, extra.isEmpty() ? QString() : QStringLiteral(", ") + extra);
}

inline QString project(const QString& buttons, const QString& titles = QLatin1String(kTwoTitles)) {
    QString s = QLatin1String(kBaseProject);
    s.replace(QStringLiteral("%TITLES%"), titles);
    s.replace(QStringLiteral("%BUTTONS%"), buttons);
    return s;
}

inline QString withCommand(const QString& command) {
    return project(QStringLiteral("[%1, %2]")
                       .arg(button(), button(QString(), QStringLiteral("[%1]").arg(command))));
}

} // namespace projectfixture

#endif
