#ifndef BDFORGE_SUBTITLES_CUEDRAW_P_H
#define BDFORGE_SUBTITLES_CUEDRAW_P_H

// Drawing one cue into a picture of its own, placed on the video picture.

#include <bdforge/subtitles/cuemarkup_p.h>

#include <QHash>
#include <QImage>
#include <QRect>

namespace bdforge {
namespace subs {

struct DrawnCue {
    QImage image; // ARGB32 premultiplied, transparent around the text
    QRect rect;   // where it sits on the video picture (image.size())
    int alignment = 2;
    bool positioned = false; // \pos: not moved to make room for other cues
    bool forced = false;
    int layer = 0; // ASS: higher layers drawn above
};

class CueDrawer {
public:
    CueDrawer(const TextSubtitles::Data& data, const SubtitleStyle& style,
              const SubtitlePicture& picture, WarningList* warnings);
    // The cue drawn and placed; a null image when it shows nothing.
    DrawnCue draw(const CueRecord& cue);

private:
    QString family(const QString& wanted);
    double emPerHeight(const QString& family);

    const TextSubtitles::Data& m_data;
    SubtitleStyle m_style;
    SubtitlePicture m_picture;
    WarningList* m_warnings;
    bool m_ass = false;
    double m_sx = 1;
    double m_sy = 1;
    QString m_fallback;
    QHash<QString, QString> m_families;
    QHash<QString, double> m_emRatio;
    RunFormat m_srtBase;
    int m_srtAlignment = 2;
    int m_marginH = 0;
    int m_marginV = 0;
};

} // namespace subs
} // namespace bdforge

#endif
