/*
 * Turns the ports Qt reports into SerialDevice records with a readable description, USB ones
 * first, for choosing a port and for naming the candidates in messages.
 */
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

#include "link/port_choice.h"

namespace monitor {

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
        // Padded to four hex digits each, so vendor 0x403 and product 0x6001 read "0403:6001".
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            words << QStringLiteral("%1:%2")
                         .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                         .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        device.description = words.join(QLatin1Char(' '));
        // A vendor id alone is enough here, though the text above needs both ids; a ttyS port is
        // not USB even with one.
        device.usb = info.hasVendorIdentifier() && !isLegacyUart(device.path);
        devices << device;
    }
    // Stable, so each group keeps the order Qt gave.
    std::stable_partition(devices.begin(), devices.end(),
                          [](const SerialDevice& device) { return device.usb; });
    return devices;
}

}  // namespace monitor
