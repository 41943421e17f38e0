#pragma once

#include <QString>

namespace monitor {

/// Where udev keeps a stable name for each USB serial device, built from its maker, product
/// and serial number.
inline const QString kSerialByIdDir = QStringLiteral("/dev/serial/by-id");

/// What a serial device is, apart from the name the kernel gave it this time: a replugged
/// adapter may come back as ttyUSB1.
struct PortIdentity {
    QString path;        // where it was when the identity was taken
    QString byIdLink;    // the link in the by-id folder that leads to it, if any
    quint16 vendor = 0;  // USB vendor and product, when known
    quint16 product = 0;
    QString serialNumber;
    bool hasUsbIds = false;
};

/// The identity of the device at path, as far as it can be learnt.
PortIdentity identityOf(const QString& path, const QString& byIdDir = kSerialByIdDir);

/// The path at which the device of identity is now, or empty while it is not there. Its
/// by-id link first; else the one serial device with the same vendor, product and serial;
/// a device known by neither is looked for at its old path.
QString locatePort(const PortIdentity& identity);

}  // namespace monitor
