#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sampling/grid_axis.h"
#include "sampling/screen_capture.h"

namespace monitor::win {

/// A rectangle of the virtual screen, right and bottom exclusive; empty when left >= right or
/// top >= bottom. The virtual screen's origin is the primary monitor's top left, so a monitor
/// left of or above it has negative coordinates.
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
    bool operator==(const ScreenRect&) const = default;
};

/// The points of one scan's grid that lie on the virtual screen, with their colours as a
/// capture method fetched them (and as marks painted since). Points on the virtual screen
/// but on no monitor hold kReadFailed, as a read there gives.
class GridCache {
public:
    /// Takes the grid's points inside screen, all unread (kReadFailed). False when none is.
    bool reshape(const ScanGrid& grid, const ScreenRect& screen);
    void clear();
    bool empty() const { return m_values.empty(); }

    /// The smallest rectangle holding every point.
    ScreenRect box() const;
    /// Fills every point of a monitor from a picture of 32-bit BGRA pixels (the layout of a
    /// DIB section and of a DXGI frame) whose pixel (0, 0) is the screen point origin; points
    /// on no monitor are left failed. The picture must cover the part of box() it is asked
    /// for: pictureArea, in screen points.
    void fill(const uint8_t* picture, size_t rowBytes, const ScreenRect& pictureArea,
              const std::vector<ScreenRect>& monitors);

    /// The cached value of (x, y), or nullptr when it is not one of the points.
    PixelColour* find(int32_t x, int32_t y);
    /// The points x1, x1 + xStep, ... (not past x2) of row y that the cache holds, from x1
    /// on; empty when x1 is not one of them or the step is not the cache's.
    RowSpan span(int32_t x1, int32_t x2, int32_t xStep, int32_t y, const uint64_t* epoch) const;

    const GridAxis& columns() const { return m_columns; }
    const GridAxis& rows() const { return m_rows; }

private:
    GridAxis m_columns;
    GridAxis m_rows;
    std::vector<PixelColour> m_values;  // row by row
};

/// A 32-bit BGRA pixel (blue in the low byte, as Windows lays out 32-bit pictures) as
/// 0x00BBGGRR.
constexpr PixelColour colourFromBgra(uint32_t bgra) {
    return ((bgra & 0xFFu) << 16) | (bgra & 0xFF00u) | ((bgra >> 16) & 0xFFu);
}

}  // namespace monitor::win
