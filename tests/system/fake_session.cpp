// The desktop session as Monitor sees it over D-Bus, played for the tests: the two screen
// savers on the session bus and login1 on the system bus, with the buses taken from
// DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS.
//
// Commands, one a line, from the FIFO named on the command line:
//   lock, unlock              ActiveChanged(true/false) of org.freedesktop.ScreenSaver
//   gnome-lock, gnome-unlock  the same from org.gnome.ScreenSaver
//   sleep, resume             PrepareForSleep(true/false) of org.freedesktop.login1
//   refuse-inhibit            from now on Inhibit fails with AccessDenied, as when polkit
//                             says no
//   restart-login1            login1 leaves the system bus and comes back, as when it is
//                             restarted
// What happens, one a line, on stdout:
//   ready                             the services are on the buses
//   inhibit WHAT|WHO|WHY|MODE         an inhibitor lock was handed out
//   refused WHAT|WHO|WHY|MODE         one was asked for and refused
//   released                          the last one handed out was closed by its holder
//   refusing                          refuse-inhibit is in force
//   restarted                         login1 is back on the system bus

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <cstdio>

#include "base/unique_fd.h"

namespace {

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

class Login1Manager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    using QObject::QObject;

    void refuseInhibit() { m_refuse = true; }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        const QString asked = QStringLiteral("%1|%2|%3|%4").arg(what, who, why, mode);
        if (m_refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
            say(QStringLiteral("refused ") + asked);
            return {};
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return {};
        monitor::UniqueFd readEnd(ends[0]);
        monitor::UniqueFd writeEnd(ends[1]);
        // The holder's end goes out as a copy; ours closes here, so the read end sees the
        // end of the file once the holder closes its copy.
        const QDBusUnixFileDescriptor handedOut(writeEnd.get());
        m_held = std::move(readEnd);
        delete m_watch;
        m_watch = new QSocketNotifier(m_held.get(), QSocketNotifier::Read, this);
        connect(m_watch, &QSocketNotifier::activated, this, [this] {
            char byte;
            if (::read(m_held.get(), &byte, 1) > 0) return;
            m_watch->setEnabled(false);
            m_held.reset();
            say(QStringLiteral("released"));
        });
        say(QStringLiteral("inhibit ") + asked);
        return handedOut;
    }

private:
    bool m_refuse = false;
    monitor::UniqueFd m_held;
    QSocketNotifier* m_watch = nullptr;
};

void emitSignal(QDBusConnection bus, const QString& path, const QString& interface,
                const QString& name, bool value) {
    QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
    message << value;
    bus.send(message);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_session FIFO\n");
        return 2;
    }
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusConnection system = QDBusConnection::systemBus();
    if (!session.isConnected() || !system.isConnected()) {
        std::fprintf(stderr, "fake_session: no bus\n");
        return 1;
    }
    Login1Manager manager;
    if (!session.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) ||
        !session.registerService(QStringLiteral("org.gnome.ScreenSaver")) ||
        !system.registerService(QStringLiteral("org.freedesktop.login1")) ||
        !system.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                               QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "fake_session: cannot register the services\n");
        return 1;
    }

    // Opened for writing too, so the FIFO never reads as ended between two writers.
    const monitor::UniqueFd commands(::open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!commands) {
        std::perror(argv[1]);
        return 1;
    }
    QByteArray pending;
    QSocketNotifier notifier(commands.get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(commands.get(), buffer, sizeof buffer);
        if (got > 0) pending.append(buffer, static_cast<int>(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString command = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            if (command == QLatin1String("refuse-inhibit")) {
                manager.refuseInhibit();
                say(QStringLiteral("refusing"));
                continue;
            }
            if (command == QLatin1String("restart-login1")) {
                const QString name = QStringLiteral("org.freedesktop.login1");
                if (!system.unregisterService(name) || !system.registerService(name))
                    std::fprintf(stderr, "fake_session: cannot restart login1\n");
                say(QStringLiteral("restarted"));
                continue;
            }
            const bool on =
                !command.endsWith(QLatin1String("unlock")) && command != QLatin1String("resume");
            if (command == QLatin1String("lock") || command == QLatin1String("unlock"))
                emitSignal(session, QStringLiteral("/org/freedesktop/ScreenSaver"),
                           QStringLiteral("org.freedesktop.ScreenSaver"),
                           QStringLiteral("ActiveChanged"), on);
            else if (command.startsWith(QLatin1String("gnome-")))
                emitSignal(session, QStringLiteral("/org/gnome/ScreenSaver"),
                           QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"),
                           on);
            else if (command == QLatin1String("sleep") || command == QLatin1String("resume"))
                emitSignal(system, QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"),
                           QStringLiteral("PrepareForSleep"), on);
            else
                std::fprintf(stderr, "fake_session: unknown command '%s'\n", qPrintable(command));
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "fake_session.moc"
