/*
 * Scales each frame's channels by a percentage before the wrapped link writes it; that link's
 * result is returned unchanged.
 */
#include "link/brightness_limit.h"

#include <algorithm>

namespace monitor {

// Adding 50 before the division rounds halves up: 255 at 50 percent is 12800 / 100 = 128.
int16_t limitChannel(int16_t value, int percent) {
    // Whole numbers throughout: 255 × 100 + 50 fits easily, and nothing rounds twice.
    return static_cast<int16_t>((value * percent + 50) / 100);
}

// Out-of-range values are clamped here, so 0 becomes 1, while setPercent refuses them and keeps
// the old percent.
BrightnessLimit::BrightnessLimit(FrameLink& link, int percent)
    : m_link(link), m_percent(std::clamp(percent, kMinBrightnessPercent, kMaxBrightnessPercent)) {}

bool BrightnessLimit::setPercent(int percent) {
    if (percent < kMinBrightnessPercent || percent > kMaxBrightnessPercent) return false;
    m_percent = percent;
    return true;
}

bool BrightnessLimit::writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) {
    if (m_percent == kMaxBrightnessPercent) return m_link.writeZoneFrame(zone, red, green, blue);
    return m_link.writeZoneFrame(zone, limitChannel(red, m_percent), limitChannel(green, m_percent),
                                 limitChannel(blue, m_percent));
}

}  // namespace monitor
