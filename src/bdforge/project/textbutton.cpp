/*
 * Measures and paints text buttons, and turns the font names and colour strings of a style into
 * values that can be drawn. Measuring and painting build their font in the same helper, so a box
 * sized by textButtonSize fits what drawTextButton paints; the latter centres the label in the
 * size it is given and doesn't measure again. The fallback font files are registered only through
 * resolveFontFamily, so that has to run before measuring or drawing that relies on them.
 */
#include <bdforge/project/textbutton.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStringList>

namespace bdforge {
namespace {

const char* const kDefaultFamily = "DejaVu Sans";
// Where Debian's fonts-dejavu-core puts it, for systems whose font configuration
// does not list it.
const char* const kDefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kDefaultBoldFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

QStringList installedFamilies() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase::families();
#else
    return QFontDatabase().families();
#endif
}

bool installed(const QString& family) {
    for (const QString& f : installedFamilies())
        if (f.compare(family, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The static runs the lookup once per process. Both files are registered so that bold text has a
// real bold face, and the name is returned whether or not they load.
QString defaultFamily() {
    static const QString family = [] {
        const QString name = QLatin1String(kDefaultFamily);
        if (!installed(name)) {
            QFontDatabase::addApplicationFont(QLatin1String(kDefaultFontFile));
            QFontDatabase::addApplicationFont(QLatin1String(kDefaultBoldFile));
        }
        return name;
    }();
    return family;
}

QFont fontOf(const ButtonStyle& style) {
    QFont font(style.font);
    // Pixels rather than points keep the size independent of the screen's resolution; Qt refuses
    // sizes below 1.
    font.setPixelSize(qMax(1, style.size));
    font.setBold(style.bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QRect textBounds(const QString& label, const ButtonStyle& style) {
    const QFontMetrics metrics(fontOf(style));
    // The huge rectangle leaves room for the label, so only the width and height of the result
    // mean anything, not its position.
    return metrics.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignCenter, label);
}

} // namespace

QString resolveFontFamily(const QString& family, bool* substituted) {
    // Comes before the installed() check: registering the fallback files can make `family` itself
    // available, and it then doesn't count as substituted.
    const QString fallback = defaultFamily();
    const bool ok = !family.trimmed().isEmpty() && installed(family);
    if (substituted)
        *substituted = !ok;
    return ok ? family : fallback;
}

QSize textButtonSize(const QString& label, const ButtonStyle& style) {
    const QRect text = textBounds(label, style);
    // Twice the padding left and right: a label sits better in a wide box.
    const int line = qMax(0, style.outlineWidth), pad = qMax(0, style.padding);
    // With padding 16 and outline 3, a text of 200 x 47 gives 200 + 64 + 6 = 270 by 47 + 32 + 6 =
    // 85.
    return QSize(qMax(style.width, text.width() + 4 * pad + 2 * line),
                 qMax(style.height, text.height() + 2 * pad + 2 * line));
}

QImage drawTextButton(const QString& label, const ButtonStyle& style, ButtonState state,
                      const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const StateColours& c = style.colours(state);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const double line = qMax(0, style.outlineWidth);
    // A pen straddles its path, so the box shrinks by half the outline on each side; otherwise the
    // outer half would be cut off at the image's edge.
    const QRectF box = QRectF(image.rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    // Capped at half the shorter side, where the ends become semicircles.
    const double radius = qMin(double(qMax(0, style.radius)), qMin(box.width(), box.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    p.fillPath(shape, c.fill);
    if (line > 0 && c.outline.alpha() > 0)
        p.strokePath(shape, QPen(c.outline, line));
    p.setFont(fontOf(style));
    p.setPen(c.text);
    p.drawText(image.rect(), Qt::AlignCenter, label);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool parseColour(const QString& text, QColor* out) {
    const QString t = text.trimmed();
    static const QRegularExpression hex(QStringLiteral("^#([0-9a-fA-F]{6})([0-9a-fA-F]{2})?$"));
    const QRegularExpressionMatch m = hex.match(t);
    if (m.hasMatch()) {
        // "#F0C04080" gives 240, 192, 64 with alpha 128. QColor would read eight digits with alpha
        // first.
        const uint rgb = m.captured(1).toUInt(nullptr, 16);
        const int alpha = m.captured(2).isEmpty() ? 255 : m.captured(2).toInt(nullptr, 16);
        *out = QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF, alpha);
        return true;
    }
    // Other "#" forms, such as "#RGB", stop here, as QColor would accept some of them. `*out`
    // stays untouched on failure.
    if (t.startsWith(QLatin1Char('#')) || t.isEmpty())
        return false;
    const QColor named(t);
    if (!named.isValid())
        return false;
    *out = named;
    return true;
}

} // namespace bdforge
