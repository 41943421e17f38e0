#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace monitor::test {

/// A program under test, run as a real child process with its output captured.
class ChildProcess {
public:
    /// Starts argv[0] (searched on PATH) with argv and the environment changes in env
    /// ("NAME=value" sets, "NAME" alone unsets).
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    /// Waits for the exit; the exit status, or nullopt when it is still running at the end.
    /// A death by signal gives 128 + the signal number.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    /// Reads what the child has written so far (stdout and stderr are kept apart).
    void drain();
    /// Stdout up to the first newline, waiting up to timeout for it.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    /// SIGTERM, then SIGKILL after a grace period; returns the exit status.
    int terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }
    /// User plus system CPU time of the exited child, in seconds (after waitFor succeeded).
    double cpuSeconds() const { return m_cpuSeconds; }

private:
    void readAvailable(int timeoutMs);

    pid_t m_pid = -1;
    UniqueFd m_outFd;
    UniqueFd m_errFd;
    std::string m_out;
    std::string m_err;
    size_t m_lineStart = 0;
    std::optional<int> m_status;
    double m_cpuSeconds = 0;
};

}  // namespace monitor::test
