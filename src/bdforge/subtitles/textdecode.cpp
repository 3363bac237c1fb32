// Character sets of subtitle files: BOMs, UTF-16 without one, UTF-8, and the
// legacy code pages told apart by the words their letters make.

#include <bdforge/subtitles/subtitlelines_p.h>
#include <bdforge/subtitles/textsubtitles_p.h>

#include <QTextCodec>

namespace bdforge {
namespace subs {
namespace {

// Code pages told apart for text that is not UTF-8 (Western and Cyrillic, first
// on a tie); others, whose letters make words just as well, are named by the caller.
const char* const kLegacy[] = {"windows-1252", "windows-1251"};

enum class Script { None, Latin, Cyrillic, Greek };

Script scriptOf(QChar c) {
    const ushort u = c.unicode();
    if (u >= 0x0400 && u <= 0x052F)
        return Script::Cyrillic;
    if (u >= 0x0370 && u <= 0x03FF)
        return Script::Greek;
    if (c.isLetter())
        return Script::Latin;
    return Script::None;
}

// How well decoded text reads as words: a word of one script whose letters are
// not mostly accented (Latin words rarely are) scores for the code page, a word
// mixing scripts or of nothing but accented letters against it, and so do
// characters a code page leaves undefined.
long wordScore(const QString& text) {
    long score = 0;
    int letters = 0, high = 0;
    bool latin = false, cyrillic = false, greek = false;
    auto endWord = [&] {
        if (high > 0) {
            const int scripts = int(latin) + int(cyrillic) + int(greek);
            const bool plausible =
                scripts == 1 && (!latin || 2 * high <= letters || (letters == 1 && high == 1));
            score += plausible ? high : -2 * high;
        }
        letters = high = 0;
        latin = cyrillic = greek = false;
    };
    for (const QChar c : text) {
        const Script s = scriptOf(c);
        if (s == Script::None) {
            endWord();
            const ushort u = c.unicode();
            if (u == 0xFFFD || (u >= 0x80 && u < 0xA0))
                score -= 4;
            continue;
        }
        ++letters;
        if (c.unicode() >= 0x80)
            ++high;
        latin |= s == Script::Latin;
        cyrillic |= s == Script::Cyrillic;
        greek |= s == Script::Greek;
    }
    endWord();
    return score;
}

// Whether bytes are UTF-8; a sequence cut at the end of the sample counts as valid.
// `bad` counts the invalid sequences, `multi` the valid multi-byte ones.
void utf8Stats(const QByteArray& bytes, int* bad, int* multi) {
    *bad = *multi = 0;
    const int n = bytes.size();
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    for (int i = 0; i < n;) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
        if (len == 0) {
            ++*bad;
            ++i;
            continue;
        }
        int k = 1;
        while (k < len && i + k < n && (p[i + k] & 0xC0) == 0x80)
            ++k;
        if (k == len || i + k == n) {
            ++*multi;
            i += k;
        } else {
            ++*bad;
            i += 1;
        }
    }
}

// UTF-16 without a BOM: ASCII text has a zero in every other byte.
QString utf16ByZeros(const QByteArray& bytes) {
    const int n = qMin(bytes.size(), 65536) & ~1;
    if (n < 8)
        return QString();
    int evenZero = 0, oddZero = 0;
    for (int i = 0; i < n; i += 2) {
        evenZero += bytes[i] == 0;
        oddZero += bytes[i + 1] == 0;
    }
    const int pairs = n / 2;
    if (oddZero * 10 > pairs * 6 && evenZero * 10 < pairs)
        return QStringLiteral("UTF-16LE");
    if (evenZero * 10 > pairs * 6 && oddZero * 10 < pairs)
        return QStringLiteral("UTF-16BE");
    return QString();
}

} // namespace

QString detectLegacyCharset(const QByteArray& bytes) {
    QString best;
    long bestScore = 0;
    for (const char* name : kLegacy) {
        QTextCodec* codec = QTextCodec::codecForName(name);
        if (!codec)
            continue;
        const long s = wordScore(codec->toUnicode(bytes));
        if (best.isEmpty() || s > bestScore) {
            best = QString::fromLatin1(codec->name());
            bestScore = s;
        }
    }
    return best.isEmpty() ? QStringLiteral("ISO-8859-1") : best;
}

QString detectCharset(const QByteArray& sample, int* bomLength) {
    *bomLength = 0;
    if (sample.startsWith("\xEF\xBB\xBF")) {
        *bomLength = 3;
        return QStringLiteral("UTF-8");
    }
    if (sample.startsWith("\xFF\xFE")) {
        *bomLength = 2;
        return QStringLiteral("UTF-16LE");
    }
    if (sample.startsWith("\xFE\xFF")) {
        *bomLength = 2;
        return QStringLiteral("UTF-16BE");
    }
    const QString wide = utf16ByZeros(sample);
    if (!wide.isEmpty())
        return wide;
    int bad = 0, multi = 0;
    utf8Stats(sample, &bad, &multi);
    // Broken sequences in UTF-8 text are damage, not another code page: legacy
    // text almost never forms a valid sequence.
    if (bad == 0 || multi > bad)
        return QStringLiteral("UTF-8");
    return detectLegacyCharset(sample);
}

} // namespace subs
} // namespace bdforge
