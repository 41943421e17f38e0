// The light follows the machine, through the real program: a controller unplugged and
// plugged in again (--reconnect), the screen locked and the machine put to sleep
// (--follow-session, on private D-Bus buses with a session of our own), a portal capture on
// such a bus with no portal, and every way of ending (--off-on-exit).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/frame_stream.h"
#include "tests/support/process_figures.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/system/system_support.h"
#include "tests/system/x11_window.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A folder of its own for one test, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "monitor-test-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

bool waitUntil(const std::function<bool()>& done, Clock::duration limit,
               std::chrono::milliseconds step = 5ms) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

/// Waits, 5 s at most, until the program has said what exactly times in all.
bool saysTimes(ChildProcess& monitor, const std::string& what, size_t times) {
    return waitUntil(
        [&] {
            monitor.drain();
            return occurrences(monitor.err(), what) == times;
        },
        5s);
}

/// Reads whatever arrives on fd within the window (at least what is there already).
std::vector<uint8_t> readFor(int fd, Clock::duration window) {
    std::vector<uint8_t> bytes;
    const Clock::time_point end = Clock::now() + window;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0) {
            uint8_t buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        if (Clock::now() >= end) break;
    }
    return bytes;
}

// --- Reconnect -----------------------------------------------------------------------

/// A serial line made by socat: a pair of pseudo-terminals behind two links, the
/// controller's end (given to Monitor) and the device's end (read by the test). Ending it
/// is the device going away.
class SocatLine {
public:
    SocatLine(const std::string& ctl, const std::string& dev)
        : m_socat(
              {"socat", "-d", "-d", "pty,raw,echo=0,link=" + ctl, "pty,raw,echo=0,link=" + dev}) {
        if (!m_socat.started() || !waitUntil([&] { return exists(ctl) && exists(dev); }, 10s, 1ms))
            return;
        m_dev.reset(::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    }
    bool ok() const { return m_dev.valid(); }
    int fd() const { return m_dev.get(); }
    void end() {
        m_dev.reset();
        m_socat.terminate();
    }
    ~SocatLine() {
        if (m_dev) end();
    }

private:
    ChildProcess m_socat;
    UniqueFd m_dev;
};

/// Reads from fd until the first whole frame is in; the time it took, or nullopt.
std::optional<Clock::duration> firstFrameAfter(int fd, Clock::time_point since,
                                               std::vector<uint8_t>& bytes) {
    const Clock::time_point deadline = since + 5s;
    while (bytes.size() < 5 && Clock::now() < deadline) {
        std::vector<uint8_t> more = readFor(fd, 1ms);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    if (bytes.size() < 5) return std::nullopt;
    return Clock::now() - since;
}

class Reconnect : public SystemTest {};

TEST_F(Reconnect, InAutoFramesResumeWholeAfterTheDeviceComesBackSamePathNewPathOrOnceHeld) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string ctl = dir / "ctl";
    const std::string dev = dir / "dev";
    auto line = std::make_unique<SocatLine>(ctl, dev);
    ASSERT_TRUE(line->ok());

    ChildProcess& monitor = startOn(ctl, "auto", {"--reconnect"});
    ASSERT_TRUE(monitor.started());
    {
        const FrameStream first(readFor(line->fd(), 1500ms));
        ASSERT_GT(first.frames().size(), 30u) << monitor.err();
        EXPECT_EQ(first.notWhole(), "");
        EXPECT_EQ(first.firstFault(), "");
    }
    const long rssBefore = statusKb(monitor.pid(), "VmRSS");
    const std::string waiting = "LED controller disconnected: waiting for " + ctl;

    enum class Return { SamePath, NewPathBehindTheLink, HeldByAnotherProgram };
    std::vector<Return> returns(10, Return::SamePath);
    returns.push_back(Return::NewPathBehindTheLink);
    returns.push_back(Return::HeldByAnotherProgram);
    std::vector<long long> latencies;
    double waitingCpu = -1;
    for (size_t cycle = 0; cycle < returns.size(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // The device goes and its path with it. A link of ours left to the freed terminal
        // would lead the waiting program to whatever terminal takes that number next,
        // another test's.
        std::error_code gone;
        std::filesystem::remove(ctl, gone);
        line->end();
        ASSERT_TRUE(saysTimes(monitor, waiting, cycle + 1)) << monitor.err();
        if (cycle == 0) {
            EXPECT_TRUE(waitUntil(
                [&] {
                    return windowTitle(display(), monitor.pid()) == "Monitor (" + waiting + ")";
                },
                5s))
                << windowTitle(display(), monitor.pid());
            // The wait itself: no ticks, a look at the path four times a second.
            const int64_t before = schedNanoseconds(monitor.pid());
            std::this_thread::sleep_for(2s);
            waitingCpu =
                100.0 * static_cast<double>(schedNanoseconds(monitor.pid()) - before) / 2e9;
        } else {
            std::this_thread::sleep_for(300ms);
        }

        UniqueFd holder;  // another program's exclusive open of the device
        if (returns[cycle] == Return::SamePath) {
            line = std::make_unique<SocatLine>(ctl, dev);
        } else {
            // The device comes back under other names; the link Monitor was given is then
            // turned to it in one step. A link of the test's own from the cycle before is
            // taken away first: the new device may get the old one's number, and Monitor
            // would open it through that link before it is held.
            std::filesystem::remove(ctl);
            const std::string other = dir / "other-ctl";
            line = std::make_unique<SocatLine>(other, dev);
            ASSERT_TRUE(line->ok());
            if (returns[cycle] == Return::HeldByAnotherProgram) {
                holder.reset(::open(other.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
                ASSERT_TRUE(holder.valid());
                ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
            }
            std::error_code error;
            const std::filesystem::path target = std::filesystem::read_symlink(other, error);
            ASSERT_FALSE(error);
            const std::string staged = dir / "staged";
            std::filesystem::create_symlink(target, staged);
            std::filesystem::rename(staged, ctl);
        }
        ASSERT_TRUE(line->ok());
        if (holder) {
            // Reported once, then waited for; nothing reaches the line meanwhile.
            const std::string held =
                "cannot open " + ctl + ": in use by another program; still waiting";
            ASSERT_TRUE(saysTimes(monitor, held, 1)) << monitor.err();
            EXPECT_EQ(hex(readFor(line->fd(), 1s)), "");
            monitor.drain();
            EXPECT_EQ(occurrences(monitor.err(), held), 1u) << monitor.err();
            holder.reset();
        }
        const Clock::time_point back = Clock::now();
        std::vector<uint8_t> bytes;
        const std::optional<Clock::duration> took = firstFrameAfter(line->fd(), back, bytes);
        monitor.drain();
        ASSERT_TRUE(took) << "no frame after the return; stderr: " << monitor.err();
        if (returns[cycle] == Return::SamePath) latencies.push_back(ms(*took));
        if (cycle == 0) {
            // The title goes to the X server when the window's connection is next flushed,
            // which may come after the first frame has reached the line.
            EXPECT_TRUE(
                waitUntil([&] { return windowTitle(display(), monitor.pid()) == "Monitor"; }, 2s))
                << windowTitle(display(), monitor.pid());
        }
        const std::vector<uint8_t> more = readFor(line->fd(), 500ms);
        bytes.insert(bytes.end(), more.begin(), more.end());
        const FrameStream resumed(bytes);
        EXPECT_EQ(resumed.notWhole(), "");
        EXPECT_EQ(resumed.firstFault(), "");
        EXPECT_GT(resumed.frames().size(), 15u);
        EXPECT_EQ(resumed.blackFrames(), 0u) << "AUTO on the edge picture is never black";
    }
    const long rssAfter = statusKb(monitor.pid(), "VmRSS");
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
    std::sort(latencies.begin(), latencies.end());
    const long long median = latencies[latencies.size() / 2];
    std::printf(
        "reconnect in auto: return to first frame %lld ms median of %zu (%lld..%lld), "
        "CPU while waiting %.2f %%, VmRSS %ld -> %ld kB over %zu returns\n",
        median, latencies.size(), latencies.front(), latencies.back(), waitingCpu, rssBefore,
        rssAfter, returns.size());
    EXPECT_LT(median, 1000) << "a return must be noticed within a second";
    EXPECT_LT(waitingCpu, 5.0) << "the wait spins";
    EXPECT_EQ(occurrences(monitor.err(), "LED controller back on " + ctl), returns.size())
        << monitor.err();
}

// --- Session -------------------------------------------------------------------------

/// A private D-Bus bus, from our own configuration.
class BusDaemon {
public:
    BusDaemon()
        : m_daemon(
              {"dbus-daemon", "--config-file=" TEST_BUS_CONFIG, "--print-address=1", "--nofork"}) {
        if (!m_daemon.started()) return;
        if (const std::optional<std::string> line = m_daemon.readLine(10s)) m_address = *line;
    }
    bool ok() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }

private:
    ChildProcess m_daemon;
    std::string m_address;
};

/// The screen savers and login1, played by the fake_session helper on the two buses.
class FakeSession {
public:
    FakeSession(const TempDir& dir, const BusDaemon& session, const BusDaemon& system)
        : m_fifo(dir / "commands"),
          m_environment{"DBUS_SESSION_BUS_ADDRESS=" + session.address(),
                        "DBUS_SYSTEM_BUS_ADDRESS=" + system.address()} {
        if (::mkfifo(m_fifo.c_str(), 0600) != 0) return;
        m_process.emplace(std::vector<std::string>{FAKE_SESSION_BINARY, m_fifo}, m_environment);
        m_ready = expect("ready");
    }
    bool ok() const { return m_ready; }
    const std::vector<std::string>& environment() const { return m_environment; }

    void send(const std::string& command) {
        const UniqueFd fifo(::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        const std::string text = command + "\n";
        ASSERT_EQ(::write(fifo.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    /// The next line the session reports equals line.
    ::testing::AssertionResult expect(const std::string& line, Clock::duration limit = 10s) {
        const std::optional<std::string> got =
            m_process->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
        if (got && *got == line) return ::testing::AssertionSuccess();
        m_process->drain();
        return ::testing::AssertionFailure()
               << "expected '" << line << "', got " << (got ? "'" + *got + "'" : "nothing")
               << "; stderr: " << m_process->err();
    }

private:
    std::string m_fifo;
    std::vector<std::string> m_environment;
    std::optional<ChildProcess> m_process;
    bool m_ready = false;
};

const char* const kInhibitLine = "inhibit sleep|Monitor|Turn the LED strips off|delay";
const char* const kRefusedLine = "refused sleep|Monitor|Turn the LED strips off|delay";

/// The light goes dark: what came since the last look ends in the three black frames, and
/// nothing follows.
void expectDarkAndSilent(PseudoTerminal& pty, const std::vector<uint8_t>& since) {
    const FrameStream frames(since);
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_TRUE(frames.endsBlack()) << "last frames: " << hex(since);
    EXPECT_EQ(hex(pty.readFor(600ms)), "") << "sent while dark";
}

/// The mode's frames come again, whole, starting with zone 0.
void expectResumed(PseudoTerminal& pty) {
    const FrameStream frames(pty.readFor(700ms));
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_EQ(frames.firstFault(), "");
    EXPECT_GT(frames.frames().size(), 15u) << "the mode did not go on";
    EXPECT_EQ(frames.blackFrames(), 0u);
}

/// A screen showing the edge picture, private session and system buses, and our own
/// screen savers and login1 on them.
class FollowSession : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(sessionBus.ok() && systemBus.ok()) << "dbus-daemon did not start";
        session.emplace(dir, sessionBus, systemBus);
        ASSERT_TRUE(session->ok());
    }

    TempDir dir;
    BusDaemon sessionBus;
    BusDaemon systemBus;
    std::optional<FakeSession> session;
};

TEST_F(FollowSession,
       LockAndSleepPutTheLightOutAndUnlockAndResumeBringItBackEvenWithTheDelayRefused) {
    ChildProcess& monitor = start("auto", {"--follow-session"}, session->environment());
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(session->expect(kInhibitLine)) << monitor.err();
    ASSERT_GT(FrameStream(pty.readFor(1s)).frames().size(), 30u) << monitor.err();

    // Either screen saver's signal, and the light comes back as it was.
    for (const std::string saver : {"", "gnome-"}) {
        SCOPED_TRACE(saver.empty() ? "org.freedesktop.ScreenSaver" : "org.gnome.ScreenSaver");
        session->send(saver + "lock");
        expectDarkAndSilent(pty, pty.readFor(500ms));
        session->send(saver + "unlock");
        expectResumed(pty);
    }

    // Before sleep: black out first, then the inhibitor is let go, and nothing after it. What
    // the line holds the moment the release is seen already ends in black.
    session->send("sleep");
    ASSERT_TRUE(session->expect("released", 5s));
    expectDarkAndSilent(pty, pty.readFor(1ms));
    session->send("resume");
    expectResumed(pty);
    // A new delay for the next sleep.
    EXPECT_TRUE(session->expect(kInhibitLine));

    // Locked, then asleep, then resumed: still dark until unlocked.
    session->send("lock");
    expectDarkAndSilent(pty, pty.readFor(500ms));
    session->send("sleep");
    ASSERT_TRUE(session->expect("released", 5s));
    session->send("resume");
    EXPECT_TRUE(session->expect(kInhibitLine));
    EXPECT_EQ(hex(pty.readFor(300ms)), "") << "resumed while locked";
    session->send("unlock");
    expectResumed(pty);

    // login1 refusing the delay (polkit saying no, say): the next one, asked for at resume,
    // is refused, and that is said once.
    session->send("refuse-inhibit");
    ASSERT_TRUE(session->expect("refusing"));
    session->send("sleep");
    ASSERT_TRUE(session->expect("released", 5s));
    expectDarkAndSilent(pty, pty.readFor(500ms));
    session->send("resume");
    ASSERT_TRUE(session->expect(kRefusedLine));
    expectResumed(pty);
    // Without a delay the sleep still puts the light out, if maybe too late; the one asked
    // for after it is refused again, and not said again.
    session->send("sleep");
    expectDarkAndSilent(pty, pty.readFor(500ms));
    session->send("resume");
    ASSERT_TRUE(session->expect(kRefusedLine));
    expectResumed(pty);

    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
    EXPECT_EQ(monitor.err().find("cannot follow"), std::string::npos) << monitor.err();
    EXPECT_EQ(occurrences(monitor.err(), "monitor: warning: "), 1u) << monitor.err();
    EXPECT_EQ(occurrences(monitor.err(),
                          "monitor: warning: sleep cannot wait for the strips to go dark: "
                          "Permission denied\n"),
              1u)
        << monitor.err();
}

TEST_F(FollowSession,
       AControllerResetWhileDarkOrJustAfterResumeIsWaitedForAndOneLostAwakeEndsTheProgram) {
    const std::string ctl = dir / "ctl";
    const std::string dev = dir / "dev";
    const std::string waiting = "LED controller disconnected: waiting for " + ctl;

    // The controller power-cycled under the lock comes back to black alone until the unlock;
    // one that drops out once the machine is up again (a USB device reset by the sleep comes
    // back some seconds after it) gets the mode's frames at once.
    struct Reset {
        const char* when;
        std::vector<std::string> before;  // what the session does before the loss
        std::string lightAgain;           // what brings the light back after the return
        bool thenLostAwake;  // a loss after that, with no resume before it, ends the program
    };
    const Reset resets[] = {
        {"locked", {"lock"}, "unlock", true},
        {"just resumed", {"sleep", "resume"}, "", false},
    };
    for (const Reset& reset : resets) {
        SCOPED_TRACE(reset.when);
        auto line = std::make_unique<SocatLine>(ctl, dev);
        ASSERT_TRUE(line->ok());
        // --follow-session without --reconnect.
        ChildProcess& monitor = startOn(ctl, "auto", {"--follow-session"}, session->environment());
        ASSERT_TRUE(monitor.started());
        ASSERT_TRUE(session->expect(kInhibitLine)) << monitor.err();
        ASSERT_GT(FrameStream(readFor(line->fd(), 1s)).frames().size(), 30u) << monitor.err();

        for (const std::string& step : reset.before) {
            session->send(step);
            // login1 hears the delay let go before the sleep, and a new one asked after it.
            if (step == "sleep") {
                ASSERT_TRUE(session->expect("released", 5s)) << monitor.err();
            } else if (step == "resume") {
                ASSERT_TRUE(session->expect(kInhibitLine)) << monitor.err();
            }
        }
        const bool dark = !reset.lightAgain.empty();
        EXPECT_EQ(FrameStream(readFor(line->fd(), 500ms)).endsBlack(), dark);
        line->end();
        ASSERT_TRUE(saysTimes(monitor, waiting, 1)) << monitor.err();
        line = std::make_unique<SocatLine>(ctl, dev);
        ASSERT_TRUE(line->ok());
        if (dark) {
            const FrameStream back(readFor(line->fd(), 1500ms));
            EXPECT_EQ(back.notWhole(), "");
            EXPECT_EQ(back.frames().size(), 3u) << "only the black frames while dark";
            EXPECT_TRUE(back.endsBlack());
            session->send(reset.lightAgain);
        }
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(firstFrameAfter(line->fd(), Clock::now(), bytes)) << monitor.err();
        const std::vector<uint8_t> more = readFor(line->fd(), 700ms);
        bytes.insert(bytes.end(), more.begin(), more.end());
        const FrameStream resumed(bytes);
        EXPECT_EQ(resumed.notWhole(), "");
        EXPECT_EQ(resumed.firstFault(), "");
        EXPECT_GT(resumed.frames().size(), 15u);
        EXPECT_EQ(resumed.blackFrames(), 0u);

        if (!reset.thenLostAwake) {
            EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
            monitor.terminate();
            continue;
        }
        // Awake, a lost controller ends the program as it does without options.
        line->end();
        const std::optional<int> status = monitor.waitFor(10s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(*status, 1) << monitor.err();
        EXPECT_NE(monitor.err().find("monitor: cannot write to " + ctl + ": Input/output error"),
                  std::string::npos)
            << monitor.err();
        // Its delay went with it.
        ASSERT_TRUE(session->expect("released", 5s));
    }
}

class FollowSessionWithoutBuses : public OffScreen {};

TEST_F(FollowSessionWithoutBuses, SaysSoOnceAndTheLightWorks) {
    ChildProcess& monitor = start("on", {"--follow-session"},
                                  {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session",
                                   "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system"});
    ASSERT_TRUE(monitor.started());
    const FrameStream frames(pty.readFor(1500ms));
    EXPECT_GT(frames.frames().size(), 60u) << monitor.err();
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
    EXPECT_EQ(occurrences(monitor.err(),
                          "monitor: warning: cannot follow the screen lock: no "
                          "D-Bus session bus"),
              1u)
        << monitor.err();
    EXPECT_EQ(
        occurrences(monitor.err(), "monitor: warning: cannot follow sleep: no D-Bus system bus"),
        1u)
        << monitor.err();
}

// A session bus with no desktop portal on it: the screen cannot be read through the portal,
// and the window's title says so with what AUTO does meanwhile, as it does a lost controller.
class PortalCaptureWithoutPortal : public SystemTest {};

TEST_F(PortalCaptureWithoutPortal, TheTitleSaysSoAndAutoSendsBlack) {
    BusDaemon bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    ChildProcess& monitor =
        start("auto", {"--capture", "portal"}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(monitor.started());

    const std::string problem =
        "cannot capture the screen through the desktop portal: no desktop portal on the "
        "session bus (org.freedesktop.portal.Desktop is not there); AUTO shows black until the "
        "next start";
    EXPECT_TRUE(waitUntil(
        [&] { return windowTitle(display(), monitor.pid()) == "Monitor (" + problem + ")"; }, 10s))
        << windowTitle(display(), monitor.pid()) << "\n"
        << (monitor.drain(), monitor.err());
    const FrameStream frames(pty.readFor(500ms));
    EXPECT_GT(frames.frames().size(), 15u) << monitor.err();
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_EQ(frames.blackFrames(), frames.frames().size());
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
    EXPECT_EQ(occurrences(monitor.err(), "monitor: warning: "), 1u) << monitor.err();
    EXPECT_EQ(occurrences(monitor.err(), "monitor: warning: " + problem + "\n"), 1u)
        << monitor.err();
}

// --- Exit ----------------------------------------------------------------------------

// Without --off-on-exit every way out sends nothing: the reliability tests' EndedFromOutside
// checks that, on the same ways.
class OffOnExit : public SystemTestWithParam<EndingWay> {};

TEST_P(OffOnExit, EveryWayOutSendsBlackLast) {
    ChildProcess& monitor = start("auto", {"--off-on-exit"});
    ASSERT_TRUE(monitor.started());
    std::vector<uint8_t> bytes = pty.readExactly(kEdgePictureTicks.size(), 10s);
    ASSERT_EQ(bytes.size(), kEdgePictureTicks.size()) << monitor.err();

    ASSERT_TRUE(waitUntil([&] { return GetParam().send(display(), monitor.pid()); }, 10s, 20ms));
    const std::optional<int> status = monitor.waitFor(10s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, 0) << monitor.err();
    const std::vector<uint8_t> rest = pty.readFor(300ms);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const FrameStream frames(bytes);
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_TRUE(frames.endsBlack()) << hex(rest);
    EXPECT_EQ(frames.blackFrames(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Ways, OffOnExit, ::testing::ValuesIn(waysToEnd()),
                         [](const ::testing::TestParamInfo<EndingWay>& way) {
                             return testNameOf(way.param.name);
                         });

class ExitStuck : public OffScreen {};

TEST_F(ExitStuck, AControllerThatTakesNothingHoldsTheExitBriefly) {
    ChildProcess& monitor = start("off", {"--off-on-exit"});
    ASSERT_TRUE(monitor.started());
    std::this_thread::sleep_for(1s);  // running, the line set up
    ASSERT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    // The line's buffer filled from a second opening of the terminal (root passes its
    // exclusive mode), to the last byte: nothing more can be queued, as with a device that
    // stopped taking data.
    const UniqueFd slave(
        ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(slave.valid());
    // The kernel moves queued bytes on to the reading side in its own time, which frees
    // room again: full is when a byte finds none even after a pause.
    const std::vector<uint8_t> filler(4096, 0x55);
    bool full = false;
    for (int round = 0; round < 50 && !full; ++round) {
        while (::write(slave.get(), filler.data(), filler.size()) > 0) {
        }
        while (::write(slave.get(), filler.data(), 1) > 0) {
        }
        std::this_thread::sleep_for(20ms);
        full = ::write(slave.get(), filler.data(), 1) < 0 && errno == EAGAIN;
    }
    ASSERT_TRUE(full) << "the line never filled";

    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(::kill(monitor.pid(), SIGTERM), 0);
    const std::optional<int> status = monitor.waitFor(10s);
    const Clock::duration took = Clock::now() - asked;
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << monitor.err();
    std::printf("exit with --off-on-exit against a full line: %lld ms from SIGTERM to the end\n",
                ms(took));
}

}  // namespace
}  // namespace monitor::test
