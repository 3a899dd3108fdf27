/*
 * Tests the application shell: its menu, floating panel, tray icon and main window. The fixture's
 * build() assembles a SessionManager from test doubles: tone capture, an in-memory file writer, a
 * fake hot key, granted permissions and short timings. It then wraps that session in the shell
 * with a fake tray-host watcher. SetUp waits for the panel and the permission check before each
 * test. Tests that need other start-up conditions reset the shell, then the session, change prefs
 * or startupTiming, and call build() again.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/ApplicationShell.h"
#include "app/TrayIconStyle.h"
#include "platform/Preferences.h"
#include "platform/HttpClient.h"
#include "platform/Updater.h"
#include "ui/FloatingPanelController.h"
#include "ui/FloatingPanelPlacement.h"
#include "session/SessionManager.h"
#include "store/LocaleManager.h"
#include "store/Logger.h"
#include "support/EventLoop.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAlertPresenter.h"
#include "support/FakeDesktopWindows.h"
#include "support/FakeHotkeyBackend.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakePermissionProvider.h"
#include "support/FakeTrayHostWatcher.h"
#include "support/MemoryAudioFileWriter.h"
#include "support/TempHome.h"
#include "support/ToneCapture.h"
#include "ui/MainView.h"
#include "ui/MainWindow.h"
#include "ui/Style.h"

using namespace std::chrono_literals;

// The shell around a controller built on the test doubles, with both
// permissions present so that the hot key starts a recording.
class ApplicationShellTest : public testing::Test
{
protected:
    // English is set here, before SetUp builds the shell, so the menu texts the tests compare are
    // the English ones.
    ApplicationShellTest() { locale.setLanguage(LocaleManager::kEnglish); }

    void SetUp() override
    {
        build();
        // The panel appears at its start-up step and the permission check follows it. Tests
        // therefore begin only once both have happened. The wait's result is not checked here;
        // later assertions catch a timeout.
        waitUntil([&] { return shell->floatingPanelWindow() && session->permissionManager().accessibilityGranted(); });
    }

    // The controller and the shell around it, as main() makes them.
    void build()
    {
        // Called again by tests after resetting shell and session. It reuses the fixture's prefs,
        // locale, http, write log and the current startupTiming, so changes to those made
        // beforehand take effect.
        SessionPlatform platform;
        platform.audioCapture = [] { return std::make_unique<ToneCapture>(); };
        platform.audioFileWriter = MemoryAudioFileWriter::factory(writes);
        auto hotkeys = std::make_unique<FakeHotkeyBackend>();
        // The raw pointer is taken before ownership moves into the platform; it stays valid only
        // as long as the session does.
        hotkey = hotkeys.get();
        platform.hotkeys = std::move(hotkeys);
        platform.windows = std::make_unique<FakeDesktopWindows>();
        platform.accessibility = std::make_unique<FakeAccessibility>();
        platform.keys = std::make_unique<FakeKeySynthesizer>();
        auto permissions = std::make_unique<FakePermissionProvider>();
        // Both microphone authorization and trust are granted, so a hot key press leads to a
        // recording.
        permissions->authorization = MicrophoneAuthorization::authorized;
        permissions->trusted = true;
        platform.permissions = std::move(permissions);
        platform.alerts = std::make_unique<FakeAlertPresenter>();
        platform.startupTiming = startupTiming;
        // Short retry and poll times keep the tests that wait on session state quick.
        platform.orchestratorTiming = {.retryWaitUnit = 1ms, .pollInterval = 5ms};
        session = std::make_unique<SessionManager>(prefs, locale, http, std::move(platform));
        auto watcher = std::make_unique<FakeTrayHostWatcher>();
        // Kept before the watcher moves into the shell; tests use it to start a tray host or set
        // its foreground colour.
        trayHosts = watcher.get();
        shell = std::make_unique<ApplicationShell>(*session, updater, alerts, std::move(watcher));
    }

    bool panelShown() { return shell->floatingPanelWindow()->isShown(); }

    QStringList menuTexts()
    {
        // Emitted first so the texts are read as they would be when the menu opens. Separators are
        // reported as "---".
        emit shell->menu().aboutToShow();
        QStringList texts;
        for (QAction* action : shell->menu().actions())
            texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return texts;
    }

    TempHome home;
    Preferences prefs{home.configHome() + "/Talvex/Talvex.conf"};
    LocaleManager locale{prefs};
    HttpClient http;
    std::shared_ptr<MemoryAudioFileWriter::Log> writes = std::make_shared<MemoryAudioFileWriter::Log>();
    FakeHotkeyBackend* hotkey = nullptr;
    FakeTrayHostWatcher* trayHosts = nullptr;   // no host until a test starts one
    FakeAlertPresenter alerts;
    // The translation function returns each key unchanged.
    Updater updater{http, [](const QString& key) { return key; }};
    // The panel step comes 1 ms after start and the permission step 2 ms after. Some tests change
    // panelStep before rebuilding.
    StartupTiming startupTiming{.panelStep = 1ms, .permissionStep = 2ms};
    std::unique_ptr<SessionManager> session;
    std::unique_ptr<ApplicationShell> shell;
};

TEST_F(ApplicationShellTest, MenuItemsInOrderWithTheirShortcuts)
{
    // The separator takes index 3, so the quit item checked below is at index 4.
    EXPECT_EQ(menuTexts(), (QStringList{"Settings…", "Hide Floating Panel", "Check for Updates…",
                                        "---", "Quit Talvex"}));
    const QList<QAction*> actions = shell->menu().actions();
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(actions[4]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(ApplicationShellTest, FloatingPanelItemTogglesTheSettingAndThePanel)
{
    ASSERT_TRUE(waitUntil([&] { return panelShown(); }));
    // Index 1 is the floating panel item; triggering it flips both the stored setting and the
    // panel.
    shell->menu().actions()[1]->trigger();
    EXPECT_FALSE(prefs.showFloatingPanel());
    EXPECT_FALSE(panelShown());
    EXPECT_EQ(menuTexts()[1], "Show Floating Panel");

    shell->menu().actions()[1]->trigger();
    EXPECT_TRUE(prefs.showFloatingPanel());
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(menuTexts()[1], "Hide Floating Panel");
}

// The settings screen only stores the setting; the panel follows it.
TEST_F(ApplicationShellTest, TheSettingsSwitchShowsAndHidesThePanel)
{
    ASSERT_TRUE(waitUntil([&] { return panelShown(); }));
    auto* toggle = shell->mainWindow().findChild<QCheckBox*>(QStringLiteral("showFloatingToggle"));
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    EXPECT_FALSE(prefs.showFloatingPanel());
    EXPECT_FALSE(panelShown());
    toggle->click();
    EXPECT_TRUE(prefs.showFloatingPanel());
    EXPECT_TRUE(panelShown());
}

// The panel is made at the start-up's panel step, shown or not as the
// setting then says; writes before the step only store the setting.
TEST_F(ApplicationShellTest, ThePanelStepMakesThePanelAsTheSettingSays)
{
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        // The shell goes first because it was built around the session.
        shell.reset();
        session.reset();
        prefs.setValue(PrefKey::showFloatingPanel, shown);
        // A 50 ms step leaves time to trigger the item twice before the panel exists. Two triggers
        // restore the setting, so the panel still comes up as `shown` says.
        startupTiming.panelStep = 50ms;
        build();
        shell->menu().actions()[1]->trigger();
        shell->menu().actions()[1]->trigger();
        EXPECT_EQ(shell->floatingPanelWindow(), nullptr) << "no panel before its step";

        ASSERT_TRUE(waitUntil([&] { return shell->floatingPanelWindow() != nullptr; }));
        EXPECT_EQ(panelShown(), shown);
        shell->menu().actions()[1]->trigger();
        EXPECT_EQ(panelShown(), !shown);
    }
}

// Without a tray the main window stays open, and the panel shown with it at
// start goes beside it rather than over it, whether the window was placed
// before the panel's step or after; where the user put the panel stays stored.
TEST_F(ApplicationShellTest, ThePanelShownWithTheMainWindowKeepsClearOfIt)
{
    for (const bool placedFirst : {true, false}) {
        SCOPED_TRACE(placedFirst ? "window placed first" : "panel made first");
        shell.reset();
        session.reset();
        prefs.setValue(PrefKey::floatingPanelX, 100);
        prefs.setValue(PrefKey::floatingPanelY, 200);
        // An hour means the step never arrives on its own; panelStepDue is emitted directly below.
        startupTiming.panelStep = std::chrono::hours(1);   // stepped by hand below
        build();
        shell->start();
        QWidget& window = shell->mainWindow();
        // The offscreen screen is 800 by 600: room below the window.
        window.setGeometry(0, 0, 480, 520);
        if (placedFirst)
            ASSERT_TRUE(waitUntil([&] { return window.windowHandle()->isExposed(); }));
        else
            ASSERT_FALSE(window.windowHandle()->isExposed());

        emit session->panelStepDue();

        ASSERT_NE(shell->floatingPanelWindow(), nullptr);
        const QWidget& panel = *shell->floatingPanelWindow()->panel();
        const auto beside = [&] {
            const QRect frame = window.frameGeometry();
            // x keeps the stored 100, while y sits just below the window's frame plus the gap.
            return QPoint(100, frame.y() + frame.height() + FloatingPanelPlacement::kWindowGap);
        };
        ASSERT_TRUE(waitUntil([&] { return panel.pos() == beside(); }))
            << "at " << panel.x() << ',' << panel.y();
        EXPECT_TRUE(panel.isVisible());
        EXPECT_FALSE(panel.frameGeometry().intersects(window.frameGeometry()));
        // Moving the panel clear of the window leaves the stored position (100, 200) untouched.
        EXPECT_EQ(prefs.floatingPanelX(), 100);
        EXPECT_EQ(prefs.floatingPanelY(), 200);
    }
}

TEST_F(ApplicationShellTest, TrayIconFollowsTheDictationState)
{
    EXPECT_EQ(shell->stateIconPath(), ":/icons/tray-idle.svg");
    hotkey->press();
    ASSERT_TRUE(waitUntil([&] { return session->state() == SessionState::recording; }));
    EXPECT_EQ(shell->stateIconPath(), ":/icons/tray-recording.svg");
    // Pause and stop are checked without waiting, so the icon path changes as soon as the state
    // does.
    session->pauseRecording();
    EXPECT_EQ(shell->stateIconPath(), ":/icons/tray-paused.svg");
    session->stopRecording();
    EXPECT_EQ(shell->stateIconPath(), ":/icons/tray-processing.svg");
    // Each state's icon resource must load, not just its path be chosen.
    for (const char* state : {"idle", "recording", "paused", "processing"})
        EXPECT_FALSE(QIcon(QStringLiteral(":/icons/tray-%1.svg").arg(state)).isNull()) << state;
}

TEST_F(ApplicationShellTest, WithoutATrayTheMainWindowStaysOpen)
{
    shell->start();
    // Waiting past the hide delay shows the window is not hidden later either.
    spinFor(ApplicationShell::kHideMainWindowDelayMs + 50);
    EXPECT_TRUE(shell->mainWindow().isVisible());
    EXPECT_GE(shell->mainWindow().minimumWidth(), 480);
    EXPECT_GE(shell->mainWindow().minimumHeight(), 520);
    bool logged = false;
    for (const Logger::LogEntry& entry : session->logger().entries())
        logged |= entry.message == "App: no system tray available, keeping the main window open";
    EXPECT_TRUE(logged);
}

// A tray host that starts after the program (a panel restarted, or one that
// comes up late in the session) gets the icon; the window the user was
// given meanwhile stays open.
TEST_F(ApplicationShellTest, ATrayThatStartsLaterGetsTheIcon)
{
    shell->start();
    ASSERT_EQ(shell->trayIcon(), nullptr);

    // A host starting after start() must make the icon on the spot, with the shell's menu as its
    // context menu.
    trayHosts->startHost();

    ASSERT_NE(shell->trayIcon(), nullptr);
    EXPECT_TRUE(shell->trayIcon()->isVisible());
    EXPECT_EQ(shell->trayIcon()->contextMenu(), &shell->menu());
    EXPECT_FALSE(shell->trayIcon()->icon().isNull());
    spinFor(ApplicationShell::kHideMainWindowDelayMs + 50);
    EXPECT_TRUE(shell->mainWindow().isVisible());

    // A host announcing itself again changes nothing.
    QSystemTrayIcon* icon = shell->trayIcon();
    trayHosts->startHost();
    EXPECT_EQ(shell->trayIcon(), icon);
}

// The idle glyph is drawn in the colour the tray names, and again when the
// tray names another; without one it follows the desktop's palette.
TEST_F(ApplicationShellTest, TheTrayIconFollowsTheTraysForegroundAndTheDesktopsPalette)
{
    // Returns the first fully opaque pixel of the icon drawn at 22×22 and scale 1, or an invalid
    // colour if there is none.
    const auto glyph = [&] {
        const QImage image = shell->trayIcon()->icon().pixmap(QSize(22, 22), 1.0).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    return QColor(image.pixel(x, y));
        return QColor();
    };
    const QPalette light = QApplication::palette();
    // Set before start() so the tray icon exists from the start.
    trayHosts->available = true;
    shell->start();
    ASSERT_NE(shell->trayIcon(), nullptr);
    EXPECT_EQ(glyph(), TrayIconStyle::glyphColour(SessionState::idle, std::nullopt, light));

    trayHosts->setForeground(QColor("#eeeeec"));
    EXPECT_EQ(glyph(), QColor("#eeeeec"));
    trayHosts->setForeground(QColor("#2e3436"));
    EXPECT_EQ(glyph(), QColor("#2e3436"));

    // With no foreground named, the glyph falls back to the palette below.
    trayHosts->setForeground(std::nullopt);
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor("#353535"));
    dark.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    // The windows hear of a new palette from the event loop.
    QApplication::setPalette(dark);
    EXPECT_TRUE(waitUntil([&] { return glyph() == TrayIconStyle::glyphColour(SessionState::idle, std::nullopt, dark); }));
    EXPECT_TRUE(Style::isLight(glyph()));
    QApplication::setPalette(light);
    EXPECT_TRUE(waitUntil([&] { return !Style::isLight(glyph()); }));
}

// A left click shows the same menu as a right click does.
TEST_F(ApplicationShellTest, ALeftClickOnTheIconShowsTheMenu)
{
    trayHosts->available = true;
    shell->start();
    ASSERT_NE(shell->trayIcon(), nullptr);
    ASSERT_FALSE(shell->menu().isVisible());

    // Trigger is the activation reason Qt gives for a plain (left) click.
    emit shell->trayIcon()->activated(QSystemTrayIcon::Trigger);

    EXPECT_TRUE(shell->menu().isVisible());
    EXPECT_EQ(shell->menu().actions()[0]->text(), "Settings\u2026");
    // Hidden so the popup does not outlive the test.
    shell->menu().hide();
}

TEST_F(ApplicationShellTest, TheMainWindowShowsTheTabsAndTheRunningDictation)
{
    shell->start();
    QWidget& window = shell->mainWindow();
    const auto* view = window.findChild<MainView*>(QStringLiteral("mainView"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisibleTo(&window));
    // The settings tab is selected at start, and the status strip stays hidden until a dictation
    // runs.
    EXPECT_EQ(view->selectedTab(), MainView::settingsTab);
    EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("statusStrip"))->isVisibleTo(&window));

    hotkey->press();
    ASSERT_TRUE(waitUntil([&] { return session->state() == SessionState::recording; }));
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("statusStrip"))->isVisibleTo(&window));
}
