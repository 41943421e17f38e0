/*
 * Covers the virtual screen with a computed picture and checks, by reading the desktop back, that
 * it can be seen. The constructor works out all the pixels once, creates the window and waits for
 * it; the window procedure copies the stored pixels at each WM_PAINT. Windows delivers messages on
 * the thread that created the window, so the waits here handle messages between short sleeps, and
 * the object belongs on one thread. The colour function is kept and called again for the check, so
 * it must give the same colour for the same point each time.
 */
#include "tests/support/win_picture.h"

#include <shellapi.h>

#include <thread>

namespace monitor::test {

namespace {

constexpr wchar_t kClass[] = L"MonitorTestPicture";

// Swaps red and blue and keeps green: 0x00C83C28 becomes 0x00283CC8, the order in which a 32-bit
// DIB keeps its pixels.
uint32_t bgraOf(uint32_t colour) {
    return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

}  // namespace

// Takes the messages of all windows of the calling thread and returns once the queue is empty; it
// does not wait for one to arrive.
void pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool showTray() {
    // The work is done on the first call only. Later calls return the same result, a failure
    // included.
    static const bool shown = [] {
        // A window of its own for the icon, which lives as long as the process.
        const HWND owner = CreateWindowExW(0, L"STATIC", L"tray owner", WS_POPUP, 0, 0, 0, 0,
                                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = owner;
        icon.uID = 1;
        icon.uFlags = NIF_ICON | NIF_TIP;
        icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        wcscpy_s(icon.szTip, L"test");
        if (!Shell_NotifyIconW(NIM_ADD, &icon)) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            // The icon's owner window belongs to this thread, so its messages must be handled
            // while waiting.
            pumpMessages();
            // Wine's own tray where the X screen has none; on Windows the task bar's.
            HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
            if (tray == nullptr) tray = FindWindowW(L"Shell_TrayWnd", nullptr);
            if (tray != nullptr && IsWindowVisible(tray)) {
                // Painted and mapped: give the X server a moment to show it.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }();
    return shown;
}

ScreenPicture::ScreenPicture(const Pixel& pixel) : m_pixel(pixel) {
    m_left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    m_top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    m_width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    m_height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    m_bgra.resize(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
    // The virtual screen can start at negative coordinates, when a monitor stands left of the
    // primary one. With m_left at -1920, element 0 holds the colour of x = -1920: the function
    // gets screen coordinates, the buffer counts from zero.
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            m_bgra[static_cast<size_t>(y) * m_width + x] = bgraOf(pixel(m_left + x, m_top + y));

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &ScreenPicture::procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClass;
    // For a second picture in the same process this call fails because the class is already there,
    // and the window is then made from the existing class.
    RegisterClassExW(&windowClass);
    // The last argument hands this object to procedure. The pixels and sizes must be set before
    // this call, since a visible window can be asked to paint from here on.
    m_window =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, L"picture", WS_POPUP | WS_VISIBLE,
                        m_left, m_top, m_width, m_height, nullptr, nullptr, instance, this);
    if (m_window == nullptr) return;
    UpdateWindow(m_window);
    m_shown = waitShown();
}

ScreenPicture::~ScreenPicture() {
    if (m_window != nullptr) DestroyWindow(m_window);
    // Handles what is still queued for the thread once the window is gone.
    pumpMessages();
}

void ScreenPicture::pump(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        pumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

bool ScreenPicture::repaint() {
    if (m_window == nullptr) return false;
    // RDW_UPDATENOW has WM_PAINT handled before the call returns, but the screen may show it
    // later, hence the wait.
    RedrawWindow(m_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    return m_shown = waitShown();
}

bool ScreenPicture::waitShown() {
    // Wine hands the window to the X server and paints it from the message loop: wait until
    // the desktop's own reads give the picture back.
    const HDC screen = GetDC(nullptr);
    // Offsets from the picture's top left corner: two opposite corners, the centre and one more
    // point on the bottom row.
    const int probes[][2] = {{0, 0},
                             {m_width / 2, m_height / 2},
                             {m_width - 1, m_height - 1},
                             {m_width / 3, m_height - 1}};
    bool same = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!same && std::chrono::steady_clock::now() < end) {
        // Messages come first in each round, so that a pending paint is done before the pixels are
        // read.
        pump(std::chrono::milliseconds(20));
        same = true;
        for (const auto& p : probes) {
            const int x = m_left + p[0];
            const int y = m_top + p[1];
            // GetPixel returns 0x00BBGGRR, the order of m_pixel, so bgraOf is not applied here.
            // Its failure value, CLR_INVALID, has the top byte set and so matches no such colour.
            if (GetPixel(screen, x, y) != m_pixel(x, y)) same = false;
        }
    }
    ReleaseDC(nullptr, screen);
    return same;
}

LRESULT CALLBACK ScreenPicture::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Some messages arrive before WM_NCCREATE, while the user data is still zero; that is why self
    // is tested before painting.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ScreenPicture*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_PAINT && self != nullptr) {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(window, &paint);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = self->m_width;
        // A negative height means that the rows run from the top down, as in m_bgra; a positive
        // one would turn the picture upside down.
        info.bmiHeader.biHeight = -self->m_height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, self->m_width, self->m_height, 0, 0, 0, self->m_height,
                          self->m_bgra.data(), &info, DIB_RGB_COLORS);
        EndPaint(window, &paint);
        return 0;
    }
    // Reports the background as erased, so nothing is drawn between the old content and the
    // picture.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace monitor::test
