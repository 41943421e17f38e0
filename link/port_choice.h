#pragma once

#include <QList>
#include <QString>

namespace monitor {

struct SerialDevice {
    QString path;         // /dev/ttyUSB0
    QString description;  // maker and product where known
    bool usb = false;     // has a USB vendor: the kind an LED controller is
};

/// The serial devices present, USB ones first. One file for each system provides it.
QList<SerialDevice> listSerialDevices();

/// The on-board 8250 UARTs (ttyS*): present on most PCs whether or not anything is wired to
/// them, and never the LED controller.
bool isLegacyUart(const QString& path);

struct PortChoice {
    QString path;   // empty when no port could be chosen
    QString error;  // why, and how to choose, when path is empty
};

/// port with every byte but an ASCII letter or digit written _ and two hex digits, for names
/// that take no other character ("/dev/ttyUSB0" is _2fdev_2fttyUSB0).
QString escapedPortName(const QString& port);
/// escapedPortName, cut to longest characters for a name of bounded length: a longer one
/// keeps its start and gets "_h" and 16 hex digits of its hash, which tell it apart.
QString escapedPortName(const QString& port, qsizetype longest);

/// --port, else $MONITOR_PORT, else the one USB serial device present.
PortChoice choosePort(const QString& cliPort, const QString& envPort,
                      const QList<SerialDevice>& found);

}  // namespace monitor
