#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/link/link_test_support.h"
#include "tests/support/frame_stream.h"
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

    /// Counts the calls of the link's lost handler.
    static void countLosses(SerialLink& link, int& count) {
        link.setLostHandler([&count] { ++count; });
    }

    /// Whether the link still has a notifier armed on its descriptor.
    static bool watching(SerialLink& link) {
        const auto notifiers = link.findChildren<QSocketNotifier*>();
        return std::any_of(notifiers.begin(), notifiers.end(),
                           [](const QSocketNotifier* n) { return n->isEnabled(); });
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
        // Each open of the multiplexer makes a new terminal that no device is on.
        {QStringLiteral("/dev/ptmx"), QStringLiteral("cannot open /dev/ptmx: not a serial device")},
        {QStringLiteral("/dev/null"), QStringLiteral("cannot open /dev/null: not a serial device")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        SerialLink link(c.given);
        int losses = 0;
        countLosses(link, losses);
        EXPECT_FALSE(link.open());
        EXPECT_EQ(link.errorString(), c.message.toStdString());
        EXPECT_FALSE(link.isOpen());
        EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
        test::runEventsFor(20ms);
        EXPECT_EQ(losses, 0) << "a refused open is reported by open() alone";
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
    EXPECT_TRUE(next.open()) << "closing must release the port: " << next.errorString();
}

// A failure inside a call is reported by that call alone: false, and the reason.
TEST_F(SerialLinkTest, DeviceGoneDuringAWriteIsReportedByTheWriteAlone) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);
    ASSERT_TRUE(link.writeZoneFrame(0, 9, 9, 9));
    ASSERT_EQ(m_pty.readExactly(5, 2s).size(), 5u);

    m_pty.closeMaster();
    EXPECT_FALSE(link.writeZoneFrame(1, 9, 9, 9)) << "a refused write must not pass as sent";
    const std::string reason =
        QStringLiteral("cannot write to %1: Input/output error").arg(slave()).toStdString();
    EXPECT_EQ(link.errorString(), reason);
    EXPECT_TRUE(link.hasFailed());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(watching(link)) << "nothing may keep firing on a dead line";

    test::runEventsFor(200ms);
    EXPECT_FALSE(link.writeZoneFrame(2, 9, 9, 9));
    EXPECT_FALSE(link.open()) << "a failed line is not reopened";
    link.close();
    EXPECT_EQ(losses, 0) << "the write already said so";
    EXPECT_EQ(link.errorString(), reason);
}

TEST_F(SerialLinkTest, DeviceGoneWhileIdleClosesTheLinkThenCallsTheHandlerOnce) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    bool closedFirst = false;
    link.setLostHandler([&] {
        ++losses;
        closedFirst = !link.isOpen();
    });

    m_pty.closeMaster();
    ASSERT_TRUE(test::runEventsUntil([&] { return losses > 0; }, 3s));
    EXPECT_TRUE(closedFirst);
    EXPECT_EQ(link.errorString(),
              QStringLiteral("cannot write to %1: Input/output error").arg(slave()).toStdString());
    EXPECT_FALSE(watching(link)) << "nothing may keep firing on a dead line";
    test::runEventsFor(200ms);
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 1, 1));
    EXPECT_EQ(losses, 1);
}

// A device that stopped taking data fills the OS buffer; the last write is taken only in
// part. Frames that no longer fit are failures, and the torn one must not reach the device:
// what the far end gets is whole frames, in order, and nothing else.
TEST_F(SerialLinkTest, AFullOutputBufferFailsAndLeavesOnlyWholeFramesOnTheLine) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);
    const auto frameAt = [](int i) {
        return Bytes{static_cast<uint8_t>(i % 3), static_cast<uint8_t>(i),
                     static_cast<uint8_t>(i / 256), static_cast<uint8_t>(i * 7), 0x0D};
    };
    int sent = 0;
    while (sent < 1'000'000) {  // the master is not read until the link gives up
        const Bytes f = frameAt(sent);
        if (!link.writeZoneFrame(f[0], f[1], f[2], f[3])) break;
        ++sent;
    }
    ASSERT_LT(sent, 1'000'000);
    EXPECT_GT(sent, 100) << "a few kilobytes fit in any buffer";
    EXPECT_EQ(link.errorString(),
              QStringLiteral("cannot write to %1: output buffer full, the device takes no data")
                  .arg(slave())
                  .toStdString());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));

    const Bytes line = m_pty.readFor(300ms);
    EXPECT_EQ(line.size() % 5, 0u) << line.size() << " bytes after " << sent << " frames";
    ASSERT_LE(line.size() / 5, static_cast<size_t>(sent));
    for (size_t i = 0; i + 5 <= line.size(); i += 5) {
        const Bytes got(line.begin() + static_cast<ptrdiff_t>(i),
                        line.begin() + static_cast<ptrdiff_t>(i + 5));
        ASSERT_EQ(hex(got), hex(frameAt(static_cast<int>(i / 5)))) << "frame " << i / 5;
    }
    test::runEventsFor(50ms);
    EXPECT_EQ(losses, 0) << "the write already said so";
}

// The line is left as it was found: a terminal program used on the port afterwards gets
// its own settings back.
TEST_F(SerialLinkTest, CloseRestoresTheLineSettingsFoundAtOpen) {
    termios before{};
    ASSERT_EQ(::tcgetattr(m_pty.masterFd(), &before), 0);
    ::cfsetspeed(&before, B9600);
    before.c_oflag |= OPOST | ONLCR;
    before.c_iflag |= IXON | ICRNL;
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(m_pty.masterFd(), TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(m_pty.masterFd(), &before), 0);

    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    termios during{};
    ASSERT_EQ(::tcgetattr(m_pty.masterFd(), &during), 0);
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B115200));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_TRUE(link.writeZoneFrame(0, 10, 10, 10));
    EXPECT_EQ(hex(m_pty.readExactly(5, 2s)), "00 0A 0A 0A 0D");
    link.close();

    termios after{};
    ASSERT_EQ(::tcgetattr(m_pty.masterFd(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(SerialLinkTest, AfterCloseWritesSendNothingAndNothingFails) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);
    link.close();
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.writeZoneFrame(0, 1, 2, 3));
    EXPECT_EQ(
        link.errorString(),
        QStringLiteral("cannot write to %1: the port is not open").arg(slave()).toStdString());
    link.close();
    test::runEventsFor(100ms);
    EXPECT_EQ(hex(m_pty.readFor(100ms)), "");
    EXPECT_EQ(losses, 0);
    EXPECT_FALSE(link.hasFailed());
}

// The device chatters a megabyte at us: it is drained and dropped, never echoed back,
// never held in memory, and the frames keep flowing.
TEST_F(SerialLinkTest, BytesFromTheDeviceAreDroppedAndChangeNothing) {
    SerialLink link(slave());
    ASSERT_TRUE(link.open()) << link.errorString();
    int losses = 0;
    countLosses(link, losses);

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
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(losses, 0);

    ASSERT_TRUE(link.writeZoneFrame(2, 13, 0, 255));
    EXPECT_EQ(hex(m_pty.readFor(200ms)), "02 0D 00 FF 0D");
}

}  // namespace
}  // namespace monitor
