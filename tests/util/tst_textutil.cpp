// Text, number and time helpers. Built twice: once run under a locale whose
// decimal point is a point and once under one whose decimal point is a comma
// (the environment is set by CTest before the library is loaded, because the
// shared locale is taken at load time).
#include <bdforge/util/textutil.h>

#include <QtTest>

#include <cmath>

#ifndef BDFORGE_TEST_DECIMAL_POINT
#error "BDFORGE_TEST_DECIMAL_POINT must name the decimal point of the test's locale"
#endif

namespace {
// Comes from the build and not from the running locale, so initTestCase can compare the two. The
// build setting and the LC_ALL of the run must therefore be changed together.
const QString kPoint = QStringLiteral(BDFORGE_TEST_DECIMAL_POINT);
// Must stay below kPoint: constants of one source file are initialized from top to bottom.
const bool kCommaLocale = kPoint == QLatin1String(",");
} // namespace

// Both builds use the same rows, so an expected text with a plain point also states that the
// result does not follow the locale. Where the locale does matter, the expectation is built from
// kPoint or kCommaLocale.
class TestTextUtil : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void strToFloat_data();
    void strToFloat();
    void nativeDecPoint();
    void floatToStr_data();
    void floatToStr();
    void fixedDecPoint_data();
    void fixedDecPoint();
    void fpsText_data();
    void fpsText();

    void stringFromDescr_data();
    void stringFromDescr();
    void floatFromDescr_data();
    void floatFromDescr();

    void quoting_data();
    void quoting();
    void looseUnquote_data();
    void looseUnquote();

    void fileExt_data();
    void fileExt();
    void timeUnits();
    void time_data();
    void time();
    void progress_data();
    void progress();

    // Declared last and so run last, because it changes the default locale of the whole process.
    void localeTakenAtLoad();
};

void TestTextUtil::initTestCase() {
    // Without this the comma run would silently test the point locale again.
    QVERIFY2(QString(locale.decimalPoint()) == kPoint,
             qPrintable(QStringLiteral("shared locale %1 has decimal point '%2', expected '%3'; "
                                       "run through ctest, which sets LC_ALL")
                            .arg(locale.name(), QString(locale.decimalPoint()), kPoint)));
}

void TestTextUtil::strToFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<float>("value");
    QTest::newRow("comma") << "1,5" << 1.5f;
    QTest::newRow("point") << "1.5" << 1.5f;
    QTest::newRow("negative comma") << "-2,25" << -2.25f;
    QTest::newRow("frame rate") << "23.976" << 23.976f;
    QTest::newRow("integer") << "48000" << 48000.0f;
    QTest::newRow("exponent") << "2.5e+06" << 2.5e6f;
    // Text that is not a number gives 0, so a caller cannot tell it from a real zero.
    QTest::newRow("empty") << "" << 0.0f;
    QTest::newRow("no digits") << "fps" << 0.0f;
    // Point and comma both count as the decimal separator, so this is a number with two of them
    // and not one with a thousands separator.
    QTest::newRow("two separators") << "1.2,3" << 0.0f;
    // The whole text has to be a number. extractFloatFromDescr is the one that accepts text behind
    // the digits.
    QTest::newRow("trailing text") << "25fps" << 0.0f;
}

void TestTextUtil::strToFloat() {
    QFETCH(QString, text);
    QFETCH(float, value);
    QCOMPARE(myStrToFloat(text), value);
}

void TestTextUtil::nativeDecPoint() {
    // Every separator is replaced, not just the first: under a comma locale the result is "1,5,2".
    QCOMPARE(toNativeDecPoint(QStringLiteral("1.5,2")), QString("1" + kPoint + "5" + kPoint + "2"));
    QCOMPARE(toNativeDecPoint(QStringLiteral("25")), QStringLiteral("25"));
}

// Six significant digits without trailing zeros, always with a point. A number that needs more
// than six digits before the point switches to an exponent: 123456 stays as it is, while 2500000
// becomes 2.5e+06.
void TestTextUtil::floatToStr_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("frame rate") << 23.976f << "23.976";
    QTest::newRow("ntsc") << 29.97f << "29.97";
    QTest::newRow("integer") << 25.0f << "25";
    QTest::newRow("half") << 0.5f << "0.5";
    QTest::newRow("negative") << -1.25f << "-1.25";
    QTest::newRow("millions") << 2500000.0f << "2.5e+06";
    QTest::newRow("split size") << 2000000.0f << "2e+06";
    QTest::newRow("six digits") << 123456.0f << "123456";
    QTest::newRow("rounded to six") << 1.23456789f << "1.23457";
    // Small numbers change to the exponent form too, so whoever reads these texts back must accept
    // it, as myStrToFloat does.
    QTest::newRow("small") << 0.00001f << "1e-05";
    QTest::newRow("zero") << 0.0f << "0";
}

void TestTextUtil::floatToStr() {
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(myFloatToStr(value), text);
}

// Unlike myFloatToStr this keeps trailing zeros and uses no exponent, so 8000 with 3 decimals is
// "8000.000".
void TestTextUtil::fixedDecPoint_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << 1.0 << 3 << "1.000";
    QTest::newRow("bit rate") << 8000.0 << 3 << "8000.000";
    QTest::newRow("rounded") << 23.976023976 << 3 << "23.976";
    QTest::newRow("level") << 4.1 << 1 << "4.1";
    QTest::newRow("negative") << -0.5 << 2 << "-0.50";
    QTest::newRow("no decimals") << 1900.0 << 0 << "1900";
}

void TestTextUtil::fixedDecPoint() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(toFixedDecPoint(value, decimals), text);
}

// A ratio is divided and written with three fixed decimals, while a plain number keeps its short
// form. So 30000/1001 = 29.97003 gives "29.970", but "29.97" stays "29.97".
void TestTextUtil::fpsText_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::newRow("film ratio") << "24000/1001"
                                << "23.976";
    QTest::newRow("ntsc ratio") << "30000/1001"
                                << "29.970";
    QTest::newRow("pal ratio") << "25/1"
                               << "25.000";
    QTest::newRow("comma number") << "23,976"
                                  << "23.976";
    QTest::newRow("point number") << "29.97"
                                  << "29.97";
    QTest::newRow("integer") << "25"
                             << "25";
    QTest::newRow("comma in ratio") << "24000,0/1001"
                                    << "23.976";
    QTest::newRow("empty") << ""
                           << "0";
    // The division is done in floating point, so a zero denominator does not stop the program but
    // comes out as the word "inf", or "nan" for 0/0. Callers have to expect these texts.
    QTest::newRow("zero denominator") << "24000/0"
                                      << "inf";
    QTest::newRow("zero by zero") << "0/0"
                                  << "nan";
}

void TestTextUtil::fpsText() {
    QFETCH(QString, input);
    QFETCH(QString, text);
    QCOMPARE(fpsTextToFpsStr(input), text);
}

// The text behind the first occurrence of the key is returned: all of it for length -1, otherwise
// at most that many characters. The key must match exactly, including its case and the blanks at
// its end.
void TestTextUtil::stringFromDescr_data() {
    QTest::addColumn<QString>("descr");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("text");
    QTest::newRow("rest") << "Track ID:    4113"
                          << "Track ID:    " << -1 << "4113";
    QTest::newRow("two chars") << "Track ID:    4113"
                               << "Track ID:    " << 2 << "41";
    QTest::newRow("longer than rest") << "id=7"
                                      << "id=" << 10 << "7";
    QTest::newRow("first occurrence") << "a=1 a=2"
                                      << "a=" << 1 << "1";
    QTest::newRow("case-sensitive") << "Stream ID: 1"
                                    << "stream ID: " << -1 << "";
    QTest::newRow("absent key") << "Stream ID: 1"
                                << "Lang: " << -1 << "";
    // An empty key is found at the very start, so the result is simply the first characters of the
    // description.
    QTest::newRow("empty key") << "abc"
                               << "" << 2 << "ab";
    QTest::newRow("empty description") << ""
                                       << "" << -1 << "";
}

void TestTextUtil::stringFromDescr() {
    QFETCH(QString, descr);
    QFETCH(QString, key);
    QFETCH(int, length);
    QFETCH(QString, text);
    QCOMPARE(extractStringFromDescr(descr, key, length), text);
}

void TestTextUtil::floatFromDescr_data() {
    QTest::addColumn<QString>("descr");
    QTest::addColumn<QString>("key");
    QTest::addColumn<float>("value");
    QTest::newRow("frame rate") << "Frame rate: 23.976 Height: 1080"
                                << "Frame rate: " << 23.976f;
    // The number has to follow the key directly. Here a blank comes first, so the run of number
    // characters is empty and the value is 0.
    QTest::newRow("blank after key") << "Frame rate: 23.976"
                                     << "Frame rate:" << 0.0f;
    QTest::newRow("absent key") << "Frame rate: 23.976"
                                << "Width: " << 0.0f;
    QTest::newRow("case-sensitive") << "Frame rate: 23.976"
                                    << "frame rate: " << 0.0f;
    // The minus sign belongs to the number, and the first character that cannot, here the "m",
    // ends it.
    QTest::newRow("negative") << "delay=-1.5ms"
                              << "delay=" << -1.5f;
    // Only a point continues the number here, so "1,5" gives 1 under both locales, although
    // myStrToFloat would read 1.5.
    QTest::newRow("comma ends the run") << "x: 1,5"
                                        << "x: " << 1.0f;
    QTest::newRow("empty key") << "12.5 sec"
                               << "" << 12.5f;
    QTest::newRow("empty key, no number") << "sec"
                                          << "" << 0.0f;
    QTest::newRow("sample rate") << "Sample Rate: 48000"
                                 << "Sample Rate: " << 48000.0f;
}

void TestTextUtil::floatFromDescr() {
    QFETCH(QString, descr);
    QFETCH(QString, key);
    QFETCH(float, value);
    QCOMPARE(extractFloatFromDescr(descr, key), value);
}

void TestTextUtil::quoting_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("unquoted");
    QTest::newRow("plain") << "a b"
                           << "\"a b\""
                           << "a b";
    // quoteStr looks at each end by itself and adds a quote only where one is lacking, so quoting
    // a quoted text changes nothing.
    QTest::newRow("front quote") << "\"a b"
                                 << "\"a b\""
                                 << "a b";
    QTest::newRow("end quote") << "a b\""
                               << "\"a b\""
                               << "a b";
    QTest::newRow("enclosed") << "\"a b\""
                              << "\"a b\""
                              << "a b";
    // The two functions treat outer blanks differently. quoteStr sees a blank at each end and adds
    // quotes around everything; unquoteStr trims first and then removes the inner pair.
    QTest::newRow("blanks outside") << "  \"a b\"  "
                                    << "\"  \"a b\"  \""
                                    << "a b";
    // Only one quote is removed at each end, so text that was quoted twice keeps a pair.
    QTest::newRow("doubled quotes") << "\"\"x\"\""
                                    << "\"\"x\"\""
                                    << "\"x\"";
    // A single quote counts as the front and the end at once: quoteStr adds nothing, and
    // unquoteStr leaves an empty text.
    QTest::newRow("one quote") << "\""
                               << "\""
                               << "";
    QTest::newRow("two quotes") << "\"\""
                                << "\"\""
                                << "";
    // Empty input is not turned into a pair of quotes.
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("only blanks") << "   "
                                 << "\"   \""
                                 << "";
}

void TestTextUtil::quoting() {
    QFETCH(QString, input);
    QFETCH(QString, quoted);
    QFETCH(QString, unquoted);
    QCOMPARE(quoteStr(input), quoted);
    QCOMPARE(unquoteStr(input), unquoted);
}

void TestTextUtil::looseUnquote_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("null");
    // Blanks, plus signs and quotes are stripped from both ends in whatever order they come, so
    // this leaves 12.5.
    QTest::newRow("signed quoted") << " +\"12.5\" "
                                   << "12.5" << false;
    QTest::newRow("plus signs") << "+++"
                                << "" << true;
    QTest::newRow("signs, blanks, quotes") << "+ \"+ \""
                                           << "" << true;
    QTest::newRow("blanks") << "   "
                            << "" << true;
    QTest::newRow("empty") << ""
                           << "" << true;
    // Stripping stops at the first other character from each end, so a quote in the middle
    // survives.
    QTest::newRow("inner quote kept") << "\"a\"b\""
                                      << "a\"b" << false;
    // A minus is part of the value and stays, unlike a plus.
    QTest::newRow("minus kept") << "-5"
                                << "-5" << false;
}

void TestTextUtil::looseUnquote() {
    QFETCH(QString, input);
    QFETCH(QString, text);
    QFETCH(bool, null);
    const QString result = myUnquoteStr(input);
    QCOMPARE(result, text);
    // Checked separately because QString treats a null and an empty string as equal, so the
    // comparison above cannot tell them apart.
    QCOMPARE(result.isNull(), null);
}

void TestTextUtil::fileExt_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("result");
    QTest::newRow("replaced") << "movie.ts"
                              << "movie.m2ts";
    QTest::newRow("trailing point") << "movie."
                                    << "movie.m2ts";
    QTest::newRow("last suffix only") << "a.tar.gz"
                                      << "a.tar.m2ts";
    QTest::newRow("none") << "movie"
                          << "movie.m2ts";
    // A point counts only in the last part of the path; otherwise the folder's name would be cut.
    QTest::newRow("point in folder") << "dir.x/movie"
                                     << "dir.x/movie.m2ts";
    QTest::newRow("empty") << ""
                           << ".m2ts";
    // Quotes around the name are removed and not put back, so a caller that needs them has to
    // quote the result again.
    QTest::newRow("quoted") << "\"movie.ts\""
                            << "movie.m2ts";
    // The leading point counts as the start of the suffix, so nothing of the name itself remains.
    QTest::newRow("hidden") << ".hidden"
                            << ".m2ts";
    QTest::newRow("full path") << "/media/disc/00001.mts"
                               << "/media/disc/00001.m2ts";
}

void TestTextUtil::fileExt() {
    QFETCH(QString, name);
    QFETCH(QString, result);
    QCOMPARE(changeFileExt(name, QStringLiteral("m2ts")), result);
}

void TestTextUtil::timeUnits() {
    QCOMPARE(timeMeasureToStr(TM_MSEC), QStringLiteral("msec"));
    QCOMPARE(timeMeasureToStr(TM_SEC), QStringLiteral("sec"));
    QCOMPARE(timeMeasureToStr(TM_MIN), QStringLiteral("min"));
    // Values outside the enum give an empty text, so the number in front of it would stand without
    // a unit.
    QCOMPARE(timeMeasureToStr(static_cast<TimeMeasure>(3)), QString());
    QCOMPARE(timeMeasureToStr(static_cast<TimeMeasure>(-1)), QString());
    // How meta lines write a cut point.
    QCOMPARE(myFloatToStr(12.5f) + timeMeasureToStr(TM_SEC), QStringLiteral("12.5sec"));
}

void TestTextUtil::time_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("text");
    QTest::newRow("hours") << 3725.5 << '.' << "01:02:05.500";
    // Milliseconds are cut off and not rounded. Rounding 59.9999 would give 60 seconds and carry
    // over into the minutes.
    QTest::newRow("comma") << 59.9999 << ',' << "00:00:59,999";
    QTest::newRow("zero") << 0.0 << '.' << "00:00:00.000";
    // The hours have at least two digits but no upper limit, and they do not roll over into days.
    QTest::newRow("hundred hours") << 360000.25 << '.' << "100:00:00.250";
    QTest::newRow("truncated") << 1.0005 << '.' << "00:00:01.000";
    QTest::newRow("just below a second") << 0.9999999999 << '.' << "00:00:00.999";
    // As a double, 2.3 less its 2 whole seconds is slightly below 0.3, and cutting that off would
    // give 299 ms. The expected 300 needs a small allowance, which must still leave 0.9999999999
    // at 999 ms. The next row, 1.001, checks the same effect.
    QTest::newRow("decimal input") << 2.3 << '.' << "00:00:02.300";
    QTest::newRow("one millisecond") << 1.001 << '.' << "00:00:01.001";
    // The sign is written once in front, and the rest is the same as for the positive time.
    QTest::newRow("negative") << -3725.5 << '.' << "-01:02:05.500";
    QTest::newRow("not a number") << std::nan("") << '.' << "00:00:00.000";
}

void TestTextUtil::time() {
    QFETCH(double, seconds);
    QFETCH(char, separator);
    QFETCH(QString, text);
    QCOMPARE(floatToTime(seconds, separator), text);
}

void TestTextUtil::progress_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isLine");
    QTest::addColumn<double>("percent");
    // Must be the same number as the starting value in progress(). Rows that are not progress
    // lines expect it back, which shows that isProgress left the variable alone.
    const double untouched = -7.0;
    QTest::newRow("bare") << "45.2% complete" << true << 45.2;
    QTest::newRow("text in front") << "Muxing 12.3% complete" << true << 12.3;
    QTest::newRow("hundred") << "100.0% complete" << true << 100.0;
    QTest::newRow("three decimals") << "12.345% complete" << true << 12.345;
    QTest::newRow("no marker") << "complete" << false << untouched;
    QTest::newRow("marker case") << "45.2% Complete" << false << untouched;
    QTest::newRow("empty") << "" << false << untouched;
    // The marker alone makes it a progress line; with no number in front of it the value is set to
    // 0 and not left as it was.
    QTest::newRow("no digits") << "% complete" << true << 0.0;
    QTest::newRow("digit after marker") << "% complete 5" << true << 0.0;
    // Here the locale does matter: the comma is read as a decimal point only under the comma
    // locale, and the percentage is 0 under the other.
    QTest::newRow("locale comma") << "45,2% complete" << true << (kCommaLocale ? 45.2 : 0.0);
}

void TestTextUtil::progress() {
    QFETCH(QString, line);
    QFETCH(bool, isLine);
    QFETCH(double, percent);
    // No real percentage is negative, so a value that was written cannot be mistaken for this one.
    double value = -7.0;
    QCOMPARE(isProgress(line, value), isLine);
    QCOMPARE(value, percent);
}

void TestTextUtil::localeTakenAtLoad() {
    // A host changing the default locale later does not change how numbers are written or read.
    const QLocale other =
        kCommaLocale ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(QLocale::German);
    // Makes sure that the other locale really has a different decimal point; with the same one the
    // checks below would prove nothing.
    QVERIFY(QString(other.decimalPoint()) != kPoint);
    QLocale::setDefault(other);
    QCOMPARE(QString(locale.decimalPoint()), kPoint);
    QCOMPARE(myFloatToStr(23.976f), QStringLiteral("23.976"));
    QCOMPARE(myStrToFloat(QStringLiteral("1,5")), 1.5f);
    QCOMPARE(myStrToFloat(QStringLiteral("1.5")), 1.5f);
    QCOMPARE(toNativeDecPoint(QStringLiteral("1,5")), QString("1" + kPoint + "5"));
    // The default locale belongs to the whole process, so it is set back to that of the
    // environment.
    QLocale::setDefault(QLocale::system());
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestTextUtil)
#include "tst_textutil.moc"
