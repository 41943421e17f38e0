#pragma once

#include <chrono>
#include <memory>

#include "app/session_follower.h"
#include "app/session_state.h"

namespace monitor {

namespace win {
class HiddenWindow;
}

/// Follows the Windows session: dark while the session is locked (WM_WTSSESSION_CHANGE, once
/// WTSRegisterSessionNotification has asked for it) and from the moment the machine is about
/// to sleep until it has resumed (WM_POWERBROADCAST). The system waits for the answer to
/// PBT_APMSUSPEND, so the black frames are out before the sleep goes on.
class WinSessionFollower final : public SessionFollower {
public:
    /// The class of the window that receives the session's messages, for tools and tests
    /// that look for it.
    static constexpr const wchar_t* kWindowClass = L"MonitorSessionWatch";

    WinSessionFollower();
    ~WinSessionFollower() override;
    WinSessionFollower(const WinSessionFollower&) = delete;
    WinSessionFollower& operator=(const WinSessionFollower&) = delete;

    /// Makes the window that receives the session's messages; what cannot be followed is
    /// said once.
    void start(LightControl& light) override;
    bool darkOrJustResumed(std::chrono::steady_clock::duration grace) const override;

private:
    void onSessionChange(unsigned event);
    void onPower(unsigned event);

    SessionState m_state;
    std::unique_ptr<win::HiddenWindow> m_window;
    bool m_registered = false;
};

}  // namespace monitor
