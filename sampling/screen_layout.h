#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

/// One monitor of the screen, as the display server reports it, in screen pixels.
struct MonitorArea {
    std::string name;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool primary = false;

    bool operator==(const MonitorArea&) const = default;
};

/// The whole screen the capture reads and the monitors it is made of.
struct ScreenLayout {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<MonitorArea> monitors;
};

/// The monitor called name, if the layout has it.
std::optional<MonitorArea> findMonitor(const ScreenLayout& layout, std::string_view name);

/// The area whose size "--screen auto" types: the monitor called output when one is named,
/// else the primary monitor, else the first one listed, else the whole screen when there are
/// none. Never the union of several monitors. Nothing when output names no monitor.
std::optional<MonitorArea> autoScreenArea(const ScreenLayout& layout, std::string_view output);

/// The monitors' names for a message, "LEFT, RIGHT", or "none".
std::string monitorNames(const ScreenLayout& layout);

}  // namespace monitor
