// The screen reads of one AUTO tick (three zones, every 25th column and 50th row) on a
// private Xvfb: fetched in batches per scan, and one waited 1x1 request per pixel.
//
//   capture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/controller_record.h"
#include "engine/ports.h"
#include "sampling/area_sampler.h"
#include "sampling/scan_areas.h"
#include "sampling/x11/x11_screen_capture.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace {

using monitor::ControllerRecord;
using monitor::PixelColour;
using monitor::ScanGrid;
using monitor::test::XvfbServer;

constexpr int16_t kColumnStep = 25;
constexpr int16_t kRowStep = 50;

struct ScreenSize {
    int width;
    int height;
};
constexpr std::array<ScreenSize, 3> kSizes{{{1280, 1024}, {1920, 1080}, {3840, 2160}}};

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

class QuietPanel final : public monitor::Panel {
public:
    int16_t slR(int) const override { return 0; }
    int16_t slG(int) const override { return 0; }
    int16_t slB(int) const override { return 0; }
    int16_t slider1() const override { return 1; }
    int16_t chkMark() const override { return 0; }
};

class NoEvents final : public monitor::EventLoop {
public:
    bool yield() override { return true; }
};

/// Forwards to a capture but fetches nothing ahead, so every read is a request of its own.
class PerPixelCapture final : public monitor::ScreenCapture {
public:
    explicit PerPixelCapture(monitor::ScreenCapture& inner) : m_inner(inner) {}
    bool acquire() override { return m_inner.acquire(); }
    void renew() override { m_inner.renew(); }
    void release() override { m_inner.release(); }
    void beginScan(const ScanGrid&) override {}
    PixelColour readPixel(int32_t x, int32_t y) override { return m_inner.readPixel(x, y); }
    void paintBlack(int32_t x, int32_t y) override { m_inner.paintBlack(x, y); }
    std::string errorString() const override { return m_inner.errorString(); }

private:
    monitor::ScreenCapture& m_inner;
};

/// The AUTO tick's three scans.
void scanZones(monitor::ScreenCapture& capture, ControllerRecord& rec, benchmark::State& state) {
    QuietPanel panel;
    NoEvents loop;
    monitor::AreaSampler sampler(capture, panel, loop);
    int64_t levels = 0;
    for (auto _ : state) {
        for (int zone = 0; zone < monitor::kZones; ++zone) {
            const auto z = static_cast<size_t>(zone);
            sampler.ScanArea(rec, rec.areaX1[z], rec.areaX2[z], rec.areaY1[z], rec.areaY2[z],
                             kColumnStep, kRowStep);
            levels += rec.scanLevel;
        }
        benchmark::DoNotOptimize(levels);
    }
}

/// CPU time the process has used so far, in nanoseconds (the scheduler's own account).
int64_t cpuNanoseconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    int64_t ns = 0;
    in >> ns;
    return ns;
}

int64_t pixelsPerTick(const ControllerRecord& rec) {
    int64_t pixels = 0;
    for (size_t z = 0; z < monitor::kZones; ++z) {
        const int64_t columns = (rec.areaX2[z] - rec.areaX1[z]) / kColumnStep + 1;
        const int64_t rows = (rec.areaY2[z] - rec.areaY1[z]) / kRowStep + 1;
        if (columns > 0 && rows > 0) pixels += columns * rows;
    }
    return pixels;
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
    const int64_t serverBefore = cpuNanoseconds(x.pid());
    if (batched) {
        scanZones(capture, rec, state);
    } else {
        PerPixelCapture perPixel(capture);
        scanZones(perPixel, rec, state);
    }
    // The X server's share of the work, which the process's own CPU time leaves out.
    state.counters["server_us"] =
        benchmark::Counter(static_cast<double>(cpuNanoseconds(x.pid()) - serverBefore) / 1000.0,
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
