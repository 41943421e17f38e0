#pragma once

#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace monitor {

namespace win {
class HiddenWindow;
}

/// Follows the Windows session: dark while the session is locked (WM_WTSSESSION_CHANGE, once
/// WTSRegisterSessionNotification has asked for it) and from the moment the machine is about
/// to sleep until it has resumed (WM_POWERBROADCAST). The system waits for the answer to
/// PBT_APMSUSPEND, so the black frames are out before the sleep goes on.
class WinSessionFollower {
public:
    /// The class of the window that receives the session's messages, for tools and tests
    /// that look for it.
    static constexpr const wchar_t* kWindowClass = L"MonitorSessionWatch";

    /// setDark(true) puts the light out and returns once the black frames have left (or
    /// could not); setDark(false) lets the mode go on.
    explicit WinSessionFollower(std::function<void(bool dark)> setDark);
    ~WinSessionFollower();
    WinSessionFollower(const WinSessionFollower&) = delete;
    WinSessionFollower& operator=(const WinSessionFollower&) = delete;

    /// Starts receiving the session's messages. What cannot be followed is said in the
    /// warnings returned; the rest works without it.
    QStringList start();

    /// Whether the light is out for the session, or the machine resumed less than grace
    /// ago: the times when the controller may be reset or unplugged under us.
    bool darkOrJustResumed(std::chrono::steady_clock::duration grace) const;

private:
    void onSessionChange(unsigned event);
    void onPower(unsigned event);
    void update();

    std::function<void(bool)> m_setDark;
    std::unique_ptr<win::HiddenWindow> m_window;
    bool m_registered = false;
    bool m_locked = false;
    bool m_sleeping = false;
    bool m_dark = false;
    std::optional<std::chrono::steady_clock::time_point> m_resumedAt;
};

}  // namespace monitor
