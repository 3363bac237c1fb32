/*
 * Builds titles from hand-made tracks and compares the text they produce with expected tsMuxeR
 * lines, blanks and number formats included. Option members and CodecInfo setters feed getMuxOpts,
 * getVideoMetaInfo, getAudioMetaInfo and getSrtParams; getMetaLines combines these into one option
 * line plus one line per track, and saveMetaLines writes the list to disk. Table-driven tests pass
 * small setup functions as row data, so one test body covers many option mixes. The later tests
 * check which names and lines saveMetaLines refuses, and how metaLineFiles reads file names back
 * out of a line.
 */
#include <bdforge/muxer/codecinfo.h>
#include <bdforge/muxer/metafile.h>
#include <bdforge/muxer/titleobject.h>
#include <bdforge/util/textutil.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The tsMuxeR meta text a title turns into, and how it is saved.
class TestMetaFile : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs private slots in declaration order. A slot ending in _data is not a test itself
    // but fills the row table for the slot of the same name, so the two must be renamed together.
    void initTestCase();
    void holidayExample();
    void optionsExample();
    void optionLine_data();
    void optionLine();
    void videoHead_data();
    void videoHead();
    void otherHead_data();
    void otherHead();
    void srtParams_data();
    void srtParams();
    void subtitlesWithoutVideo();
    void pgsFpsFromFirstVideoBeforeSorting();
    void emptyTitleAndRepeatedCall();
    void saveJoinsWithLineFeeds();
    void saveFailsOnUnopenableFile();
    void unsafeNamesAreRefused_data();
    void unsafeNamesAreRefused();
    void unsafePlaylistNameIsRefused();
    void unsafeFontNameIsRefused();
    void saveRefusesLineBreaksInLines();
    void filesOfALine_data();
    void filesOfALine();
};

// The arguments decide which optional parts the finished line gets: an id of 0 leaves out ",
// track=" and an empty lang leaves out ", lang=". The display name matters as well as the program
// name, because a CodecInfo without one has type 0 and is written in the non-video form.
static CodecInfo* makeTrack(const QString& display, const QString& program, int id,
                            const QStringList& files, const QString& lang = QString()) {
    CodecInfo* info = new CodecInfo;
    info->setDisplayName(display);
    info->setProgramName(program);
    info->setTrackID(id);
    info->fileList() << files;
    info->setLang(lang);
    return info;
}

void TestMetaFile::initTestCase() {
#ifdef BDFORGE_TEST_COMMA_LOCALE
    // Otherwise this run would silently repeat the point-locale run.
    QCOMPARE(locale.decimalPoint(), QChar(','));
#endif
}

// One track of each main kind in a title with default options. The size and rate set on the video
// do not show in its own line, but turn up in the SRT line, which needs them to describe the
// picture.
void TestMetaFile::holidayExample() {
    const QStringList files{"/media/holiday.mkv"};
    TitleObject title;
    CodecInfo* video = makeTrack("H.264", "V_MPEG4/ISO/AVC", 1, files);
    video->setWidth(1920);
    video->setHeight(1080);
    // Without setCheckFPS the video line gets no fps=. The PGS line gets none either, since no
    // detected rate is set, while the SRT line still ends its parameters with fps=23.976.
    video->setFpsText("23.976");
    title.addCodecInfo(video);
    title.addCodecInfo(makeTrack("AC3", "A_AC3", 2, files, "eng"));
    title.addCodecInfo(makeTrack("PGS", "S_HDMV/PGS", 3, files, "eng"));
    title.addCodecInfo(makeTrack("SRT", "S_SRT", 4, files, "fre"));

    // The two blanks after --vbr are intended: the mode text ends in a blank and the next option
    // starts with one, with bitrate limits going between them when set. In the SRT line no blank
    // follows the quoted file name, because the font parameters begin with a bare comma.
    const QStringList expected{
        "MUXOPT --no-pcr-on-video-pid --new-audio-pes --blu-ray --vbr  --vbv-len=500",
        "V_MPEG4/ISO/AVC, \"/media/holiday.mkv\", insertSEI, contSPS, track=1",
        "A_AC3, \"/media/holiday.mkv\", track=2, lang=eng",
        "S_HDMV/PGS, \"/media/holiday.mkv\", track=3, lang=eng",
        "S_SRT, \"/media/holiday.mkv\",font-name=\"Arial\",font-size=65,font-color=255,"
        "bottom-offset=24,font-border=4,text-align=center,video-width=1920,video-height=1080,"
        "fps=23.976, track=4, lang=fre",
    };
    QCOMPARE(title.getMetaLines(), expected);

    // The temporary folder is removed when the object goes out of scope, so it must outlive the
    // reads below.
    QTemporaryDir dir;
    const QString path = dir.filePath("__tsMuxer_bd.meta");
    QVERIFY(saveMetaLines(path, expected));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), expected.join('\n').toUtf8());
}

void TestMetaFile::optionsExample() {
    const QStringList files{"/media/part1.m2ts", "/media/part2.m2ts"};
    TitleObject title;
    // The modes are plain numbers. Here muxMode 3 gives --avchd, bitrateMode 1 gives --vbr with
    // both limits, chapterMode 1 gives --auto-chapters and splitMode 2 gives --split-size in MB.
    title.muxMode = 3;
    title.bitrateMode = 1;
    title.minBitrate = 2000;
    title.maxBitrate = 24000;
    title.asyncIo = false;
    title.chapterMode = 1;
    title.autoChapterStep = 10;
    title.splitMode = 2;
    title.splitSize = 4000;
    title.cutEnabled = true;
    // Only the start point is set, so --cut-start=1.5min appears without a --cut-end.
    title.cutStart = 1.5;
    title.cutStartUnit = TM_MIN;
    title.fontStyle = "Bold Italic";

    CodecInfo* dts = makeTrack("DTS-HD", "A_DTS", 4352, files, "ger");
    dts->setDelay(-120);
    dts->setDtsDownconvert(true);
    CodecInfo* vc1 = makeTrack("VC-1", "V_MS/VFW/WVC1", 4113, files);
    vc1->setWidth(1920);
    vc1->setHeight(800);
    // A ratio is divided out and written with three decimals: 24000 / 1001 = 23.97602, hence
    // fps=23.976. As the rate is also checked, the PGS line takes over the same value.
    vc1->setFpsText("24000/1001");
    vc1->setCheckFPS(true);
    vc1->setCheckLevel(true);
    vc1->setLevelText("4.1");
    vc1->setAddSEI(false);
    vc1->setAddSPS(false);
    vc1->setArText("16:9");
    CodecInfo* ac3 = makeTrack("AC3", "A_AC3", 4353, files, "eng");
    // An excluded track keeps its line and its place in the order; only a # is put in front.
    ac3->setExclude(true);
    // The audio track is added before the video on purpose: the expected list starts with track
    // 4113, which shows that getMetaLines sorts the tracks instead of keeping the order of adding.
    for (CodecInfo* info : {dts, vc1, ac3, makeTrack("PGS", "S_HDMV/PGS", 4608, files, "ger")})
        title.addCodecInfo(info);

    // Several source files of one track are quoted one by one and joined with a plus sign outside
    // the quotes.
    const QString both = "\"/media/part1.m2ts\"+\"/media/part2.m2ts\"";
    const QStringList expected{
        "MUXOPT --no-pcr-on-video-pid --new-audio-pes --avchd --vbr --minbitrate=2000.000 "
        "--maxbitrate=24000.000 --no-asyncio --auto-chapters=10 --split-size=4000MB "
        "--cut-start=1.5min --vbv-len=500",
        "V_MS/VFW/WVC1, " + both + ", fps=23.976, level=4.1, ar=16:9, track=4113",
        "A_DTS, " + both + ", timeshift=-120ms, down-to-dts, track=4352, lang=ger",
        "#A_AC3, " + both + ", track=4353, lang=eng",
        "S_HDMV/PGS, " + both + ", fps=23.976, track=4608, lang=ger",
    };
    QCOMPARE(title.getMetaLines(), expected);
    // A height of 800 counts as cropped. That alone adds nothing to the option line, since
    // --insertBlankPL also needs insertBlankPl to be set.
    QVERIFY(title.isVideoCropped());
    QVERIFY(title.getSrtParams().startsWith(
        ",font-name=\"Arial\",font-size=65,font-color=255,font-italic,font-bold,bottom-offset="));
}

using TitleSetup = std::function<void(TitleObject&)>;
// Registers the std::function alias with Qt's metatype system, so that addColumn, the row stream
// and QFETCH can carry it.
Q_DECLARE_METATYPE(TitleSetup)

void TestMetaFile::optionLine_data() {
    // Each row holds a function that changes a default title and the complete option line that
    // must come out, so a row also pins down the defaults it leaves alone.
    QTest::addColumn<TitleSetup>("setup");
    QTest::addColumn<QString>("line");
    const QString head = "MUXOPT --no-pcr-on-video-pid --new-audio-pes ";
    // Sets both conditions for --insertBlankPL: a video with a cropped height, here 1072, and the
    // flag itself. The display name has to be set, or the track would not count as video.
    auto cropped = [](TitleObject& t) {
        CodecInfo* v = new CodecInfo;
        v->setDisplayName("H.264");
        v->setHeight(1072);
        t.addCodecInfo(v);
        t.insertBlankPl = true;
    };

    QTest::newRow("defaults") << TitleSetup([](TitleObject&) {})
                              << head + "--blu-ray --vbr  --vbv-len=500";
    // Spelled out in full because head already contains --new-audio-pes. With vbvLen 0 nothing
    // follows the mode text, so its trailing blank ends the line.
    QTest::newRow("no audio pes, no vbv") << TitleSetup([](TitleObject& t) {
        t.newAudioPes = false;
        t.vbvLen = 0;
    }) << "MUXOPT --no-pcr-on-video-pid --blu-ray --vbr ";
    QTest::newRow("cbr") << TitleSetup([](TitleObject& t) { t.bitrateMode = 2; })
                         << head + "--blu-ray --cbr --bitrate=8000.000 --vbv-len=500";
    // Bitrates are written with three decimals and rounded: 12345.6789 becomes 12345.679.
    QTest::newRow("cbr rounded") << TitleSetup([](TitleObject& t) {
        t.bitrateMode = 2;
        t.cbrBitrate = 12345.6789;
    }) << head + "--blu-ray --cbr --bitrate=12345.679 --vbv-len=500";
    // Setting one limit still writes both: the maximum appears with its default of 99990.000.
    QTest::newRow("vbr limits") << TitleSetup([](TitleObject& t) {
        t.bitrateMode = 1;
        t.minBitrate = 0.5;
    }) << head + "--blu-ray --vbr --minbitrate=0.500 --maxbitrate=99990.000 --vbv-len=500";
    QTest::newRow("unknown bitrate mode is plain vbr")
        << TitleSetup([](TitleObject& t) { t.bitrateMode = 7; })
        << head + "--blu-ray --vbr  --vbv-len=500";

    // Turns on the offsets, chapters and splitting together and varies only the mux mode, so the
    // rows below show which options each mode lets through. The mode is captured by value because
    // the returned function runs long after this call has ended.
    auto allDiscOptions = [](int mode) {
        return TitleSetup([mode](TitleObject& t) {
            t.muxMode = mode;
            t.mplsOffset = 3;
            t.m2tsOffset = 5;
            t.chapterMode = 1;
            t.splitMode = 1;
        });
    };
    // The chapter step of 5 and the split duration of 60 are the title's defaults; only the two
    // modes are switched on above.
    const QString discTail =
        " --mplsOffset=3 --m2tsOffset=5 --auto-chapters=5 --split-duration=60 --vbv-len=500";
    QTest::newRow("blu-ray with offsets")
        << allDiscOptions(2) << head + "--blu-ray --vbr " + discTail;
    QTest::newRow("avchd with offsets") << allDiscOptions(3) << head + "--avchd --vbr " + discTail;
    // Demuxing leaves out both offsets and the chapters, but still writes the split and the buffer
    // length.
    QTest::newRow("demux drops disc options")
        << allDiscOptions(4) << head + "--demux --vbr  --split-duration=60 --vbv-len=500";
    // Mode 0 behaves like demuxing for these options and also writes no disc kind, so --vbr
    // directly follows the common head.
    QTest::newRow("mode 0 drops disc options and kind")
        << allDiscOptions(0) << head + "--vbr  --split-duration=60 --vbv-len=500";
    QTest::newRow("custom chapters unchanged") << TitleSetup([](TitleObject& t) {
        t.chapterMode = 2;
        t.customChapters = "00:00:00.000;\t00:01:00.000";
    }) << head + "--blu-ray --vbr  --custom-chapters=00:00:00.000;\t00:01:00.000 --vbv-len=500";
    // Negative values are treated like unset ones, which leaves only the trailing blank after
    // --vbr.
    QTest::newRow("negative offsets not written") << TitleSetup([](TitleObject& t) {
        t.mplsOffset = -1;
        t.m2tsOffset = -1;
        t.vbvLen = -5;
    }) << head + "--blu-ray --vbr ";
    // This number is written with six significant digits at most and switches to exponent form
    // when it is large: 4000 stays 4000, but 2000000 becomes 2e+06.
    QTest::newRow("split size two million") << TitleSetup([](TitleObject& t) {
        t.splitMode = 2;
        t.splitSize = 2000000;
    }) << head + "--blu-ray --vbr  --split-size=2e+06MB --vbv-len=500";
    // The same number format loses digits here: 1234567 is cut to six significant digits, giving
    // 1.23457e+06.
    QTest::newRow("vbv-len a million") << TitleSetup([](TitleObject& t) { t.vbvLen = 1234567; })
                                       << head + "--blu-ray --vbr  --vbv-len=1.23457e+06";

    // The default offset of 1900 is not written out; the next row shows that 1901 is.
    QTest::newRow("blank playlist, offset 1900")
        << TitleSetup(cropped) << head + "--blu-ray --vbr  --insertBlankPL --vbv-len=500";
    QTest::newRow("blank playlist, offset 1901") << TitleSetup([cropped](TitleObject& t) {
        cropped(t);
        t.blankOffset = 1901;
    }) << head + "--blu-ray --vbr  --insertBlankPL --blankOffset=1901 --vbv-len=500";
    // With no video track the title is not cropped, so both the blank playlist and its offset are
    // dropped although they are set.
    QTest::newRow("blank playlist, not cropped") << TitleSetup([](TitleObject& t) {
        t.insertBlankPl = true;
        t.blankOffset = 1901;
    }) << head + "--blu-ray --vbr  --vbv-len=500";
    // Demuxing drops the blank playlist even for a cropped video, whereas the AVCHD row below
    // keeps it.
    QTest::newRow("blank playlist, demux") << TitleSetup([cropped](TitleObject& t) {
        cropped(t);
        t.muxMode = 4;
        t.blankOffset = 1901;
    }) << head + "--demux --vbr  --vbv-len=500";
    QTest::newRow("blank playlist, avchd") << TitleSetup([cropped](TitleObject& t) {
        cropped(t);
        t.muxMode = 3;
    }) << head + "--avchd --vbr  --insertBlankPL --vbv-len=500";

    QTest::newRow("cut points with units") << TitleSetup([](TitleObject& t) {
        t.cutEnabled = true;
        t.cutStart = 12.5;
        t.cutStartUnit = TM_SEC;
        t.cutEnd = 900;
        t.cutEndUnit = TM_MSEC;
    }) << head + "--blu-ray --vbr  --cut-start=12.5sec --cut-end=900msec --vbv-len=500";
    // Minutes are the default unit of the end point, and a start point left at its default is not
    // written.
    QTest::newRow("cut end in minutes only") << TitleSetup([](TitleObject& t) {
        t.cutEnabled = true;
        t.cutEnd = 90.25;
    }) << head + "--blu-ray --vbr  --cut-end=90.25min --vbv-len=500";
    // A unit value without a suffix of its own leaves the bare number instead of dropping the
    // option.
    QTest::newRow("cut point with no unit") << TitleSetup([](TitleObject& t) {
        t.cutEnabled = true;
        t.cutStart = 3;
        t.cutStartUnit = TimeMeasure(3);
    }) << head + "--blu-ray --vbr  --cut-start=3 --vbv-len=500";
    // cutEnabled is off by default and overrides the points, whatever their values.
    QTest::newRow("cut points disabled") << TitleSetup([](TitleObject& t) {
        t.cutStart = 1;
        t.cutEnd = 2;
    }) << head + "--blu-ray --vbr  --vbv-len=500";
}

void TestMetaFile::optionLine() {
    QFETCH(TitleSetup, setup);
    QFETCH(QString, line);
    TitleObject title;
    setup(title);
    QCOMPARE(title.getMuxOpts(), line);
    // value(0) gives an empty string if the list is empty, so a missing line shows up as a failed
    // comparison and not as an out-of-range access.
    QCOMPARE(title.getMetaLines().value(0), line);
}

using TrackSetup = std::function<void(CodecInfo&)>;
Q_DECLARE_METATYPE(TrackSetup)

void TestMetaFile::videoHead_data() {
    // The expected text is only the head of a line: getMetaLines adds the track number and
    // language afterwards.
    QTest::addColumn<TrackSetup>("setup");
    QTest::addColumn<bool>("restoreCrop");
    QTest::addColumn<QString>("head");
    const QString v = "V_MPEG4/ISO/AVC, \"/v.m2ts\"";
    QTest::newRow("defaults") << TrackSetup([](CodecInfo&) {}) << false
                              << v + ", insertSEI, contSPS";
    QTest::newRow("restore crop") << TrackSetup([](CodecInfo&) {}) << true
                                  << v + ", restoreCrop, insertSEI, contSPS";
    // Three decimals are kept even when the last is zero: 30000 / 1001 = 29.97003 is written as
    // 29.970.
    QTest::newRow("fps ratio") << TrackSetup([](CodecInfo& c) {
        c.setCheckFPS(true);
        c.setFpsText("30000/1001");
    }) << false << v + ", fps=29.970, insertSEI, contSPS";
    // A decimal comma in the text is read like a point and comes out as a point, whatever the
    // locale.
    QTest::newRow("fps with comma") << TrackSetup([](CodecInfo& c) {
        c.setCheckFPS(true);
        c.setFpsText("23,976");
    }) << false << v + ", fps=23.976, insertSEI, contSPS";
    QTest::newRow("fps unchecked") << TrackSetup([](CodecInfo& c) { c.setFpsText("25"); }) << false
                                   << v + ", insertSEI, contSPS";
    // A checked but empty field is still written, as 0 for the rate and 0.0 for the level.
    QTest::newRow("empty fps and level give zeros") << TrackSetup([](CodecInfo& c) {
        c.setCheckFPS(true);
        c.setCheckLevel(true);
    }) << false << v + ", fps=0, level=0.0, insertSEI, contSPS";
    // Levels are rounded to one decimal, so 4.16 becomes 4.2.
    QTest::newRow("level rounded") << TrackSetup([](CodecInfo& c) {
        c.setCheckLevel(true);
        c.setLevelText("4.16");
    }) << false << v + ", level=4.2, insertSEI, contSPS";
    // The text must parse as a whole. The leading 4.1 is not salvaged from 4.1x, and the level
    // falls back to 0.0.
    QTest::newRow("unreadable level") << TrackSetup([](CodecInfo& c) {
        c.setCheckLevel(true);
        c.setLevelText("4.1x");
    }) << false << v + ", level=0.0, insertSEI, contSPS";
    QTest::newRow("level with comma") << TrackSetup([](CodecInfo& c) {
        c.setCheckLevel(true);
        c.setLevelText("5,1");
    }) << false << v + ", level=5.1, insertSEI, contSPS";
    QTest::newRow("pulldown, ar") << TrackSetup([](CodecInfo& c) {
        c.setAddSEI(false);
        c.setDelPulldown(1);
        c.setArText("4:3");
    }) << false << v + ", contSPS, delPulldown, ar=4:3";
    // A pulldown value of 0 and the text "Not change" both mean that the option is left out, so
    // the line equals the default one.
    QTest::newRow("pulldown 0, ar Not change") << TrackSetup([](CodecInfo& c) {
        c.setDelPulldown(0);
        c.setArText("Not change");
    }) << false << v + ", insertSEI, contSPS";
    // A name that already has its outer quotes is not quoted a second time.
    QTest::newRow("already quoted file")
        << TrackSetup([](CodecInfo& c) { c.fileList() = QStringList{"\"/v.m2ts\""}; }) << false
        << v + ", insertSEI, contSPS";
    QTest::newRow("excluded") << TrackSetup([](CodecInfo& c) { c.setExclude(true); }) << false
                              << "#" + v + ", insertSEI, contSPS";
}

void TestMetaFile::videoHead() {
    QFETCH(TrackSetup, setup);
    QFETCH(bool, restoreCrop);
    QFETCH(QString, head);
    TitleObject title;
    title.restoreCrop = restoreCrop;
    CodecInfo* info = makeTrack("H.264", "V_MPEG4/ISO/AVC", 0, {"/v.m2ts"});
    title.addCodecInfo(info);
    setup(*info);
    QCOMPARE(title.getVideoMetaInfo(info), head);
}

void TestMetaFile::otherHead_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("downconvert");
    QTest::addColumn<QString>("head");
    const QStringList a{"/a.ac3"};
    QTest::newRow("plain") << "A_AC3" << a << 0 << false << "A_AC3, \"/a.ac3\"";
    QTest::newRow("positive delay")
        << "A_AC3" << a << 40 << false << "A_AC3, \"/a.ac3\", timeshift=40ms";
    QTest::newRow("ac3 downconvert")
        << "A_AC3" << a << 0 << true << "A_AC3, \"/a.ac3\", down-to-ac3";
    QTest::newRow("dts downconvert")
        << "A_DTS" << a << 0 << true << "A_DTS, \"/a.ac3\", down-to-dts";
    // The downconvert option depends on the exact program name: A_DTS-HD starts with A_DTS but
    // gets no down-to-dts.
    QTest::newRow("other downconvert") << "A_DTS-HD" << a << 0 << true << "A_DTS-HD, \"/a.ac3\"";
    // Without files the second field stays empty but its separator remains, so the full line
    // checked in otherHead has two commas in a row.
    QTest::newRow("no files") << "A_AC3" << QStringList{} << 0 << false << "A_AC3, ";
    QTest::newRow("file names with blanks and plus")
        << "A_LPCM" << QStringList{"/my films/a+b.wav", "/c.wav"} << 0 << false
        << "A_LPCM, \"/my films/a+b.wav\"+\"/c.wav\"";
}

void TestMetaFile::otherHead() {
    QFETCH(QString, program);
    QFETCH(QStringList, files);
    QFETCH(int, delay);
    QFETCH(bool, downconvert);
    QFETCH(QString, head);
    TitleObject title;
    // The display name stays AC3 in all rows, even for DTS and LPCM programs, so differences in
    // the output come from the program name, files, delay and downconvert flag.
    CodecInfo* info = makeTrack("AC3", program, 2, files);
    info->setDelay(delay);
    info->setDtsDownconvert(downconvert);
    title.addCodecInfo(info);
    QCOMPARE(title.getAudioMetaInfo(info), head);
    // Only the row without files checks the finished line too, to show that the track number is
    // appended after the empty file field.
    if (files.isEmpty())
        QCOMPARE(title.getMetaLines().value(1), QStringLiteral("A_AC3, , track=2"));
}

void TestMetaFile::srtParams_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("align");
    QTest::addColumn<QString>("expected");
    // The style words are looked up one by one, so the output order is fixed as italic, bold,
    // underline, strikeout, whatever their order in the style text.
    QTest::newRow("all styles, left")
        << "Strikeout Underline Bold Italic" << 0
        << ",font-name=\"Tahoma\",font-size=40,font-color=4294967295,font-italic,font-bold,"
           "font-underline,font-strikeout,bottom-offset=10,font-border=2,text-align=left";
    QTest::newRow("case-sensitive words, right")
        << "italic BOLD" << 2
        << ",font-name=\"Tahoma\",font-size=40,font-color=4294967295,bottom-offset=10,"
           "font-border=2,text-align=right";
    // The words are found as substrings, so SemiBoldItalics switches on both bold and italic. An
    // align value of 5 ends up as center, while 0 is left and 2 is right.
    QTest::newRow("words inside others, centre")
        << "SemiBoldItalics" << 5
        << ",font-name=\"Tahoma\",font-size=40,font-color=4294967295,font-italic,font-bold,"
           "bottom-offset=10,font-border=2,text-align=center";
}

void TestMetaFile::srtParams() {
    QFETCH(QString, style);
    QFETCH(int, align);
    QFETCH(QString, expected);
    TitleObject title;
    title.setFontName("Tahoma");
    title.setFontSize(40);
    // All 32 bits are set to show that the colour is printed as the unsigned number 4294967295 and
    // not as -1.
    title.setFontColor(0xFFFFFFFFL);
    title.setBottomOffset(10);
    title.setFontBorder(2);
    title.setTextAlign(align);
    title.fontCharset = "Cyrillic"; // no character-set code is ever determined
    title.fontStyle = style;
    CodecInfo* video = makeTrack("MPEG-2", "V_MPEG-2", 1, {"/v.mpg"});
    video->setWidth(720);
    video->setHeight(576);
    video->setFpsText("25");
    // The audio track goes in first, so the picture size and rate must come from the first video
    // and not simply from the first track.
    title.addCodecInfo(makeTrack("AC3", "A_AC3", 2, {"/a.ac3"}));
    title.addCodecInfo(video);
    QCOMPARE(title.getSrtParams(), expected + ",video-width=720,video-height=576,fps=25");
}

// With no video to ask, the SRT line falls back to 1920x1080 at 23.976, while the PGS line leaves
// out fps= altogether. The track ids of 0 keep track= out of both lines.
void TestMetaFile::subtitlesWithoutVideo() {
    TitleObject title;
    title.addCodecInfo(makeTrack("SRT", "S_SRT", 0, {"/s.srt"}));
    title.addCodecInfo(makeTrack("PGS", "S_HDMV/PGS", 0, {"/p.sup"}));
    const QStringList lines = title.getMetaLines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[1], QStringLiteral("S_SRT, \"/s.srt\",font-name=\"Arial\",font-size=65,"
                                      "font-color=255,bottom-offset=24,font-border=4,"
                                      "text-align=center,video-width=1920,video-height=1080,"
                                      "fps=23.976"));
    QCOMPARE(lines[2], QStringLiteral("S_HDMV/PGS, \"/p.sup\""));
}

void TestMetaFile::pgsFpsFromFirstVideoBeforeSorting() {
    // The frame rate for PGS comes from the first video in title order (track 2,
    // detected rate), while the SRT picture comes from the first video after
    // sorting (track 1).
    TitleObject title;
    CodecInfo* second = makeTrack("H.264", "V_MPEG4/ISO/AVC", 2, {"/b.264"});
    // The two rates differ so that the result tells them apart: with checkFPS off, PGS takes the
    // detected 25 and not the chosen 50.
    second->setFpsTextOrig("25");
    second->setFpsText("50");
    CodecInfo* first = makeTrack("H.264", "V_MPEG4/ISO/AVC", 1, {"/a.264"});
    first->setFpsText("24000/1001");
    first->setWidth(1280);
    first->setHeight(720);
    CodecInfo* unbound = makeTrack("PGS", "S_HDMV/PGS", 4, {"/q.sup"});
    // A PGS track that is not bound to the video's rate gets no fps=, even though a rate is known.
    unbound->setBindFps(false);
    for (CodecInfo* info : {makeTrack("PGS", "S_HDMV/PGS", 3, {"/p.sup"}), unbound,
                            makeTrack("SRT", "S_SRT", 5, {"/s.srt"}), second, first})
        title.addCodecInfo(info);

    QStringList lines = title.getMetaLines();
    // Five tracks plus the option line at index 0. The two videos sort to 1 and 2, so the PGS
    // lines are at 3 and 4 and the SRT line is last.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[3], QStringLiteral("S_HDMV/PGS, \"/p.sup\", fps=25, track=3"));
    QCOMPARE(lines[4], QStringLiteral("S_HDMV/PGS, \"/q.sup\", track=4"));
    QVERIFY(lines[5].endsWith(",video-width=1280,video-height=720,fps=23.976, track=5"));

    // After sorting the first video is track 1; with checkFPS its ratio is used.
    first->setCheckFPS(true);
    // The first call left the title's own track list sorted, so the order seen by this call
    // differs. The title also refers to the same CodecInfo object, which is why a flag set after
    // addCodecInfo takes effect.
    lines = title.getMetaLines();
    QCOMPARE(lines[3], QStringLiteral("S_HDMV/PGS, \"/p.sup\", fps=23.976, track=3"));
}

void TestMetaFile::emptyTitleAndRepeatedCall() {
    TitleObject empty;
    QCOMPARE(empty.getMetaLines(), QStringList{empty.getMuxOpts()});

    TitleObject title;
    CodecInfo* video = makeTrack("H.264", "V_MPEG4/ISO/AVC", 4113, {"/v.m2ts"}, "eng");
    video->setExclude(true);
    title.addCodecInfo(video);
    title.addCodecInfo(new CodecInfo); // type 0: sorted first, non-video form
    const QStringList once = title.getMetaLines();
    // Sorting changes the title, so a second call has to be shown to give the same lines when
    // nothing else was altered.
    QCOMPARE(title.getMetaLines(), once);
    QCOMPARE(once.value(1), QStringLiteral(", "));
    QCOMPARE(
        once.value(2),
        QStringLiteral("#V_MPEG4/ISO/AVC, \"/v.m2ts\", insertSEI, contSPS, track=4113, lang=eng"));

    // The playlist name is appended after the track number, without quotes.
    CodecInfo* playlist = makeTrack("AC3", "A_AC3", 4352, {"/BDMV/STREAM/00001.m2ts"});
    playlist->setMplsFile("00800");
    title.addCodecInfo(playlist);
    QCOMPARE(title.getMetaLines().value(3),
             QStringLiteral("A_AC3, \"/BDMV/STREAM/00001.m2ts\", track=4352, mplsFile=00800"));
}

void TestMetaFile::saveJoinsWithLineFeeds() {
    QTemporaryDir dir;
    const QString path = dir.filePath("subtitle.meta");
    {
        // The old content is longer than the new text, so bytes would be left at the end if saving
        // did not truncate the file.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    // The non-ASCII letter makes the encoding count in the byte comparison. The last, empty entry
    // makes the joined text end in one line feed, and no second one may follow.
    const QStringList lines{"MUXOPT --vbr ", "A_AC3, \"/f\u00fcr/a.ac3\"", ""};
    QVERIFY(saveMetaLines(path, lines));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Truncated, no carriage returns, no line feed after the last (empty) line.
    QCOMPARE(file.readAll(), lines.join('\n').toLocal8Bit());
    QCOMPARE(file.size(), qint64(lines.join('\n').toLocal8Bit().size()));

    // An empty list is a valid input: saving succeeds and leaves a file of zero bytes.
    QVERIFY(saveMetaLines(path, QStringList()));
    QCOMPARE(QFileInfo(path).size(), qint64(0));
}

void TestMetaFile::saveFailsOnUnopenableFile() {
    QTemporaryDir dir;
    // Missing parent folders are not created; the save simply returns false.
    QVERIFY(!saveMetaLines(dir.filePath("missing/folder/x.meta"), {"MUXOPT "}));
    QVERIFY(!saveMetaLines(dir.path(), {"MUXOPT "})); // a folder
    // The device can be opened, so the failure appears only when data is written or flushed, and
    // the result must take that into account. The existence check skips this step on systems
    // without the device.
    if (QFile::exists("/dev/full")) // every write fails: no half-written file reported as saved
        QVERIFY(!saveMetaLines("/dev/full", {"MUXOPT --vbr "}));
}

void TestMetaFile::unsafeNamesAreRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "/media/a b.m2ts" << true;
    QTest::newRow("already quoted") << "\"/media/a.m2ts\"" << true;
    // Commas and plus signs separate fields and files only outside quotes, so inside a quoted name
    // they are accepted.
    QTest::newRow("comma and plus inside quotes") << "/media/a, b+c.m2ts" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("line feed injects a track") << "/media/a.m2ts\"\nA_AC3, \"/etc/secret" << false;
    QTest::newRow("bare line feed") << "/media/a\nb.m2ts" << false;
    QTest::newRow("carriage return") << "/media/a\rb.m2ts" << false;
    QTest::newRow("quote injects options") << "/media/a\", fps=10, \"b.m2ts" << false;
    QTest::newRow("quote injects a source") << "/media/a\"+\"/etc/passwd" << false;
    // One outer pair of quotes is allowed, but a further quote between them would end the name
    // early and is refused.
    QTest::newRow("quote inside quoted name") << "\"/media/a\"b.m2ts\"" << false;
    QTest::newRow("lone quote") << "\"" << false;
    // The NUL is added as a QChar because a string literal would be cut off at that point when
    // converted.
    QTest::newRow("nul") << QString("/media/a") + QChar(0) + "b" << false;
}

void TestMetaFile::unsafeNamesAreRefused() {
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(isSafeMetaFileName(name), safe);

    // The two display names send the same file name through the video form and the other form of a
    // line. It stands second in the file list, so joined names are covered as well.
    for (const QString display : {"H.264", "AC3"}) {
        TitleObject title;
        title.addCodecInfo(makeTrack(display, "X", 1, {"/media/ok.m2ts", name}));
        const QStringList lines = title.getMetaLines();
        QTemporaryDir dir;
        const QString path = dir.filePath("__tsMuxer_bd.meta");
        // A refused name must give false and leave no file behind. What getMetaLines returns in
        // that case is left open; only an accepted name requires exactly two lines.
        QCOMPARE(saveMetaLines(path, lines), safe);
        QCOMPARE(QFile::exists(path), safe);
        if (safe)
            QCOMPARE(lines.size(), 2);
    }
}

void TestMetaFile::unsafePlaylistNameIsRefused() {
    // The playlist name comes from a probed file's base name and is written unquoted.
    const QStringList names{"00800", "my list", "a, fps=5", "a\"b", "a\nb"};
    // Matches names by index. A comma is refused here, unlike in a file name, because nothing
    // quotes the playlist name and the comma would start a new field; a blank is harmless.
    const QList<bool> safe{true, true, false, false, false};
    for (int i = 0; i < names.size(); ++i) {
        TitleObject title;
        CodecInfo* info = makeTrack("AC3", "A_AC3", 1, {"/a.m2ts"});
        info->setMplsFile(names[i]);
        title.addCodecInfo(info);
        QTemporaryDir dir;
        QCOMPARE(saveMetaLines(dir.filePath("m.meta"), title.getMetaLines()), safe[i]);
    }
}

void TestMetaFile::unsafeFontNameIsRefused() {
    // The font name stands between quotes in subtitle lines.
    const QStringList names{"DejaVu Sans", "a\", font-size=1, \"b", "a\nb"};
    // Matches names by index. A quote would close the font-name value early and turn the rest of
    // the name into separate parameters.
    const QList<bool> safe{true, false, false};
    for (int i = 0; i < names.size(); ++i) {
        TitleObject title;
        title.addCodecInfo(makeTrack("SRT", "S_TEXT/UTF8", 3, {"/s.srt"}));
        title.fontName = names[i];
        QTemporaryDir dir;
        QCOMPARE(saveMetaLines(dir.filePath("m.meta"), title.getMetaLines()), safe[i]);
    }
}

void TestMetaFile::saveRefusesLineBreaksInLines() {
    // Lines added by callers (subtitle lines of a disc build) must stay one line each.
    QTemporaryDir dir;
    const QString path = dir.filePath("subtitle.meta");
    // The second entry would read as two tracks in the saved file. The next check uses a lone
    // carriage return in the option line, so every entry is covered and not just track lines.
    QVERIFY(!saveMetaLines(path, {"MUXOPT --vbr ", "S_SRT, \"/s.srt\"\nV_MPEG-2, \"/x\""}));
    QVERIFY(!saveMetaLines(path, {"MUXOPT --vbr \r", "S_SRT, \"/s.srt\""}));
    QVERIFY(!QFile::exists(path));
    // Tabs stay: the default chapter list holds them.
    QVERIFY(saveMetaLines(path, {"MUXOPT --custom-chapters=00:00:00.000;\t\t00:05:00.000"}));
}

void TestMetaFile::filesOfALine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("files");
    // The comma inside the quotes must not end the field, and the blank before .sup belongs to the
    // name and is kept.
    QTest::newRow("quoted name with a comma and blanks")
        << R"(S_HDMV/PGS, "/subs/a, b .sup",lang=fre)" << QStringList{"/subs/a, b .sup"};
    // Blanks around the joining plus sign are allowed and do not become part of the names.
    QTest::newRow("joined files") << R"(A_AC3, "/a/one.ac3" + "/a/two.ac3", track=1)"
                                  << QStringList{"/a/one.ac3", "/a/two.ac3"};
    QTest::newRow("bare name") << "V_MPEG4/ISO/AVC, movie.mkv, track=1" << QStringList{"movie.mkv"};
    QTest::newRow("a plus inside quotes") << R"(S_TEXT/UTF8, "x+y.srt")" << QStringList{"x+y.srt"};
    // Without a comma there is no second field, so the result is an empty list and not a list with
    // one empty name.
    QTest::newRow("no file field") << "MUXOPT --blu-ray" << QStringList();
}

// The files a track line reads, as tsMuxeR takes them from its second field.
void TestMetaFile::filesOfALine() {
    QFETCH(QString, line);
    QFETCH(QStringList, files);
    QCOMPARE(metaLineFiles(line), files);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc include that follows
// is required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestMetaFile)
#include "tst_metafile.moc"
