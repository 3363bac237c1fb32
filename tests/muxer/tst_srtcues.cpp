// Trimming SRT cues to a title's length: what is kept stays byte for byte.

#include <bdforge/muxer/srtcues.h>

#include <QtTest>

// Passes each row through trimSrtCues once and compares the returned bytes and the three counts.
class TestSrtCues : public QObject {
    Q_OBJECT
private slots:
    void trim_data();
    void trim();
};

void TestSrtCues::trim_data() {
    QTest::addColumn<QByteArray>("srt");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("cues");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("shortened");
    const QByteArray two = "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n"
                           "2\n00:00:03,000 --> 00:00:04,000\nTwo\nlines\n\n";
    QTest::newRow("all inside: as it was") << two << qint64(5000) << two << 2 << 0 << 0;
    // The end is exclusive: a cue that starts at 3000 ms with the end at 3000 ms is dropped. The
    // cue count still says 2, since it counts what was read.
    QTest::newRow("second starts at the end")
        << two << qint64(3000) << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nOne\n\n") << 2 << 1
        << 0;
    // The second cue runs from 3000 to 4000 ms, so only its end time is rewritten, to 3500 ms.
    QTest::newRow("second runs past the end")
        << two << qint64(3500)
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nOne\n\n"
                      "2\n00:00:03,000 --> 00:00:03,500\nTwo\nlines\n\n")
        << 2 << 0 << 1;
    // The literal is split after the BOM because a following "1" would be read as part of the hex
    // escape.
    QTest::newRow("CRLF, a BOM and positions after the times")
        << QByteArray("\xEF\xBB\xBF"
                      "1\r\n00:00:00,500 --> 00:00:01,000 X1:10\r\nA\r\n\r\n"
                      "2\r\n00:00:09,000 --> 00:00:10,000\r\nB\r\n")
        << qint64(2000)
        << QByteArray("\xEF\xBB\xBF"
                      "1\r\n00:00:00,500 --> 00:00:01,000 X1:10\r\nA\r\n\r\n")
        << 2 << 1 << 0;
    // ".25" means 250 ms, so 1250 ms is cut to 1000 and written with a comma and three digits; the
    // untouched start keeps its "00:00:00.5".
    QTest::newRow("no numbers, dots, short fractions")
        << QByteArray("00:00:00.5 --> 00:00:01.25\nA\n\n01:00:00.000 --> 01:00:01.000\nB\n")
        << qint64(1000) << QByteArray("00:00:00.5 --> 00:00:01,000\nA\n\n") << 2 << 1 << 1;
    // "42" is followed by a blank line and not by a time line, so it is text.
    QTest::newRow("text that looks like a number stays with its cue")
        << QByteArray("1\n00:00:00,000 --> 00:00:00,500\n42\n\n2\n00:00:05,000 --> 00:00:06,000\n"
                      "B\n")
        << qint64(1000) << QByteArray("1\n00:00:00,000 --> 00:00:00,500\n42\n\n") << 2 << 1 << 0;
    // Without any cue the input comes back whole, even with the end at 0.
    QTest::newRow("not subtitles")
        << QByteArray("hello\n") << qint64(0) << QByteArray("hello\n") << 0 << 0 << 0;
}

void TestSrtCues::trim() {
    QFETCH(QByteArray, srt);
    QFETCH(qint64, endMs);
    SrtTrim t;
    QTEST(trimSrtCues(srt, endMs, &t), "expected");
    QTEST(t.cues, "cues");
    QTEST(t.dropped, "dropped");
    QTEST(t.shortened, "shortened");
}

QTEST_APPLESS_MAIN(TestSrtCues)
#include "tst_srtcues.moc"
