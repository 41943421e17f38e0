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
    const Clock::time_point deadline = Clock::now() + kLoadingLimit;
    for (;;) {
        QDBusMessage call = QDBusMessage::createMethodCall(instanceServiceName(),
                                                           instanceObjectPath(), interface, method);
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

/// What is said of a call the running instance did not answer in time. It may still come
/// to it: a call cannot be taken back once sent.
void sayNoAnswer(bool mayTakeEffect) {
    QString text = QStringLiteral(
                       "monitor: the running Monitor did not answer within %1 s (it "
                       "is stopped or too busy)")
                       .arg(kCallTimeoutMs / 1000);
    if (mayTakeEffect)
        text += QStringLiteral(
            ": the request is on its way and may still take effect once it "
            "runs again");
    say(stderr, text + QLatin1Char('\n'));
}

/// The exit status of reply; what went wrong is said. mayTakeEffect: the call changes
/// something, so one that was not answered in time may still do so later.
int answer(const QDBusMessage& reply, bool mayTakeEffect = true) {
    if (reply.type() != QDBusMessage::ErrorMessage) return 0;
    const QDBusError::ErrorType error = QDBusError(reply).type();
    if (error == QDBusError::ServiceUnknown) {
        sayNoneRuns();
    } else if (error == QDBusError::UnknownObject) {
        say(stderr, QStringLiteral("monitor: the running Monitor cannot be driven yet (it is "
                                   "still starting)\n"));
    } else if (reply.errorName() == startFailedError()) {
        say(stderr, QStringLiteral("monitor: the running Monitor could not start and only "
                                   "shows why: %1\n")
                        .arg(reply.errorMessage()));
    } else if (noAnswer(reply)) {
        sayNoAnswer(mayTakeEffect);
    } else {
        say(stderr, QStringLiteral("monitor: the running Monitor answered: %1\n")
                        .arg(reply.errorMessage()));
    }
    return 1;
}

/// Waits, up to limit, for the running instance's name to go; whether it went.
bool gone(const QDBusConnection& bus, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (running(bus)) {
        if (Clock::now() >= deadline) return false;
        QThread::msleep(static_cast<unsigned long>(kPollStep.count()));
    }
    return true;
}

}  // namespace

InstanceClaim claimInstance() {
    QDBusConnection bus = instanceBus();
    if (!bus.isConnected())
        return {InstanceClaim::State::NoBus,
                QStringLiteral("no D-Bus session bus (%1)").arg(busReason(bus))};
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(instanceServiceName(),
                                         QDBusConnectionInterface::ReplaceExistingService,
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
    const QDBusMessage reply = callRunning(bus, QStringLiteral("org.freedesktop.DBus.Properties"),
                                           QStringLiteral("GetAll"), {instanceInterfaceName()});
    if (answer(reply, false) != 0) return 1;
    const QDBusReply<QVariantMap> all(reply);
    const QVariantMap p = all.value();
    const auto text = [&p](const char* name) { return p.value(QLatin1String(name)).toString(); };
    QString out = QStringLiteral("mode: %1\nport: %2\nlink: %3\ncapture: %4\n")
                      .arg(text("Mode"), text("Port"), text("LinkState"), text("CaptureSource"));
    if (!text("CaptureProblem").isEmpty())
        out += QStringLiteral("capture problem: %1\n").arg(text("CaptureProblem"));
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
    const QDBusMessage reply =
        callRunning(bus, instanceInterfaceName(), QStringLiteral("Quit"), {});
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError::ErrorType error = QDBusError(reply).type();
        // Gone between the look and the call, as when another --quit came first: ended.
        if (error == QDBusError::ServiceUnknown) return 0;
        // No answer: it ended before its answer left, or it is stopped or hung, and then the
        // call waits for it.
        if (noAnswer(reply) || error == QDBusError::Disconnected) {
            if (gone(bus, kGoneLimit)) return 0;
            sayNoAnswer(true);
            return 1;
        }
        return answer(reply);
    }
    if (gone(bus, kQuitLimit)) return 0;
    say(stderr, QStringLiteral("monitor: the running Monitor did not end within %1 s\n")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(kQuitLimit).count()));
    return 1;
}

}  // namespace monitor
