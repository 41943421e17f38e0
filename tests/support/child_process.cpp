#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace monitor::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    UniqueFd outRead(ends[0]), outWrite(ends[1]);
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    UniqueFd errRead(ends[0]), errWrite(ends[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outWrite.get(), STDOUT_FILENO);
        ::dup2(errWrite.get(), STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) {
                ::unsetenv(e.c_str());
            } else {
                ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        const std::string msg = std::string("exec ") + argv[0] + ": " + std::strerror(errno) + "\n";
        (void)!::write(STDERR_FILENO, msg.data(), msg.size());
        ::_exit(127);
    }
    if (pid < 0) return;
    m_pid = pid;
    m_outFd = std::move(outRead);
    m_errFd = std::move(errRead);
    ::fcntl(m_outFd.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(m_errFd.get(), F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) terminate(std::chrono::milliseconds(500));
}

void ChildProcess::readAvailable(int timeoutMs) {
    pollfd fds[2] = {{m_outFd.get(), POLLIN, 0}, {m_errFd.get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, timeoutMs);
    if (r <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        for (;;) {
            const ssize_t n = retryOnEintr([&] { return ::read(fds[i].fd, buf, sizeof buf); });
            if (n <= 0) break;
            (i == 0 ? m_out : m_err).append(buf, static_cast<size_t>(n));
        }
    }
}

void ChildProcess::drain() {
    if (m_pid > 0) readAvailable(0);
}

std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t r = retryOnEintr([&] { return ::wait4(m_pid, &status, WNOHANG, &usage); });
        if (r == m_pid) {
            readAvailable(0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_cpuSeconds =
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            return m_status;
        }
        if (r < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            readAvailable(0);
            return std::nullopt;
        }
        readAvailable(10);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t nl = m_out.find('\n', m_lineStart);
        if (nl != std::string::npos) {
            std::string line = m_out.substr(m_lineStart, nl - m_lineStart);
            m_lineStart = nl + 1;
            return line;
        }
        if (std::chrono::steady_clock::now() >= deadline || m_pid <= 0) return std::nullopt;
        readAvailable(20);
    }
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (m_status) return *m_status;
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    if (auto s = waitFor(grace)) return *s;
    ::kill(m_pid, SIGKILL);
    return waitFor(std::chrono::milliseconds(5000)).value_or(-1);
}

}  // namespace monitor::test
