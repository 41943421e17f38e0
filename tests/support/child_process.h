#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace monitor::test {

/// A program run by a test or a benchmark, as a real child process; the one way they start
/// one. By default its stdout and stderr are kept apart for the test to read and its stdin
/// is /dev/null; it starts with the signals at their defaults, as from a shell.
class ChildProcess {
public:
    struct Options {
        /// Changes to this process's environment: "NAME=value" sets, "NAME" alone unsets.
        std::vector<std::string> env{};
        /// Files stdout and stderr go to (appended) instead of being kept; "/dev/null" drops
        /// them, and the same file may take both.
        std::string stdoutFile{};
        std::string stderrFile{};
        /// A descriptor of this process that the program gets as its descriptor 3 (Xvfb's
        /// -displayfd 3); -1 for none.
        int fd3 = -1;
        /// In a process group of its own. A test that stops the program needs it: stopped in
        /// the test's own group, it would be woken by the kernel's SIGHUP and SIGCONT if that
        /// group became orphaned, as when the shell that started the runner ends meanwhile.
        bool ownProcessGroup = false;
    };

    /// Starts argv[0] (searched on PATH) with argv and the environment changes in env.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
    ChildProcess(std::vector<std::string> argv, Options options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// False when the program could not be started: then it counts as ended with 127, as in a
    /// shell, and err() says why.
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    /// Waits for the exit; the exit status, or nullopt when it is still running at the end.
    /// A death by signal gives 128 + the signal number.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    /// Whether the exit waitFor saw was a death by signal.
    bool signalled() const { return m_signalled; }
    /// Reads what the child has written so far (stdout and stderr are kept apart).
    void drain();
    /// Stdout up to the first newline, waiting up to timeout for it.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    /// Waits up to timeout for stdout to hold text, or for the end; whether it does.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    /// Sends signal number to the child, if it is still running.
    void signal(int number);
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
    bool m_signalled = false;
    double m_cpuSeconds = 0;
};

}  // namespace monitor::test
