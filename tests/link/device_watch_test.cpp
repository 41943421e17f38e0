/*
 * Checks when a DeviceWatch asks for another look at the devices: at each timer interval, and when
 * udev announces an added tty. Looks are counted by a lambda on the lookAgain signal, which
 * arrives only while runEventsUntil turns the event loop. To test the udev path without hardware,
 * sendUdevEvent builds a message in udev's own format, with murmur2 filling in the subsystem hash,
 * and sends it to udev's netlink group.
 */
#include "link/device_watch.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <string>

#include "base/unique_fd.h"
#include "tests/link/link_test_support.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

// MurmurHash2, seed 0: the hash udev puts in its messages for the kernel's socket filter.
uint32_t murmur2(const std::string& text) {
    constexpr uint32_t m = 0x5bd1e995;
    uint32_t h = static_cast<uint32_t>(text.size());
    size_t i = 0;
    // Only whole groups of four bytes are mixed here, so the subtraction never goes below zero.
    // "tty" has three bytes and skips the loop altogether.
    for (; text.size() - i >= 4; i += 4) {
        uint32_t k;
        std::memcpy(&k, text.data() + i, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    const auto byte = [&](size_t at) {
        // Plain char may be signed: without the step through uint8_t, a byte above 127 would be
        // sign-extended and upset the higher bits.
        return static_cast<uint32_t>(static_cast<uint8_t>(text[at]));
    };
    switch (text.size() - i) {
        case 3:
            h ^= byte(i + 2) << 16;
            [[fallthrough]];
        case 2:
            h ^= byte(i + 1) << 8;
            [[fallthrough]];
        case 1:
            h ^= byte(i);
            h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

/// Sends an event of the tty subsystem as udev sends it once its rules have run; "" when it
/// went out, else why not (a system without netlink, or a sender without the right).
std::string sendUdevEvent(const std::string& action) {
    // Each KEY=value pair ends in a NUL. It is added as a char, because a NUL inside a literal
    // would end the C string there and be lost.
    std::string properties = "ACTION=" + action + '\0' + "DEVPATH=/devices/virtual/tty/ttyTEST0" +
                             '\0' + "SUBSYSTEM=tty" + '\0' + "SEQNUM=4242" + '\0' +
                             "DEVNAME=/dev/ttyTEST0" + '\0';
    // Eight bytes of prefix, its NUL included, and eight 32-bit fields make 40 bytes without
    // padding. The magic and the hash go in network byte order, the sizes and offsets in the
    // host's.
    struct Header {
        char prefix[8] = "libudev";
        uint32_t magic = htonl(0xfeedcafe);
        uint32_t headerSize = sizeof(Header);
        uint32_t propertiesOffset = sizeof(Header);
        uint32_t propertiesLength = 0;
        uint32_t subsystemHash = htonl(murmur2("tty"));
        uint32_t devtypeHash = 0;
        uint32_t tagBloomHigh = 0;
        uint32_t tagBloomLow = 0;
    } header;
    header.propertiesLength = static_cast<uint32_t>(properties.size());
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message += properties;
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    if (!fd) return std::strerror(errno);
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 2;  // udev's group; the kernel's own is 1
    if (::sendto(fd.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0)
        return std::strerror(errno);
    return {};
}

TEST(DeviceWatch, LooksAgainOnTheTimerOnlyWhileStarted) {
    test::coreApp();
    DeviceWatch watch(20ms);
    int looks = 0;
    QObject::connect(&watch, &DeviceWatch::lookAgain, [&] { ++looks; });
    // Ten intervals pass here without a look, since nothing has been started.
    EXPECT_FALSE(test::runEventsUntil([&] { return looks > 0; }, 200ms));
    watch.start();
    EXPECT_TRUE(test::runEventsUntil([&] { return looks >= 3; }, 2000ms));
    watch.stop();
    const int stopped = looks;
    test::runEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(looks, stopped);
}

TEST(DeviceWatch, AUdevAdditionOfATtyIsHeardAtOnceAndARemovalIsNot) {
    test::coreApp();
    // A timer that never fires within the test: every look comes from udev.
    DeviceWatch watch(std::chrono::hours(1));
    int looks = 0;
    QObject::connect(&watch, &DeviceWatch::lookAgain, [&] { ++looks; });
    watch.start();
    if (!watch.hearsUdev()) GTEST_SKIP() << "no udev monitor on this system";
    const std::string removed = sendUdevEvent("remove");
    if (!removed.empty()) GTEST_SKIP() << "cannot send udev events here: " << removed;
    // Gives a removal time to arrive and be counted by mistake before the addition is sent;
    // otherwise the two could not be told apart.
    test::runEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(looks, 0) << "a removal brings nothing back";
    ASSERT_EQ(sendUdevEvent("add"), "");
    EXPECT_TRUE(test::runEventsUntil([&] { return looks == 1; }, 2000ms));
    watch.stop();
}

}  // namespace
}  // namespace monitor
