#include "base/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/unique_fd.h"

namespace monitor {

namespace {

// One pipe for the process, never closed: a signal handler can reach nothing but a plain
// global, and may still be running when a SignalPipe goes.
int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    const int saved = errno;  // the interrupted code may be about to read errno
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void restoreDefaults(const std::vector<int>& numbers) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : numbers) ::sigaction(number, &action, nullptr);
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> numbers) : m_numbers(numbers) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : m_numbers) {
        if (::sigaction(number, &action, nullptr) != 0) {
            const int saved = errno;
            restoreDefaults(m_numbers);
            errno = saved;
            return;
        }
    }
    m_ok = true;
}

SignalPipe::~SignalPipe() {
    if (m_ok && !m_kept) restoreDefaults(m_numbers);
}

int SignalPipe::fd() const {
    return g_pipe[0];
}

std::vector<int> SignalPipe::take() {
    std::vector<int> taken;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = retryOnEintr([&] { return ::read(g_pipe[0], bytes, sizeof bytes); });
        if (got <= 0) return taken;
        taken.insert(taken.end(), bytes, bytes + got);
    }
}

}  // namespace monitor
