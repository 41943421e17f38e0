#include "link/port_identity.h"

#include "link/serial_line.h"

namespace monitor {

// Windows ties a COM port's name to its adapter (by the adapter's serial number, or the USB
// socket it is in), so a replugged adapter comes back under the name it had: the name is
// the identity.
PortIdentity identityOf(const QString& path, const QString& byIdDir) {
    (void)byIdDir;
    PortIdentity identity;
    identity.path = path;
    return identity;
}

QString locatePort(const PortIdentity& identity) {
    return serialPortPresent(identity.path) ? identity.path : QString();
}

}  // namespace monitor
