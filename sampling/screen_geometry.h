#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sampling/screen_layout.h"

namespace monitor {

/// Where the monitors of the screen a source reads are, and word when that changes: what the
/// scan areas follow. Each source learns its monitors its own way (RandR, the shared stream,
/// the desktop's monitor list), so each gives this beside its capture.
class ScreenGeometry {
public:
    using Changed = std::function<void(const ScreenLayout& now)>;
    using Lost = std::function<void(const std::string& reason)>;

    virtual ~ScreenGeometry() = default;

    /// The screen and its monitors as they are now. Nothing while they cannot be told: then
    /// errorString() says why, or is empty while they are simply not known yet (a stream that
    /// has not begun).
    virtual std::optional<ScreenLayout> layout() = 0;
    virtual std::string errorString() const = 0;
    /// From now on changed(now) is called from the event loop whenever the layout may have
    /// changed, and lost(reason) once if it can no longer be followed; empty ones end the watch.
    virtual void watch(Changed changed, Lost lost) = 0;
};

}  // namespace monitor
