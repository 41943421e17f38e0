#pragma once

// The one way the tests and the benchmarks connect to an X server of their own (the
// program's own connections are the capture's).

#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "sampling/x11/xcb_ptr.h"

namespace monitor::test {

/// A connection to the X server of display, closed when it goes. One that failed is an
/// object too: ok() says so, and requests on it fail without harm.
class XConnection {
public:
    explicit XConnection(const std::string& display)
        : m_c(xcb_connect(display.c_str(), &m_screenNumber)) {}
    ~XConnection() { xcb_disconnect(m_c); }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool ok() const { return xcb_connection_has_error(m_c) == 0; }
    xcb_connection_t* get() const { return m_c; }

    /// The screen the display names (":N.S"); nullptr on a failed connection or when the
    /// server has no such screen.
    const xcb_screen_t* screen() const {
        if (!ok()) return nullptr;
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < m_screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        return screens.rem > 0 ? screens.data : nullptr;
    }
    /// The screen's root window; 0 without a screen.
    xcb_window_t root() const { return screen() != nullptr ? screen()->root : 0; }
    int screenNumber() const { return m_screenNumber; }

    /// The atom of name, made unless onlyIfExists; XCB_ATOM_NONE when there is none.
    xcb_atom_t atom(const char* name, bool onlyIfExists = false) const {
        const XcbPtr<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(m_c,
                                  xcb_intern_atom(m_c, onlyIfExists ? 1 : 0,
                                                  static_cast<uint16_t>(std::strlen(name)), name),
                                  nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    /// A round trip: the server has carried out every request sent before. False once the
    /// connection is lost.
    bool sync() const {
        const XcbPtr<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return reply != nullptr;
    }

private:
    int m_screenNumber = 0;
    xcb_connection_t* m_c;
};

}  // namespace monitor::test
