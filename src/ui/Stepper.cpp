/*
 * A bounded whole number with down and up buttons and the Up and Down keys. Each of them only
 * calls stepBy(), which emits stepped() with the clamped next value and leaves m_value alone.
 * setValue() alone changes the number, its label and which buttons are enabled, so what shows is
 * what the owner sets back.
 */
#include "ui/Stepper.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "ui/Style.h"

namespace {

constexpr int kLabelInset = 2;
constexpr qreal kRingRadius = 4;

QToolButton* arrowButton(const QString& name, Qt::ArrowType arrow, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);   // the stepper itself takes the keys
    // Holding a button repeats its click, and each click is one stepBy().
    button->setAutoRepeat(true);
    return button;
}

}

Stepper::Stepper(int minimum, int maximum, int step, QWidget* parent)
    : QWidget(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_step(step)
    , m_value(minimum)
    , m_label(new QLabel(this))
    , m_down(arrowButton(QStringLiteral("stepDown"), Qt::DownArrow, this))
    , m_up(arrowButton(QStringLiteral("stepUp"), Qt::UpArrow, this))
{
    m_label->setObjectName(QStringLiteral("stepperValue"));
    m_label->setTextFormat(Qt::PlainText);
    m_down->setAccessibleName(QStringLiteral("-"));
    m_up->setAccessibleName(QStringLiteral("+"));
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    // Room for the focus ring around the number and its buttons.
    const int ring = int(Style::kRingWidth) + 1;
    row->setContentsMargins(ring + kLabelInset, ring, ring, ring);
    row->setSpacing(4);
    row->addWidget(m_label);
    row->addWidget(m_down);
    row->addWidget(m_up);
    connect(m_down, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(m_up, &QToolButton::clicked, this, [this] { stepBy(1); });
    // Sets the label and disables the down button at the minimum.
    setValue(minimum);
}

QString Stepper::valueText(int value)
{
    // The format matches the widened argument and adds no locale grouping, so 1500 shows as
    // "1500s".
    return QString::asprintf("%llds", static_cast<long long>(value));
}

void Stepper::setValue(int value)
{
    m_value = value;
    m_label->setText(valueText(value));
    // A value outside the range, say 70 in 10 to 60, leaves down enabled and up disabled.
    m_down->setEnabled(value > m_minimum);
    m_up->setEnabled(value < m_maximum);
}

void Stepper::paintEvent(QPaintEvent*)
{
    if (!Style::showsFocusRing(*this))
        return;
    QPainter painter(this);
    Style::drawFocusRing(painter, rect(), kRingRadius, palette());
}

void Stepper::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up)
        stepBy(1);
    else if (event->key() == Qt::Key_Down)
        stepBy(-1);
    else
        QWidget::keyPressEvent(event);
}

void Stepper::stepBy(int steps)
{
    // With 10 to 60 and step 5: from 58 up gives 60 and is emitted; from 60 up gives 60, not
    // above, so nothing is emitted; from 70 up clamps to 60, below 70, and is dropped.
    const int next = std::clamp(m_value + steps * m_step, m_minimum, m_maximum);
    // A value stored outside the range moves only towards it.
    if (steps > 0 ? next > m_value : next < m_value)
        emit stepped(next);
}
