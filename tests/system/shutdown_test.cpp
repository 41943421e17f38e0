// The shut-down of the real program when its ending comes in a hostile way: a second signal
// while it ends.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/system/system_support.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

/// The settings of the line that the program must give back, as `stty -a` shows them.
struct LineSettings {
    termios t{};
    bool operator==(const LineSettings& o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && std::memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0 &&
               ::cfgetispeed(&t) == ::cfgetispeed(&o.t) && ::cfgetospeed(&t) == ::cfgetospeed(&o.t);
    }
};

std::optional<LineSettings> lineSettings(int fd) {
    LineSettings s;
    if (::tcgetattr(fd, &s.t) != 0) return std::nullopt;
    return s;
}

TEST(SecondSignal, DuringTheShutDownChangesNothing) {
    // The second signal comes 0 to 19 ms after the first: before, during and after the
    // shut-down, which takes a few milliseconds. Each run must end as for one signal.
    const int seconds[] = {SIGHUP, SIGINT, SIGTERM};
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ok()) << pty.error();
        const UniqueFd slave(::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(slave);
        const std::optional<LineSettings> before = lineSettings(slave.get());
        ASSERT_TRUE(before);

        ChildProcess monitor(monitorArguments(pty.slavePath(), "on"),
                             {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT"});
        ASSERT_TRUE(monitor.started());
        ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();
        ASSERT_EQ(::kill(monitor.pid(), SIGTERM), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(run));
        ::kill(monitor.pid(), seconds[run % 3]);
        const std::optional<int> status = monitor.waitFor(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 0) << "second signal " << seconds[run % 3] << " after " << run
                              << " ms; stderr: " << monitor.err();
        EXPECT_TRUE(lineSettings(slave.get()) == before) << "the line was not restored";
    }
}

}  // namespace
}  // namespace monitor::test
