#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sampling/screen_capture.h"
#include "sampling/x11/grid_clip.h"
#include "sampling/x11/pixel_format.h"

namespace monitor::x11 {

/// The grid points of one scan that lie on the screen, as fetched when it began (and as
/// painted since).
struct ScanCache {
    Axis columns;
    Axis rows;
    std::vector<PixelColour> values;  // row by row

    void reshape(const Axis& c, const Axis& r) {
        columns = c;
        rows = r;
        m_next = {};
    }
    /// The value of point (x, y), or nothing when it is not one of the grid's.
    PixelColour* find(int32_t x, int32_t y) {
        int64_t column = 0;
        int64_t index = 0;
        if (m_next.valid && x == m_next.x && y == m_next.y) {
            // The sampler walks a row in step order: its next point costs no division.
            column = m_next.column;
            index = m_next.index;
        } else {
            const std::optional<int64_t> c = columns.indexOf(x);
            if (!c) return nullptr;
            const std::optional<int64_t> row = rows.indexOf(y);
            if (!row) return nullptr;
            column = *c;
            index = *row * columns.count + column;
        }
        m_next.valid = column + 1 < columns.count;
        m_next.x = x + columns.step;
        m_next.y = y;
        m_next.column = column + 1;
        m_next.index = index + 1;
        return &values[static_cast<size_t>(index)];
    }
    /// Converts rowCount rows of a ZPixmap image into the values of the rows from firstRow on:
    /// a row's k-th point is at image + r * stride + k * pointBytes.
    void unpack(const PixelFormat& format, const uint8_t* image, size_t stride, size_t pointBytes,
                int64_t firstRow, int64_t rowCount) {
        for (int64_t r = 0; r < rowCount; ++r) {
            const uint8_t* line = image + static_cast<size_t>(r) * stride;
            PixelColour* out = values.data() + (firstRow + r) * columns.count;
            for (int64_t k = 0; k < columns.count; ++k) {
                out[k] = format.convert(line + static_cast<size_t>(k) * pointBytes);
            }
        }
    }
    /// The screen rectangle the points span; empty without points.
    Box box() const {
        if (columns.count == 0 || rows.count == 0) return {};
        return {static_cast<int32_t>(columns.first), static_cast<int32_t>(rows.first),
                static_cast<int32_t>(columns.last() + 1), static_cast<int32_t>(rows.last() + 1)};
    }

private:
    struct Next {
        bool valid = false;
        int64_t x = 0, y = 0, column = 0, index = 0;
    };
    Next m_next;  // the point after the last one found, in the same row
};

/// The three zones' grids as a tick fetched them. Each zone's fetch serves one scan of its
/// grid per tick; while nothing is drawn on its area, a later tick can reuse it.
struct TickFetch {
    bool valid = false;
    std::array<ScanGrid, 3> grids{};
    std::array<ScanCache, 3> zones;
    std::array<bool, 3> served{};
    int32_t width = 0;  // the screen size it was fetched on
    int32_t height = 0;

    /// The zone that serves a scan of grid on a width x height screen, now marked served;
    /// nothing when none is left.
    ScanCache* serve(const ScanGrid& grid, int32_t screenWidth, int32_t screenHeight) {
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
