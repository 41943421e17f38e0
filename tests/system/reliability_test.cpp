// Reliability of the whole program: long runs in each sending mode, the port held or lost,
// a server without shared memory, and capture renewals that must leave nothing behind.

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "engine/controller.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "engine/random_fade.h"
#include "engine/scan_areas.h"
#include "link/port_choice.h"
#include "sampling/area_sampler.h"
#include "sampling/x11/x11_screen_capture.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/port_fakes.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/shm_segments.h"
#include "tests/support/x_connection.h"
#include "tests/system/system_support.h"
#include "tests/system/x11_window.h"
#include "tools/led-emulator/frame_decoder.h"

#if defined(__SANITIZE_ADDRESS__)
#define MONITOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONITOR_TEST_ASAN 1
#endif
#endif

namespace monitor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only here to tell a hang from a slow machine.
constexpr auto kHangLimit = 20s;

/// What a process holds in an X server: its connections and the resources they own.
struct XUsage {
    int clients = -1;
    long resources = -1;
    bool operator==(const XUsage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const XUsage& u) {
    return out << u.clients << " connections, " << u.resources << " resources";
}

/// Counted through the server's X-Resource extension, leaving out the counting connection.
XUsage xUsageOf(const std::string& display, pid_t pid) {
    XUsage usage;
    const XConnection conn(display);
    if (!conn.ok()) return usage;
    xcb_connection_t* c = conn.get();
    const uint32_t self = xcb_get_setup(c)->resource_id_base;
    xcb_res_client_id_spec_t wanted{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    XcbPtr<xcb_res_query_client_ids_reply_t> ids(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &wanted), nullptr));
    if (ids) {
        usage.clients = 0;
        usage.resources = 0;
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0;
             xcb_res_client_id_value_next(&it)) {
            const xcb_res_client_id_value_t* id = it.data;
            // The value starts with the client it describes and the kind of id asked for.
            [[maybe_unused]] const auto& [owner, length] = *id;
            const uint32_t client = owner.client;
            if (client == self || xcb_res_client_id_value_value_length(id) < 1) continue;
            if (static_cast<pid_t>(*xcb_res_client_id_value_value(id)) != pid) continue;
            ++usage.clients;
            XcbPtr<xcb_res_query_client_resources_reply_t> resources(
                xcb_res_query_client_resources_reply(c, xcb_res_query_client_resources(c, client),
                                                     nullptr));
            if (!resources) continue;
            for (auto t = xcb_res_query_client_resources_types_iterator(resources.get()); t.rem > 0;
                 xcb_res_type_next(&t))
                usage.resources += t.data->count;
        }
    }
    return usage;
}

/// The line checked twice: strictly by the frame stream (whole frames in zone order from the
/// first byte on), and by the emulator's decoder for its count of malformed frames.
struct CheckedLine {
    FrameStream stream;
    emulator::FrameDecoder decoder;

    void feed(const std::vector<uint8_t>& bytes) {
        stream.feed(bytes);
        decoder.feed(bytes, Clock::now());
    }
};

std::chrono::seconds soakDuration() {
    // tools/soak sets a longer run; the suite's run is 30 s.
    const char* seconds = std::getenv("MONITOR_SOAK_SECONDS");
    const long value = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
    return std::chrono::seconds(value > 0 ? value : 30);
}

struct Sample {
    long rssKb = 0;
    int shmSegments = 0;
    XUsage x;
};

Sample sampleOf(pid_t pid, const std::string& display) {
    return {statusKb(pid, "VmRSS"), shmSegmentsOf(pid), xUsageOf(display, pid)};
}

std::string modeName(const ::testing::TestParamInfo<const char*>& mode) {
    return mode.param;
}

class Soak : public SystemTestWithParam<const char*> {};

TEST_P(Soak, SteadyWholeFramesInZoneOrderAndFlatMemory) {
    const std::string mode = GetParam();
    const std::chrono::seconds duration = soakDuration();
    const auto warmUp = std::min<std::chrono::seconds>(5s, duration / 3);

    std::unique_ptr<ChildProcess> cycler;
    if (mode == "auto") {
        // A picture that keeps changing: AUTO must follow it the whole time.
        cycler = std::make_unique<ChildProcess>(
            std::vector<std::string>{SHOW_PICTURE_BINARY, display(), "--cycle", "700"});
        ASSERT_TRUE(cycler->started());
    }
    ChildProcess& monitor = start(mode);
    ASSERT_TRUE(monitor.started());

    CheckedLine line;
    std::vector<uint64_t> ticksPerSecond;
    uint64_t ticksAtSecond = 0;
    Clock::duration longestSilence{};
    Clock::duration silenceAt{};
    std::optional<Sample> warm;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastData = start;
    bool seenData = false;
    Clock::time_point nextSecond = start + 1s;
    for (Clock::time_point now = start; now - start < duration; now = Clock::now()) {
        const std::vector<uint8_t> bytes = pty.readFor(50ms);
        now = Clock::now();
        if (!bytes.empty()) {
            line.feed(bytes);
            // From the first frame on: the start of the program is not a silence.
            if (seenData && now - lastData > longestSilence) {
                longestSilence = now - lastData;
                silenceAt = lastData - start;
            }
            lastData = now;
            seenData = true;
        }
        if (now >= nextSecond) {
            ticksPerSecond.push_back(line.stream.ticks() - ticksAtSecond);
            ticksAtSecond = line.stream.ticks();
            nextSecond += 1s;
        }
        if (!warm && now - start >= warmUp) {
            warm = sampleOf(monitor.pid(), display());
            lastData = Clock::now();  // the time taken by the sample is ours, not the program's
        }
        if (monitor.waitFor(0ms)) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_FALSE(monitor.waitFor(0ms)) << "monitor ended: " << monitor.err();
    const Sample end = sampleOf(monitor.pid(), display());
    const long hwmKb = statusKb(monitor.pid(), "VmHWM");
    const double cpu = cpuSecondsOf(monitor.pid());
    monitor.terminate();
    ASSERT_TRUE(warm);

    // Whole seconds after the warm-up: the first one includes the start of the program.
    std::vector<uint64_t> steady(
        ticksPerSecond.begin() + std::min<long>(2, static_cast<long>(ticksPerSecond.size())),
        ticksPerSecond.end());
    std::sort(steady.begin(), steady.end());
    const uint64_t slowest = steady.empty() ? 0 : steady.front();
    const uint64_t fastest = steady.empty() ? 0 : steady.back();
    const double rate = static_cast<double>(line.stream.ticks()) / seconds;
    std::printf(
        "soak %s: %.0f s, %llu ticks, %.1f ticks/s (whole seconds %llu..%llu), longest silence "
        "%lld ms (at %.1f s), order faults %llu, malformed %llu, largest step %d, "
        "VmRSS %ld -> %ld kB, VmHWM %ld kB, shm segments %d -> %d, "
        "X %d -> %d connections, %ld -> %ld resources, CPU %.1f %%\n",
        mode.c_str(), seconds, static_cast<unsigned long long>(line.stream.ticks()), rate,
        static_cast<unsigned long long>(slowest), static_cast<unsigned long long>(fastest),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(longestSilence).count()),
        std::chrono::duration<double>(silenceAt).count(),
        static_cast<unsigned long long>(line.stream.faults()),
        static_cast<unsigned long long>(line.decoder.malformed()), line.stream.largestStep(),
        warm->rssKb, end.rssKb, hwmKb, warm->shmSegments, end.shmSegments, warm->x.clients,
        end.x.clients, warm->x.resources, end.x.resources, 100.0 * cpu / seconds);
    std::fflush(stdout);

    EXPECT_EQ(line.stream.faults(), 0u) << line.stream.firstFault();
    EXPECT_EQ(line.decoder.malformed(), 0u);
    // A broad band around 40 ticks/s: only a stall or a runaway falls outside it.
    EXPECT_GT(rate, 10.0);
    EXPECT_LT(rate, 60.0);
    EXPECT_GT(slowest, 0u) << "a whole second without a tick";
    EXPECT_LT(longestSilence, 2s);

    if (mode == "rnd") {
        // Slider1 stays at 1: no channel moves more than one step per tick, so no frame was
        // lost, doubled or torn.
        EXPECT_EQ(line.stream.largestStep(), 1);
    }
    if (mode == "auto") {
        for (int zone = 0; zone < 3; ++zone)
            EXPECT_GE(line.stream.distinctColours(zone), 6u)
                << "zone " << zone << " did not follow the picture";
    }

    // The capture is renewed every 5 s in every mode: the handles must not pile up.
    EXPECT_EQ(end.shmSegments, warm->shmSegments);
    EXPECT_LE(end.shmSegments, 2);  // the capture's and, at most, the window's backing store
    EXPECT_EQ(end.x, warm->x);
#ifndef MONITOR_TEST_ASAN
    // Flat, with room for the allocator's caches to settle: 4 MB is a leak of about 3 kB a
    // tick in 30 s, of 170 bytes a tick over the 10 minutes of tools/soak. (AddressSanitizer
    // holds freed memory back, so its builds only report the figures.)
    EXPECT_LT(end.rssKb - warm->rssKb, 4096) << "VmRSS grew from " << warm->rssKb << " kB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Modes, Soak, ::testing::Values("on", "rnd", "auto"), modeName);

/// Runs until the program ends; the status, or nullopt after a hang (then it is killed).
std::optional<int> waitForEnd(ChildProcess& child, Clock::duration& took) {
    const Clock::time_point start = Clock::now();
    std::optional<int> status =
        child.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit));
    took = Clock::now() - start;
    if (!status) child.terminate();
    return status;
}

class PortHeld : public OffScreen {};

TEST_F(PortHeld, ByAnotherProgramIsRefusedBeforeAnyFrame) {
    const PortHolder holder(pty.slavePath());
    ASSERT_TRUE(holder.locked()) << "flock did not take the port";

    ChildProcess& monitor = start("on");
    ASSERT_TRUE(monitor.started());
    Clock::duration took{};
    const std::optional<int> status = waitForEnd(monitor, took);
    std::printf("port held by another program: ended after %lld ms, CPU %.2f s\n", ms(took),
                monitor.cpuSeconds());
    ASSERT_TRUE(status) << "still running after " << ms(kHangLimit) << " ms";
    EXPECT_NE(*status, 0);
    EXPECT_NE(monitor.err().find("cannot open " + pty.slavePath() + ": in use by another program"),
              std::string::npos)
        << monitor.err();
    EXPECT_EQ(hex(pty.readFor(200ms)), "");
}

TEST_F(PortHeld, BySecondMonitorLeavesTheFirstUndisturbed) {
    ChildProcess& first = start("on");
    ASSERT_TRUE(first.started());
    ASSERT_EQ(pty.readExactly(kTickBytes, 10s).size(), kTickBytes) << first.err();

    ChildProcess second(monitorArguments(pty.slavePath(), "rnd"), environment());
    ASSERT_TRUE(second.started());
    Clock::duration took{};
    const std::optional<int> status = waitForEnd(second, took);
    std::printf("port held by a second monitor: ended after %lld ms\n", ms(took));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(second.err().find("cannot open " + pty.slavePath() + ": in use by another program"),
              std::string::npos)
        << second.err();

    // The first still owns the line and still sends whole ON frames: the refused program
    // neither wrote nor changed the line settings.
    FrameStream stream;
    stream.feed(pty.readFor(1s));
    EXPECT_GT(stream.frames().size(), 30u);
    EXPECT_EQ(stream.faults(), 0u) << stream.firstFault();
    EXPECT_EQ(stream.distinctColours(0), 1u);
    EXPECT_FALSE(first.waitFor(0ms)) << first.err();
    first.terminate();
}

class FarEndClosed : public SystemTestWithParam<const char*> {};

TEST_P(FarEndClosed, EndsAtOnceWithOneReportAndNoSpinning) {
    const std::string mode = GetParam();
    ChildProcess& monitor = start(mode);
    ASSERT_TRUE(monitor.started());
    ASSERT_EQ(pty.readExactly(20 * kTickBytes, 10s).size(), 20 * kTickBytes) << monitor.err();

    const double cpuBefore = cpuSecondsOf(monitor.pid());
    pty.closeMaster();
    Clock::duration took{};
    const std::optional<int> status = waitForEnd(monitor, took);
    const double cpuAfterClose = monitor.cpuSeconds() - cpuBefore;
    std::printf("far end closed in %s: ended after %lld ms, CPU after the close %.3f s\n",
                mode.c_str(), ms(took), cpuAfterClose);
    ASSERT_TRUE(status) << "still running after " << ms(kHangLimit) << " ms";
    EXPECT_EQ(*status, 1) << monitor.err();
    const std::string report = pty.slavePath() + ": ";
    EXPECT_NE(monitor.err().find(report), std::string::npos) << monitor.err();
    EXPECT_NE(monitor.err().find("Input/output error"), std::string::npos) << monitor.err();
    // A handler that kept retrying would burn a core until the hang limit.
    EXPECT_LT(cpuAfterClose, 2.0);
    size_t reports = 0;
    for (size_t at = monitor.err().find("Input/output error"); at != std::string::npos;
         at = monitor.err().find("Input/output error", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << monitor.err();
}

INSTANTIATE_TEST_SUITE_P(Modes, FarEndClosed, ::testing::Values("rnd", "auto"), modeName);

// A device that stopped reading: the output buffer fills while the program sends, and the
// frame the kernel takes only in part must not reach the device cut short.
class FullOutputBuffer : public SystemTestWithParam<const char*> {};

TEST_P(FullOutputBuffer, EndsWithTheReasonAndNoTornFrameOnTheLine) {
    const std::string mode = GetParam();
    // Nearly full before the program starts, so that it fills the rest in about a second
    // rather than in half a minute of frames.
    const std::vector<uint8_t> queued = pty.fillFromSlave();
    ASSERT_FALSE(queued.empty()) << "cannot fill " << pty.slavePath();
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &found), 0);

    ChildProcess& monitor = start(mode);
    ASSERT_TRUE(monitor.started());
    Clock::duration took{};
    const std::optional<int> status = waitForEnd(monitor, took);
    const std::vector<uint8_t> line = pty.readFor(300ms);
    std::printf(
        "output buffer full in %s: ended after %lld ms; %zu bytes queued before, %zu read\n",
        mode.c_str(), ms(took), queued.size(), line.size());
    // nullopt: still running after the hang limit.
    EXPECT_EQ(status, std::optional<int>(1)) << monitor.err();
    EXPECT_NE(monitor.err().find("monitor: cannot write to " + pty.slavePath() +
                                 ": output buffer full, the device takes no data"),
              std::string::npos)
        << monitor.err();

    // The device gets the bytes queued before as far as they had gone out (the discard on
    // giving up takes what was still queued, theirs too), then whole frames only.
    const size_t before = std::min(line.size(), queued.size());
    const auto differs =
        std::mismatch(line.begin(), line.begin() + static_cast<long>(before), queued.begin());
    EXPECT_EQ(differs.first - line.begin(), static_cast<long>(before))
        << "the bytes queued before changed";
    const std::vector<uint8_t> frames(line.begin() + static_cast<long>(before), line.end());
    FrameStream stream;
    stream.feed(frames);
    EXPECT_EQ(frames.size() % 5, 0u)
        << "a torn frame: " << frames.size() << " bytes after the queued ones, ending "
        << hex({frames.end() - static_cast<long>(std::min<size_t>(frames.size(), 7)),
                frames.end()});
    EXPECT_EQ(stream.faults(), 0u) << stream.firstFault();

    // The line is put back as it was found, after the discard too.
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&found));
    EXPECT_EQ(after.c_oflag, found.c_oflag);
    EXPECT_EQ(after.c_lflag, found.c_lflag);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullOutputBuffer, ::testing::Values("on", "rnd", "auto"), modeName);

class NoMitShm : public SystemTest {
protected:
    NoMitShm() : SystemTest(Screen{.options = {.width = 1280, .height = 1024, .shm = false}}) {}
};

TEST_F(NoMitShm, AutoReadsTheSameColoursWithPlainImageRequests) {
    ChildProcess& monitor = start("auto");
    ASSERT_TRUE(monitor.started());
    const std::vector<uint8_t> bytes = pty.readExactly(kEdgePictureTicks.size(), 10s);
    const Sample running = sampleOf(monitor.pid(), display());
    EXPECT_FALSE(monitor.waitFor(0ms));
    monitor.terminate();
    EXPECT_EQ(hex(bytes), hex(kEdgePictureTicks)) << "stderr: " << monitor.err();
    EXPECT_EQ(running.shmSegments, 0);
    // Nothing about the missing extension is worth a word to the user.
    EXPECT_EQ(monitor.err().find("warning"), std::string::npos) << monitor.err();
}

/// Each way of ending from outside runs the shut-down of a closed window: exit 0, whole
/// frames, no black frames (without --off-on-exit nothing is sent on the way out), the line
/// as it was found.
class EndedFromOutside : public SystemTestWithParam<EndingWay> {};

TEST_P(EndedFromOutside, InAutoEndsCleanlyOnAWholeFrame) {
    // The line starts at 9600 baud: the program must leave it so.
    const UniqueFd slaveFd(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(slaveFd);
    const int slave = slaveFd.get();
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ::cfsetospeed(&before, B9600);
    ::cfsetispeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);

    ChildProcess& monitor = start("auto");
    ASSERT_TRUE(monitor.started());
    CheckedLine line;
    line.feed(pty.readExactly(kEdgePictureTicks.size(), 10s));
    ASSERT_EQ(line.stream.frames().size(), 12u) << monitor.err();

    const Clock::time_point deadline = Clock::now() + 10s;
    while (!GetParam().send(display(), monitor.pid()) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    Clock::duration took{};
    const std::optional<int> status = waitForEnd(monitor, took);
    line.feed(pty.readFor(300ms));
    std::printf("%s in auto: ended after %lld ms, %llu frames in all\n", GetParam().name, ms(took),
                static_cast<unsigned long long>(line.stream.frames().size()));
    ASSERT_TRUE(status) << "still running after " << ms(kHangLimit) << " ms";
    EXPECT_EQ(*status, 0) << monitor.err();
    // Nothing cut short on the way out, and no black frames either.
    EXPECT_EQ(line.stream.faults(), 0u) << line.stream.firstFault();
    EXPECT_EQ(line.decoder.malformed(), 0u);
    for (int zone = 0; zone < 3; ++zone) EXPECT_FALSE(line.stream.saw(zone, 0)) << "zone " << zone;
    EXPECT_EQ(withoutNoBusNote(monitor.err()).find("monitor:"), std::string::npos) << monitor.err();

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600)) << "the line was not restored";
    EXPECT_FALSE(lockedElsewhere(pty.slavePath()));
    const std::string name = pty.slavePath().substr(pty.slavePath().rfind('/') + 1);
    for (const char* dir : {"/run/lock/", "/var/lock/"})
        EXPECT_NE(::access((std::string(dir) + "LCK.." + name).c_str(), F_OK), 0)
            << "lock file left in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Ways, EndedFromOutside, ::testing::ValuesIn(waysToEnd()),
                         [](const ::testing::TestParamInfo<EndingWay>& way) {
                             return testNameOf(way.param.name);
                         });

class StartFailure : public SystemTest {};

TEST_F(StartFailure, EachIsShownInADialogAndEndsTheStart) {
    PseudoTerminal held;
    ASSERT_TRUE(held.ok()) << held.error();
    const PortHolder holder(held.slavePath());
    ASSERT_TRUE(holder.locked()) << "flock did not take the port";

    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string missing = "/dev/monitor-test-no-such-port";
    // With no --port and no MONITOR_PORT the port is chosen among this machine's serial
    // devices: none or several USB ones stop the start; a single one would be opened, and
    // that start is left out rather than sending frames to a controller on the desk.
    const PortChoice noPort = choosePort({}, {}, listSerialDevices());
    const Case cases[] = {
        // No --port and no MONITOR_PORT, as when started from the menu.
        {{}, "monitor: " + noPort.error.toStdString()},
        {{"--port", missing}, "monitor: cannot open " + missing + ": No such file or directory"},
        {{"--port", held.slavePath()},
         "monitor: cannot open " + held.slavePath() + ": in use by another program"},
    };
    bool leftOut = false;
    for (const Case& c : cases) {
        if (c.arguments.empty() && !noPort.path.isEmpty()) {
            leftOut = true;
            continue;
        }
        SCOPED_TRACE(c.arguments.empty() ? std::string("no port") : c.arguments.back());
        ChildProcess& monitor = run(c.arguments);
        ASSERT_TRUE(monitor.started());
        const Clock::time_point deadline = Clock::now() + 10s;
        while (!windowShown(display(), monitor.pid()) && Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(windowShown(display(), monitor.pid()))
            << "no dialog; stderr: " << monitor.err();
        EXPECT_FALSE(monitor.waitFor(200ms)) << "the start ended before the dialog was answered";
        // Answering the dialog ends the start.
        ASSERT_TRUE(actOnWindow(display(), monitor.pid(), WindowAction::AskToClose));
        Clock::duration took{};
        const std::optional<int> status = waitForEnd(monitor, took);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
        EXPECT_NE(monitor.err().find(c.message), std::string::npos) << monitor.err();
    }
    if (leftOut) {
        GTEST_SKIP() << "the start with no port was left out: this machine has a USB serial "
                        "device, "
                     << noPort.path.toStdString();
    }
}

class PrintRate : public OffScreen {};

TEST_F(PrintRate, AReaderThatGoesAwayStopsThePrintingNotTheLight) {
    // The rate goes to a reader that takes two lines and leaves, as `| head -n 2` does.
    std::string command = "exec > >(head -n 2 >/dev/null) && exec";
    std::vector<std::string> arguments = monitorArguments(pty.slavePath(), "on");
    arguments.push_back("--print-rate");
    for (const std::string& a : arguments) command += " '" + a + "'";
    ChildProcess monitor({"bash", "-c", command}, environment());
    ASSERT_TRUE(monitor.started());
    // Every byte goes through one check, so frames are counted from the first byte on.
    FrameStream stream;
    stream.feed(pty.readFor(2500ms));  // the reader has gone after 1 s
    const uint64_t before = stream.ticks();
    stream.feed(pty.readFor(500ms));
    EXPECT_FALSE(monitor.waitFor(0ms)) << "ended: " << monitor.err();
    EXPECT_GE(stream.ticks() - before, 10u) << "the light stopped";
    EXPECT_EQ(stream.faults(), 0u) << stream.firstFault();
    monitor.terminate();
    const std::string warning = "monitor: warning: cannot write the rate to stdout: Broken pipe";
    const size_t at = monitor.err().find(warning);
    EXPECT_NE(at, std::string::npos) << monitor.err();
    EXPECT_EQ(monitor.err().find(warning, at + 1), std::string::npos) << "said more than once";
}

TEST(NoDisplay, EndsWithAMessageInsteadOfAnAbort) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> env;
        std::string message;
    };
    const std::string unused = ":" + std::to_string(5000 + ::getpid() % 1000);
    // With no --port and no MONITOR_PORT the port is chosen among this machine's serial
    // devices, whose legacy UARTs the message names; a single USB device would be chosen.
    const PortChoice noPort = choosePort({}, {}, listSerialDevices());
    const std::vector<std::string> start = {"--port", "/dev/null"};
    const std::vector<std::string> listOutputs = {"--list-outputs"};
    const Case cases[] = {
        {start,
         {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
         "monitor: no display: DISPLAY is not set\n"},
        {start,
         {"DISPLAY=" + unused, "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
         "monitor: cannot open display " + unused + "\n"},
        {listOutputs,
         {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
         "monitor: no display: DISPLAY is not set\n"},
        {listOutputs,
         {"DISPLAY=" + unused, "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"},
         "monitor: cannot open display " + unused + "\n"},
        // The failed choice is what stops the start, and there is no dialog to show it in.
        {{},
         {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "MONITOR_PORT"},
         "monitor: " + noPort.error.toStdString() + "\n"},
    };
    bool leftOut = false;
    for (const Case& c : cases) {
        if (c.arguments.empty() && !noPort.path.isEmpty()) {
            leftOut = true;
            continue;
        }
        SCOPED_TRACE((c.arguments.empty() ? std::string("no port") : c.arguments.front()) +
                     " with " + c.env.front());
        std::vector<std::string> arguments{MONITOR_BINARY, "--no-dialog"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Nothing of a desktop around the test: no Wayland session, and no session bus, where a
        // Monitor already running would be handed the start.
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"XDG_SESSION_TYPE", kNoSessionBus});
        ChildProcess monitor(arguments, env);
        ASSERT_TRUE(monitor.started());
        const std::optional<int> status = monitor.waitFor(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1) << monitor.err();
        EXPECT_EQ(monitor.err(), c.message);
        EXPECT_EQ(monitor.out(), "");
    }
    if (leftOut) {
        GTEST_SKIP() << "the start with no port was left out: this machine has a USB serial "
                        "device, "
                     << noPort.path.toStdString();
    }
}

// The displays Qt would abort on, each tried in turn as Qt would try its platforms: every
// reason said and a plain exit 1; a usable one anywhere in the list still starts (and then
// meets the port, which is not a serial device).
TEST(NoDisplay, AMissingScreenOrWaylandDisplayIsSaidAndAUsableOneStillStarts) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer x({.width = 640, .height = 480});
    ASSERT_TRUE(x.ok()) << x.error();
    char folder[] = "/tmp/monitor-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string runtime = folder;  // a runtime folder with no compositor in it
    const std::unique_ptr<char, void (*)(char*)> removed(
        folder, [](char* path) { std::filesystem::remove_all(path); });
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> env;
        std::string message;  // all of stderr on a refusal, its end on a start
        bool starts;
    };
    // Past the display checks: the window's load refuses the port.
    const std::string started =
        "monitor: cannot open /dev/null: not a serial device; monitor --list-ports lists the "
        "serial devices found\n";
    const std::string noWayland0 = "cannot connect to Wayland display wayland-0 (" + runtime +
                                   "/wayland-0): No such file or directory";
    const Case cases[] = {
        {"a screen the server does not have",
         {},
         {"DISPLAY=" + x.display() + ".1", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
          "XDG_SESSION_TYPE"},
         "monitor: display " + x.display() + ".1 has no screen 1\n",
         false},
        {"a Wayland display that is not there, and no DISPLAY",
         {},
         {"DISPLAY", "WAYLAND_DISPLAY=nope", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR=" + runtime,
          "XDG_SESSION_TYPE"},
         "monitor: cannot connect to Wayland display nope (" + runtime +
             "/nope): No such file or directory; no display: DISPLAY is not set\n",
         false},
        {"the Wayland platform without a runtime folder",
         {},
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR",
          "XDG_SESSION_TYPE"},
         "monitor: no Wayland display: XDG_RUNTIME_DIR is not set\n",
         false},
        {"-platform wayland without a compositor, beside a usable X display",
         {"-platform", "wayland"},
         {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb",
          "XDG_RUNTIME_DIR=" + runtime, "XDG_SESSION_TYPE"},
         "monitor: " + noWayland0 + "\n",
         false},
        {"a Wayland session type without a compositor, and no DISPLAY",
         {},
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE=wayland",
          "XDG_RUNTIME_DIR=" + runtime},
         "monitor: " + noWayland0 + "; no display: DISPLAY is not set\n",
         false},
        {"a Wayland display that is not there, beside a usable X display",
         {},
         {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY=nope", "QT_QPA_PLATFORM",
          "XDG_RUNTIME_DIR=" + runtime, "XDG_SESSION_TYPE"},
         started,
         true},
        {"the display given with -display",
         {"-display", x.display()},
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"},
         started,
         true},
        {"wayland;xcb with only the X display",
         {},
         {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=wayland;xcb",
          "XDG_RUNTIME_DIR=" + runtime, "XDG_SESSION_TYPE"},
         started,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{MONITOR_BINARY, "--no-dialog", "--port", "/dev/null"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"MONITOR_PORT", kNoSessionBus});
        const auto begin = Clock::now();
        ChildProcess monitor(arguments, env);
        ASSERT_TRUE(monitor.started());
        const std::optional<int> status = monitor.waitFor(10s);
        ASSERT_TRUE(status);
        std::printf("%s: exit %d after %lld ms\n", c.name, *status, ms(Clock::now() - begin));
        EXPECT_EQ(*status, 1) << monitor.err();
        if (c.starts)
            EXPECT_TRUE(monitor.err().ends_with(c.message)) << monitor.err();
        else
            EXPECT_EQ(monitor.err(), c.message);
    }
}

// The engine and the sampler with the real capture, renewing the capture inside the AUTO
// ticks' yields as Timer4 does in the program, only far more often.
class Renewals : public SystemTest {};

TEST_F(Renewals, DuringAutoTicksLeaveNoSegmentOrXResourceBehind) {
    const pid_t self = ::getpid();
    ASSERT_EQ(shmSegmentsOf(self), 0);
    ASSERT_EQ(xUsageOf(display(), self), (XUsage{0, 0}));

    X11ScreenCapture capture(display());
    FakePanel panel;
    ScriptedLoop loop;
    AreaSampler sampler(capture, panel, loop);
    RecordingLink link;
    ClockSeededRandom random;
    ControllerRecord rec;
    Controller controller(rec, panel, link, sampler, random);
    ASSERT_TRUE(controller.start());
    setDefaultAreas(rec);
    capture.acquire();
    ASSERT_EQ(capture.problem(), "");
    ASSERT_TRUE(capture.usesShm());
    const int segmentsHeld = shmSegmentsOf(self);
    const XUsage held = xUsageOf(display(), self);
    EXPECT_EQ(segmentsHeld, 1);
    EXPECT_EQ(held.clients, 1);

    // An AUTO tick yields once per sampled pixel, about 500 times on this screen: a renewal
    // every 97 yields falls at a different pixel of every zone.
    int renewals = 0;
    loop.onYield = [&](int n) {
        if (n % 97 == 0) {
            capture.renew();
            ++renewals;
        }
        return true;
    };
    controller.cmdAuto();
    while (renewals < 20) controller.tick();
    const int ticks = rec.tickCount;
    EXPECT_EQ(shmSegmentsOf(self), segmentsHeld);
    EXPECT_EQ(xUsageOf(display(), self), held);
    // Every read went through a live handle: the colours are those of the picture.
    const std::vector<uint8_t> bytes = link.bytes();
    ASSERT_GE(bytes.size(), kEdgePictureTicks.size());
    EXPECT_EQ(hex(std::vector<uint8_t>(
                  bytes.begin(), bytes.begin() + static_cast<long>(kEdgePictureTicks.size()))),
              hex(kEdgePictureTicks));
    EXPECT_EQ(bytes.size(), static_cast<size_t>(ticks) * kTickBytes);

    controller.stop();
    capture.release();
    EXPECT_EQ(shmSegmentsOf(self), 0);
    // The server lets go of a closed connection in its own time.
    XUsage after = xUsageOf(display(), self);
    for (int i = 0; i < 100 && !(after == XUsage{0, 0}); ++i) {
        std::this_thread::sleep_for(20ms);
        after = xUsageOf(display(), self);
    }
    EXPECT_EQ(after, (XUsage{0, 0}));
    std::printf(
        "renewals: %d during %d AUTO ticks; shm segments %d, X %d connections and %ld "
        "resources held throughout\n",
        renewals, ticks, segmentsHeld, held.clients, held.resources);
}

}  // namespace
}  // namespace monitor::test
