// The monitor binary, in ON without a display, flooded on a private session bus with
// SetMaxBrightness calls that want no reply, the limit changing at every call: as fast as
// the bus takes them, and paced. For each flood it prints the frames on the line in every
// whole second from one before the flood to one after, the resident size before, at its
// peak and after, and the CPU time of each of the program's threads meanwhile.
//
//   bus_flood_bench [--calls N] [--paced-calls N] [--rate N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"

namespace {

using namespace monitor::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Flood {
    const char* name;
    long calls;
    long rate;  // calls a second; 0: as fast as the bus takes them
};

std::map<std::string, int64_t> threadNanoseconds(pid_t pid) {
    std::map<std::string, int64_t> byName;
    for (const ThreadTime& t : threadTimes(pid)) byName[t.name] += t.nanoseconds;
    return byName;
}

bool floodOnce(const Flood& flood) {
    ChildProcess daemon(
        {"dbus-daemon", "--config-file=" TEST_BUS_CONFIG, "--print-address=1", "--nofork"});
    const std::optional<std::string> address = daemon.readLine(10000ms);
    if (!address) {
        std::fprintf(stderr, "bus_flood_bench: dbus-daemon did not start\n");
        return false;
    }
    PseudoTerminal pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "bus_flood_bench: %s\n", pty.error().c_str());
        return false;
    }
    ChildProcess monitor(
        {MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "on", "--no-dialog"},
        ChildProcess::Options{.env = {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT",
                                      "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + *address},
                              .stderrFile = "/dev/null"});
    if (pty.readExactly(15, 10000ms).size() != 15) {
        std::fprintf(stderr, "bus_flood_bench: monitor sent nothing\n");
        return false;
    }
    pty.readFor(1000ms);  // settled, and its object on the bus

    // Frames counted by the whole second from one second before the flood.
    const Clock::time_point start = Clock::now();
    std::vector<size_t> bytesPerSecond;
    const auto readUntil = [&](Clock::time_point end) {
        while (Clock::now() < end) {
            const size_t got = pty.readFor(20ms).size();
            const auto second = static_cast<size_t>((Clock::now() - start) / 1s);
            if (bytesPerSecond.size() <= second) bytesPerSecond.resize(second + 1);
            bytesPerSecond[second] += got;
        }
    };
    readUntil(start + 1s);
    const long before = statusKb(monitor.pid(), "VmRSS");
    const std::map<std::string, int64_t> cpuBefore = threadNanoseconds(monitor.pid());
    ChildProcess client({BUS_CLIENT_BINARY, "flood", *address, std::to_string(flood.calls),
                         std::to_string(flood.rate)});
    const Clock::time_point floodStart = Clock::now();
    long peak = before;
    std::optional<int> status;
    while (!status && Clock::now() - floodStart < 300s) {
        readUntil(Clock::now() + 100ms);
        peak = std::max(peak, statusKb(monitor.pid(), "VmRSS"));
        status = client.waitFor(0ms);
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - floodStart);
    const std::map<std::string, int64_t> cpuAfter = threadNanoseconds(monitor.pid());
    readUntil(Clock::now() + 1s);
    const long after = statusKb(monitor.pid(), "VmRSS");
    client.drain();

    std::printf("%s: %ld calls, %s", flood.name, flood.calls, client.out().c_str());
    std::printf("  taken in %lld ms; frames a second:", static_cast<long long>(took.count()));
    for (size_t s = 0; s + 1 < bytesPerSecond.size(); ++s)
        std::printf(" %zu", bytesPerSecond[s] / 5);
    std::printf("\n  VmRSS %ld kB before, %ld kB at the peak, %ld kB after\n", before, peak, after);
    for (const auto& [name, ns] : cpuAfter) {
        const auto it = cpuBefore.find(name);
        const int64_t used = ns - (it == cpuBefore.end() ? 0 : it->second);
        std::printf("  thread %s: %.2f s CPU, %.2f us a call\n", name.c_str(),
                    static_cast<double>(used) / 1e9,
                    static_cast<double>(used) / 1e3 / static_cast<double>(flood.calls));
    }
    monitor.terminate();
    daemon.terminate();
    return status == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    long calls = 535000;
    long pacedCalls = 300000;
    long rate = 60000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (option == "--calls")
            calls = value;
        else if (option == "--paced-calls")
            pacedCalls = value;
        else if (option == "--rate")
            rate = value;
    }
    bool ok = floodOnce({"unpaced", calls, 0});
    ok = floodOnce({"paced", pacedCalls, rate}) && ok;
    return ok ? 0 : 1;
}
