#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "base/unique_fd.h"

class QDBusPendingCallWatcher;

namespace monitor {

/// How long after resume a lost controller is taken for one that the sleep reset: USB
/// devices come back some seconds after the machine.
inline constexpr std::chrono::seconds kResumeGrace{15};

/// Follows the desktop session over D-Bus: dark while the screen is locked (ActiveChanged of
/// org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the session bus) and from the
/// moment the machine is about to sleep until it has resumed (PrepareForSleep of
/// org.freedesktop.login1 on the system bus). A delay inhibitor is held while awake, so the
/// sleep waits until the black frames are out.
class SessionFollower final : public QObject {
    Q_OBJECT
public:
    /// setDark(true) puts the light out and returns once the black frames have left (or
    /// could not); setDark(false) lets the mode go on.
    explicit SessionFollower(std::function<void(bool dark)> setDark, QObject* parent = nullptr);
    ~SessionFollower() override;

    /// Connects to the buses. What cannot be followed is said in the warnings returned, one
    /// per bus; the rest works without it.
    QStringList start();

    bool holdsInhibitor() const { return m_inhibitor.valid(); }
    /// Whether the light is out for the session, or the machine resumed less than grace
    /// ago: the times when the controller may be reset or unplugged under us.
    bool darkOrJustResumed(std::chrono::steady_clock::duration grace) const;

signals:
    /// A sleep delay could not be had (login1 missing or refusing); said once.
    void inhibitorRefused(const QString& reason);

private slots:
    void onScreenSaverActiveChanged(bool active);
    void onPrepareForSleep(bool starting);

private:
    void takeInhibitor();
    void onInhibitReply(QDBusPendingCallWatcher* call);
    void update();

    std::function<void(bool)> m_setDark;
    bool m_locked = false;
    bool m_sleeping = false;
    bool m_dark = false;
    std::optional<std::chrono::steady_clock::time_point> m_resumedAt;
    bool m_systemBus = false;
    bool m_inhibitRefusalSaid = false;
    QDBusPendingCallWatcher* m_pendingInhibit = nullptr;
    UniqueFd m_inhibitor;  // closing it lets the sleep go on
};

}  // namespace monitor
