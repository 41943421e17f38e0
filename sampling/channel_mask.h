#pragma once

#include <bit>
#include <cstdint>

namespace monitor {

/// One colour channel of a packed pixel, given by its mask, scaled to 8 bits. The X11 visual
/// and the video formats of a stream both describe their pixels this way.
struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    constexpr ChannelMask() = default;
    constexpr explicit ChannelMask(uint32_t m)
        : mask(m), shift(m == 0 ? 0 : std::countr_zero(m)), max(m == 0 ? 0 : m >> shift) {}

    constexpr uint32_t to8(uint32_t pixel) const {
        if (max == 0) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (max == 255) return v;
        // Rounded scaling keeps both ends: a 5-bit 31 and a 10-bit 1023 both become 255.
        return static_cast<uint32_t>((uint64_t{v} * 255 + max / 2) / max);
    }
};

}  // namespace monitor
