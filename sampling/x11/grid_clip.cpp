#include "sampling/x11/grid_clip.h"

#include <algorithm>

namespace monitor::x11 {

std::optional<int64_t> Axis::indexOf(int64_t v) const {
    const int64_t d = v - first;
    if (count == 0 || d < 0 || d % step != 0) return std::nullopt;
    const int64_t k = d / step;
    if (k >= count) return std::nullopt;
    return k;
}

Axis clipAxis(int32_t from, int32_t to, int32_t step, int32_t limit) {
    Axis axis;
    if (step == 0 || limit <= 0) return axis;
    const int64_t s = step > 0 ? int64_t{step} : -int64_t{step};
    const int64_t span = step > 0 ? int64_t{to} - from : int64_t{from} - to;
    if (span < 0) return axis;
    const int64_t n = span / s + 1;
    // The walk's lowest position: a backward walk ends on it, at whole steps from its start.
    const int64_t lo = step > 0 ? int64_t{from} : int64_t{from} - (n - 1) * s;

    const int64_t kStart = lo >= 0 ? 0 : (-lo + s - 1) / s;
    const int64_t last = int64_t{limit} - 1;
    const int64_t kEnd = last < lo ? 0 : std::min(n, (last - lo) / s + 1);
    if (kStart >= kEnd) return axis;
    axis.first = lo + kStart * s;
    axis.step = s;
    axis.count = kEnd - kStart;
    return axis;
}

ClippedGrid clipGrid(const ScanGrid& grid, int32_t width, int32_t height) {
    ClippedGrid clipped{clipAxis(grid.x1, grid.x2, grid.xStep, width),
                        clipAxis(grid.y1, grid.y2, grid.yStep, height)};
    if (clipped.empty()) clipped = {};
    return clipped;
}

}  // namespace monitor::x11
