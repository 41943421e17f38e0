#include "app/qt_event_loop.h"

#include <QCoreApplication>
#include <algorithm>

namespace monitor {

QtEventLoop::QtEventLoop(std::chrono::microseconds interval, int yieldsPerClockRead)
    : m_interval(interval), m_yieldsPerClockRead(std::max(yieldsPerClockRead, 1)) {}

bool QtEventLoop::yieldNow() {
    if (m_ending || m_halted) return false;
    // steady_clock is CLOCK_MONOTONIC through the vDSO: tens of nanoseconds, no system call.
    if (std::chrono::steady_clock::now() - m_lastRun >= m_interval) {
        QCoreApplication::processEvents();
        m_lastRun = std::chrono::steady_clock::now();
    }
    // A handler that ran just now may have closed the window or reported a failure.
    if (m_ending || m_halted) return false;
    // Until the next clock read a yield has nothing to do but count and return true, which
    // the granted yields do; ending or halting takes back what is left of the grant.
    grantYields(m_yieldsPerClockRead - 1);
    return true;
}

}  // namespace monitor
