#pragma once

#include <QDBusConnection>
#include <QString>

class QObject;

namespace monitor {

// What every user of a D-Bus connection says of it the same way, kept in one place.

/// Why bus cannot be had, for a message: its last error, or "not reachable".
QString busReason(const QDBusConnection& bus);

/// Has slot of receiver called once bus's connection is lost, the bus daemon gone. Libdbus
/// tells of that with a Disconnected signal of org.freedesktop.DBus.Local that it makes
/// itself; Qt's connection has no signal of its own for it. False when it cannot be watched.
bool watchBusLoss(QDBusConnection bus, QObject* receiver, const char* slot);

}  // namespace monitor
