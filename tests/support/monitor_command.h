#pragma once

#include <string>
#include <vector>

namespace monitor::test {

/// A session bus address that leads nowhere: a test's monitor is not the session's one
/// instance, nor handed over to another test's.
inline const char* const kNoBusAddress = "unix:path=/nonexistent/bus";
inline const char* const kNoSessionBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus";

/// The environment of a monitor child on display: the xcb platform, no port from outside,
/// no Wayland session around it, so that AUTO reads that display, and no session bus.
inline std::vector<std::string> monitorEnvironment(const std::string& display) {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "MONITOR_PORT", "WAYLAND_DISPLAY",
            "XDG_SESSION_TYPE", kNoSessionBus};
}

/// The environment of a monitor child without a display: the offscreen platform, no port
/// from outside, no X server and no Wayland session, so that AUTO has no screen to read; no session bus, so
/// each run is an instance of its own.
inline std::vector<std::string> offscreenEnvironment() {
    return {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT", "WAYLAND_DISPLAY",
            "XDG_SESSION_TYPE", kNoSessionBus};
}

/// The monitor binary on port in mode, failures on stderr only.
inline std::vector<std::string> monitorArguments(const std::string& binary, const std::string& port,
                                                 const std::string& mode) {
    return {binary, "--port", port, "--mode", mode, "--no-dialog"};
}

}  // namespace monitor::test
