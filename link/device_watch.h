#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

class QSocketNotifier;

namespace monitor {

/// How often the port's path is looked at while the device is away: a pseudo-terminal or a
/// changed symlink brings no udev event, and a quarter second keeps a return well within
/// the second it may take to be noticed.
inline constexpr std::chrono::milliseconds kDeviceCheckInterval{250};

/// While started, says when a serial device may have come back: at once on a udev event of
/// the tty subsystem where the system has udev, and every kDeviceCheckInterval in any case.
/// Nothing runs while stopped.
class DeviceWatch final : public QObject {
    Q_OBJECT
public:
    explicit DeviceWatch(std::chrono::milliseconds checkInterval = kDeviceCheckInterval,
                         QObject* parent = nullptr);
    ~DeviceWatch() override;

    void start();
    void stop();
    bool running() const { return m_timer.isActive(); }
    /// Whether the running watch hears udev events (false without udev, or while stopped).
    bool hearsUdev() const;

signals:
    /// A device may have appeared: time to look at the path again.
    void lookAgain();

private:
    struct Udev;
    void readUdevEvents();

    QTimer m_timer;
    std::unique_ptr<Udev> m_udev;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace monitor
