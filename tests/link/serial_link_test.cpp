#include "link/serial_link.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "tests/link/link_test_support.h"
#include "tests/link/serial_line_cases.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using namespace test;

/// The termios line on a pseudo-terminal: the link opens the slave, the master is the device.
class TerminalPair : public PseudoTerminal {
public:
    using Link = SerialLink;
    static constexpr size_t kChatterBytes = 1 << 20;
    static constexpr std::chrono::milliseconds kBacklog{300};

    QString port() const { return QString::fromStdString(slavePath()); }
    size_t writeFar(const Bytes& bytes) {
        const ssize_t n = ::write(masterFd(), bytes.data(), bytes.size());
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    bool pull() {
        closeMaster();
        return true;
    }

    static QString lostReason() { return QStringLiteral("Input/output error"); }

    static std::vector<OpenFailure> openFailures(const QTemporaryDir& dir) {
        const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));
        return {
            {missing, QStringLiteral("cannot open %1: No such file or directory").arg(missing)},
            {QStringLiteral("ttyNoSuchPort7"),
             QStringLiteral("cannot open /dev/ttyNoSuchPort7: No such file or directory")},
            // Each open of the multiplexer makes a new terminal that no device is on.
            {QStringLiteral("/dev/ptmx"),
             QStringLiteral("cannot open /dev/ptmx: not a serial device")},
            {QStringLiteral("/dev/null"),
             QStringLiteral("cannot open /dev/null: not a serial device")},
        };
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(SerialLink, SerialLineCases, TerminalPair);

// What only the termios line does: its settings, its lock, and the settings it restores.
using SerialLinkTest = LinePairTest<TerminalPair>;

TEST_F(SerialLinkTest, OpenSets115200EightNoneOneWithoutFlowControl) {
    SerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    EXPECT_TRUE(link.isOpen());
    termios line{};
    ASSERT_EQ(::tcgetattr(m_pair.masterFd(), &line), 0);  // a master reports its slave's settings
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << "output must be raw";
}

// A second opener, under the same name or another, is refused before it touches the line:
// the first keeps its settings and its frames.
TEST_F(SerialLinkTest, APortInUseIsRefusedWithoutDisturbingItsHolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString alias = dir.filePath(QStringLiteral("led-controller"));
    ASSERT_EQ(::symlink(m_pair.slavePath().c_str(), QFile::encodeName(alias).constData()), 0);

    SerialLink holder(port());
    ASSERT_TRUE(holder.open()) << holder.errorString();
    for (const QString& path : {port(), alias}) {
        SCOPED_TRACE(path.toStdString());
        SerialLink second(path);
        EXPECT_FALSE(second.open());
        EXPECT_EQ(
            second.errorString(),
            QStringLiteral("cannot open %1: in use by another program").arg(path).toStdString());
    }
    termios line{};
    ASSERT_EQ(::tcgetattr(m_pair.masterFd(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), static_cast<speed_t>(B115200));
    ASSERT_TRUE(holder.writeZoneFrame(1, 2, 3, 4));
    EXPECT_EQ(hex(m_pair.readExactly(5, 2s)), "01 02 03 04 0D");

    holder.close();
    SerialLink next(alias);
    EXPECT_TRUE(next.open()) << "closing must release the port: " << next.errorString();
}

// The line is left as it was found: a terminal program used on the port afterwards gets
// its own settings back.
TEST_F(SerialLinkTest, CloseRestoresTheLineSettingsFoundAtOpen) {
    termios before{};
    ASSERT_EQ(::tcgetattr(m_pair.masterFd(), &before), 0);
    ::cfsetspeed(&before, B9600);
    before.c_oflag |= OPOST | ONLCR;
    before.c_iflag |= IXON | ICRNL;
    before.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(m_pair.masterFd(), TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(m_pair.masterFd(), &before), 0);

    SerialLink link(port());
    ASSERT_TRUE(link.open()) << link.errorString();
    termios during{};
    ASSERT_EQ(::tcgetattr(m_pair.masterFd(), &during), 0);
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B115200));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_TRUE(link.writeZoneFrame(0, 10, 10, 10));
    EXPECT_EQ(hex(m_pair.readExactly(5, 2s)), "00 0A 0A 0A 0D");
    link.close();

    termios after{};
    ASSERT_EQ(::tcgetattr(m_pair.masterFd(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace monitor
