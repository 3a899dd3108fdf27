/*
 * Tracks whether a tray host exists in two ways. One is the session bus: the StatusNotifierWatcher
 * service registering, and its StatusNotifierHostRegistered signal. The other, where Qt runs on X,
 * is the owner of the _NET_SYSTEM_TRAY_S selection for the screen, watched on a second xcb
 * connection whose socket a QSocketNotifier reads. readXEvents follows the tray window, calls
 * onHostChanged when a new tray starts, and emits foregroundChanged when its colours may differ.
 * foreground reads those colours from whichever window owns the selection at that moment.
 */
#include "platform/x11/X11TrayHostWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>

#include "platform/x11/X11Connection.h"

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name)
{
    // A blocking round trip; an error gives no reply and the atom is NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}

X11TrayHostWatcher::X11TrayHostWatcher(QObject* parent)
    : TrayHostWatcher(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus only the X route is watched.
    if (bus.isConnected()) {
        m_statusNotifierWatcher.setConnection(bus);
        m_statusNotifierWatcher.addWatchedService(kWatcherService);
        m_statusNotifierWatcher.setWatchMode(QDBusServiceWatcher::WatchForRegistration);
        connect(&m_statusNotifierWatcher, &QDBusServiceWatcher::serviceRegistered, this,
                &X11TrayHostWatcher::onHostChanged);
        bus.connect(kWatcherService, kWatcherPath, kWatcherService,
                    QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostChanged()));
    }

    // Only where Qt itself runs on X: elsewhere an X tray could not take the icon.
    if (const auto x = X11Connection::fromQt()) {
        int screenNumber = 0;
        // A connection of its own, so its events come only to readXEvents.
        m_connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect returns a connection object even on error, and it must still be
        // disconnected.
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        } else {
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
            // Steps to the default screen, stopping at the last screen there is.
            for (int i = 0; i < screenNumber && it.rem > 1; ++i)
                xcb_screen_next(&it);
            // A tray announces itself with a MANAGER message to the root
            // window, delivered to every client that selects structure
            // changes there.
            const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(m_connection, it.data->root, XCB_CW_EVENT_MASK, &events);
            m_manager = internAtom(m_connection, "MANAGER");
            // E.g. screen 0 gives _NET_SYSTEM_TRAY_S0.
            m_traySelection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
            m_trayColours = internAtom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
            // Starts following a tray that is already running, if there is one.
            watchSystemTray(systemTray());
            xcb_flush(m_connection);
            // Reads X events as they arrive on the connection's socket.
            m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &X11TrayHostWatcher::readXEvents);
        }
    }
}

X11TrayHostWatcher::~X11TrayHostWatcher()
{
    // Deleted before disconnecting, so it never watches a closed socket.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11TrayHostWatcher::isAvailable() const
{
    // The bus is asked first, then the X selection; either one suffices.
    return hasStatusNotifierHost() || systemTray() != XCB_WINDOW_NONE;
}

std::optional<QColor> X11TrayHostWatcher::foreground() const
{
    // Asks the current selection owner afresh rather than using m_watchedTray.
    const xcb_window_t tray = systemTray();
    if (tray == XCB_WINDOW_NONE)
        return std::nullopt;
    // Foreground, error, warning and success, each as 16-bit red, green and blue.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, false, tray, m_trayColours, XCB_ATOM_CARDINAL, 0, 12),
        nullptr);
    std::optional<QColor> colour;
    // 32-bit items with at least three values; each holds a 16-bit channel, e.g. 0xffff, 0, 0
    // gives opaque red.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 3 * 4) {
        const auto* rgb = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        colour = QColor(QRgba64::fromRgba64(quint16(rgb[0]), quint16(rgb[1]), quint16(rgb[2]), 0xffff));
    }
    std::free(reply);
    return colour;
}

bool X11TrayHostWatcher::hasStatusNotifierHost() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    // A watcher without a host shows nothing.
    QDBusInterface watcher(kWatcherService, kWatcherPath, kWatcherService, bus);
    // A blocking D-Bus property read.
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

xcb_window_t X11TrayHostWatcher::systemTray() const
{
    if (!m_connection)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_traySelection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return owner;
}

void X11TrayHostWatcher::watchSystemTray(xcb_window_t tray)
{
    // Stores NONE too, so the destroy and property checks no longer match an old tray.
    m_watchedTray = tray;
    if (tray == XCB_WINDOW_NONE)
        return;
    // Property changes carry colour updates; structure events report the window's destruction.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, tray, XCB_CW_EVENT_MASK, &events);
}

void X11TrayHostWatcher::readXEvents()
{
    bool trayStarted = false;
    bool coloursChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The high bit marks events sent by another client, as MANAGER messages are, so it is
        // masked off.
        switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // The second value is the selection announced and the third the new owner window.
            if (message->type == m_manager && message->data.data32[1] == m_traySelection) {
                trayStarted = true;
                watchSystemTray(message->data.data32[2]);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            coloursChanged |= notify->window == m_watchedTray && notify->atom == m_trayColours;
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // The tray going away changes foreground to none.
            if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == m_watchedTray) {
                m_watchedTray = XCB_WINDOW_NONE;
                coloursChanged = true;
            }
            break;
        default:
            break;
        }
        std::free(event);
    }
    // A broken connection stops the notifier, which would otherwise keep firing on a dead socket.
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
    // Sends the event-mask change watchSystemTray queued.
    xcb_flush(m_connection);
    // After the loop, so one batch of events gives at most one appeared.
    if (trayStarted)
        onHostChanged();
    if (trayStarted || coloursChanged)
        emit foregroundChanged();
}

void X11TrayHostWatcher::onHostChanged()
{
    // A watcher registering with no host yet, or a tray gone again, emits nothing.
    if (isAvailable())
        emit appeared();
}
