#include "app/linux/dbus_bus.h"

#include <QDBusError>

namespace monitor {

QString busReason(const QDBusConnection& bus) {
    const QDBusError error = bus.lastError();
    return error.isValid() && !error.message().isEmpty() ? error.message()
                                                         : QStringLiteral("not reachable");
}

bool watchBusLoss(QDBusConnection bus, QObject* receiver, const char* slot) {
    // No sender: the signal comes from the connection itself, not over the bus.
    return bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                       QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                       receiver, slot);
}

}  // namespace monitor
