#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/system/system_support.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

class Auto : public SystemTest {};

TEST_F(Auto, FirstTicksFollowTheScreenEdges) {
    ChildProcess& monitor = start("auto");
    ASSERT_TRUE(monitor.started());
    // Reads no more than the expected ticks, so later ones stay out of the comparison.
    const std::vector<uint8_t> bytes = pty.readExactly(kEdgePictureTicks.size(), 10s);
    monitor.terminate();
    ASSERT_EQ(bytes.size(), kEdgePictureTicks.size())
        << "stderr: " << monitor.err() << "\nbytes: " << hex(bytes);

    // Compared as hex text so a mismatch prints readably.
    EXPECT_EQ(hex(bytes), hex(kEdgePictureTicks));
}

TEST_F(Auto, ReadsTheDisplayGivenWithDashDisplayWhenDisplayIsUnset) {
    // Qt opens the window on the display -display names; the capture must read that one,
    // not look for DISPLAY and send black.
    ChildProcess& monitor = start("auto", {"-display", display()}, {"DISPLAY"});
    ASSERT_TRUE(monitor.started());
    const std::vector<uint8_t> bytes = pty.readExactly(kEdgePictureTicks.size(), 10s);
    monitor.terminate();
    EXPECT_EQ(hex(bytes), hex(kEdgePictureTicks)) << "stderr: " << monitor.err();
}

}  // namespace
}  // namespace monitor::test
