#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace monitor {

/// watchDisplayConnection for Qt's Wayland platform: lost is called, on the window's thread,
/// when Qt finds its connection to the compositor broken, in place of Qt's own end of the
/// program without a shut-down.
void watchWaylandConnection(QWidget& window, std::function<void(const QString& reason)> lost);
/// Connects what watchWaylandConnection watches, ahead of the program's other connections.
void openWaylandWatch();

}  // namespace monitor
