#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"
#include "sampling/x11/pixel_format.h"
#include "sampling/x11/render_grid.h"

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

/// Converts the block's points of a ZPixmap image into cache's values: the block's point
/// (column + k, row + r) is at image + r * stride + k * bytes per pixel.
inline void unpackBlock(GridCache& cache, const PixelFormat& format, const uint8_t* image,
                        size_t stride, const GridBlock& block) {
    const auto bpp = static_cast<size_t>(format.bytesPerPixel);
    for (int64_t r = 0; r < block.rows; ++r) {
        const uint8_t* line = image + static_cast<size_t>(r) * stride;
        PixelColour* out = cache.row(block.row + r) + block.column;
        for (int64_t k = 0; k < block.columns; ++k) {
            out[k] = format.convert(line + static_cast<size_t>(k) * bpp);
        }
    }
}

/// The indices of the axis' positions in lo .. hi - 1, as first and count (0 when none).
inline std::pair<int64_t, int64_t> axisRange(const GridAxis& axis, int64_t lo, int64_t hi) {
    const int64_t first = lo <= axis.first ? 0 : (lo - axis.first + axis.step - 1) / axis.step;
    const int64_t last =
        hi - 1 < axis.first ? -1 : std::min(axis.count - 1, (hi - 1 - axis.first) / axis.step);
    return {first, std::max<int64_t>(0, last - first + 1)};
}

/// The smallest block of the cache's points that holds every one inside the rectangles; empty
/// when none is.
template <typename Rects>
GridBlock blockWithin(const GridCache& cache, const Rects& rects) {
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;  // ends exclusive
    bool any = false;
    for (const ScreenRect& rect : rects) {
        const auto [column, columns] = axisRange(cache.columns(), rect.left, rect.right);
        const auto [row, rows] = axisRange(cache.rows(), rect.top, rect.bottom);
        if (columns == 0 || rows == 0) continue;
        c0 = any ? std::min(c0, column) : column;
        c1 = any ? std::max(c1, column + columns) : column + columns;
        r0 = any ? std::min(r0, row) : row;
        r1 = any ? std::max(r1, row + rows) : row + rows;
        any = true;
    }
    if (!any) return {};
    return {c0, r0, c1 - c0, r1 - r0};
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
