#ifndef BDFORGE_SUBTITLES_SUBTITLELINES_P_H
#define BDFORGE_SUBTITLES_SUBTITLELINES_P_H

// Lines of a subtitle file, decoded a piece at a time so that a large file is
// never held whole.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextCodec>

#include <memory>

namespace bdforge {
namespace subs {

// The character set of a file's first bytes: a BOM (its length in *bomLength),
// UTF-16 by its zero bytes, UTF-8 when valid, else a legacy code page.
QString detectCharset(const QByteArray& sample, int* bomLength);
// The code page whose letters make the most plausible words (exposed for tests).
QString detectLegacyCharset(const QByteArray& bytes);

// Longest line kept; the rest of a longer one is skipped.
constexpr int kMaxLineChars = 1 << 20;

class LineSource {
public:
    virtual ~LineSource() = default;
    // The next line without its end; false at the end of the text.
    virtual bool next(QString* line) = 0;
    // Number of the line next() gave last, from 1.
    int lineNumber() const { return m_line; }
    // Lines cut at kMaxLineChars, and NUL characters removed, so far.
    int cutLines() const { return m_cut; }
    int nulChars() const { return m_nul; }

protected:
    int m_line = 0;
    int m_cut = 0;
    int m_nul = 0;
};

// Lines of a string (embedded tracks' headers, tests).
class StringLines : public LineSource {
public:
    explicit StringLines(const QString& text) : m_text(text) {}
    bool next(QString* line) override;

private:
    QString m_text;
    int m_pos = 0;
};

// Lines of an open file in a character set.
class FileLines : public LineSource {
public:
    FileLines(QFile* file, QTextCodec* codec, int skip);
    ~FileLines() override;
    bool next(QString* line) override;
    // Bytes the decoder could not read (replaced), so far.
    int invalidChars() const { return m_state.invalidChars; }
    bool readError() const { return m_error; }

private:
    bool fill();
    QFile* m_file;
    QTextCodec* m_codec;
    QTextCodec::ConverterState m_state;
    QString m_buffer;
    int m_pos = 0;
    bool m_eof = false;
    bool m_error = false;
};

} // namespace subs
} // namespace bdforge

#endif
