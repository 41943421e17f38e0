#include "sampling/win/win_geometry.h"

#include <windows.h>

#include <utility>

#include "base/hidden_window.h"
#include "base/win_error.h"

namespace monitor::win {

namespace {

ScreenRect rectOf(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

template <typename Visit>
void eachMonitor(Visit visit) {
    // The callback can capture nothing, so the address of visit travels in the LPARAM.
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
            MONITORINFOEXW info{};
            info.cbSize = sizeof info;
            if (GetMonitorInfoW(monitor, &info)) (*reinterpret_cast<Visit*>(data))(info);
            // Going on after a failed query drops that one monitor instead of cutting the list
            // short.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&visit));
}

std::string monitorName(const wchar_t* device) {
    std::string name = fromWide(device);
    const std::string prefix = "\\\\.\\";
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    return name;
}

}  // namespace

DesktopRects desktopRects() {
    DesktopRects rects;
    const int32_t x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int32_t y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    // The right and bottom bounds are exclusive: x = -1920 with a width of 3840 gives right =
    // 1920.
    rects.virtualScreen = {x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                           y + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    eachMonitor(
        [&](const MONITORINFOEXW& info) { rects.monitors.push_back(rectOf(info.rcMonitor)); });
    return rects;
}

WinGeometry::WinGeometry() = default;
// HiddenWindow is complete here, which deleting it through the unique_ptr needs.
WinGeometry::~WinGeometry() = default;

std::optional<ScreenLayout> WinGeometry::layout() {
    ScreenLayout layout;
    layout.width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    layout.height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    eachMonitor([&](const MONITORINFOEXW& info) {
        const ScreenRect r = rectOf(info.rcMonitor);
        layout.monitors.push_back({monitorName(info.szDevice), r.left, r.top, r.width(), r.height(),
                                   (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    });
    return layout;
}

void WinGeometry::watch(Changed changed, Lost lost) {
    m_changed = std::move(changed);
    if (!m_changed) {
        m_window.reset();
        return;
    }
    // The window's handler reads m_changed at each message, so a new callback needs no new window.
    if (m_window) return;
    m_window = std::make_unique<HiddenWindow>(
        L"MonitorDisplayWatch", [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_DISPLAYCHANGE && m_changed) {
                if (const std::optional<ScreenLayout> now = layout()) m_changed(*now);
            }
            return std::nullopt;
        });
    if (!m_window->valid()) {
        m_error = "cannot follow the monitors: " + m_window->errorString();
        // With the window dropped before lost runs, a later watch() tries again from the start.
        m_window.reset();
        if (lost) lost(m_error);
    }
}

}  // namespace monitor::win
