#pragma once

// The window of a program under test, reached from another X client as a window manager or
// another program would reach it.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "sampling/x11/xcb_ptr.h"

namespace monitor::test {

inline xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

/// The top-level window whose _NET_WM_PID is pid, or 0.
inline xcb_window_t windowOfProcess(xcb_connection_t* c, pid_t pid) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t wmPid = atomNamed(c, "_NET_WM_PID");
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
    for (int i = 0; i < count; ++i) {
        XcbPtr<xcb_get_property_reply_t> owner(xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (owner && xcb_get_property_value_length(owner.get()) == 4 &&
            *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) ==
                static_cast<uint32_t>(pid))
            return children[i];
    }
    return 0;
}

/// The title of the program's window (_NET_WM_NAME), empty while it has none.
inline std::string windowTitle(const std::string& display, pid_t pid) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    std::string title;
    if (xcb_connection_has_error(c) == 0) {
        if (const xcb_window_t window = windowOfProcess(c, pid)) {
            XcbPtr<xcb_get_property_reply_t> name(
                xcb_get_property_reply(c,
                                       xcb_get_property(c, 0, window, atomNamed(c, "_NET_WM_NAME"),
                                                        atomNamed(c, "UTF8_STRING"), 0, 1024),
                                       nullptr));
            if (name)
                title.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                             static_cast<size_t>(xcb_get_property_value_length(name.get())));
        }
    }
    xcb_disconnect(c);
    return title;
}

enum class WindowAction { AskToClose, Destroy };

/// Whether the program of pid has its window on the display yet.
inline bool windowShown(const std::string& display, pid_t pid) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const bool shown = xcb_connection_has_error(c) == 0 && windowOfProcess(c, pid) != 0;
    xcb_disconnect(c);
    return shown;
}

/// Does to the window of pid what a window manager's close button, or another client's
/// XDestroyWindow, does. False while the program has no window yet.
inline bool actOnWindow(const std::string& display, pid_t pid, WindowAction action) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    bool done = false;
    if (xcb_connection_has_error(c) == 0) {
        const xcb_window_t window = windowOfProcess(c, pid);
        if (window != 0 && action == WindowAction::Destroy) {
            xcb_destroy_window(c, window);
            done = true;
        } else if (window != 0) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = atomNamed(c, "WM_PROTOCOLS");
            event.data.data32[0] = atomNamed(c, "WM_DELETE_WINDOW");
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&event));
            done = true;
        }
        XcbPtr<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
    return done;
}

}  // namespace monitor::test
