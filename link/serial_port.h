#pragma once

// So that the systems cannot drift apart, SerialLink keeps the line's state, messages and
// bounds once, and each system (posix_serial_port.cpp, win_serial_port.cpp) supplies these calls.

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QObject;

namespace monitor {

/// Why a port would not open, or would not take the line's settings.
struct PortRefusal {
    enum class Kind { System, InUse, NotSerial, Unsupported };
    PortRefusal(Kind why) : kind(why) {}  // implicit: a port returns the kind alone
    explicit PortRefusal(QString reason) : systemReason(std::move(reason)) {}

    Kind kind = Kind::System;
    QString systemReason;  // the system's own words, for Kind::System
};

/// What a bounded write did: the bytes the system took and, when it failed rather than ran
/// out of time, the system's reason.
struct PortWrite {
    size_t taken = 0;
    QString error;
};

/// The calls one system makes on a serial port. Each is tried once and says what happened;
/// what follows from it (the state, the message, whether to drain or purge) is the line's.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    /// The port as messages name it: "/dev/ttyUSB0", "COM7"; empty when none was given.
    virtual const QString& name() const = 0;
    /// Takes the port for this program alone, before it touches the line, and reads the
    /// settings found on it.
    virtual std::optional<PortRefusal> acquire() = 0;
    /// 115200 baud 8N1, raw, no flow control; a write gives up after writeBound.
    virtual std::optional<PortRefusal> configure(std::chrono::milliseconds writeBound) = 0;
    /// Watches the open line from the event loop through children of owner; lost gets the
    /// system's reason when the device goes away, and is the last thing the watch does.
    virtual void watch(QObject* owner, std::function<void(const QString& reason)> lost) = 0;
    /// Hands bytes to the system within the bound configure was given.
    virtual PortWrite write(const uint8_t* bytes, size_t size) = 0;
    /// The bytes still queued for the device; nothing when the system cannot tell.
    virtual std::optional<size_t> queuedBytes() = 0;
    /// Discards the output not yet sent.
    virtual void purgeOutput() = 0;
    /// Whether the line is ours to drain and purge.
    virtual bool holdsLine() const = 0;
    /// Stops the watch, puts back what configure changed, and lets go of the port.
    virtual void release() = 0;
};

/// The port of the system the program runs on, named as the user gave it; not yet taken.
std::unique_ptr<SerialPort> makeSerialPort(const QString& given);

}  // namespace monitor
