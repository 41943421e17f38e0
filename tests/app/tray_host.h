#pragma once

#include <xcb/xcb.h>

#include <string>

#include "sampling/x11/xcb_ptr.h"

namespace monitor::test {

/// A system tray as far as a tray icon can tell: the owner of the tray selection of screen 0,
/// announced on the root window. Docking requests are left unanswered.
class TrayHost {
public:
    explicit TrayHost(const std::string& display) : m_c(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(m_c) != 0) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        const XcbPtr<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof name - 1, name), nullptr));
        const XcbPtr<xcb_intern_atom_reply_t> manager(
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, 7, "MANAGER"), nullptr));
        if (atom == nullptr || manager == nullptr) return;
        const xcb_window_t window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_c, window, atom->atom, XCB_CURRENT_TIME);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = screen->root;
        event.type = manager->atom;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = atom->atom;
        event.data.data32[2] = window;
        xcb_send_event(m_c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        const XcbPtr<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        m_ok = true;
    }
    ~TrayHost() { xcb_disconnect(m_c); }  // the selection goes with the connection
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;
    bool ok() const { return m_ok; }

private:
    xcb_connection_t* m_c;
    bool m_ok = false;
};

}  // namespace monitor::test
