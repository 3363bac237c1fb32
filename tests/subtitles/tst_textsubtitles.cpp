// Text subtitles read and drawn into PGS, checked with FFmpeg's PGS decoder and a
// segment-level check of the decoder limits players have.

#include "pgsread.h"
#include "support/testclips.h"

#include <bdforge/subtitles/textsubtitles.h>

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace bdforge;

namespace {

// Returns the full path of the written file, or an empty string when it cannot be opened or takes
// fewer bytes than given. Empty content counts as success, since 0 bytes written equals a size of
// 0; the empty-file row of hostileFiles() relies on that.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    // The file object is destroyed on return, which flushes and closes it, so the reader under
    // test finds the whole content on disk.
    return path;
}

// 90 kHz time of the frame nearest `ms`.
qint64 framePts(qint64 ms, int num = 24000, int den = 1001) {
    // Adding half a frame before the integer division rounds to the nearest frame. At 24000/1001,
    // 1000 ms gives 24500500 / 1001000, so frame 24.
    const qint64 frame = (ms * num + den * 500) / (den * 1000);
    // The second rounding is to whole ticks, needed because a frame at 24000/1001 lasts 3753.75
    // ticks. Frame 24 gives 90090, and frame 59 falls on 221471.25 and gives 221471.
    return (frame * 90000 * den + num / 2) / num;
}

// Pixels near a colour (mostly opaque) in a decoded picture.
int pixelsNear(const QImage& image, QRgb colour, int tolerance = 24) {
    // Counts rather than compares pictures, so that antialiased edges do not matter. The tolerance
    // holds for red, green and blue separately: with 24, a red of 231 still counts as 255 and 230
    // does not.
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

// Everything a drawing gives back.
struct Drawn {
    // While this is false only the error and the warnings mean anything: draw() returns before the
    // stream and the limits are filled in.
    bool ok = false;
    // Filled by the writer, not by the decoder; what goes wrong in reading the result back is in
    // stream.error.
    QString error;
    QStringList warnings;
    // The file as decoded again. In the simple tests the sets alternate, one that shows a cue and
    // an empty one that clears it, so cue n shows in set 2n.
    pgsread::Stream stream;
    QString limits; // what the limit check found wrong
    // Counted by the limit check from the file itself, apart from the sets in the decoded stream.
    int sets = 0;
    int maxObjects = 0;
};

// One round trip: the cues are written to `sup`, then that file is read back twice, once decoded
// into pictures and once checked against the limits. Callers look at `ok` first, then at the
// stream and the limits, and only then index into the sets.
Drawn draw(const TextSubtitles& cues, const QString& sup, const SubtitleStyle& style = {},
           const SubtitlePicture& picture = {}, bool forced = false) {
    Drawn d;
    // The warnings are collected on success too, as many tests want a drawing that works but tells
    // of something left out or replaced.
    d.ok = writePgsSubtitles(cues, style, picture, forced, sup, &d.warnings, &d.error);
    if (!d.ok)
        return d;
    d.stream = pgsread::read(sup);
    // The check is given the picture size the writer was given; with another size its verdict
    // would not be about this file.
    d.limits = pgsread::checkLimits(sup, picture.width, picture.height, &d.sets, &d.maxObjects);
    return d;
}

// The address sanitizer's shadow and quarantine make memory figures meaningless
// and everything several times slower: fewer cues there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
// GCC defines the macro tested above when it builds with -fsanitize=address. The value is a
// constant rather than a macro so that both the counts below and the memory check in
// manyCuesBounded() can use it as plain code.
constexpr bool kSanitized = false;
#endif
// At one cue every 200 ms, 100000 cues span 20000 seconds, a little over five and a half hours.
const int kManyCues = kSanitized ? 20000 : 100000;
// Used with cues that start 1 ms apart and last 600000 ms. Even with 50000 of them the last starts
// at 49999 ms, long before the first ends, so they all overlap.
const int kCrowd = kSanitized ? 10000 : 50000;

// DejaVu Sans under a family name no system has ("Zubdra Sans"): the name table's
// strings rewritten in place (FreeType reads past the checksums).
QByteArray renamedFont() {
    // Without this font installed the result is empty, and the tests that use it then work with an
    // empty font file and fail on their warning checks.
    QFile f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray font = f.readAll();
    // Both names have six letters, so the file keeps its size and the offsets and lengths in its
    // tables stay right. A name of another length would shift everything after it.
    font.replace("DejaVu", "Zubdra");
    // The same name again as big-endian UTF-16, two bytes a letter. The length 12 has to be given,
    // because the literal starts with a zero byte and would otherwise be taken as empty.
    font.replace(QByteArray("\0D\0e\0j\0a\0V\0u", 12), QByteArray("\0Z\0u\0b\0d\0r\0a", 12));
    return font;
}

// The highest resident memory of the whole process so far. It never goes down, so the difference
// of two calls tells only how far the peak rose between them.
long peakRssMb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 gives MiB.
    return u.ru_maxrss / 1024;
}

// Builds `count` numbered cues, the first at time 0, with starts `stepMs` apart. A length below
// the step leaves gaps and one above it makes cues overlap: step 42 and length 41 put the second
// cue at 00:00:00,042 --> 00:00:00,083.
QByteArray srtCues(int count, int stepMs, int lengthMs, const QByteArray& text) {
    QByteArray out;
    // 48 bytes cover what surrounds the text: up to 6 digits of number, 29 characters of times and
    // 4 line ends make 39. The list is therefore built without growing the buffer again and again.
    out.reserve(count * (text.size() + 48));
    for (int i = 0; i < count; ++i) {
        // The index is widened before it is multiplied, so a long list cannot overflow an int.
        const qint64 a = qint64(i) * stepMs, b = a + lengthMs;
        auto t = [](qint64 ms) {
            return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60,
                                     ms / 1000 % 60, ms % 1000)
                .toLatin1();
        };
        // The blank line after the text is what ends a cue in SubRip.
        out += QByteArray::number(i + 1) + "\n" + t(a) + " --> " + t(b) + "\n" + text + "\n\n";
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared. A slot ending in _data is not a
// test: it fills the table for the slot of the same name, which then runs once for each row. A
// failing QVERIFY or QCOMPARE returns from the slot at once, so a check on a size protects the
// indexing that follows it.
class TestTextSubtitles : public QObject {
    Q_OBJECT

private slots:
    void srtDrawnAndTimed();
    void charsets_data();
    void charsets();
    void frameExact_data();
    void frameExact();
    void assStyles();
    void assTagsAndWarnings();
    void webvtt();
    void overlappingCues();
    void limitsHeld_data();
    void limitsHeld();
    void forcedFlags();
    void rightToLeft();
    void cjkNeedsAFont();
    void hostileFiles_data();
    void hostileFiles();
    void manyCuesBounded();
    void embeddedTracks();
    void styleOptions();
};

void TestTextSubtitles::srtDrawnAndTimed() {
    QTemporaryDir dir;
    const QString srt = writeFile(dir, "a.srt",
                                  "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello <b>world</b>\r\n\r\n"
                                  "2\r\n00:00:04,000 --> 00:00:05,000\r\nSecond\r\nline two\r\n");
    TextSubtitles cues;
    QString error;
    // Passing an empty QString as the character set asks for detection.
    QVERIFY2(readTextSubtitleFile(srt, QString(), &cues, &error), qPrintable(error));
    QCOMPARE(cues.count(), 2);
    // The text of a cue is kept without its tags; the bold is not visible here.
    QCOMPARE(cues.cue(0).text, QString("Hello world"));
    QCOMPARE(cues.cue(1).text, QString("Second\nline two"));
    QCOMPARE(cues.cue(1).startMs, qint64(4000));
    QCOMPARE(cues.cue(1).line, 6);

    // A character set not known, a file not there.
    TextSubtitles none;
    // The file itself is good and was read above, so the refusal can only come from the name of
    // the character set.
    QVERIFY(!readTextSubtitleFile(srt, "no-such-charset", &none, &error));
    QVERIFY2(error.contains("unknown character set \"no-such-charset\""), qPrintable(error));
    QVERIFY(!readTextSubtitleFile(dir.filePath("missing.srt"), QString(), &none, &error));
    QVERIFY2(error.startsWith(dir.filePath("missing.srt") + ": "), qPrintable(error));
    // A directory exists but has no content to read, so it must be refused like a missing file.
    QVERIFY(!readTextSubtitleFile(dir.path(), QString(), &none, &error));

    SubtitleStyle style;
    // The colour is 0xAARRGGBB: opaque, full red and green, no blue.
    style.color = 0xFFFFFF00; // yellow
    const Drawn d = draw(cues, dir.filePath("a.sup"), style);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.stream.ok, qPrintable(d.stream.error));
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    QVERIFY(d.warnings.isEmpty());
    // Two cues with a pause between them give four sets: show, clear, show, clear.
    QCOMPARE(d.stream.sets.size(), 4);
    // The times are those of the nearest frame, not of the millisecond in the file: 1000 ms is
    // expected at 90090 ticks, which is frame 24, and not at 90000.
    QCOMPARE(d.stream.sets[0].pts90k, framePts(1000));
    QCOMPARE(d.stream.sets[1].pts90k, framePts(2500));
    QCOMPARE(d.stream.sets[2].pts90k, framePts(4000));
    QCOMPARE(d.stream.sets[3].pts90k, framePts(5000));
    // A set without rectangles is what takes a cue off the screen.
    QCOMPARE(d.stream.sets[1].rects.size(), 0);
    QCOMPARE(d.stream.sets[3].rects.size(), 0);
    QCOMPARE(d.stream.sets[0].rects.size(), 1);
    const pgsread::Rect& r = d.stream.sets[0].rects[0];
    // Bottom centre, above the bottom margin and inside the safe area.
    QVERIFY(r.area.bottom() < 1080 - 40);
    QVERIFY(r.area.top() > 1080 * 3 / 4);
    QVERIFY(qAbs(r.area.center().x() - 960) < 8);
    // 96 is 5 % of the width of 1920, so the cue must stay between columns 96 and 1824.
    QVERIFY(r.area.left() >= 96 && r.area.right() < 1920 - 96);
    // The text's pixels fill its box: yellow letters, black outline.
    int opaque = 0;
    const QRect ink = pgsread::opaqueBounds(r.image, 128, &opaque);
    // The ink may fall short of the rectangle by less than 8 pixels each way, so the object is cut
    // close to the text and does not carry a wide transparent border.
    QVERIFY(ink.width() > r.area.width() - 8 && ink.height() > r.area.height() - 8);
    QVERIFY(pixelsNear(r.image, qRgb(255, 255, 0)) > 500);
    QVERIFY(pixelsNear(r.image, qRgb(0, 0, 0)) > 200);
    QVERIFY(!r.forced);
    // Two lines are taller than one.
    QCOMPARE(d.stream.sets[2].rects.size(), 1);
    // Half as high again is asked, not double, because a cropped line is lower than the distance
    // from one line to the next.
    QVERIFY(d.stream.sets[2].rects[0].area.height() > r.area.height() * 3 / 2);
}

// Each row holds the raw cue bytes, the name passed to the reader, the text expected back and the
// name the reader must report.
void TestTextSubtitles::charsets_data() {
    QTest::addColumn<QByteArray>("body"); // the cue text in its character set
    QTest::addColumn<QString>("charset"); // named, or empty to detect
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detected");

    const QString german = QString::fromUtf8("Grüße aus Köln – ñandú");
    QTest::newRow("utf-8") << german.toUtf8() << QString() << german << "UTF-8";
    // charsets() takes this mark off the cue text and puts it at the start of the file, the one
    // place where it is a byte order mark.
    QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF") + german.toUtf8() << QString()
                               << german << "UTF-8";
    auto utf16 = [](const QString& s, bool le, bool bom) {
        QByteArray b;
        if (bom)
            b += le ? "\xFF\xFE" : "\xFE\xFF";
        for (const QChar c : s) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            b += le ? QByteArray(1, lo) + QByteArray(1, hi) : QByteArray(1, hi) + QByteArray(1, lo);
        }
        return b;
    };
    // In the UTF-16 rows the body is only a keyword. charsets() sees it and encodes the whole
    // file, since numbers, times and line ends need two bytes a character as well.
    QTest::newRow("utf-16le bom") << QByteArray("utf16le-bom") << QString() << german << "UTF-16LE";
    QTest::newRow("utf-16be bom") << QByteArray("utf16be-bom") << QString() << german << "UTF-16BE";
    QTest::newRow("utf-16le no bom") << QByteArray("utf16le") << QString() << german << "UTF-16LE";
    QTest::newRow("utf-16be no bom") << QByteArray("utf16be") << QString() << german << "UTF-16BE";
    Q_UNUSED(utf16);
    const QString russian = QString::fromUtf8("Привет, как дела? Это проверка.");
    const QByteArray cp1251("\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0? \xDD\xF2\xEE "
                            "\xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE0.");
    QTest::newRow("cp1251 detected") << cp1251 << QString() << russian << "windows-1251";
    const QString french = QString::fromUtf8("Café crème brûlée, naïve façade à l'hôtel.");
    // The literal is split after some escapes because a \x escape takes all the hex digits that
    // follow: "\xE9" directly before "e," would be read as one longer number.
    const QByteArray cp1252("Caf\xE9 cr\xE8me br\xFBl\xE9"
                            "e, na\xEFve fa\xE7"
                            "ade \xE0 l'h\xF4tel.");
    QTest::newRow("cp1252 detected") << cp1252 << QString() << french << "windows-1252";
    const QString czech = QString::fromUtf8("Příliš žluťoučký kůň úpěl ďábelské ódy.");
    const QByteArray cp1250("P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD k\xF9\xF2 \xFAp\xECl "
                            "\xEF\xE1"
                            "belsk\xE9 \xF3"
                            "dy.");
    // Here the name is given, so nothing is detected. The reader takes the short name cp1250 but
    // reports windows-1250.
    QTest::newRow("cp1250 named") << cp1250 << "cp1250" << czech << "windows-1250";
    QTest::newRow("cp1251 named") << cp1251 << "windows-1251" << russian << "windows-1251";
}

void TestTextSubtitles::charsets() {
    QFETCH(QByteArray, body);
    QFETCH(QString, charset);
    QFETCH(QString, text);
    QFETCH(QString, detected);
    QByteArray file;
    // Used for the UTF-16 rows only. Both %1 are filled by the one arg(), so the two cues have the
    // same text.
    const QString srt = QString("1\r\n00:00:01,000 --> 00:00:02,000\r\n%1\r\n\r\n"
                                "2\r\n00:00:03,000 --> 00:00:04,000\r\n%1\r\n")
                            .arg(text);
    if (body.startsWith("utf16")) {
        // The keyword is taken apart here: "utf16be-bom" does not start with "utf16le", so it is
        // big-endian, and its ending asks for a byte order mark.
        const bool le = body.startsWith("utf16le"), bom = body.endsWith("-bom");
        if (bom)
            file += le ? "\xFF\xFE" : "\xFE\xFF";
        // A QChar is one UTF-16 unit, so splitting it into two bytes is the whole encoding; the
        // byte order only decides which of them goes first.
        for (const QChar c : srt) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            file +=
                le ? QByteArray(1, lo) + QByteArray(1, hi) : QByteArray(1, hi) + QByteArray(1, lo);
        }
    } else {
        QByteArray prefix;
        QByteArray rest = body;
        // Left in the body, the mark would be written twice in the middle of the file, in front of
        // each cue's text.
        if (rest.startsWith("\xEF\xBB\xBF")) {
            prefix = rest.left(3);
            rest = rest.mid(3);
        }
        // The frame around the cue text is plain ASCII, which has the same bytes in UTF-8 and in
        // the Windows character sets used here.
        file = prefix + "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + rest +
               "\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n" + rest + "\r\n";
    }
    QTemporaryDir dir;
    const QString path = writeFile(dir, "t.srt", file);
    TextSubtitles cues;
    QString error;
    QVERIFY2(readTextSubtitleFile(path, charset, &cues, &error), qPrintable(error));
    // The character set is checked before the texts, so that a wrong guess is reported as such and
    // not as a garbled cue.
    QCOMPARE(cues.charset(), detected);
    QCOMPARE(cues.count(), 2);
    QCOMPARE(cues.cue(0).text, text);
    QCOMPARE(cues.cue(1).text, text);
    QVERIFY2(cues.warnings().isEmpty(), qPrintable(cues.warnings().join('\n')));
}

// Frame rates as fractions. 24000/1001 and its like have to stay fractions, as 23.976 is only a
// rounded form.
void TestTextSubtitles::frameExact_data() {
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("den");
    QTest::newRow("23.976") << 24000 << 1001;
    QTest::newRow("24") << 24 << 1;
    QTest::newRow("25") << 25 << 1;
    QTest::newRow("29.97") << 30000 << 1001;
    QTest::newRow("50") << 50 << 1;
    QTest::newRow("59.94") << 60000 << 1001;
}

// Checks that the writer puts cue starts and ends on frames of the rate it was given, using times
// that mostly fall between frames and one cue ten minutes in.
void TestTextSubtitles::frameExact() {
    QFETCH(int, num);
    QFETCH(int, den);
    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.srt",
                                   "1\n00:00:01,234 --> 00:00:02,345\nOne\n\n"
                                   "2\n00:10:00,020 --> 00:10:01,999\nTwo\n");
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(path, QString(), &cues, &error));
    // The offset is set after reading and moves starts and ends alike.
    cues.setOffsetMs(100);
    SubtitlePicture picture;
    // The same fraction goes to the writer and to framePts(), so both count the same frames.
    picture.frameRateNum = num;
    picture.frameRateDen = den;
    const Drawn d = draw(cues, dir.filePath("f.sup"), {}, picture);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    QCOMPARE(d.stream.sets.size(), 4);
    // The times of the file plus the offset of 100 ms: 1234 becomes 1334 and 601999 becomes
    // 602099. At 25 frames a second 1334 ms is nearest to frame 33, so 118800 ticks are expected.
    const qint64 want[] = {1334, 2445, 600120, 602099};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(d.stream.sets[i].pts90k, framePts(want[i], num, den));
}

// The script's PlayRes is the size of the picture, so sizes and margins in the styles are picture
// pixels. ASS colours are written &HAABBGGRR, with blue before red and alpha 00 for opaque:
// &H000000FF is red and &H00FF0000 is blue.
void TestTextSubtitles::assStyles() {
    QTemporaryDir dir;
    const QByteArray ass =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,60,&H0000FF00,&H000000FF,&H00000000,&H00000000,0,0,0,0,"
        "100,100,0,0,1,2,0,1,200,30,40,1\n"
        "Style: Top,DejaVu Sans,70,&H000000FF,&H000000FF,&H00FF0000,&H00000000,-1,0,0,0,100,"
        "100,0,0,1,6,0,8,10,10,50,1\n\n"
        "[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.00,Top,,0,0,0,,Red on blue\n"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Green, left\n"
        "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\an9\\c&HFFFFFF&}White top "
        "right\n"
        "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,{\\pos(400,500)\\an5}Here\n";
    const QString path = writeFile(dir, "s.ass", ass);
    TextSubtitles cues;
    QString error;
    QVERIFY2(readTextSubtitleFile(path, QString(), &cues, &error), qPrintable(error));
    QCOMPARE(cues.format(), QString("ass"));
    QCOMPARE(cues.count(), 4);
    // The text is the last field of a Dialogue line, so commas in it belong to the text and do not
    // end a field.
    QCOMPARE(cues.cue(1).text, QString("Green, left"));
    const Drawn d = draw(cues, dir.filePath("s.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    // None of the four cues touches another, so each has its own set to show and one to clear. The
    // showing sets are 0, 2, 4 and 6.
    QCOMPARE(d.stream.sets.size(), 8);

    // Top centre, red letters, thick blue outline, 50 px down.
    const pgsread::Rect& top = d.stream.sets[0].rects.value(0);
    // The style's vertical margin is 50. The range leaves room for the outline of 6, which may
    // reach above the margin, and for space above the letters.
    QVERIFY(top.area.top() >= 40 && top.area.top() < 60);
    QVERIFY(qAbs(top.area.center().x() - 960) < 8);
    QVERIFY(pixelsNear(top.image, qRgb(255, 0, 0)) > 500);
    QVERIFY(pixelsNear(top.image, qRgb(0, 0, 255)) > 500);
    // Bottom left at the style's margins: green, thin black outline.
    const pgsread::Rect& left = d.stream.sets[2].rects.value(0);
    // The left margin is 200 and the outline of 2 lies outside the letters, so the ink may begin a
    // little before the margin but not far from it.
    QVERIFY(left.area.left() >= 190 && left.area.left() < 200);
    QVERIFY(left.area.bottom() <= 1080 - 40 && left.area.bottom() > 1080 - 60);
    QVERIFY(pixelsNear(left.image, qRgb(0, 255, 0)) > 300);
    // The Default style's secondary colour is red, and so are the letters of the Top style. No red
    // pixel means neither got into this cue.
    QCOMPARE(pixelsNear(left.image, qRgb(255, 0, 0)), 0);
    // Override tags: top right, white.
    const pgsread::Rect& tr = d.stream.sets[4].rects.value(0);
    // The tags change only alignment and colour; the margins still come from the Default style, 30
    // at the right and 40 at the top.
    QVERIFY(tr.area.top() < 60 && tr.area.right() > 1920 - 40);
    QVERIFY(pixelsNear(tr.image, qRgb(255, 255, 255)) > 300);
    // \pos with \an5: centred on the point.
    const pgsread::Rect& pos = d.stream.sets[6].rects.value(0);
    // With \pos the margins play no part, so the cue leaves the left margin of 200 and the bottom
    // of the picture that its style would give it.
    QVERIFY(qAbs(pos.area.center().x() - 400) < 6);
    QVERIFY(qAbs(pos.area.center().y() - 500) < 6);
    // The outline width shows: the top cue's outline is thicker than the default's.
    QVERIFY(pixelsNear(top.image, qRgb(0, 0, 255)) * left.area.width() >
            2 * pixelsNear(left.image, qRgb(0, 0, 0)) * top.area.width());
}

void TestTextSubtitles::assTagsAndWarnings() {
    QTemporaryDir dir;
    // An SSA (v4) file: legacy alignment numbers, no Format line for events.
    const QByteArray ssa =
        "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, "
        "BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
        "MarginV, AlphaLevel, Encoding\n"
        "Style: Default,Arial,20,16777215,65535,0,0,0,0,1,1,0,6,10,10,10,0,0\n\n"
        "[Events]\n"
        "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,{\\k20}Ka{\\k30}ra"
        "{\\k40}oke\n"
        "Dialogue: Marked=0,0:00:03.00,0:00:04.00,Default,,0000,0000,0000,,{\\p1}m 0 0 l 100 0 "
        "100 100{\\p0}After drawing\\Nsecond line\n"
        "Dialogue: Marked=0,0:00:05.00,0:00:06.00,Default,,0000,0000,0000,,{\\move(1,2,3,4)"
        "\\zzz}Moved{comment} text\n";
    const QString path = writeFile(dir, "old.ssa", ssa);
    TextSubtitles cues;
    QString error;
    QVERIFY2(readTextSubtitleFile(path, QString(), &cues, &error), qPrintable(error));
    QCOMPARE(cues.count(), 3);
    // Only the timing tags between the syllables go; the syllables join up without a space.
    QCOMPARE(cues.cue(0).text, QString("Karaoke"));
    // What stands between \p1 and \p0 is drawing coordinates, not words, and must not show as
    // text. \N is a forced line break.
    QCOMPARE(cues.cue(1).text, QString("After drawing\nsecond line"));
    // Braces without a backslash hold a comment and are dropped like the tag block before them.
    QCOMPARE(cues.cue(2).text, QString("Moved text"));
    const QString all = cues.warnings().join('\n');
    QVERIFY2(all.contains("karaoke") && all.contains(":11:"), qPrintable(all));
    QVERIFY2(all.contains("drawing commands") && all.contains(":12:"), qPrintable(all));
    // The third event gives two warnings: \move counts as animation, and \zzz as an unknown tag.
    QVERIFY2(all.contains("animation") && all.contains("unknown tags"), qPrintable(all));
    const Drawn d = draw(cues, dir.filePath("old.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    // Reading's warnings come again, and the missing font is told.
    QVERIFY(d.warnings.join('\n').contains("karaoke"));
    // The style asks for Arial, so this check needs a machine without that font.
    QVERIFY2(d.warnings.join('\n').contains("\"Arial\" is not installed"),
             qPrintable(d.warnings.join('\n')));
    // SSA alignment 6: top centre.
    QVERIFY(d.stream.sets.value(0).rects.value(0).area.top() < 100);
}

void TestTextSubtitles::webvtt() {
    QTemporaryDir dir;
    // The sample has text after the WEBVTT mark, a NOTE block of two lines, a cue with a name,
    // times without hours and a voice tag. None of these may end up in the text of a cue.
    const QByteArray vtt = "WEBVTT - a test\n\nNOTE a comment\nstill comment\n\n"
                           "intro\n00:01.000 --> 00:02.000\n<v Bob>Hello &amp; <i>welcome</i>\n\n"
                           "00:00:03.000 --> 00:00:04.000 align:start line:0\nUp left\n";
    const QString path = writeFile(dir, "v.vtt", vtt);
    TextSubtitles cues;
    QString error;
    QVERIFY2(readTextSubtitleFile(path, QString(), &cues, &error), qPrintable(error));
    QCOMPARE(cues.format(), QString("vtt"));
    // Two cues, so neither the note nor the name "intro" was taken for one.
    QCOMPARE(cues.count(), 2);
    // Tags are dropped and the entity &amp; is resolved to the character.
    QCOMPARE(cues.cue(0).text, QString("Hello & welcome"));
    QCOMPARE(cues.cue(0).startMs, qint64(1000));
    const Drawn d = draw(cues, dir.filePath("v.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QCOMPARE(d.stream.sets.size(), 4);
    // line:0 puts a cue on the first line and align:start at the left for this text, so it must
    // appear in the top left corner and not at the usual bottom centre.
    const QRect second = d.stream.sets[2].rects.value(0).area;
    QVERIFY(second.top() < 200 && second.left() < 200);
}

void TestTextSubtitles::overlappingCues() {
    QTemporaryDir dir;
    // A from 1 to 4 s, B from 2 to 3 s: shown together, B above A.
    const QString path = writeFile(dir, "o.srt",
                                   "1\n00:00:01,000 --> 00:00:04,000\nFirst cue\n\n"
                                   "2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n");
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(path, QString(), &cues, &error));
    const Drawn d = draw(cues, dir.filePath("o.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    // There is one set for each change on the screen: A at 1 s, A and B at 2 s, A alone at 3 s,
    // nothing at 4 s.
    QCOMPARE(d.stream.sets.size(), 4);
    QCOMPARE(d.stream.sets[0].rects.size(), 1);
    QCOMPARE(d.stream.sets[1].rects.size(), 2);
    QCOMPARE(d.stream.sets[1].pts90k, framePts(2000));
    QCOMPARE(d.stream.sets[2].rects.size(), 1);
    QCOMPARE(d.stream.sets[3].rects.size(), 0);
    const QRect a = d.stream.sets[0].rects[0].area;
    // The order of the two rectangles in a set is not promised, so they are told apart by their
    // height on the screen and swapped when needed.
    QRect lower = d.stream.sets[1].rects[0].area, upper = d.stream.sets[1].rects[1].area;
    if (lower.top() < upper.top())
        std::swap(lower, upper);
    QCOMPARE(lower, a); // the first cue stays where it was
    // Checked as well as the order of the edges below, since two lines that overlap would be
    // unreadable.
    QVERIFY(!upper.intersects(lower));
    QVERIFY(upper.bottom() < lower.top());
    // When B goes, A must not move into another place: a viewer would see it jump.
    QCOMPARE(d.stream.sets[2].rects[0].area, a);
}

// Each row pushes against a limit of PGS decoding. The last column is the warning that must tell
// what was given up, or empty where the cues fit without loss.
void TestTextSubtitles::limitsHeld_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("warning"); // expected in the warnings, or empty for none
    // Cues that change every frame or two: sets come no faster than they decode.
    QTest::newRow("a cue a frame") << srtCues(60, 42, 41, "Frame") << 1920 << 1080 << "shown later";
    // The gap is 200 - 158 = 42 ms, about one frame at 23.976. That leaves too little time for a
    // set that clears the picture before the next cue, so the cue before is left up.
    QTest::newRow("a frame between cues")
        << srtCues(60, 200, 158, "Gap") << 1920 << 1080 << "the cue before stays up";
    // Three cues at once, top, middle and bottom: merged into two windows.
    QTest::newRow("three places") << QByteArray(
                                         "1\n00:00:01,000 --> 00:00:05,000\n{\\an8}Top\n\n"
                                         "2\n00:00:01,000 --> 00:00:05,000\n{\\an5}Middle\n\n"
                                         "3\n00:00:01,000 --> 00:00:05,000\nBottom\n")
                                  << 1920 << 1080 << QString();
    // Four corners: two windows of two cues each.
    QTest::newRow("four corners") << QByteArray("1\n00:00:01,000 --> 00:00:05,000\n{\\an7}TL\n\n"
                                                "2\n00:00:01,000 --> 00:00:05,000\n{\\an9}TR\n\n"
                                                "3\n00:00:01,000 --> 00:00:05,000\n{\\an1}BL\n\n"
                                                "4\n00:00:01,000 --> 00:00:05,000\n{\\an3}BR\n")
                                  << 1920 << 1080 << QString();
    // Text that fills the whole picture.
    QByteArray full = "1\n00:00:01,000 --> 00:00:03,000\n";
    // Forty lines are more than the two smaller pictures have room for, so the text has to be cut
    // there.
    for (int i = 0; i < 40; ++i)
        full += "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n";
    QTest::newRow("full picture") << full << 1920 << 1080 << "taller than the picture";
    QTest::newRow("small picture") << full << 720 << 480 << "taller than the picture";
    // A decoded object takes one byte a pixel. A full 3840x2160 picture would need 8294400 bytes,
    // twice what fits into 4 MiB, while 1920x1080 needs 2073600 and fits.
    QTest::newRow("large picture") << full << 3840 << 2160 << "4 MiB object buffer";
}

void TestTextSubtitles::limitsHeld() {
    QFETCH(QByteArray, file);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(writeFile(dir, "l.srt", file), QString(), &cues, &error));
    SubtitlePicture picture;
    picture.width = width;
    picture.height = height;
    const Drawn d = draw(cues, dir.filePath("l.sup"), {}, picture);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.stream.ok, qPrintable(d.stream.error));
    // The real point of the test: whatever the cues ask for, the file written must pass the limit
    // check at this picture size.
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    // At least one set to show something and one to clear it, so an empty file cannot pass as one
    // that keeps the limits.
    QVERIFY(d.sets >= 2);
    QVERIFY(d.maxObjects >= 1);
    // Rows without an expected warning must give none at all, so a cue merged into a shared window
    // is not reported as a loss.
    if (warning.isEmpty())
        QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join('\n')));
    else
        QVERIFY2(d.warnings.join('\n').contains(warning), qPrintable(d.warnings.join('\n')));
    // No rectangle may reach outside the picture, not even in the rows where the text is larger
    // than it.
    for (const pgsread::Shown& s : d.stream.sets)
        for (const pgsread::Rect& r : s.rects)
            QVERIFY(QRect(0, 0, width, height).contains(r.area));
}

void TestTextSubtitles::forcedFlags() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.srt",
                                   "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n"
                                   "2\n00:00:03,000 --> 00:00:04,000\nTwo\n");
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(path, QString(), &cues, &error));
    // The last argument forces the whole file, although neither cue carries the flag itself.
    Drawn d = draw(cues, dir.filePath("f1.sup"), {}, {}, true);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY(d.stream.sets[0].rects.value(0).forced);
    QVERIFY(d.stream.sets[2].rects.value(0).forced);
    // The index counts from 0, so this is the cue "Two".
    cues.setForced(1, true);
    QVERIFY(cues.cue(1).forced);
    // Drawn without forcing the whole file, so the flag in the result can only come from the cue
    // itself.
    d = draw(cues, dir.filePath("f2.sup"));
    QVERIFY(!d.stream.sets[0].rects.value(0).forced);
    QVERIFY(d.stream.sets[2].rects.value(0).forced);
}

void TestTextSubtitles::rightToLeft() {
    QTemporaryDir dir;
    // Hebrew and Arabic (DejaVu Sans has both), Arabic joined by Qt's shaping.
    const QString path =
        writeFile(dir, "r.srt",
                  QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,000\nשלום עולם\n\n"
                                    "2\n00:00:03,000 --> 00:00:04,000\nمرحبا بالعالم\n")
                      .toUtf8());
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(path, QString(), &cues, &error));
    const Drawn d = draw(cues, dir.filePath("r.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    // A font without these letters would give a warning, so none means that both scripts were
    // found.
    QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join('\n')));
    QCOMPARE(d.stream.sets.size(), 4);
    // Sets 0 and 2 show the cues; 1 and 3 are the empty ones that clear them.
    for (int i : {0, 2}) {
        const pgsread::Rect& r = d.stream.sets[i].rects.value(0);
        // Right-to-left text is centred like any other when nothing asks for another place.
        QVERIFY(qAbs(r.area.center().x() - 960) < 8);
        QVERIFY(pixelsNear(r.image, qRgb(255, 255, 255)) > 300);
    }
}

void TestTextSubtitles::cjkNeedsAFont() {
    // CJK text is shaped with whatever installed font has the characters; without
    // one (DejaVu has none) the boxes drawn are told in a warning.
    QTemporaryDir dir;
    const QString path =
        writeFile(dir, "c.srt",
                  QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,000\n字幕のテスト\n").toUtf8());
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(path, QString(), &cues, &error));
    QCOMPARE(cues.cue(0).text, QString::fromUtf8("字幕のテスト"));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // In Qt 6 the functions of QFontDatabase are static; Qt 5 needs an object, hence the two
    // forms.
    const bool haveFont = !QFontDatabase::families(QFontDatabase::Japanese).isEmpty();
#else
    const bool haveFont = !QFontDatabase().families(QFontDatabase::Japanese).isEmpty();
#endif
    const Drawn d = draw(cues, dir.filePath("c.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QCOMPARE(d.stream.sets.size(), 2);
    // Something is drawn either way: a missing font must not drop the cue.
    QVERIFY(!d.stream.sets[0].rects.isEmpty());
    // Compares two truths instead of asking for the warning, so the test holds on machines with a
    // Japanese font and on those without.
    QCOMPARE(d.warnings.join('\n').contains("no installed font has"), !haveFont);
}

// Files that are broken, cut short or extreme. Where `reads` is false the message must be in the
// error and no cue may be left; where it is true the file is still drawn, and `cues` says how many
// cues survive.
void TestTextSubtitles::hostileFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QString>("message"); // in the error, or in the warnings when it reads
    QTest::addColumn<int>("cues");

    QByteArray binary;
    // Bytes that look random but are the same in every run: the cast keeps the low 8 bits, so i =
    // 1 gives 989, which is 0xDD. The first byte is zero.
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 7919) >> 3);
    QTest::newRow("binary") << binary << "b.srt" << false << ":1: not a subtitle file (binary" << 0;
    // The length 20 is given because the header has zero bytes, at which a plain literal would
    // end.
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10", 20) + binary
                         << "p.srt" << false << ":1: not a subtitle file" << 0;
    QTest::newRow("empty") << QByteArray() << "e.srt" << false << ":1: the file is empty" << 0;
    QTest::newRow("plain text") << QByteArray("Dear diary,\ntoday nothing happened.\n") << "d.txt"
                                << false << ":1: not a subtitle file" << 0;
    QTest::newRow("not srt") << QByteArray("hello\n00:00:01,000 --> 00:00:02,000\nx\n") << "n.srt"
                             << false << "n.srt:1: not a SubRip file" << 0;
    QTest::newRow("broken times")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nOK\n\n2\n00:00:0x,000 --> 00:00:05,000\n"
                      "bad\n")
        << "t.srt" << false << "t.srt:6: the cue times" << 0;
    QTest::newRow("minutes past 59") << QByteArray("1\n00:75:01,000 --> 00:75:02,000\nx\n")
                                     << "m.srt" << false << "m.srt:2: the cue times" << 0;
    // The same rule for ASS: the line named is that of the Dialogue, the fourth of the file.
    QTest::newRow("ass broken times")
        << QByteArray("[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                      "MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:0q.00,0:00:02.00,Default,,"
                      "0,0,0,,x\n")
        << "a.ass" << false << "a.ass:4: the cue times" << 0;
    QTest::newRow("vtt without header") << QByteArray("00:01.000 --> 00:02.000\nx\n") << "v.vtt"
                                        << false << "v.vtt:1: not a WebVTT file" << 0;
    // Unlike times that cannot be read, an end before the start costs only that cue; the other one
    // is kept.
    QTest::newRow("end before start")
        << QByteArray("1\n00:00:05,000 --> 00:00:02,000\nbackwards\n\n"
                      "2\n00:00:06,000 --> 00:00:07,000\nfine\n")
        << "eb.srt" << true << "eb.srt:2: cues that end before they start left out" << 1;
    // Valid two-byte letters are mixed with bytes that never occur in UTF-8, and the last \xC3
    // starts a character that does not follow.
    QTest::newRow("invalid utf-8")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nGr\xC3\xBC\xC3\x9F"
                      "e \xC3\xA0 \xC3\xA9t\xC3\xA9 \xFF\xFE broken \xC3\n\n")
        << "u.srt" << true << "not valid UTF-8" << 1;
    // The zero bytes are joined on as an array of their own, since in a literal they would end the
    // string and lose the rest of the cue.
    QTest::newRow("nul bytes") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nNUL") +
                                      QByteArray(3, '\0') +
                                      "here\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n"
                               << "z.srt" << true << "NUL characters left out" << 2;
    // This row and the next meet two different limits: 1048576 characters break the one on the
    // text of a cue, 2097152 the one on the length of a line. In both the cue after the long one
    // must still be read.
    QTest::newRow("1 MB line") << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n") +
                                      QByteArray(1 << 20, 'x') +
                                      "\n\n2\n00:00:03,000 --> "
                                      "00:00:04,000\nafter\n"
                               << "long.srt" << true << "cue text longer than" << 2;
    QTest::newRow("2 MB line, no spaces")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n") + QByteArray(2 << 20, 'y') +
               "\n\n2\n00:00:03,000 --> 00:00:04,000\nafter\n"
        << "long2.srt" << true << "lines longer than" << 2;
    QTest::newRow("unknown tags")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\n<blink>on</blink> {\\zz9}off a < b\n")
        << "g.srt" << true << "g.srt:2: unknown tags left out" << 1;
    // With PlayResY at 50 a script unit is 1080 / 50 = 21.6 picture lines, so \fs5000 asks for
    // letters about 108000 lines high. The second event names a style that does not exist and
    // gives values that make no sense, yet both events count as cues.
    QTest::newRow("ass extremes")
        << QByteArray(
               "[Script Info]\nPlayResX: 100\nPlayResY: 50\n\n[V4+ Styles]\nFormat: Name, "
               "Fontname, Fontsize, Outline, Shadow, Alignment\nStyle: Default,Nothing,900,100,"
               "100,5\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
               "Dialogue: 0,0:00:01.00,0:00:02.00,Default,{\\fs5000\\bord100}Huge "
               "letters with wide outlines\nDialogue: 0,0:00:02.00,0:00:03.00,Nope,"
               "{\\pos(-5000,99999)\\an0\\fs-3\\c&HZZ&}Off the picture\n")
        << "x.ass" << true << "cues taller than the picture cut" << 2;
    QTest::newRow("old Mac line ends")
        << QByteArray("1\r00:00:01,000 --> 00:00:02,000\rOne\r\r2\r00:00:03,000 --> "
                      "00:00:04,000\rTwo\r")
        << "cr.srt" << true << QString() << 2;
    // The number of the second cue follows the text directly; it is the times line after it that
    // shows a new cue has begun. Otherwise "2" would be part of the first text.
    QTest::newRow("no blank lines")
        << QByteArray("1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> "
                      "00:00:04,000\nTwo\n")
        << "nb.srt" << true << QString() << 2;
    // All the cues are read and counted. The limit of 8 is on how many are shown together, and is
    // told in a warning.
    QTest::newRow("tens of thousands of overlapping cues")
        << srtCues(kCrowd, 1, 600000, "Same time") << "ov.srt" << true << "more than 8 cues at once"
        << kCrowd;
}

void TestTextSubtitles::hostileFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(bool, reads);
    QFETCH(QString, message);
    QFETCH(int, cues);
    QTemporaryDir dir;
    const QString path = writeFile(dir, name, bytes);
    TextSubtitles subs;
    QString error;
    QElapsedTimer clock;
    // Started before reading, so the time limit at the end covers reading, drawing and both checks
    // of the result.
    clock.start();
    const bool ok = readTextSubtitleFile(path, QString(), &subs, &error);
    QCOMPARE(ok, reads);
    if (!reads) {
        // Errors start with the path and a colon, so a message can be traced to its file.
        QVERIFY2(error.startsWith(path + ":"), qPrintable(error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // A refused file must not leave behind cues that were read before the bad place.
        QCOMPARE(subs.count(), 0);
        return;
    }
    QCOMPARE(subs.count(), cues);
    const Drawn d = draw(subs, dir.filePath("h.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.stream.ok, qPrintable(d.stream.error));
    QVERIFY2(d.limits.isEmpty(), qPrintable(d.limits));
    QVERIFY(d.stream.sets.size() >= 2);
    // The drawing's warnings are searched, not those of the reading: they have to include what the
    // reader already told.
    if (!message.isEmpty())
        QVERIFY2(d.warnings.join('\n').contains(message), qPrintable(d.warnings.join('\n')));
    else
        QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join('\n')));
    // A generous limit that catches work growing with the square of the input, not one that
    // measures speed.
    QVERIFY2(clock.elapsed() < 120000, "runaway");
}

void TestTextSubtitles::manyCuesBounded() {
    // 100,000 cues, one every 200 ms: read and drawn in bounded
    // memory (pictures are drawn a display at a time and never kept).
    QTemporaryDir dir;
    const QByteArray text = "One of many"; // small pictures: the cues are what counts
    // A cue ends after 150 ms and the next starts at 200. At 25 frames a second these are frames 4
    // and 5, so there is one frame to clear the picture, which is enough for pictures this small.
    const QString path = writeFile(dir, "many.srt", srtCues(kManyCues, 200, 150, text));
    // Taken after the file has been made, so the memory for building it is already in the peak and
    // is not counted as the reader's.
    const long before = peakRssMb();
    QElapsedTimer clock;
    clock.start();
    TextSubtitles cues;
    QString error;
    QVERIFY2(readTextSubtitleFile(path, QString(), &cues, &error), qPrintable(error));
    QCOMPARE(cues.count(), kManyCues);
    SubtitlePicture small;
    small.width = 720;
    small.height = 480;
    small.frameRateNum = 25;
    small.frameRateDen = 1;
    SubtitleStyle style;
    style.size = 12;
    QStringList warnings;
    const QString sup = dir.filePath("many.sup");
    // The writer is called directly and not through draw(), which would hold the whole decoded
    // stream in memory and spoil the figure below.
    QVERIFY2(writePgsSubtitles(cues, style, small, false, sup, &warnings, &error),
             qPrintable(error));
    QVERIFY2(clock.elapsed() < 300000, "runaway");
    if (!kSanitized)
        QVERIFY2(peakRssMb() - before < 300, qPrintable(QString::number(peakRssMb() - before)));
    int sets = 0, objects = 0;
    // Run only after the memory check, so what the check itself needs does not count.
    const QString limits = pgsread::checkLimits(sup, 720, 480, &sets, &objects);
    QVERIFY2(limits.isEmpty(), qPrintable(limits));
    // Twice the number of cues: each has its own clearing set, and none was dropped or left up
    // into the next.
    QCOMPARE(sets, 2 * kManyCues);
}

void TestTextSubtitles::embeddedTracks() {
    QTemporaryDir dir;
    const QString a = writeFile(dir, "eng.srt",
                                "1\n00:00:00,500 --> 00:00:01,500\nEnglish <i>one</i>\n\n"
                                "2\n00:00:02,000 --> 00:00:03,000\nEnglish two\n");
    const QString b =
        writeFile(dir, "deu.srt",
                  QString::fromUtf8("1\n00:00:01,000 --> 00:00:02,000\nDeutsch ü\n").toUtf8());
    const QString c = writeFile(
        dir, "fra.ass",
        "[Script Info]\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Red,Zubdra Sans,60,&H000000FF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,"
        "0,0,1,2,0,8,10,10,30,1\n\n[Events]\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:01.50,0:00:02.50,Red,,0,0,0,,Français, en haut\n");
    // The style in the ASS file asks for this family, which no system has, so it can only be found
    // as the attachment.
    const QString font = writeFile(dir, "zubdra.ttf", renamedFont());
    QString ffError;
    // Stream 0 is the video, 1 and 2 are SubRip and 3 is ASS. "-disposition:s:1" counts subtitle
    // streams only, so the forced one is stream 2 of the file.
    const QString mkv = testclips::generate("subdraw-text-tracks-v2.mkv",
                                            {"-f",
                                             "lavfi",
                                             "-i",
                                             "color=c=black:s=320x240:r=25:d=4",
                                             "-i",
                                             a,
                                             "-i",
                                             b,
                                             "-i",
                                             c,
                                             "-map",
                                             "0",
                                             "-map",
                                             "1",
                                             "-map",
                                             "2",
                                             "-map",
                                             "3",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-c:s:0",
                                             "srt",
                                             "-c:s:1",
                                             "srt",
                                             "-c:s:2",
                                             "ass",
                                             "-disposition:s:1",
                                             "forced",
                                             "-attach",
                                             font,
                                             "-metadata:s:t",
                                             "mimetype=application/x-truetype-font"},
                                            &ffError);
    QVERIFY2(!mkv.isEmpty(), qPrintable(ffError));
    // MP4 carries text subtitles as mov_text, so the same cues also go through a second codec.
    const QString mp4 = testclips::generate(
        "subdraw-text-tracks-v1.mp4",
        {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=4", "-i", a, "-map", "0", "-map", "1",
         "-c:v", "libx264", "-preset", "ultrafast", "-c:s", "mov_text"},
        &ffError);
    QVERIFY2(!mp4.isEmpty(), qPrintable(ffError));

    TextSubtitles cues;
    QString error;
    // The number is the index of the stream in the file, not a count of the subtitle tracks.
    QVERIFY2(readEmbeddedTextSubtitles(mkv, 1, &cues, &error), qPrintable(error));
    QCOMPARE(cues.format(), QString("subrip"));
    QCOMPARE(cues.count(), 2);
    QCOMPARE(cues.cue(0).text, QString("English one"));
    QCOMPARE(cues.cue(0).startMs, qint64(500));
    QCOMPARE(cues.cue(0).endMs, qint64(1500));
    QVERIFY(!cues.forcedTrack());
    // The same object is used again, so a reading must replace what the one before left in it.
    QVERIFY2(readEmbeddedTextSubtitles(mkv, 2, &cues, &error), qPrintable(error));
    QCOMPARE(cues.cue(0).text, QString::fromUtf8("Deutsch ü"));
    QVERIFY(cues.forcedTrack());
    // The flag of the track is passed on to its cues.
    QVERIFY(cues.cue(0).forced);
    QVERIFY2(readEmbeddedTextSubtitles(mkv, 3, &cues, &error), qPrintable(error));
    QCOMPARE(cues.format(), QString("ass"));
    QCOMPARE(cues.cue(0).text, QString::fromUtf8("Français, en haut"));
    QCOMPARE(cues.cue(0).startMs, qint64(1500));
    // The style's font is the one attached to the file: no font replaced.
    const Drawn d = draw(cues, dir.filePath("ass.sup"));
    QVERIFY2(d.ok, qPrintable(d.error));
    // No warning is the proof that the attached font was used, because a font that is replaced is
    // told.
    QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join('\n')));
    QCOMPARE(d.stream.sets.size(), 2);
    const pgsread::Rect& r = d.stream.sets[0].rects.value(0);
    QVERIFY(r.area.top() < 60);
    QVERIFY(pixelsNear(r.image, qRgb(255, 0, 0)) > 300);

    QVERIFY2(readEmbeddedTextSubtitles(mp4, 1, &cues, &error), qPrintable(error));
    QCOMPARE(cues.format(), QString("mov_text"));
    QCOMPARE(cues.count(), 2);
    QCOMPARE(cues.cue(1).text, QString("English two"));
    QCOMPARE(cues.cue(1).startMs, qint64(2000));

    // Several tracks in one reading, in the order asked, one of them twice:
    // each as read alone.
    {
        TextSubtitles t3, t1, t2, again;
        // Streams and targets are paired by position. Track 1 is asked for twice and must be
        // filled into both of its targets.
        QVERIFY2(readEmbeddedTextSubtitles(mkv, {3, 1, 2, 1}, {&t3, &t1, &t2, &again}, &error),
                 qPrintable(error));
        const QVector<TextSubtitles*> got{&t3, &t1, &t2, &again};
        const int streams[] = {3, 1, 2, 1};
        for (int k = 0; k < got.size(); ++k) {
            // The single reading serves as the reference, so any difference comes from reading
            // several tracks at once.
            QVERIFY2(readEmbeddedTextSubtitles(mkv, streams[k], &cues, &error), qPrintable(error));
            QCOMPARE(got[k]->format(), cues.format());
            QCOMPARE(got[k]->forcedTrack(), cues.forcedTrack());
            QCOMPARE(got[k]->count(), cues.count());
            for (int i = 0; i < cues.count(); ++i) {
                QCOMPARE(got[k]->cue(i).text, cues.cue(i).text);
                QCOMPARE(got[k]->cue(i).startMs, cues.cue(i).startMs);
                QCOMPARE(got[k]->cue(i).endMs, cues.cue(i).endMs);
                QCOMPARE(got[k]->cue(i).forced, cues.cue(i).forced);
            }
        }
        // One track that is not text: none is kept.
        QVERIFY(!readEmbeddedTextSubtitles(mkv, {1, 0}, {&t1, &t2}, &error));
        QVERIFY2(error.contains("not a text subtitle track"), qPrintable(error));
        // t1 held two cues from the reading above and track 1 is a good text track, yet it must be
        // empty: the failure of one track clears the others too.
        QCOMPARE(t1.count(), 0);
    }

    // Not a text track; no such stream; not media.
    QVERIFY(!readEmbeddedTextSubtitles(mkv, 0, &cues, &error));
    QVERIFY2(error.contains("not a text subtitle track"), qPrintable(error));
    QVERIFY(!readEmbeddedTextSubtitles(mkv, 9, &cues, &error));
    QVERIFY2(error.contains("no stream 9"), qPrintable(error));
    // FFmpeg can open an SRT file by itself as one subtitle stream, so either outcome is accepted:
    // a refusal, or both cues read.
    QVERIFY(!readEmbeddedTextSubtitles(a, 0, &cues, &error) || cues.count() == 2);
}

void TestTextSubtitles::styleOptions() {
    QTemporaryDir dir;
    const QString path = writeFile(dir, "s.srt", "1\n00:00:01,000 --> 00:00:02,000\nBoxed text\n");
    TextSubtitles cues;
    QString error;
    QVERIFY(readTextSubtitleFile(path, QString(), &cues, &error));

    // Box, size, margin, alignment and colours taken from the style.
    SubtitleStyle style;
    style.box = true;
    style.boxColor = 0xFF0000C0; // opaque dark blue
    style.color = 0xFFFFFFFF;
    style.size = 80;
    style.bottomMargin = 20;
    // Left and bottom together; the default puts cues at the bottom centre.
    style.alignment = Qt::AlignLeft | Qt::AlignBottom;
    Drawn d = draw(cues, dir.filePath("box.sup"), style);
    QVERIFY2(d.ok, qPrintable(d.error));
    // A copy, as `d` is given new drawings further down.
    const pgsread::Rect boxed = d.stream.sets.value(0).rects.value(0);
    QVERIFY(pixelsNear(boxed.image, qRgb(0, 0, 0xC0)) >
            boxed.area.width() * boxed.area.height() / 3);
    QVERIFY(boxed.area.left() < 120);
    // Follows the bottom margin of 20 set above, with 8 pixels to spare. The default margin would
    // put the cue higher.
    QVERIFY(boxed.area.bottom() > 1080 - 20 - 8);

    // A font file by path: its family is drawn (DejaVu Sans Mono is wider than Sans).
    SubtitleStyle mono;
    mono.fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    d = draw(cues, dir.filePath("mono.sup"), mono);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join('\n')));
    const int monoWidth = d.stream.sets.value(0).rects.value(0).area.width();
    d = draw(cues, dir.filePath("sans.sup"));
    // The width of the text in the default font. The two checks further down use it to recognise
    // DejaVu Sans by its size.
    const int sansWidth = d.stream.sets.value(0).rects.value(0).area.width();
    QVERIFY2(monoWidth > sansWidth, qPrintable(QString("%1 %2").arg(monoWidth).arg(sansWidth)));

    // A font file whose family is installed nowhere else.
    SubtitleStyle renamed;
    renamed.fontFile = writeFile(dir, "zubdra.ttf", renamedFont());
    // The font file wins over the family name: this name does not exist, yet no warning may come.
    renamed.font = "No Such Font Family";
    d = draw(cues, dir.filePath("renamed.sup"), renamed);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.warnings.isEmpty(), qPrintable(d.warnings.join('\n')));
    // The renamed font has the same letter shapes as DejaVu Sans, so the same width shows that the
    // file was really used.
    QCOMPARE(d.stream.sets.value(0).rects.value(0).area.width(), sansWidth);

    // A font not there, a font file not there: drawn in DejaVu Sans with a warning.
    SubtitleStyle missing;
    missing.font = "No Such Font Family";
    d = draw(cues, dir.filePath("missing.sup"), missing);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY2(d.warnings.join('\n').contains("\"No Such Font Family\" is not installed"),
             qPrintable(d.warnings.join('\n')));
    // The replacement must be the default font, recognised by the same width.
    QCOMPARE(d.stream.sets.value(0).rects.value(0).area.width(), sansWidth);
    SubtitleStyle badFile;
    badFile.fontFile = path; // not a font
    d = draw(cues, dir.filePath("badfile.sup"), badFile);
    QVERIFY2(d.ok, qPrintable(d.error));
    // A font that cannot be loaded costs a warning and not the subtitles: the drawing above still
    // had to succeed.
    QVERIFY2(d.warnings.join('\n').contains("cannot be loaded"), qPrintable(d.warnings.join('\n')));

    // Long lines wrap inside the safe area.
    const QString longPath = writeFile(
        dir, "w.srt",
        "1\n00:00:01,000 --> 00:00:02,000\nThis line is much too long to fit on one line of "
        "the picture, so it has to be wrapped onto a second line and maybe a third one\n");
    QVERIFY(readTextSubtitleFile(longPath, QString(), &cues, &error));
    d = draw(cues, dir.filePath("wrap.sup"));
    const QRect wrapped = d.stream.sets.value(0).rects.value(0).area;
    QVERIFY(wrapped.left() >= 96 - 8 && wrapped.right() < 1920 - 96 + 8);
    // Higher than 112 pixels, so the text was broken into lines and not shrunk or cut to fit on
    // one.
    QVERIFY(wrapped.height() > 2 * 56);

    // A link at the target is replaced, not written through; no temporary file stays.
    const QString other = writeFile(dir, "other.txt", "keep me");
    const QString link = dir.filePath("link.sup");
    QVERIFY(QFile::link(other, link));
    // draw() reads the result back through the same path, so the checks below see the new file
    // that took the place of the link.
    d = draw(cues, link);
    QVERIFY2(d.ok, qPrintable(d.error));
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(d.stream.sets.size() == 2);
    QFile kept(other);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Had the writer opened the link and written, these bytes would be gone.
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    // Hidden has to be asked for, since Qt leaves names that start with a dot out of a listing
    // otherwise.
    for (const QString& name : QDir(dir.path()).entryList(QDir::Hidden | QDir::Files))
        QVERIFY2(!name.startsWith('.'), qPrintable(name));

    // A picture that cannot carry subtitles is refused.
    SubtitlePicture tiny;
    // Only the width is set to 0; the height keeps its default, so one bad side is enough to
    // refuse.
    tiny.width = 0;
    QStringList warnings;
    QVERIFY(!writePgsSubtitles(cues, {}, tiny, false, dir.filePath("x.sup"), &warnings, &error));
    // A refusal must come before anything is created, so no empty or half-written file may stay.
    QVERIFY(!QFile::exists(dir.filePath("x.sup")));
}

// Creates the application object, which Qt needs before it can work with fonts, and runs the
// slots. The include below brings in the code moc makes for Q_OBJECT, which has to be included
// here because the class is declared in a .cpp file.
QTEST_MAIN(TestTextSubtitles)
#include "tst_textsubtitles.moc"
