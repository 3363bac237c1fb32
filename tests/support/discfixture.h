#ifndef BDFORGE_TEST_DISCFIXTURE_H
#define BDFORGE_TEST_DISCFIXTURE_H

// Small pieces shared by the disc build tests: generated clips, button images,
// buttons filled the way a host fills them, and digests of written trees.

#include "support/buttonrecord.h"
#include "support/testclips.h"
#include <bdforge/authoring/bdmixinfo.h>
#include <bdforge/bdnav/navcmd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QString>

#include <cstring>

namespace discfixture {

// 1920 x 1080, 23.976 frames/s, H.264 with AC-3, three seconds.
inline QString titleClip(const QString& name, double seconds = 3.0) {
    return testclips::h264Ac3(name, 1920, 1080, QStringLiteral("24000/1001"), seconds);
}

// A transport stream with one AC-3 track at the given sample rate.
inline QString ac3Audio(const QString& name, int sampleRate) {
    return testclips::generate(
        name, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("sine=frequency=440:sample_rate=%1").arg(sampleRate),
               QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:a"),
               QStringLiteral("ac3"), QStringLiteral("-ac"), QStringLiteral("2"),
               QStringLiteral("-f"), QStringLiteral("mpegts"), QStringLiteral("-mpegts_m2ts_mode"),
               QStringLiteral("1"), QStringLiteral("-streamid"), QStringLiteral("0:0x1100")});
}

// A Blu-ray style clip whose audio is AAC, which a disc cannot carry.
inline QString aacClip(const QString& name) {
    QStringList args{
        QStringLiteral("-f"),       QStringLiteral("lavfi"),
        QStringLiteral("-i"),       QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
        QStringLiteral("-f"),       QStringLiteral("lavfi"),
        QStringLiteral("-i"),       QStringLiteral("sine=frequency=440:sample_rate=48000"),
        QStringLiteral("-t"),       QStringLiteral("2"),
        QStringLiteral("-c:v"),     QStringLiteral("libx264"),
        QStringLiteral("-preset"),  QStringLiteral("ultrafast"),
        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
        QStringLiteral("-c:a"),     QStringLiteral("aac")};
    args << testclips::m2tsMuxArgs(1);
    return testclips::generate(name, args);
}

// A title with two AC-3 tracks (440 and 660 Hz), tagged with the languages
// when they are given.
inline QString twoAudioClip(const QString& name, double seconds, const char* first = nullptr,
                            const char* second = nullptr) {
    QStringList args{
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("testsrc2=size=1920x1080:rate=24000/1001"),
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("sine=frequency=440:sample_rate=48000"),
        QStringLiteral("-f"),   QStringLiteral("lavfi"),
        QStringLiteral("-i"),   QStringLiteral("sine=frequency=660:sample_rate=48000"),
        QStringLiteral("-t"),   QString::number(seconds, 'f', 3),
        QStringLiteral("-map"), QStringLiteral("0"),
        QStringLiteral("-map"), QStringLiteral("1"),
        QStringLiteral("-map"), QStringLiteral("2")};
    args << testclips::h264Args() << QStringLiteral("-c:a") << QStringLiteral("ac3");
    if (first && second)
        args << QStringLiteral("-ac") << QStringLiteral("2") << QStringLiteral("-metadata:s:a:0")
             << QStringLiteral("language=%1").arg(QLatin1String(first))
             << QStringLiteral("-metadata:s:a:1")
             << QStringLiteral("language=%1").arg(QLatin1String(second));
    args << testclips::m2tsMuxArgs(2);
    return testclips::generate(name, args);
}

// A button picture: a filled frame in `colour` with a white (transparent) centre.
inline QImage buttonImage(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter p(&image);
    p.fillRect(width / 4, height / 4, width / 2, height / 2, QColor(255, 255, 255));
    return image;
}

struct Neighbours {
    quint16 up, down, left, right;
};

// Button b of a menu as a host makes it: id b, position, neighbours, normal state
// without object, selected object 2b and activated object 2b + 1, one command
// that jumps to title `title` (counted from 0).
inline CBDButton* addButton(CBDMenu* menu, int x, int y, Neighbours n, const QImage& selected,
                            const QImage& activated, int title) {
    const int b = menu->buttonCount();
    CBDButton* button = menu->createButton();
    const quint16 selectedObject =
        selected.isNull() ? quint16(BD_BUTTON_NO_OBJECT) : quint16(2 * b);
    const quint16 activatedObject =
        activated.isNull() ? quint16(BD_BUTTON_NO_OBJECT) : quint16(2 * b + 1);
    testsupport::ButtonRecord(button)
        .id(quint16(b))
        .selectValue(quint16(b + 1))
        .position(quint16(x), quint16(y))
        .neighbours(n.up, n.down, n.left, n.right)
        .normal(BD_BUTTON_NO_OBJECT, BD_BUTTON_NO_OBJECT)
        .selected(selectedObject, selectedObject)
        .activated(activatedObject, activatedObject)
        .sounds(BD_BUTTON_NO_SOUND, BD_BUTTON_NO_SOUND);
    button->setSelectedImage(selected);
    button->setActivatedImage(activated);
    BD_COMMAND jump;
    VM_Branch_JumpTitle(quint16(title), 0, 0, jump.bytes);
    button->addCommand(jump);
    return button;
}

// SHA-1 of every file below `root`, by relative path.
inline QMap<QString, QByteArray> treeDigest(const QString& root) {
    QMap<QString, QByteArray> digests;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        digests.insert(QDir(root).relativeFilePath(path),
                       QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
    }
    return digests;
}

// The private folder in which a build running into `destination` writes its
// tree and scratch files; empty when no build is running there.
inline QString buildWorkFolder(const QString& destination) {
    const QStringList found =
        QDir(destination)
            .entryList(QStringList{QStringLiteral(".bdforge-work-*")}, QDir::Dirs | QDir::Hidden);
    return found.size() == 1 ? destination + QLatin1Char('/') + found.first() : QString();
}

// What a destination holds at its top, hidden entries included.
inline QStringList topLevelEntries(const QString& destination) {
    return QDir(destination)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                   QDir::Name);
}

inline QByteArray fileDigest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

} // namespace discfixture

#endif
