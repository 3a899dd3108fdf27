#pragma once

#include <QColor>
#include <QFont>

class QPainter;
class QPalette;
class QPushButton;
class QRectF;
class QWidget;

// The one place for the interface's fonts and colours. Sizes are logical
// pixels; no family is named, so that Chinese falls back to a CJK font.
namespace Style {

enum class TextSize {
    body = 13,
    caption = 11,
    secondCaption = 10,
    largeTitle = 26,
    smallControl = 11,
};

// The system font at `pixels`, of `weight`.
QFont font(int pixels, QFont::Weight weight = QFont::Normal);
QFont font(TextSize size, QFont::Weight weight = QFont::Normal);
// The system's fixed-width font at `pixels`.
QFont monospaced(int pixels, QFont::Weight weight = QFont::Normal);

// The least contrast of a text with what lies behind it (WCAG 2, level AA).
inline constexpr double kReadableContrast = 4.5;
// The least contrast of a focus ring with what it borders.
inline constexpr double kRingContrast = 3.0;

// The contrast ratio of two colours by their relative luminance (WCAG 2):
// 1 for equal ones, 21 for black on white. Opacity is ignored.
double contrast(const QColor& a, const QColor& b);
// Whether `colour` stands out more from black than from white.
bool isLight(const QColor& colour);
// `colour` moved in lightness away from `other` (darker when it is the
// darker of the two) until the two reach `ratio`; unchanged when they
// already do.
QColor distinctFrom(const QColor& colour, const QColor& other, double ratio = kReadableContrast);

// Colours that follow the palette.
QColor secondary(const QPalette& palette);
// The palette's highlight, darkened where needed so that highlighted text on
// it stays readable.
QColor accent(const QPalette& palette);
QColor separator(const QPalette& palette);
// The colour of a focus ring: it stands out from the window and from the
// accent alike, so a ring shows around filled controls too.
QColor focusRing(const QPalette& palette);

// Fixed colours that carry a meaning (recording, warning, done, paused, link).
inline const QColor red{255, 59, 48};
inline const QColor orange{255, 149, 0};
inline const QColor green{52, 199, 89};
inline const QColor yellow{255, 204, 0};
inline const QColor blue{0, 122, 255};

// White at `opacity` (0–1), the panel's text colours.
QColor white(qreal opacity);

// Sets the colour of `widget`'s text (its foreground roles).
void setTextColour(QWidget& widget, const QColor& colour);

// Orange for a text on the window: darkened where the window needs it.
QColor orangeText(const QPalette& palette);

// The selected rows of `list` on the accent, where highlighted text reads.
void setSelectionColour(QWidget& list);

// `button` in the prominent look: highlighted text on a flat accent fill,
// faded while disabled, with the focus ring while it shows the focus.
void makeProminent(QPushButton& button);

// Whether `widget` shows the focus ring: it has the focus, and the keyboard
// (Tab, a shortcut) has moved the focus in its window. Not for the focus a
// window gives its first control as it opens, nor the focus a click gives.
bool showsFocusRing(const QWidget& widget);

// For a control whose style sheet draws its ring: keeps the control's
// property kRingProperty, which the sheet's ring rule selects on
// ([ring="true"] in place of :focus), in step with showsFocusRing().
inline constexpr auto kRingProperty = "ring";
void ringFollowsKeyboardFocus(QWidget& widget);

// The ring around a control that has the keyboard focus, just inside `rect`.
inline constexpr qreal kRingWidth = 2;
void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette);

// A horizontal line one pixel high in the separator colour.
QWidget* divider(const QString& name, QWidget* parent);

}
