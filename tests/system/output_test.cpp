// The monitor the light sits behind, on one wide Xvfb screen that RandR splits into two
// monitors: listed, followed in AUTO as it moves and changes size, lost and found again while
// AUTO runs.
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/colour.h"
#include "tests/support/frame_stream.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/x_connection.h"
#include "tests/system/system_support.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 3200;
constexpr int kScreenHeight = 1080;
constexpr int kRightX = 1280;  // where the right monitor starts

const char* const kLeftMonitor = "LEFT 1280/338x1024/270+0+0";
const char* const kRightMonitor = "RIGHT 1920/510x1080/287+1280+0";

// Green on the left monitor, so areas left on it give a colour of their own; on the right
// monitor white along the top, a red left edge and a blue right edge, black between.
constexpr uint32_t twoMonitorPicture(int x, int y) {
    if (x < kRightX) return rgb(20, 200, 40);
    if (y < 150) return rgb(255, 255, 255);
    if (x < kRightX + 400) return rgb(230, 30, 30);
    if (x >= kScreenWidth - 400) return rgb(40, 60, 200);
    return 0;
}

/// A size typed at a placement, for some ticks of AUTO.
struct Phase {
    int ticks;
    const char* width;
    const char* height;
    AreaPlacement placement;
};

/// The bytes of the ticks the engine sends in AUTO through phases, the size typed at each
/// placement in turn, reading the same picture from memory. Where the colours come to rest
/// depends on the side they come from (an odd target is never reached), so a change is
/// computed from the colours before it.
std::vector<uint8_t> autoTicks(const std::vector<Phase>& phases) {
    MemoryScreen screen(kScreenWidth, kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) screen.set(x, y, twoMonitorPicture(x, y));
    ControllerRecord rec;
    FakePanel panel;
    ScriptedLoop loop;
    RecordingLink link;
    ScriptedRandom random;
    AreaSampler sampler(screen, panel, loop);
    Controller controller(rec, panel, link, sampler, random);
    controller.cmdAuto();
    for (const Phase& phase : phases) {
        EXPECT_EQ(recomputeAreas(rec, phase.width, phase.height, phase.placement), std::nullopt);
        for (int i = 0; i < phase.ticks; ++i) EXPECT_EQ(controller.tick(), Outcome::Done);
    }
    return link.bytes();
}

/// The bytes of the first ticks for the size typed at placement, from black.
std::vector<uint8_t> autoTicks(int ticks, const char* width, const char* height,
                               const AreaPlacement& placement) {
    return autoTicks({{ticks, width, height, placement}});
}

/// Runs xrandr on display with arguments; an error text, empty on success.
std::string xrandr(const std::string& display, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xrandr");
    ChildProcess run(arguments, {"DISPLAY=" + display});
    const std::optional<int> status = run.waitFor(10s);
    if (status == 0) return {};
    run.drain();
    return "xrandr failed: " + run.err();
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(' ', start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Our lines of stderr, without what Qt says about the environment or the note that there is
// no session bus.
std::string ownLines(const std::string& all) {
    const std::string text = withoutNoBusNote(all);
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 9, "monitor: ") == 0) out += text.substr(start, end - start);
        start = end;
    }
    return out;
}

std::string defineMonitor(const std::string& display, const char* geometry) {
    std::vector<std::string> args = {"--setmonitor"};
    for (const std::string& w : words(geometry)) args.push_back(w);
    args.push_back("none");
    return xrandr(display, args);
}

/// Gives the monitor of geometry ("RIGHT 1280/338x1024/270+0+0", "*" before the name for the
/// primary) its new place and size in one step as every other client sees it, as a monitor
/// whose mode or position changes does; an error text, empty on success. The server refuses
/// SetMonitor on a name it has already (BadValue, though RandR 1.5 says the old one is
/// replaced), so the old one is deleted and the new one set under a server grab: no other
/// client's request, a look-up of the monitors included, is served between the two.
std::string redefineMonitor(const std::string& display, const char* geometry) {
    char name[64] = {};
    int width = 0, widthMm = 0, height = 0, heightMm = 0, x = 0, y = 0;
    if (std::sscanf(geometry, "%63s %d/%dx%d/%d+%d+%d", name, &width, &widthMm, &height, &heightMm,
                    &x, &y) != 7)
        return std::string("bad geometry ") + geometry;
    const bool primary = name[0] == '*';
    const std::string monitorName = primary ? name + 1 : name;

    const XConnection conn(display);
    xcb_connection_t* c = conn.get();
    if (!conn.ok()) return "cannot connect to X display " + display;
    const xcb_window_t root = conn.root();
    const xcb_atom_t nameAtom = conn.atom(monitorName.c_str());
    if (nameAtom == XCB_ATOM_NONE) return "cannot intern " + monitorName;

    xcb_randr_monitor_info_t info{};
    info.name = nameAtom;
    info.primary = primary ? 1 : 0;
    info.x = static_cast<int16_t>(x);
    info.y = static_cast<int16_t>(y);
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    info.width_in_millimeters = static_cast<uint32_t>(widthMm);
    info.height_in_millimeters = static_cast<uint32_t>(heightMm);
    // Sent by hand: libxcb 1.15's xcb_randr_set_monitor hands one iovec to the socket
    // uninitialised, which sends stray bytes or trips an assertion depending on the stack.
    xcb_randr_set_monitor_request_t header{};
    header.window = root;
    iovec parts[4] = {{}, {}, {&header, sizeof header}, {&info, sizeof info}};
    const xcb_protocol_request_t setMonitor = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};

    xcb_grab_server(c);
    const xcb_void_cookie_t deleted = xcb_randr_delete_monitor_checked(c, root, nameAtom);
    const xcb_void_cookie_t set = {
        xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &setMonitor)};
    xcb_ungrab_server(c);
    for (const auto& [cookie, what] : {std::pair{deleted, "DeleteMonitor"}, {set, "SetMonitor"}}) {
        if (const XcbPtr<xcb_generic_error_t> error(xcb_request_check(c, cookie)); error)
            return std::string(what) + " " + monitorName + ": X error " +
                   std::to_string(error->error_code);
    }
    return xcb_connection_has_error(c) != 0 ? "the connection to " + display + " was lost"
                                            : std::string();
}

/// Xvfb with one wide screen carrying the two monitors and the picture.
class TwoMonitors : public SystemTest {
protected:
    TwoMonitors()
        : SystemTest(Screen{.options = {.width = kScreenWidth, .height = kScreenHeight},
                            .edgePicture = false}) {}

    void SetUp() override {
        SystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(defineMonitor(display(), kLeftMonitor), "");
        ASSERT_EQ(defineMonitor(display(), kRightMonitor), "");
        ASSERT_EQ(showRootPicture(display(), twoMonitorPicture), "");
    }

    /// The program in AUTO following output, with the extra arguments.
    ChildProcess& autoOn(const std::string& output, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments{"--output", output};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return start("auto", arguments);
    }

    /// Reads whole ticks until one equals wanted; the ticks read, or an empty list on timeout.
    std::vector<uint8_t> readUntilTick(const std::vector<uint8_t>& wanted,
                                       std::chrono::seconds timeout) {
        std::vector<uint8_t> all;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::vector<uint8_t> tick = pty.readExactly(kTickBytes, 2s);
            all.insert(all.end(), tick.begin(), tick.end());
            if (tick == wanted) return all;
            if (tick.size() != kTickBytes) break;
        }
        ADD_FAILURE() << "no tick " << hex(wanted)
                      << "; the last: " << hex(FrameStream(all).lastTick());
        return {};
    }
};

TEST_F(TwoMonitors, ListOutputsNamesEachMonitorWithItsPlace) {
    // The display from DISPLAY, or from -display without it, as the window would open on.
    for (const bool dashDisplay : {false, true}) {
        SCOPED_TRACE(dashDisplay ? "-display" : "DISPLAY");
        ChildProcess& list = dashDisplay
                                 ? run({"--list-outputs", "-display", display()}, {"DISPLAY"})
                                 : run({"--list-outputs"});
        ASSERT_EQ(list.waitFor(10s), 0) << list.err();
        EXPECT_EQ(list.out(),
                  "LEFT\t1280x1024\t+0+0\tnot primary\n"
                  "RIGHT\t1920x1080\t+1280+0\tnot primary\n"
                  "screen\t3200x1080\t+0+0\tnot primary\n");
    }
}

TEST_F(TwoMonitors, UnknownOutputIsAnErrorNamingThoseThatExist) {
    ChildProcess& monitor = autoOn("MIDDLE");
    EXPECT_EQ(monitor.waitFor(10s), 2);
    EXPECT_EQ(monitor.err(),
              "monitor: unknown monitor 'MIDDLE' (the X server reports: LEFT, RIGHT, screen)\n");
    EXPECT_TRUE(pty.readFor(200ms).empty());
}

TEST_F(TwoMonitors, AutoFollowsTheEdgesOfTheChosenMonitor) {
    // The same size at the top left of the screen would read other colours.
    ASSERT_NE(hex(autoTicks(4, "1920", "1080", {kRightX, 0})),
              hex(autoTicks(4, "1920", "1080", {})));

    struct Case {
        std::vector<std::string> extra;
        const char* width;  // the size the areas are computed for
        const char* height;
    };
    // A typed size smaller than the monitor's is placed on it as typed.
    ASSERT_NE(hex(autoTicks(4, "1600", "900", {kRightX, 0})),
              hex(autoTicks(4, "1920", "1080", {kRightX, 0})));
    for (const Case& c : {Case{{}, "1920", "1080"}, Case{{"--screen", "auto"}, "1920", "1080"},
                          Case{{"--screen", "1600x900"}, "1600", "900"}}) {
        const std::vector<uint8_t> expected = autoTicks(4, c.width, c.height, {kRightX, 0});
        SCOPED_TRACE(c.extra.empty() ? std::string("--output alone") : c.extra.back());
        ChildProcess& monitor = autoOn("RIGHT", c.extra);
        ASSERT_TRUE(monitor.started());
        const std::vector<uint8_t> bytes = pty.readExactly(expected.size(), 10s);
        monitor.terminate();
        EXPECT_EQ(hex(bytes), hex(expected)) << "stderr: " << monitor.err();
        pty.readFor(100ms);  // whatever was still on the way
    }
}

TEST_F(TwoMonitors, ScreenAutoAloneFollowsThePrimaryMonitor) {
    // RIGHT made primary: --screen auto sizes the areas for it and places them on it.
    ASSERT_EQ(xrandr(display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_EQ(defineMonitor(display(), "*RIGHT 1920/510x1080/287+1280+0"), "");
    const std::vector<uint8_t> expected = autoTicks(4, "1920", "1080", {kRightX, 0});

    ChildProcess& monitor = start("auto", {"--screen", "auto"});
    ASSERT_TRUE(monitor.started());
    EXPECT_EQ(hex(pty.readExactly(expected.size(), 10s)), hex(expected))
        << "stderr: " << monitor.err();

    // Changed where it stands, never gone for a moment: moved onto the left half, then
    // resized there, it is followed each time, sized for it.
    struct Step {
        const char* geometry;
        const char* width;
        const char* height;
    };
    std::vector<Phase> phases = {{40, "1920", "1080", {kRightX, 0}}};
    for (const Step& step : {Step{"*RIGHT 1920/510x1080/287+0+0", "1920", "1080"},
                             Step{"*RIGHT 1280/338x1024/270+0+0", "1280", "1024"}}) {
        SCOPED_TRACE(step.geometry);
        const std::vector<uint8_t> before = FrameStream(autoTicks(phases)).lastTick();
        ASSERT_FALSE(readUntilTick(before, 10s).empty()) << monitor.err();
        phases.push_back({40, step.width, step.height, {0, 0}});
        const std::vector<uint8_t> now = FrameStream(autoTicks(phases)).lastTick();
        ASSERT_NE(hex(now), hex(before));
        ASSERT_EQ(redefineMonitor(display(), step.geometry), "");
        EXPECT_FALSE(readUntilTick(now, 10s).empty()) << monitor.err();
    }
    EXPECT_EQ(monitor.terminate(), 0);
    monitor.drain();
    EXPECT_EQ(ownLines(monitor.err()), "") << "a monitor changed in place is not gone";
}

TEST_F(TwoMonitors, AutoReadsBlackWhileTheMonitorIsGoneAndFollowsItWhenItReturns) {
    const std::vector<uint8_t> settled =
        FrameStream(autoTicks(40, "1920", "1080", {kRightX, 0})).lastTick();
    ASSERT_EQ(FrameStream(autoTicks(41, "1920", "1080", {kRightX, 0})).lastTick(), settled)
        << "not settled";

    ChildProcess& monitor = autoOn("RIGHT");
    ASSERT_TRUE(monitor.started());
    ASSERT_FALSE(readUntilTick(settled, 10s).empty()) << monitor.err();

    ASSERT_EQ(xrandr(display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_FALSE(readUntilTick(kBlackTick, 10s).empty()) << monitor.err();
    // Still black ticks later: the areas stay off the screen, not on what was under it.
    std::vector<uint8_t> blackTicks;
    for (int i = 0; i < 12; ++i)
        blackTicks.insert(blackTicks.end(), kBlackTick.begin(), kBlackTick.end());
    EXPECT_EQ(hex(pty.readExactly(blackTicks.size(), 5s)), hex(blackTicks));

    ASSERT_EQ(defineMonitor(display(), kRightMonitor), "");
    ASSERT_FALSE(readUntilTick(settled, 10s).empty()) << monitor.err();

    // Moved and resized onto the left half: the areas follow, sized for it.
    ASSERT_EQ(xrandr(display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_EQ(defineMonitor(display(), "RIGHT 1280/338x1024/270+0+0"), "");
    const std::vector<uint8_t> onLeft =
        FrameStream(autoTicks(40, "1280", "1024", {0, 0})).lastTick();
    ASSERT_FALSE(readUntilTick(onLeft, 10s).empty()) << monitor.err();

    EXPECT_EQ(monitor.terminate(), 0);
    monitor.drain();
    EXPECT_EQ(ownLines(monitor.err()),
              "monitor: warning: monitor RIGHT is gone; AUTO reads black until it returns\n"
              "monitor: warning: monitor RIGHT is back at 1280,0, 1920x1080\n"
              "monitor: warning: monitor RIGHT is gone; AUTO reads black until it returns\n"
              "monitor: warning: monitor RIGHT is back at 0,0, 1280x1024\n");
}

/// A Monitor of its own in AUTO on port, following output, on bus.
ChildProcess lightOn(const std::string& port, const std::string& output,
                     const std::vector<std::string>& environment) {
    return ChildProcess(
        {MONITOR_BINARY, "--port", port, "--output", output, "--mode", "auto", "--no-dialog"},
        environment);
}

/// What a short run of the program with arguments gave: its status, stdout and stderr.
struct Ran {
    std::optional<int> status;
    std::string out;
    std::string err;
};
Ran ran(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    arguments.insert(arguments.begin(), MONITOR_BINARY);
    ChildProcess program(arguments, environment);
    Ran r;
    r.status = program.waitFor(20s);
    program.drain();
    r.out = program.out();
    r.err = program.err();
    return r;
}

// Two lights on two controllers behind the two monitors, on one session bus: each Monitor
// drives its own, exact for its side; --status shows both, a start naming no port reaches
// both, one naming a port reaches that light alone.
TEST_F(TwoMonitors, TwoLightsEachFollowTheirOwnMonitorAndAreDrivenTogetherOrApart) {
    BusDaemon bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    PseudoTerminal rightPty;
    ASSERT_TRUE(rightPty.ok()) << rightPty.error();
    std::vector<std::string> environment = this->environment();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    const std::string leftPort = pty.slavePath();
    const std::string rightPort = rightPty.slavePath();

    const std::vector<uint8_t> leftTicks = autoTicks(4, "1280", "1024", {});
    const std::vector<uint8_t> rightTicks = autoTicks(4, "1920", "1080", {kRightX, 0});
    ASSERT_NE(hex(leftTicks), hex(rightTicks));
    ChildProcess left = lightOn(leftPort, "LEFT", environment);
    ASSERT_EQ(hex(pty.readExactly(leftTicks.size(), 10s)), hex(leftTicks)) << left.err();
    // Started while the first runs, the second light runs a Monitor of its own.
    ChildProcess right = lightOn(rightPort, "RIGHT", environment);
    ASSERT_EQ(hex(rightPty.readExactly(rightTicks.size(), 10s)), hex(rightTicks))
        << (right.drain(), right.err());

    const auto block = [](const std::string& port) {
        return "mode: auto\nport: " + port + "\nlink: open\ncapture: x11\nmax brightness: 100 %\n";
    };
    // The second is on the bus once its first ticks are out, as the first is.
    const Ran status = ran({"--status"}, environment);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find(block(leftPort)), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(block(rightPort)), std::string::npos) << status.out;
    EXPECT_EQ(status.out.size(), block(leftPort).size() + block(rightPort).size() + 1)
        << "not two blocks with a blank line between them: " << status.out;
    const Ran one = ran({"--status", "--port", rightPort}, environment);
    EXPECT_EQ(one.out, block(rightPort)) << one.err;

    // A start naming no port shows both, and says what it could not give them.
    const Ran shown = ran({"--output", "LEFT"}, environment);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find("the request went to the Monitors already driving "),
              std::string::npos)
        << shown.err;
    EXPECT_NE(shown.err.find("; --output is left aside\n"), std::string::npos) << shown.err;

    // The whole desk dark with one command: each light's OFF, three black frames, then none.
    const Ran off = ran({"--mode", "off"}, environment);
    EXPECT_EQ(off.status, 0) << off.err;
    for (PseudoTerminal* line : {&pty, &rightPty}) {
        const FrameStream untilOff(line->readFor(300ms));
        EXPECT_EQ(untilOff.notWhole(), "");
        EXPECT_TRUE(untilOff.endsBlack()) << line->slavePath();
        EXPECT_EQ(hex(line->readFor(300ms)), "") << line->slavePath();
    }

    // One light named: that one alone.
    const Ran on = ran({"--port", leftPort, "--mode", "on"}, environment);
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(pty.readExactly(15, 5s).size(), 15u) << "the left light did not come on";
    EXPECT_EQ(hex(rightPty.readFor(300ms)), "") << "the right light was reached too";
    const Ran quit = ran({"--port", rightPort, "--quit"}, environment);
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(right.waitFor(5s), 0) << right.err();
    EXPECT_FALSE(left.waitFor(0ms)) << "the left Monitor ended too: " << left.err();
    EXPECT_EQ(ran({"--status"}, environment).out, "mode: on\nport: " + leftPort +
                                                      "\nlink: open\ncapture: x11\nmax "
                                                      "brightness: 100 %\n");
    EXPECT_EQ(left.terminate(), 0);
}

}  // namespace
}  // namespace monitor::test
