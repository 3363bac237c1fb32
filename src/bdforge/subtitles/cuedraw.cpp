// One cue drawn with Qt: shaped by QTextLayout (bidirectional text, fallback
// fonts for scripts the chosen font lacks), then filled, outlined and shadowed
// as glyph outlines so that the outline follows each glyph.

#include <bdforge/subtitles/cuedraw_p.h>

#include <bdforge/project/textbutton.h>

#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

namespace bdforge {
namespace subs {
namespace {

// Turns Qt alignment flags into the numpad digit ASS uses: 1 to 3 along the bottom, 4 to 6 in the
// middle, 7 to 9 at the top. Top with right gives 6 + 3 = 9; with no flag that is tested here the
// result is 2, bottom centre.
int numpadOf(Qt::Alignment a) {
    const int col = (a & Qt::AlignLeft) ? 1 : (a & Qt::AlignRight) ? 3 : 2;
    const int row = (a & Qt::AlignTop) ? 6 : (a & Qt::AlignVCenter) ? 3 : 0;
    return col + row;
}

// fromRgba keeps the alpha byte, which the plain QColor(QRgb) constructor would drop, so
// translucent colours stay translucent.
QColor colourOf(quint32 argb) {
    return QColor::fromRgba(argb);
}

// What one run contributes to one paragraph, in block coordinates (origin at the top left of the
// text block). The glyphs point into m_glyphs, so a Shape must not outlive the draw() call that
// built it.
struct Shape {
    QVector<PlacedGlyph> glyphs;
    QPainterPath underline;
    RunFormat format;
    double outline = 0; // picture pixels
    // Offset of the shadow, used both to the right and downwards.
    double shadow = 0;
    QRectF bounds; // of the letters, outline included
};

} // namespace

// Registers the fonts, then resolves the main family, then derives sizes and margins; the order
// matters because a family can only be found once its font is registered. `data` is kept by
// reference and must outlive the drawer, while the style is a copy that may be changed here.
CueDrawer::CueDrawer(const TextSubtitles::Data& data, const SubtitleStyle& style,
                     const SubtitlePicture& picture, WarningList* warnings)
    : m_data(data), m_style(style), m_picture(picture), m_warnings(warnings) {
    m_ass = data.markup == Markup::Ass;
    bool substituted = false;
    // A first fallback, needed because family() below may have to replace the main font itself.
    m_fallback = resolveFontFamily(QStringLiteral("DejaVu Sans"), &substituted);
    for (const QByteArray& font : data.fonts) {
        const int id = QFontDatabase::addApplicationFontFromData(font);
        if (id >= 0)
            m_loadedFonts.append(id);
        else
            m_warnings->add(QStringLiteral("an attached font cannot be loaded"), 0);
    }
    if (!style.fontFile.isEmpty()) {
        const int id = QFontDatabase::addApplicationFont(style.fontFile);
        if (id >= 0)
            m_loadedFonts.append(id);
        // The file's first family takes the place of the named font. When the file gives none,
        // m_style.font keeps its name and is resolved like any other.
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            m_warnings->add(QStringLiteral("the font file \"%1\" cannot be loaded; \"%2\" is used")
                                .arg(style.fontFile, style.font),
                            0);
        } else {
            m_style.font = families.first();
        }
    }
    // Once resolved, the main font becomes the fallback, so a missing font named inside a cue is
    // replaced by the main font rather than by the one resolved first.
    const QString main = family(m_style.font);
    m_fallback = main;
    const int h = qMax(1, picture.height), w = qMax(1, picture.width);
    if (m_ass) {
        // Scale from script units to picture pixels. A missing script dimension is derived from
        // the other at 4:3, and with neither the script is 384x288: a 1920x1080 picture then gives
        // m_sx = 5 and m_sy = 3.75. Without ASS both factors stay 1.
        int resX = data.playResX, resY = data.playResY;
        if (resY <= 0)
            resY = resX > 0 ? resX * 3 / 4 : 288;
        if (resX <= 0)
            resX = resY * 4 / 3;
        m_sx = double(w) / resX;
        m_sy = double(h) / resY;
    }
    // A size of 0 or less means automatic, 5.2% of the picture height but at least 8: a height of
    // 1080 gives 56.
    const int size = style.size > 0 ? style.size : qMax(8, int(std::lround(h * 0.052)));
    m_srtBase.family = main;
    m_srtBase.size = size;
    m_srtBase.bold = style.bold;
    m_srtBase.italic = style.italic;
    m_srtBase.color = style.color;
    m_srtBase.outlineColor = style.outlineColor;
    m_srtBase.backColor = style.outlineColor;
    // Only a negative outline is automatic, about an eighteenth of the size (56 gives 3); 0 is a
    // real choice and means no outline.
    m_srtBase.outline = style.outline >= 0 ? style.outline : qMax(1.0, std::round(size / 18.0));
    m_srtBase.shadow = qMax(0, style.shadow);
    m_srtAlignment = numpadOf(style.alignment);
    // Title-safe area: 5% of the width on each side.
    m_marginH = int(std::lround(w * 0.05));
    // A negative margin is automatic as well: 6% of the height, 65 pixels at 1080.
    m_marginV = style.bottomMargin >= 0 ? style.bottomMargin : int(std::lround(h * 0.06));
}

CueDrawer::~CueDrawer() {
    for (int id : m_loadedFonts)
        QFontDatabase::removeApplicationFont(id);
}

// Resolves a family name once and remembers the answer, so a missing font is warned about once per
// drawer and not for each run that names it. If no fallback is set yet, the resolver's own
// substitute is taken.
QString CueDrawer::family(const QString& wanted) {
    auto it = m_families.constFind(wanted);
    if (it != m_families.constEnd())
        return it.value();
    bool substituted = false;
    QString got = resolveFontFamily(wanted, &substituted);
    if (substituted) {
        got = m_fallback.isEmpty() ? got : m_fallback;
        m_warnings->add(
            QStringLiteral("the font \"%1\" is not installed; \"%2\" is used").arg(wanted, got), 0);
    }
    m_families.insert(wanted, got);
    return got;
}

// ASS sizes measure ascent plus descent, while Qt's pixel size is the em, so draw() multiplies by
// this ratio. It is measured at 100 pixels: with ascent plus descent of 118 the ratio is about
// 0.847, and a height of 180 becomes a 153 pixel font. A degenerate height gives 1.
double CueDrawer::emPerHeight(const QString& fam) {
    auto it = m_emRatio.constFind(fam);
    if (it != m_emRatio.constEnd())
        return it.value();
    QFont f(fam);
    f.setPixelSize(100);
    const QFontMetricsF m(f);
    const double h = m.ascent() + m.descent();
    const double r = h > 1 ? 100.0 / h : 1.0;
    m_emRatio.insert(fam, r);
    return r;
}

// Returns the cached paths of a glyph, building them on first use. The outline width is not a
// separate part of the lookup, so `key` must hold it along with everything else that changes the
// path. The reference stays valid until draw() clears m_glyphs, as a std::map does not move its
// elements.
const GlyphShape& CueDrawer::glyphShape(const QRawFont& font, const QString& key, quint32 glyph,
                                        double outline) {
    const auto k = std::make_pair(key, glyph);
    auto it = m_glyphs.find(k);
    if (it == m_glyphs.end()) {
        GlyphShape g;
        g.fill = font.pathForGlyph(glyph);
        // With the winding rule, contours that overlap within a glyph stay filled; the default
        // odd-even rule would punch holes where they cross.
        g.fill.setFillRule(Qt::WindingFill);
        if (outline > 0 && !g.fill.isEmpty()) {
            QPainterPathStroker stroker;
            // A stroke is centred on the contour, so half of it falls inside the letter: an
            // outline of 3 needs a stroke of 6.
            stroker.setWidth(2 * outline);
            stroker.setJoinStyle(Qt::RoundJoin);
            stroker.setCapStyle(Qt::RoundCap);
            g.outer = stroker.createStroke(g.fill);
            // The stroke covers only a band along the contour; adding the letter fills what lies
            // inside that band.
            g.outer.addPath(g.fill);
            g.outer.setFillRule(Qt::WindingFill);
        } else {
            g.outer = g.fill;
        }
        g.bounds = g.outer.boundingRect();
        it = m_glyphs.emplace(k, g).first;
    }
    return it->second;
}

// Returns the glyph rendered in one colour at a sub-pixel offset, rendering it on a miss. The
// reference points into a QHash, so use it before the next call, which may insert or clear.
const Sprite& CueDrawer::spriteOf(const PlacedGlyph& glyph, bool outer, const QColor& colour,
                                  int quarterX, int quarterY) {
    // Each quarter runs from 0 to 4, because draw() rounds to the nearest, so a factor of 5 keeps
    // the pairs distinct: (3, 4) gives 19 and (4, 0) gives 20.
    const SpriteKey key{glyph.shape, outer, colour.rgba(), quarterX * 5 + quarterY};
    auto it = m_sprites.find(key);
    if (it != m_sprites.end())
        return it.value();
    // Bounded by bytes: huge glyphs with wide outlines fill it fast. A sprite is
    // used at once, so the cache can start over whenever.
    if (m_spriteBytes > (64 << 20)) {
        // The limit is 64 MiB, and the byte count must be reset together with the cache or every
        // later miss would clear it again.
        m_sprites.clear();
        m_spriteBytes = 0;
    }
    const QPainterPath& path = outer ? glyph.shape->outer : glyph.shape->fill;
    const QPointF shift(quarterX / 4.0, quarterY / 4.0);
    // The extra pixel on each side leaves room for antialiased edges.
    const QRect box = path.boundingRect().translated(shift).toAlignedRect().adjusted(-1, -1, 1, 1);
    Sprite sprite;
    sprite.offset = box.topLeft();
    sprite.image = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
    sprite.image.fill(Qt::transparent);
    {
        QPainter p(&sprite.image);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Moves the corner of the box to the image's origin; the caller undoes this by adding
        // sprite.offset to the whole-pixel position.
        p.translate(shift - QPointF(box.topLeft()));
        p.fillPath(path, colour);
    }
    m_spriteBytes += sprite.image.sizeInBytes();
    return m_sprites.insert(key, sprite).value();
}

// Works in block coordinates first: the text is laid out from (0, 0), lines are aligned, glyph
// paths are collected and their bounds measured. Only then is the block placed on the picture,
// clipped to it and painted. Each early return leaves a null image, with just the forced flag and
// the layer set.
DrawnCue CueDrawer::draw(const CueRecord& cue) {
    // Bounded caches: a script with many glyphs (CJK) starts over now and then.
    // Only here, where no glyph of a cue is held.
    if (m_glyphs.size() > 8000) {
        // The sprites must go along with the glyphs: their keys hold GlyphShape addresses, and a
        // new glyph at a reused address would otherwise match an old picture.
        m_sprites.clear();
        m_spriteBytes = 0;
        m_glyphs.clear();
    }
    DrawnCue out;
    out.forced = cue.forced;
    out.layer = cue.layer;
    RunFormat base = m_srtBase;
    int alignment = m_srtAlignment;
    int marginL = m_marginH, marginR = m_marginH, marginV = m_marginV;
    bool box = m_style.box;
    quint32 boxColor = m_style.boxColor;
    double scale = 1; // cue units to picture pixels (vertical)
    if (m_ass && !m_data.styles.isEmpty()) {
        // The index is clamped, so a cue with a style number out of range takes the nearest
        // existing style.
        const AssStyle& s = m_data.styles[qBound(0, cue.style, m_data.styles.size() - 1)];
        base.family = s.font;
        base.size = s.size;
        base.bold = s.bold;
        base.italic = s.italic;
        base.underline = s.underline;
        base.color = s.primary;
        base.outlineColor = s.outline;
        base.backColor = s.back;
        base.outline = s.outlineWidth;
        base.shadow = s.shadow;
        alignment = s.alignment;
        // Style values are in script units from here on and need the scale, whereas the m_srtBase
        // values are already picture pixels and keep a scale of 1.
        scale = m_sy;
        // A margin of 0 in the cue means that the style's margin applies.
        marginL = int(std::lround((cue.marginL ? cue.marginL : s.marginL) * m_sx));
        marginR = int(std::lround((cue.marginR ? cue.marginR : s.marginR) * m_sx));
        marginV = int(std::lround((cue.marginV ? cue.marginV : s.marginV) * m_sy));
        // Border style 3 is the opaque box of ASS, filled with the outline colour.
        box = s.borderStyle == 3;
        boxColor = s.outline;
    } else if (m_data.markup == Markup::Vtt) {
        // Splits the numpad digit into column and row so that each can be overridden alone. From a
        // default of 2, vttAlign 2 with vttLine 1 gives 3 + 6 = 9, top right; with neither set it
        // stays 2.
        const int col = cue.vttAlign == 1 ? 1 : cue.vttAlign == 2 ? 3 : (alignment - 1) % 3 + 1;
        const int row = cue.vttLine == 1 ? 6 : (alignment - 1) / 3 * 3;
        alignment = col + row;
    }
    const RichCue rich = parseCue(cue, m_data.markup, base, alignment, m_data.wrapStyle, nullptr);
    if (rich.runs.isEmpty())
        return out;

    const int W = m_picture.width, H = m_picture.height;
    // Margins wider than the picture would leave no width or a negative one, so at least 16 pixels
    // are kept.
    const double maxWidth = qMax(16.0, double(W - marginL - marginR));
    const int col = (rich.alignment - 1) % 3; // 0 left, 1 centre, 2 right
    const int row = (rich.alignment - 1) / 3; // 0 bottom, 1 middle, 2 top

    // Paragraphs (split at line breaks) with their format ranges.
    struct Paragraph {
        QString text;
        QVector<QPair<int, int>> ranges; // start, run index
    };
    QVector<Paragraph> paragraphs(1);
    QVector<QFont> fonts;
    fonts.reserve(rich.runs.size());
    for (int r = 0; r < rich.runs.size(); ++r) {
        const RunFormat& f = rich.runs[r].format;
        const QString fam = family(f.family.isEmpty() ? m_fallback : f.family);
        QFont font(fam);
        // The ratio turns an ASS line height into Qt's em size; other markups give the em size
        // directly.
        const double px = m_ass ? f.size * scale * emPerHeight(fam) : f.size;
        font.setPixelSize(qBound(1, int(std::lround(px)), H));
        font.setBold(f.bold);
        font.setItalic(f.italic);
        font.setStyleStrategy(QFont::PreferAntialias);
        fonts.append(font);
        const QStringList parts = rich.runs[r].text.split(QLatin1Char('\n'));
        // A run that spans a line break gets a range in each paragraph it touches. Runs
        // "Hello\nwor" and "ld" give "Hello" with range (0, 0), and "world" with ranges (0, 0) and
        // (3, 1). The start is noted before the text is appended, so it is the run's first
        // character.
        for (int k = 0; k < parts.size(); ++k) {
            if (k > 0)
                paragraphs.append(Paragraph());
            Paragraph& p = paragraphs.last();
            p.ranges.append(qMakePair(p.text.size(), r));
            p.text += parts[k];
        }
    }

    QVector<Shape> shapes;
    QVector<QRectF> lineBoxes;
    double y = 0, blockWidth = 0;
    bool cut = false;
    // The layouts are kept to the end because lines are repositioned and glyphs read from them
    // later; behind unique_ptr their addresses survive growth of the vector, which LineRef relies
    // on.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    struct LineRef {
        QTextLayout* layout;
        int index;
    };
    QVector<LineRef> lines;
    for (const Paragraph& p : paragraphs) {
        const int firstRun = p.ranges.isEmpty() ? 0 : p.ranges.first().second;
        // The first run's font also gives an empty paragraph its height, so a blank line in a cue
        // keeps its space.
        auto layout = std::make_unique<QTextLayout>(p.text, fonts.value(firstRun));
        QVector<QTextLayout::FormatRange> formats;
        for (int k = 0; k < p.ranges.size(); ++k) {
            const int start = p.ranges[k].first;
            const int end = k + 1 < p.ranges.size() ? p.ranges[k + 1].first : p.text.size();
            QTextLayout::FormatRange fr;
            fr.start = start;
            fr.length = end - start;
            fr.format.setFont(fonts[p.ranges[k].second]);
            formats.append(fr);
        }
        layout->setFormats(formats);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(p.text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        layout->setTextOption(option);
        layout->beginLayout();
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(maxWidth);
            // The first line that would pass the picture's height ends the layout of the whole
            // cue: `cut` also leaves the outer loop, so there can be fewer layouts than
            // paragraphs.
            if (y + line.height() > H) {
                cut = true;
                break;
            }
            line.setPosition(QPointF(0, y));
            y += line.height();
            blockWidth = qMax(blockWidth, line.naturalTextWidth());
            lines.append(LineRef{layout.get(), line.lineNumber()});
        }
        layout->endLayout();
        layouts.push_back(std::move(layout));
        if (cut)
            break;
    }
    if (cut && m_warnings)
        m_warnings->add(QStringLiteral("cues taller than the picture cut"), cue.line);
    const double blockHeight = y;
    // Each line aligned inside the block.
    for (const LineRef& ref : lines) {
        QTextLine line = ref.layout->lineAt(ref.index);
        const QRectF natural = line.naturalTextRect();
        const double want = col == 0   ? 0
                            : col == 1 ? (blockWidth - natural.width()) / 2
                                       : blockWidth - natural.width();
        line.setPosition(QPointF(line.position().x() + want - natural.x(), line.position().y()));
        lineBoxes.append(line.naturalTextRect());
    }

    // Glyph outlines, one shape per run.
    int missing = 0; // characters no font has
    // Runs after the alignment pass because the glyph positions read here include the position of
    // their line.
    for (size_t li = 0; li < layouts.size(); ++li) {
        QTextLayout* layout = layouts[li].get();
        const Paragraph& p = paragraphs[int(li)];
        for (int k = 0; k < p.ranges.size(); ++k) {
            const int start = p.ranges[k].first;
            const int end = k + 1 < p.ranges.size() ? p.ranges[k + 1].first : p.text.size();
            if (end <= start)
                continue;
            const RunFormat& f = rich.runs[p.ranges[k].second].format;
            Shape s;
            s.format = f;
            // Outlines and shadows within reason for the letters' size.
            const double px = fonts[p.ranges[k].second].pixelSize();
            // A box takes the place of the outline. Otherwise, for letters of 20 pixels, the
            // outline is held to 10 and the shadow to 20.
            s.outline = box ? 0 : qMin(f.outline * scale, qMax(2.0, px / 2));
            s.shadow = qMin(f.shadow * scale, qMax(4.0, px));
            for (const QGlyphRun& run : layout->glyphRuns(start, end - start)) {
                const QRawFont raw = run.rawFont();
                const QVector<quint32> glyphs = run.glyphIndexes();
                const QVector<QPointF> positions = run.positions();
                // Everything that shapes the cached paths goes into the key, the outline width
                // included; two sizes of one font must not share an entry.
                const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6")
                                        .arg(raw.familyName(), raw.styleName())
                                        .arg(raw.pixelSize())
                                        .arg(raw.weight())
                                        .arg(int(raw.style()))
                                        .arg(s.outline);
                for (int g = 0; g < glyphs.size() && g < positions.size(); ++g) {
                    // Index 0 is the font's glyph for characters it does not have.
                    if (glyphs[g] == 0)
                        ++missing;
                    const GlyphShape& shape = glyphShape(raw, key, glyphs[g], s.outline);
                    // Spaces have no path; they take up width in the layout but need no drawing.
                    if (shape.fill.isEmpty())
                        continue;
                    s.glyphs.append(PlacedGlyph{&shape, positions[g]});
                    s.bounds |= shape.bounds.translated(positions[g]);
                }
                if (f.underline && !positions.isEmpty()) {
                    const QRectF b = run.boundingRect();
                    // The line is a sixteenth of the font size and starts one and a half
                    // thicknesses below the baseline: at 48 pixels it is 3 thick and starts 4.5
                    // down.
                    const double thick = qMax(1.0, raw.pixelSize() / 16.0);
                    s.underline.addRect(
                        QRectF(b.left(), positions.first().y() + thick * 1.5, b.width(), thick));
                    s.bounds |= s.underline.boundingRect().adjusted(-s.outline, -s.outline,
                                                                    s.outline, s.outline);
                }
            }
            if (!s.glyphs.isEmpty() || !s.underline.isEmpty())
                shapes.append(s);
        }
    }
    if (missing > 0 && m_warnings)
        m_warnings->add(QStringLiteral("characters that no installed font has are drawn as "
                                       "boxes; name a font file that has them"),
                        cue.line);
    if (shapes.isEmpty())
        return out;

    // In box mode the outline width serves as padding around the text, used once above and below
    // and twice at the sides.
    const double pad = box ? qMax(2.0, base.outline * scale) : 0;
    QRectF bounds;
    for (const Shape& s : shapes) {
        const QRectF r = s.bounds.adjusted(-1, -1, 1, 1);
        bounds |= r;
        if (s.shadow > 0)
            bounds |= r.translated(s.shadow, s.shadow);
    }
    if (box)
        for (const QRectF& l : lineBoxes) {
            const QRectF r = l.adjusted(-pad * 2, -pad, pad * 2, pad);
            bounds |= r;
            if (base.shadow > 0)
                bounds |= r.translated(base.shadow * scale, base.shadow * scale);
        }
    QRect area = bounds.toAlignedRect();

    // Where the block sits on the picture.
    double bx = 0, by = 0;
    // A given position anchors the point of the block that the alignment names. With alignment 2,
    // scales of 5 and 3.75 and a position of (192, 280), the anchor is (960, 1050), so a block of
    // 400x60 starts at (760, 990).
    if (rich.hasPos) {
        const double px = rich.posX * m_sx, py = rich.posY * m_sy;
        bx = col == 0 ? px : col == 1 ? px - blockWidth / 2 : px - blockWidth;
        by = row == 2 ? py : row == 1 ? py - blockHeight / 2 : py - blockHeight;
    } else {
        // Centred text is centred between the two margins, not on the picture, so unequal margins
        // shift it. The vertical margin plays no part in the middle row.
        bx = col == 0   ? marginL
             : col == 2 ? W - marginR - blockWidth
                        : marginL + (W - marginL - marginR - blockWidth) / 2;
        by = row == 2 ? marginV : row == 1 ? (H - blockHeight) / 2 : H - marginV - blockHeight;
    }
    // Rounded once to whole pixels, so that the finished image can be placed without resampling.
    const QPoint at(int(std::lround(bx)), int(std::lround(by)));
    // Only what falls on the picture is drawn.
    area &= QRect(-at, QSize(W, H));
    // A cue that lies wholly outside the picture ends here with a null image.
    if (area.isEmpty())
        return out;

    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return out;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        const QTransform origin = QTransform::fromTranslate(-area.left(), -area.top());
        painter.setTransform(origin);
        if (box) {
            QPainterPath boxes;
            for (const QRectF& l : lineBoxes)
                boxes.addRect(l.adjusted(-pad * 2, -pad, pad * 2, pad));
            // Padded boxes of neighbouring lines overlap. The winding rule keeps the overlap
            // filled, and simplified() merges them into one outline.
            boxes.setFillRule(Qt::WindingFill);
            const QPainterPath merged = boxes.simplified();
            if (base.shadow > 0 && m_ass)
                painter.fillPath(merged.translated(base.shadow * scale, base.shadow * scale),
                                 colourOf(base.backColor));
            painter.fillPath(merged, colourOf(boxColor));
        }
        // Glyph by glyph from pictures drawn once per glyph, colour and quarter pixel:
        // shadows, then outlines, then the letters, so that no outline covers a letter.
        auto each = [&](const Shape& s, double shift, bool outer, const QColor& colour) {
            painter.setTransform(QTransform());
            for (const PlacedGlyph& g : s.glyphs) {
                const QPointF p = g.at + QPointF(shift - area.left(), shift - area.top());
                const double fx = std::floor(p.x()), fy = std::floor(p.y());
                // Rounding can give 4, a full pixel: at x = 12.9 the whole part is 12 and the
                // quarter 4, so the sprite is drawn as if at 13.
                const int qx = int(std::lround((p.x() - fx) * 4)),
                          qy = int(std::lround((p.y() - fy) * 4));
                const QRectF b = g.shape->bounds;
                if (b.width() > 256 || b.height() > 256) { // too large to keep: drawn as it is
                    painter.setTransform(QTransform::fromTranslate(p.x(), p.y()));
                    painter.fillPath(outer ? g.shape->outer : g.shape->fill, QBrush(colour));
                    painter.setTransform(QTransform());
                    continue;
                }
                const Sprite& sprite = spriteOf(g, outer, colour, qx, qy);
                painter.drawImage(QPoint(int(fx), int(fy)) + sprite.offset, sprite.image);
            }
            painter.setTransform(QTransform::fromTranslate(shift, shift) * origin);
            if (!s.underline.isEmpty()) {
                if (outer && s.outline > 0)
                    painter.fillRect(s.underline.boundingRect().adjusted(-s.outline, -s.outline,
                                                                         s.outline, s.outline),
                                     QBrush(colour));
                else
                    painter.fillPath(s.underline, QBrush(colour));
            }
        };
        // With a box the shadow belongs to the box and was painted above. The shadow has the
        // outlined shape when there is an outline, and only ASS has a colour of its own for it.
        if (!box)
            for (const Shape& s : shapes)
                if (s.shadow > 0)
                    each(s, s.shadow, s.outline > 0,
                         colourOf(m_ass ? s.format.backColor : s.format.outlineColor));
        // Each layer is finished for all runs before the next begins, so the outline of one run
        // cannot cover the letters of its neighbour.
        for (const Shape& s : shapes)
            if (s.outline > 0)
                each(s, 0, true, colourOf(s.format.outlineColor));
        for (const Shape& s : shapes)
            each(s, 0, false, colourOf(s.format.color));
    }
    out.image = image;
    // Back from block to picture coordinates; after the clipping, this rectangle lies within the
    // picture and has the image's size.
    out.rect = QRect(at + area.topLeft(), area.size());
    out.alignment = rich.alignment;
    out.positioned = rich.hasPos;
    return out;
}

} // namespace subs
} // namespace bdforge
