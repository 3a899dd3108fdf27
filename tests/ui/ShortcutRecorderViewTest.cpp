// The shortcut recorder on the offscreen platform, with key presses built by
// hand: the toolkit's own test presses carry no scan code, and the recorder
// names keys by their scan code (the X key code of their position).
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

#include "platform/KeyTable.h"
#include "platform/Preferences.h"
#include "session/HotkeyManager.h"
#include "support/FakeHotkeyBackend.h"
#include "support/LogCapture.h"
#include "support/QStringPrinter.h"
#include "ui/PlainLabel.h"
#include "ui/ShortcutRecorderView.h"
#include "ui/Style.h"

namespace {

constexpr Qt::KeyboardModifiers kControl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kSuper = Qt::MetaModifier;
// Qt sets this flag on presses from the keypad; the cases below expect the recorder not to count
// it as a modifier, so it neither satisfies the need for a modifier nor shows in the written text.
constexpr Qt::KeyboardModifiers kKeypad = Qt::KeypadModifier;

// X key codes of positions (evdev code + 8).
constexpr quint32 kA = 38, kE = 26, kQ = 24, kOne = 10, kZero = 19, kMinus = 20, kTab = 23, kSpace = 65;
// Beyond the ones used for recorded keys, the keypad one, F13, Super_L and Caps Lock positions
// below appear only as presses the recorder must ignore.
constexpr quint32 kBackSpace = 22, kDelete = 119, kEscape = 9, kHome = 110, kUp = 111, kF12 = 96;
constexpr quint32 kKeypadOne = 87, kF13 = 191, kSuperL = 133, kCapsLock = 66;

// A hand-built key press: `key` is the Qt key the toolkit would report, but the recorder names the
// key by `scanCode` alone, so the two may disagree on purpose (a Q key at the A position records
// as A).
struct Press
{
    int key;
    Qt::KeyboardModifiers modifiers;
    // Zero stands for a press that carries no position; the recorder ignores such a press and
    // keeps recording.
    quint32 scanCode;
};

// A window with a text field and the recorder, shown and active, on a
// settings file of its own.
class ShortcutRecorderViewTest : public testing::Test
{
protected:
    // Focus starts in the text field, so a click must be what gives the recorder focus and starts
    // recording; the window has to be active for keyboard grabbing and focus checks to mean
    // anything.
    ShortcutRecorderViewTest()
    {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        recorder = new ShortcutRecorderView(prefs, &window);
        layout->addWidget(recorder);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
    }

    // The label is found by its object name on every call, so the checks always read what is on
    // screen now.
    QString shownText() const { return recorder->findChild<PlainLabel*>("shortcutRecorderText")->fullText(); }
    QColor textColour() const
    {
        return recorder->findChild<PlainLabel*>("shortcutRecorderText")->palette().color(QPalette::WindowText);
    }

    // With no position given, QTest clicks the centre of the recorder.
    void clickRecorder() { QTest::mouseClick(recorder, Qt::LeftButton); }

    // `press` delivered to the recorder as the toolkit delivers a key press.
    bool send(const Press& press)
    {
        // Native virtual key and native modifiers are left at zero because only the scan code
        // matters here; sendEvent delivers synchronously and straight to the recorder, past the
        // window's shortcut handling.
        QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers, press.scanCode, 0, 0);
        QApplication::sendEvent(recorder, &event);
        // The tests expect every press accepted, ignored ones included, so Qt never passes it on
        // to the parent window.
        return event.isAccepted();
    }

    // Checks the recorder is showing, not recording, and holds no keyboard.
    void expectShowing(const QString& text, const std::string& where)
    {
        EXPECT_FALSE(recorder->isRecording()) << where;
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr) << where;
        EXPECT_EQ(shownText(), text) << where;
        // The recorder's own palette colour means the recording colour has been taken off the
        // label again.
        EXPECT_EQ(textColour(), recorder->palette().color(QPalette::WindowText)) << where;
    }
    void expectRecording(const std::string& where)
    {
        EXPECT_TRUE(recorder->isRecording()) << where;
        EXPECT_EQ(QWidget::keyboardGrabber(), recorder) << where;
        EXPECT_EQ(shownText(), "Press shortcut...") << where;
        // Orange, and dark enough to read on the window.
        EXPECT_EQ(textColour().hue(), Style::orange.hue()) << where;
        EXPECT_GE(Style::contrast(textColour(), recorder->palette().color(QPalette::Window)),
                  Style::kReadableContrast) << where;
    }

    // Declaration order matters: the folder exists before the preferences use its path, and the
    // window, which owns the recorder that was given `prefs`, is destroyed before `prefs` and the
    // folder.
    QTemporaryDir folder;
    Preferences prefs{folder.filePath("settings.conf")};
    QWidget window;
    QLineEdit* field = nullptr;
    ShortcutRecorderView* recorder = nullptr;
};

TEST_F(ShortcutRecorderViewTest, ShowsTheStoredShortcutAndFollowsItsChanges)
{
    EXPECT_EQ(recorder->objectName(), "shortcutRecorder");
    // Nothing has been written to the settings file yet, so the recorder shows the default
    // shortcut.
    expectShowing("\u2318 \u21e7 E", "nothing stored: the default");
    const std::pair<QString, QString> cases[] = {
        {"\u2303 \u2325 A", "\u2303 \u2325 A"},
        {"", "Click to set"},
        {"<b>x</b>", "<b>x</b>"},
        {"\u2318 \u21e7 E", "\u2318 \u21e7 E"},   // the settings screen's reset
    };
    for (const auto& [stored, shown] : cases) {
        // Writing the setting directly, without touching the recorder, must update what it shows;
        // the markup case must come out as the literal text, as the plain-text format check after
        // the loop confirms.
        prefs.setValue(PrefKey::shortcut, stored);
        expectShowing(shown, stored.toStdString());
    }
    EXPECT_EQ(recorder->findChild<PlainLabel*>("shortcutRecorderText")->textFormat(), Qt::PlainText);
}

TEST_F(ShortcutRecorderViewTest, AClickRecordsAndAKeyWithoutModifierIsIgnored)
{
    clickRecorder();
    expectRecording("after the click");
    EXPECT_TRUE(recorder->hasFocus());

    QSignalSpy writes(&prefs, &Preferences::changed);
    // A key with no modifier is accepted but ends nothing, and a second click while recording
    // keeps it recording rather than toggling it off.
    EXPECT_TRUE(send({Qt::Key_E, Qt::NoModifier, kE}));
    clickRecorder();
    expectRecording("after E alone and a second click");
    EXPECT_EQ(writes.size(), 0);
    // Neither a change signal nor a stored key: an ignored press writes nothing at all.
    EXPECT_FALSE(prefs.contains(PrefKey::shortcut));
}

// Modifiers are always written in the order Control, Alt, Shift, Super, whatever order the flags
// arrive in; Backspace is written as Delete and Delete as Fwd Delete; Shift+Tab arrives as Backtab
// but is named Tab from its position; the keypad flag on Up leaves no trace in the text.
TEST_F(ShortcutRecorderViewTest, WritesTheModifiersInTheirOrderAndTheKeyByItsPosition)
{
    const struct {
        Press press;
        QString text;
    } cases[] = {
        {{Qt::Key_A, kControl | kAlt | kShift | kSuper, kA}, "\u2303 \u2325 \u21e7 \u2318 A"},
        {{Qt::Key_E, kShift | kSuper, kE}, "\u21e7 \u2318 E"},
        {{Qt::Key_Q, kSuper, kA}, "\u2318 A"},   // the A position of a French keyboard
        {{Qt::Key_A, kSuper, kQ}, "\u2318 Q"},
        {{Qt::Key_Delete, kSuper, kDelete}, "\u2318 Fwd Delete"},
        {{Qt::Key_Backspace, kSuper, kBackSpace}, "\u2318 Delete"},
        {{Qt::Key_Tab, kSuper, kTab}, "\u2318 Tab"},
        {{Qt::Key_Backtab, kControl | kShift, kTab}, "\u2303 \u21e7 Tab"},
        {{Qt::Key_Space, kControl, kSpace}, "\u2303 Space"},
        {{Qt::Key_0, kAlt, kZero}, "\u2325 0"},
        {{Qt::Key_Up, kControl | kKeypad, kUp}, "\u2303 \u2191"},
        {{Qt::Key_F12, kAlt | kSuper, kF12}, "\u2325 \u2318 F12"},
    };
    for (const auto& c : cases) {
        // Each case starts from the same stored value and a fresh click, and the spy is created
        // after both, so it counts only the write the recorded press makes.
        prefs.setValue(PrefKey::shortcut, "\u2318 \u21e7 E");
        clickRecorder();
        QSignalSpy writes(&prefs, &Preferences::changed);
        EXPECT_TRUE(send(c.press));
        EXPECT_EQ(prefs.value(PrefKey::shortcut).toString(), c.text);
        EXPECT_EQ(writes.size(), 1) << c.text.toStdString();
        expectShowing(c.text, c.text.toStdString());
        // When recording ends on a recorded key, the recorder keeps the focus.
        EXPECT_TRUE(recorder->hasFocus()) << c.text.toStdString();
    }
}

// Held for the whole desktop, Shift and any key but F1 to F12 would take that
// key from every application (its character, or Shift+Tab moving back and
// Shift+arrows selecting): such a press waits for Control, Alt or Super as
// well.
TEST_F(ShortcutRecorderViewTest, ShiftAloneOnAnyKeyButTheFunctionKeysKeepsWaiting)
{
    // Positions only this test needs.
    constexpr quint32 kReturn = 36, kDown = 116, kLeft = 113, kRight = 114, kF1 = 67;
    const struct {
        Press press;
        std::optional<QString> text;   // none: still recording
    } cases[] = {
        {{Qt::Key_Exclam, kShift, kOne}, std::nullopt},
        {{Qt::Key_E, kShift, kE}, std::nullopt},
        {{Qt::Key_Space, kShift, kSpace}, std::nullopt},
        {{Qt::Key_Exclam, kShift | kKeypad, kOne}, std::nullopt},   // the keypad flag is no modifier
        {{Qt::Key_Backtab, kShift, kTab}, std::nullopt},
        {{Qt::Key_Return, kShift, kReturn}, std::nullopt},
        {{Qt::Key_Delete, kShift, kDelete}, std::nullopt},
        {{Qt::Key_Backspace, kShift, kBackSpace}, std::nullopt},
        {{Qt::Key_Up, kShift, kUp}, std::nullopt},
        {{Qt::Key_Down, kShift, kDown}, std::nullopt},
        {{Qt::Key_Left, kShift, kLeft}, std::nullopt},
        {{Qt::Key_Right, kShift | kKeypad, kRight}, std::nullopt},
        {{Qt::Key_Exclam, kControl | kShift, kOne}, "\u2303 \u21e7 1"},
        {{Qt::Key_Exclam, kAlt | kShift, kOne}, "\u2325 \u21e7 1"},
        {{Qt::Key_Space, kShift | kSuper, kSpace}, "\u21e7 \u2318 Space"},
        {{Qt::Key_Up, kShift | kSuper, kUp}, "\u21e7 \u2318 \u2191"},
        {{Qt::Key_Delete, kAlt | kShift, kDelete}, "\u2325 \u21e7 Fwd Delete"},
        {{Qt::Key_F1, kShift, kF1}, "\u21e7 F1"},
        {{Qt::Key_F12, kShift, kF12}, "\u21e7 F12"},
    };
    for (const auto& c : cases) {
        // The scan code is added because every waiting case shares the same text, and the trace
        // would otherwise not tell them apart.
        const std::string name = c.text.value_or("waits").toStdString() + " " + std::to_string(c.press.scanCode);
        prefs.setValue(PrefKey::shortcut, "\u2318 \u21e7 E");
        clickRecorder();
        QSignalSpy writes(&prefs, &Preferences::changed);
        EXPECT_TRUE(send(c.press)) << name;
        if (c.text) {
            EXPECT_EQ(prefs.shortcut(), *c.text);
            EXPECT_EQ(writes.size(), 1) << name;
            expectShowing(*c.text, name);
            continue;
        }
        expectRecording(name);
        // Escape cancels even with Shift held, which leaves the value stored before the click on
        // show.
        send({Qt::Key_Escape, kShift, kEscape});
        expectShowing("\u2318 \u21e7 E", name);
        EXPECT_EQ(writes.size(), 0) << name;
    }
}

// A single click covers all the presses: each one is accepted, and recording still goes on after
// it.
TEST_F(ShortcutRecorderViewTest, KeysOutsideTheTableAreIgnoredAndRecordingGoesOn)
{
    const Press presses[] = {
        {Qt::Key_A, kKeypad, kA},                // the keypad flag is no modifier
        {Qt::Key_Minus, kSuper, kMinus},
        {Qt::Key_Home, kSuper, kHome},
        {Qt::Key_1, kSuper | kKeypad, kKeypadOne},
        {Qt::Key_F13, kSuper, kF13},
        {Qt::Key_Super_L, kSuper, kSuperL},      // a modifier on its own
        {Qt::Key_CapsLock, Qt::NoModifier, kCapsLock},
        {Qt::Key_E, kSuper, 0},                  // a press that carries no position
    };
    QSignalSpy writes(&prefs, &Preferences::changed);
    clickRecorder();
    for (const Press& press : presses) {
        EXPECT_TRUE(send(press)) << press.scanCode;
        expectRecording(std::to_string(press.scanCode));
    }
    EXPECT_EQ(writes.size(), 0);
}

TEST_F(ShortcutRecorderViewTest, EscapeCancelsWhateverTheModifiers)
{
    prefs.setValue(PrefKey::shortcut, "\u2303 A");
    QSignalSpy writes(&prefs, &Preferences::changed);
    // No modifier, Super alone, and all four: Escape is never recorded as a key, whichever
    // modifiers are held.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), kSuper, kControl | kAlt | kShift | kSuper}) {
        clickRecorder();
        EXPECT_TRUE(send({Qt::Key_Escape, modifiers, kEscape}));
        expectShowing("\u2303 A", std::to_string(modifiers.toInt()));
    }
    EXPECT_EQ(writes.size(), 0);
}

// The settings screen's reset while recording: the control goes on
// recording and shows the new text once it ends.
TEST_F(ShortcutRecorderViewTest, AChangeMadeElsewhereWhileRecordingShowsWhenItEnds)
{
    prefs.setValue(PrefKey::shortcut, "\u2303 A");
    clickRecorder();
    // The reset arrives while recording; the prompt stays, and Escape then shows the new value,
    // not the one stored before the click.
    prefs.setValue(PrefKey::shortcut, "\u2318 \u21e7 E");
    expectRecording("after the reset");
    send({Qt::Key_Escape, Qt::NoModifier, kEscape});
    expectShowing("\u2318 \u21e7 E", "after Escape");
}

TEST_F(ShortcutRecorderViewTest, EveryOtherWayOutEndsRecordingWithoutAChange)
{
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"another field takes the focus", [&] { field->setFocus(Qt::MouseFocusReason); }},
        {"the focus is cleared", [&] { recorder->clearFocus(); }},
        {"another window is activated",
         [&] {
             // WA_DeleteOnClose makes close() free the extra window; activating it takes
             // activation away from the test window while the recorder is recording.
             auto* other = new QWidget;
             other->setAttribute(Qt::WA_DeleteOnClose);
             other->show();
             other->activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(other));
             other->close();
         }},
        {"the control is hidden", [&] { recorder->hide(); }},
        {"its window is hidden", [&] { window.hide(); }},
    };
    QSignalSpy writes(&prefs, &Preferences::changed);
    for (const auto& [name, leave] : ways) {
        // An earlier way may have hidden the window or the recorder, so both are shown again and
        // the window reactivated; ASSERT stops the loop if activation fails, since every later way
        // depends on it.
        window.show();
        recorder->show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << name;
        clickRecorder();
        expectRecording(name);
        leave();
        // The default appears because nothing was ever stored, and the spy after the loop confirms
        // that no way out wrote a value.
        expectShowing("\u2318 \u21e7 E", name);
    }
    EXPECT_EQ(writes.size(), 0);
}

TEST_F(ShortcutRecorderViewTest, DestroyedWhileRecordingItGivesTheKeyboardBack)
{
    clickRecorder();
    ASSERT_EQ(QWidget::keyboardGrabber(), recorder);
    // Deleting the child removes it from the window's children, so the window does not delete it
    // again; the fixture's pointer is not used after this.
    delete recorder;
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// Through the window, as the platform delivers keys: while recording, the
// window's shortcuts and Tab reach the recorder (these presses carry no scan
// code, so it ignores them and goes on); afterwards they work as before.
TEST_F(ShortcutRecorderViewTest, WhileRecordingTheWindowsShortcutsAndTabReachIt)
{
    QAction close(&window);
    close.setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_W));
    window.addAction(&close);
    QSignalSpy triggered(&close, &QAction::triggered);

    clickRecorder();
    // These go through the window the way the platform delivers keys, so the window's shortcut map
    // sees them first; while the recorder holds the keyboard, neither Control+W nor Tab reaches
    // their usual targets.
    QTest::keyClick(window.windowHandle(), Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QTest::keyClick(window.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(triggered.size(), 0);
    EXPECT_TRUE(recorder->hasFocus());
    expectRecording("after Control+W, Tab and Shift+Tab");

    send({Qt::Key_Escape, Qt::NoModifier, kEscape});
    QTest::keyClick(window.windowHandle(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(triggered.size(), 1);
    // Once recording has ended, Tab moves focus again, out of the recorder to the text field.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    EXPECT_FALSE(recorder->hasFocus());
}

// What the recorder writes, the hot-key manager reads back as the key at the
// position that was pressed.
TEST(ShortcutRecorderAndHotkeys, EveryRecordedKeyRegistersTheKeyAtItsPosition)
{
    QTemporaryDir folder;
    Preferences prefs(folder.filePath("settings.conf"));
    ShortcutRecorderView recorder(prefs);
    LogCapture log;
    // The reference is taken before the backend is moved into the manager, which then owns it, so
    // it stays valid for as long as the manager lives.
    auto owned = std::make_unique<FakeHotkeyBackend>();
    FakeHotkeyBackend& backend = *owned;
    HotkeyManager manager(log.logger, std::move(owned));

    int recordable = 0;
    for (const ShortcutKey& key : KeyTable::keys()) {
        if (!key.recordable)
            continue;
        ++recordable;
        QTest::mouseClick(&recorder, Qt::LeftButton);
        // The Qt key is zero, so only the scan code can name the key; Control+Shift is used
        // because Shift alone would leave most keys waiting.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::ControlModifier | Qt::ShiftModifier, quint32(key.xKeycode), 0, 0);
        QApplication::sendEvent(&recorder, &press);
        const QString text = prefs.shortcut();
        EXPECT_EQ(text, "\u2303 \u21e7 " + key.name);
        manager.registerHotkey(text, [] {});
        ASSERT_TRUE(backend.registered()) << text.toStdString();
        // The position the backend registered is mapped back through the table and compared with
        // the one pressed, so recorder text and manager parsing must agree on every name.
        const ShortcutKey* registered = KeyTable::byCode(backend.registered()->keyCode);
        ASSERT_NE(registered, nullptr) << text.toStdString();
        EXPECT_EQ(registered->xKeycode, key.xKeycode) << text.toStdString();
        EXPECT_EQ(backend.registered()->modifiers, HotkeyModifier::control | HotkeyModifier::shift);
    }
    // Pins the number of recordable entries in the key table, so changing which keys are
    // recordable means updating this count.
    EXPECT_EQ(recordable, 57);
}

}
