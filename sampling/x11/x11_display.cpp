#include "sampling/x11/x11_display.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace monitor {

std::string probeX11Display(const std::string& name) {
    const char* chosen = name.empty() ? std::getenv("DISPLAY") : name.c_str();
    if (chosen == nullptr || *chosen == '\0') return "no display: DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(chosen, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return std::string("cannot open display ") + chosen;
    return {};
}

bool isDestroyNotifyFor(const void* event, uint32_t window) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit marks an event sent by another client; it is the same event.
    if ((generic->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    return static_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
}

}  // namespace monitor
