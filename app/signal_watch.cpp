#include "app/signal_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "link/unique_fd.h"

namespace monitor {

namespace {

constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};

// One pipe for the process: a signal handler can reach nothing but a plain global.
int g_pipe[2] = {-1, -1};

void onSignal(int number) {
    const int saved = errno;  // the interrupted code may be about to read errno
    const auto byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(QObject* parent) : QObject(parent) {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatch::readPending);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kWatched) ::sigaction(number, &action, nullptr);
}

SignalWatch::~SignalWatch() {
    if (!m_notifier) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kWatched) ::sigaction(number, &action, nullptr);
}

void SignalWatch::readPending() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t got = retryOnEintr([&] { return ::read(g_pipe[0], bytes, sizeof bytes); });
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i) emit received(bytes[i]);
    }
}

}  // namespace monitor
