#include "app/linux/dbus_session_follower.h"

#include <fcntl.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include "app/linux/dbus_bus.h"
#include "app/failure_report.h"
#include "app/light_control.h"

namespace monitor {

namespace {

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");

// Each screen saver at the path it uses; KDE's also answers at /ScreenSaver, so the
// freedesktop one is matched at any path.
struct ScreenSaver {
    const char* service;
    const char* path;
};
constexpr ScreenSaver kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", ""},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
};

}  // namespace

std::unique_ptr<SessionFollower> makeSessionFollower() {
    return std::make_unique<DBusSessionFollower>();
}

DBusSessionFollower::DBusSessionFollower(QObject* parent) : QObject(parent) {}

DBusSessionFollower::~DBusSessionFollower() = default;

void DBusSessionFollower::start(LightControl& light) {
    m_light = &light;
    m_state.follow(light);
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        reportWarning(QStringLiteral("cannot follow the screen lock: no D-Bus session bus (%1)")
                          .arg(busReason(session)));
    } else {
        m_sessionBus = true;
        watchBusLoss(session, this, SLOT(onSessionBusLost()));
        for (const ScreenSaver& saver : kScreenSavers) {
            const QString service = QLatin1String(saver.service);
            session.connect(service, QLatin1String(saver.path), service,
                            QStringLiteral("ActiveChanged"), this,
                            SLOT(onScreenSaverActiveChanged(bool)));
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) {
        reportWarning(
            QStringLiteral("cannot follow sleep: no D-Bus system bus (%1)").arg(busReason(system)));
    } else {
        m_systemBus = true;
        watchBusLoss(system, this, SLOT(onSystemBusLost()));
        system.connect(kLogin1Service, kLogin1Path, kLogin1Manager,
                       QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
        auto* login1 = new QDBusServiceWatcher(kLogin1Service, system,
                                               QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(login1, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    onLogin1OwnerChanged(newOwner);
                });
        takeInhibitor();
    }
}

void DBusSessionFollower::onSessionBusLost() {
    if (!m_sessionBus) return;
    m_sessionBus = false;
    lose(QStringLiteral("the screen lock is no longer followed: the D-Bus session bus went away"));
    m_state.setLocked(false);
}

void DBusSessionFollower::onSystemBusLost() {
    if (!m_systemBus) return;
    m_systemBus = false;
    m_inhibitor.reset();
    lose(QStringLiteral("sleep is no longer followed: the D-Bus system bus went away"));
    m_state.forgetSleep();
}

void DBusSessionFollower::onLogin1OwnerChanged(const QString& newOwner) {
    // The delay was login1's to keep: gone with it, and the sleep it would have told of too.
    m_inhibitor.reset();
    if (newOwner.isEmpty()) {
        if (m_state.asleep()) m_state.resumed();
        return;
    }
    takeInhibitor();  // login1 is back, or new: a delay for the next sleep
}

void DBusSessionFollower::lose(const QString& what) {
    reportWarning(what);
    m_lost << what;
    m_light->showSessionStatus(m_lost.join(QStringLiteral("; ")));
}

void DBusSessionFollower::onScreenSaverActiveChanged(bool active) {
    m_state.setLocked(active);
}

void DBusSessionFollower::onPrepareForSleep(bool starting) {
    if (starting) {
        m_state.sleepStarts();
        // The black frames are out (the light waited for them): the sleep may go on.
        m_inhibitor.reset();
    } else {
        m_state.resumed();
        takeInhibitor();  // for the next sleep
    }
}

bool DBusSessionFollower::darkOrJustResumed(std::chrono::steady_clock::duration grace) const {
    return m_state.darkOrJustResumed(grace);
}

void DBusSessionFollower::takeInhibitor() {
    if (!m_systemBus || m_inhibitor.valid() || m_pendingInhibit != nullptr) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1Service, kLogin1Path, kLogin1Manager,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Monitor")
         << QStringLiteral("Turn the LED strips off") << QStringLiteral("delay");
    // Not waited for: the bus may be slow, and the light has no need to wait for it.
    m_pendingInhibit =
        new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(call), this);
    connect(m_pendingInhibit, &QDBusPendingCallWatcher::finished, this,
            &DBusSessionFollower::onInhibitReply);
}

void DBusSessionFollower::onInhibitReply(QDBusPendingCallWatcher* call) {
    m_pendingInhibit = nullptr;
    call->deleteLater();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    if (reply.isError() || !reply.value().isValid()) {
        if (!m_inhibitRefusalSaid) {
            m_inhibitRefusalSaid = true;
            reportWarning(QStringLiteral("sleep cannot wait for the strips to go dark: %1")
                              .arg(reply.isError() ? reply.error().message()
                                                   : QStringLiteral("no descriptor came back")));
        }
        return;
    }
    // A sleep that began while the call was under way has no use for it.
    if (m_state.asleep()) return;
    // The reply's descriptor closes with the reply: ours is a copy of our own.
    m_inhibitor.reset(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0));
}

}  // namespace monitor
