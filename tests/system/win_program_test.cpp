// The real monitor.exe under Wine: its link on a COM port joined back to back with another
// through pseudo-terminals, its screen the X screen that Wine shows on, with the edge picture
// in a window over all of it. The session's messages are sent as Windows sends them.

#include <windows.h>
#include <wtsapi32.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/win_child_process.h"
#include "tests/support/win_picture.h"
#include "tests/support/wine_port_pair.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

// A Qt program starts in a few seconds under Wine; a loaded machine takes longer.
constexpr auto kStart = 30s;

std::vector<std::string> monitorArguments(const std::string& port, const std::string& mode,
                                          std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--port", port, "--mode", mode, "--no-dialog"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

/// The edge picture on the screen, a port pair, and the program on the near port.
struct Running {
    explicit Running(const std::string& mode, std::vector<std::string> more = {})
        : tray(showTray()),
          picture(edgePicture),
          monitor(MONITOR_BINARY, monitorArguments(ports.port(), mode, std::move(more))) {}

    bool ready(std::string& why) const {
        if (!tray) why = "the tray's window did not show";
        if (!picture.shown()) why = "the test picture did not show";
        if (!ports.ok()) why = ports.error();
        if (!monitor.started()) why = monitor.error();
        return why.empty();
    }
    /// Sends message to every top-level window of the program, as Windows sends the
    /// session's messages, each waited for.
    void tellEveryWindow(UINT message, WPARAM wParam, LPARAM lParam) const {
        for (HWND window : monitor.windows()) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &result);
        }
    }
    bool tellSessionWindow(UINT message, WPARAM wParam) const {
        const HWND window = monitor.waitForWindow(L"MonitorSessionWatch", 5s);
        DWORD_PTR result = 0;
        return window != nullptr &&
               SendMessageTimeoutW(window, message, wParam, 0, SMTO_NORMAL, 5000, &result) != 0;
    }

    bool tray;  // the tray's window is up before the picture, which covers it
    ScreenPicture picture;
    WinePortPair ports;
    WinChildProcess monitor;
};

#define START_RUNNING(var, ...)             \
    Running var(__VA_ARGS__);               \
    do {                                    \
        std::string why;                    \
        ASSERT_TRUE(var.ready(why)) << why; \
    } while (0)

bool endsWithBlack(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kTickBytes &&
           std::equal(kBlackTick.begin(), kBlackTick.end(), bytes.end() - kTickBytes);
}

TEST(WinProgram, AutoFramesAreTheEnginesForTheEdgePicture) {
    START_RUNNING(run, "auto");
    const std::vector<uint8_t> bytes = run.ports.readExactly(kEdgePictureTicks.size(), kStart);
    EXPECT_EQ(hex(bytes), hex(kEdgePictureTicks)) << "stderr: " << run.monitor.err();
    EXPECT_EQ(run.monitor.close(10s), 0u) << run.monitor.err();
}

TEST(WinProgram, OnRndAndOffOnTheLine) {
    {
        // ON with every slider at 0: black for each zone, every tick.
        START_RUNNING(run, "on");
        const std::vector<uint8_t> bytes = run.ports.readExactly(3 * kTickBytes, kStart);
        std::vector<uint8_t> want;
        for (int i = 0; i < 3; ++i) want.insert(want.end(), kBlackTick.begin(), kBlackTick.end());
        EXPECT_EQ(hex(bytes), hex(want)) << run.monitor.err();
    }
    {
        // RND at speed 1 from black: whole frames in zone order, no channel moving more than
        // one step per tick.
        START_RUNNING(run, "rnd");
        const std::vector<uint8_t> bytes = run.ports.readExactly(40 * kTickBytes, kStart);
        ASSERT_EQ(bytes.size(), 40 * kTickBytes) << run.monitor.err();
        std::vector<uint8_t> last(kTickBytes, 0);
        int moved = 0;
        for (size_t at = 0; at < bytes.size(); at += 5) {
            const size_t zone = (at / 5) % 3;
            ASSERT_EQ(bytes[at], zone) << "at byte " << at << ": " << hex(bytes);
            ASSERT_EQ(bytes[at + 4], 13) << "at byte " << at;
            for (size_t c = 1; c <= 3; ++c) {
                const int step = std::abs(bytes[at + c] - last[zone * 5 + c]);
                EXPECT_LE(step, 1) << "at byte " << at + c;
                moved += step;
                last[zone * 5 + c] = bytes[at + c];
            }
        }
        EXPECT_GT(moved, 0);
    }
    {
        // OFF from the start: nothing is sent at all.
        START_RUNNING(run, "off");
        ASSERT_NE(run.monitor.waitForWindow(L"MonitorEndWatch", kStart), nullptr)
            << run.monitor.err();
        EXPECT_EQ(hex(run.ports.readFor(1500ms)), "");
    }
}

TEST(WinProgram, WithOffOnExitItEndsBlackWhenClosedOrWhenTheSessionEnds) {
    {
        // taskkill without /f: every window is asked to close.
        START_RUNNING(run, "auto", {"--off-on-exit"});
        ASSERT_EQ(run.ports.readExactly(kTickBytes, kStart).size(), kTickBytes)
            << run.monitor.err();
        EXPECT_EQ(run.monitor.close(10s), 0u) << run.monitor.err();
        EXPECT_TRUE(endsWithBlack(run.ports.readFor(500ms)));
    }
    {
        // Log-off: every window is asked whether the session may end, then told it does.
        START_RUNNING(run, "auto", {"--off-on-exit"});
        ASSERT_EQ(run.ports.readExactly(kTickBytes, kStart).size(), kTickBytes)
            << run.monitor.err();
        run.tellEveryWindow(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        run.tellEveryWindow(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        const std::vector<uint8_t> rest = run.ports.readFor(500ms);
        EXPECT_TRUE(endsWithBlack(rest)) << hex(rest);
        EXPECT_EQ(run.monitor.waitFor(10s), 0u) << run.monitor.err();
    }
    {
        // Without the option the strips keep their last colour, as before.
        START_RUNNING(run, "auto");
        ASSERT_EQ(run.ports.readExactly(kEdgePictureTicks.size(), kStart).size(),
                  kEdgePictureTicks.size());
        EXPECT_EQ(run.monitor.close(10s), 0u);
        EXPECT_FALSE(endsWithBlack(run.ports.readFor(500ms)));
    }
}

TEST(WinProgram, FollowingTheSessionItIsDarkWhileLockedAndAsleep) {
    START_RUNNING(run, "auto", {"--follow-session"});
    ASSERT_EQ(run.ports.readExactly(kEdgePictureTicks.size(), kStart), kEdgePictureTicks)
        << run.monitor.err();
    struct Step {
        const char* what;
        UINT message;
        WPARAM dark;
        WPARAM light;
    };
    const Step steps[] = {
        {"the lock", WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, WTS_SESSION_UNLOCK},
        {"sleep", WM_POWERBROADCAST, PBT_APMSUSPEND, PBT_APMRESUMEAUTOMATIC},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The answer comes once the black frames are out: a sleep waits for it.
        ASSERT_TRUE(run.tellSessionWindow(step.message, step.dark));
        const std::vector<uint8_t> before = run.ports.readFor(300ms);
        EXPECT_EQ(before.size() % kTickBytes, 0u);
        EXPECT_TRUE(endsWithBlack(before)) << hex(before);
        EXPECT_EQ(hex(run.ports.readFor(1000ms)), "") << "frames while dark";
        ASSERT_TRUE(run.tellSessionWindow(step.message, step.light));
        const std::vector<uint8_t> after = run.ports.readExactly(3 * kTickBytes, 5s);
        ASSERT_EQ(after.size(), 3 * kTickBytes);
        EXPECT_FALSE(endsWithBlack(after)) << "AUTO goes on after " << step.what;
    }
    EXPECT_EQ(run.monitor.close(10s), 0u) << run.monitor.err();
}

/// The text with every run of blanks and line breaks as one space: the help wraps its lines
/// to the width its longest option leaves.
std::string collapsed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && !out.empty() && out.back() == ' ') continue;
        out += blank ? ' ' : c;
    }
    return out;
}

TEST(WinProgram, SaysWhatWindowsHasNoCounterpartForAndWhatAutoPicks) {
    struct Case {
        std::vector<std::string> arguments;
        DWORD exit;
        std::string out;  // a part of stdout
        std::string err;  // a part of stderr
    };
    const Case cases[] = {
        {{"--capture", "portal"},
         2,
         "",
         "monitor: capture source 'portal' is for Linux desktops (use gdi, dxgi or auto)"},
        {{"--capture", "x11"}, 2, "", "capture source 'x11' is for Linux desktops"},
        {{"--capture", "screen"}, 2, "", "unknown capture source 'screen' (use gdi, dxgi or auto)"},
        {{"--help"},
         0,
         "\nScreen capture here: dxgi where DXGI Desktop Duplication can be used, else gdi.\n",
         ""},
        {{"--help"},
         0,
         "gdi (the desktop's device context), dxgi (DXGI Desktop Duplication, falling back to "
         "gdi where it cannot be used) or auto",
         ""},
        {{"--help"}, 0, "--list-outputs Lists the monitors of the desktop and exits.", ""},
        // The running instance is reached over D-Bus on Linux.
        {{"--status"},
         2,
         "",
         "monitor: --status: driving the running Monitor from outside goes over D-Bus, which "
         "Windows has not\n"},
        {{"--quit"}, 2, "", "monitor: --quit: driving the running Monitor from outside"},
        // The portal's stream rate: said and left aside, as --output is on the portal.
        {{"--frame-rate", "20", "--port", "COM99", "--no-dialog"},
         1,
         "",
         "monitor: warning: --frame-rate is left aside: it is asked of the desktop portal's "
         "stream on Linux, and Windows reads its desktop at every tick\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        WinChildProcess monitor(MONITOR_BINARY, c.arguments);
        ASSERT_TRUE(monitor.started()) << monitor.error();
        EXPECT_EQ(monitor.waitFor(kStart), c.exit);
        EXPECT_NE(collapsed(monitor.out()).find(collapsed(c.out)), std::string::npos)
            << monitor.out();
        EXPECT_NE(monitor.err().find(c.err), std::string::npos) << monitor.err();
    }
}

TEST(WinProgram, ListsTheDesktopsMonitors) {
    WinChildProcess monitor(MONITOR_BINARY, {"--list-outputs"});
    ASSERT_TRUE(monitor.started()) << monitor.error();
    EXPECT_EQ(monitor.waitFor(kStart), 0u) << monitor.err();
    const std::string want = "DISPLAY1\t" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                             std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "\t+0+0\tprimary\n";
    EXPECT_EQ(monitor.out(), want);
}

}  // namespace
}  // namespace monitor::test
