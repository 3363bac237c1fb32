#ifndef BDFORGE_FUZZ_SUPPORT_H
#define BDFORGE_FUZZ_SUPPORT_H

// Shared pieces of the libFuzzer targets: turning fuzz bytes into Qt values,
// a failing check that libFuzzer records as a crash, and one application object
// for the targets that need Qt's event loop or applicationDirPath().

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace fuzz {

// Prints what broke and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* file, int line, const char* what, const QString& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    std::fflush(stderr);
    std::abort();
}

// A text with every character that a line or a file name could hold made visible.
inline QString visible(const QString& text) {
    QString out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != '\\')
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
    return out;
}

// A text of at most `maxBytes` input bytes. Most texts are UTF-8, which keeps
// the dictionary words of a target usable; some are raw UTF-16 code units, which
// also reach unpaired surrogates and every control character.
inline QString takeText(FuzzedDataProvider& in, size_t maxBytes) {
    const bool utf16 = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    const std::string bytes = in.ConsumeRandomLengthString(maxBytes);
    if (!utf16)
        return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
    return QString(reinterpret_cast<const QChar*>(bytes.data()),
                   static_cast<int>(bytes.size() / 2));
}

// One of `choices`, or (when `freeText` wins) any text; a target can name the
// values the code compares against and still reach every other one.
template <size_t N>
QString takeChoiceOrText(FuzzedDataProvider& in, const char* const (&choices)[N], size_t maxBytes) {
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, N);
    if (pick < N)
        return QString::fromLatin1(choices[pick]);
    return takeText(in, maxBytes);
}

// A number that is often one the code meets in practice, else any in thousandths,
// else any double at all (NaN and infinities included).
inline double takeDouble(FuzzedDataProvider& in) {
    static const double kValues[] = {0.0,
                                     1.5,
                                     8000.0,
                                     2000.0,
                                     24000.0,
                                     -1.0,
                                     2.5e6,
                                     99990.0,
                                     23.976,
                                     3725.5,
                                     59.9999,
                                     360000.25,
                                     1.0005,
                                     1e-7,
                                     1e300,
                                     -0.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
    const size_t n = sizeof kValues / sizeof kValues[0];
    const size_t pick = in.ConsumeIntegralInRange<size_t>(0, n + 1);
    if (pick < n)
        return kValues[pick];
    if (pick == n)
        return in.ConsumeIntegral<int>() / 1000.0;
    return in.ConsumeFloatingPoint<double>();
}

// The application object of the process, made on the first call. The targets
// that run tsMuxeR need it for applicationDirPath() and for their event loop.
inline QCoreApplication* application(int* argc, char*** argv) {
    static QCoreApplication* app = nullptr;
    if (!app)
        app = new QCoreApplication(*argc, *argv);
    return app;
}

// For a look at what an input makes: BDFORGE_FUZZ_PRINT=1 <target> <input>
inline bool printing() {
    static const bool on = qEnvironmentVariableIsSet("BDFORGE_FUZZ_PRINT");
    return on;
}

inline void print(const QString& text) {
    if (printing())
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

} // namespace fuzz

#define FUZZ_CHECK(cond, detail)                                                                   \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));                                     \
    } while (0)

#endif
