#pragma once

#include <utility>
#include <vector>

#include "sampling/screen_capture.h"

namespace monitor::test {

/// The grid points of g as the sampler walks them.
inline std::vector<std::pair<int, int>> gridPoints(const ScanGrid& g) {
    std::vector<std::pair<int, int>> points;
    if (g.xStep == 0 || g.yStep == 0) return points;
    for (int y = g.y1; g.yStep > 0 ? y <= g.y2 : y >= g.y2; y += g.yStep)
        for (int x = g.x1; g.xStep > 0 ? x <= g.x2 : x >= g.x2; x += g.xStep)
            points.emplace_back(x, y);
    return points;
}

}  // namespace monitor::test
