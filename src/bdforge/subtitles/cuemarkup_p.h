#ifndef BDFORGE_SUBTITLES_CUEMARKUP_P_H
#define BDFORGE_SUBTITLES_CUEMARKUP_P_H

// A cue's text as runs of one format each, from its SRT, WebVTT or ASS markup.

#include <bdforge/subtitles/textsubtitles_p.h>

#include <QString>
#include <QVector>

namespace bdforge {
namespace subs {

// Sizes and widths are in the cue's own units (ASS: the script's PlayRes pixels;
// otherwise picture pixels).
struct RunFormat {
    QString family;
    double size = 40;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    quint32 color = 0xFFFFFFFF; // 0xAARRGGBB
    quint32 outlineColor = 0xFF000000;
    quint32 backColor = 0x80000000;
    double outline = 2;
    double shadow = 0;
};

struct TextRun {
    QString text; // '\n' breaks a line
    RunFormat format;
};

struct RichCue {
    QVector<TextRun> runs;
    int alignment = 2; // numeric keypad: 1 bottom left .. 9 top right
    bool hasPos = false;
    double posX = 0;
    double posY = 0;
};

// The runs of a cue, starting from `base`. Unknown tags, karaoke, drawings and
// effects are left out and counted into `warnings` (when given).
RichCue parseCue(const CueRecord& cue, Markup markup, const RunFormat& base, int baseAlignment,
                 int wrapStyle, WarningList* warnings);

} // namespace subs
} // namespace bdforge

#endif
