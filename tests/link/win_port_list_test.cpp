#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "link/port_choice.h"

namespace monitor {
namespace {

// A port of the system's device map, as a serial driver enters it, for the test's length.
class DeviceMapEntry {
public:
    DeviceMapEntry(const wchar_t* device, const wchar_t* port) : m_device(device) {
        m_ok = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                 REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &m_key,
                                 nullptr) == ERROR_SUCCESS &&
               ::RegSetValueExW(m_key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                                static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t))) ==
                   ERROR_SUCCESS;
    }
    ~DeviceMapEntry() {
        if (m_key == nullptr) return;
        ::RegDeleteValueW(m_key, m_device);
        ::RegCloseKey(m_key);
    }
    DeviceMapEntry(const DeviceMapEntry&) = delete;
    DeviceMapEntry& operator=(const DeviceMapEntry&) = delete;
    bool ok() const { return m_ok; }

private:
    const wchar_t* m_device;
    HKEY m_key = nullptr;
    bool m_ok = false;
};

bool lists(const QList<SerialDevice>& devices, const QString& port) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const SerialDevice& device) { return device.path == port; });
}

// Wine has no SetupAPI devices for its ports: what is listed comes from the device map
// alone, as a port that is not USB, and is never chosen on its own.
TEST(WinPortList, PortsOfTheDeviceMapAreListedAndNotTakenForTheController) {
    {
        DeviceMapEntry entry(L"\\Device\\MonitorTest0", L"COM248");
        ASSERT_TRUE(entry.ok()) << "cannot write the device map";
        const QList<SerialDevice> devices = listSerialDevices();
        ASSERT_TRUE(lists(devices, QStringLiteral("COM248")));
        const SerialDevice& listed = *std::find_if(
            devices.begin(), devices.end(),
            [](const SerialDevice& device) { return device.path == QStringLiteral("COM248"); });
        EXPECT_FALSE(listed.usb);
        EXPECT_EQ(listed.description.toStdString(), "");

        QList<SerialDevice> others;
        for (const SerialDevice& device : devices)
            if (!device.usb) others << device;
        const PortChoice choice = choosePort({}, {}, others);
        EXPECT_TRUE(choice.path.isEmpty());
        EXPECT_NE(choice.error.indexOf(QStringLiteral("COM248 (not USB)")), -1)
            << choice.error.toStdString();
    }
    EXPECT_FALSE(lists(listSerialDevices(), QStringLiteral("COM248"))) << "the entry is gone";
}

}  // namespace
}  // namespace monitor
