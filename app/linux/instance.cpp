#include "app/instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/command_line.h"
#include "app/instance_words.h"
#include "app/linux/dbus_bus.h"
#include "app/linux/dbus_instance_names.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call waits this long for its answer; the running instance answers from its event loop,
// which a dialog of its own keeps running.
constexpr int kCallTimeoutMs = 5000;
// A running instance that has the name but is still loading has no object yet; nor has
// one in its last moments.
constexpr auto kLoadingLimit = 10s;
// How long --quit waits for the instance to be gone.
constexpr auto kQuitLimit = 10s;
// How long an instance that left a call unanswered has to be gone, if it ended.
constexpr auto kGoneLimit = 1s;
constexpr auto kPollStep = 20ms;

// The name this start claimed, once it has.
QString g_claimedName;

/// The connection the name is claimed on, and the calls go through.
QDBusConnection instanceBus() {
    return QDBusConnection::sessionBus();
}

void say(std::FILE* stream, const QString& text) {
    std::fputs(qPrintable(text), stream);
    std::fflush(stream);
}

/// Whether the session bus is there; when not, says so.
bool reachable(const QDBusConnection& bus) {
    if (bus.isConnected()) return true;
    say(stderr, QStringLiteral("monitor: no D-Bus session bus (%1): no running Monitor can be "
                               "reached\n")
                    .arg(busReason(bus)));
    return false;
}

/// The running Monitors' names, sorted so that their ports come in order; empty when the bus
/// cannot tell.
QStringList runningNames(const QDBusConnection& bus) {
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    QStringList ours;
    if (!names.isValid()) return ours;
    for (const QString& name : names.value())
        if (name.startsWith(instanceNamePrefix())) ours << name;
    ours.sort();
    return ours;
}

bool running(const QDBusConnection& bus, const QString& name) {
    const QDBusReply<bool> there = bus.interface()->isServiceRegistered(name);
    return there.isValid() && there.value();
}

/// The port a running Monitor's name was made from, as messages name it.
QString portOfName(const QString& name) {
    const QString escaped = name.mid(instanceNamePrefix().size());
    if (escaped.contains(QLatin1String("_h"))) return name;  // cut, with its hash
    QByteArray bytes;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped.at(i) == QLatin1Char('_') && i + 2 < escaped.size()) {
            bool ok = false;
            const int value = escaped.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok) return name;
            bytes += static_cast<char>(value);
            i += 2;
        } else {
            bytes += escaped.at(i).toLatin1();
        }
    }
    return QString::fromUtf8(bytes);
}

/// Starts standing aside after a failure let their names be taken over: taking each ends
/// it, and the name is let go at once. What is left are the Monitors that drive a light.
QStringList takeOverFailedStarts(QDBusConnection bus, const QStringList& names,
                                 const QString& keep = {}) {
    QStringList left;
    for (const QString& name : names) {
        if (name == keep) continue;
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
            bus.interface()->unregisterService(name);
        else
            left << name;
    }
    return left;
}

void sayNoneRuns(const QString& port = {}) {
    if (port.isEmpty())
        say(stderr, QStringLiteral("monitor: no Monitor is running (nothing owns %1 on the "
                                   "session bus)\n")
                        .arg(instanceServiceName()));
    else
        say(stderr, QStringLiteral("monitor: no Monitor drives %1 (nothing owns %2 on the "
                                   "session bus)\n")
                        .arg(port, instanceNameOfPort(port)));
}

/// The call to the Monitor that owns name, tried again while it is still loading.
QDBusMessage callRunning(const QDBusConnection& bus, const QString& name, const QString& interface,
                         const QString& method, const QVariantList& arguments) {
    const Clock::time_point deadline = Clock::now() + kLoadingLimit;
    for (;;) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(name, instanceObjectPath(), interface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        const QDBusError::ErrorType error = QDBusError(reply).type();
        // The name is claimed before the object is put on the bus.
        const bool loading = error == QDBusError::UnknownObject;
        if (!loading || Clock::now() >= deadline) return reply;
        QThread::msleep(static_cast<unsigned long>(kPollStep.count()));
    }
}

bool noAnswer(const QDBusMessage& reply) {
    const QDBusError::ErrorType error = QDBusError(reply).type();
    return error == QDBusError::NoReply || error == QDBusError::Timeout;
}

/// How messages name the Monitor asked: "the running Monitor" when it is the only one asked,
/// else by its port.
QString who(const QString& name, bool several) {
    return several ? QStringLiteral("the Monitor on %1").arg(portText(portOfName(name)))
                   : QStringLiteral("the running Monitor");
}

/// What is said of a call the Monitor did not answer in time. It may still come to it: a
/// call cannot be taken back once sent.
void sayNoAnswer(const QString& monitor, bool mayTakeEffect) {
    QString text =
        QStringLiteral("monitor: %1 did not answer within %2 s (it is stopped or too busy)")
            .arg(monitor)
            .arg(kCallTimeoutMs / 1000);
    if (mayTakeEffect)
        text += QStringLiteral(
            ": the request is on its way and may still take effect once it "
            "runs again");
    say(stderr, text + QLatin1Char('\n'));
}

/// The exit status of reply from monitor; what went wrong is said. mayTakeEffect: the call
/// changes something, so one that was not answered in time may still do so later.
int answer(const QDBusMessage& reply, const QString& monitor, bool mayTakeEffect = true) {
    if (reply.type() != QDBusMessage::ErrorMessage) return 0;
    const QDBusError::ErrorType error = QDBusError(reply).type();
    if (error == QDBusError::ServiceUnknown) {
        say(stderr, QStringLiteral("monitor: %1 ended before it answered\n").arg(monitor));
    } else if (error == QDBusError::UnknownObject) {
        say(stderr, QStringLiteral("monitor: %1 cannot be driven yet (it is still starting)\n")
                        .arg(monitor));
    } else if (reply.errorName() == startFailedError()) {
        say(stderr, QStringLiteral("monitor: %1 could not start and only shows why: %2\n")
                        .arg(monitor, reply.errorMessage()));
    } else if (noAnswer(reply)) {
        sayNoAnswer(monitor, mayTakeEffect);
    } else {
        say(stderr,
            QStringLiteral("monitor: %1 answered: %2\n").arg(monitor, reply.errorMessage()));
    }
    return 1;
}

/// Waits, up to limit, for name to go; whether it went.
bool gone(const QDBusConnection& bus, const QString& name, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (running(bus, name)) {
        if (Clock::now() >= deadline) return false;
        QThread::msleep(static_cast<unsigned long>(kPollStep.count()));
    }
    return true;
}

/// The Monitors --status and --quit reach: port's, or every running one when port is empty;
/// empty, with why said, when none is.
QStringList reached(const QDBusConnection& bus, const QString& port) {
    if (!reachable(bus)) return {};
    QStringList names;
    if (port.isEmpty())
        names = runningNames(bus);
    else if (running(bus, instanceNameOfPort(port)))
        names << instanceNameOfPort(port);
    if (names.isEmpty()) sayNoneRuns(port);
    return names;
}

/// The one line a start that hands over says of the options it leaves aside, if any.
void sayLeftAside(const CommandLine& options, const QStringList& ports) {
    const QString line = leftAsideLine(options, ports);
    if (!line.isEmpty()) say(stderr, line);
}

}  // namespace

QString claimedInstanceName() {
    return g_claimedName;
}

InstanceClaim claimInstance(const QString& port) {
    QDBusConnection bus = instanceBus();
    if (!bus.isConnected())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("no D-Bus session bus (%1)").arg(busReason(bus)),
                {},
                {}};
    const QString name = instanceNameOfPort(port);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return {
            InstanceClaim::State::NoBus,
            QStringLiteral("the session bus refused %1 (%2)").arg(name, reply.error().message()),
            {},
            {}};
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return {InstanceClaim::State::Taken, {}, {name}, {port}};
    g_claimedName = name;
    // A start that drives a light ends every start standing aside after a failure.
    takeOverFailedStarts(bus, runningNames(bus), name);
    // The common name goes to the first Monitor that started, and on to the next in line when
    // it ends, so that a script written for one light still reaches it.
    bus.interface()->registerService(instanceServiceName(), QDBusConnectionInterface::QueueService,
                                     QDBusConnectionInterface::DontAllowReplacement);
    return {InstanceClaim::State::Owned, {}, {}, {}};
}

InstanceClaim findRunning() {
    QDBusConnection bus = instanceBus();
    if (!bus.isConnected())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("no D-Bus session bus (%1)").arg(busReason(bus)),
                {},
                {}};
    const QStringList names = takeOverFailedStarts(bus, runningNames(bus));
    if (names.isEmpty()) return {InstanceClaim::State::Unclaimed, {}, {}, {}};
    QStringList ports;
    for (const QString& name : names) ports << portOfName(name);
    return {InstanceClaim::State::Taken, {}, names, ports};
}

int handOffToRunning(const CommandLine& options, const InstanceClaim& claim) {
    const QDBusConnection bus = instanceBus();
    sayLeftAside(options, claim.ports);
    const bool several = claim.running.size() > 1;
    int status = 0;
    for (const QString& name : claim.running) {
        const QString monitor = who(name, several);
        const auto call = [&](const char* method, const QVariantList& arguments) {
            return answer(
                callRunning(bus, name, instanceInterfaceName(), QLatin1String(method), arguments),
                monitor);
        };
        int result = 0;
        if (options.maxBrightness)
            result = call("SetMaxBrightness", {static_cast<uint>(*options.maxBrightness)});
        if (result == 0 && options.mode) result = call("SetMode", {modeName(*options.mode)});
        if (!options.maxBrightness && !options.mode) result = call("Show", {});
        status = std::max(status, result);
    }
    return status;
}

int printRunningStatus(const QString& port) {
    const QDBusConnection bus = instanceBus();
    const QStringList names = reached(bus, port);
    if (names.isEmpty()) return 1;
    const bool several = names.size() > 1;
    int status = 0;
    QString out;
    for (const QString& name : names) {
        const QDBusMessage reply =
            callRunning(bus, name, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("GetAll"), {instanceInterfaceName()});
        if (answer(reply, who(name, several), false) != 0) {
            status = 1;
            continue;
        }
        const QDBusReply<QVariantMap> all(reply);
        const QVariantMap p = all.value();
        const auto text = [&p](const char* key) { return p.value(QLatin1String(key)).toString(); };
        if (!out.isEmpty()) out += QLatin1Char('\n');  // a blank line between the blocks
        out += QStringLiteral("mode: %1\nport: %2\nlink: %3\ncapture: %4\n")
                   .arg(text("Mode"), text("Port"), text("LinkState"), text("CaptureSource"));
        if (!text("CaptureProblem").isEmpty())
            out += QStringLiteral("capture problem: %1\n").arg(text("CaptureProblem"));
        out += QStringLiteral("max brightness: %1 %\n").arg(text("MaxBrightness"));
    }
    say(stdout, out);
    return status;
}

int quitRunning(const QString& port) {
    const QDBusConnection bus = instanceBus();
    const QStringList names = reached(bus, port);
    if (names.isEmpty()) return 1;
    const bool several = names.size() > 1;
    int status = 0;
    for (const QString& name : names) {
        const QString monitor = who(name, several);
        const QDBusMessage reply =
            callRunning(bus, name, instanceInterfaceName(), QStringLiteral("Quit"), {});
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError::ErrorType error = QDBusError(reply).type();
            // Gone between the look and the call, as when another --quit came first: ended.
            if (error == QDBusError::ServiceUnknown) continue;
            // No answer: it ended before its answer left, or it is stopped or hung, and then
            // the call waits for it.
            if (noAnswer(reply) || error == QDBusError::Disconnected) {
                if (gone(bus, name, kGoneLimit)) continue;
                sayNoAnswer(monitor, true);
                status = 1;
                continue;
            }
            status = std::max(status, answer(reply, monitor));
            continue;
        }
        if (gone(bus, name, kQuitLimit)) continue;
        say(stderr, QStringLiteral("monitor: %1 did not end within %2 s\n")
                        .arg(monitor)
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(kQuitLimit).count()));
        status = 1;
    }
    return status;
}

}  // namespace monitor
