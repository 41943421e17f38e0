// The serial ports of a Windows system: every port from the registry's device map, told
// apart (USB or not, maker and product) by what SetupAPI knows of the device behind it.

#include <windows.h>
// After windows.h:
#include <initguid.h>
// After initguid.h, which makes it define the class GUIDs:
#include <devguid.h>
#include <setupapi.h>

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "link/port_choice.h"

namespace monitor {

namespace {

// The port names the system lists, in its order: "COM1", "COM7".
QStringList deviceMapPorts() {
    QStringList ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        const QString port = QString::fromWCharArray(data).trimmed();
        if (!port.isEmpty() && !ports.contains(port, Qt::CaseInsensitive)) ports << port;
    }
    ::RegCloseKey(key);
    return ports;
}

QString registryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    wchar_t buffer[512];
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer),
                                             sizeof buffer - sizeof(wchar_t), nullptr))
        return {};
    buffer[511] = L'\0';
    // Of a list of strings (the hardware ids), the first: the most specific.
    return QString::fromWCharArray(buffer);
}

QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t name[64];
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    QString port;
    if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name),
                           &bytes) == ERROR_SUCCESS &&
        type == REG_SZ) {
        name[bytes / sizeof(wchar_t)] = L'\0';
        port = QString::fromWCharArray(name);
    }
    ::RegCloseKey(key);
    return port;
}

// What SetupAPI knows of the ports class's devices, by port name.
std::vector<SerialDevice> setupApiPorts() {
    std::vector<SerialDevice> devices;
    const HDEVINFO set =
        ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return devices;
    static const QRegularExpression usbIds(QStringLiteral("VID_([0-9A-F]{4})[&+]PID_([0-9A-F]{4})"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression portSuffix(QStringLiteral("\\s*\\(COM\\d+\\)$"));
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set, index, &device)) break;
        SerialDevice found;
        found.path = portNameOf(set, device);
        if (!found.path.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) continue;  // LPT
        QString maker = registryProperty(set, device, SPDRP_MFG);
        // "(Standard port types)" and the like say nothing.
        if (maker.startsWith(QLatin1Char('('))) maker.clear();
        QString product = registryProperty(set, device, SPDRP_FRIENDLYNAME);
        if (product.isEmpty()) product = registryProperty(set, device, SPDRP_DEVICEDESC);
        product.remove(portSuffix);
        // Drivers often repeat the maker in the product text.
        if (!maker.isEmpty() && product.contains(maker, Qt::CaseInsensitive)) maker.clear();
        QStringList words;
        if (!maker.isEmpty()) words << maker;
        if (!product.isEmpty()) words << product;
        // USB\VID_0403&PID_6001\..., FTDIBUS\VID_0403+PID_6001+...
        const QRegularExpressionMatch ids =
            usbIds.match(registryProperty(set, device, SPDRP_HARDWAREID));
        if (ids.hasMatch()) {
            words << QStringLiteral("%1:%2").arg(ids.captured(1).toLower(),
                                                 ids.captured(2).toLower());
            found.usb = true;
        }
        found.description = words.join(QLatin1Char(' '));
        devices.push_back(found);
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return devices;
}

}  // namespace

QList<SerialDevice> listSerialDevices() {
    const std::vector<SerialDevice> known = setupApiPorts();
    QList<SerialDevice> devices;
    const auto add = [&devices](const SerialDevice& device) {
        for (const SerialDevice& listed : devices)
            if (listed.path.compare(device.path, Qt::CaseInsensitive) == 0) return;
        devices << device;
    };
    for (const QString& port : deviceMapPorts()) {
        SerialDevice device{port, {}, false};
        for (const SerialDevice& detail : known)
            if (detail.path.compare(port, Qt::CaseInsensitive) == 0) device = detail;
        add(device);
    }
    // A port SetupAPI knows that the device map has not listed yet.
    for (const SerialDevice& detail : known) add(detail);
    std::stable_partition(devices.begin(), devices.end(),
                          [](const SerialDevice& device) { return device.usb; });
    return devices;
}

}  // namespace monitor
