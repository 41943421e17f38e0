#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace monitor::test {

class XConnection;

/// Colour of a picture at (x, y), laid out 0x00BBGGRR.
using PictureFunction = std::function<uint32_t(int x, int y)>;

/// Makes the picture the background of the root window of display and shows it. As the
/// background it survives exposures by windows that come and go, and it stays after this
/// call's own connection closes (the server must run with -noreset, as XvfbServer's does).
/// Colours are quantised to the server's visual. Returns an error text, empty on success.
std::string showRootPicture(const std::string& display, const PictureFunction& colourAt);

/// showRootPicture with one colour everywhere.
std::string fillRoot(const std::string& display, uint32_t colour);

/// A borderless window of one colour (0x00BBGGRR) over the desktop, shown for as long as
/// the object lives, like the windows the root's picture is seen under.
class SolidWindow {
public:
    SolidWindow(const std::string& display, int x, int y, int width, int height, uint32_t colour);
    ~SolidWindow();
    SolidWindow(const SolidWindow&) = delete;
    SolidWindow& operator=(const SolidWindow&) = delete;

    /// Empty once the window is on the screen.
    const std::string& error() const { return m_error; }

private:
    std::unique_ptr<XConnection> m_connection;
    std::string m_error;
};

/// Repaints the whole root window in one colour (0x00BBGGRR) from a connection of its own,
/// kept open: a new background pixel and a clear, so the server is busy for microseconds, not
/// for the upload of a whole picture that would hold back other clients' reads.
class RootPainter {
public:
    explicit RootPainter(const std::string& display);
    ~RootPainter();
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    /// Empty once connected.
    const std::string& error() const { return m_error; }
    /// Returns once the server has shown the colour; false when the display is lost.
    bool paint(uint32_t colour);

private:
    std::unique_ptr<XConnection> m_connection;
    uint32_t m_root = 0;
    std::array<uint32_t, 3> m_masks{};
    std::string m_error;
};

}  // namespace monitor::test
