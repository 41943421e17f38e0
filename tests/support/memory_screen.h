#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sampling/screen_capture.h"

namespace monitor {

/// An in-memory picture behind the capture interface, for the engine and sampler tests.
/// It records what was read and painted, and how often each operation ran.
class MemoryScreen final : public ScreenCapture {
public:
    MemoryScreen(int32_t width, int32_t height, PixelColour fill = 0);

    /// Sets one pixel of the picture; a point outside it is ignored.
    void set(int32_t x, int32_t y, PixelColour colour);
    /// The pixel of the picture, or kReadFailed outside it; nothing is recorded.
    PixelColour at(int32_t x, int32_t y) const;
    void fill(PixelColour colour);

    void acquire() override;
    void renew() override;
    void release() override;
    void beginScan(const ScanGrid& grid) override;
    PixelColour readPixel(int32_t x, int32_t y) override;
    /// Empty unless setRowSpans is on.
    RowSpan rowSpan(int32_t x1, int32_t x2, int32_t xStep, int32_t y) override;
    void paintBlack(int32_t x, int32_t y) override;
    /// What setTickUnchanged last said; false at first.
    bool tickUnchanged() const override { return m_tickUnchanged; }
    /// Says whether the scans of the tick read what those of the tick before read, as a
    /// source that watches the screen for drawing would.
    void setTickUnchanged(bool unchanged) { m_tickUnchanged = unchanged; }

    struct Point {
        int32_t x;
        int32_t y;
        bool operator==(const Point&) const = default;
    };
    /// Every read and every paint asked for, in order, inside the picture or not.
    const std::vector<Point>& reads() const { return m_reads; }
    const std::vector<Point>& paints() const { return m_paints; }
    /// The grids announced by beginScan, in order.
    const std::vector<ScanGrid>& grids() const { return m_grids; }
    int renewals() const { return m_renewals; }
    bool held() const { return m_held; }
    /// When set, every read fails and every paint is lost, as with a handle that is not valid.
    void setFailing(bool failing) {
        m_failing = failing;
        ++m_epoch;
    }
    /// When on, rowSpan hands out a copy of the row's points in the picture (steps above 0),
    /// as a capture that fetched them would; any change of the picture, paint, scan, renewal
    /// or later span ends it, so reads then see the picture as it is. Reads through a span
    /// are not listed in reads().
    void setRowSpans(bool on) { m_rowSpans = on; }
    /// How many spans of at least one point were handed out.
    int spans() const { return m_spans; }

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<PixelColour> m_pixels;
    std::vector<Point> m_reads;
    std::vector<Point> m_paints;
    std::vector<ScanGrid> m_grids;
    int m_renewals = 0;
    bool m_held = false;
    bool m_failing = false;
    bool m_rowSpans = false;
    bool m_tickUnchanged = false;
    std::vector<PixelColour> m_span;  // the points of the last span handed out
    uint64_t m_epoch = 0;
    int m_spans = 0;
};

}  // namespace monitor
