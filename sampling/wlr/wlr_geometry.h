#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sampling/screen_geometry.h"

namespace monitor {

namespace wlr {
class Connection;
}

/// The outputs of a Wayland compositor by their names (wl_output or xdg-output), placed and
/// sized in the desktop's logical coordinates, as WlrScreenCapture reads them; told on a
/// connection of their own, opened at the first look.
class WlrGeometry final : public ScreenGeometry {
public:
    /// display empty: $WAYLAND_DISPLAY.
    explicit WlrGeometry(std::string display = {});
    ~WlrGeometry() override;
    WlrGeometry(const WlrGeometry&) = delete;
    WlrGeometry& operator=(const WlrGeometry&) = delete;

    std::optional<ScreenLayout> layout() override;
    std::string errorString() const override;
    /// Needs the application's event loop: the connection's descriptor is watched on it.
    void watch(Changed changed, Lost lost) override;

private:
    wlr::Connection& connection();

    std::string m_display;
    std::unique_ptr<wlr::Connection> m_connection;
    Changed m_changed;
    Lost m_lost;
};

}  // namespace monitor
