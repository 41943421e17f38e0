#include <utility>

#include "app/window_watch.h"

namespace monitor {

// Windows lets no other program destroy our window: closing it (WM_CLOSE) is the window's own
// close, which the window handles.
void watchForeignDestroy(QWidget&, std::function<void()>) {}

// The window platform of Windows is part of the session, not a connection that can break.
void openDisplayWatch(bool) {}
void watchDisplayConnection(QWidget&, std::function<void(const QString&)>) {}

}  // namespace monitor
