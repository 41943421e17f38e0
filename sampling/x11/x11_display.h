#pragma once

#include <cstdint>
#include <string>

namespace monitor {

/// Why the X display cannot be used ("no display: DISPLAY is not set", "cannot open display
/// :99", "display :0.1 has no screen 1"), or an empty text when a connection to it opens on
/// the screen it names. An empty name means $DISPLAY.
std::string probeX11Display(const std::string& name = {});

/// Why a connection to the display name (asked for its screen) failed, in the words above.
std::string x11ConnectionProblem(int connectionError, const std::string& name, int screen);

/// Whether an event from the X connection (an xcb_generic_event_t, as a native event filter
/// receives it) says that the window was destroyed.
bool isDestroyNotifyFor(const void* event, uint32_t window);

/// Whether an XCB connection (an xcb_connection_t, as Qt's X platform hands it out) no longer
/// works: XCB has met an error on it, or the server has closed its end (a client killed, the
/// server gone), which XCB may not have read yet. Reads nothing that XCB would read.
bool x11ConnectionBroken(void* connection);
/// The connection's socket, readable when the server sends or closes.
int x11ConnectionSocket(void* connection);

}  // namespace monitor
