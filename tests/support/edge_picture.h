#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/colour.h"

namespace monitor::test {

inline constexpr uint32_t kEdgeTop = rgb(255, 255, 255);
inline constexpr uint32_t kEdgeLeft = rgb(230, 30, 30);
inline constexpr uint32_t kEdgeRight = rgb(40, 60, 200);

/// The test picture's layout for a 1280 x 1024 screen: the top 220 rows in one colour, below
/// them a left edge and a right edge, black between.
constexpr uint32_t edgeLayout(int x, int y, uint32_t top, uint32_t left, uint32_t right) {
    if (y < 220) return top;
    if (x < 160) return left;
    if (x >= 1120) return right;
    return 0;
}

/// White along the top, a red edge on the left and a blue one on the right. With the default
/// rectangles of a 1280 x 1024 screen:
///   zone 0 samples 30 white and 96 red (230, 30, 30) pixels: averages (259, 84, 84), level 134;
///   zone 1 samples 255 white pixels: (255, 255, 255), level 255;
///   zone 2 samples 30 white and 96 blue (40, 60, 200) pixels: (91, 106, 236), level 137.
/// Their targets are (147, 3, 16), (280, 178, 204) and (66, 20, 110).
constexpr uint32_t edgePicture(int x, int y) {
    return edgeLayout(x, y, kEdgeTop, kEdgeLeft, kEdgeRight);
}

/// The first four AUTO ticks on the edge picture from black: each zone moves half way
/// towards its target per tick, zones in the order 0, 1, 2.
inline const std::vector<uint8_t> kEdgePictureTicks = {
    0, 0x4A, 0x02, 0x08, 13, 1, 0x8C, 0x59, 0x66, 13, 2, 0x21, 0x0A, 0x37, 13,
    0, 0x6E, 0x02, 0x0C, 13, 1, 0xD2, 0x86, 0x99, 13, 2, 0x32, 0x0F, 0x52, 13,
    0, 0x80, 0x02, 0x0E, 13, 1, 0xF5, 0x9C, 0xB2, 13, 2, 0x3A, 0x12, 0x60, 13,
    0, 0x8A, 0x02, 0x0F, 13, 1, 0xFF, 0xA7, 0xBF, 13, 2, 0x3E, 0x13, 0x67, 13,
};

}  // namespace monitor::test
