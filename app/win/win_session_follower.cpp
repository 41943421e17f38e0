#include "app/win/win_session_follower.h"

#include <windows.h>
#include <wtsapi32.h>

#include <QString>

#include "app/failure_report.h"
#include "base/win_error.h"
#include "base/hidden_window.h"

namespace monitor {

std::unique_ptr<SessionFollower> makeSessionFollower() {
    return std::make_unique<WinSessionFollower>();
}

WinSessionFollower::WinSessionFollower() = default;

WinSessionFollower::~WinSessionFollower() {
    if (m_registered) WTSUnRegisterSessionNotification(m_window->handle());
}

void WinSessionFollower::start(LightControl& light) {
    m_state.follow(light);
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
        return;
    }
    m_registered = true;
}

void WinSessionFollower::onSessionChange(unsigned event) {
    if (event == WTS_SESSION_LOCK) {
        m_state.setLocked(true);
    } else if (event == WTS_SESSION_UNLOCK) {
        m_state.setLocked(false);
    }
}

void WinSessionFollower::onPower(unsigned event) {
    if (event == PBT_APMSUSPEND) {
        // The answer to this message lets the sleep go on: the light waits for the frames.
        m_state.sleepStarts();
    } else if (event == PBT_APMRESUMEAUTOMATIC || event == PBT_APMRESUMESUSPEND) {
        // Both come after a sleep the user wakes from; the first is enough.
        if (m_state.asleep()) m_state.resumed();
    }
}

bool WinSessionFollower::darkOrJustResumed(std::chrono::steady_clock::duration grace) const {
    return m_state.darkOrJustResumed(grace);
}

}  // namespace monitor
