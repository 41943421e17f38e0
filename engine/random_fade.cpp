#include "engine/random_fade.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "engine/zone_output.h"

namespace monitor {

void ClockSeededRandom::seedFromClock() {
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    const auto bits = static_cast<uint64_t>(now);
    std::seed_seq seq{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    m_engine.seed(seq);
}

float ClockSeededRandom::next() {
    // 24 bits fill a float's significand exactly: the result is k * 2^-24 for k < 2^24.
    return static_cast<float>(m_engine() >> 8) * 0x1p-24f;
}

namespace {

// factor * r truncated toward zero, then + 1. The product of a 16-bit whole number and a
// float is exact in double; rounding it to float first could turn 31.99999988 into 32.
int16_t drawChannel(int16_t factor, float r) {
    const double product = static_cast<double>(static_cast<float>(factor)) * static_cast<double>(r);
    return static_cast<int16_t>(static_cast<int32_t>(std::trunc(product)) + 1);
}

}  // namespace

void GenTargetColor(ControllerRecord& rec, RandomSource& random) {
    for (int zone = 0; zone < kZones; ++zone) {
        rec.rndR[zone] = drawChannel(255, random.next());
        rec.rndG[zone] = drawChannel(static_cast<int16_t>(255 - rec.rndR[zone]), random.next());
        // The blue factor takes the zone's previous blue and the new red, not the new green.
        rec.rndB[zone] = drawChannel(
            static_cast<int16_t>(255 - (rec.rndB[zone] + rec.rndR[zone])), random.next());
        if (rec.rndR[zone] < 0) rec.rndR[zone] = 0;
        if (rec.rndG[zone] < 0) rec.rndG[zone] = 0;
        if (rec.rndB[zone] < 0) rec.rndB[zone] = 0;
    }
}

void rndMove(int16_t& c, int16_t t, int16_t step) {
    if (c < t) c = static_cast<int16_t>(c + step);
    // Tests the value just raised: a rise past the target falls straight back.
    if (c > t) c = static_cast<int16_t>(c - step);
}

Outcome rndStep(ControllerRecord& rec, Panel& panel, FrameLink& link, RandomSource& random) {
    bool converged = true;
    for (int zone = 0; zone < kZones; ++zone) {
        rndMove(rec.curR[zone], rec.rndR[zone], panel.slider1());
        rndMove(rec.curG[zone], rec.rndG[zone], panel.slider1());
        rndMove(rec.curB[zone], rec.rndB[zone], panel.slider1());
        if (std::abs(rec.curR[zone] - rec.rndR[zone]) >= panel.slider1()) converged = false;
        if (std::abs(rec.curG[zone] - rec.rndG[zone]) >= panel.slider1()) converged = false;
        if (std::abs(rec.curB[zone] - rec.rndB[zone]) >= panel.slider1()) converged = false;
        if (const Outcome sent = clampAndSend(rec, link, zone); sent != Outcome::Done) return sent;
    }
    if (converged) GenTargetColor(rec, random);
    return Outcome::Done;
}

}  // namespace monitor
