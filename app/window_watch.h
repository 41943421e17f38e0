#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace monitor {

/// Calls gone when another client destroys window's native window, which must end the
/// program as a close does. Only an X11 desktop lets another client do that; elsewhere this
/// does nothing.
void watchForeignDestroy(QWidget& window, std::function<void()> gone);

/// Opens, when the window is to reach a Wayland compositor, the connection that
/// watchDisplayConnection later watches there, before the screen source makes its own: the
/// compositor's end is then found on it first.
void openDisplayWatch(bool wayland);

/// Calls lost, with the reason in a sentence, when the connection of Qt's X or Wayland
/// platform to the display breaks (the program's client killed, the server or compositor
/// gone), before Qt would end the program on its own without a shut-down. Watched for as
/// long as window lives; elsewhere this does nothing.
void watchDisplayConnection(QWidget& window, std::function<void(const QString& reason)> lost);

}  // namespace monitor
