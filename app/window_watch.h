#pragma once

#include <functional>

class QWidget;

namespace monitor {

/// Calls gone when another client destroys window's native window, which must end the
/// program as a close does. Only an X11 desktop lets another client do that; elsewhere this
/// does nothing.
void watchForeignDestroy(QWidget& window, std::function<void()> gone);

}  // namespace monitor
