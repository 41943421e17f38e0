#pragma once

#include <QString>

#include "link/port_choice.h"

// The application ID is set once for the whole build; this is the same ID for a build of
// the app folder on its own.
#ifndef MONITOR_APP_ID
#define MONITOR_APP_ID "io.github.monitorlight.monitor"
#endif

namespace monitor {

/// Where the running instance is found on the session bus: its well-known name, its one
/// object and the interface of ours on it, all after the application ID.
inline QString instanceServiceName() {
    return QStringLiteral(MONITOR_APP_ID);
}
inline QString instanceObjectPath() {
    return QLatin1Char('/') + instanceServiceName().replace(QLatin1Char('.'), QLatin1Char('/'));
}
inline QString instanceInterfaceName() {
    return instanceServiceName();
}

/// Each running Monitor also owns a name of its own, after this prefix: its port, the path as
/// the serial line resolves it, with every byte but a letter or a digit written _xx in hex
/// (the one of "/dev/ttyUSB0" ends .port_2fdev_2fttyUSB0; one with no port yet, .port). A
/// script finds them all with ListNames.
inline QString instanceNamePrefix() {
    return instanceServiceName() + QStringLiteral(".port");
}
inline QString instanceNameOfPort(const QString& port) {
    // A bus name is at most 255 bytes: a longer port is cut, and its hash tells it apart.
    return instanceNamePrefix() + escapedPortName(port, 160);
}

/// The error a start that could not go on answers with, while it shows why.
inline QString startFailedError() {
    return instanceInterfaceName() + QStringLiteral(".Error.StartFailed");
}

/// How the link stands, as the bus and --status say it.
inline const QString kLinkOpen = QStringLiteral("open");
inline const QString kLinkWaiting = QStringLiteral("waiting");

}  // namespace monitor
