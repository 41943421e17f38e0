// The window as a window manager shows it: the whole frame centred on restore.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sampling/x11/xcb_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/requirements.h"
#include "tests/support/x_connection.h"
#include "tests/system/system_support.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Whether the window manager manages window: it has put WM_STATE on it.
bool managed(const XConnection& conn, uint32_t window) {
    const xcb_atom_t atom = conn.atom("WM_STATE", true);
    if (atom == XCB_ATOM_NONE) return false;
    xcb_connection_t* c = conn.get();
    XcbPtr<xcb_get_property_reply_t> state(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 2), nullptr));
    return state && xcb_get_property_value_length(state.get()) > 0;
}

/// The managed window among those xdotool finds for the arguments (a program also has
/// unmapped windows of the same name), or 0.
uint32_t findWindow(const std::string& display, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ChildProcess search(arguments, {"DISPLAY=" + display});
    if (search.waitFor(5s) != 0) return 0;
    const XConnection conn(display);
    uint32_t found = 0;
    std::istringstream out(search.out());
    for (uint32_t window = 0; found == 0 && out >> window;)
        if (conn.ok() && managed(conn, window)) found = window;
    return found;
}

/// Whether a window manager has taken over the display: it names its check window on the root.
bool windowManagerRunning(const std::string& display) {
    const XConnection conn(display);
    if (!conn.ok()) return false;
    const xcb_atom_t atom = conn.atom("_NET_SUPPORTING_WM_CHECK", true);
    if (atom == XCB_ATOM_NONE) return false;
    xcb_connection_t* c = conn.get();
    XcbPtr<xcb_get_property_reply_t> check(xcb_get_property_reply(
        c, xcb_get_property(c, 0, conn.root(), atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return check && xcb_get_property_value_length(check.get()) == 4;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

/// The window's outer rectangle on the root: its client area grown by the frame extents the
/// window manager reports.
std::optional<Rect> frameOf(const std::string& display, uint32_t window) {
    const XConnection conn(display);
    if (!conn.ok()) return std::nullopt;
    xcb_connection_t* c = conn.get();
    XcbPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    XcbPtr<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, conn.root(), 0, 0), nullptr));
    const xcb_atom_t atom = conn.atom("_NET_FRAME_EXTENTS", true);
    XcbPtr<xcb_get_property_reply_t> extents;
    if (atom != XCB_ATOM_NONE)
        extents.reset(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!geometry || !at || !extents || xcb_get_property_value_length(extents.get()) != 16)
        return std::nullopt;
    // left, right, top, bottom
    const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
    return Rect{at->dst_x - static_cast<int>(e[0]), at->dst_y - static_cast<int>(e[2]),
                geometry->width + static_cast<int>(e[0] + e[1]),
                geometry->height + static_cast<int>(e[2] + e[3])};
}

class WindowManager : public SystemTest {
protected:
    void SetUp() override {
        MONITOR_REQUIRE_PROGRAMS("openbox", "xdotool");
        SystemTest::SetUp();
    }
};

TEST_F(WindowManager, TheRestoredWindowCentresItsWholeFrame) {
    ChildProcess openbox({"openbox", "--sm-disable"}, {"DISPLAY=" + display()});
    ASSERT_TRUE(openbox.started());
    for (const Clock::time_point end = Clock::now() + 10s;
         !windowManagerRunning(display()) && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(windowManagerRunning(display())) << openbox.err();
    ChildProcess& monitor = start("off");
    ASSERT_TRUE(monitor.started());

    uint32_t window = 0;
    for (const Clock::time_point end = Clock::now() + 10s; window == 0 && Clock::now() < end;)
        window = findWindow(
            display(), {"search", "--pid", std::to_string(monitor.pid()), "--name", "^Monitor$"});
    ASSERT_NE(window, 0u) << monitor.err();
    // Restored from the task bar: the window manager maps and activates it.
    ChildProcess activate({"xdotool", "windowactivate", "--sync", std::to_string(window)},
                          {"DISPLAY=" + display()});
    ASSERT_EQ(activate.waitFor(10s), 0) << activate.err();

    // Centred once the frame is known; the frame is taller than the client area.
    std::optional<Rect> frame;
    bool centred = false;
    for (const Clock::time_point end = Clock::now() + 5s; !centred && Clock::now() < end;) {
        std::this_thread::sleep_for(50ms);
        frame = frameOf(display(), window);
        centred = frame && frame->height > 467 &&
                  std::abs(frame->x + frame->width / 2 - 640) <= 1 &&
                  std::abs(frame->y + frame->height / 2 - 512) <= 1;
    }
    ASSERT_TRUE(frame) << "no frame extents from the window manager";
    EXPECT_TRUE(centred) << "frame at " << frame->x << "," << frame->y << " " << frame->width << "x"
                         << frame->height << " on a 1280x1024 screen";
    monitor.terminate();
    openbox.terminate();
}

}  // namespace
}  // namespace monitor::test
