/*
 * Shows the session's dictation state as a bar of controls above an error line, and rebuilds only
 * that bar when the state changes. The constructor builds the error line once and connects the
 * session's state, error, elapsed-time and progress signals to the show methods. showState swaps
 * the bar through buildBar, which picks one of three builders. A builder that has a live label
 * stores it in m_elapsed or m_progress, and showElapsed and showProgress then update that label in
 * place. Every button comes from button(), which binds its click to a SessionManager member
 * function.
 */
#include "ui/RecordingStatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "session/SessionManager.h"
#include "store/LocaleManager.h"
#include "ui/Dot.h"
#include "ui/ElapsedTime.h"
#include "ui/FittedTextView.h"
#include "ui/PlainLabel.h"
#include "ui/PlainText.h"
#include "ui/ProgressText.h"
#include "ui/Spinner.h"
#include "ui/Style.h"
#include "ui/Symbol.h"

namespace {

constexpr int kDotSize = 8;
constexpr int kSymbolSize = 13;
constexpr int kTargetTextSize = 12;
constexpr int kProcessingCancelTextSize = 12;
// Gap between the three buttons of the confirming bar, which sit centred rather than pushed to one
// side.
constexpr int kButtonRowSpacing = 10;

// Builds a one-colour label in the given font under parent. lines goes straight to PlainLabel's
// constructor: one by default, three for the error text. name becomes the object name, so the
// label can be found with findChild or matched in a style sheet.
PlainLabel* textLabel(const QFont& font, const QColor& colour, const QString& name, QWidget* parent,
                      int lines = 1)
{
    auto* label = new PlainLabel(lines, parent);
    label->setObjectName(name);
    label->setFont(font);
    Style::setTextColour(*label, colour);
    return label;
}

}  // namespace

// m_layout is created with this as its parent widget, so it becomes the strip's own layout. The
// error line goes in first, and each bar is later inserted at index 0 above it.
RecordingStatusBar::RecordingStatusBar(SessionManager& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("statusStrip"));
    // With the Base role the strip paints its own background in the palette's base colour instead
    // of letting the parent show through.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    m_layout->setContentsMargins(16, 10, 16, 10);
    m_layout->setSpacing(8);

    // The symbol and message share one widget, so showError can hide or show both with a single
    // setVisible.
    m_errorLine = new QWidget(this);
    m_errorLine->setObjectName(QStringLiteral("statusErrorLine"));
    auto* errorRow = new QHBoxLayout(m_errorLine);
    errorRow->setContentsMargins(0, 0, 0, 0);
    // One size step above the caption text beside it. Top alignment keeps the symbol level with
    // the message's first line when the message wraps.
    errorRow->addWidget(Symbols::label(Symbol::exclamationmarkTriangleFill, Style::red,
                                    static_cast<int>(Style::TextSize::caption) + 1,
                                    QStringLiteral("statusErrorSymbol"), m_errorLine),
                        0, Qt::AlignTop);
    // Three lines at most: a service's error can be long; the tooltip has it all.
    m_errorText = textLabel(Style::font(Style::TextSize::caption), Style::red,
                            QStringLiteral("statusError"), m_errorLine, 3);
    // Its first line beside the symbol, however tall the row.
    m_errorText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stretch 1 gives the message all the spare width, while the symbol keeps its own size.
    errorRow->addWidget(m_errorText, 1);
    m_layout->addWidget(m_errorLine);

    // The connections report only later changes. The calls at the end of the constructor fill the
    // strip with the state and message as they are now.
    connect(&session, &SessionManager::stateChanged, this, &RecordingStatusBar::showState);
    connect(&session, &SessionManager::errorMessageChanged, this, &RecordingStatusBar::showError);
    connect(&session.audioRecorder(), &AudioRecorder::elapsedTimeChanged, this,
            &RecordingStatusBar::showElapsed);
    connect(&session.orchestrator(), &TranscriptionOrchestrator::progressChanged, this,
            &RecordingStatusBar::showProgress);
    // m_shownState starts empty, so this first call never matches and always goes on to build. For
    // idle it builds nothing, and only the error line remains.
    showState();
    showError();
}

// Example: idle with no message gives false. Any non-idle state, or any message at all (an empty
// string included, since only presence is tested), gives true.
bool RecordingStatusBar::hasContent() const
{
    return m_session.state() != SessionState::idle || m_session.errorMessage().has_value();
}

void RecordingStatusBar::showState()
{
    const SessionState state = m_session.state();
    // A repeated stateChanged with the same state leaves the bar alone. Its labels and any button
    // under the pointer are not rebuilt.
    if (m_shownState == state)
        return;
    m_shownState = state;
    // The old bar may hold the button whose click changed the state: it goes
    // once that click has been handled.
    if (m_bar) {
        // Hiding and removing the old bar at once keeps old and new bars from being laid out
        // together. deleteLater puts off the deletion until control is back in the event loop.
        m_bar->hide();
        m_layout->removeWidget(m_bar);
        m_bar->deleteLater();
    }
    // Cleared before building because each builder sets only the pointer it uses. Left alone, a
    // pointer into the bar about to be deleted would still be written by showElapsed or
    // showProgress.
    m_elapsed = nullptr;
    m_progress = nullptr;
    // nullptr for idle. The layout then holds only the error line.
    m_bar = buildBar(state);
    if (m_bar) {
        // Index 0 keeps the bar above the error line, which was added first.
        m_layout->insertWidget(0, m_bar);
        m_bar->show();   // now, not once the layout gets round to it
    }
    // Fills the new bar's labels now instead of at the next elapsedTimeChanged or progressChanged.
    // Each call does nothing when its pointer is null.
    showElapsed();
    showProgress();
}

void RecordingStatusBar::showElapsed()
{
    // The recorder's signal stays connected in every state. The null check drops ticks that arrive
    // while the current bar has no elapsed label.
    if (m_elapsed)
        m_elapsed->setFullText(ElapsedTime::formatted(m_session.audioRecorder().elapsedTime()));
}

void RecordingStatusBar::showProgress()
{
    // Progress signals that arrive while no processing bar is shown are dropped here.
    if (m_progress)
        m_progress->setFullText(ProgressText::of(m_session));
}

void RecordingStatusBar::showError()
{
    const std::optional<QString>& message = m_session.errorMessage();
    // Visibility follows the message's presence, not its content. A present but empty message
    // shows the symbol with no text beside it.
    m_errorLine->setVisible(message.has_value());
    const QString text = message.value_or(QString());
    // Skips setting the text and tooltip again when the label already holds this message. With no
    // message, the text becomes an empty string.
    if (text == m_errorText->fullText())
        return;
    m_errorText->setFullText(text);
    // The label shows at most three lines, so the tooltip carries the whole message.
    m_errorText->setToolTip(PlainText::toolTip(text));
}

QWidget* RecordingStatusBar::buildBar(SessionState state)
{
    // Recording and paused share one builder, with a flag. Idle has no bar.
    switch (state) {
    case SessionState::idle: return nullptr;
    case SessionState::recording: return buildRecordingBar(false);
    case SessionState::paused: return buildRecordingBar(true);
    case SessionState::processing: return buildProcessingBar();
    case SessionState::confirming: return buildConfirmingBar();
    }
    // Reached only for a value outside the listed enumerators, which also gets no bar.
    return nullptr;
}

// Lays out an indicator, the elapsed label (kept in m_elapsed), a stretch, then Cancel, then Pause
// or Resume, then Done. paused turns the red dot into a yellow pause symbol and Pause into Resume.
QWidget* RecordingStatusBar::buildRecordingBar(bool paused)
{
    auto* bar = new QWidget(this);
    bar->setObjectName(paused ? QStringLiteral("statusPausedBar") : QStringLiteral("statusRecordingBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    if (paused) {
        row->addWidget(Symbols::label(Symbol::pauseFill, Style::yellow, kSymbolSize,
                                   QStringLiteral("statusPausedSymbol"), bar));
    } else {
        auto* dot = new Dot(kDotSize, Style::red, bar);
        dot->setObjectName(QStringLiteral("statusDot"));
        row->addWidget(dot);
    }
    m_elapsed = textLabel(Style::monospaced(static_cast<int>(Style::TextSize::body)),
                          Style::secondary(palette()), QStringLiteral("statusElapsed"), bar);
    row->addWidget(m_elapsed);
    // The stretch pushes the buttons to the right edge.
    row->addStretch(1);
    row->addWidget(button("status.cancel", QStringLiteral("statusCancel"), Emphasis::bordered,
                          &SessionManager::cancelRecording));
    if (paused)
        row->addWidget(button("status.resume", QStringLiteral("statusResume"), Emphasis::bordered,
                              &SessionManager::resumeRecording));
    else
        row->addWidget(button("status.pause", QStringLiteral("statusPause"), Emphasis::bordered,
                              &SessionManager::pauseRecording));
    // Done is this bar's only prominent button, and it calls stopRecording.
    row->addWidget(button("status.done", QStringLiteral("statusDone"), Emphasis::prominent,
                          &SessionManager::stopRecording));
    return bar;
}

// Lays out a spinner, the progress text (kept in m_progress) and a Cancel button. This Cancel
// calls cancelProcessing rather than cancelRecording.
QWidget* RecordingStatusBar::buildProcessingBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("statusProcessingBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new Spinner(Style::secondary(palette()), bar);
    spinner->setObjectName(QStringLiteral("statusSpinner"));
    row->addWidget(spinner);
    m_progress = textLabel(Style::font(Style::TextSize::body), Style::secondary(palette()),
                           QStringLiteral("statusProgress"), bar);
    row->addWidget(m_progress);
    row->addStretch(1);
    QPushButton* cancel = button("status.cancel", QStringLiteral("statusCancel"), Emphasis::bordered,
                                 &SessionManager::cancelProcessing);
    // Replaces the smallControl font that button() set, so this Cancel uses the fixed
    // kProcessingCancelTextSize.
    cancel->setFont(Style::font(kProcessingCancelTextSize));
    row->addWidget(cancel);
    return bar;
}

// Stacks three parts: a row with the destination and the character count, the cleaned text when
// there is any, and a centred row of Inject, Copy and Cancel.
QWidget* RecordingStatusBar::buildConfirmingBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("statusConfirmingBar"));
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    const LocaleManager& locale = m_session.locale();

    auto* targetRow = new QHBoxLayout;
    // One line: the name may be a long window title.
    PlainLabel* target = textLabel(Style::font(kTargetTextSize), Style::secondary(palette()),
                                   QStringLiteral("statusTarget"), bar);
    // With no injection target the label stays empty but still holds its place with stretch 1, so
    // the count stays at the right.
    if (const std::optional<InjectionTarget>& injectionTarget = m_session.injectionTarget())
        target->setFullText(locale.text("status.injectTo", injectionTarget->appName));
    targetRow->addWidget(target, 1);
    PlainLabel* count = textLabel(Style::font(Style::TextSize::caption), Style::secondary(palette()),
                                  QStringLiteral("statusCount"), bar);
    count->setFullText(locale.text("status.chars", m_session.characterCount()));
    targetRow->addWidget(count);
    rows->addLayout(targetRow);

    // The text view appears only when the session has cleaned text. Its height is capped at
    // kTextAreaMaximumHeight (120).
    if (const std::optional<QString>& cleanedText = m_session.cleanedText()) {
        auto* text = new FittedTextView(kTextAreaMaximumHeight, bar);
        text->setObjectName(QStringLiteral("statusText"));
        text->setFont(Style::font(Style::TextSize::body));
        text->setFullText(*cleanedText);
        rows->addWidget(text);
    }

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(kButtonRowSpacing);
    // Stretches on both sides centre the buttons.
    buttonRow->addStretch(1);
    QPushButton* inject = button("status.inject", QStringLiteral("statusInject"), Emphasis::prominent,
                                 &SessionManager::injectText);
    // The icon colour is read from the button's own ButtonText after button() has applied the
    // emphasis, so the icon matches the text it sits beside.
    inject->setIcon(Symbols::icon(Symbol::textCursor, inject->palette().color(QPalette::ButtonText)));
    buttonRow->addWidget(inject);
    QPushButton* copy = button("status.copy", QStringLiteral("statusCopy"), Emphasis::bordered,
                               &SessionManager::copyText);
    copy->setIcon(Symbols::icon(Symbol::docOnDoc, copy->palette().color(QPalette::ButtonText)));
    buttonRow->addWidget(copy);
    buttonRow->addWidget(button("status.cancel", QStringLiteral("statusCancel"), Emphasis::bordered,
                                &SessionManager::cancelInjection));
    buttonRow->addStretch(1);
    rows->addLayout(buttonRow);
    return bar;
}

// Makes a localised push button with no parent of its own. It takes its parent from the layout it
// is added to. A click calls operation on the session, for example &SessionManager::stopRecording
// for Done.
QPushButton* RecordingStatusBar::button(const char* key, const QString& name, Emphasis emphasis,
                                        void (SessionManager::*operation)())
{
    auto* button = new QPushButton(m_session.locale().text(key));
    button->setObjectName(name);
    button->setFont(Style::font(Style::TextSize::smallControl));
    // A click must not take the focus from where the user types.
    button->setFocusPolicy(Qt::TabFocus);
    // Without this, the button could become the default and fire on Enter pressed elsewhere in the
    // window.
    button->setAutoDefault(false);
    if (emphasis == Emphasis::prominent)
        Style::makeProminent(*button);
    // The lambda captures the session reference rather than this, and calls operation through the
    // member pointer. With this as the context object, the connection ends when the strip is
    // destroyed. The session must outlive the button.
    SessionManager& session = m_session;
    connect(button, &QPushButton::clicked, this, [&session, operation] { (session.*operation)(); });
    return button;
}
