// The screen reads of one AUTO tick (three zones, every 25th column and 50th row) on a
// private Xvfb: fetched in batches per scan, and one waited 1x1 request per pixel.
//
//   capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "sampling/area_sampler.h"
#include "sampling/scan_areas.h"
#include "sampling/x11/x11_screen_capture.h"
#include "tests/support/port_fakes.h"
#include "tests/support/process_figures.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace {

using namespace monitor::bench;

using monitor::ControllerRecord;
using monitor::PixelColour;
using monitor::ScanGrid;
using monitor::test::XvfbServer;

/// Coloured bands with dark gaps, so the sampler finds lit, bright and dark pixels.
PixelColour picture(int x, int y) {
    if ((x / 40 + y / 40) % 3 == 0) return 0x00050505;
    return static_cast<PixelColour>(((x * 7) & 0xFF) | (((y * 5) & 0xFF) << 8) |
                                    (((x + y) & 0xFF) << 16));
}

/// One server per size and MIT-SHM setting, started on first use and kept for the run.
const XvfbServer& server(const ScreenSize& size, bool shm) {
    static std::map<std::pair<int, bool>, std::unique_ptr<XvfbServer>> servers;
    auto& slot = servers[{size.width, shm}];
    if (!slot) {
        XvfbServer::Options options;
        options.width = size.width;
        options.height = size.height;
        options.shm = shm;
        slot = std::make_unique<XvfbServer>(options);
        if (slot->ok()) monitor::test::showRootPicture(slot->display(), picture);
    }
    return *slot;
}

/// The zone rectangles the window would use: the defaults at 1280 x 1024, "Set" otherwise.
ControllerRecord areasFor(const ScreenSize& size) {
    ControllerRecord rec;
    monitor::setDefaultAreas(rec);
    if (size.width != 1280 || size.height != 1024) {
        monitor::recomputeAreas(rec, std::to_string(size.width), std::to_string(size.height));
    }
    return rec;
}

/// The AUTO tick's three scans.
void scanZones(monitor::ScreenCapture& capture, ControllerRecord& rec, benchmark::State& state) {
    monitor::test::FakePanel panel;    // as at start
    monitor::test::ScriptedLoop loop;  // nothing pending
    monitor::AreaSampler sampler(capture, panel, loop);
    int64_t levels = 0;
    for (auto _ : state) {
        for (int zone = 0; zone < monitor::kZones; ++zone) {
            benchmark::DoNotOptimize(
                sampler.ScanArea(rec, zone, monitor::kAutoXStep, monitor::kAutoYStep));
            levels += rec.scanLevel;
        }
        benchmark::DoNotOptimize(levels);
    }
}


void runTick(benchmark::State& state, bool batched) {
    const ScreenSize size = kSizes[static_cast<size_t>(state.range(0))];
    const bool shm = state.range(1) != 0;
    const XvfbServer& x = server(size, shm);
    if (!x.ok()) {
        state.SkipWithError(("no Xvfb: " + x.error()).c_str());
        return;
    }
    monitor::X11ScreenCapture capture(x.display());
    if (!capture.acquire()) {
        state.SkipWithError(capture.errorString().c_str());
        return;
    }
    if (capture.usesShm() != shm) {
        state.SkipWithError("the server's MIT-SHM is not what was asked for");
        return;
    }
    ControllerRecord rec = areasFor(size);
    const int64_t serverBefore = monitor::test::schedNanoseconds(x.pid());
    if (batched) {
        scanZones(capture, rec, state);
    } else {
        PerPixelCapture perPixel(capture);
        scanZones(perPixel, rec, state);
    }
    // The X server's share of the work, which the process's own CPU time leaves out.
    state.counters["server_us"] =
        benchmark::Counter(static_cast<double>(monitor::test::schedNanoseconds(x.pid()) - serverBefore) / 1000.0,
                           benchmark::Counter::kAvgIterations);
    state.counters["pixels"] = static_cast<double>(pixelsPerTick(rec));
    state.SetLabel(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   (shm ? " shm" : " no-shm"));
}

void BM_AutoTickBatched(benchmark::State& state) {
    runTick(state, true);
}
void BM_AutoTickPerPixel(benchmark::State& state) {
    runTick(state, false);
}

BENCHMARK(BM_AutoTickBatched)
    ->ArgNames({"size", "shm"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickPerPixel)
    ->ArgNames({"size", "shm"})
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
