#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"
#include "sampling/x11/pixel_format.h"

namespace monitor::x11 {

// What of a grid cache is X11's alone: how its images unpack, and a tick's three fetches.

/// Converts rowCount rows of a ZPixmap image into the values of cache's rows from firstRow
/// on: a row's k-th point is at image + r * stride + k * pointBytes.
inline void unpackRows(GridCache& cache, const PixelFormat& format, const uint8_t* image,
                       size_t stride, size_t pointBytes, int64_t firstRow, int64_t rowCount) {
    const int64_t columns = cache.columns().count;
    for (int64_t r = 0; r < rowCount; ++r) {
        const uint8_t* line = image + static_cast<size_t>(r) * stride;
        PixelColour* out = cache.row(firstRow + r);
        for (int64_t k = 0; k < columns; ++k) {
            out[k] = format.convert(line + static_cast<size_t>(k) * pointBytes);
        }
    }
}

/// The three zones' grids as a tick fetched them. Each zone's fetch serves one scan of its
/// grid per tick; while nothing is drawn on its area, a later tick can reuse it.
struct TickFetch {
    bool valid = false;
    std::array<ScanGrid, 3> grids{};
    std::array<GridCache, 3> zones;
    std::array<bool, 3> served{};
    int32_t width = 0;  // the screen size it was fetched on
    int32_t height = 0;

    /// The zone that serves a scan of grid on a width x height screen, now marked served;
    /// nothing when none is left.
    GridCache* serve(const ScanGrid& grid, int32_t screenWidth, int32_t screenHeight) {
        if (!valid || width != screenWidth || height != screenHeight) return nullptr;
        for (size_t z = 0; z < grids.size(); ++z) {
            if (served[z] || !(grids[z] == grid)) continue;
            served[z] = true;
            return &zones[z];
        }
        return nullptr;
    }
};

}  // namespace monitor::x11
