#include "app/linux/wayland_window_watch.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <utility>

#include "sampling/wlr/wlr_connection.h"

namespace monitor {

namespace {

// Qt's Wayland platform says that its connection broke in a warning and ends the program
// straight after it, from whichever thread found the break: the warning is the one moment
// left to run the shut-down.
struct WaylandWatch {
    QPointer<QWidget> window;
    std::function<void(const QString& reason)> lost;
    QtMessageHandler previous = nullptr;
    bool told = false;  // on the window's thread only
};

WaylandWatch* g_watch = nullptr;
wlr::Connection* g_early = nullptr;  // made before the application object, until watched

bool connectionBroke(QtMsgType type, const QString& message) {
    return type == QtWarningMsg &&
           (message.startsWith(QLatin1String("The Wayland connection broke")) ||
            message.startsWith(QLatin1String("The Wayland connection experienced a fatal error")));
}

/// Once, on the window's thread; lost ends the program.
void tellLost() {
    if (g_watch->told) return;
    g_watch->told = true;
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    g_watch->lost(
        QStringLiteral("lost the connection to the Wayland compositor at %1").arg(display));
}

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    WaylandWatch* watch = g_watch;
    if (watch == nullptr || !connectionBroke(type, message)) {
        if (watch != nullptr && watch->previous != nullptr)
            watch->previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    QWidget* window = watch->window;
    if (window == nullptr) {
        if (watch->previous != nullptr) watch->previous(type, context, message);
        return;
    }
    if (QThread::currentThread() == window->thread()) {
        tellLost();
        return;
    }
    // Found by Qt's reading thread, which ends the program once this returns: the window's
    // thread runs the shut-down and ends it instead, while this thread waits.
    QMetaObject::invokeMethod(window, &tellLost, Qt::QueuedConnection);
    for (;;) ::pause();
}

}  // namespace

void watchWaylandConnection(QWidget& window, std::function<void(const QString& reason)> lost) {
    if (g_watch != nullptr) return;  // one window: the program's
    g_watch = new WaylandWatch{&window, std::move(lost), nullptr, false};
    g_watch->previous = qInstallMessageHandler(onMessage);
    // A connection of the watch's own, made before the source's and watched before them:
    // the compositor ends its clients in the order they came, and the loop's pass that finds
    // one gone looks at this descriptor first, so the shut-down comes before the capture or
    // the monitors' follower would say its loss.
    wlr::Connection* own = g_early != nullptr ? g_early : new wlr::Connection({});
    g_early = nullptr;
    own->setParent(&window);
    own->setBroken([] { tellLost(); });
    own->watchOnEventLoop();
}

void openWaylandWatch() {
    if (g_early == nullptr) g_early = new wlr::Connection({});
}

}  // namespace monitor
