#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace monitor::win {

/// A top-level window that is never shown, for messages that Windows sends to top-level
/// windows alone: display changes, power events, the end of the session. A message-only
/// window would get none of these broadcasts. Its messages come through the thread's message
/// loop, Qt's included.
class HiddenWindow {
public:
    /// What the window does with a message: a result, or nothing for the default handling.
    using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM, LPARAM)>;

    /// A window of the class className (registered on first use), which tests and tools may
    /// look for with FindWindow. Check valid(): the system may refuse it.
    HiddenWindow(const wchar_t* className, Handler handler);
    ~HiddenWindow();
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

    bool valid() const { return m_window != nullptr; }
    HWND handle() const { return m_window; }
    /// Why the window could not be made.
    const std::string& errorString() const { return m_error; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    Handler m_handler;
    HWND m_window = nullptr;
    std::string m_error;
};

}  // namespace monitor::win
