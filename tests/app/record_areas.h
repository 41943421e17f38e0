#pragma once

#include <array>
#include <cstdint>

#include "engine/controller_record.h"

namespace monitor::test {

/// The twelve scan-area bounds of the record, zone by zone: x1, x2, y1, y2.
inline std::array<int16_t, 12> areasOf(const ControllerRecord& rec) {
    std::array<int16_t, 12> a{};
    for (int z = 0; z < 3; ++z) {
        a[4 * z] = rec.areaX1[z];
        a[4 * z + 1] = rec.areaX2[z];
        a[4 * z + 2] = rec.areaY1[z];
        a[4 * z + 3] = rec.areaY2[z];
    }
    return a;
}

}  // namespace monitor::test
