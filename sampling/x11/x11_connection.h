#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "sampling/x11/pixel_format.h"

namespace monitor::x11 {

/// X coordinates are 16-bit; a larger root could not be addressed anyway.
constexpr int32_t kMaxCoordinate = 32767;

/// The display as the user would name it in a message: the name, else $DISPLAY.
std::string shownDisplay(const std::string& displayName);
/// "X error 8 (request 130.4)".
std::string xErrorText(const xcb_generic_error_t& e);
/// Why a checked request failed: its error, or "connection lost" when none came back.
std::string failureText(const xcb_generic_error_t* e);

/// One connection to an X display, with the root window of its screen, the pixel format of
/// the root's visual and a graphics context for copies and marks. Disconnects when it goes.
class Connection {
public:
    /// Connects to displayName (empty: $DISPLAY) and asks to be told of the root's size;
    /// nothing, with error set, when the screen cannot be read or drawn on.
    static std::optional<Connection> open(const std::string& displayName, std::string& error);

    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    bool usable() const { return xcb_connection_has_error(m_connection) == 0; }
    bool onScreen(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    /// Takes the root's new size from a ConfigureNotify; true when the event was the root's
    /// and the size changed.
    bool takeResize(const xcb_configure_notify_event_t& event);

    xcb_window_t root = 0;
    xcb_visualid_t rootVisual = 0;
    uint8_t depth = 0;
    int32_t width = 0;  // the root's size, followed through ConfigureNotify
    int32_t height = 0;
    PixelFormat format;
    xcb_gcontext_t gc = 0;

private:
    explicit Connection(xcb_connection_t* connection) : m_connection(connection) {}

    xcb_connection_t* m_connection = nullptr;
};

}  // namespace monitor::x11
