// The monitor binary paced by its own 25 ms timer on its own event loop, measured from
// inside and out. Each build given runs in AUTO on a private Xvfb with --measure, which keeps
// the wall and CPU time of every tick; from outside, the CPU of every thread of the program
// and of the X server comes from the scheduler's account (/proc/PID/task/*/schedstat).
// Phases, each of the same length, on the same server: a still screen; then, redrawn every
// 10 ms, a 20 x 20 spot where the left zone samples ("changing"), such a spot in every zone
// ("spots"), and the whole screen ("full"). After the builds, with no program running: the
// floors (the least three frames every 25 ms cost, from a plain sleeping loop and from a Qt
// window's timer: bench/pace_floor.cpp), the reference capture (below) with each drawing,
// each drawing alone, and one X round trip at a time at 40 a second from idle (and back to
// back, labelled so). Each size ends with the ratios side by side: the still screen against
// the Qt floor, and every drawing against the reference capture under the same drawing.
//
// The reference capture reads what the AUTO tick samples the way a plain X client would: at
// every 25 ms, one GetImage per sampled row of each zone (one pixel high, the zone's width),
// all sent before the first reply is read, then every 25th pixel of each row summed.
//
// Rounds are interleaved: every round runs every size, and in it every build, their order
// turned round from one round to the next. Prints one "name value" line per figure, name
// being label.size.phase.figure; tools/perf makes its tables of them.
//
//   paced_bench --monitor [LABEL=]PATH [--monitor ...] [--seconds N] [--rounds N]
//               [--size WxH ...]

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/line_reader.h"
#include "bench/root_drawer.h"
#include "engine/controller_record.h"
#include "engine/scan_areas.h"
#include "sampling/x11/xcb_ptr.h"
#include "tests/support/child_process.h"
#include "tests/support/monitor_command.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/x_connection.h"
#include "tests/support/xvfb_server.h"

namespace {

using namespace monitor::bench;
using namespace monitor::test;
using namespace std::chrono_literals;
using monitor::ControllerRecord;
using monitor::XcbPtr;

struct Build {
    std::string label;
    std::string path;
};

struct PacedOptions {
    std::vector<Build> builds;
    std::vector<ScreenSize> sizes{{1920, 1080}, {3840, 2160}};
    int seconds = 20;
    int rounds = 1;
};

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::max<size_t>(rank, 1) - 1];
}

// Every figure printed in this round, for the ratios.
std::map<std::string, double> g_figures;

void print(const std::string& name, double value) {
    std::printf("%s %.4f\n", name.c_str(), value);
    std::fflush(stdout);
    g_figures[name] = value;
}

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

/// The CPU of every thread of some processes over a while: threads that came meanwhile count
/// from nothing, threads that went are left out.
class ThreadCpu {
public:
    void add(const std::string& process, pid_t pid) { m_processes.push_back({process, pid, {}}); }
    void start() {
        for (Process& p : m_processes) {
            p.before.clear();
            for (const ThreadTime& t : threadTimes(p.pid)) p.before[t.tid] = t.nanoseconds;
        }
        m_from = nowNanoseconds();
    }
    /// One line per process and per thread name (threads of one name summed), in % of one
    /// core, each under prefix; returns the processes' totals by name.
    std::map<std::string, double> print(const std::string& prefix) const {
        const double wall = static_cast<double>(nowNanoseconds() - m_from);
        std::map<std::string, double> totals;
        for (const Process& p : m_processes) {
            std::map<std::string, double> byName;
            double total = 0;
            for (const ThreadTime& t : threadTimes(p.pid)) {
                const auto before = p.before.find(t.tid);
                const int64_t used =
                    t.nanoseconds - (before == p.before.end() ? 0 : before->second);
                std::string name = t.name;
                std::replace(name.begin(), name.end(), ' ', '_');
                byName[name] += static_cast<double>(used) / wall * 100.0;
                total += static_cast<double>(used) / wall * 100.0;
            }
            ::print(prefix + "cpu_pct." + p.name, total);
            for (const auto& [name, pct] : byName)
                ::print(prefix + "thread_pct." + p.name + "." + name, pct);
            totals[p.name] = total;
        }
        return totals;
    }

private:
    struct Process {
        std::string name;
        pid_t pid;
        std::map<pid_t, int64_t> before;
    };
    std::vector<Process> m_processes;
    int64_t m_from = 0;
};

/// The program's own record of its ticks (--measure): the AUTO ticks that began within
/// [from, to].
struct TickFigures {
    int ticks = 0;
    double wallMedianUs = NAN;
    double wallP95Us = NAN;
    double cpuMedianUs = NAN;
    double cpuMeanUs = NAN;
    double betweenMeanUs = NAN;  // the window thread's CPU from one tick's end to the next start
};

TickFigures readTicks(const std::string& file, int64_t from, int64_t to) {
    std::ifstream in(file);
    std::string word;
    int64_t start = 0, end = 0, cpuStart = 0, cpuEnd = 0;
    int mode = 0;
    std::vector<double> wall, cpu, between;
    int64_t lastCpuEnd = -1;  // none: the tick before was not counted
    while (in >> word >> start >> end >> cpuStart >> cpuEnd >> mode) {
        if (word != "tick" || start < from || start > to || mode != monitor::kModeAuto) {
            lastCpuEnd = -1;
            continue;
        }
        wall.push_back(static_cast<double>(end - start) / 1e3);
        cpu.push_back(static_cast<double>(cpuEnd - cpuStart) / 1e3);
        if (lastCpuEnd >= 0) between.push_back(static_cast<double>(cpuStart - lastCpuEnd) / 1e3);
        lastCpuEnd = cpuEnd;
    }
    TickFigures f;
    f.ticks = static_cast<int>(wall.size());
    f.wallMedianUs = median(wall);
    f.wallP95Us = percentile(wall, 0.95);
    f.cpuMedianUs = median(cpu);
    auto mean = [](const std::vector<double>& v) -> double {
        if (v.empty()) return NAN;
        double sum = 0;
        for (double x : v) sum += x;
        return sum / static_cast<double>(v.size());
    };
    f.cpuMeanUs = mean(cpu);
    f.betweenMeanUs = mean(between);
    return f;
}

/// The zone rectangles the program computes for --screen of this size.
ControllerRecord areasOf(const ScreenSize& size) {
    ControllerRecord rec;
    monitor::setDefaultAreas(rec);
    monitor::recomputeAreas(rec, std::to_string(size.width), std::to_string(size.height));
    return rec;
}

/// A 20 x 20 square centred on the middle grid point of zone z, inside the screen.
xcb_rectangle_t spotIn(const ControllerRecord& rec, size_t z) {
    const int columns = (rec.areaX2[z] - rec.areaX1[z]) / monitor::kAutoXStep;
    const int rows = (rec.areaY2[z] - rec.areaY1[z]) / monitor::kAutoYStep;
    const int x = rec.areaX1[z] + columns / 2 * monitor::kAutoXStep;
    const int y = rec.areaY1[z] + rows / 2 * monitor::kAutoYStep;
    return {static_cast<int16_t>(std::max(x - 10, 0)), static_cast<int16_t>(std::max(y - 10, 0)),
            20, 20};
}

/// The drawings the changing phases run under, by phase name.
struct Drawing {
    const char* phase;
    std::vector<xcb_rectangle_t> spots;
};

std::vector<Drawing> drawingsFor(const ScreenSize& size) {
    const ControllerRecord rec = areasOf(size);
    return {
        {"changing", {spotIn(rec, 0)}},
        {"spots", {spotIn(rec, 0), spotIn(rec, 1), spotIn(rec, 2)}},
        {"full", {{0, 0, static_cast<uint16_t>(size.width), static_cast<uint16_t>(size.height)}}},
    };
}

/// The reference capture, on a thread of its own paced at 25 ms; its thread's id is known
/// once it runs, so that its CPU can be read.
class ReferenceCapture {
public:
    ReferenceCapture(const std::string& display, const ControllerRecord& rec)
        : m_rows(sampledRows(rec)) {
        m_thread = std::thread([this, display] { run(display); });
        while (m_tid == 0) std::this_thread::sleep_for(1ms);
    }
    ~ReferenceCapture() {
        m_stop = true;
        m_thread.join();
    }
    ReferenceCapture(const ReferenceCapture&) = delete;
    ReferenceCapture& operator=(const ReferenceCapture&) = delete;

    pid_t tid() const { return m_tid; }
    bool failed() const { return m_failed; }

private:
    void run(const std::string& display) {
        const XConnection connection(display);
        xcb_connection_t* c = connection.get();
        m_tid = ::gettid();
        if (!connection.ok()) {
            m_failed = true;
            return;
        }
        const xcb_window_t root = connection.root();
        std::vector<xcb_get_image_cookie_t> cookies(m_rows.size());
        Clock::time_point next = Clock::now();
        uint64_t sum = 0;
        while (!m_stop) {
            for (size_t i = 0; i < m_rows.size(); ++i) {
                const xcb_rectangle_t& r = m_rows[i];
                cookies[i] =
                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, r.x, r.y, r.width, 1, ~0u);
            }
            for (const xcb_get_image_cookie_t& cookie : cookies) {
                const XcbPtr<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, nullptr));
                if (!reply) {
                    m_failed = true;
                    continue;
                }
                const auto* pixels =
                    reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply.get()));
                const int n = xcb_get_image_data_length(reply.get()) / 4;
                for (int x = 0; x < n; x += monitor::kAutoXStep) sum += pixels[x];
            }
            next += 25ms;
            std::this_thread::sleep_until(next);
        }
        m_sum = sum;
    }

    std::vector<xcb_rectangle_t> m_rows;
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_failed{false};
    uint64_t m_sum = 0;
    std::thread m_thread;
};

/// One bare round trip (GetInputFocus) at a time: paced at 40 a second, from an idle
/// server, and back to back; the medians, in µs.
void measureRoundTrip(const std::string& display, const std::string& prefix, int seconds) {
    const XConnection connection(display);
    if (!connection.ok()) return;
    auto once = [&connection] {
        const Clock::time_point t = Clock::now();
        connection.sync();
        return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
    };
    std::vector<double> paced;
    Clock::time_point next = Clock::now();
    for (int i = 0; i < seconds * 40; ++i) {
        next += 25ms;
        std::this_thread::sleep_until(next);
        paced.push_back(once());
    }
    std::vector<double> backToBack;
    for (int i = 0; i < 2000; ++i) backToBack.push_back(once());
    print(prefix + "round_trip_paced_us", median(paced));
    print(prefix + "round_trip_paced_p95_us", percentile(paced, 0.95));
    print(prefix + "round_trip_back_to_back_us", median(backToBack));
}

/// The span of one phase on the monotonic clock, in nanoseconds.
struct PhaseSpan {
    int64_t from = 0;
    int64_t to = 0;
};

/// One phase of a program sending on reader's line, for options.seconds: the CPU of every
/// process in cpu (the program's name first, then "xvfb"), the two together as "both", and
/// the ticks per second on the line, each under prefix.
PhaseSpan measurePhase(const PacedOptions& options, ThreadCpu& cpu, const std::string& program,
                       const LineReader& reader, const std::string& prefix) {
    const int64_t from = nowNanoseconds();
    cpu.start();
    const int64_t bytesBefore = reader.bytes();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    const int64_t to = nowNanoseconds();
    const std::map<std::string, double> totals = cpu.print(prefix);
    print(prefix + "cpu_pct.both", totals.at(program) + totals.at("xvfb"));
    print(prefix + "line_rate", static_cast<double>(reader.bytes() - bytesBefore) / 15.0 /
                                    (static_cast<double>(to - from) / 1e9));
    return {from, to};
}

/// One build in AUTO on the server: still, then changing. False when it could not run.
bool measureBuild(const PacedOptions& options, const Build& build, const XvfbServer& server,
                  const ScreenSize& size, const std::string& runtimeDir) {
    PseudoTerminal pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "paced_bench: %s\n", pty.error().c_str());
        return false;
    }
    // The controller's side drains in batches: a device on a serial port wakes no process.
    LineReader reader(pty.masterFd(), false, LineReader::Drain::Batched);
    const std::string ticks = runtimeDir + "/ticks-" + build.label;
    std::vector<std::string> argv = monitorArguments(build.path, pty.slavePath(), "auto");
    for (const std::string& a :
         {std::string("--screen"), size.text(), std::string("--measure"), ticks})
        argv.push_back(a);
    std::vector<std::string> env = monitorEnvironment(server.display());
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    ChildProcess program(argv, env);
    if (!program.started()) {
        std::fprintf(stderr, "paced_bench: cannot start %s\n", build.path.c_str());
        return false;
    }
    std::this_thread::sleep_for(2s);
    if (program.waitFor(0ms)) {
        program.drain();
        std::fprintf(stderr, "paced_bench: %s ended: %s\n", build.path.c_str(),
                     program.err().c_str());
        return false;
    }
    ThreadCpu cpu;
    cpu.add("monitor", program.pid());
    cpu.add("xvfb", server.pid());
    const std::string at = build.label + "." + size.text() + ".";
    std::vector<Drawing> phases = drawingsFor(size);
    phases.insert(phases.begin(), Drawing{"still", {}});
    for (const Drawing& drawing : phases) {
        std::unique_ptr<SpotChanger> spot;
        if (!drawing.spots.empty()) {
            spot = std::make_unique<SpotChanger>(server.display(), drawing.spots);
            std::this_thread::sleep_for(200ms);
        }
        const std::string prefix = at + drawing.phase + ".";
        const PhaseSpan span = measurePhase(options, cpu, "monitor", reader, prefix);
        // The last batch of ticks is written within half a second.
        std::this_thread::sleep_for(600ms);
        const TickFigures f = readTicks(ticks, span.from, span.to);
        print(prefix + "ticks", f.ticks);
        print(prefix + "tick_wall_median_us", f.wallMedianUs);
        print(prefix + "tick_wall_p95_us", f.wallP95Us);
        print(prefix + "tick_cpu_median_us", f.cpuMedianUs);
        print(prefix + "tick_cpu_mean_us", f.cpuMeanUs);
        print(prefix + "between_cpu_mean_us", f.betweenMeanUs);
    }
    program.terminate();
    ::unlink(ticks.c_str());
    return true;
}

/// With no program on the server, the least three frames every 25 ms cost, on a pty drained
/// as the program's is: from a plain sleeping loop, and from a Qt window's timer on the
/// server. False when a floor could not run.
bool measureFloors(const PacedOptions& options, const XvfbServer& server, const ScreenSize& size) {
    for (const char* kind : {"plain", "qt"}) {
        PseudoTerminal pty;
        if (!pty.ok()) {
            std::fprintf(stderr, "paced_bench: %s\n", pty.error().c_str());
            return false;
        }
        LineReader reader(pty.masterFd(), false, LineReader::Drain::Batched);
        ChildProcess floor({PACE_FLOOR_BINARY, kind, pty.slavePath()},
                           monitorEnvironment(server.display()));
        std::this_thread::sleep_for(1s);
        if (!floor.started() || floor.waitFor(0ms)) {
            floor.drain();
            std::fprintf(stderr, "paced_bench: the %s floor did not run: %s\n", kind,
                         floor.err().c_str());
            return false;
        }
        ThreadCpu cpu;
        cpu.add("floor", floor.pid());
        cpu.add("xvfb", server.pid());
        measurePhase(options, cpu, "floor", reader, "floor." + size.text() + "." + kind + ".");
        floor.terminate();
    }
    return true;
}

/// With no program on the server: the reference capture with the spot, the spot alone, and
/// the round trip.
bool measureReference(const PacedOptions& options, const XvfbServer& server,
                      const ScreenSize& size) {
    const std::string at = "reference." + size.text() + ".";
    for (const Drawing& drawing : drawingsFor(size)) {
        std::this_thread::sleep_for(300ms);
        SpotChanger spot(server.display(), drawing.spots);
        ReferenceCapture reference(server.display(), areasOf(size));
        std::this_thread::sleep_for(500ms);
        ThreadCpu cpu;
        cpu.add("capture", reference.tid());
        cpu.add("xvfb", server.pid());
        cpu.start();
        std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
        const std::string prefix = at + drawing.phase + ".";
        const std::map<std::string, double> totals = cpu.print(prefix);
        print(prefix + "cpu_pct.both", totals.at("capture") + totals.at("xvfb"));
        if (reference.failed()) {
            std::fprintf(stderr, "paced_bench: the reference capture lost its replies\n");
            return false;
        }
    }
    for (const Drawing& drawing : drawingsFor(size)) {
        SpotChanger spot(server.display(), drawing.spots);
        std::this_thread::sleep_for(200ms);
        ThreadCpu cpu;
        cpu.add("xvfb", server.pid());
        cpu.start();
        std::this_thread::sleep_for(std::chrono::seconds(std::max(options.seconds / 2, 1)));
        // The one-zone spot keeps the name it has always had.
        const std::string name = std::string(drawing.phase) == "changing" ? "spot" : drawing.phase;
        cpu.print(name + "." + size.text() + ".alone.");
    }
    std::this_thread::sleep_for(300ms);
    measureRoundTrip(server.display(), "idle." + size.text() + ".", std::min(options.seconds, 5));
    return true;
}

/// The figure, or NAN when it was not measured.
double figure(const std::string& name) {
    const auto found = g_figures.find(name);
    return found == g_figures.end() ? NAN : found->second;
}

/// Side by side for each build, all from this round: the still screen against the Qt floor
/// (program + Xvfb over floor + Xvfb, and the difference in % of a core), and each drawing
/// against the reference capture under it, with and without the server's cost of drawing.
void printRatios(const PacedOptions& options, const ScreenSize& size) {
    const std::string s = size.text();
    for (const Build& build : options.builds) {
        const std::string at = "ratio." + build.label + "." + s + ".";
        const double still = figure(build.label + "." + s + ".still.cpu_pct.both");
        const double qt = figure("floor." + s + ".qt.cpu_pct.both");
        print(at + "still_over_qt_floor", still / qt);
        print(at + "still_above_qt_floor_pct", still - qt);
        for (const Drawing& drawing : drawingsFor(size)) {
            const std::string phase = drawing.phase;
            const double ours = figure(build.label + "." + s + "." + phase + ".cpu_pct.both");
            const double reference = figure("reference." + s + "." + phase + ".cpu_pct.both");
            const double alone =
                figure((phase == "changing" ? "spot" : phase) + "." + s + ".alone.cpu_pct.xvfb");
            print(at + phase + "_over_reference", ours / reference);
            print(at + phase + "_over_reference_without_drawing",
                  (ours - alone) / (reference - alone));
        }
    }
    g_figures.clear();
}

int runPaced(PacedOptions& options) {
    char runtimeTemplate[] = "/tmp/paced-bench-XXXXXX";
    if (::mkdtemp(runtimeTemplate) == nullptr) {
        std::perror("paced_bench: mkdtemp");
        return 1;
    }
    const std::string runtimeDir = runtimeTemplate;
    int status = 0;
    for (int round = 0; round < options.rounds && status == 0; ++round) {
        std::fprintf(stderr, "paced_bench: round %d of %d\n", round + 1, options.rounds);
        for (const ScreenSize& size : options.sizes) {
            XvfbServer::Options o;
            o.width = size.width;
            o.height = size.height;
            XvfbServer server(o);
            const std::string shown =
                server.ok() ? showRootPicture(server.display(), gradientPicture) : server.error();
            if (!shown.empty()) {
                std::fprintf(stderr, "paced_bench: Xvfb: %s\n", shown.c_str());
                status = 1;
                break;
            }
            for (const Build& build : options.builds) {
                if (!measureBuild(options, build, server, size, runtimeDir)) status = 1;
            }
            if (!measureFloors(options, server, size)) status = 1;
            if (!measureReference(options, server, size)) status = 1;
            printRatios(options, size);
        }
        // The next round runs the builds the other way round.
        std::reverse(options.builds.begin(), options.builds.end());
    }
    ::rmdir(runtimeDir.c_str());
    return status;
}

int usage(std::FILE* out) {
    std::fputs(
        "usage: paced_bench --monitor [LABEL=]PATH [--monitor ...] [--seconds N] [--rounds N]\n"
        "                   [--size WxH ...]\n"
        "Runs each monitor in AUTO on its own virtual screen, paced by its own timer, and the\n"
        "reference capture on the same screen; prints one figure per line.\n"
        "  --seconds N  length of each phase (default 20)\n"
        "  --rounds N   interleaved rounds (default 1)\n"
        "  --size WxH   a screen size (default 1920x1080 and 3840x2160)\n",
        out);
    return out == stdout ? 0 : 2;
}

int fail(const std::string& error) {
    std::fprintf(stderr, "paced_bench: %s\n", error.c_str());
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    PacedOptions options;
    bool sizesGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return usage(stdout);
        if (arg != "--monitor" && arg != "--seconds" && arg != "--rounds" && arg != "--size")
            return fail("unknown option " + arg);
        if (i + 1 >= argc) return fail(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--monitor") {
            const size_t equals = value.find('=');
            Build b{equals == std::string::npos ? "monitor" : value.substr(0, equals),
                    equals == std::string::npos ? value : value.substr(equals + 1)};
            for (const Build& other : options.builds) {
                if (other.label == b.label) return fail("two builds labelled " + b.label);
            }
            options.builds.push_back(b);
            continue;
        }
        if (arg == "--size") {
            int w = 0, h = 0;
            char x = 0;
            std::istringstream in(value);
            if (!(in >> w >> x >> h) || x != 'x' || w < 64 || h < 64 || w > 8192 || h > 8192)
                return fail("bad size " + value);
            if (!sizesGiven) options.sizes.clear();
            sizesGiven = true;
            options.sizes.push_back({w, h});
            continue;
        }
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || n < 1 || n > 3600)
            return fail(arg + " wants a whole number from 1 to 3600, not " + value);
        (arg == "--seconds" ? options.seconds : options.rounds) = static_cast<int>(n);
    }
    if (options.builds.empty()) return usage(stderr);
    return runPaced(options);
}
