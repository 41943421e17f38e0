#pragma once

// POSIX descriptors with one owner each, and the one retry loop for calls that a signal can
// interrupt.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace monitor {

/// Calls call() again for as long as it returns -1 with errno EINTR; returns its last result.
template <typename Call>
auto retryOnEintr(Call&& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

/// Owns one file descriptor and closes it exactly once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    /// Gives up ownership without closing; returns the descriptor.
    int release() noexcept { return std::exchange(m_fd, -1); }

    /// Closes the descriptor held, if any, and takes fd.
    void reset(int fd = -1) noexcept {
        close();
        m_fd = fd;
    }

    /// Closes the descriptor held now, for a caller that wants close's verdict (a file's
    /// last write error can come here): 0, or -1 with errno. Holds nothing afterwards.
    int close() noexcept {
        const int old = std::exchange(m_fd, -1);
        // Don't retry close in case of EINTR: Linux has freed the number already, and a
        // retry could close a descriptor opened meanwhile by someone else.
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int m_fd = -1;
};

}  // namespace monitor
