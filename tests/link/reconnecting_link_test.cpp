/*
 * Checks a link that outlives its device: it can open with no controller present, wait, and take
 * one up when it appears. Pseudo-terminals play the controllers, and what reaches their far ends
 * shows which device got each frame. The port is either named outright or supplied by a locate
 * function that the link asks again while the event loop runs. Waiting at start has to be switched
 * on before open(), whereas usePort() falls back to waiting without it.
 */
#include "link/reconnecting_link.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/link/link_test_support.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::PseudoTerminal;

TEST(ReconnectingLink, WithNoneFoundAtStartTheOneThatComesIsTakenAndNamed) {
    test::coreApp();
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // Captured by reference in both locate functions, so setting it later is what plugs the
    // controller in.
    QString there;  // where the locate finds a controller; empty while none is plugged in
    ReconnectingLink link(QString(), [&there] { return there; });
    EXPECT_FALSE(link.open()) << "without waiting at start, none found fails as before";
    EXPECT_EQ(link.errorString(), "no LED controller found");

    ReconnectingLink waiting(QString(), [&there] { return there; });
    waiting.setWaitAtStart(true);
    // Success here means only that the link is waiting; no device is open yet, and portPath() is
    // still empty.
    ASSERT_TRUE(waiting.open());
    EXPECT_TRUE(waiting.waiting());
    EXPECT_EQ(waiting.portPath(), QString());
    EXPECT_EQ(waiting.waitingText(),
              QStringLiteral("No LED controller found: waiting for one to be connected"));
    EXPECT_TRUE(waiting.writeZoneFrame(0, 1, 2, 3)) << "dropped while waiting, not a failure";
    QStringList back;
    // Connected before the device appears, so that the signal for this first connection is not
    // missed.
    QObject::connect(&waiting, &ReconnectingLink::reconnected,
                     [&back](const QString& path) { back << path; });
    there = QString::fromStdString(pty.slavePath());
    ASSERT_TRUE(test::runEventsUntil([&] { return waiting.isOpen(); }, 2s));
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.front(), there);
    EXPECT_EQ(waiting.portPath(), there);
    ASSERT_TRUE(waiting.writeZoneFrame(1, 255, 13, 0));
    // The frame written while waiting was dropped for good: the first bytes to arrive belong to
    // the new frame.
    EXPECT_EQ(hex(pty.readExactly(5, 2s)), "01 FF 0D 00 0D");
    waiting.close();
}

TEST(ReconnectingLink, AMissingPortAtStartIsWaitedForOnlyWhenAsked) {
    test::coreApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name inside a fresh temporary folder is sure to be missing, whereas the same name under
    // /dev might exist on the machine.
    const QString missing = dir.filePath(QStringLiteral("ttyUSB9"));
    ReconnectingLink plain(missing);
    EXPECT_FALSE(plain.open());
    EXPECT_EQ(plain.errorString(),
              "cannot open " + missing.toStdString() + ": No such file or directory");

    ReconnectingLink waiting(missing);
    waiting.setWaitAtStart(true);
    ASSERT_TRUE(waiting.open());
    EXPECT_TRUE(waiting.waiting());
    EXPECT_EQ(waiting.waitingText(),
              QStringLiteral("LED controller not connected: waiting for %1").arg(missing));
    // A device that is there but cannot be used is not waited for, even so.
    ReconnectingLink notSerial(QStringLiteral("/dev/null"));
    // /dev/null exists, so waiting for it to appear would achieve nothing; open() has to fail and
    // give the reason.
    notSerial.setWaitAtStart(true);
    EXPECT_FALSE(notSerial.open());
    EXPECT_EQ(notSerial.errorString(), "cannot open /dev/null: not a serial device");
}

TEST(ReconnectingLink, UsePortMovesTheFramesToTheOtherDeviceOrWaitsForIt) {
    test::coreApp();
    PseudoTerminal first;
    PseudoTerminal second;
    ASSERT_TRUE(first.ok() && second.ok());
    ReconnectingLink link(QString::fromStdString(first.slavePath()));
    ASSERT_TRUE(link.open()) << link.errorString();
    ASSERT_TRUE(link.writeZoneFrame(0, 1, 1, 1));
    EXPECT_EQ(hex(first.readExactly(5, 2s)), "00 01 01 01 0D");

    ASSERT_TRUE(link.usePort(QString::fromStdString(second.slavePath())));
    EXPECT_EQ(link.portPath(), QString::fromStdString(second.slavePath()));
    ASSERT_TRUE(link.writeZoneFrame(2, 9, 8, 7));
    EXPECT_EQ(hex(second.readExactly(5, 2s)), "02 09 08 07 0D");
    EXPECT_EQ(hex(first.readFor(100ms)), "") << "the first device is let go";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("ttyACM3"));
    // False says that the new port did not open, but the move still holds: the link now waits for
    // the missing name, and the second device gets nothing more.
    EXPECT_FALSE(link.usePort(missing));
    EXPECT_TRUE(link.waiting());
    EXPECT_EQ(link.errorString(),
              "cannot open " + missing.toStdString() + ": No such file or directory");
    EXPECT_EQ(link.waitingText(),
              QStringLiteral("LED controller not connected: waiting for %1").arg(missing));
    EXPECT_EQ(hex(second.readFor(100ms)), "");
    link.close();
}

}  // namespace
}  // namespace monitor
