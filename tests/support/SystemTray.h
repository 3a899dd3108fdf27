#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSocketNotifier>
#include <array>
#include <memory>
#include <optional>
#include <xcb/xcb.h>

// An X system tray as a panel provides one: a strip of a plain colour that
// takes the tray selection of screen 0, announces itself to the root window,
// embeds the icons that ask to dock (XEmbed) side by side, and may name the
// colour its icons' glyphs should take, as panels do for symbolic icons
// (_NET_SYSTEM_TRAY_COLORS). It names no visual of its own, so an icon
// draws over the strip's colour. A client of its own, which handles the
// icons' requests as they come while the event loop runs.
class SystemTray
{
public:
    // `geometry`: where the strip shows on the root window once started.
    explicit SystemTray(const QColor& background = QColor(0xd8, 0xd8, 0xd8), const QRect& geometry = {0, 0, 160, 32});
    ~SystemTray();
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    // Shows the strip, takes the selection and announces the tray.
    void start();
    // Names `foreground` as the glyphs' colour (beside fixed error, warning
    // and success colours), or takes the colours away.
    void nameForeground(const std::optional<QColor>& foreground);
    // The icons it holds: those that asked to dock and have not gone.
    QList<xcb_window_t> icons();
    // The strip as the screen shows it, icons and all.
    QImage shown() const;
    // How many of the strip's pixels the screen shows in `colour`.
    int pixelsShownIn(const QColor& colour) const;

private:
    // Embeds the icons that ask to, drops those that go.
    void handleEvents();
    void embed(xcb_window_t icon);
    // Places the icons side by side.
    void layOut();
    // A client message of `type` about `window`, sent to it.
    void send(xcb_window_t window, const char* type, const std::array<uint32_t, 5>& data, uint32_t eventMask);
    xcb_atom_t atom(const char* name);
    // Round trip: the server has handled everything sent so far.
    void sync();

    xcb_connection_t* m_connection;
    QRect m_geometry;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    xcb_atom_t m_opcode = XCB_ATOM_NONE;
    QList<xcb_window_t> m_icons;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
