#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QWidget>
#include <utility>

#include "app/linux/wayland_window_watch.h"
#include "app/window_watch.h"
#include "sampling/x11/x11_display.h"

namespace monitor {

namespace {

class DestroyFilter final : public QObject, public QAbstractNativeEventFilter {
public:
    DestroyFilter(QWidget& window, std::function<void()> gone)
        : QObject(&window), m_window(window), m_gone(std::move(gone)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~DestroyFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "xcb_generic_event_t" && m_window.testAttribute(Qt::WA_WState_Created) &&
            isDestroyNotifyFor(message, static_cast<uint32_t>(m_window.internalWinId())))
            m_gone();
        return false;
    }

private:
    QWidget& m_window;
    std::function<void()> m_gone;
};

}  // namespace

void watchForeignDestroy(QWidget& window, std::function<void()> gone) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    new DestroyFilter(window, std::move(gone));  // the window owns it
}

void openDisplayWatch(bool wayland) {
    if (wayland) openWaylandWatch();
}

void watchDisplayConnection(QWidget& window, std::function<void(const QString& reason)> lost) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        watchWaylandConnection(window, std::move(lost));
        return;
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    void* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) return;
    // The socket is readable at the server's end for good, so in the loop's pass that would
    // find the break, this notifier is looked at before Qt's own check of the connection.
    // Every other wake-up finds bytes that XCB's reader takes in a moment.
    auto* notifier =
        new QSocketNotifier(x11ConnectionSocket(connection), QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, connection, lost = std::move(lost)] {
                         if (!x11ConnectionBroken(connection)) return;
                         notifier->setEnabled(false);
                         const QString display = qEnvironmentVariable("DISPLAY");
                         lost(QStringLiteral("lost the connection to X display %1").arg(display));
                     });
}

}  // namespace monitor
