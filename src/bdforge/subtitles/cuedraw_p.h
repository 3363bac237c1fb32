#ifndef BDFORGE_SUBTITLES_CUEDRAW_P_H
#define BDFORGE_SUBTITLES_CUEDRAW_P_H

// Drawing one cue into a picture of its own, placed on the video picture.

#include <bdforge/subtitles/cuemarkup_p.h>

#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QRect>

#include <map>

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

// A glyph's letter and its letter with the outline around it.
struct GlyphShape {
    QPainterPath fill;
    QPainterPath outer;
    QRectF bounds;
};

// A glyph drawn in one colour at a quarter-pixel offset, and where its picture
// sits from the glyph's origin.
struct Sprite {
    QImage image;
    QPoint offset;
};

struct SpriteKey {
    const GlyphShape* shape;
    bool outer;
    QRgb colour;
    int quarter;
    bool operator==(const SpriteKey& o) const {
        return shape == o.shape && outer == o.outer && colour == o.colour && quarter == o.quarter;
    }
};

inline size_t qHash(const SpriteKey& k, size_t seed = 0) {
    return ::qHash(quintptr(k.shape), seed) ^ ::qHash(k.colour) ^ size_t(k.quarter * 2 + k.outer);
}

// One glyph of a cue where it is drawn.
struct PlacedGlyph {
    const GlyphShape* shape;
    QPointF at;
};

class CueDrawer {
public:
    CueDrawer(const TextSubtitles::Data& data, const SubtitleStyle& style,
              const SubtitlePicture& picture, WarningList* warnings);
    ~CueDrawer(); // the fonts it loaded are unloaded
    CueDrawer(const CueDrawer&) = delete;
    CueDrawer& operator=(const CueDrawer&) = delete;
    // The cue drawn and placed; a null image when it shows nothing.
    DrawnCue draw(const CueRecord& cue);

private:
    QString family(const QString& wanted);
    double emPerHeight(const QString& family);
    const GlyphShape& glyphShape(const QRawFont& font, const QString& key, quint32 glyph,
                                 double outline);
    const Sprite& spriteOf(const PlacedGlyph& glyph, bool outer, const QColor& colour, int quarterX,
                           int quarterY);

    const TextSubtitles::Data& m_data;
    SubtitleStyle m_style;
    SubtitlePicture m_picture;
    WarningList* m_warnings;
    bool m_ass = false;
    double m_sx = 1;
    double m_sy = 1;
    QString m_fallback;
    QHash<QString, QString> m_families;
    QVector<int> m_loadedFonts;
    QHash<QString, double> m_emRatio;
    // Glyph outlines by font and glyph (loading one runs the font's hinting); a
    // map, so that a glyph stays where it is while a cue is drawn.
    std::map<std::pair<QString, quint32>, GlyphShape> m_glyphs;
    QHash<SpriteKey, Sprite> m_sprites;
    qint64 m_spriteBytes = 0;
    RunFormat m_srtBase;
    int m_srtAlignment = 2;
    int m_marginH = 0;
    int m_marginV = 0;
};

} // namespace subs
} // namespace bdforge

#endif
