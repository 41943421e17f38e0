#pragma once

#include <cstdint>

namespace monitor::test {

/// A colour laid out 0x00BBGGRR, as the capture's pixels and the test pictures are.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

}  // namespace monitor::test
