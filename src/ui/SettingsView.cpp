/*
 * Builds a scrolling column of settings sections. Most builders write their control's user edits
 * straight into Preferences. Changes come back through Preferences::changed: onPreferenceChanged
 * compares the stored value with the copy kept in m_shown, and only on a difference does react
 * update the matching control and log it. The prompt editor works differently. Its text is a
 * draft, written to preferences when the editor loses focus, when the screen is hidden, or on
 * destruction while visible, and read back when the screen is shown. A press on empty space clears
 * the focus, which ends any editing.
 */
#include "ui/SettingsView.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Graphemes.h"
#include "platform/Preferences.h"
#include "session/PermissionManager.h"
#include "session/SessionManager.h"
#include "store/LocaleManager.h"
#include "store/Logger.h"
#include "ui/Dot.h"
#include "ui/PlainLabel.h"
#include "ui/SegmentedPicker.h"
#include "ui/ServiceTestSection.h"
#include "ui/ShortcutRecorderView.h"
#include "ui/Stepper.h"
#include "ui/Style.h"

namespace {

constexpr int kPadding = 16;
constexpr int kSectionSpacing = 16;
constexpr int kTitleSpacing = 4;
constexpr int kTitlePixels = 12;
constexpr int kLanguagePickerWidth = 200;
constexpr int kPromptPixels = 12;
constexpr int kPromptMinimumHeight = 100;
// Alpha applied to the secondary text colour to make the prompt editor's border.
constexpr qreal kPromptBorderOpacity = 0.3;
constexpr int kPermissionDot = 8;

// The key fields and the line a change of each writes.
struct KeyField
{
    // titleKey gives both the section title and the field's accessible name. key is the preference
    // key. name is the object name. line is what react logs when that preference changes.
    const char* titleKey;
    const char* key;
    const char* name;
    const char* line;
};

// buildKeyField and react both walk this table. An entry added here gets a field, its change
// handling and its log line.
constexpr KeyField kKeyFields[] = {
    {"settings.openaiKey", PrefKey::apiKey, "openaiKeyField", "Settings: OpenAI API key updated"},
    {"settings.dashScopeKey", PrefKey::dashScopeApiKey, "dashScopeKeyField",
     "Settings: DashScope API key updated"},
    {"settings.deepSeekKey", PrefKey::deepSeekApiKey, "deepSeekKeyField",
     "Settings: DeepSeek API key updated"},
};

// Small buttons take focus only from Tab, so a click leaves the focus where the user was typing.
QPushButton* smallButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(Style::font(Style::TextSize::smallControl));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// Toggles take focus only from Tab, like the small buttons.
QCheckBox* toggle(const QString& name, const QString& text, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}

}  // namespace

// m_sections is installed on m_column. setWidget later puts m_column inside the scroll area.
SettingsView::SettingsView(SessionManager& session, QWidget* parent)
    : QScrollArea(parent)
    , m_session(session)
    , m_preferences(session.preferences())
    , m_locale(session.locale())
    , m_logger(session.logger())
    , m_column(new QWidget(this))
    , m_sections(new QVBoxLayout(m_column))
{
    setObjectName(QStringLiteral("settingsScreen"));
    setFrameShape(QFrame::NoFrame);
    // Else a click on a button that takes no focus would give it to the
    // scroll area, ending the prompt's editing.
    setFocusPolicy(Qt::NoFocus);
    // widgetResizable lets the column follow the viewport's size, and the horizontal scroll bar is
    // never shown.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column->setObjectName(QStringLiteral("settingsColumn"));
    m_sections->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_sections->setSpacing(kSectionSpacing);
    // A click that no control takes ends any editing.
    m_column->installEventFilter(this);
    // The filter on both the column and the viewport catches a press on empty space of either.
    viewport()->installEventFilter(this);

    auto* languages = new SegmentedPicker({{QStringLiteral("English"), LocaleManager::kEnglish},
                                           {QStringLiteral("\u4e2d\u6587"), LocaleManager::kSimplifiedChinese}},
                                          m_column);
    languages->setObjectName(QStringLiteral("languagePicker"));
    languages->setMaximumWidth(kLanguagePickerWidth);
    // Checks the segment of the current language. No segment is checked if the language matches
    // neither value.
    languages->setSelected(m_locale.language());
    // The main window builds its content anew in the new language.
    connect(languages, &SegmentedPicker::chosen, &m_locale, &LocaleManager::setLanguage);
    // Keeps the picker in step when the language is changed from elsewhere.
    connect(&m_locale, &LocaleManager::languageChanged, languages, &SegmentedPicker::setSelected);
    addSection("settings.language")->addWidget(languages, 0, Qt::AlignLeft);

    // Each key field gets a section of its own.
    for (const KeyField& field : kKeyFields)
        buildKeyField(field.titleKey, field.key, QString::fromLatin1(field.name));
    buildModelPicker("settings.asrModel", PrefKey::asrModel, QStringLiteral("asrModelPicker"),
                     QStringLiteral("ASR"));
    buildModelPicker("settings.postModel", PrefKey::postProcessModel, QStringLiteral("postModelPicker"),
                     QStringLiteral("Post"));

    // The test section builds and owns its own tester.
    addSection("settings.apiTest")->addWidget(new ServiceTestSection(m_session, m_column));

    buildShortcut();
    buildFloatingPanel();
    buildSliceDuration();
    buildPrompt();
    buildPermissions();
    buildDebugMode();
    // The final stretch keeps the sections packed at the top when the view is taller than they
    // are.
    m_sections->addStretch(1);
    setWidget(m_column);

    // The builders left an empty QVariant for each watched key. Filling them here means the first
    // changed signal is compared with the values the controls started from. The prompt key is
    // never added, so onPreferenceChanged ignores it.
    for (const QString& key : m_shown.keys())
        m_shown[key] = stored(key);
    connect(&m_preferences, &Preferences::changed, this, &SettingsView::onPreferenceChanged);
    // Fills the editor from preferences before the first show.
    loadPromptDraft();
}

SettingsView::~SettingsView()
{
    // Going without being hidden first: the draft is kept all the same.
    if (isVisible())
        storePromptDraft();
}

// Appends a vertical section to m_sections and returns it for the caller to fill. The title is
// looked up even for an empty key but is used only when the key is non-empty.
QVBoxLayout* SettingsView::addSection(const char* titleKey)
{
    auto* section = new QVBoxLayout;
    section->setSpacing(kTitleSpacing);
    const QString title = m_locale.text(QString::fromLatin1(titleKey));
    // An empty key, as used for the debug switch, gives a section with no title label.
    if (titleKey[0] != '\0') {
        auto* label = new QLabel(title, m_column);
        label->setObjectName(QStringLiteral("sectionTitle"));
        label->setTextFormat(Qt::PlainText);
        label->setFont(Style::font(kTitlePixels, QFont::DemiBold));
        Style::setTextColour(*label, Style::secondary(label->palette()));
        section->addWidget(label);
    }
    m_sections->addLayout(section);
    return section;
}

void SettingsView::buildKeyField(const char* titleKey, const char* key, const QString& name)
{
    auto* field = new QLineEdit(m_column);
    field->setObjectName(name);
    field->setPlaceholderText(QStringLiteral("sk-..."));
    // The title above is only a label nearby: assistive tools read this name.
    field->setAccessibleName(m_locale.text(QString::fromLatin1(titleKey)));
    field->setText(m_preferences.text(QString::fromLatin1(key)));
    // Stored as typed, spaces included, at every edit.
    connect(field, &QLineEdit::textEdited, this,
            [this, key](const QString& text) { m_preferences.setValue(QString::fromLatin1(key), text); });
    addSection(titleKey)->addWidget(field);
    // m_keyFields lets react reach the field. The empty m_shown entry makes the key watched.
    m_keyFields.insert(QString::fromLatin1(key), field);
    m_shown.insert(QString::fromLatin1(key), {});
}

void SettingsView::buildModelPicker(const char* titleKey, const char* key, const QString& name,
                                    const QString& accessibleName)
{
    // The ASR key gets two segments, and any other key gets the three post-processing models. The
    // first string of each pair is the label and the second is the stored value.
    const QList<SegmentedPicker::Segment> segments = key == QLatin1String(PrefKey::asrModel)
        ? QList<SegmentedPicker::Segment>{
              {QStringLiteral("gpt-4o-mini-transcribe (OpenAI)"), QStringLiteral("gpt-4o-mini-transcribe")},
              {QStringLiteral("qwen3-asr (DashScope)"), QStringLiteral("qwen3-asr")}}
        : QList<SegmentedPicker::Segment>{
              {QStringLiteral("gpt-4o-mini"), QStringLiteral("gpt-4o-mini")},
              {QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o")},
              {QStringLiteral("deepseek"), QStringLiteral("deepseek-chat")}};
    auto* picker = new SegmentedPicker(segments, m_column);
    picker->setObjectName(name);
    picker->setAccessibleName(accessibleName);
    picker->setSelected(stored(QString::fromLatin1(key)).toString());
    // chosen is emitted on every click, including a click on the segment already selected. The
    // resulting write stops in onPreferenceChanged, because the value equals the copy in m_shown.
    connect(picker, &SegmentedPicker::chosen, this,
            [this, key](const QString& value) { m_preferences.setValue(QString::fromLatin1(key), value); });
    addSection(titleKey)->addWidget(picker);
    m_pickers.insert(QString::fromLatin1(key), picker);
    m_shown.insert(QString::fromLatin1(key), {});
}

void SettingsView::buildShortcut()
{
    QVBoxLayout* section = addSection("settings.shortcut");
    auto* row = new QHBoxLayout;
    row->addWidget(new ShortcutRecorderView(m_preferences, m_column), 1, Qt::AlignVCenter);
    auto* reset = smallButton(QStringLiteral("shortcutReset"), m_locale.text(QStringLiteral("settings.reset")),
                              m_column);
    // Writes the default shortcut. If it differs from the stored one, onPreferenceChanged then
    // registers it through react.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_preferences.setValue(QString::fromLatin1(PrefKey::shortcut),
                               QString::fromUtf8(Preferences::kDefaultShortcut));
    });
    row->addWidget(reset, 0, Qt::AlignVCenter);
    row->addStretch(1);
    section->addLayout(row);

    // Hidden until registerShortcut gets a warning from the session.
    m_hotkeyWarning = new PlainLabel(0, m_column);
    m_hotkeyWarning->setObjectName(QStringLiteral("hotkeyWarning"));
    m_hotkeyWarning->setFont(Style::font(Style::TextSize::caption));
    Style::setTextColour(*m_hotkeyWarning, Style::orangeText(m_hotkeyWarning->palette()));
    m_hotkeyWarning->hide();
    section->addWidget(m_hotkeyWarning);
    // Watched so that a new shortcut is registered and any warning shown, even though no control
    // here is set from it.
    m_shown.insert(QString::fromLatin1(PrefKey::shortcut), {});
}

void SettingsView::buildFloatingPanel()
{
    m_floatingToggle = toggle(QStringLiteral("showFloatingToggle"),
                              m_locale.text(QStringLiteral("settings.showFloating")), m_column);
    m_floatingToggle->setChecked(m_preferences.showFloatingPanel());
    // clicked, unlike toggled, is not emitted by setChecked, so react's setChecked does not write
    // back.
    connect(m_floatingToggle, &QCheckBox::clicked, this, [this](bool checked) {
        m_preferences.setValue(QString::fromLatin1(PrefKey::showFloatingPanel), checked);
    });
    addSection("settings.floatingPanel")->addWidget(m_floatingToggle, 0, Qt::AlignLeft);
    m_shown.insert(QString::fromLatin1(PrefKey::showFloatingPanel), {});
}

void SettingsView::buildSliceDuration()
{
    auto* row = new QHBoxLayout;
    m_sliceStepper = new Stepper(Preferences::kMinimumSliceDuration, Preferences::kMaximumSliceDuration,
                                 Preferences::kSliceDurationStep, m_column);
    m_sliceStepper->setObjectName(QStringLiteral("sliceStepper"));
    m_sliceStepper->setValue(m_preferences.sliceDuration());
    connect(m_sliceStepper, &Stepper::stepped, this, [this](int seconds) {
        m_preferences.setValue(QString::fromLatin1(PrefKey::sliceDuration), seconds);
    });
    row->addWidget(m_sliceStepper, 0, Qt::AlignVCenter);
    auto* hint = new QLabel(m_locale.text(QStringLiteral("settings.secondsPerSlice")), m_column);
    hint->setObjectName(QStringLiteral("sliceHint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(Style::font(Style::TextSize::caption));
    Style::setTextColour(*hint, Style::secondary(hint->palette()));
    row->addWidget(hint, 0, Qt::AlignVCenter);
    row->addStretch(1);
    addSection("settings.sliceDuration")->addLayout(row);
    m_shown.insert(QString::fromLatin1(PrefKey::sliceDuration), {});
}

void SettingsView::buildPrompt()
{
    QVBoxLayout* section = addSection("settings.postPrompt");
    m_promptEditor = new QPlainTextEdit(m_column);
    m_promptEditor->setObjectName(QStringLiteral("promptEditor"));
    m_promptEditor->setFont(Style::monospaced(kPromptPixels));
    m_promptEditor->setMinimumHeight(kPromptMinimumHeight);
    m_promptEditor->setTabChangesFocus(true);
    QColor border = Style::secondary(m_promptEditor->palette());
    border.setAlphaF(kPromptBorderOpacity);
    // HexArgb keeps the alpha in the colour name. Plain name() would drop it and give a solid
    // border.
    m_promptEditor->setStyleSheet(QStringLiteral("QPlainTextEdit#promptEditor { border: 1px solid %1; }")
                                      .arg(border.name(QColor::HexArgb)));
    // The filter catches the editor's FocusOut, which stores the draft.
    m_promptEditor->installEventFilter(this);
    section->addWidget(m_promptEditor);

    auto* reset = smallButton(QStringLiteral("promptReset"),
                              m_locale.text(QStringLiteral("settings.resetDefault")), m_column);
    // Reset writes the default text to the editor and to preferences at once, without waiting for
    // the focus to leave.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_promptEditor->setPlainText(Preferences::defaultPolishingPrompt());
        m_preferences.setValue(QString::fromLatin1(PrefKey::postProcessPrompt),
                               m_promptEditor->toPlainText());
    });
    section->addWidget(reset, 0, Qt::AlignLeft);
}

void SettingsView::buildPermissions()
{
    QVBoxLayout* section = addSection("settings.permissions");
    // std::tie unpacks the returned pair into the dot and button fields.
    std::tie(m_microphoneDot, m_microphoneGrant) =
        buildPermissionRow(section, QStringLiteral("microphone"), "settings.microphone");
    std::tie(m_accessibilityDot, m_accessibilityGrant) =
        buildPermissionRow(section, QStringLiteral("accessibility"), "settings.accessibility");
    m_accessibilityHint = new PlainLabel(0, m_column);
    m_accessibilityHint->setObjectName(QStringLiteral("accessibilityHint"));
    m_accessibilityHint->setFont(Style::font(Style::TextSize::secondCaption));
    Style::setTextColour(*m_accessibilityHint, Style::secondary(m_accessibilityHint->palette()));
    m_accessibilityHint->setFullText(m_locale.text(QStringLiteral("settings.accessibilityHint")));
    section->addWidget(m_accessibilityHint);

    // Grant opens the matching system settings. The granted signals then recolour the rows through
    // showPermissions.
    PermissionManager& permissions = m_session.permissionManager();
    connect(m_microphoneGrant, &QPushButton::clicked, &permissions, &PermissionManager::openMicrophoneSettings);
    connect(m_accessibilityGrant, &QPushButton::clicked, &permissions,
            &PermissionManager::openAccessibilitySettings);
    connect(&permissions, &PermissionManager::microphoneGrantedChanged, this, &SettingsView::showPermissions);
    connect(&permissions, &PermissionManager::accessibilityGrantedChanged, this, &SettingsView::showPermissions);
    showPermissions();
}

std::pair<Dot*, QPushButton*> SettingsView::buildPermissionRow(QVBoxLayout* section, const QString& name,
                                                               const char* textKey)
{
    auto* row = new QHBoxLayout;
    // Starts red. showPermissions sets the real colour as soon as both rows exist.
    auto* dot = new Dot(kPermissionDot, Style::red, m_column);
    dot->setObjectName(name + QStringLiteral("Dot"));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto* text = new QLabel(m_locale.text(QString::fromLatin1(textKey)), m_column);
    text->setObjectName(name + QStringLiteral("Text"));
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* grant = new QPushButton(m_locale.text(QStringLiteral("settings.grant")), m_column);
    grant->setObjectName(name + QStringLiteral("Grant"));
    grant->setFont(Style::font(Style::TextSize::caption));
    grant->setFocusPolicy(Qt::TabFocus);
    row->addWidget(grant, 0, Qt::AlignVCenter);
    section->addLayout(row);
    return {dot, grant};
}

void SettingsView::buildDebugMode()
{
    m_debugSwitch = toggle(QStringLiteral("debugModeSwitch"), m_locale.text(QStringLiteral("settings.debugMode")),
                           m_column);
    m_debugSwitch->setFont(Style::font(Style::TextSize::smallControl));
    m_debugSwitch->setChecked(m_preferences.debugMode());
    connect(m_debugSwitch, &QCheckBox::clicked, this, [this](bool checked) {
        m_preferences.setValue(QString::fromLatin1(PrefKey::debugMode), checked);
    });
    // An untitled section, since the key is empty.
    addSection("")->addWidget(m_debugSwitch, 0, Qt::AlignLeft);
    m_shown.insert(QString::fromLatin1(PrefKey::debugMode), {});
}

// Returns a typed value for each known key, so comparisons in onPreferenceChanged match like with
// like. Any other key is read as text, which covers the three API keys.
QVariant SettingsView::stored(const QString& key) const
{
    if (key == QLatin1String(PrefKey::asrModel))
        return m_preferences.asrModel();
    if (key == QLatin1String(PrefKey::postProcessModel))
        return m_preferences.postProcessModel();
    if (key == QLatin1String(PrefKey::shortcut))
        return m_preferences.shortcut();
    if (key == QLatin1String(PrefKey::sliceDuration))
        return m_preferences.sliceDuration();
    if (key == QLatin1String(PrefKey::showFloatingPanel))
        return m_preferences.showFloatingPanel();
    if (key == QLatin1String(PrefKey::debugMode))
        return m_preferences.debugMode();
    return m_preferences.text(key);   // the API keys, empty when absent
}

// Example: the user types in a key field. setValue fires changed, the stored text differs from
// m_shown, and react logs the change. The field already holds that text, so it is left alone.
void SettingsView::onPreferenceChanged(const QString& key)
{
    const auto shown = m_shown.find(key);
    if (shown == m_shown.end())
        return;
    const QVariant value = stored(key);
    if (value == *shown)
        return;
    *shown = value;
    react(key, value);
}

void SettingsView::react(const QString& key, const QVariant& value)
{
    for (const KeyField& field : kKeyFields) {
        if (key != QLatin1String(field.key))
            continue;
        QLineEdit* edit = m_keyFields.value(key);
        // setText only when the text differs, so a field being typed in keeps its cursor.
        if (edit->text() != value.toString())
            edit->setText(value.toString());
        m_logger.info(QString::fromLatin1(field.line));
        return;
    }
    // value() returns null for keys with no picker, so the other branches are tried.
    if (SegmentedPicker* picker = m_pickers.value(key)) {
        picker->setSelected(value.toString());
        m_logger.info(QStringLiteral("Settings: ") + key + QStringLiteral(" changed to ") + value.toString());
    } else if (key == QLatin1String(PrefKey::shortcut)) {
        registerShortcut(value.toString());
    } else if (key == QLatin1String(PrefKey::showFloatingPanel)) {
        showFloatingPanel(value.toBool());
    } else if (key == QLatin1String(PrefKey::sliceDuration)) {
        m_sliceStepper->setValue(value.toInt());
        m_logger.info(QStringLiteral("Settings: sliceDuration changed to ") + QString::number(value.toInt())
                      + QLatin1Char('s'));
    } else if (key == QLatin1String(PrefKey::debugMode)) {
        m_debugSwitch->setChecked(value.toBool());
    }
}

void SettingsView::registerShortcut(const QString& shortcut)
{
    // Through the controller, which shows a failure until a hot key is held.
    const std::optional<QString> warning = m_session.registerHotkey(shortcut);
    // With no warning the label is emptied and hidden.
    m_hotkeyWarning->setFullText(warning.value_or(QString()));
    m_hotkeyWarning->setVisible(warning.has_value());
}

void SettingsView::showFloatingPanel(bool shown)
{
    m_floatingToggle->setChecked(shown);
    m_logger.info(QStringLiteral("Settings: floatingPanel ") + (shown ? QStringLiteral("shown")
                                                                      : QStringLiteral("hidden")));
}

void SettingsView::loadPromptDraft()
{
    const QString prompt = m_preferences.postProcessPrompt();
    // Setting the text only on a difference keeps the cursor and the undo history, which
    // setPlainText would clear.
    if (m_promptEditor->toPlainText() != prompt)
        m_promptEditor->setPlainText(prompt);
}

void SettingsView::storePromptDraft()
{
    const QString draft = m_promptEditor->toPlainText();
    // Writing only on a difference avoids a changed signal when nothing was edited.
    if (m_preferences.postProcessPrompt() != draft)
        m_preferences.setValue(QString::fromLatin1(PrefKey::postProcessPrompt), draft);
}

void SettingsView::onPromptFocusOut(Qt::FocusReason reason)
{
    // A popup (the editor's own menu) or another window takes the focus for a
    // while; the screen hiding has stored the draft already.
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason || !isVisible())
        return;
    const QString draft = m_promptEditor->toPlainText();
    // Written even when unchanged. The log gives the length in graphemes, not in UTF-16 units.
    m_preferences.setValue(QString::fromLatin1(PrefKey::postProcessPrompt), draft);
    m_logger.info(QStringLiteral("Settings: postProcessPrompt updated (length: ")
                  + QString::number(Graphemes::count(draft)) + QLatin1Char(')'));
}

void SettingsView::showPermissions()
{
    const PermissionManager& permissions = m_session.permissionManager();
    const bool microphone = permissions.microphoneGranted();
    const bool accessibility = permissions.accessibilityGranted();
    // Each permission is green when granted and red otherwise. Its Grant button is shown only
    // while it is missing, and the accessibility hint only while accessibility is missing.
    m_microphoneDot->setColour(microphone ? Style::green : Style::red);
    m_microphoneGrant->setVisible(!microphone);
    m_accessibilityDot->setColour(accessibility ? Style::green : Style::red);
    m_accessibilityGrant->setVisible(!accessibility);
    m_accessibilityHint->setVisible(!accessibility);
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // Clearing the focus on a press in empty space sends the editor its own FocusOut, so the draft
    // is stored there too.
    if (watched == m_promptEditor && event->type() == QEvent::FocusOut)
        onPromptFocusOut(static_cast<QFocusEvent*>(event)->reason());
    else if ((watched == m_column || watched == viewport()) && event->type() == QEvent::MouseButtonPress) {
        if (QWidget* focused = window()->focusWidget())
            focused->clearFocus();
    }
    // Events are only observed and always passed on, never consumed.
    return QScrollArea::eventFilter(watched, event);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Spontaneous shows come from the window system, such as a restored window. Only the
    // application's own shows reload the draft, so edits survive minimising.
    if (!event->spontaneous())
        loadPromptDraft();
}

void SettingsView::hideEvent(QHideEvent* event)
{
    // The draft is stored before the base class handles the hide. As with showing, hides that come
    // from the window system are skipped.
    if (!event->spontaneous())
        storePromptDraft();
    QScrollArea::hideEvent(event);
}
