#include "link/win_serial_link.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <string>
#include <vector>

#include "link/reconnecting_link.h"
#include "tests/link/link_test_support.h"
#include "tests/support/wine_port_pair.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::WinePortPair;
using Bytes = std::vector<uint8_t>;

class WinSerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::coreApp();
        ASSERT_TRUE(m_pair.ok()) << m_pair.error();
    }

    QString port() const { return QString::fromStdString(m_pair.port()); }

    /// The line's settings, read through a second handle: Wine, unlike Windows, lets a
    /// second opener in.
    DCB lineSettings() const {
        DCB line{};
        line.DCBlength = sizeof line;
        const std::string device = "\\\\.\\" + m_pair.port();
        const HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
        if (handle == INVALID_HANDLE_VALUE) return line;
        EXPECT_TRUE(::GetCommState(handle, &line));
        ::CloseHandle(handle);
        return line;
    }

    static void countLosses(FrameLink& link, int& count) {
        link.setLostHandler([&count] { ++count; });
    }

    WinePortPair m_pair;
};

struct FrameCase {
    int16_t zone, red, green, blue;
    Bytes bytes;
};

// Read straight after each call, with no event loop in between: the bytes must already
// have been handed to the driver.
TEST_F(WinSerialLinkTest, EachFrameLeavesWholeBeforeTheWriteReturns) {
    const FrameCase cases[] = {
        {2, 13, 0, 255, {0x02, 0x0D, 0x00, 0xFF, 0x0D}},  // inner 0x0D and 0x00 are plain bytes
        {0, 0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x0D}},
        {1, 255, 255, 255, {0x01, 0xFF, 0xFF, 0xFF, 0x0D}},
        {0, 0x11, 0x13, 0x7F, {0x00, 0x11, 0x13, 0x7F, 0x0D}},  // XON, XOFF, DEL pass untouched
        {2, 1, 2, 10, {0x02, 0x01, 0x02, 0x0A, 0x0D}},          // no LF to CR-LF translation
    };
    WinSerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    for (const FrameCase& c : cases) {
        ASSERT_TRUE(link.writeZoneFrame(c.zone, c.red, c.green, c.blue));
        EXPECT_EQ(hex(m_pair.readExactly(5, 2s)), hex(c.bytes));
    }
    for (int16_t zone = 0; zone < 3; ++zone) ASSERT_TRUE(link.writeZoneFrame(zone, 0, 0, 0));
    EXPECT_EQ(hex(m_pair.readFor(200ms)), "00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D")
        << "three frames in zone order, and nothing else";
}

TEST_F(WinSerialLinkTest, PortNamesAreCaseBlindAndSaidAsTheSystemListsThem) {
    const QString upper = port();
    for (const QString& given : {upper, upper.toLower(), QStringLiteral("\\\\.\\") + upper}) {
        SCOPED_TRACE(given.toStdString());
        WinSerialLink link(given);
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
        const std::string device = "\\\\.\\" + m_pair.port();
        const HANDLE handle = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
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

    WinSerialLink link(port());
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

TEST_F(WinSerialLinkTest, OpenFailuresNameThePortAndTheReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plainFile = QDir::toNativeSeparators(dir.filePath(QStringLiteral("notes.txt")));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString notFound = systemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(notFound.endsWith(QLatin1Char('.'))) << notFound.toStdString();
    EXPECT_FALSE(notFound.contains(QLatin1Char('\n'))) << notFound.toStdString();
    const struct {
        QString given;
        QString message;
    } cases[] = {
        {QStringLiteral("COM249"), QStringLiteral("cannot open COM249: ") + notFound},
        {QStringLiteral("com249"), QStringLiteral("cannot open COM249: ") + notFound},
        {plainFile, QStringLiteral("cannot open %1: not a serial device").arg(plainFile)},
        {QStringLiteral("NUL"), QStringLiteral("cannot open NUL: not a serial device")},
        {QString(), QStringLiteral("cannot open : no serial port given")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        WinSerialLink link(c.given);
        int losses = 0;
        countLosses(link, losses);
        EXPECT_FALSE(link.open());
        EXPECT_EQ(link.errorString(), c.message.toStdString());
        EXPECT_FALSE(link.isOpen());
        EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
        test::runEventsFor(20ms);
        EXPECT_EQ(losses, 0) << "a refused open is reported by open() alone";
    }
    EXPECT_EQ(systemErrorText(0xDEADu), QStringLiteral("error 57005"));
}

// A failure inside a call is reported by that call alone: false, and the reason.
TEST_F(WinSerialLinkTest, DeviceGoneDuringAWriteIsReportedByTheWriteAlone) {
    WinSerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);
    ASSERT_TRUE(link.writeZoneFrame(0, 9, 9, 9));
    ASSERT_EQ(m_pair.readExactly(5, 2s).size(), 5u);

    ASSERT_TRUE(m_pair.pull()) << m_pair.error();
    EXPECT_FALSE(link.writeZoneFrame(1, 9, 9, 9)) << "a refused write must not pass as sent";
    // Wine's word for a pseudo-terminal whose other end is gone.
    const std::string reason =
        (QStringLiteral("cannot write to %1: ").arg(port()) + systemErrorText(ERROR_NOT_READY))
            .toStdString();
    EXPECT_EQ(link.errorString(), reason);
    EXPECT_TRUE(link.hasFailed());
    EXPECT_FALSE(link.isOpen());

    test::runEventsFor(300ms);
    EXPECT_FALSE(link.writeZoneFrame(2, 9, 9, 9));
    EXPECT_FALSE(link.open()) << "a failed line is not reopened";
    link.close();
    EXPECT_EQ(losses, 0) << "the write already said so";
    EXPECT_EQ(link.errorString(), reason);
}

TEST_F(WinSerialLinkTest, DeviceGoneWhileIdleClosesTheLinkThenCallsTheHandlerOnce) {
    WinSerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    bool closedFirst = false;
    link.setLostHandler([&] {
        ++losses;
        closedFirst = !link.isOpen();
    });

    ASSERT_TRUE(m_pair.pull()) << m_pair.error();
    ASSERT_TRUE(test::runEventsUntil([&] { return losses > 0; }, 3s));
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(link.errorString(), (QStringLiteral("cannot write to %1: ").arg(port()) +
                                   systemErrorText(ERROR_NOT_READY))
                                      .toStdString());
    test::runEventsFor(300ms);
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 1, 1));
    EXPECT_EQ(losses, 1);
}

// A device that stopped taking data fills the buffers on the way; the last write is taken
// only in part when its bound passes. Frames that no longer fit are failures, and the torn
// one must not reach the device: what the far end gets is whole frames, in order, and
// nothing else.
TEST_F(WinSerialLinkTest, AFullOutputBufferFailsAndLeavesOnlyWholeFramesOnTheLine) {
    WinSerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);
    const auto frameAt = [](int i) {
        return Bytes{static_cast<uint8_t>(i % 3), static_cast<uint8_t>(i),
                     static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i * 7), 0x0D};
    };
    int sent = 0;
    while (sent < 1'000'000) {  // the far end is not read until the link gives up
        const Bytes f = frameAt(sent);
        if (!link.writeZoneFrame(f[0], f[1], f[2], f[3])) break;
        ++sent;
    }
    ASSERT_LT(sent, 1'000'000);
    EXPECT_GT(sent, 100) << "a few kilobytes fit in any buffer";
    EXPECT_EQ(link.errorString(),
              QStringLiteral("cannot write to %1: output buffer full, the device takes no data")
                  .arg(port())
                  .toStdString());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));

    const Bytes line = m_pair.readFor(1500ms);
    EXPECT_EQ(line.size() % 5, 0u) << line.size() << " bytes after " << sent << " frames";
    ASSERT_LE(line.size() / 5, static_cast<size_t>(sent));
    EXPECT_GT(line.size(), 0u);
    for (size_t i = 0; i + 5 <= line.size(); i += 5) {
        const Bytes got(line.begin() + static_cast<ptrdiff_t>(i),
                        line.begin() + static_cast<ptrdiff_t>(i + 5));
        ASSERT_EQ(hex(got), hex(frameAt(static_cast<int>(i / 5)))) << "frame " << i / 5;
    }
    test::runEventsFor(150ms);
    EXPECT_EQ(losses, 0) << "the write already said so";
}

TEST_F(WinSerialLinkTest, AfterCloseWritesSendNothingAndNothingFails) {
    WinSerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);
    EXPECT_TRUE(link.drain(100ms)) << "nothing was queued";
    link.close();
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.drain(100ms));
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
    EXPECT_EQ(link.errorString(),
              QStringLiteral("cannot write to %1: the port is not open").arg(port()).toStdString());
    link.close();
    test::runEventsFor(200ms);
    EXPECT_EQ(hex(m_pair.readFor(100ms)), "");
    EXPECT_EQ(losses, 0);
    EXPECT_FALSE(link.hasFailed());
    EXPECT_TRUE(link.open()) << "a closed line opens again: " << link.errorString();
}

// The device chatters at us: what it sends is dropped, never echoed back, and the frames
// keep flowing.
TEST_F(WinSerialLinkTest, BytesFromTheDeviceAreDroppedAndChangeNothing) {
    WinSerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);

    const Bytes chunk(4096, 0x0D);
    constexpr size_t kTotal = 256 * 1024;
    size_t delivered = 0;
    const bool allTaken = test::runEventsUntil(
        [&] {
            delivered += m_pair.writeFar(chunk, 20ms);
            return delivered >= kTotal;
        },
        20s);
    EXPECT_TRUE(allTaken) << "the link stopped taking input after " << delivered << " bytes";
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(losses, 0);

    // Read with the event loop running: the relay between the terminals does one thing at a
    // time, and our frame waits behind the chatter it still holds until the link drops it.
    ASSERT_TRUE(link.writeZoneFrame(2, 13, 0, 255));
    Bytes line;
    test::runEventsUntil(
        [&] {
            const Bytes more = m_pair.readFor(10ms);
            line.insert(line.end(), more.begin(), more.end());
            return line.size() >= 5;
        },
        5s);
    test::runEventsFor(100ms);
    const Bytes after = m_pair.readFor(100ms);
    line.insert(line.end(), after.begin(), after.end());
    EXPECT_EQ(hex(line), "02 0D 00 FF 0D") << "the frame, and nothing echoed";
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
