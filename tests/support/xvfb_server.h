#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "tests/support/child_process.h"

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

    bool ok() const { return m_server && !m_display.empty(); }
    /// ":N", ready for DISPLAY.
    const std::string& display() const { return m_display; }
    const std::string& error() const { return m_error; }
    pid_t pid() const { return m_server ? m_server->pid() : -1; }

    /// Kills the server at once, as a crash would, and keeps its display number taken until
    /// this object goes, so that no server started meanwhile (by a parallel test) answers on
    /// the display. Returns an error text, empty on success; the number can be taken by
    /// another server in the instant between the kill and the hold, and the error says so.
    std::string killHoldingDisplay();

private:
    std::unique_ptr<ChildProcess> m_server;
    std::string m_display;
    std::string m_error;
    UniqueFd m_holdFd;  // the display's socket name, bound by us once the server is gone
};

}  // namespace monitor::test
