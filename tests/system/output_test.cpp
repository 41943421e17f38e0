// The monitor the light sits behind, on one wide Xvfb screen that RandR splits into two
// monitors: listed, followed in AUTO, lost and found again while AUTO runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "sampling/area_sampler.h"
#include "sampling/scan_areas.h"
#include "tests/support/child_process.h"
#include "tests/support/colour.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"
#include "tests/system/system_support.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 3200;
constexpr int kScreenHeight = 1080;
constexpr int kRightX = 1280;  // where the right monitor starts
constexpr size_t kTickBytes = 15;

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

/// The bytes of the first ticks the engine sends in AUTO for the size typed at placement,
/// reading the same picture from memory.
std::vector<uint8_t> autoTicks(int ticks, const char* width, const char* height,
                               const AreaPlacement& placement) {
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
    EXPECT_EQ(recomputeAreas(rec, width, height, placement), std::nullopt);
    controller.cmdAuto();
    for (int i = 0; i < ticks; ++i) EXPECT_EQ(controller.tick(), Outcome::Done);
    return link.bytes();
}

std::vector<uint8_t> lastTick(const std::vector<uint8_t>& bytes) {
    return {bytes.end() - static_cast<std::ptrdiff_t>(kTickBytes), bytes.end()};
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

// Our lines of stderr, without what Qt says about the environment.
std::string ownLines(const std::string& text) {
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

/// Xvfb with one wide screen carrying the two monitors and the picture.
class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        MONITOR_REQUIRE_XVFB();
        ASSERT_TRUE(x.ok()) << x.error();
        ASSERT_EQ(defineMonitor(x.display(), kLeftMonitor), "");
        ASSERT_EQ(defineMonitor(x.display(), kRightMonitor), "");
        ASSERT_EQ(showRootPicture(x.display(), twoMonitorPicture), "");
        ASSERT_TRUE(pty.ok()) << pty.error();
    }

    std::vector<std::string> autoOn(const std::string& output) {
        std::vector<std::string> args = monitorArguments(pty.slavePath(), "auto");
        args.insert(args.end(), {"--output", output});
        return args;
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
                      << "; the last: " << hex(all.size() >= kTickBytes ? lastTick(all) : all);
        return {};
    }

    XvfbServer x{{.width = kScreenWidth, .height = kScreenHeight}};
    PseudoTerminal pty;
};

TEST_F(TwoMonitors, ListOutputsNamesEachMonitorWithItsPlace) {
    ChildProcess list({MONITOR_BINARY, "--list-outputs"}, monitorEnvironment(x.display()));
    ASSERT_EQ(list.waitFor(10s), 0) << list.err();
    EXPECT_EQ(list.out(),
              "LEFT\t1280x1024\t+0+0\tnot primary\n"
              "RIGHT\t1920x1080\t+1280+0\tnot primary\n"
              "screen\t3200x1080\t+0+0\tnot primary\n");
}

TEST_F(TwoMonitors, UnknownOutputIsAnErrorNamingThoseThatExist) {
    ChildProcess run(autoOn("MIDDLE"), monitorEnvironment(x.display()));
    EXPECT_EQ(run.waitFor(10s), 2);
    EXPECT_EQ(run.err(),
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
        std::vector<std::string> args = autoOn("RIGHT");
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.extra.empty() ? std::string("--output alone") : c.extra.back());
        ChildProcess monitor(args, monitorEnvironment(x.display()));
        ASSERT_TRUE(monitor.started());
        const std::vector<uint8_t> bytes = pty.readExactly(expected.size(), 10s);
        monitor.terminate();
        EXPECT_EQ(hex(bytes), hex(expected)) << "stderr: " << monitor.err();
        pty.readFor(100ms);  // whatever was still on the way
    }
}

TEST_F(TwoMonitors, ScreenAutoAloneFollowsThePrimaryMonitor) {
    // RIGHT made primary: --screen auto sizes the areas for it and places them on it.
    ASSERT_EQ(xrandr(x.display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_EQ(defineMonitor(x.display(), "*RIGHT 1920/510x1080/287+1280+0"), "");
    const std::vector<uint8_t> expected = autoTicks(4, "1920", "1080", {kRightX, 0});

    std::vector<std::string> args = monitorArguments(pty.slavePath(), "auto");
    args.insert(args.end(), {"--screen", "auto"});
    ChildProcess monitor(args, monitorEnvironment(x.display()));
    ASSERT_TRUE(monitor.started());
    EXPECT_EQ(hex(pty.readExactly(expected.size(), 10s)), hex(expected))
        << "stderr: " << monitor.err();

    // Moved onto the left half, it is followed there.
    ASSERT_EQ(xrandr(x.display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_EQ(defineMonitor(x.display(), "*RIGHT 1280/338x1024/270+0+0"), "");
    const std::vector<uint8_t> onLeft = lastTick(autoTicks(40, "1280", "1024", {0, 0}));
    EXPECT_FALSE(readUntilTick(onLeft, 10s).empty()) << monitor.err();
    EXPECT_EQ(monitor.terminate(), 0);
}

TEST_F(TwoMonitors, AutoReadsBlackWhileTheMonitorIsGoneAndFollowsItWhenItReturns) {
    const std::vector<uint8_t> settled = lastTick(autoTicks(40, "1920", "1080", {kRightX, 0}));
    const std::vector<uint8_t> black = {0, 0, 0, 0, 13, 1, 0, 0, 0, 13, 2, 0, 0, 0, 13};
    ASSERT_EQ(lastTick(autoTicks(41, "1920", "1080", {kRightX, 0})), settled) << "not settled";

    ChildProcess monitor(autoOn("RIGHT"), monitorEnvironment(x.display()));
    ASSERT_TRUE(monitor.started());
    ASSERT_FALSE(readUntilTick(settled, 10s).empty()) << monitor.err();

    ASSERT_EQ(xrandr(x.display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_FALSE(readUntilTick(black, 10s).empty()) << monitor.err();
    // Still black ticks later: the areas stay off the screen, not on what was under it.
    std::vector<uint8_t> blackTicks;
    for (int i = 0; i < 12; ++i) blackTicks.insert(blackTicks.end(), black.begin(), black.end());
    EXPECT_EQ(hex(pty.readExactly(blackTicks.size(), 5s)), hex(blackTicks));

    ASSERT_EQ(defineMonitor(x.display(), kRightMonitor), "");
    ASSERT_FALSE(readUntilTick(settled, 10s).empty()) << monitor.err();

    // Moved and resized onto the left half: the areas follow, sized for it.
    ASSERT_EQ(xrandr(x.display(), {"--delmonitor", "RIGHT"}), "");
    ASSERT_EQ(defineMonitor(x.display(), "RIGHT 1280/338x1024/270+0+0"), "");
    const std::vector<uint8_t> onLeft = lastTick(autoTicks(40, "1280", "1024", {0, 0}));
    ASSERT_FALSE(readUntilTick(onLeft, 10s).empty()) << monitor.err();

    EXPECT_EQ(monitor.terminate(), 0);
    monitor.drain();
    EXPECT_EQ(ownLines(monitor.err()),
              "monitor: warning: monitor RIGHT is gone; AUTO reads black until it returns\n"
              "monitor: warning: monitor RIGHT is back at 1280,0, 1920x1080\n"
              "monitor: warning: monitor RIGHT is gone; AUTO reads black until it returns\n"
              "monitor: warning: monitor RIGHT is back at 0,0, 1280x1024\n");
}

}  // namespace
}  // namespace monitor::test
