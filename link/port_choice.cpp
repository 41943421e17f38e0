#include "link/port_choice.h"

#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace monitor {

namespace {

const QString kHowToChoose = QStringLiteral("pass --port PATH or set MONITOR_PORT");

// The on-board 8250 UARTs: present on most PCs whether or not anything is wired to them.
bool isLegacyUart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1String("ttyS"));
}

QString describe(const SerialDevice& device) {
    return device.description.isEmpty()
               ? device.path
               : QStringLiteral("%1 (%2)").arg(device.path, device.description);
}

QString describeAll(const QList<SerialDevice>& devices) {
    QStringList parts;
    for (const SerialDevice& device : devices) parts << describe(device);
    return parts.join(QLatin1String(", "));
}

}  // namespace

QList<SerialDevice> listSerialDevices() {
    QList<SerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        SerialDevice device;
        device.path = info.systemLocation();
        QString maker = info.manufacturer();
        const QString product = info.description();
        // Drivers often repeat the maker in the product text.
        if (product.contains(maker, Qt::CaseInsensitive)) maker.clear();
        QStringList words;
        if (!maker.isEmpty()) words << maker;
        if (!product.isEmpty()) words << product;
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            words << QStringLiteral("%1:%2")
                         .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                         .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        device.description = words.join(QLatin1Char(' '));
        device.usb = info.hasVendorIdentifier() && !isLegacyUart(device.path);
        devices << device;
    }
    std::stable_partition(devices.begin(), devices.end(),
                          [](const SerialDevice& device) { return device.usb; });
    return devices;
}

PortChoice choosePort(const QString& cliPort, const QString& envPort,
                      const QList<SerialDevice>& found) {
    if (!cliPort.isEmpty()) return {cliPort, {}};
    if (!envPort.isEmpty()) return {envPort, {}};

    QList<SerialDevice> usb;
    QList<SerialDevice> others;
    for (const SerialDevice& device : found)
        (device.usb && !isLegacyUart(device.path) ? usb : others) << device;
    if (usb.size() == 1) return {usb.front().path, {}};

    if (usb.isEmpty()) {
        QString error = QStringLiteral("no USB serial device found");
        if (!others.isEmpty())
            error += QStringLiteral(" (other serial ports: %1)").arg(describeAll(others));
        return {{}, error + QStringLiteral("; ") + kHowToChoose};
    }
    return {{},
            QStringLiteral("%1 USB serial devices found: %2; %3 to choose one")
                .arg(QString::number(usb.size()), describeAll(usb), kHowToChoose)};
}

}  // namespace monitor
