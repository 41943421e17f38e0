#pragma once

#include <array>
#include <cstdint>

#include "engine/controller_record.h"
#include "engine/outcome.h"
#include "engine/ports.h"

namespace monitor {

/// Column and row steps of the AUTO grid.
inline constexpr int16_t kAutoXStep = 25;
inline constexpr int16_t kAutoYStep = 50;

/// The largest of three values; between equal values the later one is taken.
int16_t maxvalue(int16_t first, int16_t second, int16_t third);

struct AmbientTarget {
    int16_t r = 0;
    int16_t g = 0;
    int16_t b = 0;
};

/// The LED target for sampled averages (r, g, b) and level: black unless all three
/// averages are non-zero.
AmbientTarget ambientTarget(int16_t r, int16_t g, int16_t b, int16_t level);

/// The truncated product t of one channel: trunc((x / k + offset) * 2.55), k widened from float.
int32_t ambientProduct(int16_t x, float k, float offset);

/// k = peak / 100, divided in double and stored in single precision.
float ambientScale(int16_t peak);

/// Moves cur half way towards tgt, rounding ties to even.
void smoothChannel(int16_t& cur, int16_t tgt);

/// The AUTO step of the tick: scans, maps, smooths, clamps and sends each zone in turn.
/// Stops sending once mode is no longer AUTO (Done); LinkFailed or Ending stop it at once.
[[nodiscard]] Outcome autoStep(ControllerRecord& rec, AreaScanner& scanner, FrameLink& link);

}  // namespace monitor
