#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sampling/grid_cache.h"
#include "sampling/screen_geometry.h"

namespace monitor::win {

class HiddenWindow;

/// The virtual screen and the rectangles of its monitors, asked of the system now.
struct DesktopRects {
    ScreenRect virtualScreen;
    std::vector<ScreenRect> monitors;
};
DesktopRects desktopRects();

/// The monitors of the Windows desktop as EnumDisplayMonitors reports them, named as the
/// system names their devices without the "\\.\" prefix (DISPLAY1), in virtual-screen
/// coordinates: a monitor left of the primary one has a negative x. Changes come as
/// WM_DISPLAYCHANGE to a top-level window of its own.
class WinGeometry final : public ScreenGeometry {
public:
    WinGeometry();
    ~WinGeometry() override;
    WinGeometry(const WinGeometry&) = delete;
    WinGeometry& operator=(const WinGeometry&) = delete;

    /// The virtual screen's size and the monitors on it; the system always has them.
    std::optional<ScreenLayout> layout() override;
    std::string errorString() const override { return m_error; }
    /// Needs a message loop on this thread (Qt's, or a test's).
    void watch(Changed changed, Lost lost) override;

private:
    Changed m_changed;
    std::unique_ptr<HiddenWindow> m_window;  // made when the watch begins
    std::string m_error;
};

}  // namespace monitor::win
