/*
 * Plays a panel's system tray for tests on an X connection of its own. The constructor makes the
 * strip's window but leaves it unmapped. start() maps it, takes the tray selection and announces
 * it. From then on handleEvents() runs from the Qt event loop whenever the socket has data. Dock
 * requests go through embed() into m_icons, destroy and reparent notices drop entries, and
 * layOut() repositions what remains.
 */
#include "support/SystemTray.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Both are compared with, or sent in, the second data word of a client message: the tray opcode
// that asks to dock, and the XEmbed notice that an icon is embedded.
constexpr uint32_t kRequestDock = 0;        // _NET_SYSTEM_TRAY_OPCODE
constexpr uint32_t kEmbeddedNotify = 0;     // _XEMBED
constexpr int kPadding = 4;

// Packs 8-bit channels as 0xRRGGBB for the window's back pixel; the default grey (216, 216, 216)
// gives 0xD8D8D8.
uint32_t pixelOf(const QColor& colour)
{
    return uint32_t(colour.red()) << 16 | uint32_t(colour.green()) << 8 | uint32_t(colour.blue());
}

}  // namespace

SystemTray::SystemTray(const QColor& background, const QRect& geometry)
    : m_connection(xcb_connect(nullptr, nullptr)), m_geometry(geometry)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_window = xcb_generate_id(m_connection);
    // Left alone by the window manager, as a panel's own windows are.
    const uint32_t values[] = {pixelOf(background), 1};
    // The value list follows XCB's order of ascending mask bits: the back pixel first, then
    // override-redirect, whose 1 turns it on. The window stays unmapped until start().
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, int16_t(geometry.x()),
                      int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    m_selection = atom("_NET_SYSTEM_TRAY_S0");
    m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { handleEvents(); });
}

SystemTray::~SystemTray()
{
    // The notifier goes before the connection, so it never watches a closed descriptor; closing
    // the connection lets the server move save-set icons out of the strip.
    m_notifier.reset();
    xcb_disconnect(m_connection);
}

void SystemTray::start()
{
    xcb_map_window(m_connection, m_window);
    xcb_set_selection_owner(m_connection, m_window, m_selection, XCB_CURRENT_TIME);
    // MANAGER goes to the root with the structure-notify mask, where waiting clients listen; its
    // words are the time, the selection atom and the new owner.
    send(m_root, "MANAGER", {XCB_CURRENT_TIME, m_selection, m_window, 0, 0}, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    sync();
}

void SystemTray::nameForeground(const std::optional<QColor>& foreground)
{
    const xcb_atom_t colours = atom("_NET_SYSTEM_TRAY_COLORS");
    if (!foreground) {
        xcb_delete_property(m_connection, m_window, colours);
        sync();
        return;
    }
    // 16 bits a channel.
    const QColor named[] = {*foreground, QColor("#cc0000"), QColor("#f57900"), QColor("#4e9a06")};
    uint32_t values[12];
    for (int i = 0; i < 4; ++i) {
        // rgba64() widens a channel by repeating its byte, so 0x80 becomes 0x8080 (32896); the
        // twelve words are the foreground, error, warning and success triples in that order.
        values[3 * i] = uint32_t(named[i].rgba64().red());
        values[3 * i + 1] = uint32_t(named[i].rgba64().green());
        values[3 * i + 2] = uint32_t(named[i].rgba64().blue());
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, colours, XCB_ATOM_CARDINAL, 32, 12, values);
    sync();
}

QList<xcb_window_t> SystemTray::icons()
{
    // Events read along with a reply wait in the connection's queue unseen
    // by the notifier.
    handleEvents();
    return m_icons;
}

void SystemTray::handleEvents()
{
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // Masking 0x80 clears the flag on events sent by another client, as dock requests are, so
        // they still match XCB_CLIENT_MESSAGE.
        switch (event->response_type & ~0x80) {
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == m_opcode && message->data.data32[1] == kRequestDock) {
                embed(message->data.data32[2]);
                changed = true;
            }
            break;
        }
        // An icon's window can go, or be taken back by its program, which
        // then docks another one.
        case XCB_DESTROY_NOTIFY:
            changed |= m_icons.removeOne(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
            break;
        case XCB_REPARENT_NOTIFY: {
            const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            // The notice of embed()'s own reparent into the strip arrives here too and must not
            // drop the icon.
            if (reparent->parent != m_window)
                changed |= m_icons.removeOne(reparent->window);
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
    if (changed)
        layOut();
}

QImage SystemTray::shown() const
{
    // Window 0 grabs the screen itself, so the image shows whatever is composed there: strip,
    // icons and anything above them.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, m_geometry.x(), m_geometry.y(), m_geometry.width(), m_geometry.height())
        .toImage();
}

int SystemTray::pixelsShownIn(const QColor& colour) const
{
    const QImage image = shown();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += QColor(image.pixel(x, y)).rgb() == colour.rgb();
    return count;
}

void SystemTray::embed(xcb_window_t icon)
{
    // A window gone before it could be followed is no icon; one that goes
    // later says so.
    const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selecting structure-notify first lets the icon's later destroy and reparent notices reach
    // handleEvents(); the checked request returns an error when the window no longer exists.
    if (xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_change_window_attributes_checked(m_connection, icon, XCB_CW_EVENT_MASK, &events))) {
        std::free(error);
        return;
    }
    // The icon outlives the tray, as the icons of a panel that is restarted do.
    xcb_change_save_set(m_connection, XCB_SET_MODE_INSERT, icon);
    xcb_reparent_window(m_connection, icon, m_window, 0, 0);
    xcb_map_window(m_connection, icon);
    // XEmbed version 0.
    send(icon, "_XEMBED", {XCB_CURRENT_TIME, kEmbeddedNotify, 0, m_window, 0}, XCB_EVENT_MASK_NO_EVENT);
    sync();
    // An icon asking again (its program saw the tray change) is embedded again in its place.
    if (!m_icons.contains(icon))
        m_icons.append(icon);
}

void SystemTray::layOut()
{
    // Side by side, square, as high as the strip lets them be.
    const int size = m_geometry.height() - 2 * kPadding;
    for (qsizetype i = 0; i < m_icons.size(); ++i) {
        // With the default 32-pixel height each icon is 24 pixels square and icon i starts at 4 +
        // 28i: 4, 32, 60, 88, 116, so five fit whole in 160 pixels.
        const uint32_t place[] = {uint32_t(kPadding + i * (size + kPadding)), uint32_t(kPadding), uint32_t(size),
                                  uint32_t(size)};
        xcb_configure_window(m_connection, m_icons[i],
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                 | XCB_CONFIG_WINDOW_HEIGHT,
                             place);
    }
    sync();
}

void SystemTray::send(xcb_window_t window, const char* type, const std::array<uint32_t, 5>& data,
                      uint32_t eventMask)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    std::copy(data.begin(), data.end(), message.data.data32);
    // Propagate is false; an empty mask delivers the message to the window's creator, as for the
    // XEmbed notice, while a mask delivers it to clients selecting those events.
    xcb_send_event(m_connection, false, window, eventMask, reinterpret_cast<const char*>(&message));
}

xcb_atom_t SystemTray::atom(const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, false, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void SystemTray::sync()
{
    // Any request with a reply would do: the server answers in order, so the reply follows every
    // earlier request. Events read meanwhile stay queued.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}
