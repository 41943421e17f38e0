#include "app/dbus_session_follower.h"

#include <fcntl.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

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

QString busReason(const QDBusConnection& bus) {
    const QDBusError error = bus.lastError();
    return error.isValid() && !error.message().isEmpty() ? error.message()
                                                         : QStringLiteral("not reachable");
}

}  // namespace

std::unique_ptr<SessionFollower> makeSessionFollower() {
    return std::make_unique<DBusSessionFollower>();
}

// Libdbus notices a bus that went away on its own; its connection then says so.
constexpr std::chrono::milliseconds kBusCheckInterval{250};

DBusSessionFollower::DBusSessionFollower(QObject* parent) : QObject(parent) {
    m_busCheck.setInterval(kBusCheckInterval);
    connect(&m_busCheck, &QTimer::timeout, this, &DBusSessionFollower::checkBuses);
}

DBusSessionFollower::~DBusSessionFollower() = default;

void DBusSessionFollower::start(LightControl& light) {
    m_light = &light;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) {
        reportWarning(QStringLiteral("cannot follow the screen lock: no D-Bus session bus (%1)")
                          .arg(busReason(session)));
    } else {
        m_sessionBus = true;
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
    if (m_sessionBus || m_systemBus) m_busCheck.start();
}

void DBusSessionFollower::checkBuses() {
    if (m_sessionBus && !QDBusConnection::sessionBus().isConnected()) {
        m_sessionBus = false;
        m_locked = false;
        lose(
            QStringLiteral("the screen lock is no longer followed: the D-Bus session bus went "
                           "away"));
        update();
    }
    if (m_systemBus && !QDBusConnection::systemBus().isConnected()) {
        m_systemBus = false;
        m_sleeping = false;
        m_inhibitor.reset();
        lose(QStringLiteral("sleep is no longer followed: the D-Bus system bus went away"));
        update();
    }
    if (!m_sessionBus && !m_systemBus) m_busCheck.stop();
}

void DBusSessionFollower::onLogin1OwnerChanged(const QString& newOwner) {
    // The delay was login1's to keep: gone with it, and the sleep it would have told of too.
    m_inhibitor.reset();
    if (newOwner.isEmpty()) {
        if (m_sleeping) {
            m_sleeping = false;
            m_resumedAt = std::chrono::steady_clock::now();
            update();
        }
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
    m_locked = active;
    update();
}

void DBusSessionFollower::onPrepareForSleep(bool starting) {
    m_sleeping = starting;
    update();
    if (starting) {
        // The black frames are out (update waited for them): the sleep may go on.
        m_inhibitor.reset();
    } else {
        m_resumedAt = std::chrono::steady_clock::now();
        takeInhibitor();  // for the next sleep
    }
}

bool DBusSessionFollower::darkOrJustResumed(std::chrono::steady_clock::duration grace) const {
    return m_dark || (m_resumedAt && std::chrono::steady_clock::now() - *m_resumedAt < grace);
}

void DBusSessionFollower::update() {
    const bool dark = m_locked || m_sleeping;
    if (dark == m_dark) return;
    m_dark = dark;
    m_light->setSessionDark(dark);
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
    if (m_sleeping) return;
    // The reply's descriptor closes with the reply: ours is a copy of our own.
    m_inhibitor.reset(::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0));
}

}  // namespace monitor
