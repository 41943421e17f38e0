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
    if (!m_watch->pipe.ok()) return;
    // The first signal starts the shut-down; one that comes after, even once this watch has
    // gone with the window, must not cut it short with the default action.
    m_watch->pipe.keepCaught();
    m_watch->notifier = new QSocketNotifier(m_watch->pipe.fd(), QSocketNotifier::Read, this);
    connect(m_watch->notifier, &QSocketNotifier::activated, this, [this] {
        for (const int number : m_watch->pipe.take()) emit received(number);
    });
}

SignalWatch::~SignalWatch() = default;

bool SignalWatch::ok() const {
    return m_watch->notifier != nullptr;
}

}  // namespace monitor
