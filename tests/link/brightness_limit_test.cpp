/*
 * Checks brightness scaling twice: as bare arithmetic through limitChannel, then as bytes read
 * from the far end of a pseudo-terminal. In the second test a BrightnessLimit wraps a SerialLink
 * and is opened, written to and closed in its place, so the line is reached only through the
 * limit. The percentage is state kept between frames: each frame is scaled by the value in force
 * when it is written.
 */
#include "link/brightness_limit.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/serial_link.h"
#include "tests/link/link_test_support.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;
using test::hex;

// Rounded to the nearest, halves up: (value × percent + 50) div 100.
TEST(BrightnessLimit, EachChannelIsScaledAndRoundedHalvesUp) {
    const struct {
        int percent;
        int16_t value;
        int16_t sent;
    } cases[] = {
        {100, 0, 0},    {100, 1, 1},    {100, 128, 128}, {100, 255, 255},  // the identity
        {50, 0, 0},     {50, 1, 1},     {50, 2, 1},      {50, 3, 2},       // 0.5, 1, 1.5
        {50, 254, 127}, {50, 255, 128},                                    // 127.5 goes up
        {1, 0, 0},      {1, 49, 0},     {1, 50, 1},      {1, 255, 3},      // 0.49, 0.5, 2.55
        {40, 1, 0},     {40, 255, 102}, {99, 255, 252},  {99, 1, 1},       // 0.4, 102, 252.45
        {33, 13, 4},    {75, 255, 191}, {75, 2, 2},                        // 4.29, 191.25, 1.5
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limitChannel(c.value, c.percent), c.sent)
            << c.value << " at " << c.percent << " %";
    }
    // Every value at every percent: never above the cap, never above the value, and OFF's
    // zeros stay zeros.
    for (int percent = kMinBrightnessPercent; percent <= kMaxBrightnessPercent; ++percent) {
        EXPECT_EQ(limitChannel(0, percent), 0);
        for (int16_t value = 0; value <= 255; ++value) {
            const int16_t sent = limitChannel(value, percent);
            ASSERT_LE(sent, value);
            // Rounding down after adding 50 cannot give more than this bound. It is met exactly by
            // 255 at 50 %: 128 × 100 = 12800 = 12750 + 50.
            ASSERT_LE(sent * 100, value * percent + 50);
        }
    }
}

TEST(BrightnessLimit, FramesLeaveScaledOnTheLineAndTheLimitCanChangeBetweenThem) {
    test::coreApp();
    test::PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    SerialLink line(QString::fromStdString(pty.slavePath()));
    BrightnessLimit limit(line, 50);
    ASSERT_TRUE(limit.open()) << limit.errorString();
    ASSERT_TRUE(limit.writeZoneFrame(2, 255, 26, 0));
    // The zone and the terminator are not colours: 13 stays 13.
    EXPECT_EQ(hex(pty.readExactly(5, 2s)), "02 80 0D 00 0D");

    // A percentage outside the range is refused and changes nothing, so the 50 given at
    // construction stays in force.
    EXPECT_FALSE(limit.setPercent(0));
    EXPECT_FALSE(limit.setPercent(101));
    EXPECT_EQ(limit.percent(), 50);
    ASSERT_TRUE(limit.setPercent(100));
    ASSERT_TRUE(limit.writeZoneFrame(0, 255, 13, 1));
    EXPECT_EQ(hex(pty.readExactly(5, 2s)), "00 FF 0D 01 0D");
    ASSERT_TRUE(limit.setPercent(10));
    ASSERT_TRUE(limit.writeZoneFrame(1, 255, 255, 255));
    // 255 at 10 % is 25.5, which rounds up to 26, or 1A.
    EXPECT_EQ(hex(pty.readExactly(5, 2s)), "01 1A 1A 1A 0D");
    EXPECT_EQ(hex(pty.readFor(100ms)), "");
    limit.close();
    EXPECT_FALSE(line.isOpen());
}

}  // namespace
}  // namespace monitor
