#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sampling/channel_mask.h"
#include "sampling/screen_capture.h"

namespace monitor::x11 {

/// One colour channel of a TrueColor pixel, scaled to 8 bits.
using Channel = ChannelMask;

/// How the screen describes its pixels: the root visual and the image format of its depth.
struct ImageLayout {
    int depth = 0;
    int bitsPerPixel = 0;
    int scanlinePad = 0;  // bits
    bool msbFirst = false;
    bool trueColour = false;  // TrueColor or DirectColor
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
};

/// How the pixels come out of a ZPixmap image, and their conversion to 0x00BBGGRR.
struct PixelFormat {
    int bytesPerPixel = 4;
    int scanlinePadBytes = 4;
    bool msbFirst = false;
    Channel red, green, blue;

    /// The format for a layout, or nothing when the layout is not one Monitor can read.
    static std::optional<PixelFormat> from(const ImageLayout& layout);

    /// The raw pixel value at p.
    uint32_t load(const uint8_t* p) const;
    /// The pixel value as 0x00BBGGRR.
    PixelColour colourOf(uint32_t pixel) const;
    PixelColour convert(const uint8_t* p) const { return colourOf(load(p)); }
    /// Bytes of one image row of the given width, padded as the server pads it.
    size_t rowBytes(int64_t width) const;
};

/// Why from() refused the layout: "unsupported pixel format (depth 8, 8 bits per pixel, not
/// TrueColor)".
std::string unsupportedFormatText(const ImageLayout& layout);

}  // namespace monitor::x11
