/*
 * Keeps a picture as one array, row after row, and answers the capture calls from it, logging
 * reads, paints and scan grids on the way. A row span carries the address of the epoch counter and
 * its value at hand-out, so raising the counter is what marks earlier spans as stale. The failing
 * switch is checked before the picture is touched by a read, a span or a paint.
 */
#include "tests/support/memory_screen.h"

#include <algorithm>

namespace monitor {

// The array is sized from the clamped members, so a negative width gives an empty picture and not
// a huge size_t.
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
    ++m_epoch;
    if (!inside(x, y, m_width, m_height)) return;
    m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)] =
        colour;
}

PixelColour MemoryScreen::at(int32_t x, int32_t y) const {
    if (!inside(x, y, m_width, m_height)) return kReadFailed;
    return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
}

void MemoryScreen::fill(PixelColour colour) {
    ++m_epoch;
    std::fill(m_pixels.begin(), m_pixels.end(), colour);
}

void MemoryScreen::acquire() {
    m_held = true;
}

void MemoryScreen::renew() {
    ++m_epoch;
    ++m_renewals;
    m_held = true;
}

void MemoryScreen::release() {
    ++m_epoch;
    m_held = false;
}

void MemoryScreen::beginScan(const ScanGrid& grid) {
    ++m_epoch;
    m_grids.push_back(grid);
}

PixelColour MemoryScreen::readPixel(int32_t x, int32_t y) {
    m_reads.push_back({x, y});
    if (m_failing) return kReadFailed;
    return at(x, y);
}

RowSpan MemoryScreen::rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) {
    ++m_epoch;  // the copy below replaces the one handed out before
    if (!m_rowSpans || m_failing || xStep <= 0 || x2 < x1 || !inside(x1, y, m_width, m_height))
        return {};
    m_span.clear();
    // The 64-bit x cannot overflow when a step passes the int32_t range. Points right of the
    // picture are cut: width 10, x1 4, x2 20 and step 3 give 4 and 7.
    for (int64_t x = x1; x <= x2 && x < m_width; x += xStep)
        m_span.push_back(at(static_cast<int32_t>(x), y));
    ++m_spans;
    return {m_span.data(), static_cast<int32_t>(m_span.size()), &m_epoch, m_epoch};
}

void MemoryScreen::paintBlack(int32_t x, int32_t y) {
    m_paints.push_back({x, y});
    if (!m_failing) set(x, y, 0);
}

}  // namespace monitor
