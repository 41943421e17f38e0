#pragma once

#include <functional>
#include <utility>

namespace monitor {

/// Whether the light follows its mode, and what goes out when that changes. The mode's ticks
/// run only once started, and not while the link is away, the session is dark or the light is
/// held (by the strip identification); dark and held also halt a tick under way. Black frames
/// go out when the session goes dark, when the link comes back in OFF or dark, and when a
/// hold ends in OFF. Held, the mode's own frames wait: a mode chosen meanwhile is kept, and
/// its frames go out when the hold ends.
class LightGate {
public:
    /// What the gate drives.
    struct Outlets {
        /// The tick's timer running (started only when it is not) or stopped.
        std::function<void(bool run)> runTicks;
        /// Halted, every yield of a tick under way gives up, so it sends nothing more.
        std::function<void(bool halted)> haltTicks;
        /// Three black frames, zones 0, 1, 2, waited for within a bound; false when the
        /// link failed.
        std::function<bool()> sendBlack;
        /// Whether the mode is OFF, which sends nothing by itself once its frames are out.
        std::function<bool()> modeOff;
    };

    explicit LightGate(Outlets outlets) : m_outlets(std::move(outlets)) {}

    /// The ticks may run from now on.
    void start();
    /// No ticks until the link is back; called again, nothing changes.
    void linkAway();
    /// The device may have been reset, or kept what it showed: in OFF and while dark the
    /// black frames go out again (in OFF not while held), then the ticks go on. False when
    /// the link failed.
    bool linkBack();
    /// Dark, black (unless the link is away) and no ticks until it is lifted. False when the
    /// link failed.
    bool setDark(bool dark);
    /// Let go in OFF, the black frames go out again, so the strips keep nothing of what the
    /// holder showed. False when the link failed.
    bool setHeld(bool held);

    bool linkIsAway() const { return m_linkAway; }
    bool dark() const { return m_dark; }
    bool held() const { return m_held; }
    /// Whether a mode's own frames (OFF's black) go out as the mode is chosen; held, they
    /// wait until the hold ends.
    bool modeFramesGo() const { return !m_held; }
    /// Whether the holder's colours reach the strips: not while dark.
    bool heldColoursGo() const { return !m_dark; }

private:
    void updateTicks();
    bool ticksStopped() const { return !m_started || m_linkAway || m_dark || m_held; }

    Outlets m_outlets;
    bool m_started = false;
    bool m_linkAway = false;
    bool m_dark = false;
    bool m_held = false;
};

}  // namespace monitor
