#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "link/serial_line.h"

class QTimer;

namespace monitor {

/// How often an open line asks the driver whether its device is still there, and drops what
/// the device sent.
inline constexpr std::chrono::milliseconds kLineCheckInterval{100};

/// The serial line to the LED controller on Windows: 115200 baud 8N1, no flow control,
/// opened exclusively, never read. Each frame is handed to the driver whole before
/// writeZoneFrame returns, or not at all.
///
/// The Win32 communications API on a handle of our own: a write that the driver cannot
/// finish within a bound returns with what it took, so a device that takes nothing fails
/// the write (as the Linux line's full output buffer does) and the torn frame is purged
/// before it can leave. The line's settings and timeouts found at open go back at close.
/// Windows tells nothing when a port's device goes away while no call is under way: the
/// line asks the driver every kLineCheckInterval instead.
class WinSerialLink final : public SerialLine {
public:
    /// "COM7", "com7" and "\\.\COM7" name the same port, called COM7 in messages; any name
    /// with a drive, a slash or a backslash is opened as given.
    explicit WinSerialLink(const QString& port, QObject* parent = nullptr);
    ~WinSerialLink() override;

    /// On failure errorString() reads like "cannot open COM7: The system cannot find the file
    /// specified" (the system's own words, in its language).
    bool open() override;
    /// False, with errorString() set and the link closed, when the frame did not go out whole.
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override;
    /// Waits, at most bound, until the driver's output queue for the line is empty.
    bool drain(std::chrono::milliseconds bound) override;
    std::string errorString() const override { return m_error.toStdString(); }
    /// Called from the event loop when the line fails while no call is under way.
    void setLostHandler(std::function<void()> handler) override {
        m_lostHandler = std::move(handler);
    }

    const QString& portPath() const override { return m_portName; }
    bool isOpen() const { return m_state == State::Open; }
    bool hasFailed() const { return m_state == State::Failed; }

private:
    enum class State { Closed, Open, Failed };
    struct Line;  // the handle, and the settings found on it

    bool refuseOpen(const QString& reason);
    void checkLine();
    bool fail(const QString& message, bool discardOutput);
    void releasePort(bool discardOutput);
    bool waitForEmptyQueue(std::chrono::milliseconds bound);

    QString m_portName;  // as the messages name it
    QString m_device;    // what is opened
    std::unique_ptr<Line> m_line;
    QTimer* m_watch = nullptr;
    State m_state = State::Closed;
    QString m_error;
    std::function<void()> m_lostHandler;
};

/// The system's text for a Win32 error code, without the closing full stop: "Access is
/// denied". "error 1234" when the system has none.
QString systemErrorText(unsigned long error);

}  // namespace monitor
