/*
 * Turns a stepped walk, forward or backward, into an ascending progression clipped to a range, and
 * maps positions back to indices.
 */
#include "sampling/grid_axis.h"

#include <algorithm>

namespace monitor {

std::optional<int64_t> GridAxis::indexOf(int64_t v) const {
    const int64_t d = v - first;
    // Without the sign test, d = -4 at step 4 would pass as index -1.
    if (count == 0 || d < 0 || d % step != 0) return std::nullopt;
    const int64_t k = d / step;
    if (k >= count) return std::nullopt;
    return k;
}

GridAxis clipGridAxis(int32_t from, int32_t to, int32_t step, int32_t lo, int32_t hi) {
    GridAxis axis;
    if (step == 0 || lo >= hi) return axis;
    const int64_t s = step > 0 ? int64_t{step} : -int64_t{step};
    const int64_t span = step > 0 ? int64_t{to} - from : int64_t{from} - to;
    if (span < 0) return axis;
    const int64_t n = span / s + 1;
    // The walk's lowest position: a backward walk ends on it, at whole steps from its start.
    const int64_t low = step > 0 ? int64_t{from} : int64_t{from} - (n - 1) * s;
    // Rounds up: 10 down to 0 by -4 has low 2, so lo 3 gives index 1, position 6.
    const int64_t kStart = low >= lo ? 0 : (int64_t{lo} - low + s - 1) / s;
    const int64_t last = int64_t{hi} - 1;
    // Tested first because division truncates toward zero: last - low = -1 would still count one
    // position.
    const int64_t kEnd = last < low ? 0 : std::min(n, (last - low) / s + 1);
    if (kStart >= kEnd) return axis;
    axis.first = low + kStart * s;
    axis.step = s;
    axis.count = kEnd - kStart;
    return axis;
}

}  // namespace monitor
