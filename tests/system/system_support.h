#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/monitor_command.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/requirements.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"
#include "tests/system/x11_window.h"

namespace monitor::test {

inline long long ms(std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

/// A way the program is told to end from outside: through its window, as the user or
/// another client would, or by a signal. send gives false while it cannot be done yet.
struct EndingWay {
    const char* name;
    std::function<bool(const std::string& display, pid_t pid)> send;
};

inline void PrintTo(const EndingWay& way, std::ostream* os) {
    *os << way.name;
}

/// Every way, each of which must run the shut-down of a closed window.
inline std::vector<EndingWay> waysToEnd() {
    // The window must exist first, so the signal comes once the program is running.
    const auto signalOnceShown = [](int number) {
        return [number](const std::string& display, pid_t pid) {
            return windowShown(display, pid) && ::kill(pid, number) == 0;
        };
    };
    return {
        {"window closed",
         [](const std::string& d, pid_t p) { return actOnWindow(d, p, WindowAction::AskToClose); }},
        {"window destroyed by another client",
         [](const std::string& d, pid_t p) { return actOnWindow(d, p, WindowAction::Destroy); }},
        {"SIGTERM", signalOnceShown(SIGTERM)},
        {"SIGINT", signalOnceShown(SIGINT)},
        {"SIGHUP", signalOnceShown(SIGHUP)},
    };
}

/// stderr without the one line a monitor says when it has no session bus (as in the test
/// environment): that it cannot be driven from outside.
inline std::string withoutNoBusNote(const std::string& err) {
    const std::string start = "monitor: no D-Bus session bus (";
    const std::string end = "): this Monitor cannot be driven from outside\n";
    const size_t at = err.find(start);
    if (at == std::string::npos) return err;
    const size_t stop = err.find(end, at);
    if (stop == std::string::npos) return err;
    return err.substr(0, at) + err.substr(stop + end.size());
}

/// A test name made of the letters and digits of text.
inline std::string testNameOf(const char* text) {
    std::string name;
    for (const char* c = text; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
    return name;
}

/// The monitor binary of this build on port in mode, failures on stderr only.
inline std::vector<std::string> monitorArguments(const std::string& port, const std::string& mode) {
    return monitorArguments(MONITOR_BINARY, port, mode);
}

/// The server is up and shows the edge picture on its root window.
inline ::testing::AssertionResult showsEdgePicture(const XvfbServer& x) {
    if (!x.ok()) return ::testing::AssertionFailure() << "no Xvfb: " << x.error();
    const std::string error = showRootPicture(x.display(), edgePicture);
    if (!error.empty()) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

/// The opening of a system test: a private Xvfb showing the edge picture on its root window
/// (1280 x 1024 unless the test asks for another screen), a pseudo-terminal for the link,
/// and start() running the monitor binary on them with the test environment. Without Xvfb
/// the test is skipped locally and fails in CI. Given no screen (std::nullopt) there is no X
/// server, and the program runs on the offscreen platform.
class SystemTest : public ::testing::Test {
protected:
    struct Screen {
        XvfbServer::Options options{.width = 1280, .height = 1024};
        bool edgePicture = true;  // false: the root stays black for the test's own picture
    };

    SystemTest() : SystemTest(Screen{}) {}
    explicit SystemTest(std::optional<Screen> screen) : m_screen(std::move(screen)) {}

    void SetUp() override {
        if (m_screen) {
            MONITOR_REQUIRE_XVFB();
            m_x.emplace(m_screen->options);
            if (m_screen->edgePicture) {
                ASSERT_TRUE(showsEdgePicture(*m_x));
            } else {
                ASSERT_TRUE(m_x->ok()) << m_x->error();
            }
        }
        ASSERT_TRUE(pty.ok()) << pty.error();
    }

    XvfbServer& x() { return *m_x; }
    const std::string& display() const { return m_x->display(); }
    /// The environment the program runs in: on this screen, or without a display.
    std::vector<std::string> environment() const {
        return m_x ? monitorEnvironment(m_x->display()) : offscreenEnvironment();
    }

    /// Starts the monitor binary with arguments, in the environment with env on top; the
    /// program started before is ended first.
    ChildProcess& run(const std::vector<std::string>& arguments,
                      const std::vector<std::string>& env = {}) {
        m_monitor.reset();
        std::vector<std::string> argv{MONITOR_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = this->environment();
        environment.insert(environment.end(), env.begin(), env.end());
        m_monitor = std::make_unique<ChildProcess>(argv, environment);
        return *m_monitor;
    }
    /// The program on port in mode, failures on stderr only, with the extra arguments.
    ChildProcess& startOn(const std::string& port, const std::string& mode,
                          const std::vector<std::string>& extra = {},
                          const std::vector<std::string>& env = {}) {
        std::vector<std::string> arguments{"--port", port, "--mode", mode, "--no-dialog"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run(arguments, env);
    }
    /// The same on the pseudo-terminal.
    ChildProcess& start(const std::string& mode, const std::vector<std::string>& extra = {},
                        const std::vector<std::string>& env = {}) {
        return startOn(pty.slavePath(), mode, extra, env);
    }

    PseudoTerminal pty;

private:
    std::optional<Screen> m_screen;
    std::optional<XvfbServer> m_x;
    std::unique_ptr<ChildProcess> m_monitor;
};

/// The program without a display, on the pseudo-terminal.
class OffScreen : public SystemTest {
protected:
    OffScreen() : SystemTest(std::nullopt) {}
};

/// SystemTest with a parameter.
template <typename T>
class SystemTestWithParam : public SystemTest, public ::testing::WithParamInterface<T> {
protected:
    using SystemTest::SystemTest;
};

#ifdef TEST_BUS_CONFIG
/// A private D-Bus bus, from our own configuration.
class BusDaemon {
public:
    BusDaemon()
        : m_daemon(
              {"dbus-daemon", "--config-file=" TEST_BUS_CONFIG, "--print-address=1", "--nofork"}) {
        if (!m_daemon.started()) return;
        if (const std::optional<std::string> line = m_daemon.readLine(std::chrono::seconds(10)))
            m_address = *line;
    }
    bool ok() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }
    /// The bus goes away under its clients, as when the daemon dies.
    void kill() { m_daemon.terminate(); }

private:
    ChildProcess m_daemon;
    std::string m_address;
};
#endif

/// Whether some process holds an exclusive flock on the device at path.
inline bool lockedElsewhere(const std::string& path) {
    // Closing the descriptor also drops the lock if we got it.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

/// Another program holding the device at path with an exclusive flock, as a terminal program
/// would; held once locked() says so, released when this ends.
class PortHolder {
public:
    explicit PortHolder(const std::string& path)
        : m_holder({"flock", "--exclusive", path, "sleep", "60"}) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (m_holder.started() && !lockedElsewhere(path) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        m_locked = lockedElsewhere(path);
    }
    ~PortHolder() { m_holder.terminate(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool locked() const { return m_locked; }

private:
    ChildProcess m_holder;
    bool m_locked = false;
};

}  // namespace monitor::test
