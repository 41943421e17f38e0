// AUTO through the wlroots screen copy on a private headless sway (software rendering) at
// 1920 x 1080: what a tick costs in this process (the copies asked for, the scans of the
// copies that came), how many copies come late or unchanged, and the CPU of this process
// and of sway, paced at 40 ticks a second as the program runs them, on a still screen and on
// one that changes every 20 ms. Prints one "name value" line per figure.
//
//   wlr_bench [--seconds N]

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "sampling/wlr/wlr_screen_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/port_fakes.h"
#include "tests/support/process_figures.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/wayland_desktop.h"

namespace {

using namespace monitor::bench;
using namespace monitor::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the program's own area sampler against a real compositor without the rest of the engine.
// After an idle baseline, main measures two phases, first over the desktop picture and then with a
// changing window on top. Each phase builds its own capture and sampler, lets them settle, and
// then times ticks from a Qt timer. Counters and CPU times are read before and after the timed
// part, and the printed figures come from the differences.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Flushed per figure, so lines already measured are out even if a later phase ends the program.
void print(const std::string& name, double value) {
    std::printf("%s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

// Nearest-rank percentile over a sorted private copy, so the result is a measured value and never
// an interpolation. For 5 values and p 0.5 the rank is ceil(2.5) = 3, index 2; for 50 values and p
// 0.99 it is 50, the largest. The clamp keeps the rank within 1 and the size. An empty list gives
// NAN.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

/// seconds of 25 ms ticks, each the engine's: the grids handed over, then the three scans.
void runPhase(const std::string& tag, const SwayDesktop& sway, int seconds) {
    monitor::WlrScreenCapture capture({sway.display()});
    capture.acquire();
    if (!capture.connected()) {
        std::fprintf(stderr, "wlr_bench: %s\n", capture.problem().c_str());
        std::exit(1);
    }
    monitor::ControllerRecord rec;
    monitor::setDefaultAreas(rec);
    // Replaces the default rectangles with those for this output: left zone columns 5 to 320, top
    // zone rows 5 to 180, right zone columns 1280 to 1915.
    monitor::recomputeAreas(rec, std::to_string(kWidth), std::to_string(kHeight));
    FakePanel panel;
    ScriptedLoop loop;
    monitor::AreaSampler sampler(capture, panel, loop);
    const auto tick = [&] {
        // Must precede the scans, as in autoStep, so the screen can be fetched for all zones
        // together. Nothing is mapped, smoothed or sent here, so only sampling is timed.
        sampler.beginTick(rec, monitor::kAutoXStep, monitor::kAutoYStep);
        for (int zone = 0; zone < monitor::kZones; ++zone)
            (void)sampler.ScanArea(rec, zone, monitor::kAutoXStep, monitor::kAutoYStep);
    };
    // A second to settle: the first copies, and the picture's first changes.
    QEventLoop settle;
    QTimer warm;
    QObject::connect(&warm, &QTimer::timeout, tick);
    warm.start(25);
    QTimer::singleShot(1s, &settle, &QEventLoop::quit);
    settle.exec();
    warm.stop();

    // Taken after settling and kept as a copy, so the warm-up stays out of the differences below.
    const monitor::WlrScreenCapture::Counters before = capture.counters();
    std::vector<double> costs;
    int unchanged = 0;
    const int64_t selfBefore = allThreadsNanoseconds(::getpid());
    const int64_t swayBefore = allThreadsNanoseconds(sway.pid());
    const Clock::time_point start = Clock::now();
    QEventLoop run;
    QTimer timer;
    // Qt's default coarse timer may drift by about 5 percent of the interval, which would blur the
    // pacing.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const Clock::time_point t0 = Clock::now();
        tick();
        costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (capture.tickUnchanged()) ++unchanged;
        // Tested after the tick is recorded, so costs holds at least one entry and the divisions
        // by its size are sound. Ten seconds give about 400 ticks.
        if (Clock::now() - start >= std::chrono::seconds(seconds)) run.quit();
    });
    timer.start(25);
    run.exec();
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const monitor::WlrScreenCapture::Counters& after = capture.counters();
    // Average per tick over the timed part: 1200 copies more after 400 ticks print as 3.
    const auto perTick = [&](uint64_t a, uint64_t b) {
        return static_cast<double>(a - b) / static_cast<double>(costs.size());
    };
    print("ticks" + tag, static_cast<double>(costs.size()));
    print("tick_us_median" + tag, percentile(costs, 0.5));
    print("tick_us_p99" + tag, percentile(costs, 0.99));
    print("tick_us_max" + tag, percentile(costs, 1.0));
    print("ticks_unchanged_pct" + tag, 100.0 * unchanged / static_cast<double>(costs.size()));
    print("copies_ready_per_tick" + tag, perTick(after.copiesReady, before.copiesReady));
    print("copies_late_per_tick" + tag, perTick(after.copiesLate, before.copiesLate));
    print("copies_unchanged_per_tick" + tag,
          perTick(after.copiesUnchanged, before.copiesUnchanged));
    print("copies_failed" + tag, static_cast<double>(after.copiesFailed - before.copiesFailed));
    // CPU time over wall time, so 100 stands for one core kept busy and several threads can exceed
    // it.
    print("cpu_self_pct" + tag,
          100.0 * static_cast<double>(allThreadsNanoseconds(::getpid()) - selfBefore) / wallNs);
    print("cpu_sway_pct" + tag,
          100.0 * static_cast<double>(allThreadsNanoseconds(sway.pid()) - swayBefore) / wallNs);
}

}  // namespace

// Returns 2 for a bad command line and 1 when the environment cannot be set up.
int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            // Text that is not a number becomes 0 here, which the range test below refuses.
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: wlr_bench [--seconds N]\n");
            return 2;
        }
    }
    if (seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "wlr_bench: --seconds needs a number from 1 to 3600\n");
        return 2;
    }
    const std::string missing = SwayDesktop::missingPart();
    if (!missing.empty()) {
        std::fprintf(stderr, "wlr_bench: %s is not installed (tools/setup-deps)\n",
                     missing.c_str());
        return 1;
    }
    std::string why;
    if (!WaylandDesktop::dropPrivileges(why)) {
        std::fprintf(stderr, "wlr_bench: %s\n", why.c_str());
        return 1;
    }
    QCoreApplication app(argc, argv);
    SwayDesktop sway(SwayDesktop::Options{.outputs = {{"HEADLESS-1", 0, 0, kWidth, kHeight}},
                                          .picture = gradientPicture});
    if (!sway.ok()) {
        std::fprintf(stderr, "wlr_bench: %s\n", sway.error().c_str());
        return 1;
    }
    // Baseline before any capture exists: 40 ms of CPU over the nominal 2 s print as 2.
    const int64_t idleBefore = allThreadsNanoseconds(sway.pid());
    QEventLoop idle;
    QTimer::singleShot(2s, &idle, &QEventLoop::quit);
    idle.exec();
    print("cpu_sway_pct_idle",
          100.0 * static_cast<double>(allThreadsNanoseconds(sway.pid()) - idleBefore) / 2e9);
    // Has to run before the picture process starts, since that lives until main returns.
    runPhase("_still", sway, seconds);

    // A full-screen window changing colour every 20 ms: every copy is new.
    ChildProcess picture({WAYLAND_PICTURE_BINARY, "--cycle", "20"}, sway.environment());
    // Waits for the child's first line, so the phase does not begin on the still desktop.
    if (!picture.readLine(10s)) {
        std::fprintf(stderr, "wlr_bench: the changing picture did not show: %s\n",
                     picture.err().c_str());
        return 1;
    }
    runPhase("_changing", sway, seconds);
    return 0;
}
