#include "base/hidden_window.h"

#include <utility>

#include "base/win_error.h"

namespace monitor::win {

HiddenWindow::HiddenWindow(const wchar_t* className, Handler handler)
    : m_handler(std::move(handler)) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &HiddenWindow::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        m_error = "cannot register window class: " + systemErrorText(GetLastError());
        return;
    }
    // WS_POPUP and never WS_VISIBLE: a top-level window nobody sees, with no taskbar button.
    m_window = CreateWindowExW(WS_EX_TOOLWINDOW, className, className, WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, instance, this);
    if (m_window == nullptr) m_error = "cannot create window: " + systemErrorText(GetLastError());
}

HiddenWindow::~HiddenWindow() {
    if (m_window == nullptr) return;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

LRESULT CALLBACK HiddenWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<HiddenWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && self->m_handler) {
        if (const std::optional<LRESULT> result = self->m_handler(message, wParam, lParam))
            return *result;
    }
    // Closed from outside (taskkill sends WM_CLOSE to every top-level window): the program's
    // own window decides about the end; this one stays until its owner goes.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace monitor::win
