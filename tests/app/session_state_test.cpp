// The session as the light follows it, whichever platform tells of the lock and the sleep:
// what the light is told, and when a lost controller is taken for the session's doing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/light_control.h"
#include "app/session_state.h"

namespace monitor {
namespace {

using namespace std::chrono_literals;

/// Keeps what the session told the light, "dark" or "lit", in order.
class ToldLight final : public LightControl {
public:
    std::vector<std::string> told;

    void setSessionDark(bool dark) override { told.push_back(dark ? "dark" : "lit"); }
    void linkAway(const QString&) override {}
    void linkBack() override {}
    void showSessionStatus(const QString&) override {}
    void setAreaPlacement(const AreaPlacement&) override {}
    void pressSet() override {}
    void enterScreenSize(int, int) override {}
};

TEST(SessionState, TheLightIsToldOfEachChangeOnceWhateverTellsOfIt) {
    ToldLight light;
    SessionState state;
    state.setLocked(true);  // before follow(): kept, then told once followed
    EXPECT_TRUE(light.told.empty());
    state.follow(light);
    EXPECT_EQ(light.told, (std::vector<std::string>{"dark"}));
    state.sleepStarts();  // locked and asleep: still dark, nothing new to tell
    state.setLocked(false);
    EXPECT_EQ(light.told, (std::vector<std::string>{"dark"}));
    EXPECT_TRUE(state.asleep());
    state.resumed();
    state.setLocked(false);
    EXPECT_EQ(light.told, (std::vector<std::string>{"dark", "lit"}));
    EXPECT_FALSE(state.asleep());
}

// A controller lost while dark, or within the grace after a resume, is waited for; a sleep
// that is merely no longer followed (its bus gone) starts no grace.
TEST(SessionState, OnlyAResumeStartsTheGrace) {
    ToldLight light;
    SessionState state;
    state.follow(light);
    EXPECT_FALSE(state.darkOrJustResumed(1h));
    state.sleepStarts();
    EXPECT_TRUE(state.darkOrJustResumed(0s));
    state.forgetSleep();
    EXPECT_FALSE(state.darkOrJustResumed(1h));
    EXPECT_EQ(light.told, (std::vector<std::string>{"dark", "lit"}));

    state.sleepStarts();
    state.resumed();
    EXPECT_TRUE(state.darkOrJustResumed(1h));
    EXPECT_FALSE(state.darkOrJustResumed(0s));
    state.setLocked(true);
    EXPECT_TRUE(state.darkOrJustResumed(0s));
}

}  // namespace
}  // namespace monitor
