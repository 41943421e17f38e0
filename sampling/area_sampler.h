#pragma once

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

    /// Walks the rectangle on the grid of the steps and writes scanR, scanG, scanB and
    /// scanLevel; a zero step reads nothing and leaves zero results. Returns false, writing
    /// nothing, when a yield says the program is ending.
    bool ScanArea(ControllerRecord& rec, const int16_t& x1, const int16_t& x2, const int16_t& y1,
                  const int16_t& y2, int16_t x_step, int16_t y_step) override;

private:
    ScreenCapture& m_capture;
    Panel& m_panel;
    EventLoop& m_loop;
};

}  // namespace monitor
