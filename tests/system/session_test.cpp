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
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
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
            // turned to it in one step.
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

// A bus lost mid-run leaves the light as the mode says, said once; login1 restarted is asked
// for a new delay.
TEST_F(FollowSession, ABusLostWhileDarkIsSaidOnceAndTheLightGoesOnAndLogin1BackGivesANewDelay) {
    ChildProcess& monitor = start("auto", {"--follow-session"}, session->environment());
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(session->expect(kInhibitLine)) << monitor.err();
    ASSERT_GT(FrameStream(pty.readFor(1s)).frames().size(), 30u) << monitor.err();

    // login1 restarted: the delay it handed out is gone with it, and a new one is asked for.
    session->send("restart-login1");
    ASSERT_TRUE(session->expect("restarted"));
    EXPECT_TRUE(session->expect("released", 5s)) << monitor.err();
    EXPECT_TRUE(session->expect(kInhibitLine, 5s)) << monitor.err();

    const std::string lockLost =
        "the screen lock is no longer followed: the D-Bus session bus went away";
    session->send("lock");
    expectDarkAndSilent(pty, pty.readFor(500ms));
    sessionBus.kill();
    EXPECT_TRUE(saysTimes(monitor, "monitor: warning: " + lockLost + "\n", 1)) << monitor.err();
    expectResumed(pty);
    EXPECT_NE(windowTitle(display(), monitor.pid()).find(lockLost), std::string::npos)
        << windowTitle(display(), monitor.pid());

    const std::string sleepLost = "sleep is no longer followed: the D-Bus system bus went away";
    session->send("sleep");
    ASSERT_TRUE(session->expect("released", 5s));
    expectDarkAndSilent(pty, pty.readFor(1ms));
    systemBus.kill();
    EXPECT_TRUE(saysTimes(monitor, "monitor: warning: " + sleepLost + "\n", 1)) << monitor.err();
    expectResumed(pty);

    std::this_thread::sleep_for(1500ms);  // said once, not again
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
    // The lock, sleep, and being driven from outside: each said once.
    EXPECT_EQ(occurrences(monitor.err(), "monitor: warning: "), 3u) << monitor.err();
    EXPECT_EQ(occurrences(monitor.err(),
                          "the D-Bus session bus went away: this Monitor can no "
                          "longer be driven from outside"),
              1u)
        << monitor.err();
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

// --- One instance on the session bus -------------------------------------------------

// The application ID the build gives, which names the instance on the bus.
#ifndef MONITOR_APP_ID
#define MONITOR_APP_ID "io.github.monitorlight.monitor"
#endif
const std::string kService = MONITOR_APP_ID;
const std::string kObject = [] {
    std::string path = "/" + kService;
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}();

/// What a short run of a program gave: its exit status (nullopt: still running after 20 s)
/// and its output.
struct Finished {
    std::optional<int> status;
    std::string out;
    std::string err;
};

Finished finish(std::vector<std::string> arguments, std::vector<std::string> environment) {
    ChildProcess program(std::move(arguments), std::move(environment));
    Finished f;
    f.status = program.waitFor(20s);
    program.drain();
    f.out = program.out();
    f.err = program.err();
    return f;
}

/// environment, on bus as the session bus.
std::vector<std::string> onBus(std::vector<std::string> environment, const BusDaemon& bus) {
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    return environment;
}

/// A call to the running instance's object through dbus-send: method of our interface, or
/// member with the interface before it.
Finished callInstance(const BusDaemon& bus, const std::string& method,
                      const std::vector<std::string>& arguments = {}) {
    const std::string member =
        method.find('.') == std::string::npos ? kService + "." + method : method;
    std::vector<std::string> command{"dbus-send",     "--bus=" + bus.address(),
                                     "--print-reply", "--dest=" + kService,
                                     kObject,         member};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return finish(command, {});
}

/// Waits, 10 s at most, until an instance answers on the bus of environment.
bool instanceRuns(const std::vector<std::string>& environment) {
    return waitUntil(
        [&] {
            return finish({MONITOR_BINARY, "--status"}, environment).status == 0;
        },
        10s, 50ms);
}

/// The initial state the window of pid asks for in its WM_HINTS: 3 iconic (minimised), 1
/// normal; 0 without. With no window manager to act on it, it is what shows that the window
/// was restored.
int initialState(const std::string& display, pid_t pid) {
    const XConnection conn(display);
    xcb_connection_t* const c = conn.get();
    int state = 0;
    if (conn.ok()) {
        if (const xcb_window_t window = windowOfProcess(conn, pid)) {
            XcbPtr<xcb_get_property_reply_t> hints(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9),
                nullptr));
            if (hints && xcb_get_property_value_length(hints.get()) >= 12) {
                const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(hints.get()));
                if ((v[0] & 2u) != 0) state = static_cast<int>(v[2]);  // the state hint is set
            }
        }
    }
    return state;
}

/// The frames of bytes, each channel at percent: value x percent / 100, halves up.
std::vector<uint8_t> atBrightness(std::vector<uint8_t> bytes, int percent) {
    for (size_t at = 0; at + 5 <= bytes.size(); at += 5)
        for (size_t c = 1; c <= 3; ++c)
            bytes[at + c] = static_cast<uint8_t>((bytes[at + c] * percent + 50) / 100);
    return bytes;
}

const std::string kNoneRuns =
    "monitor: no Monitor is running (nothing owns " + kService + " on the session bus)\n";

/// A screen with the edge picture, a pseudo-terminal and a private session bus of the test's
/// own, on which the running Monitor is found.
class OneInstance : public SystemTest {
protected:
    void SetUp() override {
        SystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    }

    BusDaemon bus;
};

TEST_F(OneInstance, ASecondStartHandsItsRequestToTheFirstAndQuitIsTheNormalShutDown) {
    const std::vector<std::string> environment = onBus(monitorEnvironment(display()), bus);
    ChildProcess changes({"dbus-monitor", "--address", bus.address(),
                          "type='signal',interface='org.freedesktop.DBus.Properties'"});
    ASSERT_TRUE(changes.started());

    std::vector<std::string> arguments = monitorArguments(pty.slavePath(), "off");
    arguments.push_back("--off-on-exit");
    ChildProcess first(arguments, environment);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitUntil([&] { return initialState(display(), first.pid()) == 3; }, 10s))
        << "not shown minimised; stderr: " << (first.drain(), first.err());

    // Started again from the menu: the first window comes up, and the port is left alone; an
    // option only a start of its own could use is said to be left aside.
    const Finished shown = finish({MONITOR_BINARY, "--screen", "auto"}, environment);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "monitor: the request went to the Monitor already driving " +
                             pty.slavePath() + "; --screen is left aside\n");
    EXPECT_TRUE(waitUntil([&] { return initialState(display(), first.pid()) == 1; }, 5s))
        << "the first window was not restored";
    EXPECT_EQ(hex(pty.readFor(200ms)), "") << "OFF sends nothing";

    // --mode goes through the button's path: AUTO from its start, as if clicked.
    const Clock::time_point asked = Clock::now();
    const Finished automatic = finish({MONITOR_BINARY, "--mode", "auto"}, environment);
    const Clock::duration handedOver = Clock::now() - asked;
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_EQ(hex(pty.readExactly(kEdgePictureTicks.size(), 10s)), hex(kEdgePictureTicks));
    std::printf("second start with --mode auto: ended after %lld ms\n", ms(handedOver));
    const Finished status = finish({MONITOR_BINARY, "--status"}, environment);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out, "mode: auto\nport: " + pty.slavePath() +
                              "\nlink: open\ncapture: x11\nmax brightness: 100 %\n");
    EXPECT_TRUE(waitUntil(
        [&] {
            changes.drain();
            return changes.out().find(
                       "string \"Mode\"\n         variant             string "
                       "\"auto\"") != std::string::npos;
        },
        5s))
        << changes.out();

    // OFF from outside is OFF's button: its three black frames, then silence.
    const Finished off = finish({MONITOR_BINARY, "--mode", "off"}, environment);
    EXPECT_EQ(off.status, 0) << off.err;
    const FrameStream untilOff(pty.readFor(300ms));
    EXPECT_EQ(untilOff.notWhole(), "");
    EXPECT_TRUE(untilOff.endsBlack());
    EXPECT_EQ(hex(pty.readFor(300ms)), "");

    // --quit ends the first as its "Quit" does (the strips off, as it was asked), and comes
    // back once it has ended.
    const Finished quit = finish({MONITOR_BINARY, "--quit"}, environment);
    EXPECT_EQ(quit.status, 0) << quit.err;
    // Its name goes with its connection, in the last moments of the process.
    EXPECT_EQ(first.waitFor(2s), 0) << "still running after --quit returned: " << first.err();
    const FrameStream last(pty.readFor(300ms));
    EXPECT_EQ(last.frames().size(), 3u);
    EXPECT_TRUE(last.endsBlack());
    first.drain();
    EXPECT_EQ(first.err().find("monitor:"), std::string::npos) << first.err();

    // With none running, --status and --quit say so.
    for (const char* option : {"--status", "--quit"}) {
        SCOPED_TRACE(option);
        const Finished none = finish({MONITOR_BINARY, option}, environment);
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.out, "");
        EXPECT_EQ(none.err, kNoneRuns);
    }
}

/// The members of our interface in xml, one line each ("property Mode s read", "method
/// SetMode", "arg mode s in"), comments and annotations left out.
std::vector<std::string> interfaceMembers(const std::string& xml) {
    const size_t from = xml.find("<interface name=\"" + kService + "\">");
    const size_t to = xml.find("</interface>", from);
    if (from == std::string::npos || to == std::string::npos) return {"no interface " + kService};
    const std::string body =
        std::regex_replace(xml.substr(from, to - from), std::regex("<!--[^]*?-->"), "");
    std::vector<std::string> members;
    const std::regex tag("<(property|method|signal|arg)\\b([^>]*)>");
    const std::regex attribute("(name|type|access|direction)=\"([^\"]*)\"");
    for (std::sregex_iterator t(body.begin(), body.end(), tag), end; t != end; ++t) {
        std::string line = (*t)[1];
        const std::string attributes = (*t)[2];
        for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute); a != end; ++a)
            line += " " + std::string((*a)[2]);
        members.push_back(line);
    }
    return members;
}

TEST_F(OneInstance, TheObjectOnTheBusIsTheInterfaceInstalledAndRefusesWhatItCannotDo) {
    const std::vector<std::string> environment =
        onBus({"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT"}, bus);
    ChildProcess monitor(monitorArguments(pty.slavePath(), "on"), environment);
    ASSERT_TRUE(monitor.started());
    ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();

    Finished introspection;
    ASSERT_TRUE(waitUntil(
        [&] {
            introspection = finish(
                {"dbus-send", "--bus=" + bus.address(), "--print-reply=literal",
                 "--dest=" + kService, kObject, "org.freedesktop.DBus.Introspectable.Introspect"},
                {});
            return introspection.out.find(kService) != std::string::npos;
        },
        5s))
        << introspection.err;
    std::ifstream file(INTERFACE_XML);
    ASSERT_TRUE(file) << INTERFACE_XML;
    std::stringstream installed;
    installed << file.rdbuf();
    const std::vector<std::string> members = interfaceMembers(installed.str());
    EXPECT_EQ(interfaceMembers(introspection.out), members);
    // Well-formed for an XML reader: no comment holds a double hyphen.
    const std::string xml = installed.str();
    const std::regex comment("<!--([^]*?)-->");
    for (std::sregex_iterator c(xml.begin(), xml.end(), comment), end; c != end; ++c)
        EXPECT_EQ(std::string((*c)[1]).find("--"), std::string::npos) << (*c)[0];
    EXPECT_GT(members.size(), 10u);

    // Each refused with the error the interface documents, and the light left as it was.
    const std::string properties = "org.freedesktop.DBus.Properties.";
    const struct {
        std::string member;  // after our interface's name; with an interface of its own
        std::vector<std::string> arguments;
        std::string error;
    } refusals[] = {
        {"SetMode",
         {"string:purple"},
         "Error org.freedesktop.DBus.Error.InvalidArgs: unknown mode 'purple' (use off, on, rnd "
         "or auto)\n"},
        {"SetMaxBrightness",
         {"uint32:0"},
         "Error org.freedesktop.DBus.Error.InvalidArgs: bad brightness '0' (use a percentage, "
         "1 to 100)\n"},
        {"SetMaxBrightness",
         {"uint32:101"},
         "Error org.freedesktop.DBus.Error.InvalidArgs: bad brightness '101' (use a "
         "percentage, 1 to 100)\n"},
        // Arguments of the wrong type, or too many.
        {"SetMaxBrightness",
         {"string:50"},
         "Error org.freedesktop.DBus.Error.InvalidArgs: SetMaxBrightness takes arguments 'u', "
         "not 's'\n"},
        {"SetMode",
         {"uint32:1"},
         "Error org.freedesktop.DBus.Error.InvalidArgs: SetMode takes arguments 's', not 'u'\n"},
        {"Quit",
         {"string:now"},
         "Error org.freedesktop.DBus.Error.InvalidArgs: Quit takes no arguments, not 's'\n"},
        {"Dim",
         {},
         "Error org.freedesktop.DBus.Error.UnknownMethod: no method 'Dim' in interface '" +
             kService + "'\n"},
        // The properties are read-only.
        {properties + "Set",
         {"string:" + kService, "string:Mode", "variant:string:off"},
         "Error org.freedesktop.DBus.Error.PropertyReadOnly: property 'Mode' is read-only: "
         "SetMode changes it\n"},
        {properties + "Set",
         {"string:" + kService, "string:Port", "variant:string:/dev/null"},
         "Error org.freedesktop.DBus.Error.PropertyReadOnly: property 'Port' is read-only\n"},
        {properties + "Get",
         {"string:" + kService, "string:Colour"},
         "Error org.freedesktop.DBus.Error.UnknownProperty: no property 'Colour' in interface '" +
             kService + "'\n"},
        {properties + "GetAll",
         {"string:org.example.Other"},
         "Error org.freedesktop.DBus.Error.UnknownInterface: no interface 'org.example.Other' at " +
             kObject + "\n"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.member);
        const Finished refused = callInstance(bus, r.member, r.arguments);
        EXPECT_NE(refused.status, 0);
        EXPECT_EQ(refused.err, r.error);
    }
    const Finished limit =
        callInstance(bus, properties + "Get", {"string:" + kService, "string:MaxBrightness"});
    EXPECT_EQ(limit.status, 0) << limit.err;
    EXPECT_NE(limit.out.find("variant       uint32 100\n"), std::string::npos) << limit.out;
    const FrameStream frames(pty.readFor(300ms));
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_GT(frames.frames().size(), 15u) << "ON goes on as it was";
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
}

TEST_F(OneInstance, ABusThatGoesAwayIsSaidOnceAndTheLightGoesOn) {
    ChildProcess monitor(monitorArguments(pty.slavePath(), "on"),
                         onBus({"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT"}, bus));
    ASSERT_TRUE(monitor.started());
    ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();
    bus.kill();
    const std::string gone =
        "monitor: warning: the D-Bus session bus went away: this Monitor "
        "can no longer be driven from outside\n";
    ASSERT_TRUE(saysTimes(monitor, gone, 1)) << monitor.err();
    const FrameStream after(pty.readFor(1s));
    EXPECT_EQ(after.notWhole(), "");
    EXPECT_GT(after.frames().size(), 60u) << "the light stopped with the bus";
    ASSERT_EQ(::kill(monitor.pid(), SIGTERM), 0);
    EXPECT_EQ(monitor.waitFor(10s), 0);
    monitor.drain();
    EXPECT_EQ(occurrences(monitor.err(), gone), 1u) << monitor.err();
}

// --status names the port as the line opened it, whether or not the link outlives its
// device: a path given relative to the working folder is shown whole both ways.
TEST_F(OneInstance, TheStatusNamesThePortAsOpenedWithOrWithoutReconnect) {
    const std::string relative =
        std::filesystem::relative(pty.slavePath(), std::filesystem::current_path()).string();
    ASSERT_NE(relative.front(), '/') << relative;
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "with --reconnect" : "without --reconnect");
        std::vector<std::string> arguments = monitorArguments(relative, "on");
        if (reconnect) arguments.push_back("--reconnect");
        ChildProcess monitor(arguments,
                             onBus({"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT"}, bus));
        ASSERT_TRUE(monitor.started());
        ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();
        Finished status;
        ASSERT_TRUE(waitUntil(
            [&] {
                status = finish({MONITOR_BINARY, "--status"}, onBus({}, bus));
                return status.status == 0;
            },
            5s))
            << status.err;
        EXPECT_NE(status.out.find("\nport: " + pty.slavePath() + "\n"), std::string::npos)
            << status.out;
        EXPECT_EQ(monitor.terminate(), 0) << monitor.err();
    }
}

TEST_F(OneInstance, IdentifyStripsLightsLeftTopRightInTurnThenAutoGoesOn) {
    ChildProcess monitor(monitorArguments(pty.slavePath(), "auto"),
                         onBus(monitorEnvironment(display()), bus));
    ASSERT_TRUE(monitor.started());
    std::vector<uint8_t> bytes = pty.readExactly(kEdgePictureTicks.size(), 10s);
    ASSERT_EQ(hex(bytes), hex(kEdgePictureTicks)) << monitor.err();

    const Finished asked = callInstance(bus, "IdentifyStrips");
    ASSERT_EQ(asked.status, 0) << asked.err;
    const std::vector<uint8_t> more = pty.readFor(3500ms);
    bytes.insert(bytes.end(), more.begin(), more.end());
    const FrameStream frames(bytes);
    EXPECT_EQ(frames.notWhole(), "");
    const std::vector<ZoneFrame> identify = {
        {0, 255, 0, 0, 13}, {1, 0, 0, 0, 13},   {2, 0, 0, 0, 13},    // left red
        {0, 0, 0, 0, 13},   {1, 0, 255, 0, 13}, {2, 0, 0, 0, 13},    // top green
        {0, 0, 0, 0, 13},   {1, 0, 0, 0, 13},   {2, 0, 0, 255, 13},  // right blue
    };
    const auto at = std::search(frames.frames().begin(), frames.frames().end(), identify.begin(),
                                identify.end());
    ASSERT_NE(at, frames.frames().end()) << hex(more);
    // Nothing of AUTO between the steps, and AUTO again after them, from zone 0.
    const std::vector<ZoneFrame> after(at + static_cast<ptrdiff_t>(identify.size()),
                                       frames.frames().end());
    ASSERT_GT(after.size(), 15u);
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i][0], i % 3) << "frame " << i << " after the steps";
        EXPECT_FALSE(isBlack(after[i])) << "frame " << i << " after the steps";
    }
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
}

// A start that cannot go on and shows why in its dialog stands aside meanwhile: --status
// says why at once, --quit answers the dialog as a signal does, and a new start does not hand
// its request to it but becomes the instance itself.
TEST_F(OneInstance, AStartShowingWhyItFailedAnswersAndANewStartTakesOver) {
    const std::vector<std::string> environment = onBus(monitorEnvironment(display()), bus);
    const std::string missing = "/dev/monitor-test-no-such-port";
    const std::vector<std::string> failing{MONITOR_BINARY, "--port", missing, "--mode", "auto"};
    const auto showsDialog = [&](ChildProcess& monitor) {
        return waitUntil([&] { return windowShown(display(), monitor.pid()); }, 10s);
    };
    {
        SCOPED_TRACE("--status and --quit");
        ChildProcess first(failing, environment);
        ASSERT_TRUE(showsDialog(first)) << "no dialog; stderr: " << (first.drain(), first.err());
        const Finished status = finish({MONITOR_BINARY, "--status"}, environment);
        EXPECT_EQ(status.status, 1);
        EXPECT_EQ(status.out, "");
        EXPECT_EQ(status.err.rfind("monitor: the running Monitor could not start and only shows "
                                   "why: cannot open " +
                                       missing,
                                   0),
                  0u)
            << status.err;
        const Finished quit = finish({MONITOR_BINARY, "--quit"}, environment);
        EXPECT_EQ(quit.status, 0) << quit.err;
        EXPECT_EQ(quit.err, "");
        EXPECT_EQ(first.waitFor(5s), 1) << "the dialog was not answered";
    }
    {
        SCOPED_TRACE("a new start");
        ChildProcess first(failing, environment);
        ASSERT_TRUE(showsDialog(first)) << "no dialog; stderr: " << (first.drain(), first.err());
        ChildProcess second(monitorArguments(pty.slavePath(), "on"), environment);
        EXPECT_EQ(pty.readExactly(15, 10s).size(), 15u)
            << "the new start did not light the strips; stderr: " << (second.drain(), second.err());
        EXPECT_EQ(first.waitFor(5s), 1) << "the dialog was not answered";
        const Finished status = finish({MONITOR_BINARY, "--status"}, environment);
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_EQ(status.out.rfind("mode: on\nport: " + pty.slavePath() + "\n", 0), 0u)
            << status.out;
        second.drain();
        EXPECT_EQ(second.err().find("monitor:"), std::string::npos) << second.err();
        EXPECT_EQ(second.terminate(), 0);
    }
}

/// The MaxBrightness values PropertiesChanged announced, in order, as dbus-monitor printed
/// them.
std::vector<int> announcedLimits(const std::string& monitorOutput) {
    std::vector<int> limits;
    const std::regex limit("string \"MaxBrightness\"\\s+variant\\s+uint32 (\\d+)");
    for (std::sregex_iterator m(monitorOutput.begin(), monitorOutput.end(), limit), end; m != end;
         ++m)
        limits.push_back(std::stoi((*m)[1]));
    return limits;
}

// A script flooding the object with calls that want no reply: every call is taken, the last
// one wins, the light goes on whole and in order meanwhile, and the changes are announced at
// most once every 100 ms, however many there are.
TEST_F(OneInstance, AFloodOfCallsLeavesTheLightWholeAndIsAnnouncedAtMostTenTimesASecond) {
    const std::vector<std::string> environment =
        onBus({"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT"}, bus);
    ChildProcess changes({"dbus-monitor", "--address", bus.address(),
                          "type='signal',interface='org.freedesktop.DBus.Properties'"});
    ASSERT_TRUE(changes.started());
    ChildProcess monitor(monitorArguments(pty.slavePath(), "on"), environment);
    ASSERT_TRUE(monitor.started());
    std::vector<uint8_t> bytes = pty.readExactly(15, 10s);
    ASSERT_EQ(bytes.size(), 15u) << monitor.err();
    const std::vector<uint8_t> full = bytes;
    ASSERT_TRUE(instanceRuns(environment));

    constexpr int kCalls = 20000;
    const Clock::time_point start = Clock::now();
    ChildProcess flood({BUS_CLIENT_BINARY, "flood", bus.address(), std::to_string(kCalls), "0"});
    std::optional<int> flooded;
    while (!flooded && Clock::now() - start < 60s) {
        const std::vector<uint8_t> more = pty.readFor(50ms);
        bytes.insert(bytes.end(), more.begin(), more.end());
        flooded = flood.waitFor(0ms);
    }
    const Clock::duration took = Clock::now() - start;
    flood.drain();
    ASSERT_EQ(flooded, 0) << flood.err();
    EXPECT_NE(flood.out().find("answered MaxBrightness 50 "), std::string::npos) << flood.out();
    std::printf("%d calls taken in %lld ms\n", kCalls, ms(took));

    // The last announcement, the final limit, comes at most an interval after the last call.
    std::vector<int> announced;
    EXPECT_TRUE(waitUntil(
        [&] {
            changes.drain();
            announced = announcedLimits(changes.out());
            return !announced.empty() && announced.back() == 50;
        },
        5s))
        << changes.out().substr(0, 2000);
    EXPECT_LE(static_cast<long long>(announced.size()), ms(took) / 100 + 2)
        << announced.size() << " announcements in " << ms(took) << " ms";

    const std::vector<uint8_t> after = pty.readFor(300ms);
    bytes.insert(bytes.end(), after.begin(), after.end());
    const FrameStream frames(bytes);
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_EQ(frames.faults(), 0u) << frames.firstFault();
    ASSERT_GE(after.size(), 15u);
    EXPECT_EQ(hex(std::vector<uint8_t>(after.end() - 15, after.end())), hex(atBrightness(full, 50)))
        << "the last call does not hold";
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
}

// --quits that find the Monitor in its last moments, its object gone and its name about to go,
// as when another --quit came first: the Monitor ends, as each asked, and each says so.
TEST_F(OneInstance, QuitsThatMeetTheMonitorEndingSucceed) {
    ChildProcess calls(
        {"dbus-monitor", "--address", bus.address(), "type='method_call',member='Quit'"});
    ASSERT_TRUE(calls.started());
    ChildProcess ending({BUS_CLIENT_BINARY, "hold", bus.address()});
    ASSERT_EQ(ending.readLine(10s), "holding") << ending.err();
    const std::vector<std::string> environment = onBus({}, bus);
    std::vector<std::unique_ptr<ChildProcess>> quits;
    for (int i = 0; i < 3; ++i)
        quits.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{MONITOR_BINARY, "--quit"}, environment));
    // Each has found the name and asked, and met no object (and asks again while loading
    // might be why).
    const std::regex quitFrom("sender=(:[0-9.]+) [^\n]*member=Quit");
    ASSERT_TRUE(waitUntil(
        [&] {
            calls.drain();
            const std::string out = calls.out();
            std::set<std::string> senders;
            for (std::sregex_iterator m(out.begin(), out.end(), quitFrom), end; m != end; ++m)
                senders.insert((*m)[1]);
            return senders.size() == 3;
        },
        10s))
        << calls.out();
    ending.terminate();
    for (auto& quit : quits) {
        EXPECT_EQ(quit->waitFor(15s), 0);
        quit->drain();
        EXPECT_EQ(quit->err().find("monitor:"), std::string::npos) << quit->err();
    }
}

// A request the Monitor does not answer in time, as when it is stopped, is said to be on its
// way, for it may still take effect: the Monitor, run again, goes through it.
TEST_F(OneInstance, ARequestNotAnsweredInTimeIsSaidToBeOnItsWayAndTakesEffectLater) {
    const std::vector<std::string> environment =
        onBus({"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT"}, bus);
    ChildProcess::Options stoppable;
    stoppable.env = environment;
    stoppable.ownProcessGroup = true;
    ChildProcess monitor(monitorArguments(pty.slavePath(), "on"), stoppable);
    ASSERT_EQ(pty.readExactly(15, 10s).size(), 15u) << monitor.err();
    ASSERT_TRUE(instanceRuns(environment));
    ASSERT_EQ(::kill(monitor.pid(), SIGSTOP), 0);
    ChildProcess quit({MONITOR_BINARY, "--quit"}, environment);
    ChildProcess mode({MONITOR_BINARY, "--mode", "rnd"}, environment);
    const std::string onItsWay =
        "monitor: the running Monitor did not answer within 5 s (it is stopped or too busy): "
        "the request is on its way and may still take effect once it runs again\n";
    for (ChildProcess* asked : {&quit, &mode}) {
        EXPECT_EQ(asked->waitFor(20s), 1);
        asked->drain();
        EXPECT_EQ(asked->err(), onItsWay);
    }
    ASSERT_EQ(::kill(monitor.pid(), SIGCONT), 0);
    EXPECT_EQ(monitor.waitFor(10s), 0) << "the --quit did not come through";
}

TEST(BrightnessLimit, AutoOnTheEdgePictureIsExactAtFullAndEveryChannelScaledBelow) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer x({.width = 1280, .height = 1024});
    ASSERT_TRUE(showsEdgePicture(x));
    for (const int percent : {100, 50, 1}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ok()) << pty.error();
        std::vector<std::string> arguments = monitorArguments(pty.slavePath(), "auto");
        arguments.insert(arguments.end(), {"--max-brightness", std::to_string(percent)});
        ChildProcess monitor(arguments, monitorEnvironment(x.display()));
        ASSERT_TRUE(monitor.started());
        EXPECT_EQ(hex(pty.readExactly(kEdgePictureTicks.size(), 10s)),
                  hex(atBrightness(kEdgePictureTicks, percent)))
            << monitor.err();
        monitor.terminate();
    }

    // Changed while running, by a second start: the frames from then on at the new limit.
    BusDaemon bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    const std::vector<std::string> environment = onBus(monitorEnvironment(x.display()), bus);
    ChildProcess monitor(monitorArguments(pty.slavePath(), "auto"), environment);
    ASSERT_TRUE(monitor.started());
    ASSERT_EQ(pty.readExactly(kEdgePictureTicks.size(), 10s).size(), kEdgePictureTicks.size());
    ASSERT_TRUE(instanceRuns(environment));
    const Finished limited = finish({MONITOR_BINARY, "--max-brightness", "10"}, environment);
    ASSERT_EQ(limited.status, 0) << limited.err;
    (void)pty.readFor(1ms);  // sent before the answer came
    const FrameStream frames(pty.readFor(500ms));
    EXPECT_EQ(frames.notWhole(), "");
    ASSERT_GT(frames.frames().size(), 15u);
    for (const ZoneFrame& f : frames.frames())
        EXPECT_TRUE(f[1] <= 26 && f[2] <= 26 && f[3] <= 26)
            << hex(std::vector<uint8_t>(f.begin(), f.end()));
    const Finished status = finish({MONITOR_BINARY, "--status"}, environment);
    EXPECT_NE(status.out.find("\nmax brightness: 10 %\n"), std::string::npos) << status.out;
    monitor.terminate();
}

// --- Kept settings -------------------------------------------------------------------

/// The port the kept-settings runs name: a link of dir's to each run's own pseudo-terminal, so
/// that every run is the same light.
std::string keptPort(const TempDir& dir) {
    return dir / "ctl";
}

/// The kept settings file under the config folder dir of the light on port, each byte of it
/// but a letter or a digit written _xx; without a port, that of a start naming none.
std::string settingsFile(const TempDir& dir, const std::string& port = {}) {
    if (port.empty()) return dir / "monitor/monitor.conf";
    std::string name;
    for (const char c : port) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0) {
            name += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02x", u);
            name += escaped;
        }
    }
    return dir / ("monitor/monitor-" + name + ".conf");
}

void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// One run with --remember in ON under the config folder dir, without a bus, ended by
/// SIGTERM: its first tick, its exit status, and what it said of the kept settings.
struct KeptRun {
    std::string firstTick;
    int status = -1;
    std::string said;
    std::string err;
};

KeptRun runRemembering(const TempDir& dir, const std::function<void()>& whileRunning = {}) {
    KeptRun run;
    PseudoTerminal pty;
    if (!pty.ok()) {
        run.err = pty.error();
        return run;
    }
    std::filesystem::remove(keptPort(dir));
    std::filesystem::create_symlink(pty.slavePath(), keptPort(dir));
    std::vector<std::string> arguments = monitorArguments(keptPort(dir), "on");
    arguments.push_back("--remember");
    ChildProcess monitor(arguments, {"QT_QPA_PLATFORM=offscreen", "DISPLAY", "MONITOR_PORT",
                                     "XDG_CONFIG_HOME=" + dir / "", kNoSessionBus});
    if (!monitor.started()) {
        run.err = "did not start";
        return run;
    }
    run.firstTick = hex(pty.readExactly(15, 10s));
    if (whileRunning) whileRunning();
    run.status = monitor.terminate();
    monitor.drain();
    run.err = monitor.err();
    std::istringstream lines(monitor.err());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("monitor: warning: kept", 0) == 0 ||
            line.rfind("monitor: warning: cannot read the kept", 0) == 0 ||
            line.rfind("monitor: warning: cannot keep the settings", 0) == 0)
            run.said += line + "\n";
    return run;
}

constexpr const char* kBlackTick = "00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D";

std::string notUsable(const std::string& file, const std::string& why) {
    return "monitor: warning: cannot read the kept settings in " + file + " (" + why +
           "): the start values are used, and a settings file takes its place at the next "
           "write\n";
}

TEST(KeptSettings, WhatIsKeptComesBackAndWhatCannotBeUsedIsSaidOnce) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = settingsFile(dir, keptPort(dir));
    const std::string good =
        "[left]\nred=200\ngreen=13\nblue=0\n[top]\nred=1\ngreen=2\nblue=3\n"
        "[right]\nred=255\ngreen=128\nblue=64\n";
    const struct {
        const char* what;
        std::string text;
        std::string warning;  // the one warning, empty for none
        std::string firstTick;
    } cases[] = {
        {"kept", good, "", "00 C8 0D 00 0D 01 01 02 03 0D 02 FF 80 40 0D"},
        {"out of range or unreadable values",
         "[left]\nred=300\ngreen=13\nblue=-1\n[light]\nmode=purple\nspeed=9\nmark=maybe\n",
         "monitor: warning: kept settings left aside in " + file +
             ": left/red=300 (not 0 to 255), left/blue=-1 (not 0 to 255), light/speed=9 (not 1 "
             "to 5), light/mark=maybe (not true or false), light/mode=purple (not off, on, rnd "
             "or auto); their start values are used\n",
         "00 00 0D 00 0D 01 00 00 00 0D 02 00 00 00 0D"},
        {"not a settings file", std::string("[light\nmode=auto\n\x00\x01garbage\n=5\n", 30),
         notUsable(file, "not a settings file"), kBlackTick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(file, c.text);
        const KeptRun run = runRemembering(dir);
        EXPECT_EQ(run.firstTick, c.firstTick) << run.err;
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.said, c.warning) << run.err;
        // What the run ended with is kept, in place of what could not be used.
        const std::string kept = readFile(file);
        EXPECT_NE(kept.find("mode=on"), std::string::npos) << kept;
        EXPECT_EQ(kept.find("purple"), std::string::npos) << kept;
    }
}

// Whatever stands at the file's name, it is read without following a link, without waiting on
// a pipe and never past a bound; what cannot be used is said once and replaced at the end by
// a settings file of the run's own, in place of the link and not through it, so the next
// start says nothing.
TEST(KeptSettings, WhatIsNoSettingsFileIsLeftAsideUnreadAndReplacedOnce) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = settingsFile(dir, keptPort(dir));
    const std::string victim = dir / "victim";
    const std::string light = "[light]\nmode=on\nspeed=1\nmark=false\nmaxBrightness=100\n";
    const std::string colours =
        "[left]\nred=0\ngreen=0\nblue=0\n[top]\nred=0\ngreen=0\nblue=0\n"
        "[right]\nred=0\ngreen=0\nblue=0\n";
    std::string noise(3 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    const struct {
        const char* what;
        std::function<void()> make;
        std::string warning;
    } cases[] = {
        {"plain text", [&] { writeFile(file, "Notes on the strips: the top one flickers.\n"); },
         notUsable(file, "not a settings file")},
        {"a stray line among the settings", [&] { writeFile(file, colours + light + "oops\n"); },
         notUsable(file, "not a settings file")},
        {"3 MB of random bytes", [&] { writeFile(file, noise); },
         notUsable(file, "larger than 65536 bytes")},
        {"a link to another file",
         [&] {
             writeFile(victim, colours + light);
             ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
         },
         notUsable(file, "a symbolic link")},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         notUsable(file, "not a regular file")},
        {"a size \"Set\" refuses", [&] { writeFile(file, colours + light + "screen=0x0\n"); },
         "monitor: warning: kept settings left aside in " + file +
             ": light/screen=0x0 (not a size that \"Set\" takes, such as 1920x1080); their "
             "start values are used\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "monitor");
        std::filesystem::create_directories(dir / "monitor");
        ::chmod((dir / "monitor").c_str(), 0700);
        std::filesystem::remove(victim);
        c.make();
        const KeptRun first = runRemembering(dir);
        EXPECT_EQ(first.firstTick, kBlackTick) << first.err;
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(first.said, c.warning) << first.err;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            ADD_FAILURE() << "not replaced by a regular file";
            continue;  // a pipe would hold the reading here
        }
        const std::string kept = readFile(file);
        EXPECT_EQ(kept,
                  "[left]\nblue=0\ngreen=0\nred=0\n\n[light]\nmark=false\nmaxBrightness=100\n"
                  "mode=on\nspeed=1\n\n[right]\nblue=0\ngreen=0\nred=0\n\n"
                  "[top]\nblue=0\ngreen=0\nred=0\n");
        if (exists(victim)) {
            EXPECT_EQ(readFile(victim), colours + light);
        }
        const KeptRun second = runRemembering(dir);
        EXPECT_EQ(second.said, "") << second.err;
        EXPECT_EQ(second.status, 0);
    }
}

// Nothing in the folder holds the start or the end: a folder at the name of a lock, or what a
// run killed while writing left at the temporary name (here a link, which is not followed).
// Where others can write, nothing is kept, and that is said once.
TEST(KeptSettings, TheFolderHoldsNeitherTheStartNorTheEnd) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string file = settingsFile(dir, keptPort(dir));
    const std::string victim = dir / "victim";
    writeFile(file, "[light]\nmode=off\n");
    ASSERT_EQ(::chmod((dir / "monitor").c_str(), 0700), 0);
    writeFile(victim, "precious\n");
    std::filesystem::create_directories(file + ".lock");
    ASSERT_EQ(::symlink(victim.c_str(), (file + ".new").c_str()), 0);
    bool leftoverGone = false;
    const KeptRun run = runRemembering(dir, [&] { leftoverGone = !exists(file + ".new"); });
    EXPECT_EQ(run.firstTick, kBlackTick) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.said, "") << run.err;
    EXPECT_TRUE(leftoverGone) << "the leftover was not removed at the start";
    EXPECT_NE(readFile(file).find("mode=on"), std::string::npos) << readFile(file);
    EXPECT_EQ(readFile(victim), "precious\n");

    ASSERT_EQ(::chmod((dir / "monitor").c_str(), 0777), 0);
    writeFile(file, "[light]\nmode=off\n");
    const KeptRun open = runRemembering(dir);
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(open.said, "monitor: warning: cannot keep the settings for the next start: " +
                             dir / "monitor can be written by other users (mode 0777)\n")
        << open.err;
    EXPECT_EQ(readFile(file), "[light]\nmode=off\n");
}

// Each light's settings apart: a light named by its port starts from what the file of a start
// naming no port kept, which is left as it was, and from then on keeps a file of its own.
TEST(KeptSettings, EachLightKeepsAFileOfItsOwnThatStartsFromTheCommonOne) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string common = settingsFile(dir);
    const std::string own = settingsFile(dir, keptPort(dir));
    const std::string commonText = "[left]\nred=200\ngreen=13\nblue=0\n";
    writeFile(common, commonText);
    const KeptRun first = runRemembering(dir);
    EXPECT_EQ(first.firstTick, "00 C8 0D 00 0D 01 00 00 00 0D 02 00 00 00 0D") << first.err;
    EXPECT_NE(readFile(own).find("red=200"), std::string::npos) << readFile(own);
    writeFile(own, "[left]\nred=1\ngreen=2\nblue=3\n");
    const KeptRun second = runRemembering(dir);
    EXPECT_EQ(second.firstTick, "00 01 02 03 0D 01 00 00 00 0D 02 00 00 00 0D") << second.err;
    EXPECT_EQ(readFile(common), commonText);
}

TEST(KeptSettings, TheModeAndLimitSetFromOutsideComeBackAtTheNextStart) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer x({.width = 1280, .height = 1024});
    ASSERT_TRUE(showsEdgePicture(x));
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    BusDaemon bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    std::vector<std::string> environment = onBus(monitorEnvironment(x.display()), bus);
    environment.push_back("XDG_CONFIG_HOME=" + dir / "");
    const std::vector<std::string> arguments = {MONITOR_BINARY, "--port", pty.slavePath(),
                                                "--no-dialog", "--remember"};
    {
        ChildProcess first(arguments, environment);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(instanceRuns(environment)) << (first.drain(), first.err());
        const Finished set =
            finish({MONITOR_BINARY, "--max-brightness", "50", "--mode", "auto"}, environment);
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_FALSE(exists(settingsFile(dir, pty.slavePath())))
            << "written before the changes settled";
        ASSERT_EQ(finish({MONITOR_BINARY, "--quit"}, environment).status, 0);
        EXPECT_EQ(first.waitFor(10s), 0) << first.err();
    }
    (void)pty.readFor(100ms);
    // Started again, from the menu say: AUTO at half brightness, from its first tick.
    ChildProcess second(arguments, environment);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(hex(pty.readExactly(kEdgePictureTicks.size(), 10s)),
              hex(atBrightness(kEdgePictureTicks, 50)))
        << second.err();
    second.terminate();
}

// --- A start without the controller ----------------------------------------------------

TEST_F(Reconnect, AControllerNotThereAtStartIsWaitedForAndTheLightComesOnWhenItIsPluggedIn) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string ctl = dir / "ctl";
    const std::string dev = dir / "dev";
    std::vector<std::string> arguments = monitorArguments(ctl, "auto");
    arguments.push_back("--reconnect");
    ChildProcess monitor(arguments, monitorEnvironment(display()));
    ASSERT_TRUE(monitor.started());
    const std::string waiting = "LED controller not connected: waiting for " + ctl;
    ASSERT_TRUE(saysTimes(
        monitor,
        "monitor: warning: " + waiting + " (cannot open " + ctl + ": No such file or directory)\n",
        1))
        << monitor.err();
    EXPECT_TRUE(waitUntil(
        [&] { return windowTitle(display(), monitor.pid()) == "Monitor (" + waiting + ")"; }, 5s))
        << windowTitle(display(), monitor.pid());

    SocatLine line(ctl, dev);
    ASSERT_TRUE(line.ok());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(firstFrameAfter(line.fd(), Clock::now(), bytes)) << monitor.err();
    const std::vector<uint8_t> more = readFor(line.fd(), 500ms);
    bytes.insert(bytes.end(), more.begin(), more.end());
    const FrameStream frames(bytes);
    EXPECT_EQ(frames.notWhole(), "");
    EXPECT_EQ(frames.faults(), 0u) << frames.firstFault();
    EXPECT_GT(frames.frames().size(), 15u);
    EXPECT_EQ(frames.blackFrames(), 0u);
    EXPECT_TRUE(waitUntil([&] { return windowTitle(display(), monitor.pid()) == "Monitor"; }, 2s));
    // Connected for the first time, not back.
    EXPECT_TRUE(saysTimes(monitor, "monitor: LED controller connected on " + ctl + "\n", 1))
        << monitor.err();
    EXPECT_FALSE(monitor.waitFor(0ms)) << monitor.err();
    monitor.terminate();
}

}  // namespace
}  // namespace monitor::test
