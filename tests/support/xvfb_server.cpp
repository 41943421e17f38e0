#include "tests/support/xvfb_server.h"

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace monitor::test {

namespace {

/// Runs xauth on the authority file; an error text, empty on success.
std::string runXauth(const std::string& file, const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"xauth", "-q", "-f", file};
    argv.insert(argv.end(), command.begin(), command.end());
    ChildProcess xauth(argv);
    const std::optional<int> status = xauth.waitFor(std::chrono::seconds(10));
    xauth.drain();
    if (status == 0) return {};
    return "xauth " + command.front() + " failed: " + xauth.err();
}

/// 128 random bits as 32 hex digits, the form xauth takes a cookie in.
std::string randomCookie() {
    std::random_device random;
    std::string cookie;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) cookie += kDigits[random() % 16];
    return cookie;
}

}  // namespace

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(const Options& options) : XvfbServer(options, {}) {}

XvfbServer::XvfbServer(const Options& options, const std::string& authFile) {
    std::string cookie;
    if (!authFile.empty()) {
        // The server takes every cookie in the file, whatever display it was written for;
        // clients look for their display's, which can be added once the number is known.
        cookie = randomCookie();
        ::unlink(authFile.c_str());
        m_error = runXauth(authFile, {"add", ":0", "MIT-MAGIC-COOKIE-1", cookie});
        if (!m_error.empty()) return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    // The server writes its display number to its descriptor 3, the pipe's write end.
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3",   "-screen",  "0",
                                     screen, "-nolisten",  "tcp", "-noreset", "-nocursor"};
    if (!options.shm) {
        args.push_back("-extension");
        args.push_back("MIT-SHM");
    }
    if (!authFile.empty()) {
        args.push_back("-auth");
        args.push_back(authFile);
    }
    auto server = std::make_unique<ChildProcess>(
        args, ChildProcess::Options{
                  .stdoutFile = "/dev/null", .stderrFile = "/dev/null", .fd3 = writeEnd.get()});
    writeEnd.reset();
    if (!server->started()) {
        m_error = server->err();
        return;
    }
    m_server = std::move(server);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{readEnd.get(), POLLIN, 0};
        if (retryOnEintr([&] { return ::poll(&p, 1, 100); }) > 0) {
            char buf[32];
            const ssize_t n = retryOnEintr([&] { return ::read(readEnd.get(), buf, sizeof buf); });
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
    }
    readEnd.reset();
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
    if (number.empty()) {
        m_error = "Xvfb did not report a display within 15 s";
        return;
    }
    if (!authFile.empty()) {
        m_error = runXauth(authFile, {"add", ":" + number, "MIT-MAGIC-COOKIE-1", cookie});
        if (!m_error.empty()) return;
    }
    m_display = ":" + number;
}

XvfbServer::~XvfbServer() {
    // Time for a clean end, which takes the server's socket and lock files with it.
    if (m_server) m_server->terminate(std::chrono::seconds(10));
    if (m_holdFd) {
        // The killed server left its socket file behind; it goes before the number is free.
        ::unlink(("/tmp/.X11-unix/X" + m_display.substr(1)).c_str());
        m_holdFd.reset();
    }
}

std::string XvfbServer::killHoldingDisplay() {
    if (!ok()) return "no server to kill";
    m_server->signal(SIGKILL);
    m_server->waitFor(std::chrono::seconds(5));
    m_server.reset();
    // A server looking for a free display number (-displayfd) passes over one whose
    // abstract socket name is bound, and clients find nothing listening on it; the socket
    // file the killed server left leads nowhere either.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::string("socket: ") + std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + m_display.substr(1);
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return "cannot hold display " + m_display + " after the kill: " + std::strerror(errno);
    m_holdFd = std::move(fd);
    return {};
}

}  // namespace monitor::test
