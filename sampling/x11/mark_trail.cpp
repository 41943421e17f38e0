#include "sampling/x11/mark_trail.h"

#include <algorithm>

#include "sampling/x11/x11_connection.h"
#include "sampling/x11/xcb_ptr.h"

namespace monitor::x11 {

namespace {

/// Marks are only painted at X coordinates, so a bound far outside them can be brought in.
int32_t inRange(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, -2, int64_t{kMaxCoordinate} + 2));
}

}  // namespace

void MarkTrail::beginScan(const ScanGrid& grid) {
    // Whatever the direction of the steps, the grid's points lie between its bounds, and the
    // marks one pixel around them.
    m_scan = ScreenRect{inRange(int64_t{std::min(grid.x1, grid.x2)} - 1),
                        inRange(int64_t{std::min(grid.y1, grid.y2)} - 1),
                        inRange(int64_t{std::max(grid.x1, grid.x2)} + 2),
                        inRange(int64_t{std::max(grid.y1, grid.y2)} + 2)};
    m_scanKept = false;
}

void MarkTrail::add(int32_t x, int32_t y) {
    const ScreenRect point{x, y, x + 1, y + 1};
    if (!m_scan.meets(point)) {
        m_strays.add(point);
        return;
    }
    if (m_scanKept) return;
    m_scanKept = true;
    if (std::find(m_boxes.begin(), m_boxes.end(), m_scan) != m_boxes.end()) return;
    if (m_boxes.size() == kMostBoxes) {
        ScreenRect all;
        for (const ScreenRect& b : m_boxes) all.add(b);
        m_boxes.assign(1, all);
    }
    m_boxes.push_back(m_scan);
}

std::vector<ScreenRect> MarkTrail::boxes() const {
    std::vector<ScreenRect> all = m_boxes;
    if (!m_strays.empty()) all.push_back(m_strays);
    return all;
}

void MarkTrail::forget() {
    m_boxes.clear();
    m_strays = {};
    m_scanKept = false;
}

void MarkTrail::repaint(xcb_connection_t* c, xcb_window_t root, int32_t width, int32_t height) {
    const std::vector<ScreenRect> all = boxes();
    forget();
    if (xcb_connection_has_error(c) != 0) return;
    const ScreenRect screen{0, 0, width, height};
    bool sent = false;
    for (const ScreenRect& box : all) {
        const ScreenRect on{std::max(box.left, screen.left), std::max(box.top, screen.top),
                            std::min(box.right, screen.right), std::min(box.bottom, screen.bottom)};
        if (on.empty() || on.right > kMaxCoordinate || on.bottom > kMaxCoordinate) continue;
        const xcb_window_t cover = xcb_generate_id(c);
        // No background: mapped, it paints nothing; gone, it leaves what lay beneath it to be
        // drawn again, the root by the server with its background, windows by their owners.
        // Override-redirect keeps a window manager from framing or moving it.
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, root, static_cast<int16_t>(on.left),
                          static_cast<int16_t>(on.top), static_cast<uint16_t>(on.width()),
                          static_cast<uint16_t>(on.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(c, cover);
        xcb_destroy_window(c, cover);
        sent = true;
    }
    if (!sent) return;
    // The root is repainted by the time the server answers.
    const XcbPtr<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace monitor::x11
