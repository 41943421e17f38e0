#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace monitor {

/// Calls gone when another client destroys window's native window, which must end the
/// program as a close does. Only an X11 desktop lets another client do that; elsewhere this
/// does nothing.
void watchForeignDestroy(QWidget& window, std::function<void()> gone);

/// Calls lost, with the reason in a sentence, when the connection of Qt's X platform to the
/// display breaks (the program's client killed, the server gone), before Qt would end the
/// program on its own without a shut-down. Watched for as long as window lives; elsewhere
/// than on X this does nothing.
void watchDisplayConnection(QWidget& window, std::function<void(const QString& reason)> lost);

}  // namespace monitor
