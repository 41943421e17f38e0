#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "engine/ports.h"

class QSerialPort;

namespace monitor {

/// The serial line to the LED controller: 115200 baud 8N1, no flow control, opened
/// exclusively, never read. Each frame is handed to the operating system before
/// writeZoneFrame returns.
class SerialLink final : public QObject, public FrameLink {
    Q_OBJECT
public:
    explicit SerialLink(QString portPath, QObject* parent = nullptr);
    ~SerialLink() override;

    /// On failure errorString() reads like "cannot open /dev/ttyUSB0: No such file or directory".
    bool open() override;
    bool writeZoneFrame(int16_t zone, int16_t red, int16_t green, int16_t blue) override;
    void close() override;

    const QString& portPath() const { return m_portPath; }
    bool isOpen() const;
    bool hasFailed() const { return m_failed; }
    QString errorString() const { return m_error; }

signals:
    /// Emitted once, after the port has been closed, when the line fails after opening
    /// (a write refused, the device gone), whether or not a write was under way.
    void failed(const QString& message);

private:
    void fail(const QString& message);

    QString m_portPath;
    std::unique_ptr<QSerialPort> m_port;
    bool m_failed = false;
    QString m_error;
};

}  // namespace monitor
