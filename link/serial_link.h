#pragma once

#include <termios.h>

#include <QString>
#include <chrono>
#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "link/serial_line.h"

class QSocketNotifier;

namespace monitor {

/// The serial line to the LED controller: 115200 baud 8N1, no flow control, opened
/// exclusively, never read. Each frame is handed to the operating system whole before
/// writeZoneFrame returns, or not at all.
///
/// termios on a descriptor of our own, not QSerialPort: one owner of the line, so the lock,
/// the settings, the writes and the hang-up watch cannot drift apart; no buffer hidden in
/// user space that says "written" for bytes the device never got; a short write is seen
/// and finished, and tcflush can discard a torn frame before it reaches the device; the
/// output queue can be drained within a bound (tcdrain has none) before the line's own
/// settings are put back.
class SerialLink final : public SerialLine {
    Q_OBJECT
public:
    /// A bare name such as "ttyUSB0" means /dev/ttyUSB0; any other path is used as given.
    explicit SerialLink(const QString& portPath, QObject* parent = nullptr);
    ~SerialLink() override;

    /// On failure errorString() reads like "cannot open /dev/ttyUSB0: No such file or directory".
    bool open() override;
    /// False, with errorString() set and the link closed, when the frame did not go out whole.
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override;
    /// Waits, at most bound, until the kernel's output queue for the line is empty.
    bool drain(std::chrono::milliseconds bound) override;
    std::string errorString() const override { return m_error.toStdString(); }
    /// Called from the event loop when the line fails while no call is under way.
    void setLostHandler(std::function<void()> handler) override {
        m_lostHandler = std::move(handler);
    }

    const QString& portPath() const override { return m_portPath; }
    bool isOpen() const { return m_state == State::Open; }
    bool hasFailed() const { return m_state == State::Failed; }

private:
    enum class State { Closed, Open, Failed };

    bool refuseOpen(const QString& reason);
    bool finishFrame(const uint8_t* rest, size_t left);
    void handleLineActivity();
    bool fail(const QString& message, bool discardOutput);
    void releasePort(bool discardOutput);
    bool waitForEmptyQueue(std::chrono::milliseconds bound);

    QString m_portPath;
    UniqueFd m_fd;
    termios m_savedLine{};               // the settings found at open, put back at close
    bool m_ownsLine = false;             // the flock is ours: only then is the line touched
    bool m_exclusive = false;            // TIOCEXCL set by us
    bool m_lineChanged = false;          // m_savedLine must go back
    QSocketNotifier* m_watch = nullptr;  // input and hang-up on m_fd
    State m_state = State::Closed;
    QString m_error;
    std::function<void()> m_lostHandler;
};

}  // namespace monitor
