#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "engine/ports.h"

namespace monitor {

/// The serial line as the reconnecting link holds it: SerialLink, on termios on Linux
/// (posix_serial_port.cpp) or the Win32 communications API on Windows (win_serial_port.cpp).
/// The build takes one of the two files, and with it serialPortPresent. A QObject, since a
/// line watches its device on the event loop.
class SerialLine : public QObject, public FrameLink {
public:
    using QObject::QObject;
    /// The port as the line names it in its messages: "/dev/ttyUSB0", "COM7".
    virtual const QString& portPath() const = 0;
};

/// A closed line to port, given as the user gave it: a bare "ttyUSB0" is /dev/ttyUSB0, a bare
/// "COM7" the Windows port of that name.
std::unique_ptr<SerialLine> makeSerialLine(const QString& port);

/// Whether a device is at port now, whether or not another program holds it.
bool serialPortPresent(const QString& port);

}  // namespace monitor
