// The monitor whose size "--screen auto" types, and the monitors' names for a message.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sampling/screen_layout.h"

namespace monitor {
namespace {

TEST(ScreenLayoutTest, AutoSizeIsOneMonitorNeverTheirUnion) {
    const MonitorArea left{"LEFT", 0, 0, 1280, 1024, false};
    const MonitorArea right{"RIGHT", 1280, 0, 1920, 1080, true};
    const MonitorArea whole{"", 0, 0, 3200, 1080, false};
    struct Case {
        std::vector<MonitorArea> monitors;
        const char* output;
        std::optional<MonitorArea> expected;
    };
    const Case cases[] = {
        {{left, right}, "LEFT", left},  // the named one, primary or not
        {{left, right}, "", right},     // else the primary
        {{left, {right.name, 1280, 0, 1920, 1080, false}}, "", left},  // else the first listed
        {{}, "", whole},                                               // else the whole screen
        {{left, right}, "left", std::nullopt},                         // names are matched exactly
        {{}, "LEFT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ScreenLayout layout{3200, 1080, c.monitors};
        EXPECT_EQ(autoScreenArea(layout, c.output), c.expected);
    }
    EXPECT_EQ(monitorNames(ScreenLayout{3200, 1080, {left, right}}), "LEFT, RIGHT");
    EXPECT_EQ(monitorNames(ScreenLayout{}), "none");
}

}  // namespace
}  // namespace monitor
