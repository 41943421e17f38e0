#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sampling/grid_cache.h"
#include "sampling/screen_capture.h"

namespace monitor::win {

// Windows' pictures have a layout of their own; the grid cache they fill is every source's.

/// A 32-bit BGRA pixel (blue in the low byte, as Windows lays out 32-bit pictures) as
/// 0x00BBGGRR.
constexpr PixelColour colourFromBgra(uint32_t bgra) {
    return ((bgra & 0xFFu) << 16) | (bgra & 0xFF00u) | ((bgra >> 16) & 0xFFu);
}

/// Fills every point of cache that lies on a monitor from a picture of 32-bit BGRA pixels
/// (the layout of a DIB section and of a DXGI frame) whose pixel (0, 0) is the screen point
/// origin; points on the virtual screen but on no monitor are left as they are (unread, as a
/// read there gives). The picture must cover the part of cache.box() it is asked for:
/// pictureArea, in screen points.
void fillFromBgra(GridCache& cache, const uint8_t* picture, size_t rowBytes,
                  const ScreenRect& pictureArea, const std::vector<ScreenRect>& monitors);

}  // namespace monitor::win
