#include "link/port_choice.h"

#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace monitor {

namespace {

const QString kHowToChoose =
    QStringLiteral("choose the port with --port PATH (or in the MONITOR_PORT variable)");

// The on-board 8250 UARTs: present on most PCs whether or not anything is wired to them.
bool isLegacyUart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1String("ttyS"));
}

// "/dev/ttyUSB0 (FTDI FT232R 0403:6001)"; note is added to the description, if any.
QString describe(const SerialDevice& device, const QString& note) {
    QStringList words;
    if (!device.description.isEmpty()) words << device.description;
    if (!note.isEmpty()) words << note;
    return words.isEmpty() ? device.path
                           : QStringLiteral("%1 (%2)").arg(device.path, words.join(QLatin1String(", ")));
}

QString describeAll(const QList<SerialDevice>& devices, const QString& note) {
    QStringList parts;
    for (const SerialDevice& device : devices) parts << describe(device, note);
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
        QString error = QStringLiteral("No LED controller found. Connect it by USB, or ") +
                        kHowToChoose;
        if (!others.isEmpty())
            error += QStringLiteral("; found: %1").arg(describeAll(others, QStringLiteral("not USB")));
        return {{}, error};
    }
    return {{}, QStringLiteral("%1 LED controllers found: %2. Choose one: %3")
                    .arg(QString::number(usb.size()), describeAll(usb, {}), kHowToChoose)};
}

}  // namespace monitor
