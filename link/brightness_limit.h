#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/ports.h"

namespace monitor {

/// The cap that --max-brightness puts on every channel, in percent of full.
inline constexpr int kMinBrightnessPercent = 1;
inline constexpr int kMaxBrightnessPercent = 100;

/// A channel value (0..255) at percent of its brightness: value × percent / 100 rounded to
/// the nearest whole number, halves up. 0 stays 0 at any percent, and 100 changes nothing.
int16_t limitChannel(int16_t value, int percent);

/// Scales the three channels of every frame at the point where frames leave for the line, so
/// that a strip on a weak supply never gets full white; everything else goes to the link it
/// wraps as it is. At 100 percent the frames pass unchanged.
class BrightnessLimit final : public FrameLink {
public:
    /// percent in kMinBrightnessPercent..kMaxBrightnessPercent; link outlives this.
    BrightnessLimit(FrameLink& link, int percent);

    /// Takes effect from the next frame; values outside 1..100 are refused (false).
    bool setPercent(int percent);
    int percent() const { return m_percent; }

    bool open() override { return m_link.open(); }
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override { m_link.close(); }
    bool drain(std::chrono::milliseconds bound) override { return m_link.drain(bound); }
    std::string errorString() const override { return m_link.errorString(); }
    void setLostHandler(std::function<void()> handler) override {
        m_link.setLostHandler(std::move(handler));
    }

private:
    FrameLink& m_link;
    int m_percent;
};

}  // namespace monitor
