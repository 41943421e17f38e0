#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "link/serial_line.h"

namespace monitor {

class SerialPort;

/// The serial line to the LED controller: 115200 baud 8N1, no flow control, opened
/// exclusively, never read. Each frame is handed to the system whole before writeZoneFrame
/// returns, or not at all; a frame cut short is discarded before it can leave. The line's
/// own settings go back at close.
class SerialLink final : public SerialLine {
    Q_OBJECT
public:
    /// A bare name such as "ttyUSB0" means /dev/ttyUSB0, any other path is used as given; on
    /// Windows "COM7", "com7" and "\\.\COM7" name the same port, called COM7 in messages.
    explicit SerialLink(const QString& port, QObject* parent = nullptr);
    ~SerialLink() override;

    /// On failure errorString() reads like "cannot open /dev/ttyUSB0: No such file or
    /// directory" (the system's own words, in its language).
    bool open() override;
    /// False, with errorString() set and the link closed, when the frame did not go out whole.
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override;
    /// Waits, at most bound, until the system's output queue for the line is empty.
    bool drain(std::chrono::milliseconds bound) override;
    std::string errorString() const override { return m_error.toStdString(); }
    /// Called from the event loop when the line fails while no call is under way.
    void setLostHandler(std::function<void()> handler) override {
        m_lostHandler = std::move(handler);
    }

    const QString& portPath() const override;
    bool isOpen() const { return m_state == State::Open; }
    bool hasFailed() const { return m_state == State::Failed; }

private:
    enum class State { Closed, Open, Failed };

    bool refuseOpen(const QString& reason);
    bool refuseSettings(const QString& reason);
    QString writeFailure(const QString& reason) const;
    void handleLoss(const QString& reason);
    bool fail(const QString& message, bool discardOutput);
    void releasePort(bool discardOutput);
    bool waitForEmptyQueue(std::chrono::milliseconds bound);

    std::unique_ptr<SerialPort> m_port;
    State m_state = State::Closed;
    QString m_error;
    std::function<void()> m_lostHandler;
};

}  // namespace monitor
