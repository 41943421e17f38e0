/*
 * Starts the monitor with "auto" and checks that the first bytes arriving on the pseudo-terminal
 * equal kEdgePictureTicks.
 */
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

}  // namespace
}  // namespace monitor::test
