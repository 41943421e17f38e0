// The AUTO tick as the program runs it, and the program's own figures end to end.
//
// Benchmarks (the default): Controller + AreaSampler + X11ScreenCapture on a private Xvfb,
// SerialLink on a pseudo-terminal whose master a thread drains in batches, and the yield of
// the real event loop inside a QApplication. Each iteration is one AUTO tick: three scans
// with their yields, the mapping and three frame writes. At 1280 x 1024 with the default
// rectangles, at 1920 x 1080 and 3840 x 2160 with the rectangles "Set" computes; next to the same
// tick with one X request per pixel.
//
//   auto_tick_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// End to end (--end-to-end --monitor PATH): runs the monitor binary in AUTO against its own
// Xvfb and a pseudo-terminal and prints one "name value" line per figure: the rate it shows
// at each size, the CPU time of monitor and of Xvfb over a while at 1920 x 1080, the delay
// from a repainted root window to the first frame that moves towards the new colour, and
// the peak resident size of monitor.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_event_loop.h"
#include "bench/bench_support.h"
#include "engine/controller.h"
#include "engine/controller_record.h"
#include "engine/random_fade.h"
#include "link/serial_link.h"
#include "sampling/area_sampler.h"
#include "sampling/scan_areas.h"
#include "sampling/x11/x11_screen_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/port_fakes.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace {

using namespace monitor::bench;

using monitor::ControllerRecord;
using monitor::PixelColour;
using monitor::test::PseudoTerminal;
using monitor::test::XvfbServer;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
using namespace std::chrono_literals;

constexpr size_t kFrameSize = 5;
constexpr uint8_t kFrameEnd = 13;


constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16);
}

/// Coloured gradients with dark blocks, so the sampler meets dark, lit and bright pixels,
/// grey and coloured ones.
PixelColour picture(int x, int y) {
    if ((x / 64 + y / 48) % 4 == 0) return rgb(6, 6, 6);
    return rgb(static_cast<uint32_t>(x * 3) & 0xFFu, static_cast<uint32_t>(y * 2) & 0xFFu,
               static_cast<uint32_t>(x + y) & 0xFFu);
}

/// Reads the pty master on a thread of its own, as the LED controller would: counts the
/// bytes and, when asked, keeps every frame with the moment it arrived.
///
/// A reader that wakes for every frame makes every frame write wake a second thread, and on
/// this kind of machine that wake-up delays the next scan's X round trip by far more than
/// the write costs. A device on a serial port wakes no process at all, so the tick
/// benchmark drains in batches (Drain::Batched); the latency measurement, which needs the
/// moment of each frame, and the comparison that shows this cost wake for every frame.
class LineReader {
public:
    enum class Drain { EveryFrame, Batched };

    struct Frame {
        Clock::time_point at;
        uint8_t zone;
        std::array<int, 3> colour;
    };

    LineReader(int fd, bool keepFrames, Drain drain = Drain::EveryFrame)
        : m_fd(fd), m_keep(keepFrames), m_batched(drain == Drain::Batched) {
        m_thread = std::thread([this] { run(); });
    }
    ~LineReader() {
        m_stop = true;
        m_thread.join();
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    int64_t bytes() const { return m_bytes.load(); }
    std::vector<Frame> frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    void run() {
        std::vector<uint8_t> pending;
        uint8_t buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                // EIO on the master until the slave is opened: wait a little.
                std::this_thread::sleep_for(5ms);
                continue;
            }
            const Clock::time_point now = Clock::now();
            m_bytes += n;
            // A few ms of frames fit the terminal's buffer many times over.
            if (m_batched) std::this_thread::sleep_for(kBatchInterval);
            if (!m_keep) continue;
            pending.insert(pending.end(), buffer, buffer + n);
            std::lock_guard<std::mutex> lock(m_mutex);
            size_t i = 0;
            while (pending.size() - i >= kFrameSize) {
                // A frame ends in 13; skip a byte to find the frame boundary again.
                if (pending[i + 4] != kFrameEnd || pending[i] > 2) {
                    ++i;
                    continue;
                }
                m_frames.push_back(
                    Frame{now, pending[i], {pending[i + 1], pending[i + 2], pending[i + 3]}});
                i += kFrameSize;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    static constexpr std::chrono::milliseconds kBatchInterval{5};

    int m_fd;
    bool m_keep;
    bool m_batched;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_bytes{0};
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::thread m_thread;
};

/// One server per size, with the picture on its root, started on first use.
const XvfbServer& server(const ScreenSize& size) {
    static std::map<int, std::unique_ptr<XvfbServer>> servers;
    auto& slot = servers[size.width];
    if (!slot) {
        XvfbServer::Options options;
        options.width = size.width;
        options.height = size.height;
        slot = std::make_unique<XvfbServer>(options);
        if (slot->ok()) monitor::test::showRootPicture(slot->display(), picture);
    }
    return *slot;
}

enum class Variant { Program, PerPixelRequest, WithoutLine, WakingReader };

void runAutoTick(benchmark::State& state, Variant variant) {
    const bool perPixel = variant == Variant::PerPixelRequest;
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
    monitor::QtEventLoop loop;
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
    if (!capture.acquire()) {
        state.SkipWithError(capture.errorString().c_str());
        return;
    }
    if (!size.defaultAreas())
        monitor::recomputeAreas(rec, std::to_string(size.width), std::to_string(size.height));
    controller.cmdAuto();

    const int64_t bytesBefore = reader.bytes();
    const int64_t serverBefore = schedNanoseconds(x.pid());
    for (auto _ : state) controller.tick();
    const int64_t serverNs = schedNanoseconds(x.pid()) - serverBefore;
    // Let the drain catch up before counting what arrived.
    const int64_t expected =
        variant == Variant::WithoutLine ? 0 : static_cast<int64_t>(state.iterations()) * 15;
    for (int i = 0; i < 100 && reader.bytes() - bytesBefore < expected; ++i)
        std::this_thread::sleep_for(2ms);

    if (link.hasFailed()) state.SkipWithError(link.errorString().c_str());
    const bool shm = capture.usesShm();
    controller.stop();
    capture.release();
    state.counters["pixels"] = static_cast<double>(pixelsPerTick(rec));
    // The X server's share of the work, which the benchmark's own CPU time leaves out.
    state.counters["server_us"] = benchmark::Counter(static_cast<double>(serverNs) / 1000.0,
                                                     benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = benchmark::Counter(static_cast<double>(reader.bytes() - bytesBefore),
                                                 benchmark::Counter::kAvgIterations);
    state.SetLabel(size.text() + (size.defaultAreas() ? " default areas" : " Set areas") +
                   (shm ? " (shm)" : " (no shm)"));
}

void BM_AutoTick(benchmark::State& state) {
    runAutoTick(state, Variant::Program);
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
    xcb_connection_t* c = xcb_connect(x.display().c_str(), nullptr);
    for (auto _ : state) {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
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
    const int fd = raw ? ::open(pty.slavePath().c_str(), O_WRONLY | O_NOCTTY) : -1;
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
    if (fd >= 0) ::close(fd);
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

// ---- End to end: the monitor binary as a user runs it --------------------------------------

struct EndToEndOptions {
    std::string monitor;
    int cpuSeconds = 30;
    int changes = 60;
    int intervalMs = 400;
    int rateSeconds = 5;
};

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

/// The value below which 95 % of the values lie (nearest rank).
double percentile95(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

/// utime + stime of a process, in seconds, from the kernel's accounting.
double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name in parentheses may hold blanks: count fields after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return NAN;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// A "Vm..." figure of /proc/<pid>/status in KiB.
long statusKib(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

/// One monitor in AUTO on its own Xvfb and pseudo-terminal.
class MonitorRun {
public:
    MonitorRun(const EndToEndOptions& options, const ScreenSize& size,
               const std::string& runtimeDir)
        : m_server(serverOptions(size)), m_pty() {
        if (!m_server.ok()) {
            m_error = "Xvfb: " + m_server.error();
            return;
        }
        if (!m_pty.ok()) {
            m_error = m_pty.error();
            return;
        }
        const std::string shown = monitor::test::showRootPicture(m_server.display(), picture);
        if (!shown.empty()) {
            m_error = shown;
            return;
        }
        m_reader = std::make_unique<LineReader>(m_pty.masterFd(), true);
        std::vector<std::string> argv{options.monitor, "--port",       m_pty.slavePath(), "--mode",
                                      "auto",          "--print-rate", "--no-dialog"};
        if (!size.defaultAreas()) {
            argv.emplace_back("--screen");
            argv.push_back(size.text());
        }
        m_monitor = std::make_unique<monitor::test::ChildProcess>(
            argv, std::vector<std::string>{"DISPLAY=" + m_server.display(), "QT_QPA_PLATFORM=xcb",
                                           "XDG_RUNTIME_DIR=" + runtimeDir, "MONITOR_PORT"});
        if (!m_monitor->started()) m_error = "cannot start " + options.monitor;
    }
    ~MonitorRun() {
        if (m_monitor) m_monitor->terminate();
    }

    const std::string& error() const { return m_error; }
    const XvfbServer& server() const { return m_server; }
    monitor::test::ChildProcess& monitor() { return *m_monitor; }
    LineReader& reader() { return *m_reader; }

    /// The rate lines that arrive within the time given.
    std::vector<double> readRates(std::chrono::milliseconds within) {
        std::vector<double> rates;
        const Clock::time_point end = Clock::now() + within;
        while (Clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            const std::optional<std::string> line = m_monitor->readLine(std::max(left, 1ms));
            if (line && !line->empty()) rates.push_back(std::strtod(line->c_str(), nullptr));
        }
        return rates;
    }

private:
    static XvfbServer::Options serverOptions(const ScreenSize& size) {
        XvfbServer::Options o;
        o.width = size.width;
        o.height = size.height;
        return o;
    }

    XvfbServer m_server;
    PseudoTerminal m_pty;
    std::unique_ptr<LineReader> m_reader;
    std::unique_ptr<monitor::test::ChildProcess> m_monitor;
    std::string m_error;
};

void print(const std::string& name, double value) {
    std::printf("%s %.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

/// The last frame of each zone that arrived before the moment given.
std::array<std::optional<std::array<int, 3>>, 3> lastFrames(
    const std::vector<LineReader::Frame>& frames, Clock::time_point before) {
    std::array<std::optional<std::array<int, 3>>, 3> last;
    for (const auto& f : frames) {
        if (f.at < before && f.zone < 3) last[f.zone] = f.colour;
    }
    return last;
}

/// Repaints the root window in one colour from a connection of its own: a new background
/// pixel and a clear, so the server is busy for microseconds, not for the upload of a whole
/// screen image that would hold back the program's own reads.
class RootPainter {
public:
    explicit RootPainter(const std::string& display) {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection) != 0) {
            m_error = "cannot connect to X display " + display;
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem != 0; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem != 0; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != screen->root_visual) continue;
                m_masks = {v.data->red_mask, v.data->green_mask, v.data->blue_mask};
            }
        }
        if (m_masks[0] == 0) m_error = "the root visual has no colour masks";
    }
    ~RootPainter() { xcb_disconnect(m_connection); }
    RootPainter(const RootPainter&) = delete;
    RootPainter& operator=(const RootPainter&) = delete;

    const std::string& error() const { return m_error; }

    /// Shows colour (0x00BBGGRR) on the whole root window; returns once the server has.
    bool paint(uint32_t colour) {
        const uint32_t pixel = place(colour & 0xFFu, m_masks[0]) |
                               place((colour >> 8) & 0xFFu, m_masks[1]) |
                               place((colour >> 16) & 0xFFu, m_masks[2]);
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
        // The reply comes after the server has carried out the clear.
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> sync(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr),
            &std::free);
        return sync != nullptr;
    }

private:
    /// An 8-bit channel scaled into the bits of its mask.
    static uint32_t place(uint32_t value, uint32_t mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        int bits = 0;
        while (((mask >> (shift + bits)) & 1u) != 0) ++bits;
        const uint32_t scaled = bits >= 8 ? value << (bits - 8) : value >> (8 - bits);
        return (scaled << shift) & mask;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::array<uint32_t, 3> m_masks{};
    std::string m_error;
};

/// Alternates the root window between two colours and measures, for each change, the delay
/// to the first frame whose colour is nearer the colour its zone settles at for the new
/// screen colour than the colour it had settled at before.
bool measureLatency(MonitorRun& run, const EndToEndOptions& options) {
    constexpr std::array<uint32_t, 2> kColours{rgb(230, 30, 30), rgb(40, 60, 200)};
    const auto interval = std::chrono::milliseconds(options.intervalMs);
    // The strips' settled colour for each screen colour, per zone: learnt from two changes
    // that are not counted.
    std::array<std::array<std::optional<std::array<int, 3>>, 3>, 2> settled{};
    std::vector<double> delays;
    int missed = 0;
    const int warmUp = 2;
    RootPainter painter(run.server().display());
    if (!painter.error().empty()) {
        std::fprintf(stderr, "auto_tick_bench: %s\n", painter.error().c_str());
        return false;
    }
    for (int change = 0; change < options.changes + warmUp; ++change) {
        const size_t now = static_cast<size_t>(change % 2);
        const size_t before = 1 - now;
        const Clock::time_point start = Clock::now();
        if (!painter.paint(kColours[now])) {
            std::fprintf(stderr, "auto_tick_bench: lost the X display\n");
            return false;
        }
        const Clock::time_point shown = Clock::now();
        // A spacing that is a whole number of ticks would meet the tick at the same phase
        // every time: a different extra 0..24 ms each change spreads the phases over the
        // whole period.
        const auto spread = std::chrono::milliseconds((change * 9) % 25);
        std::this_thread::sleep_for(interval + spread - (shown - start));
        const std::vector<LineReader::Frame> frames = run.reader().frames();
        const Clock::time_point end = Clock::now();
        settled[now] = lastFrames(frames, end);
        if (change < warmUp) continue;

        std::optional<Clock::time_point> moved;
        for (const auto& f : frames) {
            if (f.at < start || f.zone > 2) continue;
            const auto& from = settled[before][f.zone];
            const auto& to = settled[now][f.zone];
            if (!from || !to || *from == *to) continue;
            if (distance(f.colour, *to) < distance(*from, *to)) {
                moved = f.at;
                break;
            }
        }
        if (!moved) {
            ++missed;
            continue;
        }
        // A frame can only come after the repaint; one that beat the paint's own reply
        // counts as no delay.
        const double ms = std::chrono::duration<double, std::milli>(*moved - shown).count();
        delays.push_back(std::max(ms, 0.0));
    }
    print("latency_changes", static_cast<double>(delays.size()));
    print("latency_missed", missed);
    print("latency_median_ms", median(delays));
    print("latency_p95_ms", percentile95(delays));
    return true;
}

int runEndToEnd(const EndToEndOptions& options) {
    char runtimeTemplate[] = "/tmp/auto-tick-bench-XXXXXX";
    if (::mkdtemp(runtimeTemplate) == nullptr) {
        std::perror("auto_tick_bench: mkdtemp");
        return 1;
    }
    const std::string runtimeDir = runtimeTemplate;
    int status = 0;
    const auto warmUp = 1500ms;

    for (const ScreenSize& size : kSizes) {
        MonitorRun run(options, size, runtimeDir);
        if (!run.error().empty()) {
            std::fprintf(stderr, "auto_tick_bench: %s\n", run.error().c_str());
            status = 1;
            break;
        }
        run.readRates(warmUp);
        const int64_t bytesBefore = run.reader().bytes();
        const Clock::time_point from = Clock::now();
        const std::vector<double> rates = run.readRates(std::chrono::seconds(options.rateSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        print("rate_" + size.text(), median(rates));
        // The same rate from the line: three frames of five bytes per tick.
        print("line_rate_" + size.text(),
              static_cast<double>(run.reader().bytes() - bytesBefore) / 15.0 / seconds);
        if (size.width != 1920) continue;

        const int monitorPid = run.monitor().pid();
        const int serverPid = run.server().pid();
        const double monitorBefore = cpuSeconds(monitorPid);
        const double serverBefore = cpuSeconds(serverPid);
        const Clock::time_point cpuFrom = Clock::now();
        const std::vector<double> cpuRates =
            run.readRates(std::chrono::seconds(options.cpuSeconds));
        const double wall = std::chrono::duration<double>(Clock::now() - cpuFrom).count();
        const double monitorCpu = (cpuSeconds(monitorPid) - monitorBefore) / wall * 100.0;
        const double serverCpu = (cpuSeconds(serverPid) - serverBefore) / wall * 100.0;
        print("cpu_seconds", wall);
        print("cpu_rate", median(cpuRates));
        print("cpu_monitor_pct", monitorCpu);
        print("cpu_xvfb_pct", serverCpu);
        print("cpu_total_pct", monitorCpu + serverCpu);
        if (!measureLatency(run, options)) status = 1;
        print("vmhwm_kib", static_cast<double>(statusKib(monitorPid, "VmHWM")));
        print("vmrss_kib", static_cast<double>(statusKib(monitorPid, "VmRSS")));
    }
    ::rmdir(runtimeDir.c_str());
    return status;
}

int usage() {
    std::fputs(
        "usage: auto_tick_bench [benchmark options]\n"
        "       auto_tick_bench --end-to-end --monitor PATH [--cpu-seconds N] [--changes N]\n"
        "                       [--interval-ms N] [--rate-seconds N]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool endToEnd = false;
    for (int i = 1; i < argc; ++i) endToEnd = endToEnd || std::strcmp(argv[i], "--end-to-end") == 0;
    if (endToEnd) {
        EndToEndOptions options;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--end-to-end") continue;
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            if (arg == "--monitor") {
                options.monitor = value;
                continue;
            }
            const int number = std::atoi(value.c_str());
            if (number < 1) return usage();
            if (arg == "--cpu-seconds")
                options.cpuSeconds = number;
            else if (arg == "--changes")
                options.changes = number;
            else if (arg == "--interval-ms")
                options.intervalMs = number;
            else if (arg == "--rate-seconds")
                options.rateSeconds = number;
            else
                return usage();
        }
        if (options.monitor.empty()) return usage();
        return runEndToEnd(options);
    }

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
