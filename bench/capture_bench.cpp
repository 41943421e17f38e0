// The screen reads of one AUTO tick (three zones, every 25th column and 50th row) on a
// private Xvfb: staged copies per scan, one RENDER fetch per tick (on a changing and a still
// screen, with DAMAGE), and one waited 1x1 request per pixel; with the requests and round
// trips each tick sends.
//
//   capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "bench/root_drawer.h"
#include "engine/controller_record.h"
#include "engine/ports.h"
#include "engine/scan_areas.h"
#include "sampling/area_sampler.h"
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

/// The grids of the tick, as the engine announces them before the zones' scans.
std::array<ScanGrid, monitor::kZones> tickGrids(const ControllerRecord& rec) {
    std::array<ScanGrid, monitor::kZones> grids;
    for (size_t z = 0; z < grids.size(); ++z) {
        grids[z] = {rec.areaX1[z], rec.areaX2[z], monitor::kAutoXStep,
                    rec.areaY1[z], rec.areaY2[z], monitor::kAutoYStep};
    }
    return grids;
}

/// Draws on the screen where zone 1 samples, from a client of its own, and waits until the
/// server has done it: the screen has changed before the next tick begins.
class ScreenChanger {
public:
    explicit ScreenChanger(const std::string& display) : m_drawer(display) {}
    void change() {
        m_colour = m_colour == 0x00FFFFFF ? 0x00808080 : 0x00FFFFFF;
        m_drawer.fill(m_colour, {{630, 0, 20, 20}});
    }

private:
    RootDrawer m_drawer;
    uint32_t m_colour = 0;
};

/// The AUTO tick's three scans, announced to the capture first as the engine does.
void scanZones(monitor::ScreenCapture& capture, ControllerRecord& rec, benchmark::State& state,
               ScreenChanger* changer = nullptr) {
    monitor::test::FakePanel panel;    // as at start
    monitor::test::ScriptedLoop loop;  // nothing pending
    monitor::AreaSampler sampler(capture, panel, loop);
    const std::array<ScanGrid, monitor::kZones> grids = tickGrids(rec);
    int64_t levels = 0;
    for (auto _ : state) {
        if (changer != nullptr) {
            state.PauseTiming();
            changer->change();
            state.ResumeTiming();
        }
        capture.beginTick(grids);
        for (int zone = 0; zone < monitor::kZones; ++zone) {
            benchmark::DoNotOptimize(
                sampler.ScanArea(rec, zone, monitor::kAutoXStep, monitor::kAutoYStep));
            levels += rec.scanLevel;
        }
        benchmark::DoNotOptimize(levels);
    }
}

/// How a tick reaches the screen: the staged copies of every scan (no RENDER), one RENDER
/// fetch per tick (no DAMAGE, so every tick fetches), and with DAMAGE on a still screen and
/// on one that changes before every tick.
enum Way : int64_t { kPerScan, kTickFetch, kTickStill, kTickChanging };

const char* wayName(int64_t way) {
    switch (way) {
        case kPerScan:
            return "per-scan copies";
        case kTickFetch:
            return "tick fetch";
        case kTickStill:
            return "tick, still screen";
        case kTickChanging:
            return "tick, changing screen";
        default:
            return "?";
    }
}

void runTick(benchmark::State& state, bool batched) {
    const ScreenSize size = kSizes[static_cast<size_t>(state.range(0))];
    const bool shm = state.range(1) != 0;
    const int64_t way = batched ? state.range(2) : kPerScan;
    const XvfbServer& x = server(size, shm);
    if (!x.ok()) {
        state.SkipWithError(("no Xvfb: " + x.error()).c_str());
        return;
    }
    monitor::X11ScreenCapture::Options options;
    options.render = way != kPerScan;
    options.damage = way == kTickStill || way == kTickChanging;
    monitor::X11ScreenCapture capture(x.display(), options);
    capture.acquire();
    if (!capture.problem().empty()) {
        state.SkipWithError(capture.problem().c_str());
        return;
    }
    if (capture.usesShm() != shm || capture.usesRender() != options.render ||
        capture.usesDamage() != options.damage) {
        state.SkipWithError("the server's extensions are not what was asked for");
        return;
    }
    ControllerRecord rec = areasFor(size);
    std::unique_ptr<ScreenChanger> changer;
    if (way == kTickChanging) changer = std::make_unique<ScreenChanger>(x.display());
    const int64_t serverBefore = monitor::test::schedNanoseconds(x.pid());
    if (batched) {
        scanZones(capture, rec, state, changer.get());
    } else {
        PerPixelCapture perPixel(capture);
        scanZones(perPixel, rec, state);
    }
    // The X server's share of the work, which the process's own CPU time leaves out.
    state.counters["server_us"] = benchmark::Counter(
        static_cast<double>(monitor::test::schedNanoseconds(x.pid()) - serverBefore) / 1000.0,
        benchmark::Counter::kAvgIterations);
    const auto perTick = [&](uint64_t n) {
        return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
    };
    const monitor::X11ScreenCapture::Counters& sent = capture.counters();
    state.counters["requests"] = perTick(sent.requests);
    state.counters["round_trips"] = perTick(sent.roundTrips);
    state.counters["images"] = perTick(sent.imageRequests);
    state.counters["pixels"] = static_cast<double>(pixelsPerTick(rec));
    state.SetLabel(size.text() + (shm ? " shm, " : " no-shm, ") + wayName(way));
}

void BM_AutoTickBatched(benchmark::State& state) {
    runTick(state, true);
}
void BM_AutoTickPerPixel(benchmark::State& state) {
    runTick(state, false);
}

BENCHMARK(BM_AutoTickBatched)
    ->ArgNames({"size", "shm", "way"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {kPerScan, kTickFetch, kTickStill, kTickChanging}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickPerPixel)
    ->ArgNames({"size", "shm"})
    ->ArgsProduct({{0, 1, 2}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
