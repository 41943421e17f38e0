#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// White across the top 220 rows; below them a red edge on the left and a blue one on the right.
// With the default rectangles of a 1280 x 1024 screen:
//   zone 0 samples 30 white and 96 red (230, 30, 30) pixels: averages (259, 84, 84), level 134;
//   zone 1 samples 255 white pixels: (255, 255, 255), level 255;
//   zone 2 samples 30 white and 96 blue (40, 60, 200) pixels: (91, 106, 236), level 137.
// Their targets are (147, 3, 16), (280, 178, 204) and (66, 20, 110).
uint32_t edgePicture(int x, int y) {
    if (y < 220) return rgb(255, 255, 255);
    if (x < 160) return rgb(230, 30, 30);
    if (x >= 1120) return rgb(40, 60, 200);
    return 0;
}

TEST(Auto, FirstTicksFollowTheScreenEdges) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer x({.width = 1280, .height = 1024});
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_EQ(showRootPicture(x.display(), edgePicture), "");
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();

    ChildProcess monitor({MONITOR_BINARY, "--port", pty.slavePath(), "--mode", "auto", "--no-dialog"},
                         {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "MONITOR_PORT"});
    ASSERT_TRUE(monitor.started());
    const std::vector<uint8_t> bytes = pty.readExactly(4 * 15, 10s);
    monitor.terminate();
    ASSERT_EQ(bytes.size(), 60u) << "stderr: " << monitor.err() << "\nbytes: " << hex(bytes);

    // Each zone moves half way towards its target per tick, zones in the order 0, 1, 2.
    const std::vector<uint8_t> expected = {
        0, 0x4A, 0x02, 0x08, 13, 1, 0x8C, 0x59, 0x66, 13, 2, 0x21, 0x0A, 0x37, 13,
        0, 0x6E, 0x02, 0x0C, 13, 1, 0xD2, 0x86, 0x99, 13, 2, 0x32, 0x0F, 0x52, 13,
        0, 0x80, 0x02, 0x0E, 13, 1, 0xF5, 0x9C, 0xB2, 13, 2, 0x3A, 0x12, 0x60, 13,
        0, 0x8A, 0x02, 0x0F, 13, 1, 0xFF, 0xA7, 0xBF, 13, 2, 0x3E, 0x13, 0x67, 13,
    };
    EXPECT_EQ(hex(bytes), hex(expected));
}

}  // namespace
}  // namespace monitor::test
