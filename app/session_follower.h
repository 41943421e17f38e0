#pragma once

#include <chrono>
#include <memory>

namespace monitor {

class LightControl;

/// How long after resume a lost controller is taken for one that the sleep reset: USB
/// devices come back some seconds after the machine.
inline constexpr std::chrono::seconds kResumeGrace{15};

/// The desktop session as the light follows it: dark while the screen is locked and while
/// the machine sleeps. Behind an interface because each platform tells of these its own way;
/// what follows from them is the same everywhere, and is SessionState's.
class SessionFollower {
public:
    virtual ~SessionFollower() = default;

    /// Starts following the session for light. What cannot be followed is said on stderr,
    /// now or when it shows; the rest works without it.
    virtual void start(LightControl& light) = 0;
    /// Whether the light is out for the session, or the machine resumed less than grace
    /// ago: the times when the controller may be reset or unplugged under us. False before
    /// start().
    virtual bool darkOrJustResumed(std::chrono::steady_clock::duration grace) const = 0;
};

/// The follower of this platform's session, from the platform's follower file (the D-Bus one
/// here), which the build picks.
std::unique_ptr<SessionFollower> makeSessionFollower();

}  // namespace monitor
