/*
 * Lets one instance per session own a name on the D-Bus session bus, and lets later starts drive
 * that owner. claimInstance tries to take the name; the other entry points send one request each,
 * or two for a brightness with a mode, and turn the outcome into an exit status of 0 or 1. Their
 * calls go through callRunning, which waits out an owner that is still loading, and answer words
 * the errors on stderr. Status and quit first check that the bus is there and the name is owned.
 */
#include "app/instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QThread>
#include <chrono>
#include <cstdio>

#include "app/command_line.h"
#include "app/dbus_bus.h"
#include "app/dbus_instance_names.h"

namespace monitor {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A call waits this long for its answer; the running instance answers from its event loop,
// which a dialog of its own keeps running.
constexpr int kCallTimeoutMs = 5000;
// A running instance that has the name but is still loading has no object yet.
constexpr auto kLoadingLimit = 10s;
// How long --quit waits for the instance to be gone.
constexpr auto kQuitLimit = 10s;
// Stays in milliseconds, since its bare count goes to msleep: 20ms sleeps 20, while a value
// written as 1s would sleep 1.
constexpr auto kPollStep = 20ms;

/// The connection the name is claimed on, and the calls go through.
QDBusConnection instanceBus() {
    // Gives a handle on the one session connection the process shares, so a name claimed through
    // it stays owned after the handle is gone.
    return QDBusConnection::sessionBus();
}

void say(std::FILE* stream, const QString& text) {
    // Flushed at once, because stdout into a pipe or file is otherwise held back in a buffer.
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

// Needs a connected bus, as interface() is null without one. A query that fails counts as not
// running.
bool running(const QDBusConnection& bus) {
    const QDBusReply<bool> there = bus.interface()->isServiceRegistered(instanceServiceName());
    return there.isValid() && there.value();
}

void sayNoneRuns() {
    say(stderr, QStringLiteral("monitor: no Monitor is running (nothing owns %1 on the session "
                               "bus)\n")
                    .arg(instanceServiceName()));
}

/// The call to the running instance, tried again while it is still loading.
QDBusMessage callRunning(const QDBusConnection& bus, const QString& interface,
                         const QString& method, const QVariantList& arguments) {
    // The limit is checked only after a call has returned, so at least one call is made, and one
    // begun just before the limit may still block for up to kCallTimeoutMs more.
    const Clock::time_point deadline = Clock::now() + kLoadingLimit;
    for (;;) {
        QDBusMessage call = QDBusMessage::createMethodCall(instanceServiceName(),
                                                           instanceObjectPath(), interface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        const QDBusError::ErrorType error = QDBusError(reply).type();
        // The name is claimed before the object is registered, so these three errors can pass by
        // themselves. Other errors, a timeout included, are returned at once.
        const bool loading = error == QDBusError::UnknownObject ||
                             error == QDBusError::UnknownInterface ||
                             error == QDBusError::UnknownMethod;
        if (!loading || Clock::now() >= deadline) return reply;
        QThread::msleep(static_cast<unsigned long>(kPollStep.count()));
    }
}

// Gives the exit status for a reply: 0 for anything but an error, else 1 after saying why.
// ServiceUnknown also covers an owner that went away after running had seen it.
int answer(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return 0;
    const QDBusError::ErrorType error = QDBusError(reply).type();
    if (error == QDBusError::ServiceUnknown) {
        sayNoneRuns();
    } else if (error == QDBusError::UnknownObject) {
        say(stderr, QStringLiteral("monitor: the running Monitor cannot be driven yet (it is "
                                   "still starting, or showing why it cannot start)\n"));
    } else {
        say(stderr, QStringLiteral("monitor: the running Monitor answered: %1\n")
                        .arg(reply.errorMessage()));
    }
    return 1;
}

}  // namespace

InstanceClaim claimInstance() {
    QDBusConnection bus = instanceBus();
    if (!bus.isConnected())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("no D-Bus session bus (%1)").arg(busReason(bus))};
    // Without queueing, a second start learns at once that the name is taken instead of inheriting
    // it later; without replacement, no later start can take it from this one.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(instanceServiceName(),
                                         QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("the session bus refused %1 (%2)")
                    .arg(instanceServiceName(), reply.error().message())};
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return {InstanceClaim::State::Owned, {}};
    return {InstanceClaim::State::Taken, {}};
}

int handOffToRunning(const CommandLine& options) {
    const QDBusConnection bus = instanceBus();
    // Brightness goes first, and a failure there stops before the mode is sent. Show is sent only
    // when neither was given, so setting a value does not ask for the window.
    if (options.maxBrightness) {
        const int status =
            answer(callRunning(bus, instanceInterfaceName(), QStringLiteral("SetMaxBrightness"),
                               {static_cast<uint>(*options.maxBrightness)}));
        if (status != 0 || !options.mode) return status;
    }
    if (options.mode) {
        return answer(callRunning(bus, instanceInterfaceName(), QStringLiteral("SetMode"),
                                  {modeName(*options.mode)}));
    }
    return answer(callRunning(bus, instanceInterfaceName(), QStringLiteral("Show"), {}));
}

int printRunningStatus() {
    const QDBusConnection bus = instanceBus();
    if (!reachable(bus)) return 1;
    if (!running(bus)) {
        sayNoneRuns();
        return 1;
    }
    // One GetAll reads every property in a single call, so the lines printed come from one reply.
    const QDBusMessage reply = callRunning(bus, QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("GetAll"), {instanceInterfaceName()});
    if (answer(reply) != 0) return 1;
    const QDBusReply<QVariantMap> all(reply);
    const QVariantMap p = all.value();
    // A property absent from the reply reads as empty text, so its line is still printed, without
    // a value.
    const auto text = [&p](const char* name) { return p.value(QLatin1String(name)).toString(); };
    QString out = QStringLiteral("mode: %1\nport: %2\nlink: %3\ncapture: %4\n")
                      .arg(text("Mode"), text("Port"), text("LinkState"), text("CaptureSource"));
    if (!text("CaptureProblem").isEmpty())
        out += QStringLiteral("capture problem: %1\n").arg(text("CaptureProblem"));
    // The second percent sign has no digit after it, so arg leaves it as it is: 80 prints as "80
    // %".
    out += QStringLiteral("max brightness: %1 %\n").arg(text("MaxBrightness"));
    say(stdout, out);
    return 0;
}

int quitRunning() {
    const QDBusConnection bus = instanceBus();
    if (!reachable(bus)) return 1;
    if (!running(bus)) {
        sayNoneRuns();
        return 1;
    }
    // NoReply may also mean a timeout with the instance still alive, so it is not taken as
    // success: the wait below decides.
    const QDBusMessage reply =
        callRunning(bus, instanceInterfaceName(), QStringLiteral("Quit"), {});
    // An instance that ended before its answer left has done what was asked.
    if (reply.type() == QDBusMessage::ErrorMessage &&
        QDBusError(reply).type() != QDBusError::NoReply &&
        QDBusError(reply).type() != QDBusError::Disconnected)
        return answer(reply);
    // The name leaving the bus is the sign that the instance has ended. It is looked for every 20
    // ms, for about 10 s counted from the reply and not from the request.
    const Clock::time_point deadline = Clock::now() + kQuitLimit;
    while (running(bus)) {
        if (Clock::now() >= deadline) {
            say(stderr,
                QStringLiteral("monitor: the running Monitor did not end within %1 s\n")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kQuitLimit).count()));
            return 1;
        }
        QThread::msleep(static_cast<unsigned long>(kPollStep.count()));
    }
    return 0;
}

}  // namespace monitor
