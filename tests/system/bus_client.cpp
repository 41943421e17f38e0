// Other programs on the session bus of a test, as the running Monitor meets them:
//
//   bus_client flood ADDRESS COUNT RATE
//     A script gone wrong: COUNT SetMaxBrightness calls that want no reply, the limit at 30
//     and 70 in turn and the last one at 50, RATE calls a second (0: as fast as the bus
//     takes them). Then one call that waits for its answer, which the Monitor gives only once
//     it has gone through every call before it. Says on stdout
//       sent COUNT in MS ms
//       answered MaxBrightness VALUE after MS ms
//   bus_client hold ADDRESS
//     A Monitor in its last moments: its names owned (the common one and that of its port,
//     /dev/null), no object on them any more. Says "holding"
//     once it owns the name, and holds it until it is ended.
//
// Ends 0, or 1 with the reason on stderr when the bus or the Monitor cannot be reached.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kService = "io.github.monitorlight.monitor";
constexpr const char* kObject = "/io/github/monitorlight/monitor";
constexpr const char* kPortName = "io.github.monitorlight.monitor.port_2fdev_2fnull";

int flood(QDBusConnection bus, long count, double rate) {
    // Each made on its own: copies of a message share what they carry.
    const auto limitCall = [](uint percent) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kService), QLatin1String(kObject), QLatin1String(kService),
            QStringLiteral("SetMaxBrightness"));
        call.setArguments({percent});
        return call;
    };
    const QDBusMessage low = limitCall(30);
    const QDBusMessage high = limitCall(70);
    const QDBusMessage last = limitCall(50);

    QElapsedTimer clock;
    clock.start();
    for (long i = 0; i < count; ++i) {
        if (rate > 0) {
            const auto due = static_cast<qint64>(static_cast<double>(i) * 1e9 / rate);
            while (clock.nsecsElapsed() < due) {
                const qint64 wait = (due - clock.nsecsElapsed()) / 1000;
                if (wait > 200) QThread::usleep(static_cast<unsigned long>(wait));
            }
        }
        // A method call sent, not called, goes out marked as wanting no reply.
        if (!bus.send(i + 1 == count ? last : (i % 2 == 0 ? low : high))) {
            std::fprintf(stderr, "bus_client: send failed after %ld calls\n", i);
            return 1;
        }
    }
    std::printf("sent %ld in %lld ms\n", count, static_cast<long long>(clock.elapsed()));
    std::fflush(stdout);

    QDBusMessage getAll = QDBusMessage::createMethodCall(
        QLatin1String(kService), QLatin1String(kObject),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    getAll.setArguments({QLatin1String(kService)});
    const QDBusMessage reply = bus.call(getAll, QDBus::Block, 120000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        std::fprintf(stderr, "bus_client: the Monitor did not answer: %s\n",
                     qPrintable(reply.errorMessage()));
        return 1;
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    std::printf("answered MaxBrightness %s after %lld ms\n",
                qPrintable(properties.value(QStringLiteral("MaxBrightness")).toString()),
                static_cast<long long>(clock.elapsed()));
    return 0;
}

int hold(QCoreApplication& app, QDBusConnection bus) {
    for (const char* name : {kService, kPortName}) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus.interface()->registerService(QLatin1String(name));
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            std::fprintf(stderr, "bus_client: cannot own %s\n", name);
            return 1;
        }
    }
    std::printf("holding\n");
    std::fflush(stdout);
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!((command == QLatin1String("flood") && argc == 5) ||
          (command == QLatin1String("hold") && argc == 3))) {
        std::fprintf(stderr,
                     "usage: bus_client flood ADDRESS COUNT RATE\n"
                     "       bus_client hold ADDRESS\n");
        return 2;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[2]), QStringLiteral("client"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "bus_client: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (command == QLatin1String("hold")) return hold(app, bus);
    return flood(bus, std::atol(argv[3]), std::atof(argv[4]));
}
