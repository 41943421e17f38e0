/*
 * Hands signals caught through a pipe to the event loop, emitting received() once for each number
 * taken.
 */
#include "app/signal_watch.h"

#include <QSocketNotifier>
#include <csignal>

#include "base/signal_pipe.h"

namespace monitor {

struct SignalWatch::Watch {
    SignalPipe pipe{SIGTERM, SIGINT, SIGHUP};
    QSocketNotifier* notifier = nullptr;  // owned by the watch's QObject
};

SignalWatch::SignalWatch(QObject* parent) : QObject(parent), m_watch(std::make_unique<Watch>()) {
    // Without a working pipe no notifier is made, and ok() reports exactly that.
    if (!m_watch->pipe.ok()) return;
    m_watch->notifier = new QSocketNotifier(m_watch->pipe.fd(), QSocketNotifier::Read, this);
    connect(m_watch->notifier, &QSocketNotifier::activated, this, [this] {
        for (const int number : m_watch->pipe.take()) emit received(number);
    });
}

// Defaulted here, where Watch is complete, as unique_ptr needs to delete it.
SignalWatch::~SignalWatch() = default;

bool SignalWatch::ok() const {
    return m_watch->notifier != nullptr;
}

}  // namespace monitor
