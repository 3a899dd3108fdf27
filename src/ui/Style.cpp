/*
 * Fonts come from the system font at a fixed pixel size. Colours are judged by relative luminance:
 * contrast() compares two colours, and shiftedUntil() moves a colour's HSL lightness in
 * one-percent steps until a test holds. accent(), orangeText() and focusRing() build on these.
 * Painted controls call drawFocusRing() when showsFocusRing() holds; prominent buttons get a
 * RingMarker that switches the "ring" property the style sheet selects on.
 */
#include "ui/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace Style {

QFont font(int pixels, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont font(TextSize size, QFont::Weight weight)
{
    return font(static_cast<int>(size), weight);
}

QFont monospaced(int pixels, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

namespace {

double linear(float channel)
{
    // Turns an sRGB channel into linear light; 0.5 gives about 0.214.
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    // The weights add up to 1, so white gives 1 and black 0.
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// `colour` in steps of lightness, darker or lighter, until `enough` holds or
// the lightness runs out.
template <typename Enough>
QColor shiftedUntil(const QColor& colour, bool darker, const Enough& enough)
{
    constexpr float kStep = 0.01f;
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 1;
    colour.getHslF(&hue, &saturation, &lightness, &alpha);
    QColor moved = colour;
    // It stops when the test holds or lightness reaches 0 or 1, after at most about a hundred
    // steps; at that end the test may still fail. A colour that already passes comes back
    // unchanged.
    while (!enough(moved) && (darker ? lightness > 0 : lightness < 1)) {
        lightness = std::clamp(lightness + (darker ? -kStep : kStep), 0.0f, 1.0f);
        moved = QColor::fromHslF(hue, saturation, lightness, alpha).toRgb();
    }
    return moved;
}

}  // namespace

double contrast(const QColor& a, const QColor& b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    // The 0.05 keeps the divisor above zero; mid grey (0.214) on white gives 1.05 / 0.264, about
    // 3.98.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

bool isLight(const QColor& colour)
{
    // Mid grey (0.214) gives 5.28 against black and 3.98 against white, so it counts as light.
    return contrast(colour, Qt::black) >= contrast(colour, Qt::white);
}

QColor distinctFrom(const QColor& colour, const QColor& other, double ratio)
{
    // Equal luminance moves darker.
    return shiftedUntil(colour, luminance(colour) <= luminance(other),
                        [&](const QColor& moved) { return contrast(moved, other) >= ratio; });
}

QColor secondary(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QColor accent(const QPalette& palette)
{
    // The highlight is moved until highlighted text on it reaches 4.5 to 1.
    return distinctFrom(palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText));
}

QColor separator(const QPalette& palette)
{
    return palette.color(QPalette::Mid);
}

QColor focusRing(const QPalette& palette)
{
    // Beyond the accent, away from the window: further from the window still.
    const QColor fill = accent(palette);
    // On a light window the ring goes darker than the fill, on a dark one lighter, until it
    // reaches 3 to 1 against the fill.
    return shiftedUntil(fill, isLight(palette.color(QPalette::Window)),
                        [&](const QColor& ring) { return contrast(ring, fill) >= kRingContrast; });
}

QColor orangeText(const QPalette& palette)
{
    // Orange's luminance is about 0.43, so on a white window it darkens until it reaches 4.5 to 1.
    return distinctFrom(orange, palette.color(QPalette::Window));
}

QColor white(qreal opacity)
{
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

void setTextColour(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    // All three foreground roles are set, so labels, buttons and edit text alike take the colour.
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

QWidget* divider(const QString& name, QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(name);
    line->setFixedHeight(1);
    // Filling the background paints the Window role, which is set to the line colour below.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, separator(palette));
    line->setPalette(palette);
    return line;
}

void setSelectionColour(QWidget& list)
{
    QPalette palette = list.palette();
    palette.setColor(QPalette::Highlight, accent(palette));
    list.setPalette(palette);
}

void makeProminent(QPushButton& button)
{
    // A style sheet, not the palette: the style would draw its own lighter
    // gradient under the text.
    constexpr qreal kFadedOpacity = 0.45;
    constexpr int kPressedDarker = 115;
    const QPalette colours = button.palette();
    const QColor fill = accent(colours);
    const QColor text = colours.color(QPalette::HighlightedText);
    QColor faded = fill;
    faded.setAlphaF(float(kFadedOpacity));
    QColor fadedText = text;
    // The disabled text keeps twice the fill's opacity, 0.9.
    fadedText.setAlphaF(float(kFadedOpacity * 2));
    // Also for what is drawn in the text's colour beside it (an icon).
    setTextColour(button, text);
    const auto rgba = [](const QColor& colour) { return colour.name(QColor::HexArgb); };
    button.setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1; border-radius: 5px;"
                       " padding: 3px 12px; }"
                       "QPushButton:pressed { background: %3; border-color: %3; }"
                       "QPushButton:disabled { background: %4; border-color: transparent; color: %5; }"
                       "QPushButton[ring=\"true\"] { border: 2px solid %6; padding: 2px 11px; }")
            .arg(rgba(fill), rgba(text), rgba(fill.darker(kPressedDarker)), rgba(faded), rgba(fadedText),
                 rgba(focusRing(colours))));
    // Without this the [ring="true"] rule would never match.
    ringFollowsKeyboardFocus(button);
}

bool showsFocusRing(const QWidget& widget)
{
    // The window attribute is set when the focus last moved by keyboard, so focus from a click
    // shows no ring.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

namespace {

// Sets the ring property of the control it watches as the focus comes and
// goes; the style sheet reads a property only when it polishes the control.
class RingMarker final : public QObject
{
public:
    explicit RingMarker(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            auto* widget = static_cast<QWidget*>(watched);
            const bool ring = showsFocusRing(*widget);
            // The sheet is polished again only when the property actually changes, because the
            // style reads it only then.
            if (widget->property(kRingProperty).toBool() != ring) {
                widget->setProperty(kRingProperty, ring);
                widget->style()->unpolish(widget);
                widget->style()->polish(widget);
                widget->update();
            }
        }
        // Returning false lets the focus event reach the control as usual.
        return false;
    }
};

}  // namespace

void ringFollowsKeyboardFocus(QWidget& widget)
{
    // At most one marker per widget; as the widget's child it is deleted with the widget.
    if (!widget.findChild<RingMarker*>(QString(), Qt::FindDirectChildrenOnly))
        new RingMarker(widget);
}

void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focusRing(palette), kRingWidth));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the pen width keeps the whole stroke inside rect.
    const qreal inset = kRingWidth / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

}
