/*
 * Clips a scan's grid to the screen; when one axis misses it, both are cleared, so empty results
 * compare equal.
 */
#include "sampling/x11/grid_clip.h"

#include <algorithm>

namespace monitor::x11 {

ClippedGrid clipGrid(const ScanGrid& grid, int32_t width, int32_t height) {
    ClippedGrid clipped{clipAxis(grid.x1, grid.x2, grid.xStep, width),
                        clipAxis(grid.y1, grid.y2, grid.yStep, height)};
    if (clipped.empty()) clipped = {};
    return clipped;
}

}  // namespace monitor::x11
