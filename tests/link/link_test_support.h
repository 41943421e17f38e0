#pragma once

// Helpers shared by the link tests: the Qt application the serial port needs for its
// notifiers, and a way to let the event loop run for a while.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

namespace monitor::test {

/// The one QCoreApplication of the test program, created on first use and kept to the end.
inline QCoreApplication& coreApp() {
    static int argc = 1;
    static char name[] = "link_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

/// Runs the event loop until done() holds or the time is up; returns done().
template <typename Done>
bool runEventsUntil(Done done, std::chrono::milliseconds limit) {
    coreApp();
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return true;
}

/// Runs the event loop for the whole window.
inline void runEventsFor(std::chrono::milliseconds window) {
    runEventsUntil([] { return false; }, window);
}

}  // namespace monitor::test
