#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

#include "app/session_follower.h"
#include "app/session_state.h"
#include "base/unique_fd.h"

class QDBusPendingCallWatcher;

namespace monitor {

/// Follows the desktop session over D-Bus: dark while the screen is locked (ActiveChanged of
/// org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the session bus) and from the
/// moment the machine is about to sleep until it has resumed (PrepareForSleep of
/// org.freedesktop.login1 on the system bus). A delay inhibitor is held while awake, so the
/// sleep waits until the black frames are out, and asked for again whenever login1 comes
/// (back) on the bus. A bus that goes away mid-run is said once: what it told of is no
/// longer followed, and the light goes on as its mode says.
class DBusSessionFollower final : public QObject, public SessionFollower {
    Q_OBJECT
public:
    explicit DBusSessionFollower(QObject* parent = nullptr);
    ~DBusSessionFollower() override;

    /// Connects to the buses; a bus that cannot be had is said once, as is a sleep delay that
    /// login1 refuses.
    void start(LightControl& light) override;
    bool darkOrJustResumed(std::chrono::steady_clock::duration grace) const override;

    bool holdsInhibitor() const { return m_inhibitor.valid(); }

private slots:
    void onScreenSaverActiveChanged(bool active);
    void onPrepareForSleep(bool starting);
    void onSessionBusLost();
    void onSystemBusLost();

private:
    void takeInhibitor();
    void onLogin1OwnerChanged(const QString& newOwner);
    /// Says once what is no longer followed, on stderr and in the window's status.
    void lose(const QString& what);
    void onInhibitReply(QDBusPendingCallWatcher* call);

    LightControl* m_light = nullptr;  // from start(), for the status
    SessionState m_state;
    bool m_sessionBus = false;  // connected, and followed
    bool m_systemBus = false;
    QStringList m_lost;  // what is no longer followed
    bool m_inhibitRefusalSaid = false;
    QDBusPendingCallWatcher* m_pendingInhibit = nullptr;
    UniqueFd m_inhibitor;  // closing it lets the sleep go on
};

}  // namespace monitor
