/*
 * Puts a Monitor on the D-Bus session bus as one virtual object, through which other programs read
 * its status and control it. Calls arrive in handleMessage, are checked against the two tables and
 * reach the program through the actions it passed in; status goes the other way, from
 * statusChanged, as signals that carry only differences. The bus name follows the port. A start
 * that failed offers a smaller object instead, which answers with its reason until it is told to
 * quit or loses its name.
 */
#include "app/linux/dbus_instance_service.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <chrono>

#include "app/command_line.h"
#include "app/linux/dbus_bus.h"
#include "app/linux/dbus_instance_names.h"
#include "app/value_words.h"
#include "link/brightness_limit.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;

// However often the status changes, it is announced at most once in this time.
constexpr auto kAnnounceInterval = 100ms;

struct Method {
    QLatin1String name;
    QLatin1String signature;
    QLatin1String argument;  // the name of its one argument; empty for none
};
// A row serves both the introspection text and the check of incoming calls. A new one also needs
// its branch in callMethod, or the call would be answered as done with nothing having run.
constexpr Method kMethods[] = {
    {QLatin1String("SetMode"), QLatin1String("s"), QLatin1String("mode")},
    {QLatin1String("SetMaxBrightness"), QLatin1String("u"), QLatin1String("percent")},
    {QLatin1String("Show"), QLatin1String(""), QLatin1String("")},
    {QLatin1String("Quit"), QLatin1String(""), QLatin1String("")},
    {QLatin1String("IdentifyStrips"), QLatin1String(""), QLatin1String("")},
};

struct Property {
    QLatin1String name;
    QLatin1String type;
    QLatin1String setter;  // the method that changes it; empty for none
};
// Each row needs a value under the same name in properties(), where Get looks it up, and that
// value must have the D-Bus type declared here.
constexpr Property kProperties[] = {
    {QLatin1String("Mode"), QLatin1String("s"), QLatin1String("SetMode")},
    {QLatin1String("MaxBrightness"), QLatin1String("u"), QLatin1String("SetMaxBrightness")},
    {QLatin1String("Port"), QLatin1String("s"), QLatin1String("")},
    {QLatin1String("LinkState"), QLatin1String("s"), QLatin1String("")},
    {QLatin1String("CaptureSource"), QLatin1String("s"), QLatin1String("")},
    {QLatin1String("CaptureProblem"), QLatin1String("s"), QLatin1String("")},
};

const Method* findMethod(const QString& name) {
    for (const Method& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

const Property* findProperty(const QString& name) {
    for (const Property& p : kProperties)
        if (p.name == name) return &p;
    return nullptr;
}

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");

bool isIntrospect(const QDBusMessage& message) {
    return (message.interface().isEmpty() || message.interface() == kIntrospectableInterface) &&
           message.member() == QLatin1String("Introspect");
}

/// Answers message with reply, unless its sender wants none.
void answer(const QDBusConnection& connection, const QDBusMessage& message,
            const QDBusMessage& reply) {
    if (message.isReplyRequired()) connection.send(reply);
}

void refuse(const QDBusConnection& connection, const QDBusMessage& message,
            QDBusError::ErrorType type, const QString& text) {
    if (message.isReplyRequired()) connection.send(message.createErrorReply(type, text));
}

/// The refusal of a call whose arguments are not those of its member.
void refuseArguments(const QDBusConnection& connection, const QDBusMessage& message,
                     const QString& member, const QString& expected) {
    // SetMode sent a 32-bit integer gives "SetMode takes arguments 's', not 'i'"; Quit sent a
    // string gives "Quit takes no arguments, not 's'".
    refuse(connection, message, QDBusError::InvalidArgs,
           QStringLiteral("%1 takes %2, not '%3'")
               .arg(member,
                    expected.isEmpty() ? QStringLiteral("no arguments")
                                       : QStringLiteral("arguments '%1'").arg(expected),
                    message.signature()));
}

void refuseInterface(const QDBusConnection& connection, const QDBusMessage& message,
                     const QString& interface) {
    refuse(connection, message, QDBusError::UnknownInterface,
           QStringLiteral("no interface '%1' at %2").arg(interface, message.path()));
}

}  // namespace

InstanceService::InstanceService(InstanceActions actions, QObject* parent)
    : QDBusVirtualObject(parent), m_actions(std::move(actions)) {
    // The timer runs for one interval after each announcement. If a change was noted meanwhile,
    // its end announces that and may start it again; otherwise it stays stopped and the next
    // change goes out at once.
    m_interval.setSingleShot(true);
    m_interval.setInterval(kAnnounceInterval);
    connect(&m_interval, &QTimer::timeout, this, [this] {
        if (!m_changedSince) return;
        m_changedSince = false;
        announce();
    });
}

InstanceService::~InstanceService() {
    // m_published is false when registering failed and after the bus was lost, so there is then
    // nothing to take off.
    if (m_published) m_bus.unregisterObject(instanceObjectPath());
}

// The status is recorded before anything is announced, so that the first signal carries only what
// changed since. If no name could be claimed, the object is still served, but followPort does
// nothing.
bool InstanceService::publish(QDBusConnection bus) {
    m_bus = bus;
    m_published = m_bus.registerVirtualObject(instanceObjectPath(), this);
    if (!m_published) return false;
    m_announced = properties();
    m_name = claimedInstanceName();
    followPort(m_announced.value(QStringLiteral("Port")).toString());
    watchBusLoss(m_bus, this, SLOT(onDisconnected()));
    return true;
}

void InstanceService::onDisconnected() {
    if (!m_published) return;
    // Cleared before the signal, so that statusChanged sends nothing more and the destructor
    // leaves the lost connection alone; a second call returns above.
    m_published = false;
    m_interval.stop();
    emit busLost();
}

QVariantMap InstanceService::properties() const {
    const InstanceStatus status = m_actions.status();
    // The cast makes the brightness a uint, sent as the u that the table declares; an int would be
    // sent as i.
    return {
        {QStringLiteral("Mode"), modeName(status.mode)},
        {QStringLiteral("MaxBrightness"), static_cast<uint>(status.maxBrightness)},
        {QStringLiteral("Port"), status.port},
        {QStringLiteral("LinkState"), status.linkWaiting ? kLinkWaiting : kLinkOpen},
        {QStringLiteral("CaptureSource"), status.captureSource},
        {QStringLiteral("CaptureProblem"), status.captureProblem},
    };
}

// With changes at 0, 30 and 60 ms, the first is sent at once, the other two only set the flag, and
// one signal at about 100 ms carries the values as they stand then.
void InstanceService::statusChanged() {
    if (!m_published) return;
    // Within an interval of the last announcement, what changes waits for its end.
    if (m_interval.isActive()) {
        m_changedSince = true;
        return;
    }
    announce();
}

void InstanceService::announce() {
    const QVariantMap now = properties();
    // A value that changed and went back within the interval equals the announced one and is left
    // out. If nothing differs, no signal goes and the interval is not started again.
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_announced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    if (changed.isEmpty()) return;
    m_announced = now;
    // The name moves before the signal goes, so a listener told of the new port can already look
    // for this Monitor under it.
    if (changed.contains(QStringLiteral("Port")))
        followPort(now.value(QStringLiteral("Port")).toString());
    QDBusMessage signal = QDBusMessage::createSignal(instanceObjectPath(), kPropertiesInterface,
                                                     QStringLiteral("PropertiesChanged"));
    signal << instanceInterfaceName() << changed << QStringList();
    m_bus.send(signal);
    m_interval.start();
}

// Trades the owned name for that of port: once /dev/ttyUSB0 is found, the ending .port becomes
// .port_2fdev_2fttyUSB0. With no name owned, or the right one already, nothing is asked of the
// bus.
void InstanceService::followPort(const QString& port) {
    const QString name = instanceNameOfPort(port);
    if (m_name.isEmpty() || name == m_name) return;
    // This takes the name from an owner only if that one allows it, as a FailedStartService does;
    // a name gained here cannot be taken the same way.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // Another Monitor has that name: this one keeps its own.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) return;
    // The old name goes only once the new one is held, so this Monitor is not without a name in
    // between.
    m_bus.interface()->unregisterService(m_name);
    m_name = name;
}

QString InstanceService::introspect(const QString&) const {
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(instanceInterfaceName());
    for (const Property& p : kProperties)
        xml += QStringLiteral(
                   "    <property name=\"%1\" type=\"%2\" access=\"read\">\n"
                   "      <annotation name=\"org.freedesktop.DBus.Property.EmitsChangedSignal\" "
                   "value=\"true\"/>\n"
                   "    </property>\n")
                   .arg(p.name, p.type);
    for (const Method& m : kMethods) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(m.name);
        if (!m.argument.isEmpty())
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                       .arg(m.argument, m.signature);
        xml += QStringLiteral("    </method>\n");
    }
    return xml + QStringLiteral("  </interface>\n");
}

bool InstanceService::handleMessage(const QDBusMessage& message,
                                    const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    // Qt's own answer, with introspect() above in it.
    if (isIntrospect(message)) return false;
    const QString interface = message.interface();
    // A call without an interface goes by its member: Show is in the table and reaches callMethod,
    // while Get is not and reaches callProperties, which also refuses a name that neither knows.
    if (interface == instanceInterfaceName() ||
        (interface.isEmpty() && findMethod(message.member()) != nullptr))
        callMethod(message, connection);
    else if (interface == kPropertiesInterface || interface.isEmpty())
        callProperties(message, connection);
    else
        refuseInterface(connection, message, interface);
    return true;
}

void InstanceService::callMethod(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const Method* method = findMethod(member);
    if (method == nullptr) {
        refuse(connection, message, QDBusError::UnknownMethod,
               QStringLiteral("no method '%1' in interface '%2'")
                   .arg(member, instanceInterfaceName()));
        return;
    }
    // The branches below rely on this check: once the signature matches s or u, there is exactly
    // one argument, of that type, for constFirst to read.
    if (message.signature() != method->signature) {
        refuseArguments(connection, message, member, method->signature);
        return;
    }
    const QVariantList arguments = message.arguments();
    if (member == QLatin1String("SetMode")) {
        const QString name = arguments.constFirst().toString();
        const std::optional<int16_t> value = modeFromName(name);
        if (!value) {
            refuse(connection, message, QDBusError::InvalidArgs, badModeText(name));
            return;
        }
        m_actions.selectMode(*value);
    } else if (member == QLatin1String("SetMaxBrightness")) {
        const uint percent = arguments.constFirst().toUInt();
        // Compared as unsigned, before the cast: 4294967295 is refused as too large and does not
        // become a negative int.
        if (percent < static_cast<uint>(kMinBrightnessPercent) ||
            percent > static_cast<uint>(kMaxBrightnessPercent)) {
            refuse(connection, message, QDBusError::InvalidArgs,
                   badBrightnessText(QString::number(percent)));
            return;
        }
        m_actions.setMaxBrightness(static_cast<int>(percent));
    } else if (member == QLatin1String("Show")) {
        m_actions.showWindow();
    } else if (member == QLatin1String("Quit")) {
        // From the event loop, once the reply has gone: the shut-down ends the program.
        QTimer::singleShot(0, this, [this] { m_actions.quit(); });
    } else if (member == QLatin1String("IdentifyStrips")) {
        m_actions.identifyStrips();
    }
    answer(connection, message, message.createReply());
}

void InstanceService::callProperties(const QDBusMessage& message,
                                     const QDBusConnection& connection) {
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    // The first argument of a Properties call names the interface it means, and an empty one
    // counts as ours. On false the refusal has already been sent.
    const auto ours = [&](const QString& interface) {
        if (interface.isEmpty() || interface == instanceInterfaceName()) return true;
        refuseInterface(connection, message, interface);
        return false;
    };
    const auto property = [&](const QString& name) -> const Property* {
        const Property* p = findProperty(name);
        if (p == nullptr)
            refuse(connection, message, QDBusError::UnknownProperty,
                   QStringLiteral("no property '%1' in interface '%2'")
                       .arg(name, instanceInterfaceName()));
        return p;
    };
    if (member == QLatin1String("Get")) {
        if (message.signature() != QLatin1String("ss")) {
            refuseArguments(connection, message, member, QStringLiteral("ss"));
            return;
        }
        if (!ours(arguments.at(0).toString())) return;
        const Property* p = property(arguments.at(1).toString());
        if (p == nullptr) return;
        // Get must answer with a variant, which takes the QDBusVariant; a plain QVariant is sent
        // as the type it holds.
        answer(connection, message,
               message.createReply(QVariant::fromValue(QDBusVariant(properties().value(p->name)))));
    } else if (member == QLatin1String("GetAll")) {
        if (message.signature() != QLatin1String("s")) {
            refuseArguments(connection, message, member, QStringLiteral("s"));
            return;
        }
        if (!ours(arguments.at(0).toString())) return;
        answer(connection, message, message.createReply(properties()));
    } else if (member == QLatin1String("Set")) {
        // A Set is checked as a Get is, then refused in every case without a look at its value.
        // For Mode the text is "property 'Mode' is read-only: SetMode changes it".
        if (message.signature() != QLatin1String("ssv")) {
            refuseArguments(connection, message, member, QStringLiteral("ssv"));
            return;
        }
        if (!ours(arguments.at(0).toString())) return;
        const Property* p = property(arguments.at(1).toString());
        if (p == nullptr) return;
        refuse(connection, message, QDBusError::PropertyReadOnly,
               p->setter.isEmpty() ? QStringLiteral("property '%1' is read-only").arg(p->name)
                                   : QStringLiteral("property '%1' is read-only: %2 changes it")
                                         .arg(p->name, p->setter));
    } else {
        refuse(
            connection, message, QDBusError::UnknownMethod,
            QStringLiteral("no method '%1' in interface '%2'").arg(member, kPropertiesInterface));
    }
}

std::unique_ptr<InstanceEndpoint> publishInstance(InstanceActions actions,
                                                  std::function<void(const QString& what)> lost,
                                                  QString* error) {
    auto service = std::make_unique<InstanceService>(std::move(actions));
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!service->publish(bus)) {
        if (error != nullptr)
            *error = QStringLiteral("cannot put %1 on the session bus: %2")
                         .arg(instanceObjectPath(), bus.lastError().message());
        return nullptr;
    }
    // With the service as context too, the connection ends with it and lost is not called after
    // that.
    QObject::connect(service.get(), &InstanceService::busLost, service.get(),
                     [lost = std::move(lost)] {
                         if (lost) lost(QStringLiteral("the D-Bus session bus went away"));
                     });
    return service;
}

// --- A start that could not go on ------------------------------------------------------

FailedStartService::FailedStartService(QString reason, std::function<void()> end)
    : m_reason(std::move(reason)), m_end(std::move(end)) {}

FailedStartService::~FailedStartService() {
    if (m_published) m_bus.unregisterObject(instanceObjectPath());
}

// Keeps the name claimed for this start, but in a form another Monitor can take over. It gives
// false at the first step that fails, and the object is registered last.
bool FailedStartService::publish(QDBusConnection bus) {
    m_bus = bus;
    if (!m_bus.isConnected()) return false;
    m_name = claimedInstanceName();
    if (m_name.isEmpty()) return false;
    // The common name is for a Monitor that drives a light.
    m_bus.interface()->unregisterService(instanceServiceName());
    // Asked again by its owner, the name keeps it and may now be taken over.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(m_name, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    // When a Monitor takes the name over in followPort, the bus tells this one with NameLost.
    // Without this connection it would go on under a name it no longer has.
    m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus"),
                  QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameLost"), this,
                  SLOT(onNameLost(QString)));
    m_published = m_bus.registerVirtualObject(instanceObjectPath(), this);
    return m_published;
}

// The signal names whichever name was lost, and this connection also gives up the common one, so
// only m_name ends it.
void FailedStartService::onNameLost(const QString& name) {
    if (name == m_name) endOnce();
}

// Quit can come twice, and the name can be lost while a Quit is queued. The flag is set before the
// call, so m_end runs once even if it leads back here.
void FailedStartService::endOnce() {
    if (m_ended) return;
    m_ended = true;
    if (m_end) m_end();
}

QString FailedStartService::introspect(const QString&) const {
    return {};
}

bool FailedStartService::handleMessage(const QDBusMessage& message,
                                       const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    if (isIntrospect(message)) return false;
    const bool ours =
        message.interface().isEmpty() || message.interface() == instanceInterfaceName();
    // The reply goes first and the end waits for the event loop, so that the caller has its answer
    // before the program ends.
    if (ours && message.member() == QLatin1String("Quit") && message.signature().isEmpty()) {
        answer(connection, message, message.createReply());
        QTimer::singleShot(0, this, [this] { endOnce(); });
        return true;
    }
    // Other calls, property reads and Show among them, get the reason as the text of our own
    // error. refuse() does not fit, as it takes only Qt's predefined error types.
    if (message.isReplyRequired())
        connection.send(message.createErrorReply(startFailedError(), m_reason));
    return true;
}

// Null when the object could not be put on the bus, and end is then not called. Otherwise the
// caller must keep what it gets: destroying it also drops an end still queued.
std::unique_ptr<QObject> offerFailedStart(const QString& reason, std::function<void()> end) {
    auto service = std::make_unique<FailedStartService>(reason, std::move(end));
    if (!service->publish(QDBusConnection::sessionBus())) return nullptr;
    return service;
}

}  // namespace monitor
