/*
 * Keeps one scan's points in a flat array, row by row, addressed through two clipped axes. reshape
 * must come first, as it sets the axes and sizes the array; fill then copies colours out of a
 * picture, and find and span turn screen coordinates into array positions.
 */
#include "sampling/win/grid_cache.h"

#include <algorithm>
#include <cstring>

namespace monitor::win {

bool GridCache::reshape(const ScanGrid& grid, const ScreenRect& screen) {
    m_columns = clipGridAxis(grid.x1, grid.x2, grid.xStep, screen.left, screen.right);
    m_rows = clipGridAxis(grid.y1, grid.y2, grid.yStep, screen.top, screen.bottom);
    if (m_columns.count == 0 || m_rows.count == 0) {
        clear();
        return false;
    }
    // assign overwrites old values as well, so no colour of an earlier grid survives into this
    // one.
    m_values.assign(static_cast<size_t>(m_columns.count * m_rows.count), kReadFailed);
    return true;
}

void GridCache::clear() {
    // The axes go together with the values: find() has no check for an empty cache and would
    // otherwise index into an empty array.
    m_columns = {};
    m_rows = {};
    m_values.clear();
}

ScreenRect GridCache::box() const {
    if (empty()) return {};
    // Right and bottom are exclusive, hence the + 1: columns 10, 15, 20 and 25 give left 10 and
    // right 26, a width of 16.
    return {static_cast<int32_t>(m_columns.first), static_cast<int32_t>(m_rows.first),
            static_cast<int32_t>(m_columns.last() + 1), static_cast<int32_t>(m_rows.last() + 1)};
}

void GridCache::fill(const uint8_t* picture, size_t rowBytes, const ScreenRect& pictureArea,
                     const std::vector<ScreenRect>& monitors) {
    for (const ScreenRect& monitor : monitors) {
        // The points of this monitor (and of the picture): a block of whole rows and columns.
        ScreenRect part{std::max(monitor.left, pictureArea.left),
                        std::max(monitor.top, pictureArea.top),
                        std::min(monitor.right, pictureArea.right),
                        std::min(monitor.bottom, pictureArea.bottom)};
        const GridAxis cols = clipGridAxis(
            static_cast<int32_t>(m_columns.first), static_cast<int32_t>(m_columns.last()),
            static_cast<int32_t>(m_columns.step), part.left, part.right);
        const GridAxis rows =
            clipGridAxis(static_cast<int32_t>(m_rows.first), static_cast<int32_t>(m_rows.last()),
                         static_cast<int32_t>(m_rows.step), part.top, part.bottom);
        if (cols.count == 0 || rows.count == 0) continue;
        // Where this monitor's block starts within a cache row: with columns from 10 in steps of
        // 5, a block starting at 20 has firstColumn 2.
        const int64_t firstColumn = (cols.first - m_columns.first) / m_columns.step;
        for (int64_t j = 0; j < rows.count; ++j) {
            const int64_t y = rows.first + j * rows.step;
            const int64_t row = (y - m_rows.first) / m_rows.step;
            const uint8_t* line = picture + static_cast<size_t>(y - pictureArea.top) * rowBytes;
            PixelColour* out = &m_values[static_cast<size_t>(row * m_columns.count + firstColumn)];
            for (int64_t i = 0; i < cols.count; ++i) {
                uint32_t bgra = 0;
                const int64_t x = cols.first + i * cols.step;
                // Offsets count from the picture's corner, so negative screen coordinates work:
                // with left at -1920, x = -1910 is pixel 10, byte 40.
                std::memcpy(&bgra, line + static_cast<size_t>(x - pictureArea.left) * 4,
                            sizeof bgra);
                out[i] = colourFromBgra(bgra);
            }
        }
    }
}

PixelColour* GridCache::find(int32_t x, int32_t y) {
    const std::optional<int64_t> column = m_columns.indexOf(x);
    if (!column) return nullptr;
    const std::optional<int64_t> row = m_rows.indexOf(y);
    if (!row) return nullptr;
    return &m_values[static_cast<size_t>(*row * m_columns.count + *column)];
}

RowSpan GridCache::span(int32_t x1, int32_t x2, int32_t xStep, int32_t y,
                        const uint64_t* epoch) const {
    if (empty() || xStep != m_columns.step || x2 < x1) return {};
    const std::optional<int64_t> column = m_columns.indexOf(x1);
    const std::optional<int64_t> row = m_rows.indexOf(y);
    if (!column || !row) return {};
    // Widened to 64 bits because x2 - x1 can overflow 32. From 10 to 27 in steps of 5 is 4 points;
    // if the cache's columns end at 20, count is cut to 3.
    const int64_t walked = (int64_t{x2} - x1) / xStep + 1;
    const int64_t count = std::min(walked, m_columns.count - *column);
    const auto first = static_cast<size_t>(*row * m_columns.count + *column);
    // The span points into m_values and carries the epoch's address with its present value, so a
    // later difference shows that it has ended.
    return {&m_values[first], static_cast<int32_t>(count), epoch, *epoch};
}

}  // namespace monitor::win
