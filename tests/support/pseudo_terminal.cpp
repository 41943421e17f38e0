#include "tests/support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace monitor::test {

PseudoTerminal::PseudoTerminal() {
    m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_master) {
        m_error = std::string("posix_openpt: ") + std::strerror(errno);
        return;
    }
    if (::grantpt(masterFd()) != 0 || ::unlockpt(masterFd()) != 0) {
        m_error = std::string("grantpt/unlockpt: ") + std::strerror(errno);
        closeMaster();
        return;
    }
    char name[128];
    if (::ptsname_r(masterFd(), name, sizeof name) != 0) {
        m_error = std::string("ptsname_r: ") + std::strerror(errno);
        closeMaster();
        return;
    }
    m_slavePath = name;
    ::fcntl(masterFd(), F_SETFL, ::fcntl(masterFd(), F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() = default;

void PseudoTerminal::closeMaster() {
    m_master.reset();
}

std::vector<uint8_t> PseudoTerminal::readExactly(size_t n, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && m_master) {
        // Rounded up, so that a window shorter than a millisecond still takes what is there.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) break;
        pollfd p{masterFd(), POLLIN, 0};
        const int r = retryOnEintr([&] { return ::poll(&p, 1, static_cast<int>(left.count())); });
        if (r <= 0) break;
        if ((p.revents & POLLIN) == 0) {
            // POLLHUP without data: nobody holds the slave open right now.
            ::usleep(1000);
            continue;
        }
        uint8_t buf[4096];
        const size_t want = std::min(sizeof buf, n - out.size());
        const ssize_t got = retryOnEintr([&] { return ::read(masterFd(), buf, want); });
        if (got < 0 && errno == EAGAIN) continue;
        if (got < 0 && errno == EIO) {
            ::usleep(1000);
            continue;
        }
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

std::vector<uint8_t> PseudoTerminal::readFor(std::chrono::milliseconds window) {
    return readExactly(static_cast<size_t>(-1) / 2, window);
}

bool PseudoTerminal::writeToSlave(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = retryOnEintr(
            [&] { return ::write(masterFd(), bytes.data() + done, bytes.size() - done); });
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> PseudoTerminal::fillFromSlave() {
    std::vector<uint8_t> written;
    // In the slave's own settings, output processing on: such writes stop at the room the
    // kernel reports, a little short of what a raw write, as a program on the line makes it,
    // can still queue. Letters, which that processing leaves alone.
    const UniqueFd slave(::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave) return written;
    constexpr size_t kChunk = 256;
    constexpr size_t kLimit = size_t{1} << 20;  // far beyond any terminal's buffer
    uint8_t chunk[kChunk];
    while (written.size() < kLimit) {
        for (size_t i = 0; i < kChunk; ++i)
            chunk[i] = static_cast<uint8_t>('a' + (written.size() + i) % 26);
        const ssize_t n = retryOnEintr([&] { return ::write(slave.get(), chunk, kChunk); });
        if (n > 0) {
            written.insert(written.end(), chunk, chunk + n);
            continue;
        }
        if (n < 0 && errno != EAGAIN) return {};
        // The kernel moves what was written on towards the master in its own time, which
        // may make room again: full is when none comes back for a while.
        pollfd p{slave.get(), POLLOUT, 0};
        if (retryOnEintr([&] { return ::poll(&p, 1, 50); }) <= 0) break;
    }
    return written;
}

}  // namespace monitor::test
