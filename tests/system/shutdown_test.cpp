// The shut-down of the real program when its ending comes in a hostile way: a second signal
// while it ends, a signal under a dialog, the X connection lost.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "link/port_choice.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/system/system_support.h"
#include "tests/system/x11_window.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The settings of the line that the program must give back, as `stty -a` shows them.
struct LineSettings {
    termios t{};
    bool operator==(const LineSettings& o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && std::memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0 &&
               ::cfgetispeed(&t) == ::cfgetispeed(&o.t) && ::cfgetospeed(&t) == ::cfgetospeed(&o.t);
    }
};

std::optional<LineSettings> lineSettings(int fd) {
    LineSettings s;
    if (::tcgetattr(fd, &s.t) != 0) return std::nullopt;
    return s;
}

TEST(SecondSignal, DuringTheShutDownChangesNothing) {
    // The second signal comes 0 to 19 ms after the first: before, during and after the
    // shut-down, which takes a few milliseconds. Each run must end as for one signal.
    const int seconds[] = {SIGHUP, SIGINT, SIGTERM};
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ok()) << pty.error();
        const UniqueFd slave(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(slave);
        const std::optional<LineSettings> before = lineSettings(slave.get());
        ASSERT_TRUE(before);

        ChildProcess monitor(
            monitorArguments(pty.slavePath(), "on"),
            {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT", kNoSessionBus});
        ASSERT_TRUE(monitor.started());
        ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();
        ASSERT_EQ(::kill(monitor.pid(), SIGTERM), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(run));
        ::kill(monitor.pid(), seconds[run % 3]);
        const std::optional<int> status = monitor.waitFor(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 0) << "second signal " << seconds[run % 3] << " after " << run
                              << " ms; stderr: " << monitor.err();
        EXPECT_TRUE(lineSettings(slave.get()) == before) << "the line was not restored";
    }
}

/// Waits up to 10 s for what must come.
bool within10s(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + 10s;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

/// Whether stderr holds what, after what has come so far.
bool says(ChildProcess& monitor, const std::string& what) {
    monitor.drain();
    return monitor.err().find(what) != std::string::npos;
}

/// What of the program of pid is shown on the display: its mapped top-level windows, dialogs
/// (_NET_WM_WINDOW_TYPE_DIALOG, as Qt marks a message box) and the rest.
struct ShownWindows {
    int dialogs = 0;
    int others = 0;
};

ShownWindows shownWindowsOf(const std::string& display, pid_t pid) {
    const XConnection conn(display);
    xcb_connection_t* const c = conn.get();
    ShownWindows shown;
    if (!conn.ok()) return shown;
    const xcb_atom_t type = conn.atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dialog = conn.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    for (const xcb_window_t window : windowsOfProcess(conn, pid)) {
        XcbPtr<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        XcbPtr<xcb_get_property_reply_t> types(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 16), nullptr));
        const auto* first =
            types ? static_cast<const xcb_atom_t*>(xcb_get_property_value(types.get())) : nullptr;
        const int n = types ? xcb_get_property_value_length(types.get()) / 4 : 0;
        if (std::find(first, first + n, dialog) != first + n)
            ++shown.dialogs;
        else
            ++shown.others;
    }
    return shown;
}

struct DialogCase {
    const char* name;
    int signal;
};

// The start-failure dialog and the lost-controller dialog, each answered by a signal as by
// its button: the dialog goes, the shut-down runs, the program ends with the failure's status.
TEST(SignalUnderADialog, ClosesItAndEndsTheProgram) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer x({.width = 1280, .height = 1024});
    ASSERT_TRUE(x.ok()) << x.error();
    const DialogCase endings[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    const std::string missing = "/dev/monitor-test-no-such-port";
    for (const DialogCase& s : endings) {
        SCOPED_TRACE(s.name);
        {
            SCOPED_TRACE("start failure");
            ChildProcess monitor({MONITOR_BINARY, "--port", missing, "--mode", "auto"},
                                 monitorEnvironment(x.display()));
            ASSERT_TRUE(monitor.started());
            ASSERT_TRUE(within10s([&] {
                return shownWindowsOf(x.display(), monitor.pid()).dialogs > 0;
            })) << "no dialog; stderr: "
                << monitor.err();
            ASSERT_EQ(::kill(monitor.pid(), s.signal), 0);
            const Clock::time_point sent = Clock::now();
            const std::optional<int> status = monitor.waitFor(5s);
            std::printf("%s under the start-failure dialog: ended after %lld ms\n", s.name,
                        ms(Clock::now() - sent));
            ASSERT_TRUE(status) << "still running 5 s after the signal";
            EXPECT_EQ(*status, 1) << monitor.err();
            EXPECT_TRUE(says(monitor, "cannot open " + missing)) << monitor.err();
        }
        {
            SCOPED_TRACE("lost controller");
            PseudoTerminal pty;
            ASSERT_TRUE(pty.ok()) << pty.error();
            ChildProcess monitor({MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "on"},
                                 monitorEnvironment(x.display()));
            ASSERT_TRUE(monitor.started());
            ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();
            pty.closeMaster();
            ASSERT_TRUE(within10s([&] {
                return says(monitor, "Input/output error") &&
                       shownWindowsOf(x.display(), monitor.pid()).dialogs > 0;
            })) << "no dialog; stderr: "
                << monitor.err();
            // The window went with the shut-down, before the dialog came: the dialog is all
            // there is.
            const ShownWindows shown = shownWindowsOf(x.display(), monitor.pid());
            EXPECT_EQ(shown.dialogs, 1);
            EXPECT_EQ(shown.others, 0) << "the window is still shown under the dialog";
            std::this_thread::sleep_for(200ms);
            ASSERT_FALSE(monitor.waitFor(0ms)) << "ended before the dialog was answered";
            ASSERT_EQ(::kill(monitor.pid(), s.signal), 0);
            const Clock::time_point sent = Clock::now();
            const std::optional<int> status = monitor.waitFor(5s);
            std::printf("%s under the lost-controller dialog: ended after %lld ms\n", s.name,
                        ms(Clock::now() - sent));
            ASSERT_TRUE(status) << "still running 5 s after the signal";
            EXPECT_EQ(*status, 1) << monitor.err();
        }
    }
}

struct LostDisplayCase {
    const char* name;
    // Breaks the program's connection to the display: false when it could not.
    std::function<bool(XvfbServer& x, pid_t pid)> cut;
};

// The X connection broken under the program, as by xkill on its window or the server ending
// at a logout: the shut-down of a close (black frames with --off-on-exit, the line as it was),
// one line on stderr, status 1.
TEST(LostDisplay, RunsTheShutDownOfAClose) {
    MONITOR_REQUIRE_XVFB();
    const LostDisplayCase cases[] = {
        {"client killed",
         [](XvfbServer& x, pid_t pid) {
             const XConnection conn(x.display());
             xcb_connection_t* const c = conn.get();
             const xcb_window_t window = conn.ok() ? windowOfProcess(conn, pid) : 0;
             if (window != 0) {
                 xcb_kill_client(c, window);
                 conn.sync();
             }
             return window != 0;
         }},
        {"server ended",
         [](XvfbServer& x, pid_t pid) {
             if (!windowShown(x.display(), pid)) return false;
             // Killed once: a parallel test's server may take the number before the hold,
             // which the program, whose connection is broken already, does not notice.
             x.killHoldingDisplay();
             return true;
         }},
    };
    for (const LostDisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer x({.width = 1280, .height = 1024});
        ASSERT_TRUE(showsEdgePicture(x));
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ok()) << pty.error();
        const UniqueFd slave(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(slave);
        termios nineSix{};
        ASSERT_EQ(::tcgetattr(slave.get(), &nineSix), 0);
        ::cfsetospeed(&nineSix, B9600);
        ::cfsetispeed(&nineSix, B9600);
        ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &nineSix), 0);
        const std::optional<LineSettings> before = lineSettings(slave.get());
        ASSERT_TRUE(before);

        ChildProcess monitor({MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "rnd",
                              "--off-on-exit", "--no-dialog"},
                             monitorEnvironment(x.display()));
        ASSERT_TRUE(monitor.started());
        ASSERT_EQ(pty.readExactly(30, 10s).size(), 30u) << monitor.err();
        ASSERT_TRUE(within10s([&] { return c.cut(x, monitor.pid()); }));
        const Clock::time_point cut = Clock::now();
        const std::optional<int> status = monitor.waitFor(10s);
        std::printf("X connection lost (%s): ended after %lld ms\n", c.name,
                    ms(Clock::now() - cut));
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 1) << monitor.err();
        std::vector<uint8_t> bytes = pty.readFor(300ms);
        ASSERT_GE(bytes.size(), 15u);
        bytes.erase(bytes.begin(), bytes.end() - 15);
        EXPECT_EQ(hex(bytes), "00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D")
            << "the last frames are not black";
        EXPECT_TRUE(lineSettings(slave.get()) == before) << "the line was not restored";
        EXPECT_FALSE(lockedElsewhere(pty.slavePath()));
        // One line, ours.
        monitor.drain();
        std::string err = withoutNoBusNote(monitor.err());
        const std::string qtNoise = "QStandardPaths: XDG_RUNTIME_DIR not set";
        if (const size_t at = err.find(qtNoise); at != std::string::npos)
            err.erase(at, err.find('\n', at) + 1 - at);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("monitor: lost the connection to X display " + x.display()),
                  std::string::npos)
            << err;
    }
}

}  // namespace
}  // namespace monitor::test
