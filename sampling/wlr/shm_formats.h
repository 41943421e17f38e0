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

/// The layout of a wl_shm format code, when it is one of the four-byte RGB formats read here
/// (8 and 10 bits a channel, alpha or padding anywhere).
std::optional<PixelLayout> layoutOf(uint32_t format);

/// The format's name for a message: "XRGB8888", or its four characters, or its number.
std::string formatName(uint32_t format);

}  // namespace monitor::wlr
