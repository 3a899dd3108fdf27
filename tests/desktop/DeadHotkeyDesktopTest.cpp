// A start that leaves no hot key, on the real X server of the test desktop:
// another client holds the combination first, or the settings file names no
// combination at all. The floating panel must not read a plain "Ready": it
// shows its warning sign with the reason, and the main window's strip shows
// the reason, until a hot key is registered.
#include <QLabel>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/x11/X11HotkeyBackend.h"
#include "session/SessionFixture.h"
#include "support/XTestKeyboard.h"
#include "ui/FloatingPanelView.h"
#include "ui/MainView.h"
#include "ui/PlainLabel.h"
#include "ui/PlainText.h"

namespace {

constexpr uint16_t kSuperShift = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;   // the test server's mapping

class DeadHotkeyDesktopTest : public SessionFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(other.isConnected()) << "needs the X display of scripts/desktop-session";
        keyE = other.keycode(XK_e);
        ASSERT_NE(keyE, 0);
    }

    // The controller on the real key grab, with the panel and the main
    // window's content on screen.
    void launch()
    {
        SessionPlatform platform = scriptedPlatform();
        platform.hotkeys = std::make_unique<X11HotkeyBackend>();
        build(std::move(platform));
        panel = std::make_unique<FloatingPanelView>(*session);
        window = std::make_unique<MainView>(*session);
        panel->show();
        window->show();
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && window->isVisible(); }));
    }

    // What the panel's warning sign and the strip say; none where not shown.
    std::optional<QString> panelWarning() const
    {
        const auto* sign = panel->findChild<QLabel*>("panelWarning");
        if (!sign || !sign->isVisible())
            return std::nullopt;
        EXPECT_EQ(sign->toolTip(), PlainText::toolTip(sign->accessibleName()));
        return sign->accessibleName();
    }
    std::optional<QString> stripError() const
    {
        const auto* line = window->findChild<QWidget*>("statusErrorLine");
        if (!line || !line->isVisible())
            return std::nullopt;
        return window->findChild<PlainLabel*>("statusError")->fullText();
    }

    XTestKeyboard other;
    xcb_keycode_t keyE = 0;
    std::unique_ptr<FloatingPanelView> panel;
    std::unique_ptr<MainView> window;
};

}  // namespace

TEST_F(DeadHotkeyDesktopTest, ACombinationAnotherClientHoldsIsShownUntilOneIsRegistered)
{
    ASSERT_EQ(other.grab(keyE, kSuperShift), 0);
    launch();

    const QString reason = "Failed to register hotkey '\u2318 \u21e7 E'. It may be in use by another application.";
    EXPECT_EQ(panelWarning(), reason);
    EXPECT_EQ(stripError(), reason);
    EXPECT_EQ(session->state(), SessionState::idle);

    // The other program lets go; the settings screen registers again.
    other.ungrab(keyE, kSuperShift);
    EXPECT_EQ(session->registerHotkey("\u2318 \u21e7 E"), std::nullopt);
    EXPECT_EQ(panelWarning(), std::nullopt);
    EXPECT_EQ(stripError(), std::nullopt);
    EXPECT_FALSE(window->findChild<QWidget*>("statusStrip")->isVisible());
    other.pressCombination(keyE);
    EXPECT_TRUE(waitForState(SessionState::recording)) << "the hot key works now";
    session->cancelRecording();
}

TEST_F(DeadHotkeyDesktopTest, AnUnreadableShortcutInTheSettingsFileIsShown)
{
    prefs.setValue(PrefKey::shortcut, "Hyper+Banana");
    launch();

    const QString reason = "Failed to register hotkey 'Hyper+Banana'. A shortcut needs at least one modifier key "
                           "(\u2303, \u2325, \u21e7 or \u2318).";
    EXPECT_EQ(panelWarning(), reason);
    EXPECT_EQ(stripError(), reason);
    EXPECT_EQ(panel->findChild<QLabel*>("panelShortcut")->text(), "Hyper+Banana");
}
