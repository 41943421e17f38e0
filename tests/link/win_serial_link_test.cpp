#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "link/reconnecting_link.h"
#include "link/win_serial_port.h"
#include "tests/link/link_test_support.h"
#include "tests/link/serial_line_cases.h"
#include "tests/support/frame_stream.h"
#include "tests/support/wine_port_pair.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using namespace test;

/// The Win32 line on a COM port that Wine joins back to back with a far one.
class ComPortPair : public WinePortPair {
public:
    using Link = SerialLink;
    static constexpr size_t kChatterBytes = 256 * 1024;
    // The relay between the terminals passes on what the buffers held for a while yet.
    static constexpr std::chrono::milliseconds kBacklog{1500};

    QString port() const { return QString::fromStdString(WinePortPair::port()); }
    size_t writeFar(const Bytes& bytes) { return WinePortPair::writeFar(bytes, 20ms); }

    // Wine's word for a pseudo-terminal whose other end is gone.
    static QString lostReason() { return systemErrorText(ERROR_NOT_READY); }

    static std::vector<OpenFailure> openFailures(const QTemporaryDir&) {
        const QString notFound = systemErrorText(ERROR_FILE_NOT_FOUND);
        return {
            {QStringLiteral("COM249"), QStringLiteral("cannot open COM249: ") + notFound},
            {QStringLiteral("com249"), QStringLiteral("cannot open COM249: ") + notFound},
            {QStringLiteral("NUL"), QStringLiteral("cannot open NUL: not a serial device")},
        };
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(WinSerialLink, SerialLineCases, ComPortPair);

// The system's words stand inside our messages: one line, no full stop of their own.
TEST(WinSerialLinkText, SystemErrorsReadAsPartOfAMessage) {
    const QString notFound = systemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(notFound.endsWith(QLatin1Char('.'))) << notFound.toStdString();
    EXPECT_FALSE(notFound.contains(QLatin1Char('\n'))) << notFound.toStdString();
    EXPECT_EQ(systemErrorText(0xDEADu), QStringLiteral("error 0x0000DEAD"));
}

// What only the Win32 line does: its names, the settings it restores, and the watch on a
// port that went away.
class WinSerialLinkTest : public LinePairTest<ComPortPair> {
protected:
    /// The port as CreateFile takes it.
    std::string device() const { return "\\\\.\\" + port().toStdString(); }

    /// The line's settings, read through a second handle: Wine, unlike Windows, lets a
    /// second opener in.
    DCB lineSettings() const {
        DCB line{};
        line.DCBlength = sizeof line;
        const HANDLE handle = ::CreateFileA(device().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
        if (handle == INVALID_HANDLE_VALUE) return line;
        EXPECT_TRUE(::GetCommState(handle, &line));
        ::CloseHandle(handle);
        return line;
    }
};

TEST_F(WinSerialLinkTest, PortNamesAreCaseBlindAndSaidAsTheSystemListsThem) {
    const QString upper = port();
    for (const QString& given : {upper, upper.toLower(), QStringLiteral("\\\\.\\") + upper}) {
        SCOPED_TRACE(given.toStdString());
        SerialLink link(given);
        EXPECT_EQ(link.portPath(), upper);
        ASSERT_TRUE(link.open()) << link.errorString();
        ASSERT_TRUE(link.writeZoneFrame(1, 2, 3, 4));
        EXPECT_EQ(hex(m_pair.readExactly(5, 2s)), "01 02 03 04 0D");
    }
}

// The line is left as it was found: a terminal program used on the port afterwards gets its
// own settings back. (A pseudo-terminal keeps 8 bits without parity whatever it is told: the
// speed, the stop bits and the flow control show the restoring.)
TEST_F(WinSerialLinkTest, OpenSets115200EightNoneOneAndCloseRestoresWhatItFound) {
    {
        const HANDLE handle = ::CreateFileA(device().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        DCB before{};
        before.DCBlength = sizeof before;
        ASSERT_TRUE(::GetCommState(handle, &before));
        before.BaudRate = CBR_9600;
        before.StopBits = TWOSTOPBITS;
        before.fOutX = TRUE;
        before.fInX = TRUE;
        ASSERT_TRUE(::SetCommState(handle, &before));
        ::CloseHandle(handle);
    }

    SerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    const DCB during = lineSettings();
    EXPECT_EQ(during.BaudRate, static_cast<DWORD>(CBR_115200));
    EXPECT_EQ(during.ByteSize, 8);
    EXPECT_EQ(during.Parity, NOPARITY);
    EXPECT_EQ(during.StopBits, ONESTOPBIT);
    EXPECT_FALSE(during.fOutxCtsFlow);
    EXPECT_FALSE(during.fOutX);
    EXPECT_FALSE(during.fInX);
    EXPECT_NE(during.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    ASSERT_TRUE(link.writeZoneFrame(0, 10, 10, 10));
    EXPECT_EQ(hex(m_pair.readExactly(5, 2s)), "00 0A 0A 0A 0D");
    link.close();

    const DCB after = lineSettings();
    EXPECT_EQ(after.BaudRate, static_cast<DWORD>(CBR_9600));
    EXPECT_EQ(after.StopBits, TWOSTOPBITS);
    EXPECT_TRUE(after.fOutX);
    EXPECT_TRUE(after.fInX);
}

// --reconnect on Windows: the port is looked at again on the watch's timer, and the same
// name comes back when the adapter does.
TEST_F(WinSerialLinkTest, TheReconnectingLinkWaitsForThePortAndOpensItAgain) {
    ReconnectingLink link(port());
    QString lostReason;
    QString backAt;
    QObject::connect(&link, &ReconnectingLink::disconnected,
                     [&](const QString& reason) { lostReason = reason; });
    QObject::connect(&link, &ReconnectingLink::reconnected,
                     [&](const QString& path) { backAt = path; });
    ASSERT_TRUE(link.open()) << link.errorString();
    ASSERT_TRUE(link.writeZoneFrame(0, 1, 1, 1));
    EXPECT_EQ(hex(m_pair.readExactly(5, 2s)), "00 01 01 01 0D");

    ASSERT_TRUE(m_pair.pull()) << m_pair.error();
    ASSERT_TRUE(test::runEventsUntil([&] { return link.waiting(); }, 3s));
    EXPECT_EQ(lostReason, QStringLiteral("cannot write to %1: ").arg(port()) +
                              systemErrorText(ERROR_NOT_READY));
    EXPECT_EQ(link.waitingText(),
              QStringLiteral("LED controller disconnected: waiting for %1").arg(port()));
    EXPECT_TRUE(link.writeZoneFrame(1, 2, 2, 2)) << "frames are dropped while waiting";
    test::runEventsFor(600ms);
    EXPECT_TRUE(link.waiting()) << "the port is still away";

    ASSERT_TRUE(m_pair.plug()) << m_pair.error();
    ASSERT_TRUE(test::runEventsUntil([&] { return link.isOpen(); }, 3s));
    EXPECT_EQ(backAt, port());
    ASSERT_TRUE(link.writeZoneFrame(2, 3, 3, 3));
    EXPECT_EQ(hex(m_pair.readFor(300ms)), "02 03 03 03 0D") << "nothing of the wait is sent";
}

}  // namespace
}  // namespace monitor
