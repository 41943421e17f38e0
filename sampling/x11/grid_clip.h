#pragma once

#include <cstdint>
#include <optional>

#include "sampling/screen_capture.h"

namespace monitor::x11 {

/// Sampled positions along one axis, on the screen: first, first + step, ..., count of
/// them, step > 0. Empty when count is 0.
struct Axis {
    int64_t first = 0;
    int64_t step = 1;
    int64_t count = 0;

    /// The index of position v, or nothing when v is not one of the positions.
    std::optional<int64_t> indexOf(int64_t v) const;
    int64_t last() const { return first + (count - 1) * step; }
    bool operator==(const Axis&) const = default;
};

/// The sampled positions from..to (inclusive, in the direction of step) that lie in
/// 0..limit-1, as an ascending progression. A zero step samples nothing.
Axis clipAxis(int32_t from, int32_t to, int32_t step, int32_t limit);

/// The grid points of a scan that lie on a screen of width x height.
struct ClippedGrid {
    Axis columns;
    Axis rows;

    bool empty() const { return columns.count == 0 || rows.count == 0; }
    int64_t points() const { return columns.count * rows.count; }
    bool operator==(const ClippedGrid&) const = default;
};

ClippedGrid clipGrid(const ScanGrid& grid, int32_t width, int32_t height);

}  // namespace monitor::x11
