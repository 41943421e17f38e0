#pragma once

#include <xcb/xcb.h>

#include <string>

#include "tests/support/x_connection.h"

namespace monitor::test {

/// A system tray as far as a tray icon can tell: the owner of the tray selection of screen 0,
/// announced on the root window. Docking requests are left unanswered.
class TrayHost {
public:
    explicit TrayHost(const std::string& display) : m_conn(display) {
        if (!m_conn.ok()) return;
        xcb_connection_t* c = m_conn.get();
        const xcb_window_t root = m_conn.root();
        const xcb_atom_t tray = m_conn.atom("_NET_SYSTEM_TRAY_S0");
        const xcb_atom_t manager = m_conn.atom("MANAGER");
        if (tray == XCB_ATOM_NONE || manager == XCB_ATOM_NONE) return;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, window, tray, XCB_CURRENT_TIME);
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = root;
        event.type = manager;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = tray;
        event.data.data32[2] = window;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        m_conn.sync();
        m_ok = true;
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;
    bool ok() const { return m_ok; }

private:
    XConnection m_conn;  // the selection goes with the connection
    bool m_ok = false;
};

}  // namespace monitor::test
