#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace monitor::test {

/// A picture over the whole virtual screen, in a topmost window of its own that Wine puts
/// on the X screen: what the Windows screen tests read through the desktop. Only one test
/// at a time may show one (the tests share the screen).
class ScreenPicture {
public:
    /// The colour 0x00BBGGRR at screen point (x, y).
    using Pixel = std::function<uint32_t(int x, int y)>;

    explicit ScreenPicture(const Pixel& pixel);
    ~ScreenPicture();
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    /// Whether the picture is on the screen: the desktop reads it back at a few points.
    bool shown() const { return m_shown; }
    /// Handles the window's messages for a while, so it repaints what others covered.
    void pump(std::chrono::milliseconds duration) const;
    /// Paints the picture again at once (over marks, say) and waits until it shows.
    bool repaint();

    int left() const { return m_left; }
    int top() const { return m_top; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool waitShown();

    Pixel m_pixel;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    std::vector<uint32_t> m_bgra;  // the window's pixels, row by row, blue in the low byte
    HWND m_window = nullptr;
    bool m_shown = false;
};

/// Handles every message pending for the thread's windows.
void pumpMessages();

/// Puts an icon of this process in the tray and waits until the tray's window is on the
/// screen: Wine, on an X screen without a tray of its own, shows one in the top left corner
/// when the first icon comes, over whatever is there. Shown before a picture, it is covered
/// by it instead. False when it did not show.
bool showTray();

}  // namespace monitor::test
