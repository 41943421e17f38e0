/*
 * Records what a serial device is while it is present, and finds it again after its name has
 * changed. identityOf gathers a by-id link and the USB ids, and locatePort tries them in that
 * order. The old path counts when neither was learnt.
 */
#include "link/port_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace monitor {

PortIdentity identityOf(const QString& path, const QString& byIdDir) {
    PortIdentity identity;
    identity.path = path;
    // Resolved to the real node, so a symlinked path compares equal below. Empty when nothing
    // exists there: the identity then holds the path alone.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty()) return identity;
    const QFileInfoList links =
        QDir(byIdDir).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        // Name order makes the choice repeatable when several links lead to the device.
        if (link.isSymLink() && link.canonicalFilePath() == device) {
            identity.byIdLink = link.absoluteFilePath();
            break;
        }
    }
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (QFileInfo(info.systemLocation()).canonicalFilePath() != device) continue;
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            identity.vendor = info.vendorIdentifier();
            identity.product = info.productIdentifier();
            identity.serialNumber = info.serialNumber();
            identity.hasUsbIds = true;
        }
        break;
    }
    return identity;
}

QString locatePort(const PortIdentity& identity) {
    if (!identity.byIdLink.isEmpty()) {
        const QString target = QFileInfo(identity.byIdLink).canonicalFilePath();
        // A link that is gone or dangling resolves to empty, and the USB ids get their turn.
        if (!target.isEmpty()) return target;
    }
    // A by-id link that leads nowhere means the device is away; its old path may by now belong to
    // another.
    if (!identity.hasUsbIds)
        return identity.byIdLink.isEmpty() && QFileInfo::exists(identity.path) ? identity.path
                                                                               : QString();
    // Two adapters of one kind without serial numbers cannot be told apart: take neither.
    QString found;
    int matches = 0;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (!info.hasVendorIdentifier() || info.vendorIdentifier() != identity.vendor ||
            !info.hasProductIdentifier() || info.productIdentifier() != identity.product ||
            info.serialNumber() != identity.serialNumber)
            continue;
        found = info.systemLocation();
        ++matches;
    }
    return matches == 1 ? found : QString();
}

}  // namespace monitor
