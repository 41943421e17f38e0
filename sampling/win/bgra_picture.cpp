/*
 * Copies the grid points a Windows picture covers into the grid cache, monitor by monitor, so
 * points between monitors keep the value they had.
 */
#include "sampling/win/bgra_picture.h"

#include <algorithm>
#include <cstring>

namespace monitor::win {

void fillFromBgra(GridCache& cache, const uint8_t* picture, size_t rowBytes,
                  const ScreenRect& pictureArea, const std::vector<ScreenRect>& monitors) {
    const GridAxis& columns = cache.columns();
    const GridAxis& rows = cache.rows();
    if (cache.empty()) return;
    for (const ScreenRect& monitor : monitors) {
        // The points of this monitor (and of the picture): a block of whole rows and columns.
        const ScreenRect part{std::max(monitor.left, pictureArea.left),
                              std::max(monitor.top, pictureArea.top),
                              std::min(monitor.right, pictureArea.right),
                              std::min(monitor.bottom, pictureArea.bottom)};
        const GridAxis cols =
            clipGridAxis(static_cast<int32_t>(columns.first), static_cast<int32_t>(columns.last()),
                         static_cast<int32_t>(columns.step), part.left, part.right);
        const GridAxis partRows =
            clipGridAxis(static_cast<int32_t>(rows.first), static_cast<int32_t>(rows.last()),
                         static_cast<int32_t>(rows.step), part.top, part.bottom);
        if (cols.count == 0 || partRows.count == 0) continue;
        // Where this monitor's points begin in the cache row: with a grid from 10 in steps of 5, a
        // first column of 100 gives index 18. A negative step works too, as both differences are
        // then negative.
        const int64_t firstColumn = (cols.first - columns.first) / columns.step;
        for (int64_t j = 0; j < partRows.count; ++j) {
            const int64_t y = partRows.first + j * partRows.step;
            // Screen coordinates can be negative left of or above the primary monitor; clipping to
            // pictureArea keeps this difference from going below zero before the cast.
            const uint8_t* line = picture + static_cast<size_t>(y - pictureArea.top) * rowBytes;
            PixelColour* out = cache.row((y - rows.first) / rows.step) + firstColumn;
            for (int64_t i = 0; i < cols.count; ++i) {
                uint32_t bgra = 0;
                const int64_t x = cols.first + i * cols.step;
                std::memcpy(&bgra, line + static_cast<size_t>(x - pictureArea.left) * 4,
                            sizeof bgra);
                // The top byte is dropped, 0xFF112233 becoming 0x00332211, so no pixel read can
                // equal kReadFailed.
                out[i] = colourFromBgra(bgra);
            }
        }
    }
}

}  // namespace monitor::win
