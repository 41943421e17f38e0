#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "sampling/grid_axis.h"
#include "sampling/screen_capture.h"

namespace monitor::x11 {

using Axis = GridAxis;

/// The sampled positions from..to (inclusive, in the direction of step) that lie in
/// 0..limit-1, as an ascending progression. A zero step samples nothing.
inline Axis clipAxis(int32_t from, int32_t to, int32_t step, int32_t limit) {
    return clipGridAxis(from, to, step, 0, limit);
}

/// The grid points of a scan that lie on a screen of width x height.
struct ClippedGrid {
    Axis columns;
    Axis rows;

    bool empty() const { return columns.count == 0 || rows.count == 0; }
    int64_t points() const { return columns.count * rows.count; }
    bool operator==(const ClippedGrid&) const = default;
};

ClippedGrid clipGrid(const ScanGrid& grid, int32_t width, int32_t height);

/// A rectangle of the screen, bounds exclusive; empty when x1 >= x2 or y1 >= y2.
struct Box {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;

    bool empty() const { return x1 >= x2 || y1 >= y2; }
    bool meets(const Box& o) const {
        return !empty() && !o.empty() && x1 < o.x2 && o.x1 < x2 && y1 < o.y2 && o.y1 < y2;
    }
    void add(const Box& o) {
        if (o.empty()) return;
        if (empty()) {
            *this = o;
            return;
        }
        x1 = std::min(x1, o.x1);
        y1 = std::min(y1, o.y1);
        x2 = std::max(x2, o.x2);
        y2 = std::max(y2, o.y2);
    }
};

}  // namespace monitor::x11
