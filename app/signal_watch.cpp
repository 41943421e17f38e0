#include "app/signal_watch.h"

#include <QSocketNotifier>
#include <csignal>

namespace monitor {

SignalWatch::SignalWatch(QObject* parent) : QObject(parent), m_pipe({SIGTERM, SIGINT, SIGHUP}) {
    if (!m_pipe.ok()) return;
    // The first signal starts the shut-down; one that comes after, even once this watch has
    // gone with the window, must not cut it short with the default action.
    m_pipe.keepCaught();
    m_notifier = new QSocketNotifier(m_pipe.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatch::readPending);
}

SignalWatch::~SignalWatch() = default;

void SignalWatch::readPending() {
    for (const int number : m_pipe.take()) emit received(number);
}

}  // namespace monitor
