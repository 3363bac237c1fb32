// Text subtitles read and drawn into PGS, checked with FFmpeg's PGS decoder.

#include "pgsread.h"

#include <bdforge/subtitles/textsubtitles.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace bdforge;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// 90 kHz time of the frame nearest `ms` at 24000/1001.
qint64 framePts(qint64 ms, int num = 24000, int den = 1001) {
    const qint64 frame = (ms * num + den * 500) / (den * 1000);
    return (frame * 90000 * den + num / 2) / num;
}

// Counts of pixels near a colour (alpha above 128) in a decoded picture.
int pixelsNear(const QImage& image, QRgb colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200 && qAbs(qRed(p) - qRed(colour)) <= tolerance &&
                qAbs(qGreen(p) - qGreen(colour)) <= tolerance &&
                qAbs(qBlue(p) - qBlue(colour)) <= tolerance)
                ++n;
        }
    return n;
}

} // namespace

class TestTextSubtitles : public QObject {
    Q_OBJECT

private slots:
    void srtDrawnAndTimed();
};

void TestTextSubtitles::srtDrawnAndTimed() {
    QTemporaryDir dir;
    const QString srt = writeFile(dir, "a.srt",
                                  "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello <b>world</b>\r\n\r\n"
                                  "2\r\n00:00:04,000 --> 00:00:05,000\r\nSecond\r\nline two\r\n");
    TextSubtitles cues;
    QString error;
    QVERIFY2(readTextSubtitleFile(srt, QString(), &cues, &error), qPrintable(error));
    QCOMPARE(cues.count(), 2);
    QCOMPARE(cues.cue(0).text, QString("Hello world"));
    QCOMPARE(cues.cue(1).text, QString("Second\nline two"));
    QCOMPARE(cues.cue(1).startMs, qint64(4000));

    SubtitleStyle style;
    style.color = 0xFFFFFF00; // yellow
    SubtitlePicture picture;
    QStringList warnings;
    const QString sup = dir.filePath("a.sup");
    QVERIFY2(writePgsSubtitles(cues, style, picture, false, sup, &warnings, &error),
             qPrintable(error));
    const pgsread::Stream s = pgsread::read(sup);
    QVERIFY2(s.ok, qPrintable(s.error));
    QCOMPARE(s.sets.size(), 4);
    QCOMPARE(s.sets[0].pts90k, framePts(1000));
    QCOMPARE(s.sets[1].pts90k, framePts(2500));
    QCOMPARE(s.sets[2].pts90k, framePts(4000));
    QCOMPARE(s.sets[3].pts90k, framePts(5000));
    QCOMPARE(s.sets[1].rects.size(), 0);
    QCOMPARE(s.sets[0].rects.size(), 1);
    const pgsread::Rect& r = s.sets[0].rects[0];
    // Bottom centre, inside the picture and its safe area.
    QVERIFY(r.area.bottom() < 1080 - 40);
    QVERIFY(r.area.top() > 1080 / 2);
    QVERIFY(qAbs(r.area.center().x() - 960) < 8);
    QVERIFY(r.area.left() >= 96 && r.area.right() < 1920 - 96);
    QVERIFY(pixelsNear(r.image, qRgb(255, 255, 0), 24) > 500);
    QVERIFY(pixelsNear(r.image, qRgb(0, 0, 0), 24) > 200);
    QVERIFY(!r.forced);
    // Two lines are taller than one.
    QVERIFY(s.sets[2].rects.size() == 1);
    QVERIFY(s.sets[2].rects[0].area.height() > r.area.height() * 3 / 2);
}

QTEST_MAIN(TestTextSubtitles)
#include "tst_textsubtitles.moc"
