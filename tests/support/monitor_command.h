#pragma once

#include <string>
#include <vector>

namespace monitor::test {

/// The environment of a monitor child on display: the xcb platform, no port from outside,
/// and no Wayland session around it, so that AUTO reads that display.
inline std::vector<std::string> monitorEnvironment(const std::string& display) {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "MONITOR_PORT", "WAYLAND_DISPLAY",
            "XDG_SESSION_TYPE"};
}

/// The environment of a monitor child without a display: the offscreen platform, no port
/// from outside, no X server and no Wayland session, so that AUTO has no screen to read.
inline std::vector<std::string> offscreenEnvironment() {
    return {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT", "WAYLAND_DISPLAY",
            "XDG_SESSION_TYPE"};
}

/// The monitor binary on port in mode, failures on stderr only.
inline std::vector<std::string> monitorArguments(const std::string& binary, const std::string& port,
                                                 const std::string& mode) {
    return {binary, "--port", port, "--mode", mode, "--no-dialog"};
}

}  // namespace monitor::test
