#pragma once

#include <functional>
#include <string>

class QWidget;

namespace monitor {

// What the window needs of the window system it runs on beyond Qt, kept out of the window:
// the X11 side's here.

/// Why the display Qt is about to open cannot be used ("no display: DISPLAY is not set"),
/// said before Qt would abort on it; empty when it can, or when Qt runs on a platform that
/// reports for itself (offscreen, Wayland).
std::string displayProblem();

/// Calls gone when another client destroys window's native window, which must end the
/// program as a close does. Only an X11 desktop lets another client do that; elsewhere this
/// does nothing.
void watchForeignDestroy(QWidget& window, std::function<void()> gone);

}  // namespace monitor
