#pragma once

// Pieces the benchmarks share: the screen sizes, the tick benchmarks' picture, a capture
// that fetches nothing ahead. The panel at start is test::FakePanel as it is constructed.

#include <array>
#include <cstdint>
#include <string>

#include "engine/ambient.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "sampling/screen_capture.h"
#include "tests/support/colour.h"

namespace monitor::bench {

struct ScreenSize {
    int width;
    int height;
    bool defaultAreas() const { return width == 1280 && height == 1024; }
    std::string text() const { return std::to_string(width) + "x" + std::to_string(height); }
};
inline constexpr std::array<ScreenSize, 3> kSizes{{{1280, 1024}, {1920, 1080}, {3840, 2160}}};

/// Coloured gradients with dark blocks, so the sampler meets dark, lit and bright pixels,
/// grey and coloured ones.
inline PixelColour gradientPicture(int x, int y) {
    using monitor::test::rgb;
    if ((x / 64 + y / 48) % 4 == 0) return rgb(6, 6, 6);
    return rgb(static_cast<uint32_t>(x * 3) & 0xFFu, static_cast<uint32_t>(y * 2) & 0xFFu,
               static_cast<uint32_t>(x + y) & 0xFFu);
}

/// Forwards to a capture but fetches nothing ahead, so every read is an X request of its
/// own, waited for. The inner capture's trouble is not forwarded.
class PerPixelCapture final : public ScreenCapture {
public:
    explicit PerPixelCapture(ScreenCapture& inner) : m_inner(inner) {}
    void acquire() override { m_inner.acquire(); }
    void renew() override { m_inner.renew(); }
    void release() override { m_inner.release(); }
    void beginScan(const ScanGrid&) override {}
    PixelColour readPixel(int32_t x, int32_t y) override { return m_inner.readPixel(x, y); }
    void paintBlack(int32_t x, int32_t y) override { m_inner.paintBlack(x, y); }

private:
    ScreenCapture& m_inner;
};

/// Grid points of one AUTO tick over the record's rectangles.
inline int64_t pixelsPerTick(const ControllerRecord& rec) {
    int64_t pixels = 0;
    for (size_t z = 0; z < kZones; ++z) {
        const int64_t columns = (rec.areaX2[z] - rec.areaX1[z]) / kAutoXStep + 1;
        const int64_t rows = (rec.areaY2[z] - rec.areaY1[z]) / kAutoYStep + 1;
        if (columns > 0 && rows > 0) pixels += columns * rows;
    }
    return pixels;
}

}  // namespace monitor::bench
