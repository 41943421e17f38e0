// The gate between the mode and the strips, on its own: a timer, a halt and a link that
// only record what the gate asks of them.

#include "app/light_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace monitor {
namespace {

// What can happen to the gate, as values, so that a case in a table can list its steps in order.
// Rig::apply turns each one into a call on the gate.
enum class Step { Start, Away, Back, Dark, Lit, Hold, Release };

/// The gate over recording outlets: the log holds each change of the tick timer ("run",
/// "stop") and of the halt ("halt", "go"), and every black ("black").
struct Rig {
    bool off = false;
    bool linkWorks = true;
    bool running = false;
    bool halted = false;
    std::vector<std::string> log;
    // The gate's outlets capture this, so a Rig must stay where it was built. The gate comes last
    // among the members, so the flags and the log exist before it can call anything.
    LightGate gate{{[this](bool run) {
                        // Only a change is logged: the gate may ask for the same state twice, and
                        // the tables do not depend on how often it does.
                        if (run != running) log.emplace_back(run ? "run" : "stop");
                        running = run;
                    },
                    [this](bool halt) {
                        if (halt != halted) log.emplace_back(halt ? "halt" : "go");
                        halted = halt;
                    },
                    [this] {
                        // The attempt is logged even when the link fails, so a failed black
                        // appears in the log just like one that was sent.
                        log.emplace_back("black");
                        return linkWorks;
                    },
                    [this] { return off; }}};

    // Steps that have nothing to report count as successes. The others return the gate's own
    // result, which is false when a black could not be sent.
    bool apply(Step step) {
        switch (step) {
            case Step::Start:
                gate.start();
                return true;
            case Step::Away:
                gate.linkAway();
                return true;
            case Step::Back:
                return gate.linkBack();
            case Step::Dark:
                return gate.setDark(true);
            case Step::Lit:
                return gate.setDark(false);
            case Step::Hold:
                return gate.setHeld(true);
            case Step::Release:
                return gate.setHeld(false);
        }
        return false;
    }
    std::string joined() const {
        std::string out;
        for (const std::string& entry : log) out += (out.empty() ? "" : " ") + entry;
        return out;
    }
};

// Each case is read as a path through the gate. With {Start, Dark, Dark, Lit}, the start logs run;
// the first Dark logs halt, stop and black; the second adds nothing; Lit logs go and run.
TEST(LightGate, TicksBlackAndHaltFollowTheLinkTheSessionAndTheHold) {
    using enum Step;
    struct Case {
        const char* what;
        bool off;
        std::vector<Step> steps;
        const char* log;
    };
    const Case cases[] = {
        {"nothing ticks before the start", false, {Away, Back, Start}, "run"},
        {"link back in ON: the ticks send", false, {Start, Away, Away, Back}, "run stop run"},
        {"link back in OFF: black again", true, {Start, Away, Back}, "run stop black run"},
        {"dark: halted, black once; lit: nothing sent",
         false,
         {Start, Dark, Dark, Lit},
         "run halt stop black go run"},
        {"dark while away: no black until the link is back, and no ticks until lit",
         false,
         {Start, Away, Dark, Back, Lit},
         "run stop halt black go run"},
        {"held in ON: let go, the ticks send",
         false,
         {Start, Hold, Release},
         "run halt stop go run"},
        {"held in OFF: black when let go",
         true,
         {Start, Hold, Release},
         "run halt stop go run black"},
        // The holder's frames are not broken into: the black waits for the hold's end.
        {"link back while held in OFF: black only when let go",
         true,
         {Start, Hold, Away, Back, Release},
         "run halt stop go run black"},
        {"let go while away: the link's return sends the black",
         true,
         {Start, Hold, Away, Release, Back},
         "run halt stop go black run"},
        {"let go while dark: still halted, nothing sent",
         true,
         {Start, Hold, Dark, Release},
         "run halt stop black"},
        {"both lifted, the ticks go on",
         false,
         {Start, Dark, Hold, Lit, Release},
         "run halt stop black go run"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.off = c.off;
        // The link works throughout this test, so a step that reports failure is wrong even if the
        // log comes out right.
        for (const Step step : c.steps) EXPECT_TRUE(rig.apply(step)) << c.what;
        EXPECT_EQ(rig.joined(), c.log) << c.what;
    }
}

TEST(LightGate, AFailedBlackIsReported) {
    using enum Step;
    struct Case {
        const char* what;
        std::vector<Step> before;
        Step failing;
        const char* log;
    };
    // Where the failure falls decides whether the ticks run. At the link's return the black goes
    // first, so its failure leaves them stopped. When a hold ends they are already running again
    // before the black is tried.
    const Case cases[] = {
        {"going dark", {Start}, Dark, "run halt stop black"},
        {"the link back", {Start, Away}, Back, "run stop black"},
        {"let go", {Start, Hold}, Release, "run halt stop go run black"},
    };
    for (const Case& c : cases) {
        Rig rig;
        // In OFF a black is owed at the link's return and at the end of a hold; in ON those two
        // steps would send none and so could not fail. Going dark sends one in either mode.
        rig.off = true;
        for (const Step step : c.before) ASSERT_TRUE(rig.apply(step)) << c.what;
        // The link breaks only after the preparing steps, so the failure belongs to the step under
        // test.
        rig.linkWorks = false;
        EXPECT_FALSE(rig.apply(c.failing)) << c.what;
        EXPECT_EQ(rig.joined(), c.log) << c.what;
    }
}

// The two questions have different answers: a hold stops the mode's frames but lets the holder's
// colours through, while dark stops the holder's colours too. With both lifted, both may go again.
TEST(LightGate, HeldTheModesFramesWaitAndDarkTheHoldersColoursDoNotGo) {
    Rig rig;
    rig.gate.start();
    EXPECT_TRUE(rig.gate.modeFramesGo());
    EXPECT_TRUE(rig.gate.heldColoursGo());
    rig.gate.setHeld(true);
    EXPECT_FALSE(rig.gate.modeFramesGo());
    EXPECT_TRUE(rig.gate.heldColoursGo());
    rig.gate.setDark(true);
    EXPECT_FALSE(rig.gate.heldColoursGo());
    rig.gate.setHeld(false);
    rig.gate.setDark(false);
    EXPECT_TRUE(rig.gate.modeFramesGo());
    EXPECT_TRUE(rig.gate.heldColoursGo());
}

}  // namespace
}  // namespace monitor
