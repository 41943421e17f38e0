/*
 * Settles which serial port to use and turns port names into restricted identifiers. The choice
 * goes from an explicit port through the environment's to the devices found, and ends in either a
 * path or a message for the user. Escaping works on UTF-8 bytes, and its bounded form adds a hash.
 */
#include "link/port_choice.h"

#include <QCryptographicHash>
#include <QStringList>

namespace monitor {

namespace {

const QString kHowToChoose =
    QStringLiteral("choose the port with --port PATH (or in the MONITOR_PORT variable)");

// "/dev/ttyUSB0 (FTDI FT232R 0403:6001)"; note is added to the description, if any.
QString describe(const SerialDevice& device, const QString& note) {
    QStringList words;
    if (!device.description.isEmpty()) words << device.description;
    if (!note.isEmpty()) words << note;
    return words.isEmpty()
               ? device.path
               : QStringLiteral("%1 (%2)").arg(device.path, words.join(QLatin1String(", ")));
}

QString describeAll(const QList<SerialDevice>& devices, const QString& note) {
    QStringList parts;
    for (const SerialDevice& device : devices) parts << describe(device, note);
    return parts.join(QLatin1String(", "));
}

}  // namespace

bool isLegacyUart(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).startsWith(QLatin1String("ttyS"));
}

PortChoice choosePort(const QString& cliPort, const QString& envPort,
                      const QList<SerialDevice>& found) {
    if (!cliPort.isEmpty()) return {cliPort, {}};
    if (!envPort.isEmpty()) return {envPort, {}};

    QList<SerialDevice> usb;
    QList<SerialDevice> others;
    // A ttyS device goes with the others even when marked usb, so it never wins the automatic
    // choice.
    for (const SerialDevice& device : found)
        (device.usb && !isLegacyUart(device.path) ? usb : others) << device;
    if (usb.size() == 1) return {usb.front().path, {}};

    if (usb.isEmpty()) {
        QString error =
            QStringLiteral("No LED controller found. Connect it by USB, or ") + kHowToChoose;
        if (!others.isEmpty())
            error +=
                QStringLiteral("; found: %1").arg(describeAll(others, QStringLiteral("not USB")));
        return {{}, error};
    }
    return {{},
            QStringLiteral("%1 LED controllers found: %2. Choose one: %3")
                .arg(QString::number(usb.size()), describeAll(usb, {}), kHowToChoose)};
}

QString escapedPortName(const QString& port) {
    QString escaped;
    for (const char c : port.toUtf8()) {
        // Where char is signed, byte 0xc3 would be negative without the cast and not come out as
        // _c3.
        const auto u = static_cast<unsigned char>(c);
        // An underscore is escaped too, as _5f, so each _ in the result starts an escape and
        // different bytes never give the same name.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            escaped += QLatin1Char(c);
        else
            escaped += QStringLiteral("_%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return escaped;
}

QString escapedPortName(const QString& port, qsizetype longest) {
    const QString escaped = escapedPortName(port);
    if (escaped.size() <= longest) return escaped;
    // The hash covers the whole unescaped name, so ports alike up to the cut still differ. The
    // result can reach longest + 18 characters: with longest 10, /dev/ttyUSB0 gives _2fdev_2ft,
    // then _h and 16 digits.
    return escaped.left(longest) + QStringLiteral("_h") +
           QString::fromLatin1(
               QCryptographicHash::hash(port.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

}  // namespace monitor
