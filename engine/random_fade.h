#pragma once

#include <cstdint>
#include <random>

#include "engine/controller_record.h"
#include "engine/outcome.h"
#include "engine/ports.h"

namespace monitor {

/// Mersenne Twister seeded from the clock. Values are 24 random bits times 2^-24, so they
/// can be 0 and are never 1 (std::generate_canonical<float> can return 1.0 here).
class ClockSeededRandom final : public RandomSource {
public:
    void seedFromClock() override;
    void seed(uint32_t value) { m_engine.seed(value); }
    float next() override;

private:
    std::mt19937 m_engine;
};

/// Draws new RND targets for all three zones: nine values from random.
void GenTargetColor(ControllerRecord& rec, RandomSource& random);

/// Moves one channel one step towards its target: rises never pass the target, falls may.
void rndMove(int16_t& c, int16_t t, int16_t step);

/// The RND step of the tick: moves, tests, clamps and sends every zone, and draws new
/// targets once all nine channels are within one step. LinkFailed stops it at the zone whose
/// frame was refused.
[[nodiscard]] Outcome rndStep(ControllerRecord& rec, Panel& panel, FrameLink& link,
                              RandomSource& random);

}  // namespace monitor
