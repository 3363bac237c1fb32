/*
 * Tests the Blu-ray video rules with two tables: one asks isLegalVideoFormat whether a size, rate
 * and scan may go on a disc, the other asks chooseVideoTarget what a source has to become. QtTest
 * fills a table from the _data slot and then runs the slot of the same name once per row, where
 * QFETCH reads the columns by name and declared type. The second test also passes the chosen
 * format back to isLegalVideoFormat, so the chooser and the checker have to agree.
 */
#include <bdforge/prepare/legalvideo.h>

#include <QtTest>

class TestLegalVideo : public QObject {
    Q_OBJECT
private slots:
    void legal_data();
    void legal();
    void target_data();
    void target();
};

void TestLegalVideo::legal_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("interlaced");
    QTest::addColumn<bool>("legal");
    QTest::newRow("1080p23.976") << 1920 << 1080 << 23.976 << false << true;
    QTest::newRow("1080p24") << 1920 << 1080 << 24.0 << false << true;
    QTest::newRow("1080i25") << 1920 << 1080 << 25.0 << true << true;
    QTest::newRow("1080i29.97") << 1920 << 1080 << 29.97 << true << true;
    // Same size and rate as the legal 1080i25 row above, so the scan alone makes the difference.
    QTest::newRow("1080p25") << 1920 << 1080 << 25.0 << false << false;
    QTest::newRow("1080p29.97") << 1920 << 1080 << 29.97 << false << false;
    QTest::newRow("1080p50") << 1920 << 1080 << 50.0 << false << false;
    QTest::newRow("1440x1080p24") << 1440 << 1080 << 24.0 << false << true;
    QTest::newRow("720p50") << 1280 << 720 << 50.0 << false << true;
    QTest::newRow("720p59.94") << 1280 << 720 << 59.94 << false << true;
    QTest::newRow("720p25") << 1280 << 720 << 25.0 << false << false;
    QTest::newRow("720p30") << 1280 << 720 << 30.0 << false << false;
    QTest::newRow("576i25") << 720 << 576 << 25.0 << true << true;
    QTest::newRow("576p25") << 720 << 576 << 25.0 << false << false;
    QTest::newRow("480i29.97") << 720 << 480 << 29.97 << true << true;
    // Exactly 30 must not pass for 29.97, while the decimal 29.97 must pass for 30000/1001
    // (29.97003). A tolerance in the rate comparison therefore has to stay below 0.03.
    QTest::newRow("480i30") << 720 << 480 << 30.0 << true << false;
    // Two pixels short of 1920: sizes must match exactly, a near miss is not rounded up.
    QTest::newRow("1918x1080p24") << 1918 << 1080 << 24.0 << false << false;
}

void TestLegalVideo::legal() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, fps);
    QFETCH(bool, interlaced);
    QFETCH(bool, legal);
    QCOMPARE(isLegalVideoFormat(width, height, fps, interlaced), legal);
}

void TestLegalVideo::target_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Numerator of the pixel shape, with 45 as the denominator; 0 means the source states none and
    // is passed on as 0:0.
    QTest::addColumn<int>("sar");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("interlaced");
    // The rate is a fraction here, so 29.97 has to come out as exactly 30000/1001 and not as a
    // rounded decimal.
    QTest::addColumn<QString>("format");  // WxH rate scan
    QTest::addColumn<QString>("picture"); // WxH of the scaled picture
    QTest::addColumn<bool>("fake");       // progressive frames coded interlaced
    QTest::addColumn<bool>("deinterlace");
    // Phone video: 1080p29.97 keeps its size and rate as 1080i.
    QTest::newRow("1080p29.97") << 1920 << 1080 << 0 << 29.97 << false << "1920x1080 30000/1001 i"
                                << "1920x1080" << true << false;
    // A source at exactly 30 is slowed to 30000/1001, the nearest rate that 1080i allows.
    QTest::newRow("1080p30 to 29.97")
        << 1920 << 1080 << 0 << 30.0 << false << "1920x1080 30000/1001 i"
        << "1920x1080" << true << false;
    // 1080p50/59.94 have no disc format: 720p keeps every frame.
    QTest::newRow("1080p50") << 1920 << 1080 << 0 << 50.0 << false << "1280x720 50/1 p"
                             << "1280x720" << false << false;
    QTest::newRow("1080p60") << 1920 << 1080 << 0 << 60.0 << false << "1280x720 60000/1001 p"
                             << "1280x720" << false << false;
    // 720p25 shows every frame twice at 50.
    QTest::newRow("720p25") << 1280 << 720 << 0 << 25.0 << false << "1280x720 50/1 p"
                            << "1280x720" << false << false;
    // A 4:3 phone clip is pillarboxed, a 2.39:1 film letterboxed.
    QTest::newRow("640x480p30") << 640 << 480 << 0 << 30.0 << false << "1280x720 60000/1001 p"
                                << "960x720" << false << false;
    // The picture keeps its 804 lines, which leaves (1080 - 804) / 2 = 138 black lines above and
    // below.
    QTest::newRow("scope 24") << 1920 << 804 << 0 << 24.0 << false << "1920x1080 24/1 p"
                              << "1920x804" << false << false;
    // 854x480 is not quite 16:9: at 720 lines it would be 1281 wide. The picture must still fill
    // 1280x720 without a one-pixel bar.
    QTest::newRow("odd size 23.976")
        << 854 << 480 << 0 << 23.976 << false << "1280x720 24000/1001 p"
        << "1280x720" << false << false;
    // Anamorphic SD at 16:9 becomes square pixels.
    QTest::newRow("anamorphic 576p25") << 720 << 576 << 64 << 25.0 << false << "1280x720 50/1 p"
                                       << "1280x720" << false << false;
    // Interlaced sources of a disc size keep their fields.
    QTest::newRow("1080i25 HEVC") << 1920 << 1080 << 0 << 25.0 << true << "1920x1080 25/1 i"
                                  << "1920x1080" << false << false;
    QTest::newRow("576i25") << 720 << 576 << 0 << 25.0 << true << "720x576 25/1 i"
                            << "720x576" << false << false;
    // Interlaced at a rate of 50 is no disc format, so the fields can't be kept and the
    // progressive target needs deinterlacing.
    QTest::newRow("interlaced 1080i 50 fields to 720p")
        << 1920 << 1080 << 0 << 50.0 << true << "1280x720 50/1 p"
        << "1280x720" << false << true;
    // 15 goes into 59.94 about four times, so frames are repeated to reach a legal rate.
    QTest::newRow("15 fps") << 640 << 360 << 0 << 15.0 << false << "1280x720 60000/1001 p"
                            << "1280x720" << false << false;
}

void TestLegalVideo::target() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, sar);
    QFETCH(double, fps);
    QFETCH(bool, interlaced);
    QFETCH(QString, format);
    QFETCH(QString, picture);
    QFETCH(bool, fake);
    QFETCH(bool, deinterlace);
    // sar 64 means 64:45 (16:9 on a 720x576 frame).
    const VideoTarget t = chooseVideoTarget(width, height, sar, sar ? 45 : 0, fps, interlaced);
    // One string for the whole format makes a failing row print size, rate and scan together.
    const QString got = QStringLiteral("%1x%2 %3/%4 %5")
                            .arg(t.format.width)
                            .arg(t.format.height)
                            .arg(t.format.rateNum)
                            .arg(t.format.rateDen)
                            .arg(t.format.interlaced ? "i" : "p");
    QCOMPARE(got, format);
    QCOMPARE(QStringLiteral("%1x%2").arg(t.pictureWidth).arg(t.pictureHeight), picture);
    QCOMPARE(t.fakeInterlaced, fake);
    QCOMPARE(t.deinterlace, deinterlace);
    // Catches an expected value in the table that is itself not allowed on a disc.
    QVERIFY(
        isLegalVideoFormat(t.format.width, t.format.height, t.format.fps(), t.format.interlaced));
}

// No application object is created; these tests use no event loop.
QTEST_APPLESS_MAIN(TestLegalVideo)
#include "tst_legalvideo.moc"
