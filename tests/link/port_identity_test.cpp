#include "link/port_identity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "tests/support/pseudo_terminal.h"

namespace monitor {
namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The by-id folder stands in for udev's: a replugged adapter is a new terminal behind the
// same link name.
TEST(PortIdentity, AByIdLinkIsFollowedToWhereverTheDeviceComesBack) {
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    test::PseudoTerminal first;
    test::PseudoTerminal second;
    ASSERT_TRUE(first.ok() && second.ok());
    const QString link = byId.filePath(QStringLiteral("usb-Maker_LED_Controller_A1B2-if00-port0"));
    ASSERT_TRUE(QFile::link(qs(first.slavePath()), link));

    const PortIdentity identity = identityOf(qs(first.slavePath()), byId.path());
    EXPECT_EQ(identity.byIdLink, link);
    EXPECT_EQ(locatePort(identity), QFileInfo(qs(first.slavePath())).canonicalFilePath());

    // Unplugged: the link goes, and the old name is not taken for the device.
    ASSERT_TRUE(QFile::remove(link));
    EXPECT_EQ(locatePort(identity), QString());
    // Back under another name.
    ASSERT_TRUE(QFile::link(qs(second.slavePath()), link));
    EXPECT_EQ(locatePort(identity), QFileInfo(qs(second.slavePath())).canonicalFilePath());
}

TEST(PortIdentity, ADeviceKnownByNothingElseIsLookedForAtItsPath) {
    QTemporaryDir emptyById;
    ASSERT_TRUE(emptyById.isValid());
    QTemporaryDir names;
    ASSERT_TRUE(names.isValid());
    auto pty = std::make_unique<test::PseudoTerminal>();
    ASSERT_TRUE(pty->ok());
    // The device under a name of the test's own, which goes with it: the terminal's number
    // is free once it closes, and the next terminal opened on the machine may take it.
    const QString path = names.filePath(QStringLiteral("controller"));
    ASSERT_TRUE(QFile::link(qs(pty->slavePath()), path));
    const PortIdentity identity = identityOf(path, emptyById.path());
    EXPECT_EQ(identity.byIdLink, QString());
    EXPECT_FALSE(identity.hasUsbIds);
    EXPECT_EQ(locatePort(identity), path);
    ASSERT_TRUE(QFile::remove(path));
    pty.reset();
    EXPECT_EQ(locatePort(identity), QString());
}

}  // namespace
}  // namespace monitor
