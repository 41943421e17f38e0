// The real monitor binary reading the screen of a headless GNOME desktop through the
// desktop portal and PipeWire, its frames read from a real pseudo-terminal. The desktop's
// dialog is pressed through mutter's own remote-desktop pointer, as a person would. Then
// the same program on a headless sway, reading it through the compositor's screen copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/controller.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "sampling/portal/portal_screen_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/memory_screen.h"
#include "tests/support/port_fakes.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/requirements.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/wayland_desktop.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Where the GNOME portal's "Screen Share" dialog puts its parts on a 1280 x 720 monitor.
constexpr double kMonitorRowX = 640, kMonitorRowY = 385;
constexpr double kShareX = 852, kShareY = 232;
constexpr double kCancelX = 430, kCancelY = 232;

// The stack runs as an unprivileged user; a missing part skips locally and fails in CI.
#define MONITOR_REQUIRE_WAYLAND_DESKTOP()                        \
    do {                                                         \
        MONITOR_REQUIRE(WaylandDesktop::missingPart());          \
        std::string why;                                         \
        ASSERT_TRUE(WaylandDesktop::dropPrivileges(why)) << why; \
    } while (0)

/// The dialog covers the picture's black middle with its light background.
bool dialogShown(const PipeWireStream::Frame& screen) {
    const PixelColour c = screen.at(640, 470);
    return c != kReadFailed && (c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200;
}

bool pictureShown(const PipeWireStream::Frame& screen) {
    for (const auto& [x, y] : {std::pair{40, 400}, {640, 100}, {1200, 400}, {640, 470}}) {
        if (screen.at(x, y) != edgePicture(x, y)) return false;
    }
    return true;
}

/// A scanner that lets zone scans before the given one read a failing screen, then the
/// picture: the stream's first frame coming between two zones of the first tick.
struct SwitchingScanner final : AreaScanner {
    AreaSampler& sampler;
    MemoryScreen& screen;
    int switchAt;
    int scans = 0;
    SwitchingScanner(AreaSampler& s, MemoryScreen& m, int at)
        : sampler(s), screen(m), switchAt(at) {}
    Outcome ScanArea(ControllerRecord& rec, int zone, int16_t xStep, int16_t yStep) override {
        screen.setFailing(scans++ < switchAt);
        return sampler.ScanArea(rec, zone, xStep, yStep);
    }
};

/// AUTO from black on the edge picture of a 1280 x 720 screen, as the engine runs it: with
/// the default rectangles, or with those of "Set" for that size; zone scans before switchAt
/// read a failing screen.
struct PictureRig {
    MemoryScreen screen{kWidth, kHeight};
    ControllerRecord rec;
    FakePanel panel;
    RecordingLink link;
    ScriptedLoop loop;
    ScriptedRandom random;
    AreaSampler sampler{screen, panel, loop};
    SwitchingScanner scanner;
    Controller controller{rec, panel, link, scanner, random};

    PictureRig(bool sizeSet, int switchAt) : scanner(sampler, screen, switchAt) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) screen.set(x, y, edgePicture(x, y));
        controller.start();
        setDefaultAreas(rec);
        if (sizeSet) (void)recomputeAreas(rec, std::to_string(kWidth), std::to_string(kHeight));
        controller.cmdAuto();
    }
};

/// The bytes of the ticks that follow the edge picture from black on 1280 x 720, with the
/// rectangles of "Set" for that size, the first frame arriving before zone scan switchAt;
/// the all-black ticks before are left out.
std::vector<uint8_t> expectedTicks(int switchAt, int ticks) {
    PictureRig rig(true, switchAt);
    for (int i = 0; i < ticks + 1; ++i) rig.controller.tick();
    const FrameStream sent(rig.link.bytes());
    return sent.tickBytes(sent.leadingBlackTicks(), static_cast<size_t>(ticks));
}

/// The colour each zone's AUTO steps go towards on the edge picture, before the clamp.
using Targets = std::array<std::array<int, 3>, 3>;

Targets autoTargets(bool sizeSet) {
    PictureRig rig(sizeSet, 0);
    rig.controller.tick();
    Targets targets{};
    for (size_t z = 0; z < targets.size(); ++z)
        targets[z] = {rig.rec.ambR[z], rig.rec.ambG[z], rig.rec.ambB[z]};
    return targets;
}

/// The tick AUTO comes to rest on from black, long after the start.
std::vector<uint8_t> restingTick(bool sizeSet) {
    PictureRig rig(sizeSet, 0);
    for (int i = 0; i < 40; ++i) rig.controller.tick();
    return FrameStream(rig.link.bytes()).lastTick();
}

/// Whether the tick is one AUTO rests on with these targets, whatever colours came before:
/// each channel at its target, or, the half-way steps' ties going to the even neighbour, one
/// short of an odd target from below and one past it from above; clamped as sent.
::testing::AssertionResult restsOn(const std::vector<uint8_t>& tick, const Targets& targets) {
    const auto sent = [](int v) { return std::clamp(v, 0, 255); };
    for (size_t z = 0; z < targets.size(); ++z) {
        for (size_t c = 0; c < 3; ++c) {
            const int t = targets[z][c];
            const int got = tick[z * 5 + 1 + c];
            const bool rests =
                t % 2 == 0 ? got == sent(t) : got == sent(t - 1) || got == sent(t + 1);
            if (!rests) {
                ::testing::AssertionResult failure = ::testing::AssertionFailure();
                failure << "tick " << hex(tick) << " does not rest on the targets";
                for (const auto& zone : targets)
                    failure << " (" << zone[0] << ", " << zone[1] << ", " << zone[2] << ")";
                return failure;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

/// The ticks after the leading all-black ones, once count of them have come.
std::optional<std::vector<uint8_t>> ticksAfterBlack(const std::vector<uint8_t>& bytes,
                                                    size_t count) {
    const FrameStream sent(bytes);
    const size_t first = sent.leadingBlackTicks();
    if (first + count > sent.ticks()) return std::nullopt;
    return sent.tickBytes(first, count);
}

/// One program on the desktop, with its link's bytes gathered while the event loop runs.
struct MonitorRun {
    PseudoTerminal pty;
    std::unique_ptr<ChildProcess> monitor;
    std::vector<uint8_t> bytes;
    Clock::time_point started;

    /// The screen options default to the stream's size, typed at start.
    MonitorRun(const WaylandDesktop& desktop, const std::string& mode,
               const std::vector<std::string>& screenOptions = {"--screen",
                                                                std::to_string(kWidth) + "x" +
                                                                    std::to_string(kHeight)})
        : MonitorRun(desktop.environment(), mode, "portal", screenOptions) {}
    /// capture empty: auto's choice.
    MonitorRun(const std::vector<std::string>& environment, const std::string& mode,
               const std::string& capture, const std::vector<std::string>& options) {
        started = Clock::now();
        std::vector<std::string> arguments{MONITOR_BINARY, "--port", pty.slavePath(),
                                           "--mode",       mode,     "--no-dialog"};
        if (!capture.empty()) arguments.insert(arguments.end(), {"--capture", capture});
        arguments.insert(arguments.end(), options.begin(), options.end());
        monitor = std::make_unique<ChildProcess>(arguments, environment);
    }
    /// Gathers bytes and runs the test's own event loop until done() or the timeout.
    bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return spinUntil(
            [&] {
                const std::vector<uint8_t> more = pty.readFor(5ms);
                bytes.insert(bytes.end(), more.begin(), more.end());
                monitor->drain();
                return done();
            },
            timeout);
    }
    std::string what() {
        monitor->drain();
        return "stderr: " + monitor->err() + "\nbytes so far: " + std::to_string(bytes.size());
    }
};

/// The desktop with the edge picture full screen and the test's hands on it.
struct Desktop {
    WaylandDesktop desktop;
    std::unique_ptr<DesktopHands> hands;
    std::unique_ptr<ChildProcess> picture;

    explicit Desktop(WaylandDesktop::Options options = {}) : desktop(options) {}
    ::testing::AssertionResult ready() {
        if (!desktop.ok()) return ::testing::AssertionFailure() << desktop.error();
        hands = std::make_unique<DesktopHands>();
        if (!hands->ok()) return ::testing::AssertionFailure() << hands->error();
        picture = std::make_unique<ChildProcess>(std::vector<std::string>{WAYLAND_PICTURE_BINARY},
                                                 desktop.environment());
        if (!hands->waitForScreen(pictureShown, 10s)) {
            hands->saveScreen(desktop.runtimeDir() + "/../monitor-wayland-picture.png");
            picture->drain();
            return ::testing::AssertionFailure() << "the picture did not show: " << picture->err();
        }
        return ::testing::AssertionSuccess();
    }
    /// Waits for the portal's dialog and answers it.
    ::testing::AssertionResult answerDialog(MonitorRun& run, bool share) {
        return answerDialog(
            [&](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
                return run.until(done, timeout);
            },
            share, [&] { return run.what(); });
    }
    /// The same for a capture of the test's own: the event loop alone runs meanwhile.
    ::testing::AssertionResult answerDialog(bool share) {
        return answerDialog(spinUntil, share, [] { return std::string(); });
    }

private:
    using Until = std::function<bool(const std::function<bool()>&, std::chrono::milliseconds)>;
    ::testing::AssertionResult answerDialog(const Until& until, bool share,
                                            const std::function<std::string()>& what) {
        if (!until([&] { return dialogShown(hands->screen()); }, 10s))
            return ::testing::AssertionFailure() << "no dialog came; " << what();
        // On a loaded machine the dialog can be on the screen a moment before it takes
        // input, and a click then goes nowhere: the answer is given again while it stays.
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (share) {
                hands->click(kMonitorRowX, kMonitorRowY);
                until([] { return false; }, 300ms);
                // A share slow to take effect may have ended the dialog meanwhile: no
                // click on what lies beneath it.
                if (dialogShown(hands->screen())) hands->click(kShareX, kShareY);
            } else {
                hands->click(kCancelX, kCancelY);
            }
            if (until([&] { return !dialogShown(hands->screen()); }, 2500ms))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the dialog stayed; " << what();
    }
};

::testing::AssertionResult followsPicture(const std::vector<uint8_t>& ticks) {
    for (int at = 0; at < 3; ++at) {
        if (ticks == expectedTicks(at, 4)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got      " << hex(ticks) << "\nexpected " << hex(expectedTicks(0, 4))
           << "\n(or the same with the first frame after zone 0 or 1 of the first tick)";
}

TEST(Wayland, FirstStartAsksOnceAndLaterStartsUseTheToken) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    Desktop d;
    ASSERT_TRUE(d.ready());
    {
        MonitorRun first(d.desktop, "auto");
        ASSERT_TRUE(d.answerDialog(first, true));
        std::optional<std::vector<uint8_t>> ticks;
        ASSERT_TRUE(
            first.until([&] { return (ticks = ticksAfterBlack(first.bytes, 4)).has_value(); }, 10s))
            << first.what();
        EXPECT_TRUE(followsPicture(*ticks));
        first.monitor->terminate();
        EXPECT_EQ(first.monitor->err(), "");
    }
    struct stat token {};
    ASSERT_EQ(::stat(d.desktop.tokenPath().c_str(), &token), 0) << "no token kept";
    EXPECT_EQ(token.st_mode & 0777, 0600u);

    MonitorRun second(d.desktop, "auto");
    bool dialogSeen = false;
    std::optional<std::vector<uint8_t>> ticks;
    ASSERT_TRUE(second.until(
        [&] {
            dialogSeen = dialogSeen || dialogShown(d.hands->screen());
            return (ticks = ticksAfterBlack(second.bytes, 4)).has_value();
        },
        10s))
        << second.what();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second.started);
    EXPECT_FALSE(dialogSeen) << "the second start showed the dialog";
    EXPECT_TRUE(followsPicture(*ticks));
    second.monitor->terminate();
    EXPECT_EQ(second.monitor->err(), "");
    RecordProperty("second_start_to_picture_ms", static_cast<int>(took.count()));

    // --screen auto types the stream's size once its first frame has come, so the rectangles
    // come to fit the shared monitor; --output is left aside, with a word, changing nothing.
    const Targets fitted = autoTargets(true);
    ASSERT_FALSE(restsOn(restingTick(false), fitted))
        << "the picture does not tell the default rectangles from those of 1280 x 720";
    MonitorRun third(d.desktop, "auto", {"--screen", "auto", "--output", "LEFT"});
    // Long enough for the size to come and the colours to settle after it.
    constexpr size_t kSettled = 40;
    ASSERT_TRUE(third.until(
        [&] { return (ticks = ticksAfterBlack(third.bytes, kSettled)).has_value(); }, 10s))
        << third.what();
    const FrameStream settled(*ticks);
    for (size_t t = kSettled - 4; t < settled.ticks(); ++t)
        EXPECT_TRUE(restsOn(settled.tickBytes(t), fitted)) << "tick " << t << " after black";
    third.monitor->terminate();
    EXPECT_EQ(third.monitor->err(),
              "monitor: warning: --output is left aside: on the desktop portal the monitor is "
              "chosen in the desktop's share dialog\n");
}

// A token the desktop no longer knows (revoked, or from another machine) brings the dialog
// back, and the token it then gives replaces the old one.
TEST(Wayland, RejectedTokenBringsTheDialogBack) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    Desktop d;
    ASSERT_TRUE(d.ready());
    const std::string folder = d.desktop.tokenPath().substr(0, d.desktop.tokenPath().rfind('/'));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(d.desktop.tokenPath()) << "3f0c9a52-0000-4000-8000-000000000000\n";

    MonitorRun run(d.desktop, "auto");
    ASSERT_TRUE(d.answerDialog(run, true));
    ASSERT_TRUE(run.until([&] { return ticksAfterBlack(run.bytes, 4).has_value(); }, 10s))
        << run.what();
    run.monitor->terminate();
    EXPECT_EQ(run.monitor->err(), "");
    std::ifstream in(d.desktop.tokenPath());
    std::string token;
    std::getline(in, token);
    EXPECT_FALSE(token.empty());
    EXPECT_NE(token, "3f0c9a52-0000-4000-8000-000000000000");
}

/// The screen shared through the portal as the window shares it, the dialog answered, and
/// what the capture said on the way.
struct SharedScreen {
    PortalScreenCapture capture{PortalScreenCapture::Options{}};
    std::vector<std::string> said;

    SharedScreen() {
        capture.setReportHandler([this](const CaptureReport& report) {
            if (!report.said.empty()) said.push_back(report.said);
        });
    }
    /// Acquires the capture and answers the dialog; whether a first frame came.
    bool start(Desktop& d) {
        capture.acquire();
        return d.answerDialog(true) && spinUntil([this] { return capture.hasFrame(); }, 10s);
    }
};

// The capture handle as the window uses it: reads of the frame by screen coordinates, the
// read-failure value outside it, marks missing, renewals that keep the session and the
// frame, and no read after the release.
TEST(Wayland, CaptureReadsTheFrameAndRenewalsKeepTheSession) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    Desktop d;
    ASSERT_TRUE(d.ready());
    SharedScreen shared;
    ASSERT_TRUE(shared.start(d)) << shared.capture.problem();
    PortalScreenCapture& capture = shared.capture;
    const std::vector<std::string>& said = shared.said;

    const auto readsThePicture = [&] {
        capture.beginScan({});
        for (const auto& [x, y] : {std::pair{0, 0}, {40, 400}, {640, 100}, {1279, 719}}) {
            if (capture.readPixel(x, y) != edgePicture(x, y)) return false;
        }
        return true;
    };
    EXPECT_TRUE(readsThePicture());
    for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {kWidth, 0}, {0, kHeight}}) {
        EXPECT_EQ(capture.readPixel(x, y), kReadFailed) << x << "," << y;
    }
    capture.paintBlack(40, 400);
    capture.beginScan({});
    EXPECT_EQ(capture.readPixel(40, 400), edgePicture(40, 400)) << "a mark was painted";

    for (int i = 0; i < 3; ++i) {
        capture.renew();
        spinUntil([] { return false; }, 100ms);
    }
    EXPECT_EQ(capture.sessionsStarted(), 1) << "a renewal started a new session";
    EXPECT_TRUE(readsThePicture()) << "the frame went with a renewal";
    EXPECT_EQ(said, std::vector<std::string>{}) << "a problem was found on the way";

    // A tick is unchanged while no frame comes, as on this still screen, and its grids stay;
    // a frame of a changing screen, or other grids, make it changed.
    const std::array<ScanGrid, 3> grids{ScanGrid{0, 39, 3, 0, 719, 5},
                                        ScanGrid{0, 1279, 7, 0, 39, 3},
                                        ScanGrid{1240, 1279, 3, 0, 719, 5}};
    EXPECT_TRUE(spinUntil(
        [&] {
            capture.beginTick(grids);
            return capture.tickUnchanged();
        },
        3s))
        << "every tick of a still screen is changed";
    std::array<ScanGrid, 3> other = grids;
    other[1].y2 = 79;
    capture.beginTick(other);
    EXPECT_FALSE(capture.tickUnchanged()) << "other grids";
    {
        ChildProcess changing({WAYLAND_PICTURE_BINARY, "--cycle", "10"}, d.desktop.environment());
        ASSERT_TRUE(changing.readLine(10s)) << changing.err();
        capture.beginTick(other);
        EXPECT_TRUE(spinUntil(
            [&] {
                capture.beginTick(other);
                return !capture.tickUnchanged();
            },
            3s))
            << "a changing screen's frames left the ticks unchanged";
    }

    capture.release();
    capture.beginTick(other);
    EXPECT_FALSE(capture.tickUnchanged()) << "after the release";
    capture.beginScan({});
    EXPECT_EQ(capture.readPixel(40, 400), kReadFailed);
}

// Outside AUTO the stream rests in the same session: no frame comes while the screen
// changes, and nothing old is read; back in AUTO, reads fail until a frame drawn after the
// return has come, and that frame comes on a still screen too.
TEST(Wayland, OutsideAutoTheStreamRestsAndAutoReadsOnlyAFrameFromAfterItsReturn) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    Desktop d;
    ASSERT_TRUE(d.ready());
    SharedScreen shared;
    ASSERT_TRUE(shared.start(d)) << shared.capture.problem();
    PortalScreenCapture& capture = shared.capture;
    const std::vector<std::string>& said = shared.said;
    const auto reads = [&](int x, int y) {
        capture.beginScan({});
        return capture.readPixel(x, y);
    };
    ASSERT_EQ(reads(40, 400), edgePicture(40, 400));

    capture.setReading(false);
    EXPECT_FALSE(capture.hasFrame());
    EXPECT_EQ(reads(40, 400), kReadFailed);
    const uint64_t framesBefore = capture.stream().framesReceived();
    {
        // A picture changing every 10 ms over the still one, for half a second.
        ChildProcess changing({WAYLAND_PICTURE_BINARY, "--cycle", "10"}, d.desktop.environment());
        ASSERT_TRUE(changing.readLine(10s)) << changing.err();
        spinUntil([] { return false; }, 500ms);
        EXPECT_EQ(capture.stream().framesReceived(), framesBefore) << "frames came while resting";
    }
    // The still picture is back once the compositor has drawn the screen without the
    // changing window, which a loaded machine may take long to do: read until it is, then
    // rest again, so that the return below meets a screen known to be still.
    capture.setReading(true);
    ASSERT_TRUE(spinUntil([&] { return reads(40, 400) == edgePicture(40, 400); }, 10s))
        << "the still picture did not come back: " << capture.problem();
    capture.setReading(false);
    spinUntil([] { return false; }, 300ms);
    const uint64_t framesResting = capture.stream().framesReceived();

    capture.setReading(true);
    EXPECT_EQ(reads(40, 400), kReadFailed) << "a frame from before the return was read";
    ASSERT_TRUE(spinUntil([&] { return capture.hasFrame(); }, 5s))
        << "no frame came after the return: " << capture.problem();
    EXPECT_GT(capture.stream().framesReceived(), framesResting);
    EXPECT_EQ(reads(40, 400), edgePicture(40, 400));
    EXPECT_EQ(capture.sessionsStarted(), 1) << "the return started a new session";
    EXPECT_EQ(said, std::vector<std::string>{}) << "a problem was found on the way";
}

/// Colours that differ by more than the background's own shading does from one frame to
/// the next.
bool farApart(PixelColour a, PixelColour b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d > 40 || d < -40) return true;
    }
    return false;
}

// The window's dialogs work on Wayland too: a start stopped by a port that is not there
// waits for the dialog to be answered, by a click here, and ends with status 1.
TEST(Wayland, StartFailureDialogShowsAndIsAnswered) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    WaylandDesktop desktop({.portal = false});
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    DesktopHands hands;
    ASSERT_TRUE(hands.ok()) << hands.error();
    ASSERT_TRUE(hands.waitForScreen([](const PipeWireStream::Frame&) { return true; }, 5s));
    spinUntil([] { return false; }, 300ms);  // the background drawn whole
    // The desktop's background, every 8th pixel: the compositor places the dialog itself.
    const auto grid = [](const PipeWireStream::Frame& f) {
        std::vector<PixelColour> points;
        for (int y = 0; y < kHeight; y += 8)
            for (int x = 0; x < kWidth; x += 8) points.push_back(f.at(x, y));
        return points;
    };
    const std::vector<PixelColour> background = grid(hands.screen());

    const std::string missing = "/dev/monitor-test-no-such-port";
    ChildProcess monitor({MONITOR_BINARY, "--capture", "portal", "--port", missing},
                         desktop.environment());
    const auto anyFarApart = [&](const PipeWireStream::Frame& f) {
        const std::vector<PixelColour> now = grid(f);
        for (size_t i = 0; i < now.size(); ++i)
            if (farApart(now[i], background[i])) return true;
        return false;
    };
    ASSERT_TRUE(hands.waitForScreen(anyFarApart, 10s))
        << "no dialog; stderr: " << (monitor.drain(), monitor.err());
    EXPECT_FALSE(monitor.waitFor(200ms)) << "the start ended before the dialog was answered";
    // Where the compositor put it, once it has been drawn whole: the same twice running.
    const auto bounds = [&] {
        const std::vector<PixelColour> shown = grid(hands.screen());
        std::array<int, 4> box{kWidth, kHeight, 0, 0};  // left, top, right, bottom
        for (size_t i = 0; i < shown.size(); ++i) {
            if (!farApart(shown[i], background[i])) continue;
            const int x = static_cast<int>(i % (kWidth / 8)) * 8;
            const int y = static_cast<int>(i / (kWidth / 8)) * 8;
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x),
                   std::max(box[3], y)};
        }
        return box;
    };
    std::array<int, 4> box = bounds();
    ASSERT_TRUE(spinUntil(
        [&] {
            spinUntil([] { return false; }, 200ms);
            const std::array<int, 4> now = bounds();
            const bool same = now == box;
            box = now;
            return same;
        },
        5s));
    // Its OK button sits in its bottom-right corner. A click that comes while the window is
    // still settling in is lost, as a person's would be: then it is clicked again.
    std::optional<int> status;
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        hands.click(box[2] - 48.0, box[3] - 22.0);
        spinUntil([&] { return (status = monitor.waitFor(0ms)).has_value(); }, 1500ms);
    }
    ASSERT_TRUE(status) << "the dialog stayed";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(monitor.err().find("monitor: cannot open " + missing + ": No such file or directory"),
              std::string::npos)
        << monitor.err();
}

/// Counts the lines of text that start with prefix.
int linesStartingWith(const std::string& text, const std::string& prefix) {
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0) ++count;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

const std::string kPortalFailure =
    "monitor: warning: cannot capture the screen through the desktop portal: ";

/// The program says message, then goes on: 20 more ticks, black from the first one, and it is
/// still running.
void saysThenGoesOnBlack(MonitorRun& run, const std::string& message) {
    ASSERT_TRUE(
        run.until([&] { return run.monitor->err().find(message) != std::string::npos; }, 5s))
        << run.what();
    const size_t mark = run.bytes.size();
    run.until([&] { return run.bytes.size() >= mark + 20 * kTickBytes; }, 5s);
    EXPECT_GE(run.bytes.size(), mark + 20 * kTickBytes) << "the ticks stopped; " << run.what();
    EXPECT_TRUE(FrameStream(run.bytes).blackFrom(0));
    EXPECT_FALSE(run.monitor->waitFor(0ms).has_value()) << "the program ended";
}

// Without a share, AUTO reads black and the program goes on; so does ON. The reason is
// said once.
TEST(Wayland, CancelledDialogGivesBlackAuto) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    Desktop d;
    ASSERT_TRUE(d.ready());
    MonitorRun run(d.desktop, "auto");
    ASSERT_TRUE(d.answerDialog(run, false));
    const std::string message =
        kPortalFailure +
        "the screen share was cancelled in the desktop's dialog; AUTO shows black until the "
        "next start\n";
    ASSERT_NO_FATAL_FAILURE(saysThenGoesOnBlack(run, message));
    EXPECT_FALSE(dialogShown(d.hands->screen())) << "the dialog came back";
    run.monitor->terminate();
    EXPECT_EQ(run.monitor->err(), message);
    struct stat token {};
    EXPECT_NE(::stat(d.desktop.tokenPath().c_str(), &token), 0) << "a refusal left a token";
}

TEST(Wayland, MissingPortalGivesBlackAutoAndOnGoesOn) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    WaylandDesktop desktop({.portal = false});
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    const std::string message = kPortalFailure +
                                "no desktop portal on the session bus "
                                "(org.freedesktop.portal.Desktop is not there); AUTO shows black "
                                "until the next start\n";
    // mutter offers no screen copy: auto takes the portal, as --capture portal does.
    const std::vector<std::string> screen{"--screen", "1280x720"};
    for (const auto& [mode, capture] :
         {std::pair{"auto", "portal"}, {"on", "portal"}, {"auto", ""}}) {
        SCOPED_TRACE(std::string(mode) + " capture " + capture);
        MonitorRun run(desktop.environment(), mode, capture, screen);
        ASSERT_NO_FATAL_FAILURE(saysThenGoesOnBlack(run, message));
        run.monitor->terminate();
        EXPECT_EQ(run.monitor->err(), message);
    }
    ChildProcess help({MONITOR_BINARY, "--help"}, desktop.environment());
    ASSERT_EQ(help.waitFor(10s), 0) << help.err();
    EXPECT_NE(help.out().find("\nScreen capture here: portal, since WAYLAND_DISPLAY is set (a "
                              "Wayland session).\n"),
              std::string::npos)
        << help.out();
}

// PipeWire going away ends the share: AUTO fades to black, says so once, and at a later
// renewal shares again with the token, without a dialog.
TEST(Wayland, StreamEndingMidAutoRecoversWithoutDialog) {
    MONITOR_REQUIRE_WAYLAND_DESKTOP();
    Desktop d;
    ASSERT_TRUE(d.ready());
    MonitorRun run(d.desktop, "auto");
    ASSERT_TRUE(d.answerDialog(run, true));
    ASSERT_TRUE(run.until([&] { return ticksAfterBlack(run.bytes, 4).has_value(); }, 10s))
        << run.what();

    d.desktop.stopMedia();
    const std::string ended = "monitor: warning: the screen stream ended (";
    ASSERT_TRUE(run.until([&] { return run.monitor->err().find(ended) != std::string::npos; }, 5s))
        << run.what();
    size_t blackFrom = 0;  // the first tick after the black one
    ASSERT_TRUE(run.until(
        [&] {
            const FrameStream sent(run.bytes);
            if (sent.ticks() == 0 || !sent.blackTick(sent.ticks() - 1)) return false;
            blackFrom = sent.ticks();
            return true;
        },
        5s))
        << "AUTO did not fade to black; " << run.what();
    ASSERT_TRUE(d.desktop.startMedia()) << d.desktop.error();
    // The test's own view of the screen ended too.
    d.hands.reset();
    d.hands = std::make_unique<DesktopHands>();
    ASSERT_TRUE(d.hands->ok()) << d.hands->error();

    bool dialogSeen = false;
    // The next renewal comes within 5 s.
    const bool back = run.until(
        [&] {
            dialogSeen = dialogSeen || dialogShown(d.hands->screen());
            return !FrameStream(run.bytes).blackFrom(blackFrom);
        },
        8s);
    EXPECT_TRUE(back) << "AUTO did not come back; " << run.what();
    EXPECT_FALSE(dialogSeen) << "the restart showed the dialog";
    EXPECT_FALSE(run.monitor->waitFor(0ms).has_value()) << "the program ended";
    run.monitor->terminate();
    EXPECT_EQ(linesStartingWith(run.monitor->err(), "monitor: "), 1) << run.monitor->err();
}

// On sway: the compositor's own screen copy, which auto takes there.

/// A scanner whose zone z reads a failing screen before its tick readFrom[z], then the
/// picture: each zone's first copy may come some ticks after another's.
struct ZoneCopyScanner final : AreaScanner {
    AreaSampler& sampler;
    MemoryScreen& screen;
    std::array<int, 3> readFrom;
    int scans = 0;
    ZoneCopyScanner(AreaSampler& s, MemoryScreen& m, std::array<int, 3> from)
        : sampler(s), screen(m), readFrom(from) {}
    Outcome ScanArea(ControllerRecord& rec, int zone, int16_t xStep, int16_t yStep) override {
        screen.setFailing(scans++ / 3 < readFrom[static_cast<size_t>(zone)]);
        return sampler.ScanArea(rec, zone, xStep, yStep);
    }
};

/// Whether ticks are the first ones after black of AUTO on the edge picture, "Set" for
/// 1280 x 720, for some ticks at which the zones' first copies came (up to four late).
::testing::AssertionResult followsPictureByZones(const std::vector<uint8_t>& ticks) {
    const size_t count = ticks.size() / kTickBytes;
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            for (int c = 0; c < 5; ++c) {
                if (std::min({a, b, c}) != 0) continue;  // a tick with none is a black one
                MemoryScreen screen{kWidth, kHeight};
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) screen.set(x, y, edgePicture(x, y));
                ControllerRecord rec;
                FakePanel panel;
                RecordingLink link;
                ScriptedLoop loop;
                ScriptedRandom random;
                AreaSampler sampler{screen, panel, loop};
                ZoneCopyScanner scanner(sampler, screen, {a, b, c});
                Controller controller{rec, panel, link, scanner, random};
                controller.start();
                setDefaultAreas(rec);
                (void)recomputeAreas(rec, std::to_string(kWidth), std::to_string(kHeight));
                controller.cmdAuto();
                for (size_t i = 0; i < count + 1; ++i) controller.tick();
                const FrameStream sent(link.bytes());
                if (sent.tickBytes(sent.leadingBlackTicks(), count) == ticks)
                    return ::testing::AssertionSuccess();
            }
        }
    }
    return ::testing::AssertionFailure()
           << "got      " << hex(ticks) << "\nexpected " << hex(expectedTicks(0, 4))
           << "\n(or the same with some zones' first copies up to four ticks late)";
}

#define MONITOR_REQUIRE_SWAY_DESKTOP()                           \
    do {                                                         \
        MONITOR_REQUIRE(SwayDesktop::missingPart());             \
        std::string why;                                         \
        ASSERT_TRUE(WaylandDesktop::dropPrivileges(why)) << why; \
    } while (0)

/// A sway of one 1280 x 720 output showing the edge picture.
SwayDesktop::Options edgeSway() {
    return {.outputs = {{"HEADLESS-1", 0, 0, kWidth, kHeight}}, .picture = edgePicture};
}

/// stderr without the note of a program that has no session bus, as here.
std::string withoutBusNote(std::string err) {
    const size_t at = err.find("monitor: no D-Bus session bus (");
    if (at != std::string::npos) err.erase(at, err.find('\n', at) + 1 - at);
    return err;
}

// Auto reads the edge picture through the screen copy, byte for byte as the engine sends
// it; the outputs are listed by name, and the help says why auto takes the screen copy.
TEST(Wlr, AutoFollowsThePictureThroughTheScreenCopy) {
    MONITOR_REQUIRE_SWAY_DESKTOP();
    SwayDesktop sway(edgeSway());
    ASSERT_TRUE(sway.ok()) << sway.error();
    // The background is drawn a moment after the start.
    spinUntil([] { return false; }, 500ms);

    ChildProcess list({MONITOR_BINARY, "--list-outputs"}, sway.environment());
    ASSERT_EQ(list.waitFor(10s), 0) << list.err();
    EXPECT_EQ(list.out(), "HEADLESS-1\t1280x720\t+0+0\tnot primary\n");
    ChildProcess help({MONITOR_BINARY, "--help"}, sway.environment());
    ASSERT_EQ(help.waitFor(10s), 0) << help.err();
    EXPECT_NE(help.out().find("\nScreen capture here: wlr, since the Wayland compositor at " +
                              sway.display() + " offers screen copy.\n"),
              std::string::npos)
        << help.out();

    {
        MonitorRun run(sway.environment(), "auto", "", {"--screen", "1280x720"});
        std::optional<std::vector<uint8_t>> ticks;
        ASSERT_TRUE(
            run.until([&] { return (ticks = ticksAfterBlack(run.bytes, 4)).has_value(); }, 10s))
            << run.what() << "\n"
            << sway.log();
        EXPECT_TRUE(followsPictureByZones(*ticks));
        run.monitor->terminate();
        EXPECT_EQ(withoutBusNote(run.monitor->err()), "");
    }
}

// --output follows the output by its name: its size and place taken at the start, and
// the rectangles moved with it when the compositor moves it.
TEST(Wlr, TheNamedOutputIsFollowedWhereItMoves) {
    MONITOR_REQUIRE_SWAY_DESKTOP();
    SwayDesktop sway(edgeSway());
    ASSERT_TRUE(sway.ok()) << sway.error();
    spinUntil([] { return false; }, 500ms);
    MonitorRun run(sway.environment(), "auto", "", {"--output", "HEADLESS-1", "--screen", "auto"});
    std::optional<std::vector<uint8_t>> ticks;
    ASSERT_TRUE(run.until([&] { return (ticks = ticksAfterBlack(run.bytes, 4)).has_value(); }, 10s))
        << run.what();
    EXPECT_TRUE(followsPictureByZones(*ticks));

    // Moved off the desktop's left edge, where nothing is left to read.
    ASSERT_TRUE(sway.command("output HEADLESS-1 position 200 0")) << sway.error();
    const size_t moved = run.bytes.size() / kTickBytes;
    constexpr size_t kSettled = 40;
    ASSERT_TRUE(run.until([&] { return run.bytes.size() / kTickBytes >= moved + kSettled; }, 10s))
        << run.what();
    const Targets fitted = autoTargets(true);
    const FrameStream sent(run.bytes);
    for (size_t t = moved + kSettled - 4; t < moved + kSettled; ++t)
        EXPECT_TRUE(restsOn(sent.tickBytes(t), fitted))
            << "tick " << t - moved << " after the move";
    run.monitor->terminate();
    EXPECT_EQ(withoutBusNote(run.monitor->err()), "");
}

// The compositor ending mid-run ends the program as a lost X display does: the closed
// window's shut-down (black, the line restored), one line, status 1.
TEST(Wlr, CompositorEndingMidRunRunsTheShutDown) {
    MONITOR_REQUIRE_SWAY_DESKTOP();
    SwayDesktop sway(edgeSway());
    ASSERT_TRUE(sway.ok()) << sway.error();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);

    ChildProcess monitor({MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "auto",
                          "--off-on-exit", "--no-dialog", "--output", "HEADLESS-1"},
                         sway.environment());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(spinUntil(
        [&] {
            const std::vector<uint8_t> more = pty.readFor(5ms);
            bytes.insert(bytes.end(), more.begin(), more.end());
            return ticksAfterBlack(bytes, 4).has_value();
        },
        10s))
        << (monitor.drain(), monitor.err());
    sway.stop();
    const std::optional<int> status = monitor.waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 1) << monitor.err();
    const std::vector<uint8_t> rest = pty.readFor(300ms);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    EXPECT_EQ(hex(FrameStream(bytes).lastTick()), "00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D")
        << "the last frames are not black";
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_cflag == before.c_cflag && after.c_iflag == before.c_iflag &&
                after.c_oflag == before.c_oflag && after.c_lflag == before.c_lflag &&
                std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc) == 0)
        << "the line was not restored";
    ::close(slave);
    monitor.drain();
    EXPECT_EQ(withoutBusNote(monitor.err()),
              "monitor: lost the connection to the Wayland compositor at " + sway.display() + "\n");
}

}  // namespace
}  // namespace monitor::test
