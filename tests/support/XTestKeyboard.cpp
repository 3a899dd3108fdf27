/*
 * Posts key events through XTest on an X connection of its own, each followed by a round trip, so
 * the server has handled the event before the call returns. If connecting fails, the object stays
 * usable but empty: it has no root and no symbol table, and keycode() answers 0. grab() and
 * ungrab() play another client holding a key combination.
 */
#include "support/XTestKeyboard.h"

#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xtest.h>

#include "support/EventLoop.h"

XTestKeyboard::XTestKeyboard()
    : m_connection(xcb_connect(nullptr, nullptr))
{
    if (!isConnected())
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_symbols = xcb_key_symbols_alloc(m_connection);
}

XTestKeyboard::~XTestKeyboard()
{
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    xcb_disconnect(m_connection);
}

bool XTestKeyboard::isConnected() const
{
    return !xcb_connection_has_error(m_connection);
}

xcb_keycode_t XTestKeyboard::keycode(xcb_keysym_t keysym) const
{
    if (!m_symbols)
        return 0;
    // XCB returns a malloc'd list of keycodes ended by 0, or null; only the first is used.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
}

void XTestKeyboard::key(xcb_keysym_t keysym, bool down)
{
    keycodeEvent(keycode(keysym), down);
}

void XTestKeyboard::keycodeEvent(xcb_keycode_t code, bool down, uint32_t delayMs)
{
    // The time field carries the delay; the root and coordinates are unused for key events.
    xcb_test_fake_input(m_connection, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, delayMs, XCB_NONE, 0, 0,
                        0);
    sync();
}

void XTestKeyboard::tap(xcb_keysym_t keysym)
{
    key(keysym, true);
    key(keysym, false);
}

void XTestKeyboard::pressCombination(xcb_keycode_t code, int holdMs, const std::function<void()>& pressed)
{
    // Modifiers go down first and come up last, so both the key's press and its release carry
    // Super+Shift.
    key(XK_Super_L, true);
    key(XK_Shift_L, true);
    // A person's presses come milliseconds apart; events posted within one
    // millisecond share their X timestamp, which marks an auto-repeat.
    keycodeEvent(code, true, 2);
    if (pressed)
        pressed();
    if (holdMs)
        spinFor(holdMs);
    keycodeEvent(code, false);
    key(XK_Shift_L, false);
    key(XK_Super_L, false);
}

void XTestKeyboard::sync()
{
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

int XTestKeyboard::grab(xcb_keycode_t code, uint16_t modifiers)
{
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_grab_key_checked(m_connection, 0, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
    // A grab that conflicts with another client's fails with an X error such as BadAccess.
    const int errorCode = error ? error->error_code : 0;
    std::free(error);
    return errorCode;
}

void XTestKeyboard::ungrab(xcb_keycode_t code, uint16_t modifiers)
{
    xcb_ungrab_key(m_connection, code, m_root, modifiers);
    sync();
}
