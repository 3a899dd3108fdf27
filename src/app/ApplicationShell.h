#pragma once

#include <QObject>
#include <QRect>
#include <memory>

#include "platform/TrayHostWatcher.h"
#include "platform/WindowHints.h"

class AlertPresenter;
class FloatingPanelController;
class MainWindow;
class QAction;
class QMenu;
class QSystemTrayIcon;
class SessionManager;
class Updater;

// The running application around the controller: the tray icon showing the
// dictation state, its menu (settings, floating panel, update check, quit;
// shown on a click of either button), the main window, hidden right after
// launch, and the floating panel. Without a tray host the window stays open,
// with the menu's quit shortcut, and the icon comes as soon as a host does.
//
// The panel is made at the controller's start-up panel step and from then on
// is shown or hidden as "showFloatingPanel" says, whoever writes it (the
// menu's item, the settings screen).
class ApplicationShell : public QObject
{
    Q_OBJECT
public:
    // After launch the main window is hidden this much later.
    static constexpr int kHideMainWindowDelayMs = 100;

    // `panelHints`: what the floating panel tells the window manager.
    ApplicationShell(SessionManager& session, Updater& updater, AlertPresenter& alerts,
                     std::unique_ptr<TrayHostWatcher> trayHosts, WindowHints panelHints = {},
                     QObject* parent = nullptr);
    ~ApplicationShell() override;

    // Shows the tray icon and the main window, then hides the window unless
    // there is no system tray to bring it back from.
    void start();
    void showMainWindow();

    QMenu& menu() { return *m_menu; }
    // None until a tray host was found.
    QSystemTrayIcon* trayIcon() { return m_tray; }
    MainWindow& mainWindow() { return *m_mainWindow; }
    // None until the start-up's panel step.
    FloatingPanelController* floatingPanelWindow() { return m_floatingPanelWindow.get(); }
    // The resource of the icon standing for the current dictation state.
    QString stateIconPath() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslateMenu();
    // Creates and shows the icon once; its toolkit picks the kind of tray
    // (the session bus or X) when it is created, so only once a host exists.
    void showTrayIcon();
    void updateStateIcon();
    void toggleFloatingPanel();
    void buildFloatingPanel();
    // Shown together at start, the panel goes beside the main window rather
    // than over it, once the window manager has placed the window.
    void keepPanelClearOfMainWindow();
    // The main window's frame where the window system has it.
    QRect mainWindowFrame() const;
    // Shows or hides the panel, once made, as the setting says.
    void followPanelSetting();

    SessionManager& m_session;
    Updater& m_updater;
    AlertPresenter& m_alerts;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<QMenu> m_menu;
    const std::unique_ptr<TrayHostWatcher> m_trayHosts;
    const WindowHints m_panelHints;
    std::unique_ptr<FloatingPanelController> m_floatingPanelWindow;
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_settings;
    QAction* m_floatingPanel;
    QAction* m_checkUpdate;
    QAction* m_quit;
};
