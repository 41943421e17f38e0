// AUTO through the desktop portal on a private headless GNOME desktop (mutter rendering in
// software, 1280 x 720): what a tick costs when its reads come from a PipeWire frame in
// memory, how many frames come, the CPU of the program and of the desktop (every thread of
// the compositor, PipeWire and WirePlumber) at 40, 20 and 10 frames a second while the screen
// changes all the time, the handshake with and without the dialog, and the delay from a
// change on the screen to the first frame moving towards it. Prints one "name value" line per
// figure.
//
// The in-process figures come from the program's own pieces in this process
// (PortalScreenCapture, AreaSampler, Controller, SerialLink on a pseudo-terminal, the 25 ms
// tick and the 5 s renewal on Qt's event loop); the monitor binary is measured beside them
// at each rate (--frame-rate), with the latency.
//
//   portal_bench [--seconds N] [--changes N]

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/qt_event_loop.h"
#include "bench/line_reader.h"
#include "engine/controller.h"
#include "engine/controller_record.h"
#include "engine/random_fade.h"
#include "engine/scan_areas.h"
#include "link/serial_link.h"
#include "sampling/area_sampler.h"
#include "sampling/portal/portal_screen_capture.h"
#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/port_fakes.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/wayland_desktop.h"

namespace {

using namespace monitor::bench;
using namespace monitor::test;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Where the GNOME portal's dialog puts the monitor's row and "Share" on a 1280 x 720 monitor.
constexpr double kMonitorRowX = 640, kMonitorRowY = 385;
constexpr double kShareX = 852, kShareY = 232;

void print(const char* name, double value) {
    std::printf("%s %.3f\n", name, value);
    std::fflush(stdout);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The CPU of every thread of the desktop's parts that a stream costs: the compositor (which
/// renders through a pool of llvmpipe threads), PipeWire and WirePlumber.
class DesktopCpu {
public:
    explicit DesktopCpu(const WaylandDesktop& desktop) {
        for (const char* part : kParts) {
            const pid_t pid = desktop.pidOf(part);
            m_parts.push_back({part, pid, allThreadsNanoseconds(pid)});
        }
    }
    /// One line per part, "cpu_<part>_pct<tag>", in % of one core over wallNs.
    void print(const std::string& tag, double wallNs) const {
        for (const Part& p : m_parts) {
            const double used = static_cast<double>(allThreadsNanoseconds(p.pid) - p.before);
            ::print(("cpu_" + p.name + "_pct" + tag).c_str(), 100.0 * used / wallNs);
        }
    }

private:
    static constexpr const char* kParts[] = {"mutter", "pipewire", "wireplumber"};
    struct Part {
        std::string name;
        pid_t pid;
        int64_t before;
    };
    std::vector<Part> m_parts;
};

/// Runs the event loop for a while.
void runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

/// The screen changing every cycleMs (faster than mutter's 60 Hz: every frame is new), or
/// every cycleMs to cycleMs + 24 ms with spread.
std::unique_ptr<ChildProcess> showPicture(const WaylandDesktop& desktop, int cycleMs,
                                          bool spread = false) {
    std::vector<std::string> argv{WAYLAND_PICTURE_BINARY, "--cycle", std::to_string(cycleMs)};
    if (spread) argv.emplace_back("--spread");
    auto picture = std::make_unique<ChildProcess>(argv, desktop.environment());
    if (!picture->readLine(10s)) {
        std::fprintf(stderr, "portal_bench: the picture did not show: %s\n",
                     picture->err().c_str());
        return nullptr;
    }
    return picture;
}

/// The first share: the dialog, pressed as a person would, and the token kept.
bool firstShare(const WaylandDesktop& desktop) {
    DesktopHands hands;
    if (!hands.ok()) {
        std::fprintf(stderr, "portal_bench: %s\n", hands.error().c_str());
        return false;
    }
    monitor::PortalScreenCapture capture({});
    const Clock::time_point start = Clock::now();
    capture.acquire();
    const auto dialog = [&](const monitor::PipeWireStream::Frame& f) {
        const monitor::PixelColour c = f.at(640, 470);
        return c != monitor::kReadFailed && (c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 &&
               ((c >> 16) & 0xFF) > 200;
    };
    if (!hands.waitForScreen(dialog, 10s)) {
        hands.saveScreen("/tmp/portal-bench-no-dialog.png");
        std::fprintf(stderr, "portal_bench: no dialog came: %s\n", capture.problem().c_str());
        return false;
    }
    hands.click(kMonitorRowX, kMonitorRowY);
    spinUntil([] { return false; }, 300ms);
    hands.click(kShareX, kShareY);
    if (!spinUntil([&] { return capture.hasFrame(); }, 10s)) {
        std::fprintf(stderr, "portal_bench: no frame after the dialog: %s\n",
                     capture.problem().c_str());
        return false;
    }
    print("first_start_with_dialog_ms", msSince(start));
    struct stat token {};
    return ::stat(desktop.tokenPath().c_str(), &token) == 0;
}

/// The program's pieces in this process, asking for maxFramerate, for the time given.
bool measureInProcess(const WaylandDesktop& desktop, int maxFramerate, std::chrono::seconds time) {
    const std::string tag = "_" + std::to_string(maxFramerate) + "fps";
    PseudoTerminal pty;
    if (!pty.ok()) return false;
    LineReader reader(pty.masterFd(), false, LineReader::Drain::Batched);
    monitor::PortalScreenCapture::Options options;
    options.maxFramerate = maxFramerate;
    monitor::PortalScreenCapture capture(options);
    const Clock::time_point start = Clock::now();
    capture.acquire();
    if (!spinUntil([&] { return capture.hasFrame(); }, 5s)) {
        std::fprintf(stderr, "portal_bench: no frame with the token: %s\n",
                     capture.problem().c_str());
        return false;
    }
    print(("start_with_token_to_first_frame_ms" + tag).c_str(), msSince(start));

    monitor::ControllerRecord rec;
    FakePanel panel;
    monitor::QtEventLoop loop;
    monitor::AreaSampler sampler(capture, panel, loop);
    monitor::SerialLink link(QString::fromStdString(pty.slavePath()));
    monitor::ClockSeededRandom random;
    monitor::Controller controller(rec, panel, link, sampler, random);
    if (!controller.start()) return false;
    monitor::setDefaultAreas(rec);
    (void)monitor::recomputeAreas(rec, std::to_string(kWidth), std::to_string(kHeight));
    controller.cmdAuto();

    std::vector<double> ticks;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(25);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point t = Clock::now();
        (void)controller.tick();
        ticks.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    });
    QTimer renew;
    renew.setInterval(5000);
    QObject::connect(&renew, &QTimer::timeout, [&] { capture.renew(); });
    runFor(1000ms);  // settle
    const uint64_t framesBefore = capture.stream().framesReceived();
    const int64_t selfBefore = allThreadsNanoseconds(::getpid());
    const DesktopCpu desktopCpu(desktop);
    const Clock::time_point from = Clock::now();
    tick.start();
    renew.start();
    runFor(time);
    tick.stop();
    renew.stop();
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
    const int64_t selfNs = allThreadsNanoseconds(::getpid()) - selfBefore;
    const uint64_t frames = capture.stream().framesReceived() - framesBefore;
    if (maxFramerate == 40) {
        // ON as the window sets it: nothing reads, the stream rests; then AUTO again, and the
        // time to the first frame drawn after it.
        controller.cmdON();
        capture.setReading(false);
        runFor(500ms);
        const DesktopCpu resting(desktop);
        const uint64_t restingFrames = capture.stream().framesReceived();
        const Clock::time_point restFrom = Clock::now();
        runFor(time);
        const double restNs =
            std::chrono::duration<double, std::nano>(Clock::now() - restFrom).count();
        resting.print("_resting" + tag, restNs);
        print(("frames_resting" + tag).c_str(),
              static_cast<double>(capture.stream().framesReceived() - restingFrames));
        const Clock::time_point resumed = Clock::now();
        controller.cmdAuto();
        capture.setReading(true);
        if (spinUntil([&] { return capture.hasFrame(); }, 5s))
            print(("first_frame_after_auto_ms" + tag).c_str(), msSince(resumed));
    }
    controller.stop();
    capture.release();

    print(("tick_median_us" + tag).c_str(), percentile(ticks, 0.5));
    print(("tick_p95_us" + tag).c_str(), percentile(ticks, 0.95));
    print(("ticks_per_s" + tag).c_str(), static_cast<double>(ticks.size()) / (wallNs / 1e9));
    print(("frames_per_s" + tag).c_str(), static_cast<double>(frames) / (wallNs / 1e9));
    print(("cpu_program_pct" + tag).c_str(), 100.0 * static_cast<double>(selfNs) / wallNs);
    desktopCpu.print(tag, wallNs);
    return true;
}

double distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    double sum = 0;
    for (size_t i = 0; i < 3; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

/// The monitor binary asking for frameRate: its CPU and the desktop's while the screen changes
/// all the time, then the delay from each of a series of changes to the first frame moving
/// towards it.
bool measureProgram(const WaylandDesktop& desktop, int frameRate, std::chrono::seconds time,
                    int changes) {
    const std::string tag = "_" + std::to_string(frameRate) + "fps";
    PseudoTerminal pty;
    if (!pty.ok()) return false;
    LineReader reader(pty.masterFd(), true);
    std::unique_ptr<ChildProcess> picture = showPicture(desktop, 10);
    if (!picture) return false;
    ChildProcess monitor(
        {MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "auto", "--no-dialog", "--capture",
         "portal", "--screen", std::to_string(kWidth) + "x" + std::to_string(kHeight),
         "--frame-rate", std::to_string(frameRate)},
        desktop.environment());
    std::this_thread::sleep_for(1500ms);
    monitor.drain();
    const double monitorBefore = static_cast<double>(allThreadsNanoseconds(monitor.pid()));
    const DesktopCpu desktopCpu(desktop);
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(time);
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
    print(("cpu_monitor_pct" + tag).c_str(),
          100.0 * (static_cast<double>(allThreadsNanoseconds(monitor.pid())) - monitorBefore) /
              wallNs);
    desktopCpu.print("_with_monitor" + tag, wallNs);
    if (frameRate == 40)
        print("vmhwm_kib_monitor", static_cast<double>(statusKb(monitor.pid(), "VmHWM")));
    picture->terminate();

    // Latency: whole-screen changes about 400 ms apart.
    picture = showPicture(desktop, 400, true);
    if (!picture) return false;
    std::vector<Clock::time_point> shownAt;
    const int warmUp = 2;
    while (static_cast<int>(shownAt.size()) < changes + warmUp + 1) {
        const std::optional<std::string> line = picture->readLine(2s);
        if (!line) break;
        shownAt.push_back(
            Clock::time_point(std::chrono::nanoseconds(std::strtoll(line->c_str(), nullptr, 10))));
    }
    const std::vector<LineReader::Frame> frames = reader.frames();
    monitor.terminate();
    picture->terminate();
    monitor.drain();
    if (!monitor.err().empty()) std::fprintf(stderr, "monitor said: %s", monitor.err().c_str());

    // The settled colour of each zone before change i + 1, for the colour change i showed.
    const auto settledBefore = [&](Clock::time_point t) {
        std::array<std::optional<std::array<int, 3>>, 3> last;
        for (const auto& f : frames)
            if (f.at < t && f.zone < 3) last[f.zone] = f.colour;
        return last;
    };
    std::vector<double> delays;
    int missed = 0;
    for (size_t i = static_cast<size_t>(warmUp); i + 1 < shownAt.size(); ++i) {
        const auto from2 = settledBefore(shownAt[i]);
        const auto to = settledBefore(shownAt[i + 1]);
        std::optional<Clock::time_point> moved;
        for (const auto& f : frames) {
            if (f.at < shownAt[i] || f.zone > 2) continue;
            const auto& a = from2[f.zone];
            const auto& b = to[f.zone];
            if (!a || !b || *a == *b) continue;
            if (distance(f.colour, *b) < distance(*a, *b)) {
                moved = f.at;
                break;
            }
        }
        if (!moved) {
            ++missed;
            continue;
        }
        delays.push_back(
            std::max(0.0, std::chrono::duration<double, std::milli>(*moved - shownAt[i]).count()));
    }
    print(("latency_changes" + tag).c_str(), static_cast<double>(delays.size()));
    print(("latency_missed" + tag).c_str(), missed);
    print(("latency_median_ms" + tag).c_str(), percentile(delays, 0.5));
    print(("latency_p95_ms" + tag).c_str(), percentile(delays, 0.95));
    return true;
}

}  // namespace

/// A monitor binary beside a picture that changes all the time, started in AUTO, then
/// started again in ON (nothing reads the screen, the share is held all the same): what the
/// desktop spends meanwhile, under label.
bool measureOn(const WaylandDesktop& desktop, const std::string& label, const std::string& binary,
               std::chrono::seconds time) {
    PseudoTerminal pty;
    if (!pty.ok()) return false;
    LineReader reader(pty.masterFd(), false, LineReader::Drain::Batched);
    std::unique_ptr<ChildProcess> picture = showPicture(desktop, 10);
    if (!picture) return false;
    for (const char* mode : {"auto", "on"}) {
        ChildProcess monitor({binary, "--port", pty.slavePath(), "--mode", mode, "--no-dialog",
                              "--capture", "portal"},
                             desktop.environment());
        std::this_thread::sleep_for(1500ms);
        const DesktopCpu desktopCpu(desktop);
        const double monitorBefore = static_cast<double>(allThreadsNanoseconds(monitor.pid()));
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(time);
        const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
        const std::string tag = std::string("_") + mode + "_" + label;
        print(("cpu_monitor_pct" + tag).c_str(),
              100.0 * (static_cast<double>(allThreadsNanoseconds(monitor.pid())) - monitorBefore) /
                  wallNs);
        desktopCpu.print(tag, wallNs);
        monitor.terminate();
    }
    picture->terminate();
    return true;
}

/// A monitor binary in AUTO on a still screen (a picture that changes once an hour): what it
/// and the desktop spend meanwhile, under label.
bool measureStill(const WaylandDesktop& desktop, const std::string& label,
                  const std::string& binary, std::chrono::seconds time) {
    PseudoTerminal pty;
    if (!pty.ok()) return false;
    LineReader reader(pty.masterFd(), false, LineReader::Drain::Batched);
    std::unique_ptr<ChildProcess> picture = showPicture(desktop, 3600 * 1000);
    if (!picture) return false;
    ChildProcess monitor(
        {binary, "--port", pty.slavePath(), "--mode", "auto", "--no-dialog", "--capture", "portal",
         "--screen", std::to_string(kWidth) + "x" + std::to_string(kHeight)},
        desktop.environment());
    std::this_thread::sleep_for(1500ms);
    const DesktopCpu desktopCpu(desktop);
    const double monitorBefore = static_cast<double>(allThreadsNanoseconds(monitor.pid()));
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(time);
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - from).count();
    const std::string tag = "_auto_still_" + label;
    print(("cpu_monitor_pct" + tag).c_str(),
          100.0 * (static_cast<double>(allThreadsNanoseconds(monitor.pid())) - monitorBefore) /
              wallNs);
    desktopCpu.print(tag, wallNs);
    monitor.terminate();
    picture->terminate();
    return true;
}

int main(int argc, char* argv[]) {
    int seconds = 10;
    int changes = 40;
    std::string before;  // --before: an earlier build measured in ON beside this one
    const char* const usage =
        "usage: portal_bench [--seconds N] [--changes N] [--before PATH]\n"
        "Measures AUTO through the desktop portal on a private headless GNOME desktop:\n"
        "  --seconds N   how long each frame rate is measured (default 10)\n"
        "  --changes N   screen changes timed for the latency (default 40)\n"
        "  --before PATH an earlier monitor binary, measured in AUTO and ON beside this one\n";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--before" && i + 1 < argc) {
            before = argv[++i];
            continue;
        }
        int* const value = arg == "--seconds" ? &seconds : arg == "--changes" ? &changes : nullptr;
        if (value == nullptr) {
            std::fprintf(stderr, "portal_bench: unknown option %s\n%s", arg.c_str(), usage);
            return 2;
        }
        char* end = nullptr;
        const long number = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
        if (i + 1 >= argc || *end != '\0' || number < 1 || number > 3600) {
            std::fprintf(stderr, "portal_bench: %s needs a number from 1 to 3600\n", arg.c_str());
            return 2;
        }
        *value = static_cast<int>(number);
        ++i;
    }
    const std::string missing = WaylandDesktop::missingPart();
    if (!missing.empty()) {
        std::fprintf(stderr, "portal_bench: %s is not installed (tools/setup-deps)\n",
                     missing.c_str());
        return 1;
    }
    std::string error;
    if (!WaylandDesktop::dropPrivileges(error)) {
        std::fprintf(stderr, "portal_bench: %s\n", error.c_str());
        return 1;
    }
    // The program's pieces run here without a window; the desktop's clients get Wayland.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    WaylandDesktop desktop;
    if (!desktop.ok()) {
        std::fprintf(stderr, "portal_bench: %s\n", desktop.error().c_str());
        return 1;
    }

    std::this_thread::sleep_for(1000ms);
    {
        const DesktopCpu idle(desktop);
        std::this_thread::sleep_for(3000ms);
        idle.print("_idle", 3e9);
    }

    std::unique_ptr<ChildProcess> picture = showPicture(desktop, 10);
    if (!picture || !firstShare(desktop)) return 1;
    for (const int fps : {40, 20, 10}) {
        if (!measureInProcess(desktop, fps, std::chrono::seconds(seconds))) return 1;
    }
    picture->terminate();
    for (const int fps : {40, 20, 10}) {
        if (!measureProgram(desktop, fps, std::chrono::seconds(seconds), changes)) return 1;
    }
    // Interleaved: before, now, before, now.
    for (int round = 0; round < (before.empty() ? 1 : 2); ++round) {
        if (!before.empty() && !measureOn(desktop, "before", before, std::chrono::seconds(seconds)))
            return 1;
        if (!measureOn(desktop, "now", MONITOR_BINARY, std::chrono::seconds(seconds))) return 1;
    }
    for (int round = 0; round < (before.empty() ? 1 : 2); ++round) {
        if (!before.empty() &&
            !measureStill(desktop, "before", before, std::chrono::seconds(seconds)))
            return 1;
        if (!measureStill(desktop, "now", MONITOR_BINARY, std::chrono::seconds(seconds))) return 1;
    }
    return 0;
}
