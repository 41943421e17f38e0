/*
 * Turns the session's lock and power messages into one dark or lit state for the light. The hidden
 * window's handler hands each message's wParam to onSessionChange() or onPower(), which keep
 * separate locked and sleeping flags, and update() merges the two. Nothing is followed until
 * start() has supplied the light and made the window.
 */
#include "app/win_session_follower.h"

#include <windows.h>
#include <wtsapi32.h>

#include <QString>

#include "app/failure_report.h"
#include "app/light_control.h"
#include "sampling/win/hidden_window.h"
#include "base/win_error.h"

namespace monitor {

std::unique_ptr<SessionFollower> makeSessionFollower() {
    return std::make_unique<WinSessionFollower>();
}

WinSessionFollower::WinSessionFollower() = default;

WinSessionFollower::~WinSessionFollower() {
    // The window is a member, so it still exists here and its handle can be used to unregister.
    if (m_registered) WTSUnRegisterSessionNotification(m_window->handle());
}

void WinSessionFollower::start(LightControl& light) {
    m_light = &light;
    m_window = std::make_unique<win::HiddenWindow>(
        kWindowClass, [this](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
            switch (message) {
                case WM_WTSSESSION_CHANGE:
                    onSessionChange(static_cast<unsigned>(wParam));
                    return 0;
                case WM_POWERBROADCAST:
                    onPower(static_cast<unsigned>(wParam));
                    return TRUE;
                default:
                    return std::nullopt;
            }
        });
    if (!m_window->valid()) {
        reportWarning(QStringLiteral("cannot follow the screen lock and sleep: %1")
                          .arg(QString::fromStdString(m_window->errorString())));
        return;
    }
    // Sleep comes to every top-level window; the lock only to those that asked for it.
    if (!WTSRegisterSessionNotification(m_window->handle(), NOTIFY_FOR_THIS_SESSION)) {
        reportWarning(QStringLiteral("cannot follow the screen lock: %1")
                          .arg(QString::fromStdString(win::systemErrorText(GetLastError()))));
        // The window stays, so sleep is still followed without the lock.
        return;
    }
    m_registered = true;
}

void WinSessionFollower::onSessionChange(unsigned event) {
    if (event == WTS_SESSION_LOCK) {
        m_locked = true;
    } else if (event == WTS_SESSION_UNLOCK) {
        m_locked = false;
    } else {
        return;
    }
    update();
}

void WinSessionFollower::onPower(unsigned event) {
    if (event == PBT_APMSUSPEND) {
        // The answer to this message lets the sleep go on: update() waits for the frames.
        m_sleeping = true;
    } else if (event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND) {
        // Both come after a sleep the user wakes from; the first is enough.
        if (!m_sleeping) return;
        m_sleeping = false;
        // Set once per sleep: a second resume message has returned above, so it cannot stretch the
        // grace period.
        m_resumedAt = std::chrono::steady_clock::now();
    } else {
        return;
    }
    update();
}

bool WinSessionFollower::darkOrJustResumed(std::chrono::steady_clock::duration grace) const {
    // With a grace of 5 s, a lit session gives true 3 s after resuming and false at 5 s; an unlock
    // alone starts no grace.
    return m_dark || (m_resumedAt && std::chrono::steady_clock::now() - *m_resumedAt < grace);
}

void WinSessionFollower::update() {
    const bool dark = m_locked || m_sleeping;
    // Sleeping while locked changes nothing here, and resuming still locked stays dark; only the
    // unlock then sends false.
    if (dark == m_dark || m_light == nullptr) return;
    m_dark = dark;
    m_light->setSessionDark(dark);
}

}  // namespace monitor
