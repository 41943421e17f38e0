#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "tests/link/link_test_support.h"
#include "tests/support/pseudo_terminal.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::PseudoTerminal;
using Bytes = std::vector<uint8_t>;

class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::coreApp();
        ASSERT_TRUE(m_pty.ok()) << m_pty.error();
    }

    QString slave() const { return QString::fromStdString(m_pty.slavePath()); }

    /// Counts what the link's port reports besides the NoError of every open.
    static void countPortErrors(SerialLink& link, int& count) {
        auto* port = link.findChild<QSerialPort*>();
        ASSERT_NE(port, nullptr);
        QObject::connect(port, &QSerialPort::errorOccurred,
                         [&count](QSerialPort::SerialPortError e) {
                             if (e != QSerialPort::NoError) ++count;
                         });
    }

    PseudoTerminal m_pty;
};

struct FrameCase {
    int16_t zone, red, green, blue;
    Bytes bytes;
};

// Read straight after each call, with no event loop in between: the bytes must already
// have been handed to the OS.
TEST_F(SerialLinkTest, EachFrameLeavesWholeBeforeTheWriteReturns) {
    const FrameCase cases[] = {
        {2, 13, 0, 255, {0x02, 0x0D, 0x00, 0xFF, 0x0D}},  // inner 0x0D and 0x00 are plain bytes
        {0, 0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x0D}},
        {1, 255, 255, 255, {0x01, 0xFF, 0xFF, 0xFF, 0x0D}},
        {0, 0x11, 0x13, 0x7F, {0x00, 0x11, 0x13, 0x7F, 0x0D}},  // XON, XOFF, DEL pass untouched
        {2, 1, 2, 10, {0x02, 0x01, 0x02, 0x0A, 0x0D}},          // no LF to CR-LF translation
    };
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    for (const FrameCase& c : cases) {
        ASSERT_TRUE(link.writeZoneFrame(c.zone, c.red, c.green, c.blue));
        EXPECT_EQ(hex(m_pty.readExactly(5, 2s)), hex(c.bytes));
    }
    EXPECT_EQ(hex(m_pty.readFor(100ms)), "") << "nothing may follow the frames";
}

TEST_F(SerialLinkTest, ThreeFramesArriveInZoneOrderAndNothingElse) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    for (int16_t zone = 0; zone < 3; ++zone) ASSERT_TRUE(link.writeZoneFrame(zone, 0, 0, 0));
    EXPECT_EQ(hex(m_pty.readFor(200ms)), "00 00 00 00 0D 01 00 00 00 0D 02 00 00 00 0D");
}

TEST_F(SerialLinkTest, OpenSets115200EightNoneOneWithoutFlowControl) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    EXPECT_TRUE(link.isOpen());
    termios line{};
    ASSERT_EQ(::tcgetattr(m_pty.masterFd(), &line), 0);  // a master reports its slave's settings
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << "output must be raw";
}

TEST_F(SerialLinkTest, OpenFailuresNameThePortAndTheReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));
    const QString plainFile = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(plainFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const struct {
        QString given;
        QString message;
    } cases[] = {
        {missing, QStringLiteral("cannot open %1: No such file or directory").arg(missing)},
        {QStringLiteral("ttyNoSuchPort7"),
         QStringLiteral("cannot open /dev/ttyNoSuchPort7: No such file or directory")},
        {plainFile, QStringLiteral("cannot open %1: not a serial device").arg(plainFile)},
        {QString(), QStringLiteral("cannot open : no serial port given")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        SerialLink link(c.given);
        int failures = 0;
        QObject::connect(&link, &SerialLink::failed, [&failures] { ++failures; });
        EXPECT_FALSE(link.open());
        EXPECT_EQ(link.errorString(), c.message.toStdString());
        EXPECT_FALSE(link.isOpen());
        EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
        EXPECT_EQ(failures, 0) << "a refused open is reported by open(), not by failed";
    }
}

// A second opener, under the same name or another, is refused before it touches the line:
// the first keeps its settings and its frames.
TEST_F(SerialLinkTest, APortInUseIsRefusedWithoutDisturbingItsHolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alias = dir.filePath(QStringLiteral("led-controller"));
    ASSERT_EQ(::symlink(m_pty.slavePath().c_str(), QFile::encodeName(alias).constData()), 0);

    SerialLink holder(slave());
    ASSERT_TRUE(holder.open()) << holder.errorString();
    for (const QString& path : {slave(), alias}) {
        SCOPED_TRACE(path.toStdString());
        SerialLink second(path);
        EXPECT_FALSE(second.open());
        EXPECT_EQ(
            second.errorString(),
            QStringLiteral("cannot open %1: in use by another program").arg(path).toStdString());
    }
    termios line{};
    ASSERT_EQ(::tcgetattr(m_pty.masterFd(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
    ASSERT_TRUE(holder.writeZoneFrame(1, 2, 3, 4));
    EXPECT_EQ(hex(m_pty.readExactly(5, 2s)), "01 02 03 04 0D");

    holder.close();
    SerialLink next(alias);
    EXPECT_TRUE(next.open()) << "closing must release the port: "
                             << next.errorString();
}

TEST_F(SerialLinkTest, DeviceGoneDuringAWriteFailsOnceAndStops) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int portErrors = 0;
    countPortErrors(link, portErrors);
    QStringList failures;
    QObject::connect(&link, &SerialLink::failed, [&](const QString& m) {
        EXPECT_FALSE(link.isOpen()) << "failed comes after the port is closed";
        failures << m;
    });
    ASSERT_TRUE(link.writeZoneFrame(0, 9, 9, 9));
    ASSERT_EQ(m_pty.readExactly(5, 2s).size(), 5u);

    m_pty.closeMaster();
    EXPECT_FALSE(link.writeZoneFrame(1, 9, 9, 9)) << "a refused write must not pass as sent";
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front().toStdString(),
              QStringLiteral("cannot write to %1: Input/output error").arg(slave()).toStdString());
    EXPECT_EQ(link.errorString(), failures.front().toStdString());
    EXPECT_TRUE(link.hasFailed());
    EXPECT_FALSE(link.isOpen());

    test::runEventsFor(300ms);
    EXPECT_FALSE(link.writeZoneFrame(2, 9, 9, 9));
    EXPECT_FALSE(link.open()) << "a failed line is not reopened";
    link.close();
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(portErrors, 1) << "the port must fall silent once the failure is handled";
    EXPECT_EQ(link.errorString(), failures.front().toStdString());
}

TEST_F(SerialLinkTest, DeviceGoneWhileIdleFailsOnceFromTheEventLoop) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int portErrors = 0;
    countPortErrors(link, portErrors);
    QStringList failures;
    QObject::connect(&link, &SerialLink::failed, [&](const QString& m) { failures << m; });

    m_pty.closeMaster();
    ASSERT_TRUE(test::runEventsUntil([&] { return !failures.isEmpty(); }, 3s));
    EXPECT_EQ(failures.front().toStdString(),
              QStringLiteral("cannot write to %1: Input/output error").arg(slave()).toStdString());
    EXPECT_FALSE(link.isOpen());
    test::runEventsFor(300ms);
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 1, 1));
    EXPECT_EQ(failures.size(), 1);
    EXPECT_EQ(portErrors, 0);
}

// A device that stopped taking data fills the OS buffer: frames that no longer fit are
// failures, not successes left queued in memory.
TEST_F(SerialLinkTest, AFullOutputBufferIsAFailureNotASuccess) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int failures = 0;
    QObject::connect(&link, &SerialLink::failed, [&failures] { ++failures; });
    int sent = 0;
    while (sent < 1'000'000 && link.writeZoneFrame(0, 1, 2, 3)) ++sent;  // the master never reads
    ASSERT_LT(sent, 1'000'000);
    EXPECT_GT(sent, 100) << "a few kilobytes fit in any buffer";
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(link.errorString(),
              QStringLiteral("cannot write to %1: output buffer full, the device takes no data")
                  .arg(slave())
                  .toStdString());
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
}

TEST_F(SerialLinkTest, AfterCloseWritesSendNothingAndNothingFails) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int failures = 0;
    QObject::connect(&link, &SerialLink::failed, [&failures] { ++failures; });
    link.close();
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
    EXPECT_EQ(
        link.errorString(),
        QStringLiteral("cannot write to %1: the port is not open").arg(slave()).toStdString());
    link.close();
    test::runEventsFor(100ms);
    EXPECT_EQ(hex(m_pty.readFor(100ms)), "");
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(link.hasFailed());
}

// The device chatters a megabyte at us: it is drained and dropped, never echoed back,
// never held in memory, and the frames keep flowing.
TEST_F(SerialLinkTest, BytesFromTheDeviceAreDroppedAndChangeNothing) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    auto* port = link.findChild<QSerialPort*>();
    ASSERT_NE(port, nullptr);

    const Bytes chunk(4096, 0x0D);
    constexpr size_t kTotal = 1 << 20;
    size_t delivered = 0;
    const bool allTaken = test::runEventsUntil(
        [&] {
            const ssize_t n = ::write(m_pty.masterFd(), chunk.data(), chunk.size());
            if (n > 0) delivered += static_cast<size_t>(n);
            return delivered >= kTotal;
        },
        20s);
    EXPECT_TRUE(allTaken) << "the link stopped taking input after " << delivered << " bytes";
    EXPECT_EQ(port->bytesAvailable(), 0);
    EXPECT_TRUE(link.isOpen());

    ASSERT_TRUE(link.writeZoneFrame(2, 13, 0, 255));
    EXPECT_EQ(hex(m_pty.readFor(200ms)), "02 0D 00 FF 0D");
}

}  // namespace
}  // namespace monitor
