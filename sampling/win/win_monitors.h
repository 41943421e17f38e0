#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "sampling/screen_layout.h"
#include "sampling/win/grid_cache.h"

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
/// coordinates: a monitor left of the primary one has a negative x.
class WinMonitors {
public:
    WinMonitors();
    ~WinMonitors();
    WinMonitors(const WinMonitors&) = delete;
    WinMonitors& operator=(const WinMonitors&) = delete;

    /// The virtual screen's size and the monitors on it, asked of the system now.
    ScreenLayout layout() const;
    /// handler runs from the message loop whenever the system says that the displays changed
    /// (WM_DISPLAYCHANGE); an empty one stops that.
    void setChangeHandler(std::function<void()> handler);

private:
    std::function<void()> m_handler;
    std::unique_ptr<HiddenWindow> m_window;  // made when a handler is first set
};

}  // namespace monitor::win
