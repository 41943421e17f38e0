#pragma once

#include <cstdint>
#include <optional>

namespace monitor {

/// Sampled positions along one axis of the screen: first, first + step, ..., count of them,
/// step > 0. Empty when count is 0.
struct GridAxis {
    int64_t first = 0;
    int64_t step = 1;
    int64_t count = 0;

    /// The index of position v, or nothing when v is not one of the positions.
    std::optional<int64_t> indexOf(int64_t v) const;
    int64_t last() const { return first + (count - 1) * step; }
    bool operator==(const GridAxis&) const = default;
};

/// The positions from, from + step, ... not past to (in the direction of step) that lie in
/// lo..hi-1, as an ascending progression. A zero step gives none.
GridAxis clipGridAxis(int32_t from, int32_t to, int32_t step, int32_t lo, int32_t hi);

}  // namespace monitor
