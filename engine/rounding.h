#pragma once

#include <cmath>
#include <cstdint>

namespace monitor {

/// A computed real stored into a 16-bit integer: nearest, ties to even (0.5 -> 0, 2.5 -> 2).
/// The callers guarantee the result fits.
inline int16_t roundHalfEven16(double v) {
    // nearbyint follows the current rounding mode, which this program never changes from
    // round-to-nearest-even.
    return static_cast<int16_t>(std::nearbyint(v));
}

}  // namespace monitor
