#include "sampling/x11/x11_display.h"

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <cerrno>

#include <cstdlib>
#include <string>

namespace monitor {

std::string probeX11Display(const std::string& name) {
    const char* chosen = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    if (chosen == nullptr || *chosen == '\0') return "no display: DISPLAY is not set";
    // Asked for the screen number, the connection also fails when the server has no such
    // screen, which Qt's X platform would otherwise abort on.
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(chosen, &screen);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return x11ConnectionProblem(error, chosen, screen);
}

std::string x11ConnectionProblem(int connectionError, const std::string& name, int screen) {
    if (connectionError == 0) return {};
    if (connectionError == XCB_CONN_CLOSED_INVALID_SCREEN)
        return "display " + name + " has no screen " + std::to_string(screen);
    return "cannot open display " + name;
}

bool isDestroyNotifyFor(const void* event, uint32_t window) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit marks an event sent by another client; it is the same event.
    if ((generic->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    return static_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
}

bool x11ConnectionBroken(void* connection) {
    auto* c = static_cast<xcb_connection_t*>(connection);
    if (xcb_connection_has_error(c) != 0) return true;
    // A peek leaves the bytes to XCB; no byte at all on a readable socket is its end.
    char byte = 0;
    const ssize_t got =
        ::recv(xcb_get_file_descriptor(c), &byte, 1, MSG_PEEK | MSG_DONTWAIT | MSG_NOSIGNAL);
    if (got > 0) return false;
    if (got == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int x11ConnectionSocket(void* connection) {
    return xcb_get_file_descriptor(static_cast<xcb_connection_t*>(connection));
}

}  // namespace monitor
