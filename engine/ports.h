#pragma once

// The narrow interfaces through which the engine reaches the world: the panel it reads, the
// link it writes frames to, the event loop it yields to, the area sampler and the random
// source. The window provides the real ones; tests provide plain fakes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/controller_record.h"
#include "engine/outcome.h"

namespace monitor {

/// Panel values the engine reads at the moment it uses them; it keeps no copy.
class Panel {
public:
    virtual ~Panel() = default;
    /// Zone sliders, 0..255.
    virtual int16_t slR(int zone) const = 0;
    virtual int16_t slG(int zone) const = 0;
    virtual int16_t slB(int zone) const = 0;
    /// Fade-speed slider, 1..5.
    virtual int16_t slider1() const = 0;
    /// Mark box: 0 clear, 1 ticked, 2 greyed.
    virtual int16_t chkMark() const = 0;
};

/// The device link. A call that fails returns false and leaves the reason in errorString();
/// after a failure the link has closed itself, every call returns false, and the caller stops
/// its handler.
class FrameLink {
public:
    virtual ~FrameLink() = default;
    virtual bool open() = 0;
    /// Sends the ZoneFrame (zone, red, green, blue); the callers keep zone in 0..2 and the
    /// channels in 0..255.
    virtual bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) = 0;
    virtual void close() = 0;
    /// Waits at most bound for the frames written so far to leave the machine; true when
    /// they have. Links that hand frames straight to the device need not wait.
    virtual bool drain(std::chrono::milliseconds bound) {
        (void)bound;
        return true;
    }
    /// Why the last failing call returned false, naming the port and the reason.
    virtual std::string errorString() const = 0;
    /// A line can also fail while no call is under way (the device unplugged while the
    /// program is idle in OFF). The link then closes itself and calls this handler from the
    /// event loop, never from inside one of its own calls. Links that cannot fail that way
    /// ignore it.
    virtual void setLostHandler(std::function<void()> handler) { (void)handler; }
};

/// The event loop, as the sampler sees it.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    /// Handles every window event already pending, then returns. Returns false once the
    /// program is ending: the caller then abandons its work and writes nothing more.
    bool yield() {
        // The sampler yields at every pixel, and most yields of a loop that handles events
        // only now and then just count: those granted are counted here, inline, instead of
        // in a call of their own that would cost as much as the pixel.
        if (m_granted > 0) {
            --m_granted;
            return true;
        }
        return yieldNow();
    }
    /// A tick starts: what is left of a grant goes, so its first yield is one of its own.
    void beginTick() { m_granted = 0; }

protected:
    /// The yield itself, for every yield not granted.
    virtual bool yieldNow() = 0;
    /// The next n yields return true without calling yieldNow; 0 takes back what is left.
    /// A loop grants only what yieldNow would do nothing for but count and return true.
    void grantYields(int n) { m_granted = n; }

private:
    int m_granted = 0;
};

/// The area sampler. It is given the zone, not its bounds, and reads the zone's rectangle
/// from the record itself: the rows once when the call begins, the columns afresh at the
/// start of every row, since a handler run during a yield may rewrite the rectangle.
class AreaScanner {
public:
    virtual ~AreaScanner() = default;
    /// Called once at the start of an AUTO tick, before its three scans, so the screen can be
    /// fetched for all zones together. The scans still see the rectangles as they are then.
    virtual void beginTick(const ControllerRecord& rec, int16_t xStep, int16_t yStep) {
        (void)rec;
        (void)xStep;
        (void)yStep;
    }
    /// Walks the rectangle of zone (0..2) on the grid of the steps and writes scanR, scanG,
    /// scanB and scanLevel of rec. Done; Ending when a yield said the program is ending;
    /// ScreenLost when the screen source broke during the walk, so that some reads failed
    /// for that reason alone. The results are then left unwritten. Never LinkFailed.
    [[nodiscard]] virtual Outcome ScanArea(ControllerRecord& rec, int zone, int16_t xStep,
                                           int16_t yStep) = 0;
};

/// Uniformly distributed single-precision values in [0, 1): 0 can occur, 1 never.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual void seedFromClock() = 0;
    virtual float next() = 0;
};

}  // namespace monitor
