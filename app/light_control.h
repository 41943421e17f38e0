#pragma once

#include <QString>

#include "engine/scan_areas.h"

namespace monitor {

/// What the followers (of the link, the session and the monitor) may do to the light: the
/// window implements it, and they never see the window itself.
class LightControl {
public:
    virtual ~LightControl() = default;

    /// The controller is away and waited for: nothing is sent, and status is shown. Called
    /// again, it only changes the status.
    virtual void linkAway(const QString& status) = 0;
    /// The controller is back: the light goes on as the mode says.
    virtual void linkBack() = 0;
    /// Dark (the screen locked, the machine about to sleep): black, waited for within a bound,
    /// then nothing until it is lifted; returns once the black frames have left (or could not).
    virtual void setSessionDark(bool dark) = 0;
    /// What of the session can no longer be followed, shown for the rest of the run; empty
    /// while all of it is followed.
    virtual void showSessionStatus(const QString& status) = 0;
    /// Where "Set" puts the rectangles of the typed size from now on; nothing moves until
    /// "Set" runs.
    virtual void setAreaPlacement(const AreaPlacement& placement) = 0;
    /// "Set" as the user presses it, with the size that is typed.
    virtual void pressSet() = 0;
    /// The screen size typed into the size boxes, then "Set" pressed.
    virtual void enterScreenSize(int width, int height) = 0;
};

}  // namespace monitor
