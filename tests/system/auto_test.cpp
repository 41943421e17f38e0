#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/edge_picture.h"
#include "tests/support/frame_stream.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/requirements.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"
#include "tests/system/system_support.h"

namespace monitor::test {
namespace {

using namespace std::chrono_literals;

TEST(Auto, FirstTicksFollowTheScreenEdges) {
    MONITOR_REQUIRE_XVFB();
    XvfbServer x({.width = 1280, .height = 1024});
    ASSERT_TRUE(showsEdgePicture(x));
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ok()) << pty.error();

    ChildProcess monitor(monitorArguments(pty.slavePath(), "auto"),
                         monitorEnvironment(x.display()));
    ASSERT_TRUE(monitor.started());
    const std::vector<uint8_t> bytes = pty.readExactly(kEdgePictureTicks.size(), 10s);
    monitor.terminate();
    ASSERT_EQ(bytes.size(), kEdgePictureTicks.size())
        << "stderr: " << monitor.err() << "\nbytes: " << hex(bytes);

    EXPECT_EQ(hex(bytes), hex(kEdgePictureTicks));
}

}  // namespace
}  // namespace monitor::test
