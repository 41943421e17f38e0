#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace monitor::test {

namespace {

/// This process's environment with the changes made ("NAME=value" sets, "NAME" unsets).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        // The "=" is part of the comparison, so a change to "PATH" leaves "PATHEXT=x" alone.
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& e) {
                                     return e.compare(0, name.size() + 1, name + "=") == 0;
                                 }),
                  env.end());
        // "NAME=" still has its "=" and sets an empty value; a bare "NAME" ends with the removal
        // above.
        if (change.find('=') != std::string::npos) env.push_back(change);
    }
    return env;
}

// The pointers borrow the strings' own buffers, so the vector must stay alive and unmodified until
// the spawn. The closing null is the end mark that exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

/// Gives the program the write end of a new pipe as descriptor target; the read end, or an
/// invalid descriptor when the pipe cannot be made.
UniqueFd pipeInto(posix_spawn_file_actions_t& actions, int target, UniqueFd& writeEnd) {
    int ends[2];
    // Close-on-exec keeps both original ends out of the started program; the dup2 copy at target
    // does not inherit the flag and stays open there.
    if (::pipe2(ends, O_CLOEXEC) != 0) return UniqueFd();
    writeEnd.reset(ends[1]);
    posix_spawn_file_actions_adddup2(&actions, ends[1], target);
    return UniqueFd(ends[0]);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env)
    : ChildProcess(std::move(argv), Options{.env = std::move(env)}) {}

ChildProcess::ChildProcess(std::vector<std::string> argv, Options options) {
    if (argv.empty()) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    UniqueFd outWrite, errWrite;
    if (options.stdoutFile.empty()) {
        m_outFd = pipeInto(actions, STDOUT_FILENO, outWrite);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (options.stderrFile.empty()) {
        m_errFd = pipeInto(actions, STDERR_FILENO, errWrite);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    // Above the standard descriptors, so that the dup2 always makes a new one, which does
    // not close on exec.
    UniqueFd fd3;
    if (options.fd3 >= 0) {
        fd3.reset(::fcntl(options.fd3, F_DUPFD_CLOEXEC, 10));
        posix_spawn_file_actions_adddup2(&actions, fd3.get(), 3);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> env = environmentWith(options.env);
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    const bool ready = (!options.stdoutFile.empty() || m_outFd) &&
                       (!options.stderrFile.empty() || m_errFd) && (options.fd3 < 0 || fd3);
    const int error =
        !ready ? errno
               : ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        m_err = "cannot start " + argv[0] + ": " + std::strerror(error) + "\n";
        m_outFd.reset();
        m_errFd.reset();
        m_status = 127;
        return;
    }
    m_pid = pid;
    if (m_outFd) ::fcntl(m_outFd.get(), F_SETFL, O_NONBLOCK);
    if (m_errFd) ::fcntl(m_errFd.get(), F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) terminate(std::chrono::milliseconds(500));
}

// Waits up to timeoutMs for output, then empties whichever pipes are ready. poll skips negative
// descriptors, so a stream sent to a file needs no case of its own.
void ChildProcess::readAvailable(int timeoutMs) {
    pollfd fds[2] = {{m_outFd ? m_outFd.get() : -1, POLLIN, 0},
                     {m_errFd ? m_errFd.get() : -1, POLLIN, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) {
        // With no pipe to watch this is a plain sleep, which keeps the callers' loops from
        // spinning.
        if (timeoutMs > 0) ::poll(nullptr, 0, timeoutMs);
        return;
    }
    const int r = ::poll(fds, 2, timeoutMs);
    if (r <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        for (;;) {
            const ssize_t n = retryOnEintr([&] { return ::read(fds[i].fd, buf, sizeof buf); });
            // Zero is end of file; a negative result includes the pipe being empty for now.
            if (n <= 0) break;
            (i == 0 ? m_out : m_err).append(buf, static_cast<size_t>(n));
        }
    }
}

void ChildProcess::drain() {
    if (m_pid > 0) readAvailable(0);
}

// The status is checked after each look at the process and before the deadline, so a zero timeout
// still polls once. Reading between looks keeps a talkative program from blocking on a full pipe
// and never exiting.
std::optional<int> ChildProcess::waitFor(std::chrono::milliseconds timeout) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t r = retryOnEintr([&] { return ::wait4(m_pid, &status, WNOHANG, &usage); });
        if (r == m_pid) {
            // Output written just before the exit is still in the pipes and is taken before the
            // status is published.
            readAvailable(0);
            m_signalled = WIFSIGNALED(status);
            // A program killed by SIGKILL (9) gives 137; m_signalled tells that apart from a plain
            // exit with 137.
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

// m_lineStart moves through m_out without removing anything: with "ab\ncd" the first call returns
// "ab" and sets it to 3, and "cd" waits for its newline. waitForOutput can therefore still find
// lines already read.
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

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline || m_pid <= 0) return false;
        // An exited program writes no more, so one last search decides without sitting out the
        // timeout.
        if (waitFor(std::chrono::milliseconds(0))) {
            drain();
            return m_out.find(text) != std::string::npos;
        }
        readAvailable(20);
    }
    return true;
}

void ChildProcess::signal(int number) {
    // A reaped process id may be given to another process, so nothing is sent once the status is
    // known.
    if (m_pid > 0 && !m_status) ::kill(m_pid, number);
}

// Returns the exit status, or -1 when there is no process or it is not collected within five
// seconds of SIGKILL.
int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (m_status) return *m_status;
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    if (auto s = waitFor(grace)) return *s;
    ::kill(m_pid, SIGKILL);
    return waitFor(std::chrono::milliseconds(5000)).value_or(-1);
}

}  // namespace monitor::test
