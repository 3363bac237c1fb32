/*
 * Builds tracks and titles in memory and checks the rules that sorting, lookup and crop detection
 * follow, with no media file involved. Tracks made by track() are handed to a TitleObject through
 * addCodecInfo(), and the tests never delete them afterwards. Tracks on the stack are used only
 * where no title is involved. Type numbers come from the display name and then decide both the
 * track order and which heights count for cropping.
 */
#include <bdforge/muxer/codecinfo.h>
#include <bdforge/muxer/titleobject.h>

#include <QtTest>

// Track and title model: codec types, track order, cropping, defaults the
// meta file depends on.
class TestTitleModel : public QObject {
    Q_OBJECT
private slots:
    void newTrackDefaults();
    void codecType_data();
    void codecType();
    void comparatorOrdersByTypeThenTrack();
    void lookupByTrackId();
    void videoCropped_data();
    void videoCropped();
    void clearAndLastTrack();
    void customChaptersDefault();
};

// Returns a heap object that each caller passes on to addCodecInfo(). It must not be deleted by
// the test as well.
static CodecInfo* track(const QString& name, int id, int height = 0) {
    CodecInfo* info = new CodecInfo;
    info->setDisplayName(name);
    info->setTrackID(id);
    info->setHeight(height);
    return info;
}

void TestTitleModel::newTrackDefaults() {
    CodecInfo info;
    QCOMPARE(info.codecType(), 0);
    QVERIFY(info.addSEI());
    QVERIFY(info.addSPS());
    QVERIFY(info.bindFps());
    // The default is -1, so it can be told apart from a set value of 0.
    QCOMPARE(info.delPulldown(), -1);
    QVERIFY(info.scanningText().isEmpty());
    // isEmpty() is also true for a null QString, so this second check is what demands an empty but
    // non-null text.
    QVERIFY(!info.scanningText().isNull());
    QVERIFY(!info.checkFPS());
    QVERIFY(!info.exclude());
    QVERIFY(info.parent() == nullptr && info.child() == nullptr);

    info.setDiscription(QStringLiteral("Can't detect codec"));
    QCOMPARE(info.description(), QStringLiteral("Can't detect codec"));
    // Appending through the returned reference changes the track's own list, as the next check
    // shows.
    info.fileList() << QStringLiteral("/a.m2ts");
    QCOMPARE(info.fileList(), QStringList{QStringLiteral("/a.m2ts")});
}

// 1 stands for video, 2 for audio, 3 for subtitles and 0 for a name that is not recognised.
void TestTitleModel::codecType_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::newRow("H.264") << "H.264" << 1;
    QTest::newRow("VC-1") << "VC-1" << 1;
    QTest::newRow("MPEG-2") << "MPEG-2" << 1;
    QTest::newRow("SRT") << "SRT" << 3;
    QTest::newRow("PGS") << "PGS" << 3;
    QTest::newRow("AC3") << "AC3" << 2;
    QTest::newRow("DTS") << "DTS" << 2;
    QTest::newRow("DTS-HD") << "DTS-HD" << 2;
    QTest::newRow("LPCM") << "LPCM" << 2;
    QTest::newRow("TRUE-HD") << "TRUE-HD" << 2;
    // From here on the rows are near misses. Names must match exactly: case, the point and blanks
    // count, and a known name inside a longer one, such as AC3 in EAC3, is not enough.
    QTest::newRow("lower case") << "h.264" << 0;
    QTest::newRow("no point") << "H264" << 0;
    QTest::newRow("MPEG-1") << "MPEG-1" << 0;
    QTest::newRow("MPEG-Audio") << "MPEG-Audio" << 0;
    QTest::newRow("EAC3") << "EAC3" << 0;
    QTest::newRow("AC3-PLUS") << "AC3-PLUS" << 0;
    QTest::newRow("trailing blank") << "AC3 " << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestTitleModel::codecType() {
    QFETCH(QString, name);
    QFETCH(int, type);
    CodecInfo info;
    info.setDisplayName(name);
    QCOMPARE(getCodecType(&info), type);
    QCOMPARE(info.codecType(), type);
}

// The sort key is type, then track ID. As (type, ID) pairs the expected order is (0,9), (1,1),
// (2,1), (2,2), (3,3), so the unrecognised EAC3 track leads in spite of its high ID.
void TestTitleModel::comparatorOrdersByTypeThenTrack() {
    CodecInfo* ac3b = track("AC3", 2);
    CodecInfo* pgs = track("PGS", 3);
    CodecInfo* h264 = track("H.264", 1);
    CodecInfo* ac3a = track("AC3", 1);
    CodecInfo* other = track("EAC3", 9);
    TitleObject title;
    for (CodecInfo* info : {ac3b, pgs, h264, ac3a, other})
        title.addCodecInfo(info);

    // Called for its side effect: it sorts codecInfos in place. The returned lines are not needed
    // here.
    title.getMetaLines();
    const QVector<CodecInfo*> expected{other, h264, ac3a, ac3b, pgs};
    QCOMPARE(title.codecInfos, expected);

    // Equal keys compare equal both ways.
    CodecInfo same1, same2;
    same1.setDisplayName("AC3");
    same2.setDisplayName("AC3");
    // Sorting needs a strict order. A comparator that answers true for equal elements breaks the
    // contract of std::sort.
    QVERIFY(!myComparator(&same1, &same2));
    QVERIFY(!myComparator(&same2, &same1));
    // Type wins over track number.
    QVERIFY(myComparator(h264, ac3a));
    QVERIFY(!myComparator(pgs, h264));
    QVERIFY(myComparator(ac3a, ac3b));
}

void TestTitleModel::lookupByTrackId() {
    TitleObject title;
    CodecInfo* video = track("H.264", 4113);
    // Tracks without an ID keep 0, so a lookup for 0 finds the first of these two.
    CodecInfo* unset1 = new CodecInfo;
    CodecInfo* unset2 = new CodecInfo;
    CodecInfo* dupFirst = track("AC3", 4352);
    // Shares its ID with the AC3 track; the lookup returns whichever was added first.
    CodecInfo* dupSecond = track("DTS", 4352);
    for (CodecInfo* info : {video, unset1, unset2, dupFirst, dupSecond})
        title.addCodecInfo(info);
    QCOMPARE(title.codecInfoCount(), 5);
    QCOMPARE(title.getCodecInfoByTrackID(0), unset1);
    QCOMPARE(title.getCodecInfoByTrackID(4352), dupFirst);
    QCOMPARE(title.getCodecInfoByTrackID(4113), video);
    QVERIFY(title.getCodecInfoByTrackID(7) == nullptr);
}

// A title counts as cropped when a video track has a height other than 1080, 1088, 720, 576 or
// 480.
void TestTitleModel::videoCropped_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<bool>("cropped");
    const QStringList v1{"H.264"};
    QTest::newRow("1080") << v1 << QList<int>{1080} << false;
    QTest::newRow("1088 counts as full height") << v1 << QList<int>{1088} << false;
    QTest::newRow("720") << v1 << QList<int>{720} << false;
    QTest::newRow("576") << v1 << QList<int>{576} << false;
    QTest::newRow("480") << v1 << QList<int>{480} << false;
    // There is no tolerance around the standard heights: 1072 is only 8 lines short of 1080 and
    // still counts as cropped.
    QTest::newRow("1072") << v1 << QList<int>{1072} << true;
    QTest::newRow("800") << QStringList{"VC-1"} << QList<int>{800} << true;
    // One odd video track is enough: 1080 passes, but the height 0 of the second track makes the
    // result true.
    QTest::newRow("1080 and 0") << QStringList{"H.264", "MPEG-2"} << QList<int>{1080, 0} << true;
    QTest::newRow("audio only") << QStringList{"AC3", "DTS"} << QList<int>{0, 0} << false;
    // 300 would mean cropped on a video track; on AC3 it is not looked at.
    QTest::newRow("audio height ignored")
        << QStringList{"H.264", "AC3"} << QList<int>{720, 300} << false;
    QTest::newRow("no tracks") << QStringList{} << QList<int>{} << false;
}

void TestTitleModel::videoCropped() {
    QFETCH(QStringList, names);
    QFETCH(QList<int>, heights);
    QFETCH(bool, cropped);
    TitleObject title;
    for (int i = 0; i < names.size(); ++i)
        title.addCodecInfo(track(names[i], i + 1, heights[i]));
    QCOMPARE(title.isVideoCropped(), cropped);
}

void TestTitleModel::clearAndLastTrack() {
    TitleObject title;
    // Clearing a title that never had tracks must be harmless.
    title.clear();
    QCOMPARE(title.codecInfoCount(), 0);
    QVERIFY(title.lastCodecInfo() == nullptr);

    CodecInfo* first = track("H.264", 1);
    CodecInfo* second = track("AC3", 2);
    title.addCodecInfo(first);
    // A null track is ignored, so three calls leave a count of 2 and the second track directly
    // follows the first.
    title.addCodecInfo(nullptr);
    title.addCodecInfo(second);
    QCOMPARE(title.codecInfoCount(), 2);
    QCOMPARE(title.codecInfo(0), first);
    QCOMPARE(title.lastCodecInfo(), second);
    title.clear(); // sanitizer builds catch a leak or a double delete here
    QCOMPARE(title.codecInfoCount(), 0);
}

// The default holds 13 marks, five minutes apart, from zero to one hour. After the fifth and the
// tenth mark come six tabs without a line break, and the last mark has no semicolon.
void TestTitleModel::customChaptersDefault() {
    TitleObject title;
    const QString tabs(6, QLatin1Char('\t'));
    QCOMPARE(title.customChapters,
             QString("00:00:00.000;00:05:00.000;00:10:00.000;00:15:00.000;00:20:00.000;" + tabs +
                     "00:25:00.000;00:30:00.000;00:35:00.000;00:40:00.000;00:45:00.000;" + tabs +
                     "00:50:00.000;00:55:00.000;01:00:00.000"));
    QCOMPARE(title.fontName, QStringLiteral("Arial"));
    QCOMPARE(title.fontCharset, QStringLiteral("Default"));
    // Compared as plain numbers, so renumbering the unit values would fail here.
    QCOMPARE(int(title.cutStartUnit), 2);
    QCOMPARE(int(title.cutEndUnit), 2);
}

QTEST_GUILESS_MAIN(TestTitleModel)
#include "tst_titlemodel.moc"
