// Text, number and time helpers, language codes and track identifiers on
// arbitrary text, under locales with a point, a comma or a non-Latin decimal
// separator.

#include "fuzz_support.h"

#include <bdforge/probe/langcodes.h>
#include <bdforge/util/textutil.h>

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The shared locale is read by the number helpers; a host may have loaded the
// library under any of these.
const QLocale::Language kLanguages[] = {
    QLocale::C,      QLocale::English, QLocale::German, QLocale::French,
    QLocale::Arabic, QLocale::Persian, QLocale::Hindi,  QLocale::Swedish,
};
// Paired by index with kLanguages: index 4 gives Arabic with Egypt. The index is bounded by the
// size of kLanguages alone, so both arrays must grow together.
const QLocale::Country kCountries[] = {
    QLocale::AnyCountry, QLocale::UnitedStates, QLocale::Germany, QLocale::France,
    QLocale::Egypt,      QLocale::Iran,         QLocale::India,   QLocale::Sweden,
};

const char* const kKeys[] = {"Frame rate: ", "Resolution: ", "@", "Bitrate: ",    "Sample Rate: ",
                             "Channels: ",   "1920:",        "",  "Stream type: "};

// The length test comes first, so the three index reads stay inside the string.
bool isAscii3(const char* code) {
    return std::strlen(code) == 3 && code[0] >= 'a' && code[0] <= 'z' && code[1] >= 'a' &&
           code[1] <= 'z' && code[2] >= 'a' && code[2] <= 'z';
}

// Works out the expected entry with a plain scan of the table and compares it with what lang2code
// returns. A whole-name match anywhere beats a prefix match, and within each kind the first entry
// wins. With stored names "Abcd" and then "Abc", the name "abc" must pick the second.
void checkLang2code(const QString& name) {
    const char* code = lang2code(name);
    FUZZ_CHECK(code != nullptr, fuzz::visible(name));
    // Handled apart because every stored name starts with the empty text, so the scan below would
    // wrongly expect the first entry.
    if (name.isEmpty()) {
        FUZZ_CHECK(*code == '\0', fuzz::visible(name));
        return;
    }
    // Unquoted once per process and kept in table order, so an index into this list is also an
    // index into fullLangList.
    static const QStringList names = [] {
        QStringList list;
        for (const auto& entry : fullLangList)
            list << unquoteStr(QLatin1String(entry[1]));
        return list;
    }();
    int firstWhole = -1, firstPrefix = -1;
    for (int k = 0; k < fullLangListSize; ++k) {
        const QString& stored = names.at(k);
        if (firstWhole < 0 && stored.compare(name, Qt::CaseInsensitive) == 0)
            firstWhole = k;
        if (firstPrefix < 0 && stored.startsWith(name, Qt::CaseInsensitive))
            firstPrefix = k;
    }
    const int expected = firstWhole >= 0 ? firstWhole : firstPrefix;
    // An unknown name must give an empty string, not a null pointer.
    if (expected < 0) {
        FUZZ_CHECK(*code == '\0', fuzz::visible(name) + QStringLiteral(" -> ") + code);
        return;
    }
    // The result points into the table, at the code of the deciding entry.
    FUZZ_CHECK(code == fullLangList[expected][0],
               fuzz::visible(name) + QStringLiteral(" -> ") + code);
    FUZZ_CHECK(isAscii3(code), QString::fromLatin1(code));
}

// The run of ASCII digits that ends the text, read without overflow; 0 when
// there is none or it does not fit an int.
int trailingNumber(const QString& text) {
    int begin = text.size();
    // Compares with '0' to '9' because digits of other scripts must end the run. For "abc12" begin
    // stops at 3.
    while (begin > 0 && text.at(begin - 1) >= QLatin1Char('0') &&
           text.at(begin - 1) <= QLatin1Char('9'))
        --begin;
    long long value = 0;
    for (int i = begin; i < text.size(); ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Tested after each digit, so the long long never gets near its own limit. "2147483647" is
        // returned as it is, while "2147483648" gives 0.
        if (value > std::numeric_limits<int>::max())
            return 0;
    }
    return static_cast<int>(value);
}

void checkTrackID(const QString& id) {
    const int n = extractTrackID(id);
    bool ok = false;
    // A text that is a number as a whole takes precedence over its trailing digits: "-5" must give
    // -5, but "ab-5" gives 5.
    const int whole = id.toInt(&ok, 10);
    if (ok)
        FUZZ_CHECK(n == whole, fuzz::visible(id));
    else
        FUZZ_CHECK(n == trailingNumber(id), fuzz::visible(id) + QStringLiteral(" -> %1").arg(n));
}

// Numbers written for tsMuxeR: a point, never a comma, whatever the locale.
const QRegularExpression& numberForm() {
    // Accepts "1.5", "1e-07" and "-inf"; refuses "1,5", ".5" and an exponent without a sign.
    // Without the Unicode option \d matches ASCII digits only, so a number written in Arabic
    // digits fails too.
    static const QRegularExpression rx(
        QStringLiteral("^(-?(\\d+(\\.\\d+)?(e[-+]\\d+)?)|-?inf|nan)$"));
    return rx;
}

void checkFloatText(float value) {
    const QString text = myFloatToStr(value);
    FUZZ_CHECK(numberForm().match(text).hasMatch(), fuzz::visible(text));
    // Six significant digits survive the way back under any locale.
    if (std::isfinite(value) && std::fabs(value) >= 1e-30f && std::fabs(value) <= 1e30f) {
        const float back = myStrToFloat(text);
        // The tolerance is relative and leaves room for six-digit rounding: 1.234567 written as
        // 1.23457 is off by about 0.000003, with about 0.000012 allowed.
        FUZZ_CHECK(std::fabs(back - value) <= std::fabs(value) * 1e-5f,
                   text + QStringLiteral(" read back as %1").arg(double(back)));
    }
}

void checkFixed(double value, int decimals) {
    const QString text = toFixedDecPoint(value, decimals);
    FUZZ_CHECK(!text.contains(QLatin1Char(',')), text);
    // With zero decimals there is no point to look for, and NaN and infinity have no decimals to
    // count.
    if (std::isfinite(value) && decimals > 0) {
        const int point = text.indexOf(QLatin1Char('.'));
        // "1.50" has size 4 and its point at 1, which leaves 2 decimals. The test for point >= 0
        // matters because a missing point is -1, and "15" would then also count as 2.
        FUZZ_CHECK(point >= 0 && text.size() - point - 1 == decimals, text);
    }
}

void checkTime(double seconds, char separator) {
    const QString text = floatToTime(seconds, separator);
    // The groups are sign, hours, minutes, seconds, separator and milliseconds. Hours may have
    // more than two digits. NaN and infinities must produce this form as well.
    static const QRegularExpression rx(
        QStringLiteral("^(-?)(\\d{2,}):(\\d{2}):(\\d{2})(.)(\\d{3})$"));
    const QRegularExpressionMatch m = rx.match(text);
    FUZZ_CHECK(m.hasMatch(), fuzz::visible(text));
    FUZZ_CHECK(m.captured(5) == QString(QLatin1Char(separator)), fuzz::visible(text));
    FUZZ_CHECK(m.captured(3).toInt() < 60 && m.captured(4).toInt() < 60, text);
    // Truncation: the whole seconds printed are those of the input.
    if (std::isfinite(seconds) && std::fabs(seconds) < 1e15) {
        // The sign has its own group, hence the absolute value, and the bound of 1e15 keeps the
        // cast within long long. 3725.5 must print 1 hour, 2 minutes and 5 seconds, or 3725.
        // 59.9999 must stay at 59; rounding up to a full minute would give 60 and fail.
        const long long whole = static_cast<long long>(std::fabs(seconds));
        const long long printed = m.captured(2).toLongLong() * 3600 +
                                  m.captured(3).toLongLong() * 60 + m.captured(4).toLongLong();
        FUZZ_CHECK(printed == whole, text + QStringLiteral(" for %1").arg(seconds, 0, 'g', 17));
    }
}

void checkQuotes(const QString& text) {
    const QString quoted = quoteStr(text);
    if (text.isEmpty()) {
        FUZZ_CHECK(quoted.isEmpty(), QString());
    } else {
        FUZZ_CHECK(quoted.startsWith(QLatin1Char('"')) && quoted.endsWith(QLatin1Char('"')),
                   fuzz::visible(text));
        // The text must appear unaltered inside the result, so inner quotes are not escaped; at
        // most the two outer quotes are added.
        FUZZ_CHECK(quoted.contains(text), fuzz::visible(text));
        FUZZ_CHECK(quoted.size() <= text.size() + 2, fuzz::visible(text));
    }
    // A name without quotes or blanks at its ends comes back unchanged.
    if (!text.isEmpty() && text == text.trimmed() && !text.startsWith(QLatin1Char('"')) &&
        !text.endsWith(QLatin1Char('"')))
        FUZZ_CHECK(unquoteStr(quoted) == text, fuzz::visible(text));

    const QString unquoted = unquoteStr(text);
    // Unquoting may only cut from the ends: the result is one unbroken piece of the input, no
    // longer than the trimmed text.
    FUZZ_CHECK(text.contains(unquoted), fuzz::visible(text));
    FUZZ_CHECK(unquoted.size() <= text.trimmed().size(), fuzz::visible(text));

    const QString loose = myUnquoteStr(text);
    FUZZ_CHECK(text.contains(loose), fuzz::visible(text));
    FUZZ_CHECK(!loose.startsWith(QLatin1Char('+')) && !loose.startsWith(QLatin1Char(' ')),
               fuzz::visible(text));
}

void checkExtension(const QString& name, const QString& ext) {
    const QString changed = changeFileExt(name, ext);
    FUZZ_CHECK(changed.endsWith(QLatin1Char('.') + ext),
               fuzz::visible(name) + QStringLiteral(" -> ") + fuzz::visible(changed));
    // Only the extension changes: the folder part stays as it was.
    const QString plain = unquoteStr(name);
    // Without a slash sep is -1 and the compared folder part is empty, so the check passes. For
    // "/media/a.b/film" sep is 10 and "/media/a.b/" must survive, which catches a point in a
    // folder name being taken for the extension.
    const int sep = plain.lastIndexOf(QLatin1Char('/'));
    FUZZ_CHECK(changed.startsWith(plain.left(sep + 1)), fuzz::visible(name));
}

void checkDescr(const QString& descr, const QString& key, int length) {
    const QString value = extractStringFromDescr(descr, key, length);
    if (length >= 0)
        FUZZ_CHECK(value.size() <= length, fuzz::visible(descr));
    if (!value.isEmpty()) {
        const int pos = descr.indexOf(key);
        // The value must follow the first occurrence of the key directly. For "Bitrate: 640" and
        // the key "Bitrate: ", the text from position 9 must start with it. An empty key is found
        // at 0, so the value must then open the description.
        FUZZ_CHECK(pos >= 0 && descr.mid(pos + key.size()).startsWith(value), fuzz::visible(descr));
    }
    const float number = extractFloatFromDescr(descr, key);
    if (!key.isEmpty() && !descr.contains(key))
        FUZZ_CHECK(number == 0.0f, fuzz::visible(descr));
}

void checkProgress(const QString& line) {
    // A marker value: if it has changed after a line that is not progress, isProgress wrote to its
    // output when it should not have.
    double percent = -12345.0;
    const bool progress = isProgress(line, percent);
    FUZZ_CHECK(progress == (!line.isEmpty() && line.contains(QLatin1String("% complete"))),
               fuzz::visible(line));
    if (!progress)
        FUZZ_CHECK(percent == -12345.0, fuzz::visible(line));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t loc = in.ConsumeIntegralInRange<size_t>(0, std::size(kLanguages) - 1);
    // Sets the library's shared locale before any helper runs, and does so for each input, so a
    // result does not depend on the input before it.
    locale = QLocale(kLanguages[loc], kCountries[loc]);

    const QString a = fuzz::takeText(in, 96);
    const QString b = fuzz::takeText(in, 48);
    const QString key = fuzz::takeChoiceOrText(in, kKeys, 16);
    const int length = in.ConsumeIntegralInRange<int>(-2, 40);
    const float f = static_cast<float>(fuzz::takeDouble(in)); // beyond its range: infinity
    const double d = fuzz::takeDouble(in);
    const int decimals = in.ConsumeIntegralInRange<int>(0, 12);
    const char separator = in.ConsumeBool() ? '.' : ',';

    checkLang2code(a);
    checkTrackID(a);

    checkFloatText(f);
    // Feeds the parser's result for arbitrary text back to the writer, so whatever it makes of bad
    // text must still print in number form.
    checkFloatText(myStrToFloat(a));
    (void)toNativeDecPoint(a);
    const QString fps = fpsTextToFpsStr(a);
    FUZZ_CHECK(numberForm().match(fps).hasMatch(), fuzz::visible(a) + QStringLiteral(" -> ") + fps);
    checkFixed(d, decimals);
    checkFixed(f, decimals);

    checkDescr(a, key, length);
    // Uses free text as the key, which mostly does not occur in the description and so exercises
    // the path for a missing key.
    checkDescr(a, b, length);
    checkQuotes(a);
    // An empty extension would make the check ask for a name ending in a bare point, so "m2ts"
    // takes its place.
    checkExtension(a, b.isEmpty() ? QStringLiteral("m2ts") : b);
    checkTime(d, separator);
    checkTime(f, separator);
    checkProgress(a);

    for (int m = 0; m <= 3; ++m)
        (void)timeMeasureToStr(static_cast<TimeMeasure>(m));
    return 0;
}
