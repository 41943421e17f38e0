#pragma once

#include <chrono>

#include "engine/ports.h"

namespace monitor {

/// Event processing between two pixels would cost more than the sampling itself: every
/// processEvents call takes about a microsecond even with nothing pending. So a yield
/// handles events only when this much time has passed since it last did; a pending event
/// then waits at most this long.
inline constexpr std::chrono::microseconds kYieldInterval{1000};

/// The sampler's yield on the window's event loop.
class QtEventLoop final : public EventLoop {
public:
    explicit QtEventLoop(std::chrono::microseconds interval = kYieldInterval);

    /// Handles the pending window events (at most once per interval); false once ending,
    /// and while halted.
    bool yield() override;
    /// From now on every yield returns false at once.
    void setEnding() { m_ending = true; }
    bool ending() const { return m_ending; }
    /// While halted every yield returns false, so a tick under way abandons its work and
    /// sends nothing more: the light has been put out from inside that yield.
    void setHalted(bool halted) { m_halted = halted; }

private:
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_lastRun{};
    bool m_ending = false;
    bool m_halted = false;
};

}  // namespace monitor
