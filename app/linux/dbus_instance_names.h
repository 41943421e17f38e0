#pragma once

#include <QString>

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

/// The error a start that could not go on answers with, while it shows why.
inline QString startFailedError() {
    return instanceInterfaceName() + QStringLiteral(".Error.StartFailed");
}

/// How the link stands, as the bus and --status say it.
inline const QString kLinkOpen = QStringLiteral("open");
inline const QString kLinkWaiting = QStringLiteral("waiting");

}  // namespace monitor
