#pragma once

// The rectangles "Set" computes are arithmetic on the record, with nothing of a screen in
// them: they live with the engine, whatever shows the screen.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/controller_record.h"

namespace monitor {

/// The default rectangles, the figures for a 1280 x 1024 screen.
void setDefaultAreas(ControllerRecord& rec);

/// Reads a decimal number from the start of text: leading blanks, an optional sign, digits
/// with an optional '.' fraction whatever the locale, an optional exponent. Reading stops at
/// the first character that cannot continue the number; no number gives 0.
double readNumber(std::string_view text);

/// Where the rectangles computed for a typed size sit on the whole screen.
struct AreaPlacement {
    int32_t x = 0;  // position of the monitor the light sits behind: every bound moves by it
    int32_t y = 0;
    bool offScreen = false;  // that monitor is gone: the rectangles go left of column 0

    bool operator==(const AreaPlacement&) const = default;
};

/// Recomputes all twelve bounds from the typed width and height, then moves them to the
/// placement. An entry whose bounds do not all fit 16 bits, before or after the move, is
/// refused as a whole: the rectangles stay as they were and the message for the user is
/// returned.
std::optional<std::string> recomputeAreas(ControllerRecord& rec, std::string_view txtResX,
                                          std::string_view txtResY,
                                          const AreaPlacement& placement = {});

}  // namespace monitor
