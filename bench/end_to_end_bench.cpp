// The monitor binary as a user runs it: in AUTO against its own Xvfb and a pseudo-terminal,
// one run per screen size. Prints one "name value" line per figure: the rate it shows at each
// size and the rate on the line; at 1920 x 1080 and 3840 x 2160 the CPU time of monitor and
// of Xvfb over a while on a still screen and on one drawn on more often than the program
// ticks, and the delay from a change of the screen to the first frame that moves towards the
// new colour; the peak resident size of monitor; and the rate and CPU with the scan areas of
// a 32767 x 32767 screen on a 1280 x 1024 one. tools/perf makes its table of them.
//
//   end_to_end_bench --monitor PATH [--cpu-seconds N] [--changing-seconds N] [--changes N]
//                    [--interval-ms N] [--rate-seconds N] [--clear-root]

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/line_reader.h"
#include "bench/root_drawer.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/monitor_command.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace {

using namespace monitor::bench;
using namespace monitor::test;
using namespace std::chrono_literals;
using monitor::ControllerRecord;

struct EndToEndOptions {
    std::string monitor;
    int cpuSeconds = 30;
    int changingSeconds = 10;
    int changes = 60;
    int intervalMs = 400;
    int rateSeconds = 5;
    bool clearRoot = false;  // change the screen by clearing the whole root, as before
};

/// One run: the size of its Xvfb, and the size given to --screen when the areas are not the
/// defaults of 1280 x 1024.
struct RunSize {
    ScreenSize server;
    std::optional<ScreenSize> areas;
    std::string name;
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

/// One monitor in AUTO on its own Xvfb and pseudo-terminal.
class MonitorRun {
public:
    MonitorRun(const EndToEndOptions& options, const RunSize& size, const std::string& runtimeDir)
        : m_server(serverOptions(size.server)), m_pty() {
        if (!m_server.ok()) {
            m_error = "Xvfb: " + m_server.error();
            return;
        }
        if (!m_pty.ok()) {
            m_error = m_pty.error();
            return;
        }
        const std::string shown = showRootPicture(m_server.display(), gradientPicture);
        if (!shown.empty()) {
            m_error = shown;
            return;
        }
        m_reader = std::make_unique<LineReader>(m_pty.masterFd(), true);
        std::vector<std::string> argv = monitorArguments(options.monitor, m_pty.slavePath(), "auto");
        argv.emplace_back("--print-rate");
        if (size.areas) {
            argv.emplace_back("--screen");
            argv.push_back(size.areas->text());
        }
        std::vector<std::string> env = monitorEnvironment(m_server.display());
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        m_monitor = std::make_unique<ChildProcess>(argv, env);
        if (!m_monitor->started()) m_error = "cannot start " + options.monitor;
    }
    ~MonitorRun() {
        if (m_monitor) m_monitor->terminate();
    }

    const std::string& error() const { return m_error; }
    const XvfbServer& server() const { return m_server; }
    ChildProcess& monitor() { return *m_monitor; }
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
    std::unique_ptr<ChildProcess> m_monitor;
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

/// The zone rectangles of a run, as the program computes them.
ControllerRecord areasOf(const RunSize& size) {
    ControllerRecord rec;
    monitor::setDefaultAreas(rec);
    if (size.areas)
        monitor::recomputeAreas(rec, std::to_string(size.areas->width),
                                std::to_string(size.areas->height));
    return rec;
}

/// Changes the screen between two colours. By default it fills the rows the program samples,
/// which costs the X server a fraction of a millisecond even at 3840 x 2160; clearing the
/// whole root to a new background takes it several milliseconds there, and ticks that ask
/// for the screen meanwhile wait behind the clear and then see the change at once, which
/// makes the latency look shorter than a change costing nothing would give.
class ScreenChange {
public:
    ScreenChange(const std::string& display, const ControllerRecord& rec, bool clearRoot)
        : m_rows(sampledRows(rec)) {
        if (clearRoot) {
            m_painter = std::make_unique<RootPainter>(display);
            m_error = m_painter->error();
        } else {
            m_drawer = std::make_unique<RootDrawer>(display);
            m_error = m_drawer->error();
        }
    }
    const std::string& error() const { return m_error; }
    /// Returns once the server has drawn the change; false when the display is lost.
    bool show(uint32_t colour) {
        return m_painter ? m_painter->paint(colour) : m_drawer->fill(colour, m_rows);
    }

private:
    std::vector<xcb_rectangle_t> m_rows;
    std::unique_ptr<RootPainter> m_painter;
    std::unique_ptr<RootDrawer> m_drawer;
    std::string m_error;
};

/// Alternates the screen between two colours and measures, for each change, the delay from
/// the moment the server has drawn it to the first frame whose colour is nearer the colour
/// its zone settles at for the new screen colour than the colour it had settled at before.
bool measureLatency(MonitorRun& run, const RunSize& size, const EndToEndOptions& options) {
    constexpr std::array<uint32_t, 2> kColours{kEdgeLeft, kEdgeRight};
    const auto interval = std::chrono::milliseconds(options.intervalMs);
    // The strips' settled colour for each screen colour, per zone: learnt from two changes
    // that are not counted.
    std::array<std::array<std::optional<std::array<int, 3>>, 3>, 2> settled{};
    std::vector<double> delays;
    std::vector<double> drawing;
    int missed = 0;
    const int warmUp = 2;
    ScreenChange screen(run.server().display(), areasOf(size), options.clearRoot);
    if (!screen.error().empty()) {
        std::fprintf(stderr, "end_to_end_bench: %s\n", screen.error().c_str());
        return false;
    }
    for (int change = 0; change < options.changes + warmUp; ++change) {
        const size_t now = static_cast<size_t>(change % 2);
        const size_t before = 1 - now;
        const Clock::time_point start = Clock::now();
        if (!screen.show(kColours[now])) {
            std::fprintf(stderr, "end_to_end_bench: lost the X display\n");
            return false;
        }
        // The server's reply to the request after the drawing: the change is on the screen.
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
        drawing.push_back(std::chrono::duration<double, std::milli>(shown - start).count());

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
        // A frame can only come after the change; one that beat the reply counts as no delay.
        const double ms = std::chrono::duration<double, std::milli>(*moved - shown).count();
        delays.push_back(std::max(ms, 0.0));
    }
    const std::string at = "_" + size.name;
    print("latency_changes" + at, static_cast<double>(delays.size()));
    print("latency_missed" + at, missed);
    print("latency_median_ms" + at, median(delays));
    print("latency_p95_ms" + at, percentile95(delays));
    print("latency_drawing_ms" + at, median(drawing));
    return true;
}

/// The CPU of monitor and of its Xvfb over the time given, in % of one core.
void measureCpu(MonitorRun& run, const std::string& name, int seconds) {
    const int monitorPid = run.monitor().pid();
    const int serverPid = run.server().pid();
    const double monitorBefore = cpuSecondsOf(monitorPid);
    const double serverBefore = cpuSecondsOf(serverPid);
    const Clock::time_point from = Clock::now();
    const std::vector<double> rates = run.readRates(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const double monitorCpu = (cpuSecondsOf(monitorPid) - monitorBefore) / wall * 100.0;
    const double serverCpu = (cpuSecondsOf(serverPid) - serverBefore) / wall * 100.0;
    print(name + "_seconds", wall);
    print(name + "_rate", median(rates));
    print(name + "_monitor_pct", monitorCpu);
    print(name + "_xvfb_pct", serverCpu);
    print(name + "_total_pct", monitorCpu + serverCpu);
}

int runEndToEnd(const EndToEndOptions& options) {
    char runtimeTemplate[] = "/tmp/end-to-end-bench-XXXXXX";
    if (::mkdtemp(runtimeTemplate) == nullptr) {
        std::perror("end_to_end_bench: mkdtemp");
        return 1;
    }
    const std::string runtimeDir = runtimeTemplate;
    int status = 0;
    const auto warmUp = 1500ms;

    std::vector<RunSize> runs;
    for (const ScreenSize& size : kSizes) {
        runs.push_back({size, size.defaultAreas() ? std::nullopt : std::optional(size), size.text()});
    }
    // Areas that reach far past the screen: most grid points lie outside it.
    runs.push_back({{1280, 1024}, ScreenSize{32767, 32767}, "oversize"});

    for (const RunSize& size : runs) {
        MonitorRun run(options, size, runtimeDir);
        if (!run.error().empty()) {
            std::fprintf(stderr, "end_to_end_bench: %s\n", run.error().c_str());
            status = 1;
            break;
        }
        run.readRates(warmUp);
        const int64_t bytesBefore = run.reader().bytes();
        const Clock::time_point from = Clock::now();
        const std::vector<double> rates = run.readRates(std::chrono::seconds(options.rateSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        print("rate_" + size.name, median(rates));
        // The same rate from the line: three frames of five bytes per tick.
        print("line_rate_" + size.name,
              static_cast<double>(run.reader().bytes() - bytesBefore) / 15.0 / seconds);
        if (size.name == "oversize") {
            measureCpu(run, "cpu_oversize", options.changingSeconds);
            continue;
        }
        if (size.server.width == 1280) continue;

        measureCpu(run, "cpu_still_" + size.name, options.cpuSeconds);
        {
            SpotChanger changer(run.server().display());
            measureCpu(run, "cpu_changing_" + size.name, options.changingSeconds);
        }
        if (!measureLatency(run, size, options)) status = 1;
        if (size.server.width != 1920) continue;
        print("vmhwm_kib", static_cast<double>(statusKb(run.monitor().pid(), "VmHWM")));
        print("vmrss_kib", static_cast<double>(statusKb(run.monitor().pid(), "VmRSS")));
    }
    ::rmdir(runtimeDir.c_str());
    return status;
}

int usage(std::FILE* out) {
    std::fputs(
        "usage: end_to_end_bench --monitor PATH [--cpu-seconds N] [--changing-seconds N]\n"
        "                        [--changes N] [--interval-ms N] [--rate-seconds N] [--clear-root]\n"
        "Runs PATH in AUTO on its own virtual screens and prints its figures, one per line.\n"
        "  --cpu-seconds N       CPU on a still screen over N s (default 30)\n"
        "  --changing-seconds N  CPU on a changing screen, and with oversize areas, over N s (10)\n"
        "  --clear-root          change the screen for the latency by clearing the whole root\n",
        out);
    return out == stdout ? 0 : 2;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "end_to_end_bench: %s\n", error.c_str());
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    EndToEndOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(stdout);
        if (arg == "--clear-root") {
            options.clearRoot = true;
            continue;
        }
        int* number = arg == "--cpu-seconds"        ? &options.cpuSeconds
                      : arg == "--changing-seconds" ? &options.changingSeconds
                      : arg == "--changes"          ? &options.changes
                      : arg == "--interval-ms"  ? &options.intervalMs
                      : arg == "--rate-seconds" ? &options.rateSeconds
                                                : nullptr;
        if (number == nullptr && arg != "--monitor") return fail("unknown option " + arg);
        if (i + 1 >= argc) return fail(arg + " needs a value");
        const std::string value = argv[++i];
        if (number == nullptr) {
            options.monitor = value;
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || n < 1 || n > 100'000)
            return fail(arg + " wants a whole number from 1 to 100000, not " + value);
        *number = static_cast<int>(n);
    }
    if (options.monitor.empty()) return usage(stderr);
    return runEndToEnd(options);
}
