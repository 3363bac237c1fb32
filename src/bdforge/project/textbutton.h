#ifndef BDFORGE_PROJECT_TEXTBUTTON_H
#define BDFORGE_PROJECT_TEXTBUTTON_H

#include <bdforge/util/bdforge_global.h>

/// \file
/// Buttons drawn from a label: a rounded box with an outline and the text centred
/// in it, one picture per state. Needs a QGuiApplication (fonts); draw on its
/// thread. The pictures returned are the caller's.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace bdforge {

/// The three pictures of a button.
enum class ButtonState { Normal, Selected, Activated };

/// The colours of a text button in one state.
struct StateColours {
    QColor text;
    QColor fill;
    QColor outline;
};

/// How a text button is drawn: font, box and the colours of each state.
struct ButtonStyle {
    QString font = QStringLiteral("DejaVu Sans");
    int size = 40; ///< pixels
    bool bold = true;
    int padding = 16; ///< above and below the text; twice that left and right
    int radius = 14;
    int outlineWidth = 3;
    int width = 0; ///< smallest box size; 0: as the text needs
    int height = 0;
    StateColours normal{QColor(240, 240, 240), QColor(16, 24, 48, 170), QColor(255, 255, 255, 90)};
    StateColours selected{QColor(16, 16, 16), QColor(240, 192, 64), QColor(255, 255, 255)};
    StateColours activated{QColor(255, 255, 255), QColor(64, 160, 64), QColor(255, 255, 255)};

    const StateColours& colours(ButtonState state) const {
        return state == ButtonState::Selected    ? selected
               : state == ButtonState::Activated ? activated
                                                 : normal;
    }
};

/// The family that will be drawn for `family`: itself when installed (any case), else
/// the bundled default. `*substituted` tells which happened.
BDFORGE_EXPORT QString resolveFontFamily(const QString& family, bool* substituted);

/// Size of the box the label needs with the style (at least width x height).
BDFORGE_EXPORT QSize textButtonSize(const QString& label, const ButtonStyle& style);

/// The picture of one state, `size` large (normally textButtonSize), ARGB32 with
/// the box antialiased on full transparency.
BDFORGE_EXPORT QImage drawTextButton(const QString& label, const ButtonStyle& style,
                                     ButtonState state, const QSize& size);

/// Colours as "#RRGGBB", "#RRGGBBAA" (alpha last) or a colour name ("transparent").
BDFORGE_EXPORT bool parseColour(const QString& text, QColor* out);

} // namespace bdforge

#endif
