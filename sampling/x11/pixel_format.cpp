/*
 * Decides whether a screen's pixel layout can be read and converts its raw bytes to 0x00BBGGRR.
 * from() is the gate: load(), colourOf() and rowBytes() rely on its checks and repeat none of
 * them.
 */
#include "sampling/x11/pixel_format.h"

#include <bit>

namespace monitor::x11 {

namespace {

/// A mask of one run of set bits, as TrueColor channels are.
bool contiguous(uint32_t mask) {
    // A zero mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
    if (mask == 0) return false;
    const uint32_t run = mask >> std::countr_zero(mask);
    // Adding 1 to an unbroken run carries past it: 0x1F & 0x20 is 0, while 0x5 & 0x6 leaves 4.
    return (run & (run + 1)) == 0;
}

bool supported(const ImageLayout& l) {
    if (!l.trueColour) return false;
    if (l.bitsPerPixel != 16 && l.bitsPerPixel != 24 && l.bitsPerPixel != 32) return false;
    // Whole bytes only, and at least one, since rowBytes() divides by the pad.
    if (l.scanlinePad < 8 || l.scanlinePad % 8 != 0) return false;
    // Held in 64 bits, since at 32 bits per pixel the limit is 2^32.
    const uint64_t limit = uint64_t{1} << l.bitsPerPixel;
    for (const uint32_t mask : {l.redMask, l.greenMask, l.blueMask}) {
        if (!contiguous(mask) || mask >= limit) return false;
    }
    return (l.redMask & l.greenMask) == 0 && (l.redMask & l.blueMask) == 0 &&
           (l.greenMask & l.blueMask) == 0;
}

}  // namespace

std::optional<PixelFormat> PixelFormat::from(const ImageLayout& layout) {
    if (!supported(layout)) return std::nullopt;
    PixelFormat f;
    f.bytesPerPixel = layout.bitsPerPixel / 8;
    f.scanlinePadBytes = layout.scanlinePad / 8;
    f.msbFirst = layout.msbFirst;
    f.red = Channel(layout.redMask);
    f.green = Channel(layout.greenMask);
    f.blue = Channel(layout.blueMask);
    return f;
}

// The bytes 0x12, 0x34 load as 0x1234 with msbFirst and as 0x3412 without it.
uint32_t PixelFormat::load(const uint8_t* p) const {
    uint32_t v = 0;
    if (msbFirst) {
        for (int i = 0; i < bytesPerPixel; ++i) v = (v << 8) | p[i];
    } else {
        for (int i = bytesPerPixel - 1; i >= 0; --i) v = (v << 8) | p[i];
    }
    return v;
}

PixelColour PixelFormat::colourOf(uint32_t pixel) const {
    return red.to8(pixel) | (green.to8(pixel) << 8) | (blue.to8(pixel) << 16);
}

size_t PixelFormat::rowBytes(int64_t width) const {
    const auto raw = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
    const auto pad = static_cast<size_t>(scanlinePadBytes);
    // Rounds up to a multiple of the pad: 5 pixels of 3 bytes take 15 bytes, 16 with a pad of 4.
    return (raw + pad - 1) / pad * pad;
}

std::string unsupportedFormatText(const ImageLayout& layout) {
    return "unsupported pixel format (depth " + std::to_string(layout.depth) + ", " +
           std::to_string(layout.bitsPerPixel) + " bits per pixel" +
           (layout.trueColour ? "" : ", not TrueColor") + ")";
}

}  // namespace monitor::x11
