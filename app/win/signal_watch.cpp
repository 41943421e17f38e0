#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>

#include "app/signal_watch.h"
#include "base/hidden_window.h"

namespace monitor {

namespace {

// The console's handler runs on a thread of its own and can reach only a global.
std::atomic<SignalWatch*> g_watch{nullptr};
// Set once the event loop has handled a console event: after a console's close the process
// ends when the handler returns, so that waits until the light is out.
HANDLE g_handled = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    // After the watch has gone the program is ending already: a second Ctrl+C must not cut
    // that short with the default handler's exit.
    SignalWatch* watch = g_watch.load();
    if (watch == nullptr) return TRUE;
    ResetEvent(g_handled);
    QMetaObject::invokeMethod(
        watch,
        [watch, event] {
            emit watch->received(static_cast<int>(event));
            SetEvent(g_handled);
        },
        Qt::QueuedConnection);
    // Ctrl+C returns at once; a closing console gives the process 5 s in all.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_handled, 3000);
    return TRUE;
}

}  // namespace

struct SignalWatch::Watch {
    std::unique_ptr<win::HiddenWindow> window;
};

SignalWatch::SignalWatch(QObject* parent) : QObject(parent), m_watch(std::make_unique<Watch>()) {
    // The end of the session comes to every top-level window: the light goes out before the
    // answer, after which the system may end the process at any time.
    m_watch->window = std::make_unique<win::HiddenWindow>(
        L"MonitorEndWatch", [this](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_QUERYENDSESSION) return TRUE;
            if (message == WM_ENDSESSION) {
                if (wParam) emit received(WM_ENDSESSION);
                return 0;
            }
            return std::nullopt;
        });
    // Qt's own windows get it too, and Qt then quits its loop after aboutToQuit: the same
    // end, whichever window hears of it first.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { emit received(WM_ENDSESSION); });
    if (g_handled == nullptr) g_handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_watch = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// The console's handler stays until the process ends.
SignalWatch::~SignalWatch() {
    g_watch = nullptr;
}

bool SignalWatch::ok() const {
    return m_watch->window->valid();
}

}  // namespace monitor
