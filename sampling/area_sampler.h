#pragma once

#include <array>
#include <cstdint>

#include "engine/ports.h"
#include "sampling/screen_capture.h"

namespace monitor {

/// Dominant channel of one pixel: 1 red, 2 green, 3 blue. Green wins every tie with the
/// larger of red and blue; blue wins a tie with red when green is below them.
int16_t maxcolor(int16_t R, int16_t G, int16_t B);

/// Reduces one rectangle of the screen to an average colour and a brightness.
class AreaSampler final : public AreaScanner {
public:
    AreaSampler(ScreenCapture& capture, Panel& panel, EventLoop& loop);

    /// Walks the rectangle of zone on the grid of the steps and writes scanR, scanG, scanB and
    /// scanLevel; a zero step, or a zone outside 0..2, reads nothing and leaves zero results.
    /// Ending, writing nothing, when a yield says the program is ending.
    [[nodiscard]] Outcome ScanArea(ControllerRecord& rec, int zone, int16_t xStep,
                                   int16_t yStep) override;
    /// Hands the three zones' grids to the capture, which may fetch them in one go.
    void beginTick(const ControllerRecord& rec, int16_t xStep, int16_t yStep) override;

private:
    /// The results of a zone's last walk, kept while the capture says the zone reads what
    /// that walk read.
    struct KeptScan {
        bool valid = false;
        ScanGrid grid;
        int16_t r = 0, g = 0, b = 0, level = 0;
        bool bright = false;  // the walk met bright pixels, where marks go
    };

    /// Whether the results kept for the zone stand for a walk of grid now: nothing the walk
    /// would read has changed, and it would paint nothing.
    bool canKeep(size_t zone, const ScanGrid& grid) const;

    ScreenCapture& m_capture;
    Panel& m_panel;
    EventLoop& m_loop;
    std::array<KeptScan, kZones> m_kept{};
    std::array<bool, kZones> m_scannedThisTick{};
};

}  // namespace monitor
