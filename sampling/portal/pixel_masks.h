#pragma once

#include <cstdint>

#include "sampling/channel_mask.h"
#include "sampling/screen_capture.h"

namespace monitor {

/// A 32-bit pixel read as a little-endian word, its channels found by their masks: the same
/// rule the X11 source applies to the visual's masks.
struct PixelMasks {
    ChannelMask red, green, blue;

    PixelColour convert(const uint8_t* p) const {
        const uint32_t word = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24);
        return red.to8(word) | (green.to8(word) << 8) | (blue.to8(word) << 16);
    }
};

/// The four-byte layouts a video stream can carry, named by their bytes in memory order, as
/// the video formats of PipeWire and GStreamer are: BGRx is blue first.
enum class ByteOrder { BGRx, RGBx, xRGB, xBGR };

/// The masks of a layout, on the little-endian word of a pixel.
constexpr PixelMasks masksOf(ByteOrder order) {
    switch (order) {
        case ByteOrder::BGRx:
            return {ChannelMask(0x00FF0000), ChannelMask(0x0000FF00), ChannelMask(0x000000FF)};
        case ByteOrder::RGBx:
            return {ChannelMask(0x000000FF), ChannelMask(0x0000FF00), ChannelMask(0x00FF0000)};
        case ByteOrder::xRGB:
            return {ChannelMask(0x0000FF00), ChannelMask(0x00FF0000), ChannelMask(0xFF000000)};
        case ByteOrder::xBGR:
            return {ChannelMask(0xFF000000), ChannelMask(0x00FF0000), ChannelMask(0x0000FF00)};
    }
    return {};
}

}  // namespace monitor
