#pragma once

#include <string>

namespace monitor {

/// Why the Wayland display a Wayland client would connect to cannot be reached ("no Wayland
/// display: XDG_RUNTIME_DIR is not set", "cannot connect to Wayland display wayland-0
/// (/run/user/1000/wayland-0): No such file or directory"), or an empty text when its socket
/// takes a connection. The display is found as the Wayland client library finds it: a socket
/// handed over in $WAYLAND_SOCKET, else $WAYLAND_DISPLAY (wayland-0 when unset), a name in
/// $XDG_RUNTIME_DIR or an absolute path.
std::string probeWaylandDisplay();

}  // namespace monitor
