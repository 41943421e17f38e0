#include "app/qt_event_loop.h"

#include <QCoreApplication>
#include <algorithm>

namespace monitor {

QtEventLoop::QtEventLoop(std::chrono::microseconds interval, int yieldsPerClockRead)
    : m_interval(interval), m_yieldsPerClockRead(std::max(yieldsPerClockRead, 1)) {}

bool QtEventLoop::yield() {
    if (m_ending || m_halted) return false;
    if (m_untilClockRead > 0) {
        --m_untilClockRead;
        return true;
    }
    m_untilClockRead = m_yieldsPerClockRead - 1;
    // steady_clock is CLOCK_MONOTONIC through the vDSO: tens of nanoseconds, no system call.
    if (std::chrono::steady_clock::now() - m_lastRun >= m_interval) {
        QCoreApplication::processEvents();
        m_lastRun = std::chrono::steady_clock::now();
    }
    // A handler that ran just now may have closed the window or reported a failure.
    return !m_ending && !m_halted;
}

}  // namespace monitor
