#pragma once

// A client of its own that draws on the root window, for the benchmarks that change the
// screen under the program: small fills that cost the X server next to nothing, so that no
// screen read of the program waits behind them.

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ambient.h"
#include "engine/controller_record.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/support/x_connection.h"

namespace monitor::bench {

class RootDrawer {
public:
    explicit RootDrawer(const std::string& display) : m_conn(display), m_c(m_conn.get()) {
        if (!m_conn.ok()) {
            m_error = "cannot connect to X display " + display;
            return;
        }
        const xcb_screen_t* screen = m_conn.screen();
        m_root = screen->root;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual)
                    m_masks = {v.data->red_mask, v.data->green_mask, v.data->blue_mask};
            }
        }
        m_gc = xcb_generate_id(m_c);
        xcb_create_gc(m_c, m_gc, m_root, 0, nullptr);
    }
    RootDrawer(const RootDrawer&) = delete;
    RootDrawer& operator=(const RootDrawer&) = delete;

    /// Empty once connected.
    const std::string& error() const { return m_error; }

    /// Fills the rectangles with the colour (0x00BBGGRR) and returns once the server has
    /// drawn them; false when the display is lost.
    bool fill(uint32_t colour, const std::vector<xcb_rectangle_t>& rects) {
        const uint32_t pixel = toMask(colour & 0xFF, m_masks[0]) |
                               toMask((colour >> 8) & 0xFF, m_masks[1]) |
                               toMask((colour >> 16) & 0xFF, m_masks[2]);
        xcb_change_gc(m_c, m_gc, XCB_GC_FOREGROUND, &pixel);
        xcb_poly_fill_rectangle(m_c, m_root, m_gc, static_cast<uint32_t>(rects.size()),
                                rects.data());
        // The reply comes after the server has drawn.
        const XcbPtr<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        return sync != nullptr;
    }

private:
    static uint32_t toMask(uint32_t value8, uint32_t mask) {
        if (mask == 0) return 0;
        const int shift = std::countr_zero(mask);
        return static_cast<uint32_t>((uint64_t{value8} * (mask >> shift) + 127) / 255) << shift;
    }

    test::XConnection m_conn;
    xcb_connection_t* m_c;
    xcb_window_t m_root = 0;
    xcb_gcontext_t m_gc = 0;
    std::array<uint32_t, 3> m_masks{};
    std::string m_error;
};

/// The rows the AUTO tick samples, one pixel high across each zone's rectangle: filling them
/// changes every pixel the sampler reads and little else.
inline std::vector<xcb_rectangle_t> sampledRows(const ControllerRecord& rec) {
    std::vector<xcb_rectangle_t> rows;
    for (size_t z = 0; z < static_cast<size_t>(kZones); ++z) {
        const int width = rec.areaX2[z] - rec.areaX1[z] + 1;
        if (width <= 0) continue;
        for (int y = rec.areaY1[z]; y <= rec.areaY2[z]; y += kAutoYStep) {
            rows.push_back(
                {rec.areaX1[z], static_cast<int16_t>(y), static_cast<uint16_t>(width), 1});
        }
    }
    return rows;
}

/// Redraws spots on the root every 10 ms, in turn in two colours, from a thread and a
/// connection of its own: every 25 ms tick finds the screen changed.
class SpotChanger {
public:
    /// Redraws spots, one 20 x 20 square where the top zone samples unless told otherwise.
    explicit SpotChanger(const std::string& display,
                         std::vector<xcb_rectangle_t> spots = {{630, 0, 20, 20}})
        : m_drawer(display) {
        if (!m_drawer.error().empty()) return;
        m_thread = std::thread([this, spots = std::move(spots)] {
            uint32_t colour = 0x00808080;
            while (!m_stop) {
                colour ^= 0x007F7F7F;
                if (!m_drawer.fill(colour, spots)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~SpotChanger() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    SpotChanger(const SpotChanger&) = delete;
    SpotChanger& operator=(const SpotChanger&) = delete;

private:
    RootDrawer m_drawer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace monitor::bench
