#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/edge_picture.h"
#include "tests/support/x11_picture.h"
#include "tests/support/xvfb_server.h"

namespace monitor::test {

/// The environment of a monitor child on display: the xcb platform, no port from outside.
inline std::vector<std::string> monitorEnvironment(const std::string& display) {
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "MONITOR_PORT"};
}

/// The monitor binary on port in mode, failures on stderr only.
inline std::vector<std::string> monitorArguments(const std::string& port, const std::string& mode) {
    return {MONITOR_BINARY, "--port", port, "--mode", mode, "--no-dialog"};
}

/// The server is up and shows the edge picture on its root window.
inline ::testing::AssertionResult showsEdgePicture(const XvfbServer& x) {
    if (!x.ok()) return ::testing::AssertionFailure() << "no Xvfb: " << x.error();
    const std::string error = showRootPicture(x.display(), edgePicture);
    if (!error.empty()) return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

}  // namespace monitor::test
