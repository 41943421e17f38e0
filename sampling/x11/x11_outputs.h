#pragma once

#include <optional>
#include <string>

#include "sampling/screen_layout.h"

struct xcb_connection_t;

namespace monitor {

/// The monitors of an X screen as RandR 1.5 reports them, on a connection of its own that is
/// also told when they change. A server without RandR 1.5 reports no monitors.
class X11Outputs {
public:
    /// Connects to display (empty: $DISPLAY) and asks for the notices of RandR changes.
    explicit X11Outputs(const std::string& display = {});
    ~X11Outputs();
    X11Outputs(const X11Outputs&) = delete;
    X11Outputs& operator=(const X11Outputs&) = delete;

    /// False once the connection could not be made or was lost; errorString() says why.
    bool ok() const;
    const std::string& errorString() const { return m_error; }

    /// The root window's size and the monitors on it, asked of the server now; nothing when
    /// the connection is lost.
    std::optional<ScreenLayout> layout();

    /// The connection's descriptor: readable when the server has sent something.
    int fd() const;
    /// Reads every event that has come in; true when one says that the screen or its
    /// monitors changed. Takes what an earlier reply left queued as well, so a notice never
    /// waits for the next one.
    bool takeChanges();

private:
    bool connectionLost();

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    int32_t m_rootWidth = 0;
    int32_t m_rootHeight = 0;
    bool m_monitors = false;   // the server has RandR 1.5 GetMonitors
    uint8_t m_randrEvent = 0;  // the first RandR event code
    std::string m_error;
};

}  // namespace monitor
