#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <utility>

#include "engine/ports.h"

class QSerialPort;
class QSocketNotifier;

namespace monitor {

/// The serial line to the LED controller: 115200 baud 8N1, no flow control, opened
/// exclusively, never read. Each frame is handed to the operating system before
/// writeZoneFrame returns.
class SerialLink final : public QObject, public FrameLink {
    Q_OBJECT
public:
    /// A bare name such as "ttyUSB0" means /dev/ttyUSB0; any other path is used as given.
    explicit SerialLink(const QString& portPath, QObject* parent = nullptr);
    ~SerialLink() override;

    /// On failure errorString() reads like "cannot open /dev/ttyUSB0: No such file or directory".
    bool open() override;
    /// False, with errorString() set, when the frame did not reach the operating system.
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override;
    void setLostHandler(std::function<void()> handler) override { m_lost = std::move(handler); }

    const QString& portPath() const { return m_portPath; }
    bool isOpen() const { return m_state == State::Open; }
    bool hasFailed() const { return m_state == State::Failed; }
    std::string errorString() const override { return m_error.toStdString(); }

signals:
    /// Emitted once, after the port has been closed, when the line fails after opening
    /// (a write refused, the device gone), whether or not a write was under way.
    void failed(const QString& message);

private:
    enum class State { Closed, Open, Failed };

    bool refuseOpen(const QString& reason);
    void handlePortError(int error);
    void handleLineActivity();
    void fail(const QString& message);
    void releasePort();

    QString m_portPath;
    QSerialPort* m_port = nullptr;       // child; opened write-only, so Qt never reads it
    int m_lockFd = -1;                   // holds the flock and watches for input and hang-up
    QSocketNotifier* m_watch = nullptr;  // on m_lockFd
    State m_state = State::Closed;
    bool m_writing = false;
    QString m_writeError;  // an error the port reported inside writeZoneFrame
    QString m_error;
    std::function<void()> m_lost;
};

}  // namespace monitor
