#include "sampling/screen_layout.h"

namespace monitor {

std::optional<MonitorArea> findMonitor(const ScreenLayout& layout, std::string_view name) {
    for (const MonitorArea& m : layout.monitors) {
        if (m.name == name) return m;
    }
    return std::nullopt;
}

std::optional<MonitorArea> autoScreenArea(const ScreenLayout& layout, std::string_view output) {
    if (!output.empty()) return findMonitor(layout, output);
    for (const MonitorArea& m : layout.monitors) {
        if (m.primary) return m;
    }
    // Without a primary the server lists the monitors in its own order; the first stands for
    // the screen, since their union would put the edges between monitors.
    if (!layout.monitors.empty()) return layout.monitors.front();
    return MonitorArea{{}, 0, 0, layout.width, layout.height, false};
}

std::string monitorNames(const ScreenLayout& layout) {
    if (layout.monitors.empty()) return "none";
    std::string names;
    for (const MonitorArea& m : layout.monitors) {
        if (!names.empty()) names += ", ";
        names += m.name;
    }
    return names;
}

}  // namespace monitor
