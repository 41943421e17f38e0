#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sampling/channel_mask.h"
#include "sampling/screen_capture.h"

namespace monitor::wlr {

/// How a four-byte pixel of a shared-memory format holds its colours: masks on the pixel read
/// as a little-endian word, as the format codes define them.
struct PixelLayout {
    ChannelMask red, green, blue;

    PixelColour convert(const uint8_t* p) const {
        const uint32_t word = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24);
        return red.to8(word) | (green.to8(word) << 8) | (blue.to8(word) << 16);
    }
};

/// A copy of a rectangle of the desktop as the compositor put it in a buffer: rows of stride
/// bytes, the bottom row first when yInverted, and on a scaled output more pixels than the
/// rectangle has logical points.
struct CopyView {
    const uint8_t* data = nullptr;
    int32_t width = 0, height = 0, stride = 0;  // the buffer's
    PixelLayout layout;
    bool yInverted = false;
    int32_t left = 0, top = 0, logicalWidth = 0, logicalHeight = 0;  // the rectangle's

    /// The pixel shown at desktop point (x, y) of the rectangle.
    PixelColour at(int32_t x, int32_t y) const {
        int64_t bx = int64_t{x - left} * width / logicalWidth;
        int64_t by = int64_t{y - top} * height / logicalHeight;
        bx = bx < 0 ? 0 : bx >= width ? width - 1 : bx;
        by = by < 0 ? 0 : by >= height ? height - 1 : by;
        if (yInverted) by = height - 1 - by;
        return layout.convert(data + by * stride + bx * 4);
    }
};

/// The layout of a wl_shm format code, when it is one of the four-byte RGB formats read here
/// (8 and 10 bits a channel, alpha or padding anywhere).
std::optional<PixelLayout> layoutOf(uint32_t format);

/// The format's name for a message: "XRGB8888", or its four characters, or its number.
std::string formatName(uint32_t format);

}  // namespace monitor::wlr
