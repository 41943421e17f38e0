/*
 * Exposes the running program as an object on the D-Bus session bus, so other processes can read
 * its status and command it. publishInstance builds the service, registers it and hands it back as
 * an endpoint, or returns null with a reason. Incoming calls are checked here and passed on to the
 * InstanceActions callbacks, which also supply the status, so the service holds no state of the
 * light itself. It does keep the last announced property values, which statusChanged compares with
 * the current ones to send just the differences.
 */
#include "app/dbus_instance_service.h"

#include <QDBusMessage>
#include <QStringList>
#include <QTimer>

#include "app/command_line.h"
#include "app/dbus_bus.h"
#include "app/dbus_instance_names.h"
#include "link/brightness_limit.h"

namespace monitor {

InstanceService::InstanceService(InstanceActions actions, QObject* parent)
    : QObject(parent), m_actions(std::move(actions)) {}

// After a bus loss m_published is already false, so nothing is unregistered on a connection that
// has gone.
InstanceService::~InstanceService() {
    if (m_published) m_bus.unregisterObject(instanceObjectPath());
}

bool InstanceService::publish(QDBusConnection bus) {
    m_bus = bus;
    // ExportScriptableSlots offers callers the slots marked Q_SCRIPTABLE and leaves out
    // onDisconnected, which is a plain slot.
    m_published = m_bus.registerObject(
        instanceObjectPath(), instanceInterfaceName(), this,
        QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties);
    if (!m_published) return false;
    // The starting point for statusChanged: with an empty map, the first change of one property
    // would announce all six.
    m_announced = properties(m_actions.status());
    watchBusLoss(m_bus, this, SLOT(onDisconnected()));
    return true;
}

void InstanceService::onDisconnected() {
    if (!m_published) return;
    // Cleared before the signal, so a handler that calls statusChanged finds it does nothing, and
    // a repeated notice emits no second busLost.
    m_published = false;
    emit busLost();
}

// The keys must equal the Q_PROPERTY names, and the casts keep each value's type the same as its
// getter's, so a client sees one type in both places.
QVariantMap InstanceService::properties(const InstanceStatus& status) const {
    return {
        {QStringLiteral("Mode"), modeName(status.mode)},
        {QStringLiteral("MaxBrightness"), static_cast<uint>(status.maxBrightness)},
        {QStringLiteral("Port"), status.port},
        {QStringLiteral("LinkState"), status.linkWaiting ? kLinkWaiting : kLinkOpen},
        {QStringLiteral("CaptureSource"), status.captureSource},
        {QStringLiteral("CaptureProblem"), status.captureProblem},
    };
}

// If the mode goes from off to on and nothing else differs, the signal carries Mode alone; a
// second call with the same status sends nothing.
void InstanceService::statusChanged() {
    if (!m_published) return;
    const QVariantMap now = properties(m_actions.status());
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_announced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    if (changed.isEmpty()) return;
    m_announced = now;
    QDBusMessage signal = QDBusMessage::createSignal(
        instanceObjectPath(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The standard signal's argument order: interface, changed values, then names invalidated
    // without a value, of which there are none.
    signal << instanceInterfaceName() << changed << QStringList();
    m_bus.send(signal);
}

// This and the getters below ask for the status afresh, so a read can be newer than the last
// announcement.
QString InstanceService::mode() const {
    return modeName(m_actions.status().mode);
}
uint InstanceService::maxBrightness() const {
    return static_cast<uint>(m_actions.status().maxBrightness);
}
QString InstanceService::port() const {
    return m_actions.status().port;
}
QString InstanceService::linkState() const {
    return m_actions.status().linkWaiting ? kLinkWaiting : kLinkOpen;
}
QString InstanceService::captureSource() const {
    return m_actions.status().captureSource;
}
QString InstanceService::captureProblem() const {
    return m_actions.status().captureProblem;
}

void InstanceService::SetMode(const QString& mode) {
    const std::optional<int16_t> value = modeFromName(mode);
    if (!value) {
        // sendErrorReply needs a D-Bus call in progress, and it does not leave the slot: without
        // the return, the empty optional would be dereferenced.
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("unknown mode '%1' (use off, on, rnd or auto)").arg(mode));
        return;
    }
    m_actions.selectMode(*value);
}

void InstanceService::SetMaxBrightness(uint percent) {
    // Compared while still unsigned: 4294967295 is refused as too large, whereas converted to int
    // first it would become -1.
    if (percent < static_cast<uint>(kMinBrightnessPercent) ||
        percent > static_cast<uint>(kMaxBrightnessPercent)) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("bad brightness %1 (use a percentage, %2 to %3)")
                           .arg(percent)
                           .arg(kMinBrightnessPercent)
                           .arg(kMaxBrightnessPercent));
        return;
    }
    m_actions.setMaxBrightness(static_cast<int>(percent));
}

void InstanceService::Show() {
    m_actions.showWindow();
}

// With this as the timer's context, a service destroyed before the timer fires takes the pending
// quit with it.
void InstanceService::Quit() {
    // From the event loop, once the reply has gone: the shut-down ends the program.
    QTimer::singleShot(0, this, [this] { m_actions.quit(); });
}

void InstanceService::IdentifyStrips() {
    m_actions.identifyStrips();
}

std::unique_ptr<InstanceEndpoint> publishInstance(InstanceActions actions,
                                                  std::function<void(const QString& what)> lost,
                                                  QString* error) {
    auto service = std::make_unique<InstanceService>(std::move(actions));
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // On failure the unique_ptr destroys the service, whose destructor has nothing to unregister.
    if (!service->publish(bus)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot put %1 on the session bus: %2")
                         .arg(instanceObjectPath(), bus.lastError().message());
        return nullptr;
    }
    QObject::connect(service.get(), &InstanceService::busLost, service.get(),
                     [lost = std::move(lost)] {
                         // An empty lost callback is allowed; calling an empty std::function would
                         // throw.
                         if (lost) lost(QStringLiteral("the D-Bus session bus went away"));
                     });
    return service;
}

}  // namespace monitor
