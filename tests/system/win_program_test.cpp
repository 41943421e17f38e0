// The real monitor.exe under Wine: its link on a COM port joined back to back with another
// through pseudo-terminals, its screen the X screen that Wine shows on, with the edge picture
// in a window over all of it. The session's messages are sent as Windows sends them.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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
    std::vector<std::string> arguments{"--port", port, "--no-dialog"};
    // An empty mode: none given, the program's own choice.
    if (!mode.empty()) arguments.insert(arguments.end(), {"--mode", mode});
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
                  kEdgePictureTicks.size())
            << run.monitor.err();
        EXPECT_EQ(run.monitor.close(10s), 0u) << run.monitor.err();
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
        // With no Monitor running.
        {{"--status"},
         1,
         "",
         "monitor: no Monitor is running (nothing listens on \\\\.\\pipe\\" MONITOR_APP_ID
         "-S-1-5-"},
        {{"--quit"}, 1, "", "monitor: no Monitor is running (nothing listens on "},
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

/// Runs the program with arguments to its end; its exit code, stdout and stderr.
struct Finished {
    std::optional<DWORD> exit;
    std::string out;
    std::string err;
};
Finished runToEnd(const std::vector<std::string>& arguments) {
    WinChildProcess child(MONITOR_BINARY, arguments);
    const std::optional<DWORD> exit = child.waitFor(kStart);
    return {exit, child.out(), child.err()};
}

TEST(WinProgram, SpeaksOfWindowsInItsHelpAndMessages) {
    struct Case {
        std::vector<std::string> arguments;
        DWORD exit;
        std::string out;  // a part of stdout, the help's lines joined
        std::string err;  // the whole of stderr
    };
    const std::string exitStatus =
        "Exit status: 0 when it ends normally or has done what was asked; 1 when the light "
        "cannot start or goes out, or what was asked cannot be done (a listing that cannot be "
        "made, a request the running Monitor refuses, no Monitor running for --status or "
        "--quit); 2 when the command line is wrong.\n";
    const Case cases[] = {
        {{"--help"}, 0, "Serial port of the LED controller (default: %MONITOR_PORT%, else", ""},
        {{"--help"}, 0, exitStatus, ""},
        // The way Windows programs are asked for their help.
        {{"/?"}, 0, exitStatus, ""},
        {{"--port", ""},
         2,
         "",
         "monitor: --port needs a path, such as COM3\nTry 'monitor --help'.\n"},
        {{"--output", "NOPE", "--port", "COM99", "--no-dialog"},
         2,
         "",
         "monitor: unknown monitor 'NOPE' (Windows reports: DISPLAY1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments.back());
        const Finished run = runToEnd(c.arguments);
        EXPECT_EQ(run.exit, c.exit);
        EXPECT_NE(collapsed(run.out).find(collapsed(c.out)), std::string::npos) << run.out;
        EXPECT_EQ(run.err, c.err);
    }
    // Nothing of the other platform's words anywhere in the help.
    const std::string help = runToEnd({"/?"}).out;
    for (const char* linux : {"X server", "X screen", "/dev/", "$MONITOR", "D-Bus", "bus"})
        EXPECT_EQ(help.find(linux), std::string::npos) << linux << " in:\n" << help;
}

/// The pipe the Monitor of port listens on: of this user, this desktop session and that port
/// (a COM port's name is all letters and digits, which its pipe's name takes as they are).
std::wstring instancePipe(const std::string& port, std::wstring* sidText = nullptr) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    alignas(TOKEN_USER) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    GetTokenInformation(token, TokenUser, user, sizeof user, &length);
    CloseHandle(token);
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid);
    const std::wstring text = sid;
    LocalFree(sid);
    if (sidText != nullptr) *sidText = text;
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\" MONITOR_APP_ID L"-" + text + L"-" + std::to_wstring(session) + L"-" +
           std::wstring(port.begin(), port.end());
}

/// A client of the pipe of its own, writing whatever it likes.
struct PipeClient {
    explicit PipeClient(const std::string& port)
        : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // Every end may be taken for a moment, until the running one has made the next.
        const std::wstring name = instancePipe(port);
        for (int tries = 0; tries < 100; ++tries) {
            pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
            WaitNamedPipeW(name.c_str(), 100);
        }
    }
    ~PipeClient() {
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        CloseHandle(event);
    }
    /// One transfer, waited for up to 10 s; the bytes moved, or -1 (the pipe closed or the
    /// time passed).
    long transfer(bool write, void* data, DWORD size) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD moved = 0;
        const BOOL done = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                                : ReadFile(pipe, data, size, nullptr, &overlapped);
        if (!done && GetLastError() != ERROR_IO_PENDING) return -1;
        if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
            return -1;
        }
        return GetOverlappedResult(pipe, &overlapped, &moved, FALSE) ? static_cast<long>(moved)
                                                                     : -1;
    }
    /// What comes back until the answer's empty line, or the end of the pipe.
    std::string answer() {
        std::string text;
        char chunk[512];
        while (text.find("\n\n") == std::string::npos) {
            const long n = transfer(false, chunk, sizeof chunk);
            if (n < 0) break;
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }
    std::string ask(std::string request) {
        if (transfer(true, request.data(), static_cast<DWORD>(request.size())) !=
            static_cast<long>(request.size()))
            return "(not sent)";
        return answer();
    }

    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event;
};

bool windowMinimized(const WinChildProcess& monitor) {
    for (HWND window : monitor.windows())
        if (IsWindowVisible(window) && IsIconic(window)) return true;
    return false;
}

TEST(WinProgram, ASecondStartDrivesTheFirstThroughItsPipe) {
    START_RUNNING(run, "on");
    std::vector<uint8_t> black;
    for (int i = 0; i < 3; ++i) black.insert(black.end(), kBlackTick.begin(), kBlackTick.end());
    ASSERT_EQ(hex(run.ports.readExactly(3 * kTickBytes, kStart)), hex(black)) << run.monitor.err();
    ASSERT_TRUE(windowMinimized(run.monitor));

    // --mode: handed over, and the first's frames follow, from black towards the picture.
    Finished second = runToEnd({"--mode", "auto"});
    EXPECT_EQ(second.exit, 0u) << second.err;
    EXPECT_EQ(second.err, "");
    EXPECT_NE(hex(run.ports.readFor(1000ms)).find(hex(kEdgePictureTicks)), std::string::npos);

    // --max-brightness, then --status with the lines of the running one.
    second = runToEnd({"--max-brightness", "40"});
    EXPECT_EQ(second.exit, 0u) << second.err;
    const Finished status = runToEnd({"--status"});
    EXPECT_EQ(status.exit, 0u) << status.err;
    EXPECT_EQ(status.out, "mode: auto\nport: " + run.ports.port() +
                              "\nlink: open\ncapture: dxgi\nmax brightness: 40 %\n");

    // A plain second start restores the window.
    second = runToEnd({});
    EXPECT_EQ(second.exit, 0u) << second.err;
    EXPECT_FALSE(windowMinimized(run.monitor));

    // --quit: the first's own shut-down, ended when the second returns.
    const Finished quit = runToEnd({"--quit"});
    EXPECT_EQ(quit.exit, 0u) << quit.err;
    EXPECT_EQ(run.monitor.waitFor(0ms), 0u) << run.monitor.err();
    // Reachable from outside, the first said nothing of it.
    EXPECT_EQ(run.monitor.err().find("from outside"), std::string::npos) << run.monitor.err();
    const Finished none = runToEnd({"--status"});
    EXPECT_EQ(none.exit, 1u);
    EXPECT_NE(none.err.find("monitor: no Monitor is running"), std::string::npos) << none.err;
}

TEST(WinProgram, ItsPipeIsTheUsersAloneAndRefusesBadRequests) {
    START_RUNNING(run, "on");
    ASSERT_EQ(run.ports.readExactly(kTickBytes, kStart).size(), kTickBytes) << run.monitor.err();

    {
        // The only entry of its access list grants this user.
        std::wstring sid;
        PipeClient client(run.ports.port());
        instancePipe(run.ports.port(), &sid);
        ASSERT_NE(client.pipe, INVALID_HANDLE_VALUE);
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(client.pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_NE(dacl, nullptr);
        EXPECT_EQ(dacl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, &ace));
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* granted = nullptr;
        ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &granted);
        EXPECT_EQ(std::wstring(granted), sid);
        LocalFree(granted);
        LocalFree(descriptor);
    }

    struct Case {
        const char* what;
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"junk", "frobnicate\n",
         "error unknown request 'frobnicate' (use mode <off|on|rnd|auto>, max-brightness "
         "<1-100>, show, identify, status or quit)\n\n"},
        {"an unknown mode", "mode purple\n",
         "error unknown mode 'purple' (use off, on, rnd or auto)\n\n"},
        {"a limit out of range", "max-brightness 0\n",
         "error bad brightness 0 (use a percentage, 1 to 100)\n\n"},
        {"a number with more", "max-brightness 40x\n", "error bad brightness 40x"},
        {"a word too many", "quit now\n", "error unknown request 'quit now'"},
        {"binary", std::string("mode\0on\n", 8), "error a request is a line of plain text\n\n"},
        {"100 kB on one line", std::string(100000, 'x'),
         "error a request is one line of at most 256 bytes\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipeClient client(run.ports.port());
        EXPECT_EQ(client.ask(c.request).substr(0, c.answer.size()), c.answer);
    }

    // A client that says nothing holds nothing up, and is let go.
    PipeClient silent(run.ports.port());
    ASSERT_NE(silent.pipe, INVALID_HANDLE_VALUE);
    PipeClient asking(run.ports.port());
    const std::string status = asking.ask("status\n");
    EXPECT_EQ(status.rfind("ok\nmode: on\nport: ", 0), 0u) << status;
    char byte = 0;
    EXPECT_EQ(silent.transfer(false, &byte, 1), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));

    // And the light goes on as before.
    EXPECT_EQ(run.monitor.waitFor(0ms), std::nullopt) << run.monitor.err();
    EXPECT_EQ(run.ports.readExactly(3 * kTickBytes, 5s).size(), 3 * kTickBytes);
    EXPECT_EQ(run.monitor.close(10s), 0u) << run.monitor.err();
}

// Two lights: each port has a Monitor of its own; a start naming one reaches that one alone,
// and a start naming none reaches them all.
TEST(WinProgram, EachPortHasItsOwnMonitorAndAStartNamingNoneReachesThemAll) {
    const std::string firstTick = hex(
        std::vector<uint8_t>(kEdgePictureTicks.begin(), kEdgePictureTicks.begin() + kTickBytes));
    START_RUNNING(a, "auto");
    ASSERT_EQ(hex(a.ports.readExactly(kTickBytes, kStart)), firstTick) << a.monitor.err();
    // The second light's start, naming its own port, runs beside the first.
    START_RUNNING(b, "auto");
    ASSERT_EQ(hex(b.ports.readExactly(kTickBytes, kStart)), firstTick) << b.monitor.err();
    EXPECT_EQ(a.monitor.waitFor(0ms), std::nullopt) << a.monitor.err();
    EXPECT_EQ(b.monitor.waitFor(0ms), std::nullopt) << b.monitor.err();

    // One block a Monitor, in the order of their ports, a blank line between.
    const auto block = [](const std::string& port, int percent) {
        return "mode: auto\nport: " + port +
               "\nlink: open\ncapture: dxgi\nmax brightness: " + std::to_string(percent) + " %\n";
    };
    const bool aFirst = a.ports.port() < b.ports.port();
    const auto both = [&](int aPercent, int bPercent) {
        const std::string blockA = block(a.ports.port(), aPercent);
        const std::string blockB = block(b.ports.port(), bPercent);
        return aFirst ? blockA + "\n" + blockB : blockB + "\n" + blockA;
    };
    Finished status = runToEnd({"--status"});
    EXPECT_EQ(status.exit, 0u) << status.err;
    EXPECT_EQ(status.out, both(100, 100));

    // A start naming A's port hands over to A alone, and says what it leaves aside.
    Finished toA =
        runToEnd({"--port", a.ports.port(), "--output", "DISPLAY9", "--max-brightness", "50"});
    EXPECT_EQ(toA.exit, 0u) << toA.err;
    EXPECT_EQ(toA.err, "monitor: the request went to the Monitor already driving " +
                           a.ports.port() + "; --output is left aside\n");
    status = runToEnd({"--status"});
    EXPECT_EQ(status.out, both(50, 100));
    status = runToEnd({"--port", b.ports.port(), "--status"});
    EXPECT_EQ(status.out, block(b.ports.port(), 100));

    // "Lights off" with no port darkens both.
    const Finished off = runToEnd({"--mode", "off"});
    EXPECT_EQ(off.exit, 0u) << off.err;
    EXPECT_EQ(off.err, "");
    EXPECT_TRUE(endsWithBlack(a.ports.readFor(1000ms)));
    EXPECT_TRUE(endsWithBlack(b.ports.readFor(1000ms)));

    // --quit with B's port ends B alone.
    const Finished quit = runToEnd({"--port", b.ports.port(), "--quit"});
    EXPECT_EQ(quit.exit, 0u) << quit.err;
    EXPECT_EQ(b.monitor.waitFor(0ms), 0u) << b.monitor.err();
    EXPECT_EQ(a.monitor.waitFor(0ms), std::nullopt) << a.monitor.err();
    // A is still there, dark, and lights up again when asked, with no port named.
    const Finished on = runToEnd({"--mode", "auto"});
    EXPECT_EQ(on.exit, 0u) << on.err;
    const std::vector<uint8_t> lit = a.ports.readFor(1000ms);
    EXPECT_FALSE(lit.empty() || endsWithBlack(lit)) << hex(lit);
    status = runToEnd({"--status"});
    EXPECT_EQ(status.exit, 0u) << status.err;
    EXPECT_EQ(status.out, block(a.ports.port(), 50));
    const Finished gone = runToEnd({"--port", b.ports.port(), "--status"});
    EXPECT_EQ(gone.exit, 1u);
    EXPECT_NE(
        gone.err.find("monitor: no Monitor drives " + b.ports.port() + " (nothing listens on "),
        std::string::npos)
        << gone.err;
    EXPECT_EQ(a.monitor.close(10s), 0u) << a.monitor.err();
}

/// Where the program keeps its settings: the user's local application data, as Qt finds it.
std::filesystem::path keptSettingsFile() {
    wchar_t folder[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::filesystem::path()
                                   : std::filesystem::path(folder) / L"monitor" / L"monitor.conf";
}

/// Which file of its volume stands at path.
std::optional<uint64_t> fileIdentity(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

/// The tick of ON for these colours: zone, red, green, blue and the end byte, zone by zone.
std::string onTick(const std::vector<std::array<int, 3>>& zones) {
    std::vector<uint8_t> tick;
    for (size_t zone = 0; zone < zones.size(); ++zone) {
        tick.push_back(static_cast<uint8_t>(zone));
        for (const int channel : zones[zone]) tick.push_back(static_cast<uint8_t>(channel));
        tick.push_back(13);
    }
    return hex(tick);
}

/// The text of path, empty when it cannot be read.
std::string fileText(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

/// Waits until the text of path holds what; whether it did within the time.
bool waitForText(const std::filesystem::path& path, const std::string& what,
                 std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (fileText(path).find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(50);
    }
    return true;
}

// A light named by its port starts from the common file and keeps its settings in a file of
// its own, replaced whole at every write; the next start of that light gets them back.
TEST(WinProgram, WhatIsKeptComesBackAtTheNextStartAndTheFileIsReplacedWhole) {
    const std::filesystem::path common = keptSettingsFile();
    ASSERT_FALSE(common.empty()) << "LOCALAPPDATA is not set";
    const std::filesystem::path folder = common.parent_path();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Colours as quoted values, which the program reads and writes back plain: the file it
    // keeps is its own.
    const std::string before =
        "[left]\nred=\"200\"\ngreen=\"13\"\nblue=\"0\"\n[top]\nred=\"1\"\ngreen=\"2\"\n"
        "blue=\"3\"\n[right]\nred=\"255\"\ngreen=\"128\"\nblue=\"64\"\n[light]\nmode=off\n";
    std::ofstream(common, std::ios::binary) << before;
    const std::string full = onTick({{200, 13, 0}, {1, 2, 3}, {255, 128, 64}});
    const std::string half = onTick({{100, 7, 0}, {1, 1, 2}, {128, 64, 32}});  // halves up

    std::filesystem::path own;
    {
        START_RUNNING(run, "off", {"--remember"});
        own = folder / ("monitor-" + run.ports.port() + ".conf");
        ASSERT_NE(run.monitor.waitForWindow(L"MonitorEndWatch", kStart), nullptr)
            << run.monitor.err();
        // The mode and the limit changed from outside, both kept, each by a file that takes
        // the name of the one before rather than being written into.
        EXPECT_EQ(runToEnd({"--mode", "on"}).exit, 0u);
        EXPECT_NE(hex(run.ports.readFor(500ms)).find(full), std::string::npos);
        ASSERT_TRUE(waitForText(own, "mode=on\n", 10s)) << fileText(own);
        const std::optional<uint64_t> first = fileIdentity(own);
        ASSERT_TRUE(first);
        EXPECT_EQ(runToEnd({"--max-brightness", "50"}).exit, 0u);
        EXPECT_NE(hex(run.ports.readFor(500ms)).find(half), std::string::npos);
        ASSERT_TRUE(waitForText(own, "maxBrightness=50\n", 10s)) << fileText(own);
        const std::optional<uint64_t> second = fileIdentity(own);
        EXPECT_TRUE(second && *second != *first);
        const Finished quit = runToEnd({"--quit"});
        EXPECT_EQ(quit.exit, 0u) << quit.err;
        EXPECT_EQ(run.monitor.waitFor(10s), 0u);
        // Nothing said on the way: no warning at the start (of a bus, say), none of the
        // settings. (Qt's own notes on what Wine lacks may come before.)
        EXPECT_EQ(run.monitor.err().find("monitor:"), std::string::npos) << run.monitor.err();
    }
    const std::string kept = fileText(own);
    for (const char* part :
         {"[left]\nblue=0\ngreen=13\nred=200\n", "[right]\nblue=64\ngreen=128\nred=255\n",
          "mode=on\n", "maxBrightness=50\n"})
        EXPECT_NE(kept.find(part), std::string::npos) << part << " not in:\n" << kept;
    EXPECT_EQ(fileText(common), before) << "the common file was written";
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{own.filename().string(), "monitor.conf"}));

    {
        // No mode given: last time's mode, colours and limit from the first tick on. The
        // next port pair may have other numbers, a light the program has not seen: what it
        // kept is put in the common file, where such a light starts from.
        std::ofstream(common, std::ios::binary | std::ios::trunc) << kept;
        START_RUNNING(run, "", {"--remember"});
        EXPECT_EQ(hex(run.ports.readExactly(kTickBytes, kStart)), half) << run.monitor.err();
        EXPECT_EQ(run.monitor.close(10s), 0u) << run.monitor.err();
    }
    std::filesystem::remove_all(folder);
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
