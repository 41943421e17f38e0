#pragma once

#include <chrono>

#include "engine/ports.h"

namespace monitor {

/// Event processing between two pixels would cost more than the sampling itself: every
/// processEvents call takes about a microsecond even with nothing pending. So a yield
/// handles events only when this much time has passed since it last did; a pending event
/// then waits about this long at most.
inline constexpr std::chrono::microseconds kYieldInterval{1000};

/// Even the clock read costs a tenth of a sampled pixel, so only every this many yields
/// look at it. A pixel served from the tick's fetch takes well under a microsecond, so the
/// events still wait about kYieldInterval at most.
inline constexpr int kYieldsPerClockRead = 16;

/// The sampler's yield on the window's event loop.
class QtEventLoop final : public EventLoop {
public:
    explicit QtEventLoop(std::chrono::microseconds interval = kYieldInterval,
                         int yieldsPerClockRead = kYieldsPerClockRead);

    /// From now on every yield returns false at once.
    void setEnding() {
        m_ending = true;
        grantYields(0);
    }
    bool ending() const { return m_ending; }
    /// While halted every yield returns false, so a tick under way abandons its work and
    /// sends nothing more: the light has been put out from inside that yield.
    void setHalted(bool halted) {
        m_halted = halted;
        if (halted) grantYields(0);
    }

    /// The window's loop has just handled its events (a timer of it fired the tick that is
    /// starting): the yields wait a whole interval before they handle them again, so a short
    /// tick does not pass through the loop a second time for nothing.
    void eventsHandled() { m_lastRun = std::chrono::steady_clock::now(); }

protected:
    /// Handles the pending window events (at most once per interval); false once ending,
    /// and while halted. The yields up to the next clock read are granted: they only count.
    bool yieldNow() override;

private:
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_lastRun{};
    int m_yieldsPerClockRead;
    bool m_ending = false;
    bool m_halted = false;
};

}  // namespace monitor
