#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"

namespace monitor::x11 {

/// Where marks were painted on the screen, as a few boxes, and the repaint that takes them
/// away again. The marks of a scan lie around its grid points, so each scan's grid, widened
/// by a pixel, is one box; a mark outside any scan widens a box of strays.
class MarkTrail {
public:
    /// A scan over grid begins: the marks that follow lie in its box.
    void beginScan(const ScanGrid& grid);
    /// A mark painted at (x, y).
    void add(int32_t x, int32_t y);
    bool empty() const { return m_boxes.empty() && m_strays.empty(); }
    /// The boxes that hold every mark painted since the last repaint.
    std::vector<ScreenRect> boxes() const;

    /// Repaints the boxes on the root window of connection, and forgets them. Every window
    /// there draws itself again and the root shows its own background, as when a window that
    /// covered them goes away: a window with no background of its own is mapped over each
    /// box and destroyed, so nothing flickers. Waits until the server has done it; on a
    /// connection that no longer works the boxes are only forgotten.
    void repaint(xcb_connection_t* connection, xcb_window_t root, int32_t width, int32_t height);
    /// Forgets the boxes without repainting (the screen they were on is gone).
    void forget();

private:
    // More boxes than this are joined into one: ticks walk the same three grids over and
    // over, so only areas typed anew add boxes.
    static constexpr size_t kMostBoxes = 16;

    ScreenRect m_scan;  // the current scan's grid, widened by a pixel
    bool m_scanKept = false;
    std::vector<ScreenRect> m_boxes;
    ScreenRect m_strays;
};

}  // namespace monitor::x11
