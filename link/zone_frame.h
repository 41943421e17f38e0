#pragma once

#include <array>
#include <cstdint>

namespace monitor {

/// Five raw bytes: zone, red, green, blue, 13. Nothing is escaped, so a colour byte may be
/// 0x0D too; a frame is delimited only by its length.
using ZoneFrame = std::array<uint8_t, 5>;

inline constexpr uint8_t kFrameTerminator = 13;

inline ZoneFrame makeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) {
    return {static_cast<uint8_t>(zone), static_cast<uint8_t>(red), static_cast<uint8_t>(green),
            static_cast<uint8_t>(blue), kFrameTerminator};
}

}  // namespace monitor
