#pragma once

#include <chrono>
#include <optional>

namespace monitor {

class LightControl;

/// The session as the light follows it, however the platform tells of it: dark while the
/// screen is locked or the machine sleeps, and just resumed for a while after a sleep. Each
/// platform's follower says what it learns; this decides what the light does with it.
class SessionState {
public:
    /// Where the changes go from now on; until then they are only kept.
    void follow(LightControl& light);

    void setLocked(bool locked);
    /// The machine is about to sleep.
    void sleepStarts();
    /// The machine has resumed: awake again, and just resumed for a while.
    void resumed();
    /// What told of sleep is gone: awake as far as anyone knows, with no resume behind it.
    void forgetSleep();

    bool asleep() const { return m_asleep; }
    /// Whether the light is out for the session, or the machine resumed less than grace ago.
    bool darkOrJustResumed(std::chrono::steady_clock::duration grace) const;

private:
    void update();

    LightControl* m_light = nullptr;
    bool m_locked = false;
    bool m_asleep = false;
    bool m_dark = false;  // as the light was last told
    std::optional<std::chrono::steady_clock::time_point> m_resumedAt;
};

}  // namespace monitor
