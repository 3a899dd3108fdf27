/*
 * A tab-like button that draws its title centred on a rounded shape. When selected, the shape gets
 * a translucent accent fill and the title is drawn demi-bold in the accent colour; otherwise the
 * title is normal weight in the secondary colour. Because selection changes the font, setSelected
 * resets the font, the size hint and the painting together.
 */
#include "ui/TabButton.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/Style.h"

TabButton::TabButton(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    // A click must not take the focus from where the user types.
    setFocusPolicy(Qt::TabFocus);
    setFont(titleFont());
}

void TabButton::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setFont(titleFont());
    // Demi-bold text is wider, so the layout must ask sizeHint again or the selected title could
    // be clipped.
    updateGeometry();
    update();
}

QFont TabButton::titleFont() const
{
    return Style::font(Style::TextSize::body, m_selected ? QFont::DemiBold : QFont::Normal);
}

QSize TabButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding,
            metrics.height() + 2 * kVerticalPadding};
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Style::accent(palette());
    QPainterPath shape;
    // The half-pixel inset keeps the antialiased outline inside the widget instead of cut at its
    // edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    if (m_selected) {
        QColor fill = accent;
        fill.setAlphaF(float(kFillOpacity));
        painter.fillPath(shape, fill);
    }
    if (Style::showsFocusRing(*this))
        Style::drawFocusRing(painter, rect(), kCornerRadius, palette());
    painter.setPen(m_selected ? accent : Style::secondary(palette()));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
