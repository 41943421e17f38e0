#include "link/port_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace monitor {
namespace {

const SerialDevice kUno{QStringLiteral("/dev/ttyACM0"), QStringLiteral("Arduino Uno 2341:0043"),
                        true};
const SerialDevice kFtdi{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FTDI FT232R 0403:6001"),
                         true};
// Without a description, the error text lists such a port as "(not USB)" alone; with one, the
// description comes first, as for kPciUart.
const SerialDevice kUart0{QStringLiteral("/dev/ttyS0"), QString(), false};
const SerialDevice kUart1{QStringLiteral("/dev/ttyS1"), QString(), false};
// Some PCI serial cards report a vendor too; the legacy names are still never chosen.
const SerialDevice kPciUart{QStringLiteral("/dev/ttyS4"), QStringLiteral("Oxford 1415:c158"), true};

struct ChoiceCase {
    const char* name;
    QString cli, env;
    QList<SerialDevice> found;
    QString path;   // expected choice, or empty
    QString error;  // expected error when no choice
};

TEST(ChoosePort, PortComesFromTheCommandLineThenTheEnvironmentThenTheOneUsbDevice) {
    const QString how =
        QStringLiteral("choose the port with --port PATH (or in the MONITOR_PORT variable)");
    const QString none = QStringLiteral("No LED controller found. Connect it by USB, or ") + how;
    const QString onlyLegacy = none + QStringLiteral(
                                          "; found: /dev/ttyS0 (not USB), /dev/ttyS1 (not USB), "
                                          "/dev/ttyS4 (Oxford 1415:c158, not USB)");
    const QString twoUsb = QStringLiteral(
                               "2 LED controllers found: /dev/ttyUSB0 (FTDI FT232R 0403:6001), "
                               "/dev/ttyACM0 (Arduino Uno 2341:0043). Choose one: ") +
                           how;
    const ChoiceCase cases[] = {
        {"cli beats env and devices", "/dev/ttyUSB7", "/dev/ttyUSB8", {kFtdi}, "/dev/ttyUSB7", {}},
        {"env beats devices", {}, "/dev/ttyUSB8", {kFtdi, kUno}, "/dev/ttyUSB8", {}},
        {"cli needs no device present", "/dev/ttyACM3", {}, {}, "/dev/ttyACM3", {}},
        {"the one USB device", {}, {}, {kUart0, kFtdi, kUart1}, "/dev/ttyUSB0", {}},
        {"ttyS with a vendor is still not USB", {}, {}, {kPciUart, kUno}, "/dev/ttyACM0", {}},
        {"nothing at all", {}, {}, {}, {}, none},
        {"only legacy ports", {}, {}, {kUart0, kUart1, kPciUart}, {}, onlyLegacy},
        {"two USB devices", {}, {}, {kFtdi, kUart0, kUno}, {}, twoUsb},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PortChoice choice = choosePort(c.cli, c.env, c.found);
        EXPECT_EQ(choice.path.toStdString(), c.path.toStdString());
        EXPECT_EQ(choice.error.toStdString(), c.error.toStdString());
    }
}

// A port as a name that takes letters and digits alone: each other byte as _ and two hex
// digits; cut to a bound, a long one keeps its start and its hash tells it apart.
TEST(EscapedPortName, WritesOtherBytesInHexAndCutsALongOneByItsHash) {
    EXPECT_EQ(escapedPortName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("_2fdev_2fttyUSB0"));
    EXPECT_EQ(escapedPortName(QStringLiteral("COM3"), 120), QStringLiteral("COM3"));
    const QString start(200, QLatin1Char('a'));
    const QString one = escapedPortName(start + QStringLiteral("1"), 120);
    const QString two = escapedPortName(start + QStringLiteral("2"), 120);
    EXPECT_EQ(one.size(), 120 + 2 + 16);
    EXPECT_TRUE(one.startsWith(start.left(120) + QStringLiteral("_h")));
    EXPECT_NE(one, two);
}

}  // namespace
}  // namespace monitor
