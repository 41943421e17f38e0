#include "tests/support/memory_screen.h"

#include <algorithm>

namespace monitor {

MemoryScreen::MemoryScreen(int32_t width, int32_t height, PixelColour fill)
    : m_width(std::max(width, 0)),
      m_height(std::max(height, 0)),
      m_pixels(static_cast<size_t>(m_width) * static_cast<size_t>(m_height), fill) {}

namespace {

bool inside(int32_t x, int32_t y, int32_t width, int32_t height) {
    return x >= 0 && y >= 0 && x < width && y < height;
}

}  // namespace

void MemoryScreen::set(int32_t x, int32_t y, PixelColour colour) {
    if (!inside(x, y, m_width, m_height)) return;
    m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)] =
        colour;
}

PixelColour MemoryScreen::at(int32_t x, int32_t y) const {
    if (!inside(x, y, m_width, m_height)) return kReadFailed;
    return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
}

void MemoryScreen::fill(PixelColour colour) {
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

bool MemoryScreen::acquire() {
    m_held = true;
    return true;
}

void MemoryScreen::renew() {
    ++m_renewals;
    m_held = true;
}

void MemoryScreen::release() {
    m_held = false;
}

void MemoryScreen::beginScan(const ScanGrid& grid) {
    m_grids.push_back(grid);
}

PixelColour MemoryScreen::readPixel(int32_t x, int32_t y) {
    m_reads.push_back({x, y});
    if (m_failing) return kReadFailed;
    return at(x, y);
}

void MemoryScreen::paintBlack(int32_t x, int32_t y) {
    m_paints.push_back({x, y});
    if (!m_failing) set(x, y, 0);
}

}  // namespace monitor
