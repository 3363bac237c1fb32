#ifndef BDFORGE_TEST_PROJECTFIXTURE_H
#define BDFORGE_TEST_PROJECTFIXTURE_H

// Small project texts for the tests of the project reader, through the library
// and through the command line.

#include "support/testclips.h"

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

inline QImage solid(int w, int h, QRgb colour) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// The clips the small projects name, in `dir`: t1.m2ts, t2.m2ts and menu.m2ts,
// copies of one generated clip of a second.
inline void copyProjectClips(const QString& dir, const QString& clipName) {
    const QString clip =
        testclips::h264Ac3(clipName, 1920, 1080, QStringLiteral("24000/1001"), 1.0);
    QVERIFY(!clip.isEmpty());
    for (const char* name : {"t1.m2ts", "t2.m2ts", "menu.m2ts"})
        QVERIFY(QFile::copy(clip, QDir(dir).filePath(QLatin1String(name))));
}

// The button pictures the small projects name, in `dir`: sel.png and act.png.
inline void writeButtonPictures(const QString& dir) {
    QVERIFY(solid(40, 20, qRgb(200, 20, 20)).save(QDir(dir).filePath(QStringLiteral("sel.png"))));
    QVERIFY(solid(40, 20, qRgb(20, 20, 200)).save(QDir(dir).filePath(QStringLiteral("act.png"))));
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
