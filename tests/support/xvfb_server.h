#pragma once

#include <sys/types.h>

#include <string>

#include "base/unique_fd.h"

namespace monitor::test {

/// A private X server for one test process, started with -displayfd so parallel tests never
/// fight over a display number.
class XvfbServer {
public:
    struct Options {
        int width = 1280;
        int height = 1024;
        int depth = 24;
        bool shm = true;  // false starts the server without MIT-SHM
    };

    XvfbServer();
    explicit XvfbServer(const Options& options);
    /// A server that admits only clients presenting the cookie it writes to authFile (point
    /// XAUTHORITY at it); once the file is gone, new connections are refused and the open
    /// ones carry on.
    XvfbServer(const Options& options, const std::string& authFile);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return m_pid > 0 && !m_display.empty(); }
    /// ":N", ready for DISPLAY.
    const std::string& display() const { return m_display; }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_pid; }

    /// Kills the server at once, as a crash would, and keeps its display number taken until
    /// this object goes, so that no server started meanwhile (by a parallel test) answers on
    /// the display. Returns an error text, empty on success; the number can be taken by
    /// another server in the instant between the kill and the hold, and the error says so.
    std::string killHoldingDisplay();

    /// Whether an Xvfb binary is on PATH.
    static bool available();

private:
    pid_t m_pid = -1;
    std::string m_display;
    std::string m_error;
    UniqueFd m_holdFd;  // the display's socket name, bound by us once the server is gone
};

/// True where a missing Xvfb must fail the test rather than skip it (CI sets CI=true).
bool xvfbRequired();

}  // namespace monitor::test

// In a GoogleTest body: skips with a reason locally, fails in CI, when Xvfb is missing.
#define MONITOR_REQUIRE_XVFB()                                                      \
    do {                                                                            \
        if (!::monitor::test::XvfbServer::available()) {                            \
            if (::monitor::test::xvfbRequired()) FAIL() << "Xvfb is not installed"; \
            GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";         \
        }                                                                           \
    } while (0)
