#include "app/qt_event_loop.h"

#include <QCoreApplication>

namespace monitor {

QtEventLoop::QtEventLoop(std::chrono::microseconds interval) : m_interval(interval) {}

bool QtEventLoop::yield() {
    if (m_ending || m_halted) return false;
    // steady_clock is CLOCK_MONOTONIC through the vDSO: tens of nanoseconds, no system call.
    if (std::chrono::steady_clock::now() - m_lastRun >= m_interval) {
        QCoreApplication::processEvents();
        m_lastRun = std::chrono::steady_clock::now();
    }
    // A handler that ran just now may have closed the window or reported a failure.
    return !m_ending && !m_halted;
}

}  // namespace monitor
