// The AUTO tick through this platform's screen source, on the screen the program would read:
// back to back for what a tick costs, then paced at 40 ticks a second for the processor time
// it takes. The same tick on both platforms: Controller, AreaSampler with its yields (to a
// loop with nothing pending), the mapping, three frames to a link that only counts them.
// tools/perf --windows runs it natively (X11) and under Wine (GDI) on one Xvfb showing one
// picture, and reads the server's processor time around the paced part.
//
//   source_tick_bench [--ticks N] [--seconds S]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/source_tick_capture.h"
#include "engine/controller.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
#include "tests/support/port_fakes.h"

namespace {

using Clock = std::chrono::steady_clock;

/// Random values are not drawn in AUTO.
struct NoRandom final : monitor::RandomSource {
    void seedFromClock() override {}
    float next() override { return 0.0f; }
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = 2000;
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--ticks") == 0) ticks = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    std::unique_ptr<monitor::ScreenCapture> capture = monitor::bench::makeTickCapture();
    capture->acquire();
    if (!capture->problem().empty()) {
        std::fprintf(stderr, "source_tick_bench: %s\n", capture->problem().c_str());
        return 1;
    }
    monitor::ControllerRecord rec;
    monitor::test::FakePanel panel;
    monitor::test::ScriptedLoop loop;
    monitor::test::RecordingLink link;
    link.keepFrames = false;
    NoRandom random;
    monitor::AreaSampler sampler(*capture, panel, loop);
    monitor::Controller controller(rec, panel, link, sampler, random);
    if (!controller.start()) return 1;
    monitor::setDefaultAreas(rec);
    controller.cmdAuto();

    // Back to back: the tick's own cost.
    for (int i = 0; i < 50; ++i) (void)controller.tick();
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(ticks));
    for (int i = 0; i < ticks; ++i) {
        const Clock::time_point start = Clock::now();
        (void)controller.tick();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("source %s\n", monitor::bench::tickCaptureName());
    std::printf("tick median %.1f us, p90 %.1f us, p99 %.1f us over %d ticks\n",
                percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99), ticks);

    // Paced as the program's timer paces it: the processor time of 40 ticks a second.
    std::printf("paced-begin\n");
    std::fflush(stdout);
    const double cpuBefore = monitor::bench::processCpuSeconds();
    const Clock::time_point begin = Clock::now();
    Clock::time_point next = begin;
    int paced = 0;
    // Each tick's own time too: back to back, a source that skips a still screen (DAMAGE on
    // X11) sees no change between most ticks, where the paced ones see what 25 ms brought.
    std::vector<double> pacedMicros;
    while (Clock::now() - begin < std::chrono::duration<double>(seconds)) {
        next += std::chrono::milliseconds(25);
        const Clock::time_point start = Clock::now();
        (void)controller.tick();
        pacedMicros.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++paced;
        std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = monitor::bench::processCpuSeconds() - cpuBefore;
    std::printf("paced-end\n");
    std::printf("paced %d ticks in %.2f s: %.2f %% of a core in the program\n", paced, wall,
                100.0 * cpu / wall);
    std::printf("paced tick median %.1f us, p90 %.1f us\n", percentile(pacedMicros, 0.5),
                percentile(pacedMicros, 0.9));
    std::printf("frames %zu\n", link.writes);
    std::fflush(stdout);
    capture->release();
    return 0;
}
