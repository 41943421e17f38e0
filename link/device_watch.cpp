#include "link/device_watch.h"

#include <QSocketNotifier>
#include <string_view>

#ifdef MONITOR_HAVE_UDEV
#include <libudev.h>
#endif

namespace monitor {

#ifdef MONITOR_HAVE_UDEV
// The "udev" source, not "kernel": its events come once the rules have run, so the node's
// permissions and its /dev/serial/by-id link are in place by then.
struct DeviceWatch::Udev {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;

    Udev() {
        context = udev_new();
        if (context == nullptr) return;
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (monitor == nullptr) return;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
    }
    ~Udev() {
        if (monitor != nullptr) udev_monitor_unref(monitor);
        if (context != nullptr) udev_unref(context);
    }
    Udev(const Udev&) = delete;
    Udev& operator=(const Udev&) = delete;

    int fd() const { return monitor != nullptr ? udev_monitor_get_fd(monitor) : -1; }
    // Reads every queued event; true when one was an addition or a change.
    bool takeEvents() {
        bool relevant = false;
        while (udev_device* device = udev_monitor_receive_device(monitor)) {
            const char* action = udev_device_get_action(device);
            if (action != nullptr && std::string_view(action) != "remove") relevant = true;
            udev_device_unref(device);
        }
        return relevant;
    }
};
#else
struct DeviceWatch::Udev {
    int fd() const { return -1; }
    bool takeEvents() { return false; }
};
#endif

DeviceWatch::DeviceWatch(std::chrono::milliseconds checkInterval, QObject* parent)
    : QObject(parent) {
    m_timer.setInterval(checkInterval);
    connect(&m_timer, &QTimer::timeout, this, &DeviceWatch::lookAgain);
}

DeviceWatch::~DeviceWatch() {
    stop();
}

void DeviceWatch::start() {
    if (running()) return;
    m_timer.start();
    // Opened only for the wait: a socket nobody reads would fill with every tty event.
    m_udev = std::make_unique<Udev>();
    if (m_udev->fd() < 0) {
        m_udev.reset();
        return;
    }
    m_notifier = new QSocketNotifier(m_udev->fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatch::readUdevEvents);
}

void DeviceWatch::stop() {
    m_timer.stop();
    if (m_notifier != nullptr) {
        // Disabled before its socket closes; deleted later since this may run in its slot.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_udev.reset();
}

bool DeviceWatch::hearsUdev() const {
    return m_notifier != nullptr;
}

void DeviceWatch::readUdevEvents() {
    if (m_udev && m_udev->takeEvents()) emit lookAgain();
}

}  // namespace monitor
