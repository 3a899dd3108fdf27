/*
 * Records a key combination into the stored shortcut preference. What the label shows always comes
 * from the stored text and m_recording through updateDisplay(), which runs at construction, on
 * each change of the shortcut key and on each start or stop of recording. A left click, or Space
 * or Return alone, starts recording and grabs the keyboard. Escape, a loss of focus, hiding or an
 * accepted combination ends it; an accepted combination stops recording before the preference is
 * written. event() diverts the window's shortcut overrides and Tab while recording, so those
 * presses reach keyPressEvent() too.
 */
#include "ui/ShortcutRecorderView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStringList>

#include "platform/KeyTable.h"
#include "platform/Preferences.h"
#include "ui/PlainLabel.h"
#include "ui/Style.h"

ShortcutRecorderView::ShortcutRecorderView(Preferences& preferences, QWidget* parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_label(new PlainLabel(1, this))
{
    setObjectName(QStringLiteral("shortcutRecorder"));
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(kHeight);
    setMaximumWidth(kWidth);
    m_label->setObjectName(QStringLiteral("shortcutRecorderText"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(Style::font(Style::TextSize::body));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kInset, 0, kInset, 0);
    layout->addWidget(m_label);

    // Only the shortcut key refreshes the label, so writes to other preferences leave it alone;
    // this control's own write in keyPressEvent() comes back through here as well.
    connect(&m_preferences, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(PrefKey::shortcut))
            updateDisplay();
    });
    // Shows the stored text before any change arrives.
    updateDisplay();
}

QSize ShortcutRecorderView::sizeHint() const
{
    return {kWidth, kHeight};
}

bool ShortcutRecorderView::event(QEvent* event)
{
    // Accepting the override makes Qt deliver the press to this widget as an ordinary key press
    // instead of firing a shortcut.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // The window's shortcuts must not act on the combination being recorded.
        event->accept();
        return true;
    }
    if (m_recording && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab and Shift+Tab would move the focus away instead.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Passed straight to keyPressEvent(), where it is accepted and judged like any other
            // key.
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void ShortcutRecorderView::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts recording; other buttons keep the base behaviour.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The focus comes first, so that losing it later reaches focusOutEvent() and ends recording.
    setFocus(Qt::MouseFocusReason);
    startRecording();
}

void ShortcutRecorderView::keyPressEvent(QKeyEvent* event)
{
    // Outside recording, only Space or Return alone start it; every other key goes to the base
    // class, so the window can still use it.
    if (!m_recording) {
        if (startsRecording(*event))
            startRecording();
        else
            QWidget::keyPressEvent(event);
        return;
    }
    // Every key is the recorder's while it records, also those it ignores.
    event->accept();
    // Escape cancels whatever modifiers are held, and the stored shortcut stays as it was.
    if (event->key() == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    const std::optional<QString> text = shortcutText(*event);
    // A press that names no shortcut keeps recording and waits for the next one.
    if (!text)
        return;
    // The keyboard is given back before anyone reacts to the new shortcut.
    stopRecording();
    m_preferences.setValue(PrefKey::shortcut, *text);
}

bool ShortcutRecorderView::startsRecording(const QKeyEvent& event)
{
    // The keys that press a button; with a modifier they are the window's.
    const int key = event.key();
    // The keypad flag is masked out, so keypad Enter counts as alone; Shift+Space does not start
    // recording.
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier
        && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

void ShortcutRecorderView::focusOutEvent(QFocusEvent* event)
{
    // stopRecording() does nothing when not recording, so every loss of focus can call it.
    stopRecording();
    QWidget::focusOutEvent(event);
}

void ShortcutRecorderView::hideEvent(QHideEvent* event)
{
    stopRecording();
    QWidget::hideEvent(event);
}

void ShortcutRecorderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // While recording, the orange border takes the place of the ring; when the ring shows, no
    // border is drawn under it.
    if (Style::showsFocusRing(*this) && !m_recording) {
        Style::drawFocusRing(painter, rect(), kCornerRadius, palette());
        return;
    }
    painter.setPen(QPen(m_recording ? Style::orange : Style::separator(palette()), 1.0));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset puts the one-pixel line on pixel centres, so it is not smeared over two
    // pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

void ShortcutRecorderView::startRecording()
{
    // The guard keeps grabKeyboard() and releaseKeyboard() in pairs.
    if (m_recording)
        return;
    m_recording = true;
    grabKeyboard();
    updateDisplay();
}

void ShortcutRecorderView::stopRecording()
{
    if (!m_recording)
        return;
    m_recording = false;
    releaseKeyboard();
    updateDisplay();
}

void ShortcutRecorderView::updateDisplay()
{
    const QString stored = m_preferences.shortcut();
    const QString shown = m_recording ? tr(kRecordingText)
        : stored.isEmpty()            ? QString::fromUtf8(kEmptyText)
                                      : stored;
    m_label->setFullText(shown);
    Style::setTextColour(*m_label, m_recording ? Style::orangeText(palette()) : palette().color(QPalette::WindowText));
    // The accessible name follows the shown text, including the prompt while recording.
    setAccessibleName(shown);
    update();
}

std::optional<QString> ShortcutRecorderView::shortcutText(const QKeyEvent& event)
{
    QStringList pieces;
    int modifiers = 0;
    // Glyphs follow the table's order, not the order in which the keys were pressed.
    for (const ShortcutModifier& modifier : KeyTable::modifiers()) {
        if (event.modifiers() & modifier.flag) {
            pieces << QString(modifier.glyph);
            modifiers |= modifier.mask;
        }
    }
    if (pieces.isEmpty())
        return std::nullopt;
    // The key is looked up by native scan code, its physical position, so its name depends on
    // neither the layout nor what Shift does to the character.
    const ShortcutKey* key = KeyTable::recordableAt(int(event.nativeScanCode()));
    // Held for the whole desktop, Shift and a letter would take that letter
    // from every application, Shift+Tab or Shift+arrows their moves: such a
    // press waits for another modifier.
    if (!key || KeyTable::takenFromApplications(*key, modifiers))
        return std::nullopt;
    pieces << key->name;
    // For example, two modifiers and a key give three pieces separated by single spaces.
    return pieces.join(' ');
}
