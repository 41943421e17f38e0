#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "engine/ports.h"
#include "link/device_watch.h"
#include "link/serial_line.h"

namespace monitor {

/// A serial link that outlives its device. When the line fails (a hang-up, the device
/// removed, an I/O error) it closes the port and waits for the device to come back, then
/// opens it again with the same exclusive open and line settings. Meanwhile every frame is
/// dropped and the write still returns true: to the engine the wait is not a failure, and
/// nothing queues up for the device's return.
class ReconnectingLink final : public QObject, public FrameLink {
    Q_OBJECT
public:
    /// Where the device is now: its path, or empty while it is not there.
    using Locate = std::function<QString()>;

    /// portPath as the serial line takes it; empty when no device was found, and locate says
    /// where one is once it comes. Without locate the device is looked for at portPath.
    explicit ReconnectingLink(const QString& portPath, Locate locate = {},
                              QObject* parent = nullptr);
    ~ReconnectingLink() override;

    /// The first open. Its failure is final, as the line's: the program has not begun; but
    /// with waitAtStart a device that is not there (or none found) is waited for as a lost
    /// one is, and the open succeeds.
    bool open() override;
    void setWaitAtStart(bool wait) { m_waitAtStart = wait; }
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override;
    bool drain(std::chrono::milliseconds bound) override;
    std::string errorString() const override;

    /// Asked at the moment the line fails: whether to wait for the device (true) or to fail
    /// as the line does, reporting through the write or the lost handler (false). Without
    /// one, the device is always waited for.
    void setWaitPolicy(std::function<bool()> mayWait) { m_mayWait = std::move(mayWait); }
    /// Called when the line fails while idle and the policy says not to wait.
    void setLostHandler(std::function<void()> handler) override {
        m_lostHandler = std::move(handler);
    }

    /// From now on the device at path, followed by locate: the line in use is closed and
    /// path opened. True when it is open; otherwise it is waited for (errorString says why).
    bool usePort(const QString& path, Locate locate = {});

    /// Whether the device is away and waited for.
    bool waiting() const { return m_state == State::Waiting; }
    bool isOpen() const { return m_state == State::Open; }
    /// The port in use, or waited for; empty while none has been found.
    QString portPath() const { return m_portPath; }
    /// "LED controller disconnected: waiting for /dev/ttyUSB0"; for a device not there since
    /// the start "LED controller not connected: waiting for /dev/ttyUSB0", or with none found
    /// "No LED controller found: waiting for one to be connected".
    QString waitingText() const;
    /// The watch in use while waiting.
    const DeviceWatch& watch() const { return m_watch; }

signals:
    /// The line failed for reason; from now on the device is waited for.
    void disconnected(const QString& reason);
    /// The device is there again but could not be opened (held by another program, say);
    /// the wait goes on. Each reason is given once in a row.
    void refused(const QString& reason);
    /// The device is open again, at path.
    void reconnected(const QString& path);

private:
    enum class State { Closed, Open, Waiting, Failed };

    void adopt(std::unique_ptr<SerialLine> line);
    void lose(const QString& reason, bool insideCall);
    void tryReopen();
    void dropLine();

    QString m_portPath;
    Locate m_locate;
    std::function<bool()> m_mayWait;
    std::function<void()> m_lostHandler;
    std::unique_ptr<SerialLine> m_line;
    DeviceWatch m_watch;
    State m_state = State::Closed;
    bool m_waitAtStart = false;
    bool m_neverOpen = true;  // not open since the start or the last usePort
    QString m_error;
    QString m_lastRefusal;
};

}  // namespace monitor
