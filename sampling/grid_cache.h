#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sampling/grid_axis.h"
#include "sampling/screen_capture.h"

namespace monitor {

// Every screen source that fetches a scan's grid at once keeps it here, the X11 one and the
// Windows ones alike; only how the points are fetched is theirs.

/// A rectangle of the screen, right and bottom exclusive; empty when left >= right or
/// top >= bottom. A screen made of several monitors may have negative coordinates.
struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }
    bool contains(int64_t x, int64_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool meets(const ScreenRect& o) const {
        return !empty() && !o.empty() && left < o.right && o.left < right && top < o.bottom &&
               o.top < bottom;
    }
    /// Grows to hold o as well.
    void add(const ScreenRect& o) {
        if (o.empty()) return;
        if (empty()) {
            *this = o;
            return;
        }
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
    }
    bool operator==(const ScreenRect&) const = default;
};

/// The points of one scan's grid that lie on the screen, with their colours as a source
/// fetched them (and as marks painted since), row by row.
class GridCache {
public:
    /// Takes the grid's points inside screen, all unread (kReadFailed). False, and empty,
    /// when none is.
    bool reshape(const ScanGrid& grid, const ScreenRect& screen);
    void clear();
    bool empty() const { return m_columns.count == 0 || m_rows.count == 0; }
    int64_t points() const { return static_cast<int64_t>(m_values.size()); }

    /// The smallest rectangle holding every point; empty without points.
    ScreenRect box() const {
        if (empty()) return {};
        return {static_cast<int32_t>(m_columns.first), static_cast<int32_t>(m_rows.first),
                static_cast<int32_t>(m_columns.last() + 1),
                static_cast<int32_t>(m_rows.last() + 1)};
    }
    const GridAxis& columns() const { return m_columns; }
    const GridAxis& rows() const { return m_rows; }
    /// The values of row r, columns().count of them, for the source to fill.
    PixelColour* row(int64_t r) { return m_values.data() + r * m_columns.count; }

    /// The value of point (x, y), or nullptr when it is not one of the points.
    PixelColour* find(int32_t x, int32_t y) {
        int64_t column = 0;
        int64_t index = 0;
        if (m_next.valid && x == m_next.x && y == m_next.y) {
            // The sampler walks a row in step order: its next point costs no division.
            column = m_next.column;
            index = m_next.index;
        } else {
            const std::optional<int64_t> c = m_columns.indexOf(x);
            if (!c) return nullptr;
            const std::optional<int64_t> r = m_rows.indexOf(y);
            if (!r) return nullptr;
            column = *c;
            index = *r * m_columns.count + column;
        }
        m_next.valid = column + 1 < m_columns.count;
        m_next.x = int64_t{x} + m_columns.step;
        m_next.y = y;
        m_next.column = column + 1;
        m_next.index = index + 1;
        return &m_values[static_cast<size_t>(index)];
    }
    /// The points x1, x1 + xStep, ... (not past x2) of row y that the cache holds, from x1
    /// on; empty when x1 is not one of them or the step is not the cache's. It holds while
    /// *epoch stays as it is now.
    RowSpan span(int32_t x1, int32_t x2, int32_t xStep, int32_t y, const uint64_t* epoch) const {
        if (empty() || xStep != m_columns.step || x2 < x1) return {};
        const std::optional<int64_t> column = m_columns.indexOf(x1);
        const std::optional<int64_t> r = m_rows.indexOf(y);
        if (!column || !r) return {};
        const int64_t walked = (int64_t{x2} - x1) / xStep + 1;
        const int64_t count = std::min(walked, m_columns.count - *column);
        const auto first = static_cast<size_t>(*r * m_columns.count + *column);
        return {&m_values[first], static_cast<int32_t>(count), epoch, *epoch};
    }

private:
    struct Next {
        bool valid = false;
        int64_t x = 0, y = 0, column = 0, index = 0;
    };

    GridAxis m_columns;
    GridAxis m_rows;
    std::vector<PixelColour> m_values;  // row by row
    Next m_next;                        // the point after the last one found, in the same row
};

}  // namespace monitor
