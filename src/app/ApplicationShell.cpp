/*
 * Ties the tray icon, its menu, the main window and the floating panel to the session. Signals
 * from the session, its preferences, its locale and the tray-host watcher call updateStateIcon,
 * retranslateMenu and followPanelSetting, which rebuild what is shown from the current state
 * rather than from anything stored. start must follow construction: it shows the main window and
 * then either keeps it open when there is no tray host, or creates the icon and hides the window
 * shortly after. The panel exists only after the session's panelStepDue. The shell filters events
 * on the main window, and on its native window while waiting for exposure.
 */
#include "app/ApplicationShell.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "app/TrayIconStyle.h"
#include "platform/Preferences.h"
#include "platform/ProgramIcon.h"
#include "platform/Updater.h"
#include "session/SessionManager.h"
#include "store/LocaleManager.h"
#include "store/Logger.h"
#include "ui/FloatingPanelController.h"
#include "ui/MainWindow.h"

ApplicationShell::ApplicationShell(SessionManager& session, Updater& updater,
                                   AlertPresenter& alerts, std::unique_ptr<TrayHostWatcher> trayHosts,
                                   WindowHints panelHints, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_updater(updater)
    , m_alerts(alerts)
    , m_mainWindow(std::make_unique<MainWindow>(session))
    , m_menu(std::make_unique<QMenu>())
    , m_trayHosts(std::move(trayHosts))
    , m_panelHints(std::move(panelHints))
{
    // Every window carries it, not the window system's generic one.
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(ProgramIcon::kResource)));
    // Action texts start empty; retranslateMenu fills them at the end of construction and again
    // before each showing.
    m_settings = m_menu->addAction(QString(), this, &ApplicationShell::showMainWindow);
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_floatingPanel = m_menu->addAction(QString(), this, &ApplicationShell::toggleFloatingPanel);
    // The update check shows its outcome through the shared alert presenter; nothing comes back
    // here.
    m_checkUpdate = m_menu->addAction(QString(), this, [this] { m_updater.checkAndPresent(m_alerts); });
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QString(), qApp, &QCoreApplication::quit);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The window's way out too: without a tray it is the only window there is.
    m_mainWindow->addAction(m_quit);

    // Texts are looked up each time the menu is built.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &ApplicationShell::retranslateMenu);
    // The changed key is ignored here: any preference change re-texts the menu, so the panel
    // item's show or hide wording follows the setting, whoever wrote it.
    connect(&m_session.preferences(), &Preferences::changed, this, &ApplicationShell::retranslateMenu);
    connect(&m_session.locale(), &LocaleManager::languageChanged, this,
            &ApplicationShell::retranslateMenu);
    connect(&m_session, &SessionManager::stateChanged, this, &ApplicationShell::updateStateIcon);
    // The tray's published foreground feeds the glyph colour, so a change there re-tints the icon
    // just as a state change does.
    connect(m_trayHosts.get(), &TrayHostWatcher::foregroundChanged, this, &ApplicationShell::updateStateIcon);
    // The main window lives as long as the shell and hears of every change
    // of the desktop's palette.
    m_mainWindow->installEventFilter(this);
    // Each emission replaces the panel, destroying any earlier one before a new one is made.
    connect(&m_session, &SessionManager::panelStepDue, this, &ApplicationShell::buildFloatingPanel);
    connect(&m_session.preferences(), &Preferences::changed, this, [this](const QString& key) {
        // Only this key affects visibility; other changes leave the panel as it is.
        if (key == QLatin1String(PrefKey::showFloatingPanel))
            followPanelSetting();
    });
    // Names the actions now, so the window's quit action has its text before the menu is ever
    // shown.
    retranslateMenu();
}

ApplicationShell::~ApplicationShell() = default;

void ApplicationShell::start()
{
    // The window is shown in every case; a tray host only decides whether it is hidden again.
    m_mainWindow->show();
    // Connected before the availability check so that a host appearing later still gets the icon;
    // the m_tray guard keeps repeated appearances from making a second icon.
    connect(m_trayHosts.get(), &TrayHostWatcher::appeared, this, [this] {
        if (m_tray)
            return;
        m_session.logger().info(QStringLiteral("App: a system tray appeared, showing the icon"));
        showTrayIcon();
    });
    if (!m_trayHosts->isAvailable()) {
        // Without a tray the window is the only way in: keep it.
        m_session.logger().warning(
            QStringLiteral("App: no system tray available, keeping the main window open"));
        return;
    }
    showTrayIcon();
    // The timer's context is the window, so the hide is dropped if the window is destroyed before
    // it fires.
    QTimer::singleShot(kHideMainWindowDelayMs, m_mainWindow.get(), &QWidget::hide);
}

void ApplicationShell::showTrayIcon()
{
    // Parented to the shell; the menu stays owned by m_menu and is only lent to the icon.
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu.get());
    m_tray->setToolTip(QStringLiteral("Talvex"));
    // The right button opens the menu by itself; the left one only reports.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain left click, so both buttons end up showing the same menu.
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    // Tinted before show, so the icon never first appears blank.
    updateStateIcon();
    m_tray->show();
}

void ApplicationShell::showMainWindow()
{
    // Show, raise and activate together bring back a hidden or buried window with focus; the
    // Settings item and a plain later launch both land here.
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

QString ApplicationShell::stateIconPath() const
{
    switch (m_session.state()) {
    case SessionState::idle: return QStringLiteral(":/icons/tray-idle.svg");
    case SessionState::recording: return QStringLiteral(":/icons/tray-recording.svg");
    case SessionState::paused: return QStringLiteral(":/icons/tray-paused.svg");
    // processing and confirming fall through to the same glyph.
    case SessionState::processing:
    case SessionState::confirming: return QStringLiteral(":/icons/tray-processing.svg");
    }
    // Reached only if the state holds a value that none of the cases lists.
    return {};
}

void ApplicationShell::updateStateIcon()
{
    // The signals connected in the constructor can fire before any icon exists; then there is
    // nothing to tint.
    if (!m_tray)
        return;
    // E.g. idle with a published tray foreground takes that colour unchanged; recording starts
    // from red and is shifted away from the panel that the foreground implies.
    const QColor colour =
        TrayIconStyle::glyphColour(m_session.state(), m_trayHosts->foreground(), QGuiApplication::palette());
    m_tray->setIcon(TrayIconStyle::tinted(stateIconPath(), colour));
}

void ApplicationShell::retranslateMenu()
{
    m_settings->setText(m_session.locale().text("menu.settings"));
    m_floatingPanel->setText(m_session.locale().text(
        m_session.preferences().showFloatingPanel() ? "menu.hideFloating" : "menu.showFloating"));
    m_checkUpdate->setText(m_session.locale().text("menu.checkUpdate"));
    m_quit->setText(m_session.locale().text("menu.quit"));
}

void ApplicationShell::toggleFloatingPanel()
{
    Preferences& prefs = m_session.preferences();
    // Only the preference is written; Preferences::changed then drives followPanelSetting and
    // retranslateMenu, the same path any other writer of the key takes.
    prefs.setValue(PrefKey::showFloatingPanel, !prefs.showFloatingPanel());
}

void ApplicationShell::buildFloatingPanel()
{
    m_floatingPanelWindow = std::make_unique<FloatingPanelController>(m_session, m_panelHints);
    // Placement is tried before followPanelSetting may show the panel.
    keepPanelClearOfMainWindow();
    followPanelSetting();
}

void ApplicationShell::keepPanelClearOfMainWindow()
{
    QWindow* window = m_mainWindow->windowHandle();
    // A hidden window, as after start's delayed hide, or one without a native window leaves the
    // panel where its controller put it.
    if (!m_mainWindow->isVisible() || !window)
        return;
    if (!window->isExposed()) {
        // eventFilter removes this filter on the first real exposure, so waits do not pile up.
        window->installEventFilter(this);   // comes back here once it is
        return;
    }
    // The only caller of mainWindowFrame, after windowHandle was checked non-null above.
    m_floatingPanelWindow->moveClearOf(mainWindowFrame());
}

QRect ApplicationShell::mainWindowFrame() const
{
    // A position function in the hints, when set, decides the top-left; otherwise Qt's geometry
    // does.
    const QPoint topLeft =
        m_panelHints.position ? m_panelHints.position(*m_mainWindow) : m_mainWindow->geometry().topLeft();
    // Margins turn the client area into the decorated frame: 800x600 at (100,100) with margins
    // 1,30,1,1 gives 802x631 at (99,70).
    return QRect(topLeft, m_mainWindow->size()).marginsAdded(m_mainWindow->windowHandle()->frameMargins());
}

bool ApplicationShell::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* window = m_mainWindow->windowHandle();
    // Only an Expose that leaves the window exposed counts; one reporting it hidden keeps the wait
    // going.
    if (watched == window && event->type() == QEvent::Expose && window->isExposed()) {
        window->removeEventFilter(this);
        keepPanelClearOfMainWindow();
    } else if (watched == m_mainWindow.get() && event->type() == QEvent::ApplicationPaletteChange) {
        // A palette change can flip light and dark, which changes the glyph colour whenever no
        // tray foreground is published.
        updateStateIcon();
    }
    // Passes on the base result, so neither event is consumed and the windows still handle it.
    return QObject::eventFilter(watched, event);
}

void ApplicationShell::followPanelSetting()
{
    // Before the panel step there is nothing to show; buildFloatingPanel applies the setting once
    // it makes the panel.
    if (!m_floatingPanelWindow)
        return;
    if (m_session.preferences().showFloatingPanel())
        m_floatingPanelWindow->show();
    else
        m_floatingPanelWindow->hide();
}
