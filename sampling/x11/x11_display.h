#pragma once

#include <cstdint>
#include <string>

namespace monitor {

/// Why the X display cannot be used ("no display: DISPLAY is not set", "cannot open display
/// :99"), or an empty text when a connection to it opens. An empty name means $DISPLAY.
std::string probeX11Display(const std::string& name = {});

/// Whether an event from the X connection (an xcb_generic_event_t, as a native event filter
/// receives it) says that the window was destroyed.
bool isDestroyNotifyFor(const void* event, uint32_t window);

}  // namespace monitor
