/*
 * Calls back when a widget's native X11 window is destroyed, found by looking through the native
 * events of the whole application as Qt receives them.
 */
#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>
#include <utility>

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
    // The application object must still exist here, so the window has to go before it.
    ~DestroyFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // internalWinId() is 0 until there is a native window and, unlike winId(), does not create
        // one.
        if (eventType == "xcb_generic_event_t" && m_window.testAttribute(Qt::WA_WState_Created) &&
            isDestroyNotifyFor(message, static_cast<uint32_t>(m_window.internalWinId())))
            m_gone();
        // False lets Qt go on to handle the event itself.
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

}  // namespace monitor
