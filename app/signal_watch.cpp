#include "app/signal_watch.h"

#include <QSocketNotifier>
#include <csignal>

namespace monitor {

SignalWatch::SignalWatch(QObject* parent) : QObject(parent), m_pipe({SIGTERM, SIGINT, SIGHUP}) {
    if (!m_pipe.ok()) return;
    m_notifier = new QSocketNotifier(m_pipe.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatch::readPending);
}

SignalWatch::~SignalWatch() = default;

void SignalWatch::readPending() {
    for (const int number : m_pipe.take()) emit received(number);
}

}  // namespace monitor
