#pragma once

#include <QDBusServiceWatcher>
#include <xcb/xcb.h>

#include "platform/TrayHostWatcher.h"

class QSocketNotifier;

// TrayHostWatcher for an X11 desktop. The StatusNotifierWatcher is followed
// on the session bus (its registration and its host's); the X system tray
// through the MANAGER message a tray broadcasts to the root window when it
// takes its selection, read on a connection of its own. The foreground is
// the first of the colours the X tray publishes on its window
// (_NET_SYSTEM_TRAY_COLORS, as panels do for symbolic icons), followed as the
// tray changes it or goes.
class X11TrayHostWatcher final : public TrayHostWatcher
{
    Q_OBJECT
public:
    explicit X11TrayHostWatcher(QObject* parent = nullptr);
    ~X11TrayHostWatcher() override;

    bool isAvailable() const override;
    std::optional<QColor> foreground() const override;

private slots:
    // A host announced itself: appeared() when one is there now.
    void onHostChanged();

private:
    bool hasStatusNotifierHost() const;
    // The window holding the X tray's selection; none when no tray runs.
    xcb_window_t systemTray() const;
    // Follows `tray`'s colours and its end.
    void watchSystemTray(xcb_window_t tray);
    void readXEvents();

    QDBusServiceWatcher m_statusNotifierWatcher;
    xcb_connection_t* m_connection = nullptr;
    xcb_atom_t m_manager = XCB_ATOM_NONE;
    xcb_atom_t m_traySelection = XCB_ATOM_NONE;
    xcb_atom_t m_trayColours = XCB_ATOM_NONE;
    // The tray window whose changes are being followed.
    xcb_window_t m_watchedTray = XCB_WINDOW_NONE;
    QSocketNotifier* m_notifier = nullptr;
};
