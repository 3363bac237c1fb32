#ifndef BDFORGE_SUBTITLES_TEXTSUBTITLES_P_H
#define BDFORGE_SUBTITLES_TEXTSUBTITLES_P_H

// The cues of a track as the readers store them and the drawing reads them.

#include <bdforge/subtitles/textsubtitles.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <vector>

namespace bdforge {
namespace subs {

// How a cue's text is marked up.
enum class Markup { Srt, Ass, Vtt, Plain };

// One style of an ASS/SSA file, in the file's own units (PlayRes pixels).
struct AssStyle {
    QString name;
    QString font = QStringLiteral("Arial");
    double size = 20;
    quint32 primary = 0xFFFFFFFF; // 0xAARRGGBB, AA = opacity
    quint32 outline = 0xFF000000;
    quint32 back = 0x80000000;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int borderStyle = 1; // 3: an opaque box
    double outlineWidth = 2;
    double shadow = 0;
    int alignment = 2; // numeric keypad
    int marginL = 10;
    int marginR = 10;
    int marginV = 10;
};

// One cue. The text keeps its markup (UTF-8, to halve the memory of long files);
// it is turned into runs only when drawn.
struct CueRecord {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QByteArray text;
    int line = 0;
    int style = 0;   // index into styles (ASS)
    int layer = 0;   // ASS layer
    int marginL = 0; // ASS margins of the event, 0: the style's
    int marginR = 0;
    int marginV = 0;
    int vttAlign = 0; // WebVTT: 0 centre, 1 start, 2 end
    int vttLine = 0;  // WebVTT: 0 bottom, 1 top
    bool forced = false;
};

// Problems of one kind are told once with their number and first line.
class WarningList {
public:
    void add(const QString& kind, int line);
    QStringList lines(const QString& file) const;
    void clear() { m_kinds.clear(); }

private:
    struct Seen {
        int count = 0;
        int firstLine = 0;
        int order = 0;
    };
    QMap<QString, Seen> m_kinds;
};

} // namespace subs

struct TextSubtitles::Data {
    std::vector<subs::CueRecord> cues;
    subs::Markup markup = subs::Markup::Srt;
    QVector<subs::AssStyle> styles;
    int playResX = 0;
    int playResY = 0;
    int wrapStyle = 0;
    QString charset;
    QString format;
    QString file; // for messages
    subs::WarningList warnings;
    qint64 offsetMs = 0;
    bool forcedTrack = false;  // the media file marks the track forced
    QVector<QByteArray> fonts; // fonts attached to the media file, loaded when drawn
};

namespace subs {

class LineSource;
// The readers, line by line. False with *error "line: problem" (the caller adds
// the file).
bool parseSrt(LineSource& lines, TextSubtitles::Data* d, QString* error);
bool parseVtt(LineSource& lines, TextSubtitles::Data* d, QString* error);
bool parseAss(LineSource& lines, TextSubtitles::Data* d, QString* error);
// The [Script Info] and [V4+ Styles] part of an ASS file (or an embedded track's
// header); events are read separately.
void parseAssHeader(const QString& text, TextSubtitles::Data* d);
// One event of an embedded track: "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
void addAssPacket(const QString& packet, qint64 startMs, qint64 endMs, TextSubtitles::Data* d);

// A cue of an embedded SubRip, WebVTT or timed-text track.
void addTextCue(TextSubtitles::Data* d, qint64 startMs, qint64 endMs, const QString& text);

// The plain words of a cue, markup removed, lines separated by '\n'; unknown
// tags, karaoke and drawings counted into `warnings` when given.
QString plainText(const CueRecord& cue, Markup markup, WarningList* warnings);

// Longest cue text drawn; the rest is left out with a warning.
constexpr int kMaxCueChars = 4000;

} // namespace subs
} // namespace bdforge

#endif
