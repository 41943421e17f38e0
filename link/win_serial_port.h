#pragma once

#include <QString>
#include <chrono>

namespace monitor {

/// How often an open line asks the driver whether its device is still there, and drops what
/// the device sent: Windows tells nothing when a port's device goes away while no call is
/// under way.
inline constexpr std::chrono::milliseconds kLineCheckInterval{100};

/// The system's text for a Win32 error code, without the closing full stop: "Access is
/// denied". "error 0x0000DEAD" when the system has none.
QString systemErrorText(unsigned long error);

}  // namespace monitor
