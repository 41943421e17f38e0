// The monitor binary as a user runs it: in AUTO against its own Xvfb and a pseudo-terminal,
// one run per screen size. Prints one "name value" line per figure: the rate it shows at each
// size and the rate on the line, the CPU time of monitor and of Xvfb over a while at
// 1920 x 1080, the delay from a repainted root window to the first frame that moves towards
// the new colour, and the peak resident size of monitor. tools/perf makes its table of them.
//
//   end_to_end_bench --monitor PATH [--cpu-seconds N] [--changes N] [--interval-ms N]
//                    [--rate-seconds N]

#include <unistd.h>

#include <algorithm>
#include <array>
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
        const std::string shown = showRootPicture(m_server.display(), gradientPicture);
        if (!shown.empty()) {
            m_error = shown;
            return;
        }
        m_reader = std::make_unique<LineReader>(m_pty.masterFd(), true);
        std::vector<std::string> argv = monitorArguments(options.monitor, m_pty.slavePath(), "auto");
        argv.emplace_back("--print-rate");
        if (!size.defaultAreas()) {
            argv.emplace_back("--screen");
            argv.push_back(size.text());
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

/// Alternates the root window between two colours and measures, for each change, the delay
/// to the first frame whose colour is nearer the colour its zone settles at for the new
/// screen colour than the colour it had settled at before.
bool measureLatency(MonitorRun& run, const EndToEndOptions& options) {
    constexpr std::array<uint32_t, 2> kColours{kEdgeLeft, kEdgeRight};
    const auto interval = std::chrono::milliseconds(options.intervalMs);
    // The strips' settled colour for each screen colour, per zone: learnt from two changes
    // that are not counted.
    std::array<std::array<std::optional<std::array<int, 3>>, 3>, 2> settled{};
    std::vector<double> delays;
    int missed = 0;
    const int warmUp = 2;
    RootPainter painter(run.server().display());
    if (!painter.error().empty()) {
        std::fprintf(stderr, "end_to_end_bench: %s\n", painter.error().c_str());
        return false;
    }
    for (int change = 0; change < options.changes + warmUp; ++change) {
        const size_t now = static_cast<size_t>(change % 2);
        const size_t before = 1 - now;
        const Clock::time_point start = Clock::now();
        if (!painter.paint(kColours[now])) {
            std::fprintf(stderr, "end_to_end_bench: lost the X display\n");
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
    char runtimeTemplate[] = "/tmp/end-to-end-bench-XXXXXX";
    if (::mkdtemp(runtimeTemplate) == nullptr) {
        std::perror("end_to_end_bench: mkdtemp");
        return 1;
    }
    const std::string runtimeDir = runtimeTemplate;
    int status = 0;
    const auto warmUp = 1500ms;

    for (const ScreenSize& size : kSizes) {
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
        print("rate_" + size.text(), median(rates));
        // The same rate from the line: three frames of five bytes per tick.
        print("line_rate_" + size.text(),
              static_cast<double>(run.reader().bytes() - bytesBefore) / 15.0 / seconds);
        if (size.width != 1920) continue;

        const int monitorPid = run.monitor().pid();
        const int serverPid = run.server().pid();
        const double monitorBefore = cpuSecondsOf(monitorPid);
        const double serverBefore = cpuSecondsOf(serverPid);
        const Clock::time_point cpuFrom = Clock::now();
        const std::vector<double> cpuRates =
            run.readRates(std::chrono::seconds(options.cpuSeconds));
        const double wall = std::chrono::duration<double>(Clock::now() - cpuFrom).count();
        const double monitorCpu = (cpuSecondsOf(monitorPid) - monitorBefore) / wall * 100.0;
        const double serverCpu = (cpuSecondsOf(serverPid) - serverBefore) / wall * 100.0;
        print("cpu_seconds", wall);
        print("cpu_rate", median(cpuRates));
        print("cpu_monitor_pct", monitorCpu);
        print("cpu_xvfb_pct", serverCpu);
        print("cpu_total_pct", monitorCpu + serverCpu);
        if (!measureLatency(run, options)) status = 1;
        print("vmhwm_kib", static_cast<double>(statusKb(monitorPid, "VmHWM")));
        print("vmrss_kib", static_cast<double>(statusKb(monitorPid, "VmRSS")));
    }
    ::rmdir(runtimeDir.c_str());
    return status;
}

int usage(std::FILE* out) {
    std::fputs(
        "usage: end_to_end_bench --monitor PATH [--cpu-seconds N] [--changes N]\n"
        "                        [--interval-ms N] [--rate-seconds N]\n"
        "Runs PATH in AUTO on its own virtual screens and prints its figures, one per line.\n",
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
        int* number = arg == "--cpu-seconds"    ? &options.cpuSeconds
                      : arg == "--changes"      ? &options.changes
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
