#include "engine/ambient.h"

#include <cmath>
#include <cstdlib>

#include "engine/rounding.h"
#include "engine/zone_output.h"

namespace monitor {

namespace {

constexpr float kRedOffset = 10.0f;
constexpr float kGreenOffset = -30.0f;
constexpr float kBlueOffset = -20.0f;
// The double nearest 2.55 lies just below it: 100 * 2.55 gives 254.99999999999997.
constexpr double kPercentToChannel = 2.55;
constexpr double kLevelDivisor = 255.0;
constexpr double kSmoothingDivisor = 2.0;

int16_t scaledTarget(int32_t t, int16_t level) {
    const double levelFactor = static_cast<double>(level) / kLevelDivisor;
    return roundHalfEven16(static_cast<double>(t) * levelFactor);
}

}  // namespace

int16_t maxvalue(int16_t first, int16_t second, int16_t third) {
    if (first > second) return third >= first ? third : first;
    return third >= second ? third : second;
}

float ambientScale(int16_t peak) {
    return static_cast<float>(static_cast<double>(peak) / 100.0);
}

int32_t ambientProduct(int16_t x, float k, float offset) {
    // One double operation at a time, in this order; k is the only single-precision value.
    const double quotient = static_cast<double>(x) / static_cast<double>(k);
    const double offsetSum = quotient + static_cast<double>(offset);
    const double product = offsetSum * kPercentToChannel;
    return static_cast<int32_t>(std::trunc(product));
}

AmbientTarget ambientTarget(int16_t r, int16_t g, int16_t b, int16_t level) {
    // All three averages must be non-zero: pure red (285, 0, 0) gives black, like an area
    // with too few bright pixels.
    if (r == 0 || g == 0 || b == 0) return {};
    const float k = ambientScale(maxvalue(r, g, b));
    return {scaledTarget(ambientProduct(r, k, kRedOffset), level),
            scaledTarget(ambientProduct(g, k, kGreenOffset), level),
            scaledTarget(ambientProduct(b, k, kBlueOffset), level)};
}

void smoothChannel(int16_t& cur, int16_t tgt) {
    // Every value is a whole number or a half, so only the final rounding matters; at a
    // distance of 1 the tie goes to the even neighbour, so an odd target is never reached.
    if (cur < tgt) {
        const int16_t d = static_cast<int16_t>(std::abs(cur - tgt));
        cur = roundHalfEven16(static_cast<double>(d) / kSmoothingDivisor + cur);
    }
    if (tgt < cur) {
        const int16_t d = static_cast<int16_t>(std::abs(cur - tgt));
        cur = roundHalfEven16(cur - static_cast<double>(d) / kSmoothingDivisor);
    }
}

Outcome autoStep(ControllerRecord& rec, AreaScanner& scanner, FrameLink& link) {
    scanner.beginTick(rec, kAutoXStep, kAutoYStep);
    for (int zone = 0; zone < kZones; ++zone) {
        // The program is ending, or the screen went away mid-scan: a colour computed from
        // reads that failed for that reason is never sent.
        if (const Outcome scanned = scanner.ScanArea(rec, zone, kAutoXStep, kAutoYStep);
            scanned != Outcome::Done) {
            return scanned;
        }
        // A mode command ran during the scan's yields: send no further AUTO frames, so OFF
        // pressed mid-tick leaves every strip black. Unfinished zones keep their colours.
        if (rec.mode != kModeAuto) return Outcome::Done;

        const AmbientTarget target = ambientTarget(rec.scanR, rec.scanG, rec.scanB, rec.scanLevel);
        rec.ambR[zone] = target.r;
        rec.ambG[zone] = target.g;
        rec.ambB[zone] = target.b;
        smoothChannel(rec.curR[zone], rec.ambR[zone]);
        smoothChannel(rec.curG[zone], rec.ambG[zone]);
        smoothChannel(rec.curB[zone], rec.ambB[zone]);
        if (const Outcome sent = clampAndSend(rec, link, zone); sent != Outcome::Done) return sent;
    }
    return Outcome::Done;
}

}  // namespace monitor
