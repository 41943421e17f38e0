// The AUTO tick as the program runs it: Controller + AreaSampler + X11ScreenCapture on a
// private Xvfb, SerialLink on a pseudo-terminal whose master a thread drains in batches, and
// the yield of the real event loop inside a QApplication. Each iteration is one AUTO tick:
// three scans with their yields, the mapping and three frame writes. At 1280 x 1024 with the
// default rectangles, at 1920 x 1080 and 3840 x 2160 with the rectangles "Set" computes; on a
// still screen and on one drawn on before every tick; next to the same tick with the clock
// read at every yield, with one X request per pixel, without the line, and with a far end
// that wakes for every frame. The counters give the longest time between two event passes
// in a tick (the longest a pending window event waits) and the X requests and round trips
// per tick. The program's own figures end to end are end_to_end_bench's.
//
//   auto_tick_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_event_loop.h"
#include "base/unique_fd.h"
#include "bench/bench_support.h"
#include "bench/line_reader.h"
#include "bench/root_drawer.h"
#include "engine/controller.h"
#include "engine/controller_record.h"
#include "engine/random_fade.h"
#include "engine/scan_areas.h"
#include "link/serial_link.h"
#include "sampling/area_sampler.h"
#include "sampling/x11/x11_screen_capture.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/port_fakes.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

namespace {

using namespace monitor::bench;

using monitor::ControllerRecord;
using monitor::test::PseudoTerminal;
using monitor::test::XvfbServer;
using namespace std::chrono_literals;

/// One server per size, with the picture on its root, started on first use.
const XvfbServer& server(const ScreenSize& size) {
    static std::map<int, std::unique_ptr<XvfbServer>> servers;
    auto& slot = servers[size.width];
    if (!slot) {
        XvfbServer::Options options;
        options.width = size.width;
        options.height = size.height;
        slot = std::make_unique<XvfbServer>(options);
        if (slot->ok()) monitor::test::showRootPicture(slot->display(), gradientPicture);
    }
    return *slot;
}

/// The event passes of the yields during each tick: the longest time between two, counting
/// the tick's start and end, since the window's loop handles events right before and after.
class EventPasses {
public:
    EventPasses() {
        m_connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                        &QAbstractEventDispatcher::awake, [this] {
                                            note();
                                            ++m_passes;
                                        });
    }
    ~EventPasses() { QObject::disconnect(m_connection); }
    EventPasses(const EventPasses&) = delete;
    EventPasses& operator=(const EventPasses&) = delete;

    void beginTick() {
        m_last = Clock::now();
        m_longest = {};
    }
    void endTick() {
        note();
        m_longestPerTick.push_back(std::chrono::duration<double, std::micro>(m_longest).count());
    }
    /// The longest gap of the median tick, of the 99th percentile tick and of the worst.
    std::array<double, 3> longest() {
        std::vector<double>& v = m_longestPerTick;
        if (v.empty()) return {};
        std::sort(v.begin(), v.end());
        const auto at = [&v](double q) {
            return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
        };
        return {at(0.5), at(0.99), v.back()};
    }
    int64_t passes() const { return m_passes; }

private:
    void note() {
        const Clock::time_point now = Clock::now();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QMetaObject::Connection m_connection;
    Clock::time_point m_last{};
    Clock::duration m_longest{};
    int64_t m_passes = 0;
    std::vector<double> m_longestPerTick;
};

enum class Variant {
    Program,          // a still screen
    Changing,         // drawn on before every tick
    ClockEveryYield,  // changing, with the clock read at every yield
    PerPixelRequest,
    WithoutLine,
    WakingReader
};

void runAutoTick(benchmark::State& state, Variant variant) {
    const bool perPixel = variant == Variant::PerPixelRequest;
    const bool changing = variant == Variant::Changing || variant == Variant::ClockEveryYield;
    const ScreenSize size = kSizes[static_cast<size_t>(state.range(0))];
    const XvfbServer& x = server(size);
    if (!x.ok()) {
        state.SkipWithError(("no Xvfb: " + x.error()).c_str());
        return;
    }
    PseudoTerminal pty;
    if (!pty.ok()) {
        state.SkipWithError(pty.error().c_str());
        return;
    }
    LineReader reader(pty.masterFd(), false,
                      variant == Variant::WakingReader ? LineReader::Drain::EveryFrame
                                                       : LineReader::Drain::Batched);

    ControllerRecord rec;
    monitor::test::FakePanel panel;  // as at start: sliders 0, speed 1, mark box clear
    monitor::QtEventLoop loop(monitor::kYieldInterval, variant == Variant::ClockEveryYield
                                                           ? 1
                                                           : monitor::kYieldsPerClockRead);
    monitor::X11ScreenCapture capture(x.display());
    PerPixelCapture perPixelCapture(capture);
    monitor::ScreenCapture& used =
        perPixel ? static_cast<monitor::ScreenCapture&>(perPixelCapture) : capture;
    monitor::AreaSampler sampler(used, panel, loop);
    monitor::SerialLink link(QString::fromStdString(pty.slavePath()));
    // The tick without the serial line, to show what the line's writes cost.
    monitor::test::RecordingLink noLine;
    noLine.keepFrames = false;
    monitor::FrameLink& line =
        variant == Variant::WithoutLine ? static_cast<monitor::FrameLink&>(noLine) : link;
    monitor::ClockSeededRandom random;
    monitor::Controller controller(rec, panel, line, sampler, random);

    // The load's order: controller start, default areas, capture; then "Set" and AUTO.
    if (!controller.start()) {
        state.SkipWithError(link.errorString().c_str());
        return;
    }
    monitor::setDefaultAreas(rec);
    capture.acquire();
    if (!capture.problem().empty()) {
        state.SkipWithError(capture.problem().c_str());
        return;
    }
    if (!size.defaultAreas())
        monitor::recomputeAreas(rec, std::to_string(size.width), std::to_string(size.height));
    controller.cmdAuto();

    // A small spot where zone 1 samples, alternating between two greys.
    RootDrawer drawer(x.display());
    uint32_t spot = 0x00808080;
    EventPasses passes;
    const monitor::X11ScreenCapture::Counters sentBefore = capture.counters();
    const int64_t bytesBefore = reader.bytes();
    const int64_t serverBefore = monitor::test::schedNanoseconds(x.pid());
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            spot ^= 0x007F7F7F;
            drawer.fill(spot, {{630, 0, 20, 20}});
            state.ResumeTiming();
        }
        passes.beginTick();
        controller.tick();
        passes.endTick();
    }
    const int64_t serverNs = monitor::test::schedNanoseconds(x.pid()) - serverBefore;
    // Let the drain catch up before counting what arrived.
    const int64_t expected =
        variant == Variant::WithoutLine ? 0 : static_cast<int64_t>(state.iterations()) * 15;
    for (int i = 0; i < 100 && reader.bytes() - bytesBefore < expected; ++i)
        std::this_thread::sleep_for(2ms);

    if (link.hasFailed()) state.SkipWithError(link.errorString().c_str());
    const bool shm = capture.usesShm();
    const monitor::X11ScreenCapture::Counters& sent = capture.counters();
    controller.stop();
    capture.release();
    const auto perTick = [](double n) {
        return benchmark::Counter(n, benchmark::Counter::kAvgIterations);
    };
    state.counters["pixels"] = static_cast<double>(pixelsPerTick(rec));
    // The X server's share of the work, which the benchmark's own CPU time leaves out.
    state.counters["server_us"] = perTick(static_cast<double>(serverNs) / 1000.0);
    state.counters["bytes"] = perTick(static_cast<double>(reader.bytes() - bytesBefore));
    state.counters["requests"] = perTick(static_cast<double>(sent.requests - sentBefore.requests));
    state.counters["round_trips"] =
        perTick(static_cast<double>(sent.roundTrips - sentBefore.roundTrips));
    state.counters["fetches"] =
        perTick(static_cast<double>(sent.tickFetches - sentBefore.tickFetches));
    state.counters["passes"] = perTick(static_cast<double>(passes.passes()));
    const std::array<double, 3> longest = passes.longest();
    state.counters["gap_med_us"] = longest[0];
    state.counters["gap_p99_us"] = longest[1];
    state.counters["gap_max_us"] = longest[2];
    state.SetLabel(size.text() + (size.defaultAreas() ? " default areas" : " Set areas") +
                   (shm ? " (shm)" : " (no shm)"));
}

void BM_AutoTick(benchmark::State& state) {
    runAutoTick(state, Variant::Program);
}
void BM_AutoTickChanging(benchmark::State& state) {
    runAutoTick(state, Variant::Changing);
}
void BM_AutoTickClockEveryYield(benchmark::State& state) {
    runAutoTick(state, Variant::ClockEveryYield);
}
void BM_AutoTickPerPixelRequest(benchmark::State& state) {
    runAutoTick(state, Variant::PerPixelRequest);
}
void BM_AutoTickWithoutLine(benchmark::State& state) {
    runAutoTick(state, Variant::WithoutLine);
}
void BM_AutoTickWakingReader(benchmark::State& state) {
    runAutoTick(state, Variant::WakingReader);
}

BENCHMARK(BM_AutoTick)
    ->ArgName("size")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickChanging)
    ->ArgName("size")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickClockEveryYield)
    ->ArgName("size")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickWithoutLine)
    ->ArgName("size")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickWakingReader)
    ->ArgName("size")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_AutoTickPerPixelRequest)
    ->ArgName("size")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// One X round trip on an idle connection, the unit the tick's three scans pay for: the
/// machine's wake-up cost, for reading the other figures.
void BM_XRoundTrip(benchmark::State& state) {
    const XvfbServer& x = server(kSizes[1]);
    if (!x.ok()) {
        state.SkipWithError(("no Xvfb: " + x.error()).c_str());
        return;
    }
    const monitor::test::XConnection conn(x.display());
    for (auto _ : state) conn.sync();
}
BENCHMARK(BM_XRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// One frame through SerialLink to a drained pseudo-terminal, and the same five bytes
/// written straight to the terminal: what the line costs per frame, and how much of it is
/// the kernel's.
void runFrameWrite(benchmark::State& state, bool raw) {
    PseudoTerminal pty;
    if (!pty.ok()) {
        state.SkipWithError(pty.error().c_str());
        return;
    }
    LineReader reader(pty.masterFd(), false);
    monitor::SerialLink link(QString::fromStdString(pty.slavePath()));
    if (!link.open()) {
        state.SkipWithError(link.errorString().c_str());
        return;
    }
    const monitor::UniqueFd rawLine(raw ? ::open(pty.slavePath().c_str(), O_WRONLY | O_NOCTTY)
                                        : -1);
    const int fd = rawLine.get();
    const uint8_t frame[kFrameSize] = {1, 20, 30, 40, kFrameEnd};
    int64_t sent = reader.bytes();
    for (auto _ : state) {
        // The program writes 120 frames a second, never into a full buffer: each write
        // here waits, untimed, until the far end has read the one before.
        state.PauseTiming();
        while (reader.bytes() < sent) std::this_thread::yield();
        state.ResumeTiming();
        sent += static_cast<int64_t>(kFrameSize);
        if (raw) {
            benchmark::DoNotOptimize(::write(fd, frame, sizeof frame));
        } else {
            if (!link.writeZoneFrame(1, 20, 30, 40)) {
                state.SkipWithError(link.errorString().c_str());
                break;
            }
        }
    }
    link.close();
}
void BM_SerialLinkFrame(benchmark::State& state) {
    runFrameWrite(state, false);
}
void BM_PtyWriteFrame(benchmark::State& state) {
    runFrameWrite(state, true);
}
BENCHMARK(BM_SerialLinkFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PtyWriteFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char* argv[]) {
    // The yield is the real one: processEvents of a QApplication, on the offscreen platform
    // so that no window system is needed beyond the benchmark's own Xvfb.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
