// The monitor binary in AUTO on the two Wayland routes, one after the other in one run, at
// 1920 x 1080 and 40 ticks a second: `--capture wlr` on a private headless sway, then
// `--capture portal` on a private headless GNOME desktop, each on a still screen and on one
// that changes every 10 ms (faster than either compositor draws: every frame is new). Every
// thread of the program and of the desktop's processes is counted: sway; mutter, PipeWire,
// WirePlumber and the two portal processes. Beside each figure, the same desktop with the
// same picture and no program: the floor. Prints one table.
//
//   wayland_compare_bench [--seconds N]

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/line_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/sway_desktop.h"
#include "tests/support/wayland_desktop.h"

namespace {

using namespace monitor::bench;
using namespace monitor::test;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStillMs = 3600 * 1000;  // the picture's cycle on a still screen: an hour
constexpr int kChangingMs = 10;

// The GNOME portal's "Screen Share" dialog sits in the middle of the monitor: its monitor row
// and "Share" button, and a point of its light background, from the middle.
constexpr double kMiddleX = kWidth / 2.0, kMiddleY = kHeight / 2.0;
constexpr double kMonitorRowX = kMiddleX, kMonitorRowY = kMiddleY + 25;
constexpr double kShareX = kMiddleX + 212, kShareY = kMiddleY - 128;
constexpr int kDialogX = kWidth / 2, kDialogY = kHeight / 2 + 110;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "wayland_compare_bench: %s\n", what.c_str());
    std::exit(1);
}

/// One process counted, every thread of it.
struct Part {
    std::string name;
    pid_t pid;
};

/// What the parts and the program spent over one phase, in % of one core, and the frames the
/// program wrote a second.
struct Phase {
    std::vector<double> parts;  // as the desktop's parts are listed
    double program = 0;         // -1 with no program
    double framesPerSecond = 0;
};

/// The CPU time a process's threads spent since before, thread by thread, in nanoseconds: a
/// thread begun meanwhile counts whole, one ended meanwhile is left out (a sum of the
/// threads alive at each end would count its time before as spent less).
int64_t spentSince(pid_t pid, const std::vector<ThreadTime>& before) {
    int64_t spent = 0;
    for (const ThreadTime& now : threadTimes(pid)) {
        int64_t earlier = 0;
        for (const ThreadTime& then : before)
            if (then.tid == now.tid) earlier = then.nanoseconds;
        spent += now.nanoseconds - earlier;
    }
    return spent;
}

/// The CPU of every part (and of the program, when there is one) over seconds.
Phase measure(const std::vector<Part>& parts, const ChildProcess* program, const LineReader* line,
              int seconds) {
    std::vector<std::vector<ThreadTime>> before;
    for (const Part& p : parts) before.push_back(threadTimes(p.pid));
    const std::vector<ThreadTime> programBefore =
        program ? threadTimes(program->pid()) : std::vector<ThreadTime>{};
    const int64_t bytesBefore = line ? line->bytes() : 0;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wallNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    Phase phase;
    for (size_t i = 0; i < parts.size(); ++i)
        phase.parts.push_back(100.0 * static_cast<double>(spentSince(parts[i].pid, before[i])) /
                              wallNs);
    phase.program =
        program ? 100.0 * static_cast<double>(spentSince(program->pid(), programBefore)) / wallNs
                : -1;
    if (line)
        phase.framesPerSecond =
            static_cast<double>(line->bytes() - bytesBefore) / 5.0 / (wallNs / 1e9);
    return phase;
}

/// A full-screen picture on the desktop, changing every cycleMs; once it is shown.
std::unique_ptr<ChildProcess> showPicture(const std::vector<std::string>& environment,
                                          int cycleMs) {
    auto picture = std::make_unique<ChildProcess>(
        std::vector<std::string>{WAYLAND_PICTURE_BINARY, "--cycle", std::to_string(cycleMs)},
        environment);
    if (!picture->readLine(10s)) fail("the picture did not show: " + picture->err());
    return picture;
}

/// The monitor binary in AUTO through capture at the bench's size, its line on a terminal.
struct Program {
    PseudoTerminal pty;
    std::unique_ptr<LineReader> line;
    std::unique_ptr<ChildProcess> process;

    Program(const std::vector<std::string>& environment, const std::string& capture) {
        if (!pty.ok()) fail("no pseudo-terminal");
        line = std::make_unique<LineReader>(pty.masterFd(), false, LineReader::Drain::Batched);
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "auto",
                                     "--no-dialog", "--capture", capture, "--screen",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight)},
            environment);
    }
    ~Program() {
        process->terminate();
        process->drain();
        if (!process->err().empty())
            std::fprintf(stderr, "monitor said: %s", process->err().c_str());
    }
};

/// One route's four phases: still and changing, each without the program (the floor) and
/// with it.
struct Route {
    Phase stillFloor, still, changingFloor, changing;
};

/// The four phases on one desktop; ready runs once the program is started, before it settles.
Route measureRoute(const std::vector<Part>& parts, const std::vector<std::string>& environment,
                   const std::string& capture, int seconds,
                   const std::function<void(Program&)>& ready) {
    Route route;
    for (const int cycleMs : {kStillMs, kChangingMs}) {
        const std::unique_ptr<ChildProcess> picture = showPicture(environment, cycleMs);
        std::this_thread::sleep_for(1s);
        const Phase floor = measure(parts, nullptr, nullptr, seconds);
        Program program(environment, capture);
        if (ready) ready(program);
        std::this_thread::sleep_for(1500ms);
        const Phase with = measure(parts, program.process.get(), program.line.get(), seconds);
        (cycleMs == kStillMs ? route.stillFloor : route.changingFloor) = floor;
        (cycleMs == kStillMs ? route.still : route.changing) = with;
        picture->terminate();
    }
    return route;
}

/// The portal's dialog on the first share, answered as a person would; the program keeps
/// its token, so that the later starts share without it.
void answerFirstShare(const WaylandDesktop& desktop, Program& program) {
    struct stat token {};
    if (::stat(desktop.tokenPath().c_str(), &token) == 0) return;
    DesktopHands hands;
    if (!hands.ok()) fail(hands.error());
    const auto dialogShown = [](const monitor::PipeWireStream::Frame& f) {
        const monitor::PixelColour c = f.at(kDialogX, kDialogY);
        return c != monitor::kReadFailed && (c & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 &&
               ((c >> 16) & 0xFF) > 200;
    };
    if (!hands.waitForScreen(dialogShown, 10s)) {
        hands.saveScreen("/tmp/wayland-compare-no-dialog.png");
        program.process->drain();
        fail("no dialog came (screen in /tmp/wayland-compare-no-dialog.png): " +
             program.process->err());
    }
    // A dialog on the screen a moment before it takes input lets a click go nowhere: the
    // answer is given again while it stays.
    for (int attempt = 0; attempt < 4; ++attempt) {
        hands.click(kMonitorRowX, kMonitorRowY);
        spinUntil([] { return false; }, 300ms);
        if (dialogShown(hands.screen())) hands.click(kShareX, kShareY);
        if (spinUntil([&] { return ::stat(desktop.tokenPath().c_str(), &token) == 0; }, 2500ms))
            return;
    }
    hands.saveScreen("/tmp/wayland-compare-dialog.png");
    fail("the dialog stayed (screen in /tmp/wayland-compare-dialog.png)");
}

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// "with (floor)" for one part, or "—" when the route has no such part.
std::string cell(const Route& route, bool still, const std::vector<Part>& parts,
                 const std::string& name) {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].name != name) continue;
        const Phase& with = still ? route.still : route.changing;
        const Phase& floor = still ? route.stillFloor : route.changingFloor;
        return percent(with.parts[i]) + " (" + percent(floor.parts[i]) + ")";
    }
    return "—";
}

double total(const Phase& phase) {
    double sum = phase.program > 0 ? phase.program : 0;
    for (const double p : phase.parts) sum += p;
    return sum;
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: wayland_compare_bench [--seconds N]\n");
            return 2;
        }
    }
    if (seconds < 1 || seconds > 3600) fail("--seconds needs a number from 1 to 3600");
    for (const std::string& missing : {SwayDesktop::missingPart(), WaylandDesktop::missingPart()})
        if (!missing.empty()) fail(missing + " is not installed (tools/setup-deps)");
    std::string why;
    if (!WaylandDesktop::dropPrivileges(why)) fail(why);
    QCoreApplication app(argc, argv);
    const auto began = std::chrono::steady_clock::now();
    const double loadBefore = loadAverage();

    Route wlr;
    std::vector<Part> swayParts;
    {
        SwayDesktop sway(SwayDesktop::Options{.outputs = {{"HEADLESS-1", 0, 0, kWidth, kHeight}},
                                              .picture = {}});
        if (!sway.ok()) fail(sway.error());
        swayParts = {{"compositor", sway.pid()}};
        wlr = measureRoute(swayParts, sway.environment(), "wlr", seconds, nullptr);
    }

    Route portal;
    std::vector<Part> gnomeParts;
    {
        WaylandDesktop desktop(WaylandDesktop::Options{.width = kWidth, .height = kHeight});
        if (!desktop.ok()) fail(desktop.error());
        gnomeParts = {{"compositor", desktop.pidOf("mutter")},
                      {"PipeWire", desktop.pidOf("pipewire")},
                      {"WirePlumber", desktop.pidOf("wireplumber")},
                      {"portal", desktop.pidOf("portal")},
                      {"portal back end", desktop.pidOf("portal-gnome")}};
        portal = measureRoute(gnomeParts, desktop.environment(), "portal", seconds,
                              [&](Program& program) { answerFirstShare(desktop, program); });
    }
    const double runSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    std::printf("%d s a phase, %.0f s in all, load average %.2f at the start, %.2f at the end\n",
                seconds, runSeconds, loadBefore, loadAverage());
    std::printf(
        "%% of one core, every thread; in brackets the same desktop and picture with no "
        "program\n\n");
    std::printf("| | wlr, sway, %dx%d | portal, GNOME, %dx%d |\n|---|---|---|\n", kWidth, kHeight,
                kWidth, kHeight);
    for (const bool still : {true, false}) {
        const char* screen = still ? "still" : "changing";
        const Phase& w = still ? wlr.still : wlr.changing;
        const Phase& p = still ? portal.still : portal.changing;
        std::printf("| %s: program | %s | %s |\n", screen, percent(w.program).c_str(),
                    percent(p.program).c_str());
        for (const char* name :
             {"compositor", "PipeWire", "WirePlumber", "portal", "portal back end"})
            std::printf("| %s: %s | %s | %s |\n", screen, name,
                        cell(wlr, still, swayParts, name).c_str(),
                        cell(portal, still, gnomeParts, name).c_str());
        const Phase& wf = still ? wlr.stillFloor : wlr.changingFloor;
        const Phase& pf = still ? portal.stillFloor : portal.changingFloor;
        std::printf("| %s: all counted | %s (%s) | %s (%s) |\n", screen, percent(total(w)).c_str(),
                    percent(total(wf)).c_str(), percent(total(p)).c_str(),
                    percent(total(pf)).c_str());
        std::printf("| %s: frames a second on the line (3 a tick) | %.1f | %.1f |\n", screen,
                    w.framesPerSecond, p.framesPerSecond);
    }
    return 0;
}
