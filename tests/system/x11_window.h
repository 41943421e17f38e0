#pragma once

// The window of a program under test, reached from another X client as a window manager or
// another program would reach it.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "sampling/x11/xcb_ptr.h"
#include "tests/support/x_connection.h"

namespace monitor::test {

/// The top-level windows whose _NET_WM_PID is pid, in stacking order.
inline std::vector<xcb_window_t> windowsOfProcess(const XConnection& conn, pid_t pid) {
    xcb_connection_t* c = conn.get();
    const xcb_atom_t wmPid = conn.atom("_NET_WM_PID");
    XcbPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, conn.root()), nullptr));
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < count; ++i) {
        XcbPtr<xcb_get_property_reply_t> owner(xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (owner && xcb_get_property_value_length(owner.get()) == 4 &&
            *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) ==
                static_cast<uint32_t>(pid))
            windows.push_back(children[i]);
    }
    return windows;
}

/// The top-level window whose _NET_WM_PID is pid, or 0.
inline xcb_window_t windowOfProcess(const XConnection& conn, pid_t pid) {
    const std::vector<xcb_window_t> windows = windowsOfProcess(conn, pid);
    return windows.empty() ? 0 : windows.front();
}

/// The title of the program's window (_NET_WM_NAME), empty while it has none.
inline std::string windowTitle(const std::string& display, pid_t pid) {
    const XConnection conn(display);
    std::string title;
    if (!conn.ok()) return title;
    if (const xcb_window_t window = windowOfProcess(conn, pid)) {
        xcb_connection_t* c = conn.get();
        XcbPtr<xcb_get_property_reply_t> name(
            xcb_get_property_reply(c,
                                   xcb_get_property(c, 0, window, conn.atom("_NET_WM_NAME"),
                                                    conn.atom("UTF8_STRING"), 0, 1024),
                                   nullptr));
        if (name)
            title.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                         static_cast<size_t>(xcb_get_property_value_length(name.get())));
    }
    return title;
}

enum class WindowAction { AskToClose, Destroy };

/// Whether the program of pid has its window on the display yet.
inline bool windowShown(const std::string& display, pid_t pid) {
    const XConnection conn(display);
    return conn.ok() && windowOfProcess(conn, pid) != 0;
}

/// Does to the window of pid what a window manager's close button, or another client's
/// XDestroyWindow, does. False while the program has no window yet.
inline bool actOnWindow(const std::string& display, pid_t pid, WindowAction action) {
    const XConnection conn(display);
    if (!conn.ok()) return false;
    xcb_connection_t* c = conn.get();
    const xcb_window_t window = windowOfProcess(conn, pid);
    bool done = false;
    if (window != 0 && action == WindowAction::Destroy) {
        xcb_destroy_window(c, window);
        done = true;
    } else if (window != 0) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = conn.atom("WM_PROTOCOLS");
        event.data.data32[0] = conn.atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        done = true;
    }
    conn.sync();
    return done;
}

}  // namespace monitor::test
